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
#include "app/typetable.h"
#include "bench/support/benchsupport.h"
#include "datlib/datlib.h"
#include "tools/cli/cli.h"
#include "tools/datgen/datgen.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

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
                if (!run.error_occurred) {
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
        if (load == m_seconds.end()) {
            return;
        }
        std::printf("\n%-22s %10s %8s\n", "1M resources", "ms", "x load");
        for (const auto& [name, dSeconds] : m_seconds) {
            std::printf("%-22s %10.1f %8.2f\n", name.c_str(), dSeconds * 1e3,
                        dSeconds / load->second);
        }
        std::printf("target: list/* x load <= 2\n");
    }

private:
    std::map<std::string, double> m_seconds;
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
        {"tree", {"tree"}},
        {"find/no-case", {"find", "a"}},
    };
    for (const auto& [szName, command] : commands) {
        benchmark::RegisterBenchmark(szName, BM_Command, command)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
