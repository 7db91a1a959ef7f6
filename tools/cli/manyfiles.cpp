#include "tools/cli/manyfiles.h"

#include "tools/cli/arguments.h"
#include "tools/cli/command.h"
#include "tools/cli/output.h"

#include "rules/resourcerules.h"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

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
void Walk(const Context& ctx, const fs::path& dir, FileSet& files) {
    std::error_code error;
    fs::directory_iterator it(dir, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        const fs::directory_entry& entry = *it;
        std::error_code ignored;
        if (entry.is_symlink(ignored)) {
            if (IsDataFileName(entry.path()) && entry.is_regular_file(ignored)) {
                files.paths.push_back(entry.path().string());
            }
        } else if (entry.is_directory(ignored)) {
            Walk(ctx, entry.path(), files);
        } else if (entry.is_regular_file(ignored) && IsDataFileName(entry.path())) {
            files.paths.push_back(entry.path().string());
        }
    }
    if (error) {
        ReportFileProblem(ctx, dir.string(),
                          Concat({"cannot read the directory: ", error.message()}));
        files.bFailed = true;
    }
}

std::optional<unsigned> ParseJobs(const std::optional<std::string>& jobs) {
    if (!jobs) {
        return std::max(1u, std::thread::hardware_concurrency());
    }
    unsigned nJobs = 0;
    const char* pEnd = jobs->data() + jobs->size();
    const auto [p, error] = std::from_chars(jobs->data(), pEnd, nJobs);
    if (error != std::errc() || p != pEnd || nJobs == 0) {
        return std::nullopt;
    }
    return nJobs;
}

} // namespace

void ManyFileOptions::AddTo(CArguments& arguments) {
    arguments.Flag("-r,--recursive", bRecursive);
    arguments.Value("-j,--jobs", jobs);
}

bool TakeJobs(const Context& ctx, const std::optional<std::string>& jobs, unsigned& nJobs) {
    const std::optional<unsigned> nGiven = ParseJobs(jobs);
    if (!nGiven) {
        UsageError(ctx, Concat({"-j needs a number of 1 or more, not ", Quoted(*jobs)}));
        return false;
    }
    nJobs = *nGiven;
    return true;
}

bool GatherFiles(const Context& ctx, const std::vector<std::string>& operands,
                 const ManyFileOptions& options, FileSet& files) {
    if (!TakeJobs(ctx, options.jobs, files.nJobs)) {
        return false;
    }
    files.bShowPaths = operands.size() > 1 || options.bRecursive;
    for (const std::string& operand : operands) {
        std::error_code error;
        if (!fs::is_directory(operand, error)) {
            // Read as a data file: the loader says what is wrong with it.
            files.paths.push_back(operand);
        } else if (options.bRecursive) {
            Walk(ctx, operand, files);
        } else {
            ReportFileProblem(ctx, operand, "is a directory: -r reads the .dat files in it");
            files.bFailed = true;
        }
    }
    std::sort(files.paths.begin(), files.paths.end());
    if (files.paths.empty() && !files.bFailed) {
        Failure(ctx, "found no .dat file to read");
        files.bFailed = true;
    }
    return true;
}

} // namespace cli
