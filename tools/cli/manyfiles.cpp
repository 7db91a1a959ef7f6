#include "tools/cli/manyfiles.h"

#include "tools/cli/command.h"
#include "tools/cli/options.h"
#include "tools/cli/output.h"

#include "base/threads.h"
#include "rules/resourcerules.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <mutex>
#include <new>
#include <system_error>

namespace cli {
namespace {

namespace fs = std::filesystem;

bool IsDataFileName(const fs::path& path) {
    std::string name = path.filename().string();
    if (name.size() < 4) {
        return false;
    }
    name.erase(0, name.size() - 4);
    LowerCaseText(name);
    return name == ".dat";
}

// The data files under dir and its folders; linked folders are not entered,
// so a walk always ends.
void Walk(const fs::path& dir, FileSet& files) {
    std::error_code error;
    fs::directory_iterator it(dir, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        const fs::directory_entry& entry = *it;
        std::error_code ignored;
        if (entry.is_symlink(ignored)) {
            if (IsDataFileName(entry.path()) && entry.is_regular_file(ignored)) {
                files.items.push_back({entry.path().string(), {}});
            }
        } else if (entry.is_directory(ignored)) {
            Walk(entry.path(), files);
        } else if (entry.is_regular_file(ignored) && IsDataFileName(entry.path())) {
            files.items.push_back({entry.path().string(), {}});
        }
    }
    if (error) {
        files.items.push_back(
            {dir.string(), Concat({"cannot read the directory: ", error.message()})});
    }
}

} // namespace

constexpr OptionSpec kManyFile[] = {
    RecursiveOption<&ManyFileOptions::bRecursive>(
        "read the .dat files (any case) in the directories given and in their "
        "folders; linked folders are not entered"),
    JobsOption<&ManyFileOptions::jobs>("read at most N files at once (default: one per core)"),
};

const std::span<const OptionSpec> kManyFileOptions = kManyFile;

unsigned JobCount(const std::optional<unsigned>& jobs) {
    return jobs ? *jobs : UsableCores();
}

bool GatherFiles(const Context& ctx, const std::vector<std::string>& operands,
                 const ManyFileOptions& options, FileSet& files) {
    files.nJobs = JobCount(options.jobs);
    if (std::count(operands.begin(), operands.end(), kStandardInputPath) > 1) {
        UsageError(ctx, kStandardInputOnceText);
        return false;
    }
    files.bShowPaths = operands.size() > 1 || options.bRecursive;
    for (const std::string& operand : operands) {
        std::error_code error;
        if (operand == kStandardInputPath || !fs::is_directory(operand, error)) {
            // Read as a data file: the loader says what is wrong with it.
            files.items.push_back({operand, {}});
        } else if (options.bRecursive) {
            Walk(operand, files);
        } else {
            files.items.push_back({operand, "is a directory: -r reads the .dat files in it"});
        }
    }
    std::sort(files.items.begin(), files.items.end(),
              [](const FileItem& a, const FileItem& b) { return a.path < b.path; });
    if (files.items.empty()) {
        Failure(ctx, "found no .dat file to read");
    }
    return true;
}

bool RunForOneFile(const std::function<void()>& work) {
    try {
        work();
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

} // namespace cli
