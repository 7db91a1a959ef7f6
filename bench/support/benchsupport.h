// What the benchmark programs share: their start with five repetitions, a
// case run in a fresh process for its peak memory (or its time there), the
// runs a summary is made of, a temporary folder for their files. Standard
// library, POSIX and Google Benchmark only: no Qt.
//
// Fresh processes. A program measures a case in a process of its own by
// running itself again with arguments of its own choosing, in which it does
// that one case, reports its numbers as "name=<n>" lines and is gone. The
// peak memory is VmHWM, the high-water mark of the child's own resident set
// since its exec (not ru_maxrss, which Linux carries over from the parent at
// exec), so it holds everything the child touched: its libraries, the
// allocator, the case.
#pragma once

#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace benchsupport {

// A new, empty folder in the system's temporary folder, its name starting
// with szPrefix; the program stops with a message if none can be made.
std::filesystem::path MakeTempFolder(const char* szPrefix);

// This process's peak resident set so far, in KiB; -1 if unknown.
long OwnPeakKiB();

// The child's side: "name=<n>" on standard output, for the parent.
void ReportToParent(const char* szName, long nValue);

// The child's side, last: its peak as "peak_kB=<n>", then out at once,
// without tearing anything down (freeing a million items costs only time).
[[noreturn]] void ReportPeakAndExit();

// This program run again with aArgs: the numbers it reported, by name; none
// if it could not be run or did not exit with 0.
std::map<std::string, long> RunChild(const std::vector<std::string>& aArgs);

// The peak, in KiB, that this program run again with aArgs reports; -1 if it
// fails or reports none. A case's peak does not change from run to run, so
// each list of arguments is run once and its figure kept.
long PeakOnce(const std::vector<std::string>& aArgs);

// Google Benchmark's start on this program's arguments, with
// "--benchmark_repetitions=5" put in front unless a count is given: other
// work on the machine moves single runs of the big cases by tens of percent,
// and a summary takes the median. False, with Google Benchmark's message,
// when an argument is not one of its own.
bool Initialize(int argc, char** argv);

// The least of a case's repetitions, as the statistic "min": other work on
// the machine only ever adds time.
double Fastest(const std::vector<double>& aTimes);

// A case repeated five times, shown by its aggregates alone, with the
// fastest run ("min") beside the median. Milliseconds of real time.
benchmark::internal::Benchmark* Repeated(benchmark::internal::Benchmark* pBench);

// Whether a summary takes this run: the median of a repeated case, or the
// one run of a case that is not repeated.
bool IsSummaryRun(const benchmark::BenchmarkReporter::Run& run);

// Shows the summary runs alone (IsSummaryRun) and keeps the real time of
// each, in seconds, by the case's name, for a table at the end.
class CSummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override;
    const std::map<std::string, double>& Seconds() const { return m_seconds; }

private:
    std::map<std::string, double> m_seconds;
};

} // namespace benchsupport
