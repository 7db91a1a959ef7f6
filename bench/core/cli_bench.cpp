// tagrove-cli's list against LoadDataFile alone, on a file of 1M resources
// written by datgen (names over 60 tags, stored in an order shuffled against
// the table, as in the load benchmark).
//
// The commands run in-process through cli::RunCommandLine, exactly as the
// executable's main calls it, with their output written to /dev/null: the
// time is the whole command (reading the catalogue, the load, the catalogue
// lookup per entry, the escaping and formatting, the writes), not the start of
// a process. LoadDataFile loads into a fresh list each time, as the command
// does. Real time per run, the file warm in the page cache; five repetitions
// and their median unless told otherwise. tree and find are shown beside them
// for scale.
//
// Target: list (every format) within 2x the time of LoadDataFile alone.
//
// extract beside bsdtar -x (libarchive-tools), in one run: every resource of
// a 100k-resource file with data (datgen big 100000 --data, about 200 MB),
// and the same resources as a tar of the same folder tree (one folder per
// tag, one file per resource), each extracted into an empty folder on the
// same file system as the input, the input warm in the page cache. The
// folder is emptied between runs, untimed. tagrove-cli runs in-process (the
// start of a process is a millisecond against seconds), bsdtar as a process.
// Each repetition runs both, one right after the other and each first in
// turn, and takes the ratio of the pair: other work on the machine moves
// separate runs of either by ten percent and more, a pair far less.
// extract writes on one thread per core (-j, its default), bsdtar on one.
// Target: extract x bsdtar <= 0.5.
#include "bench/support/benchsupport.h"
#include "catalogue/typetable.h"
#include "datlib/datlib.h"
#include "tools/cli/cli.h"
#include "tools/datgen/datgen.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kResources = 1000000;
constexpr std::size_t kTags = 60;

// The data file and a catalogue of the built-in rows, in a folder of their own.
class Files {
public:
    Files() {
        m_dir = benchsupport::MakeTempFolder("tagrove-cli-bench");
        datgen::Layout layout;
        layout.resources = datgen::ManyResources(kResources, kTags, 1);
        layout.bShuffleNames = true;
        datgen::Build(layout).image.Write(DataPath());
        // The window's first run writes the built-in rows to a missing types.ini.
        TypeTable table;
        LoadTypeTable(table, TypesPath().c_str());
    }
    ~Files() {
        std::error_code error;
        fs::remove_all(m_dir, error);
    }

    std::string DataPath() const { return (m_dir / "big.dat").string(); }
    std::string TypesPath() const { return (m_dir / "types.ini").string(); }

private:
    fs::path m_dir;
};

Files& TheFiles() {
    static Files files;
    return files;
}

constexpr std::size_t kExtractResources = 100000;

// Runs a program and waits for it; true when it exits with 0.
bool RunProcess(const std::vector<std::string>& aArgs) {
    std::vector<char*> argv;
    for (const std::string& arg : aArgs) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return false;
    }
    int nStatus = 0;
    return ::waitpid(pid, &nStatus, 0) == pid && WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0;
}

// The data file for extract, and the tar of the tree tagrove-cli makes of
// it (without the manifest), made by bsdtar -c.
class ExtractFiles {
public:
    ExtractFiles() {
        m_dir = benchsupport::MakeTempFolder("tagrove-extract-bench");
        datgen::Layout layout;
        layout.resources = datgen::ManyResources(kExtractResources, kTags, 1);
        layout.bShuffleNames = true;
        layout.bWriteData = true;
        datgen::Build(layout).image.Write(DataPath());
        const fs::path tree = m_dir / "tree";
        std::FILE* pSink = std::fopen("/dev/null", "w");
        m_bReady = pSink != nullptr &&
                   cli::RunCommandLine({"extract", DataPath(), "--all", "-C", tree.string()}, pSink,
                                       pSink) == cli::kExitSuccess &&
                   fs::remove(tree / "manifest.jsonl") &&
                   RunProcess({"bsdtar", "-cf", TarPath(), "-C", tree.string(), "."});
        if (pSink != nullptr) {
            std::fclose(pSink);
        }
        fs::remove_all(tree);
    }
    ~ExtractFiles() {
        std::error_code error;
        fs::remove_all(m_dir, error);
    }

    bool Ready() const { return m_bReady; }
    std::string DataPath() const { return (m_dir / "big.dat").string(); }
    std::string TarPath() const { return (m_dir / "big.tar").string(); }
    // An empty folder to extract into.
    std::string FreshTarget() const {
        const fs::path target = m_dir / "out";
        fs::remove_all(target);
        fs::create_directory(target);
        return target.string();
    }

private:
    fs::path m_dir;
    bool m_bReady = false;
};

// Made when an extract case first runs, so that the list cases alone do not
// write 400 MB.
ExtractFiles& TheExtractFiles() {
    static ExtractFiles files;
    return files;
}

double SecondsOf(const std::function<bool()>& run, bool& bOk) {
    const auto start = std::chrono::steady_clock::now();
    bOk = run() && bOk;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The iteration's time is tagrove-cli's; the counters hold bsdtar's and the
// ratio.
void BM_ExtractBesideBsdtar(benchmark::State& state) {
    ExtractFiles& files = TheExtractFiles();
    std::FILE* pSink = std::fopen("/dev/null", "w");
    if (!files.Ready() || pSink == nullptr) {
        state.SkipWithError("no data file or tar (is bsdtar installed?)");
        return;
    }
    static bool bTarFirst = false;
    for (auto _ : state) {
        bool bOk = true;
        auto ours = [&] {
            const std::string target = files.FreshTarget();
            return SecondsOf(
                [&] {
                    return cli::RunCommandLine({"extract", files.DataPath(), "--all", "-C", target},
                                               pSink, pSink) == cli::kExitSuccess;
                },
                bOk);
        };
        auto tar = [&] {
            const std::string target = files.FreshTarget();
            return SecondsOf(
                [&] {
                    return RunProcess({"bsdtar", "-xf", files.TarPath(), "-C", target});
                },
                bOk);
        };
        double dOurs = 0;
        double dTar = 0;
        if (bTarFirst) {
            dTar = tar();
            dOurs = ours();
        } else {
            dOurs = ours();
            dTar = tar();
        }
        bTarFirst = !bTarFirst;
        if (!bOk) {
            state.SkipWithError("an extraction failed");
            break;
        }
        state.SetIterationTime(dOurs);
        state.counters["bsdtar_ms"] = dTar * 1e3;
        state.counters["x_bsdtar"] = dOurs / dTar;
    }
    std::fclose(pSink);
}

void BM_LoadDataFile(benchmark::State& state) {
    const std::string path = TheFiles().DataPath();
    for (auto _ : state) {
        std::vector<ResourceEntry> entries;
        if (!LoadDataFile(path.c_str(), entries) || entries.size() != kResources) {
            state.SkipWithError("the load failed");
            break;
        }
        benchmark::DoNotOptimize(entries.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kResources));
}

void BM_Command(benchmark::State& state, std::vector<std::string> args) {
    args.insert(args.begin() + 1, TheFiles().DataPath());
    args.push_back("--types");
    args.push_back(TheFiles().TypesPath());
    std::FILE* pSink = std::fopen("/dev/null", "w");
    if (pSink == nullptr) {
        state.SkipWithError("no /dev/null");
        return;
    }
    for (auto _ : state) {
        if (cli::RunCommandLine(args, pSink, stderr) != cli::kExitSuccess) {
            state.SkipWithError("the command failed");
            break;
        }
    }
    std::fclose(pSink);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kResources));
}

// Prints, at the end, each command's median time as a multiple of the load's.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> shown;
        for (const Run& run : runs) {
            if (benchsupport::IsSummaryRun(run)) {
                shown.push_back(run);
                if (!run.error_occurred && run.run_name.function_name == "extract") {
                    m_extract =
                        ExtractFigures{run.GetAdjustedRealTime() /
                                           benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e3,
                                       run.counters.at("bsdtar_ms"), run.counters.at("x_bsdtar")};
                } else if (!run.error_occurred) {
                    m_seconds[run.run_name.function_name] =
                        run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
                }
            }
        }
        ConsoleReporter::ReportRuns(shown);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        const auto load = m_seconds.find("load/LoadDataFile");
        if (load != m_seconds.end()) {
            std::printf("\n%-22s %10s %8s\n", "1M resources", "ms", "x load");
            for (const auto& [name, dSeconds] : m_seconds) {
                std::printf("%-22s %10.1f %8.2f\n", name.c_str(), dSeconds * 1e3,
                            dSeconds / load->second);
            }
            std::printf("target: list/* x load <= 2\n");
        }
        if (m_extract) {
            std::printf("\n100k resources: extract %.1f ms, bsdtar -x %.1f ms, x bsdtar %.2f\n",
                        m_extract->dOursMs, m_extract->dTarMs, m_extract->dRatio);
            std::printf("target: extract x bsdtar <= 0.5\n");
        }
    }

private:
    struct ExtractFigures {
        double dOursMs;
        double dTarMs;
        double dRatio;
    };
    std::map<std::string, double> m_seconds;
    std::optional<ExtractFigures> m_extract;
};

} // namespace

int main(int argc, char** argv) {
    if (!benchsupport::Initialize(argc, argv)) {
        return 1;
    }
    TheFiles();

    benchmark::RegisterBenchmark("load/LoadDataFile", BM_LoadDataFile)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    const std::pair<const char*, std::vector<std::string>> commands[] = {
        {"list/tsv", {"list"}},
        {"list/csv", {"list", "--format", "csv"}},
        {"list/json", {"list", "--format", "json"}},
        {"list/jsonl", {"list", "--format", "jsonl"}},
        {"tree", {"tree"}},
        {"find/no-case", {"find", "a"}},
    };
    for (const auto& [szName, command] : commands) {
        benchmark::RegisterBenchmark(szName, BM_Command, command)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::RegisterBenchmark("extract", BM_ExtractBesideBsdtar)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(1);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
