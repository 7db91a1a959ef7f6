// LoadDataFile against a baseline that maps the same file and parses it with
// no checks at all, on files written by datgen: 10k, 100k and 1M descriptors
// with names stored in an order shuffled against the table, and 20k
// descriptors with 256 MiB of data between the table and the names.
//
// Time: Google Benchmark's real time per load, files warm in the page cache
// (they were just written). Two ways of holding the list: "reused", emptied
// before each load as the document does, so that its room is kept from one
// load to the next; and "fresh", a new list per load, as on the first open of
// a run. The file is mapped afresh by every load in both.
//
// LoadDataFile asks for each name a few descriptors ahead (a prefetch). The
// baseline does not; "baseline-prefetch" is the same unchecked parse with the
// same hint, so that what the checks cost can be told from what the hint wins.
//
// Memory: the peak resident set of a fresh process that does one load and
// nothing else: this program started again with --peak=..., which prints its
// own high-water mark (VmHWM). It includes the process's own start-up (shared
// libraries, the allocator), reported alone as "floor", and the file pages
// the load touches through its mapping.
#include "bench/support/benchsupport.h"
#include "datlib/datlib.h"
#include "tools/datgen/datgen.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kGapBytes = 256ull << 20;
constexpr std::size_t kTags = 60;

// The same entries as LoadDataFile on a well-formed file, taken straight from
// a mapping: no bounds, no count checks, no helpers. What a parse costs when
// it trusts the file.
template <bool bPrefetch>
bool UncheckedLoad(const char* szPath, std::vector<ResourceEntry>& entries) {
    const int fd = ::open(szPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    ::fstat(fd, &st);
    const auto nSize = static_cast<std::size_t>(st.st_size);
    void* pMap = ::mmap(nullptr, nSize, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (pMap == MAP_FAILED) {
        return false;
    }
    const auto* pFile = static_cast<const unsigned char*>(pMap);
    auto word = [](const unsigned char* p) {
        std::uint32_t n;
        std::memcpy(&n, p, 4); // the file is little-endian, and so is this host
        return n;
    };
    const std::uint32_t nCount = word(pFile + 20);
    const std::uint32_t nDataBase = word(pFile + 32) - 8;
    const std::uint32_t nNameBase = word(pFile + 40);
    entries.reserve(nCount);
    const unsigned char* pDescriptor = pFile + 64;
    for (std::uint32_t i = 0; i < nCount; ++i, pDescriptor += 20) {
        if constexpr (bPrefetch) {
            if (i + 8 < nCount) {
                __builtin_prefetch(
                    pFile + static_cast<std::uint32_t>(word(pDescriptor + 8 * 20 + 8) + nNameBase));
            }
        }
        ResourceEntry entry;
        std::memcpy(entry.szCode, pDescriptor, 4);
        entry.nDataPos = word(pDescriptor + 4) + nDataBase;
        entry.nNamePos = word(pDescriptor + 8) + nNameBase;
        entry.nSize = word(pDescriptor + 12);
        entry.nFlags = word(pDescriptor + 16);
        if ((entry.nFlags & 1) != 0) {
            std::memcpy(entry.szTag, "????", 5);
            std::memcpy(entry.szName, "???", 4);
        } else {
            const unsigned char* pRecord = pFile + entry.nNamePos;
            std::memcpy(entry.szTag, pRecord, 4);
            const auto* szName = reinterpret_cast<const char*>(pRecord + 4);
            const std::size_t nLength = ::strnlen(szName, 32);
            std::memcpy(entry.szName, szName, nLength);
            entry.szName[nLength] = '\0';
        }
        entries.push_back(entry);
    }
    ::munmap(pMap, nSize);
    return true;
}

using LoadFunction = bool (*)(const char*, std::vector<ResourceEntry>&);

struct Loader {
    const char* szName;
    LoadFunction load;
};
constexpr Loader kLoaders[] = {
    {"datlib", LoadDataFile},
    {"baseline", UncheckedLoad<false>},
    {"baseline-prefetch", UncheckedLoad<true>},
};

// The generated files, written on first use and removed at the end.
class Files {
public:
    ~Files() {
        if (!m_dir.empty()) {
            std::error_code error;
            fs::remove_all(m_dir, error);
        }
    }

    const fs::path& Get(std::size_t nCount, std::uint64_t nGap) {
        const std::string name = std::to_string(nCount) + "-" + std::to_string(nGap) + ".dat";
        auto it = m_paths.find(name);
        if (it != m_paths.end()) {
            return it->second;
        }
        if (m_dir.empty()) {
            m_dir = benchsupport::MakeTempFolder("tagrove-bench");
        }
        datgen::Layout layout;
        layout.resources = datgen::ManyResources(nCount, kTags, nCount);
        layout.bShuffleNames = true;
        layout.nGap = nGap;
        const fs::path path = m_dir / name;
        datgen::Build(layout).image.Write(path);
        return m_paths.emplace(name, path).first->second;
    }

private:
    fs::path m_dir;
    std::map<std::string, fs::path> m_paths;
};

Files& TheFiles() {
    static Files files;
    return files;
}

// Peak resident set, in KiB, of this program run again as "--peak=MODE PATH",
// which does one load and reports its own peak.
long PeakOfChild(const char* szMode, const std::string& strPath) {
    return benchsupport::PeakOnce({std::string("--peak=") + szMode, strPath});
}

// The child's side: one load, then its peak while the entries are still held.
int RunPeakChild(const char* szMode, const char* szPath) {
    std::vector<ResourceEntry> entries;
    if (std::strcmp(szMode, "idle") != 0) {
        const Loader* pLoader = nullptr;
        for (const Loader& loader : kLoaders) {
            if (std::strcmp(szMode, loader.szName) == 0) {
                pLoader = &loader;
            }
        }
        if (pLoader == nullptr || !pLoader->load(szPath, entries) || entries.empty()) {
            return 1;
        }
        benchmark::DoNotOptimize(entries.data());
    }
    benchsupport::ReportPeakAndExit();
}

void BM_Load(benchmark::State& state, Loader loader, bool bReuseList, std::uint64_t nGap) {
    const auto nCount = static_cast<std::size_t>(state.range(0));
    const fs::path& path = TheFiles().Get(nCount, nGap);
    std::vector<ResourceEntry> entries;
    for (auto _ : state) {
        if (bReuseList) {
            entries.clear();
        } else {
            std::vector<ResourceEntry>().swap(entries);
        }
        if (!loader.load(path.c_str(), entries) || entries.size() != nCount) {
            state.SkipWithError("the load failed");
            break;
        }
        benchmark::DoNotOptimize(entries.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(nCount));
    state.counters["peak_MiB"] =
        static_cast<double>(PeakOfChild(loader.szName, path.string())) / 1024.0;
}

std::string BenchName(const Loader& loader, bool bReuseList, std::uint64_t nGap) {
    return std::string("load/") + loader.szName + (bReuseList ? "/reused" : "/fresh") +
           (nGap != 0 ? "/gap256MiB" : "");
}

// Keeps what the runs measured and prints, at the end, the comparison the
// targets are stated in.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    // With repetitions, each benchmark is shown and summed up by its median;
    // a single run stands for itself.
    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> shown;
        std::copy_if(runs.begin(), runs.end(), std::back_inserter(shown),
                     benchsupport::IsSummaryRun);
        for (const Run& run : shown) {
            if (run.error_occurred || run.counters.count("peak_MiB") == 0) {
                continue;
            }
            Result result;
            result.dSeconds =
                run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            result.dPerSecond = run.counters.at("items_per_second").value;
            result.dPeakMiB = run.counters.at("peak_MiB").value;
            m_results[run.run_name.function_name + "/" + run.run_name.args] = result;
        }
        ConsoleReporter::ReportRuns(shown);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-26s %13s %13s %7s %7s %10s %10s %7s\n", "file, list", "datlib d/s",
                    "baseline d/s", "time x", "pref x", "datlib MiB", "base MiB", "peak x");
        struct Case {
            const char* szArgs;
            std::uint64_t nGap;
            const char* szLabel;
        };
        const Case cases[] = {{"10000", 0, "10k"},
                              {"100000", 0, "100k"},
                              {"1000000", 0, "1M"},
                              {"20000", kGapBytes, "20k + 256 MiB gap"}};
        for (const bool bReuseList : {true, false}) {
            for (const Case& c : cases) {
                const Result* pOurs = Find(kLoaders[0], bReuseList, c.nGap, c.szArgs);
                const Result* pBase = Find(kLoaders[1], bReuseList, c.nGap, c.szArgs);
                const Result* pPref = Find(kLoaders[2], bReuseList, c.nGap, c.szArgs);
                if (pOurs == nullptr || pBase == nullptr || pPref == nullptr) {
                    continue;
                }
                const std::string label =
                    std::string(c.szLabel) + (bReuseList ? ", reused" : ", fresh");
                std::printf("%-26s %13.3e %13.3e %7.2f %7.2f %10.1f %10.1f %7.2f\n", label.c_str(),
                            pOurs->dPerSecond, pBase->dPerSecond, pOurs->dSeconds / pBase->dSeconds,
                            pOurs->dSeconds / pPref->dSeconds, pOurs->dPeakMiB, pBase->dPeakMiB,
                            pOurs->dPeakMiB / pBase->dPeakMiB);
            }
            const Result* p10k = Find(kLoaders[0], bReuseList, 0, "10000");
            const Result* p100k = Find(kLoaders[0], bReuseList, 0, "100000");
            const Result* p1M = Find(kLoaders[0], bReuseList, 0, "1000000");
            if (p10k != nullptr && p100k != nullptr && p1M != nullptr) {
                std::printf("  datlib time for 10x the descriptors: 10k->100k %.1fx, "
                            "100k->1M %.1fx\n",
                            p100k->dSeconds / p10k->dSeconds, p1M->dSeconds / p100k->dSeconds);
            }
        }
        std::printf("time x: datlib / baseline; pref x: datlib / baseline-prefetch\n");
        std::printf("floor (a process that starts and loads nothing): %.1f MiB\n",
                    static_cast<double>(PeakOfChild("idle", "-")) / 1024.0);
        std::printf("targets: 1M time x <= 1.5, 1M peak x <= 1.2, 256 MiB gap peak < 32 MiB, "
                    "10x descriptors <= 15x time\n");
    }

private:
    struct Result {
        double dSeconds = 0;
        double dPerSecond = 0;
        double dPeakMiB = 0;
    };
    const Result* Find(const Loader& loader, bool bReuseList, std::uint64_t nGap,
                       const char* szArgs) const {
        auto it = m_results.find(BenchName(loader, bReuseList, nGap) + "/" + szArgs);
        return it == m_results.end() ? nullptr : &it->second;
    }
    std::map<std::string, Result> m_results;
};

// All loaders must give the same entries, or the comparison means nothing.
bool LoadersAgree() {
    const fs::path& path = TheFiles().Get(10000, 0);
    auto same = [](const ResourceEntry& a, const ResourceEntry& b) {
        return std::memcmp(a.szCode, b.szCode, 5) == 0 && a.nDataPos == b.nDataPos &&
               a.nNamePos == b.nNamePos && a.nSize == b.nSize && a.nFlags == b.nFlags &&
               std::memcmp(a.szTag, b.szTag, 5) == 0 &&
               std::memcmp(a.szName, b.szName, sizeof a.szName) == 0;
    };
    std::vector<ResourceEntry> ours;
    if (!LoadDataFile(path.c_str(), ours)) {
        return false;
    }
    for (const Loader& loader : kLoaders) {
        std::vector<ResourceEntry> theirs;
        if (!loader.load(path.c_str(), theirs) ||
            !std::equal(ours.begin(), ours.end(), theirs.begin(), theirs.end(), same)) {
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strncmp(argv[1], "--peak=", 7) == 0) {
        return RunPeakChild(argv[1] + 7, argv[2]);
    }
    if (!benchsupport::Initialize(argc, argv)) {
        return 1;
    }
    if (!LoadersAgree()) {
        std::fputs("load_bench: the baseline and LoadDataFile disagree\n", stderr);
        return 1;
    }
    for (const bool bReuseList : {true, false}) {
        for (const Loader& loader : kLoaders) {
            benchmark::RegisterBenchmark(BenchName(loader, bReuseList, 0).c_str(), BM_Load, loader,
                                         bReuseList, std::uint64_t{0})
                ->Arg(10000)
                ->Arg(100000)
                ->Arg(1000000)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
            benchmark::RegisterBenchmark(BenchName(loader, bReuseList, kGapBytes).c_str(), BM_Load,
                                         loader, bReuseList, kGapBytes)
                ->Arg(20000)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
