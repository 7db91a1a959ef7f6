// extract: the data of resources, written to files.
#include "tools/cli/arguments.h"
#include "tools/cli/cli.h"
#include "tools/cli/commands.h"
#include "tools/cli/output.h"

#include "datlib/datastream.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <system_error>

#include <unistd.h>

namespace cli {
namespace {

namespace fs = std::filesystem;

// A new file beside target, made exclusively by mkstemps so that nothing is
// replaced.
std::FILE* CreateTemporaryBeside(const fs::path& target, fs::path& temporary,
                                 std::error_code& error) {
    constexpr std::string_view kSuffix = ".part";
    std::string name = Concat({".", target.filename().native(), ".tagrove-XXXXXX", kSuffix});
    std::string path = (target.parent_path() / name).native();
    const int nFile = ::mkstemps(path.data(), static_cast<int>(kSuffix.size()));
    if (nFile < 0) {
        error = std::error_code(errno, std::generic_category());
        return nullptr;
    }
    temporary = path;
    std::FILE* pFile = ::fdopen(nFile, "wb");
    if (pFile == nullptr) {
        error = std::error_code(errno, std::generic_category());
        ::close(nFile);
        fs::remove(temporary, error);
    }
    return pFile;
}

bool WriteAll(std::FILE* pFile, std::span<const unsigned char> bytes) {
    const bool bWritten = std::fwrite(bytes.data(), 1, bytes.size(), pFile) == bytes.size() &&
                          std::fflush(pFile) == 0;
    return std::fclose(pFile) == 0 && bWritten;
}

enum class Commit { kDone, kExists, kFailed };

// Puts the finished temporary file in place of target. Without bReplace, a
// hard link gives the name only if nothing holds it yet, even a file that
// appeared after the checks; where links are not to be had, a check and a
// rename stand in.
Commit CommitFile(const fs::path& temporary, const fs::path& target, bool bReplace,
                  std::error_code& error) {
    if (bReplace) {
        fs::rename(temporary, target, error);
        return error ? Commit::kFailed : Commit::kDone;
    }
    fs::create_hard_link(temporary, target, error);
    if (!error) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return Commit::kDone;
    }
    if (error == std::errc::file_exists) {
        return Commit::kExists;
    }
    std::error_code status;
    if (fs::exists(fs::symlink_status(target, status))) {
        return Commit::kExists;
    }
    error.clear();
    fs::rename(temporary, target, error);
    return error ? Commit::kFailed : Commit::kDone;
}

int RunExtract(const Context& ctx, const std::vector<std::string>& args) {
    CArguments arguments(ctx);
    ResourceChoice choice;
    std::optional<std::string> output;
    bool bForce = false;
    arguments.Value("--name", choice.name);
    arguments.Value("-o,--output", output);
    arguments.Flag("--force", bForce);
    if (!arguments.Parse(args) || !TakeResourceChoice(ctx, arguments.Positionals(), choice)) {
        return kExitUsage;
    }
    if (!output) {
        return UsageError(ctx, "missing -o OUT");
    }
    TypeTable table;
    if (!LoadCatalogue(ctx, arguments.Types(), table)) {
        return kExitUsage;
    }
    const std::string& dataPath = arguments.Positionals()[0];
    std::vector<ResourceEntry> entries;
    if (!LoadEntries(ctx, dataPath, entries)) {
        return kExitFailure;
    }
    const std::optional<std::size_t> nIndex = ResolveResource(ctx, choice, entries);
    if (!nIndex) {
        return kExitFailure;
    }
    const ResourceEntry& entry = entries[*nIndex];

    CDataStream stream;
    if (!stream.Open(dataPath.c_str())) {
        return Failure(ctx, Concat({"cannot read ", Quoted(dataPath)}));
    }
    if (std::uint64_t{entry.nDataPos} + entry.nSize > stream.Size()) {
        return Failure(ctx, Concat({"the data of resource ", NumberText(*nIndex),
                                    " lies outside the file: ", NumberText(entry.nSize),
                                    " bytes at ", NumberText(entry.nDataPos),
                                    ", and the file holds ", NumberText(stream.Size())}));
    }

    const fs::path target = *output;
    const std::string shownTarget = Quoted(*output);
    std::error_code error;
    if (fs::exists(fs::symlink_status(target, error))) {
        if (fs::equivalent(target, dataPath, error)) {
            return Failure(ctx, Concat({shownTarget, " is the data file itself"}));
        }
        if (!bForce) {
            return Failure(ctx, Concat({shownTarget, " exists: use --force to replace it"}));
        }
        if (fs::is_directory(fs::status(target, error))) {
            return Failure(ctx, Concat({shownTarget, " is a directory"}));
        }
    }

    fs::path temporary;
    std::FILE* pFile = CreateTemporaryBeside(target, temporary, error);
    if (pFile == nullptr) {
        return Failure(ctx, Concat({"cannot write ", shownTarget, ": ", error.message()}));
    }
    stream.Seek(entry.nDataPos);
    const std::span<const unsigned char> data = stream.Rest().first(entry.nSize);
    Commit commit = Commit::kFailed;
    if (WriteAll(pFile, data)) {
        commit = CommitFile(temporary, target, bForce, error);
    } else {
        error = std::error_code(errno != 0 ? errno : EIO, std::generic_category());
    }
    if (commit != Commit::kDone) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
    }
    switch (commit) {
    case Commit::kDone:
        return kExitSuccess;
    case Commit::kExists:
        return Failure(ctx, Concat({shownTarget, " exists: use --force to replace it"}));
    case Commit::kFailed:
        break;
    }
    return Failure(ctx, Concat({"cannot write ", shownTarget, ": ", error.message()}));
}

} // namespace

const CommandSpec kExtractCommand = {
    .name = "extract",
    .szSynopsis = "extract FILE (INDEX | --name NAME) -o OUT [--force]",
    .szSummary = "writes one resource's data to OUT",
    .szHelp = "Writes the resource's data, its size in bytes from its data position, to\n"
              "OUT, through a temporary file beside it that is renamed when complete, so\n"
              "that a failure leaves nothing half-written. Refused when the data lies\n"
              "outside the file, when OUT exists (unless --force), and when OUT is the\n"
              "data file itself. INDEX and --name as for info.\n"
              "\n"
              "  -o, --output OUT  the file to write\n"
              "  --force           replace OUT when it exists\n",
    .bShowsFileTexts = false,
    .pRun = RunExtract,
};

} // namespace cli
