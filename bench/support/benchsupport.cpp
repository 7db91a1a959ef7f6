/*
 * Runs the same binary as parent and as child: the parent spawns it with a pipe as the child's
 * standard output, the child prints its numbers there and leaves, and the parent parses them into
 * a map after the exit status proves good. Peaks are cached per argument list for the life of the
 * process. The rest prepares Google Benchmark's arguments and filters its runs, so that one time
 * per case reaches the screen and the table.
 */
#include "bench/support/benchsupport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace benchsupport {
namespace {

// The child's output up to its end, and whether it ran and exited with 0.
bool RunSelf(const std::vector<std::string>& aArgs, std::string& strOut) {
    int aPipe[2];
    if (::pipe2(aPipe, O_CLOEXEC) != 0) {
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicate does not inherit close-on-exec, so standard output is the one pipe end the
    // child keeps.
    posix_spawn_file_actions_adddup2(&actions, aPipe[1], STDOUT_FILENO);
    // The child resolves this path before its exec, while it is still this program, so it finds
    // the same binary wherever that lies.
    std::string strSelf = "/proc/self/exe";
    std::vector<std::string> aCopies = aArgs;
    std::vector<char*> aArgv = {strSelf.data()};
    for (std::string& strArg : aCopies) {
        aArgv.push_back(strArg.data());
    }
    aArgv.push_back(nullptr);
    pid_t pid = 0;
    const int nSpawn =
        ::posix_spawn(&pid, strSelf.c_str(), &actions, nullptr, aArgv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(aPipe[1]);
    char aBuffer[256];
    // The parent's write end must be closed by now, or the read would never see the end. Reading
    // comes before waiting, since a child that fills the pipe blocks until it is emptied.
    for (ssize_t n; nSpawn == 0 && (n = ::read(aPipe[0], aBuffer, sizeof aBuffer)) > 0;) {
        strOut.append(aBuffer, static_cast<std::size_t>(n));
    }
    ::close(aPipe[0]);
    int nStatus = 0;
    return nSpawn == 0 && ::waitpid(pid, &nStatus, 0) == pid && WIFEXITED(nStatus) &&
           WEXITSTATUS(nStatus) == 0;
}

} // namespace

std::filesystem::path MakeTempFolder(const char* szPrefix) {
    std::string strPattern =
        (std::filesystem::temp_directory_path() / (std::string(szPrefix) + "-XXXXXX")).string();
    if (::mkdtemp(strPattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    return strPattern;
}

long OwnPeakKiB() {
    std::FILE* pStatus = std::fopen("/proc/self/status", "r");
    if (pStatus == nullptr) {
        return -1;
    }
    char szLine[256];
    long nKiB = -1;
    while (std::fgets(szLine, sizeof szLine, pStatus) != nullptr) {
        // The result is 1 only when the label matched and a number followed; on other lines nKiB
        // stays -1.
        if (std::sscanf(szLine, "VmHWM: %ld kB", &nKiB) == 1) {
            break;
        }
    }
    std::fclose(pStatus);
    return nKiB;
}

void ReportToParent(const char* szName, long nValue) {
    std::printf("%s=%ld\n", szName, nValue);
}

void ReportPeakAndExit() {
    ReportToParent("peak_kB", OwnPeakKiB());
    // _Exit flushes no stdio buffers, and output to a pipe is held in one, so without this the
    // peak would be lost.
    std::fflush(nullptr);
    std::_Exit(0);
}

std::map<std::string, long> RunChild(const std::vector<std::string>& aArgs) {
    std::map<std::string, long> values;
    std::string strOut;
    if (!RunSelf(aArgs, strOut)) {
        return values;
    }
    // Lines of any other shape (a library's notice, say) are passed over.
    std::size_t nAt = 0;
    while (nAt < strOut.size()) {
        // A last line without a newline ends at the text's end. For "peak_kB=5120\n", nEnd is 12
        // and nAt becomes 13, which ends the loop.
        const std::size_t nEnd = std::min(strOut.find('\n', nAt), strOut.size());
        const std::string strLine = strOut.substr(nAt, nEnd - nAt);
        nAt = nEnd + 1;
        const std::size_t nEquals = strLine.find('=');
        // An empty value must go here: strtol would convert nothing, yet leave pEnd on the NUL,
        // and it would pass as 0.
        if (nEquals == std::string::npos || nEquals + 1 == strLine.size()) {
            continue;
        }
        char* pEnd = nullptr;
        const long nValue = std::strtol(strLine.c_str() + nEquals + 1, &pEnd, 10);
        if (*pEnd == '\0') {
            values[strLine.substr(0, nEquals)] = nValue;
        }
    }
    return values;
}

long PeakOnce(const std::vector<std::string>& aArgs) {
    static std::map<std::vector<std::string>, long> peaks;
    auto it = peaks.find(aArgs);
    if (it == peaks.end()) {
        const std::map<std::string, long> values = RunChild(aArgs);
        const auto peak = values.find("peak_kB");
        // A failure is kept as -1 too, so the same arguments are not tried again.
        it = peaks.emplace(aArgs, peak != values.end() ? peak->second : -1).first;
    }
    return it->second;
}

double Fastest(const std::vector<double>& aTimes) {
    // The list must not be empty, as the result is dereferenced unchecked.
    return *std::min_element(aTimes.begin(), aTimes.end());
}

bool Initialize(int argc, char** argv) {
    // Google Benchmark may keep pointers into the list it is given.
    static std::vector<char*> args;
    static char szRepetitions[] = "--benchmark_repetitions=5";
    args.assign(argv, argv + argc);
    if (std::none_of(args.begin(), args.end(), [](const char* szArg) {
            return std::strncmp(szArg, "--benchmark_repetitions", 23) == 0;
        })) {
        // Behind the program's name, which must be there, and before the caller's own arguments.
        args.insert(args.begin() + 1, szRepetitions);
    }
    // Counted before the closing null is added, so that the null is not taken for an argument.
    int nArgs = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&nArgs, args.data());
    return !benchmark::ReportUnrecognizedArguments(nArgs, args.data());
}

benchmark::internal::Benchmark* Repeated(benchmark::internal::Benchmark* pBench) {
    return pBench->Repetitions(5)
        ->ComputeStatistics("min", Fastest)
        ->DisplayAggregatesOnly(true)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

bool IsSummaryRun(const benchmark::BenchmarkReporter::Run& run) {
    using Run = benchmark::BenchmarkReporter::Run;
    // Of a case repeated five times, the five single runs fail the first test and aggregates such
    // as "mean" and "min" the second.
    return (run.run_type == Run::RT_Iteration && run.repetitions <= 1) ||
           (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median");
}

void CSummaryReporter::ReportRuns(const std::vector<Run>& runs) {
    std::vector<Run> shown;
    for (const Run& run : runs) {
        if (IsSummaryRun(run)) {
            shown.push_back(run);
            if (!run.error_occurred) {
                // The multiplier is units per second: 250 ms / 1000 gives 0.25. A run that failed
                // is shown but gets no entry.
                m_seconds[run.run_name.function_name] =
                    run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            }
        }
    }
    ConsoleReporter::ReportRuns(shown);
}

} // namespace benchsupport
