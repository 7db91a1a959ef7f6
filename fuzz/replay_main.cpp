// Runs a fuzz target over saved inputs without libFuzzer, so that the
// ordinary build replays every finding ever kept. Arguments: files, or
// folders whose files are all replayed; a folder that does not exist holds
// nothing yet, but all of them together must hold at least one input.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize);

namespace fs = std::filesystem;

namespace {

bool Replay(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "replay: cannot read %s\n", path.c_str());
        return false;
    }
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
    std::printf("replay: %s (%zu bytes)\n", path.c_str(), bytes.size());
    std::fflush(stdout); // so that a crash shows which input it was
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return true;
}

} // namespace

int main(int argc, char** argv) {
    std::size_t nReplayed = 0;
    for (int i = 1; i < argc; ++i) {
        const fs::path arg = argv[i];
        std::error_code error;
        if (fs::is_directory(arg, error)) {
            std::vector<fs::path> files;
            for (const fs::directory_entry& entry : fs::directory_iterator(arg)) {
                if (entry.is_regular_file()) {
                    files.push_back(entry.path());
                }
            }
            std::sort(files.begin(), files.end());
            for (const fs::path& file : files) {
                if (!Replay(file)) {
                    return 1;
                }
                ++nReplayed;
            }
        } else if (fs::exists(arg, error)) {
            if (!Replay(arg)) {
                return 1;
            }
            ++nReplayed;
        } else {
            std::printf("replay: %s does not exist yet, nothing to replay\n", arg.c_str());
        }
    }
    // A replay of nothing passes whatever the target does: a target without
    // seeds is a test that cannot fail.
    if (nReplayed == 0) {
        std::fprintf(stderr,
                     "replay: no inputs at all; a target's seeds belong in fuzz/corpus/NAME/\n");
        return 1;
    }
    std::printf("replay: %zu inputs, no failure\n", nReplayed);
    return 0;
}
