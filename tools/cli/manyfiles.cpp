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
#include <new>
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

// The shared state of a run on several threads.
class CInOrderRun {
public:
    CInOrderRun(std::size_t nCount, unsigned nJobs, const std::function<void(std::size_t)>& work)
        : m_nCount(nCount), m_nAhead(2 * std::size_t{nJobs}), m_work(work), m_aDone(nCount),
          m_aErrors(nCount) {
        try {
            for (unsigned n = 0; n < nJobs; ++n) {
                m_threads.emplace_back([this] { Work(); });
            }
        } catch (const std::system_error&) {
            // The system gives fewer threads than asked for: the ones there
            // are do the work; with none, the calling thread does it alone.
        }
    }

    ~CInOrderRun() {
        {
            const std::lock_guard lock(m_mutex);
            m_bStop = true;
        }
        m_canClaim.notify_all();
        for (std::thread& thread : m_threads) {
            thread.join();
        }
    }

    CInOrderRun(const CInOrderRun&) = delete;
    CInOrderRun& operator=(const CInOrderRun&) = delete;

    // Waits until item i is done (or does it, when no thread could be made);
    // rethrows what its work threw.
    void Wait(std::size_t i) {
        if (m_threads.empty()) {
            m_work(i);
            return;
        }
        std::unique_lock lock(m_mutex);
        m_isDone.wait(lock, [&] { return m_aDone[i] != 0; });
        if (m_aErrors[i]) {
            std::rethrow_exception(m_aErrors[i]);
        }
    }

    // Item i has been emitted: one more may start.
    void Emitted(std::size_t i) {
        {
            const std::lock_guard lock(m_mutex);
            m_nEmitted = i + 1;
        }
        m_canClaim.notify_one();
    }

private:
    void Work() {
        for (;;) {
            std::size_t i = 0;
            {
                std::unique_lock lock(m_mutex);
                m_canClaim.wait(lock, [&] {
                    return m_bStop || m_nNext >= m_nCount || m_nNext < m_nEmitted + m_nAhead;
                });
                if (m_bStop || m_nNext >= m_nCount) {
                    return;
                }
                i = m_nNext++;
            }
            std::exception_ptr error;
            try {
                m_work(i);
            } catch (...) {
                error = std::current_exception();
            }
            {
                const std::lock_guard lock(m_mutex);
                m_aDone[i] = 1;
                m_aErrors[i] = error;
            }
            m_isDone.notify_all();
        }
    }

    const std::size_t m_nCount;
    const std::size_t m_nAhead;
    const std::function<void(std::size_t)>& m_work;
    std::mutex m_mutex;
    std::condition_variable m_canClaim;
    std::condition_variable m_isDone;
    std::size_t m_nNext = 0;
    std::size_t m_nEmitted = 0;
    bool m_bStop = false;
    std::vector<char> m_aDone;
    std::vector<std::exception_ptr> m_aErrors;
    std::vector<std::thread> m_threads;
};

} // namespace

constexpr OptionSpec kManyFile[] = {
    {.szNames = "-r,--recursive",
     .szHelp = "read the .dat files (any case) in the directories given and in their "
               "folders; linked folders are not entered"},
    {.szNames = "-j,--jobs",
     .szValue = "N",
     .szHelp = "read at most N files at once (default: one per core)"},
};

const std::span<const OptionSpec> kManyFileOptions = kManyFile;

ManyFileOptions ManyFileOptions::From(const CArguments& arguments) {
    return {arguments.Flag("--recursive"), arguments.Value("--jobs")};
}

bool GatherFiles(const Context& ctx, const std::vector<std::string>& operands,
                 const ManyFileOptions& options, FileSet& files) {
    const std::optional<unsigned> nJobs = ParseJobs(options.jobs);
    if (!nJobs) {
        UsageError(ctx, Concat({"-j needs a number of 1 or more, not ", Quoted(*options.jobs)}));
        return false;
    }
    if (std::count(operands.begin(), operands.end(), kStandardInputPath) > 1) {
        UsageError(ctx, "'-' (the standard input) can be read only once");
        return false;
    }
    files.nJobs = *nJobs;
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

void RunInOrder(std::size_t nCount, unsigned nJobs, const std::function<void(std::size_t)>& work,
                const std::function<void(std::size_t)>& emit) {
    nJobs = static_cast<unsigned>(std::min<std::size_t>(nJobs, nCount));
    if (nJobs <= 1) {
        for (std::size_t i = 0; i < nCount; ++i) {
            work(i);
            emit(i);
        }
        return;
    }
    CInOrderRun run(nCount, nJobs, work);
    for (std::size_t i = 0; i < nCount; ++i) {
        run.Wait(i);
        emit(i);
        run.Emitted(i);
    }
}

} // namespace cli
