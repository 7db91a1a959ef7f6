// tagrove-cli check, and list, find and check over many files.
//
// One big file: check against LoadDataFile alone on 1M resources whose data
// lies side by side behind the table (16 to 63 bytes each), with codes and
// names all different and names shuffled against the table, over the 41
// built-in tags the reader names (a sound file: check writes two lines), and
// over 60 tags (a third of the resources draw a warning each, so that the
// report's writing is measured too). The rules alone (FindProblems) are shown beside them.
// Target: check within 3x the time of LoadDataFile.
//
// Many files: 256 files of 10k resources (laid out so, over 60 tags), list,
// find and check with -j 1 and with all cores, against one LoadDataFile per
// file in turn; find-none matches no name, so it is the loads and the
// matching alone. Target: a speed-up with all cores, reported with the ratio.
//
// The commands run in-process through cli::RunCommandLine, as the
// executable's main calls it, with their output written to /dev/null. Real
// time, files warm in the page cache, the median of five repetitions.
#include "base/threads.h"
#include "bench/support/benchsupport.h"
#include "catalogue/typetable.h"
#include "datlib/datlib.h"
#include "rules/checkrules.h"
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

constexpr std::size_t kBigResources = 1000000;
constexpr std::size_t kManyFiles = 256;
constexpr std::size_t kManyResources = 10000;

// Four printable characters for each number below 62^4, different for each.
std::string Base62(std::size_t nValue, std::size_t nDigits) {
    static constexpr char kDigits[] =
        "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::string text(nDigits, '0');
    for (std::size_t i = nDigits; i-- > 0; nValue /= 62) {
        text[i] = kDigits[nValue % 62];
    }
    return text;
}

// nResources over nTags tags, codes and names all different, with data of
// 16 to 63 bytes each side by side behind the table, and names shuffled
// against it.
datgen::Layout SoundLayout(std::size_t nResources, std::size_t nTags, std::uint64_t nSeed) {
    datgen::Layout layout;
    layout.resources = datgen::ManyResources(nResources, nTags, nSeed);
    for (std::size_t i = 0; i < layout.resources.size(); ++i) {
        datgen::Resource& resource = layout.resources[i];
        resource.nSize = static_cast<std::uint32_t>(16 + i % 48);
        resource.strCode = Base62(i, 4);
        resource.strName = resource.strName.substr(0, 27) + "_" + Base62(i, 4);
    }
    layout.bWriteData = true;
    layout.bShuffleNames = true;
    return layout;
}

class Files {
public:
    Files() {
        m_dir = benchsupport::MakeTempFolder("tagrove-check-bench");
        datgen::Build(SoundLayout(kBigResources, 41, 1)).image.Write(m_dir / "sound.dat");
        datgen::Build(SoundLayout(kBigResources, 60, 1)).image.Write(m_dir / "warned.dat");
        fs::create_directory(m_dir / "many");
        for (std::size_t i = 0; i < kManyFiles; ++i) {
            const datgen::Layout layout = SoundLayout(kManyResources, 60, i + 1);
            const std::string name = "level" + std::to_string(1000 + i) + ".dat";
            datgen::Build(layout).image.Write(m_dir / "many" / name);
            m_many.push_back((m_dir / "many" / name).string());
        }
        TypeTable table;
        LoadTypeTable(table, TypesPath().c_str());
    }
    ~Files() {
        std::error_code error;
        fs::remove_all(m_dir, error);
    }

    std::string Path(const char* szName) const { return (m_dir / szName).string(); }
    std::string TypesPath() const { return Path("types.ini"); }
    const std::vector<std::string>& Many() const { return m_many; }

private:
    fs::path m_dir;
    std::vector<std::string> m_many;
};

Files& TheFiles() {
    static Files files;
    return files;
}

void BM_Load(benchmark::State& state, const char* szName) {
    const std::string path = TheFiles().Path(szName);
    for (auto _ : state) {
        std::vector<ResourceEntry> entries;
        if (!LoadDataFile(path.c_str(), entries)) {
            state.SkipWithError("the load failed");
            break;
        }
        benchmark::DoNotOptimize(entries.data());
    }
}

void BM_Rules(benchmark::State& state, const char* szName) {
    std::vector<ResourceEntry> entries;
    const std::string path = TheFiles().Path(szName);
    if (!LoadDataFile(path.c_str(), entries)) {
        state.SkipWithError("the load failed");
        return;
    }
    TypeTable table;
    LoadBuiltInTypes(table);
    const std::uint64_t nSize = fs::file_size(path);
    for (auto _ : state) {
        benchmark::DoNotOptimize(FindProblems(entries, nSize, table).data());
    }
}

void BM_LoadEach(benchmark::State& state) {
    for (auto _ : state) {
        for (const std::string& path : TheFiles().Many()) {
            std::vector<ResourceEntry> entries;
            if (!LoadDataFile(path.c_str(), entries)) {
                state.SkipWithError("the load failed");
                return;
            }
            benchmark::DoNotOptimize(entries.data());
        }
    }
}

// args: the command line, with "@" standing for the files.
void BM_Command(benchmark::State& state, std::vector<std::string> args, int nStatus) {
    std::vector<std::string> line;
    for (const std::string& arg : args) {
        if (arg == "@many") {
            line.insert(line.end(), TheFiles().Many().begin(), TheFiles().Many().end());
        } else if (arg.starts_with("@")) {
            line.push_back(TheFiles().Path(arg.c_str() + 1));
        } else {
            line.push_back(arg);
        }
    }
    line.insert(line.end(), {"--types", TheFiles().TypesPath()});
    std::FILE* pSink = std::fopen("/dev/null", "w");
    if (pSink == nullptr) {
        state.SkipWithError("no /dev/null");
        return;
    }
    for (auto _ : state) {
        if (cli::RunCommandLine(line, pSink, stderr) != nStatus) {
            state.SkipWithError("the command failed");
            break;
        }
    }
    std::fclose(pSink);
}

// At the end: each case's median against its baseline.
class RatioReporter : public benchsupport::CSummaryReporter {
public:
    void Finalize() override {
        ConsoleReporter::Finalize();
        Table("big/", "big/load/");
        Table("many/", "many/LoadDataFile-each");
        std::printf("target: big/check/* x load <= 3; many/*/all-cores faster than -j 1\n");
    }

private:
    // Each case of prefix against the baseline of its own variant (the part
    // of its name after the last '/'), or against the one baseline.
    void Table(const std::string& prefix, const std::string& baseline) {
        std::printf("\n%-32s %10s %8s\n", prefix.c_str(), "ms", "x base");
        for (const auto& [name, dSeconds] : Seconds()) {
            if (!name.starts_with(prefix)) {
                continue;
            }
            auto base = Seconds().find(baseline + name.substr(name.rfind('/') + 1));
            if (base == Seconds().end()) {
                base = Seconds().find(baseline);
            }
            if (base != Seconds().end()) {
                std::printf("%-32s %10.1f %8.2f\n", name.c_str(), dSeconds * 1e3,
                            dSeconds / base->second);
            }
        }
    }
};

} // namespace

int main(int argc, char** argv) {
    if (!benchsupport::Initialize(argc, argv)) {
        return 1;
    }
    TheFiles();
    const auto add = [](benchmark::internal::Benchmark* pBench) {
        pBench->Unit(benchmark::kMillisecond)->UseRealTime();
    };
    for (const char* szName : {"sound.dat", "warned.dat"}) {
        const std::string file = std::string("@") + szName;
        const std::string tags = std::string(szName) == "sound.dat" ? "41-tags" : "60-tags";
        add(benchmark::RegisterBenchmark(("big/load/" + tags).c_str(), BM_Load, szName));
        add(benchmark::RegisterBenchmark(("big/rules/" + tags).c_str(), BM_Rules, szName));
        add(benchmark::RegisterBenchmark(("big/check/" + tags).c_str(), BM_Command,
                                         std::vector<std::string>{"check", file}, 0));
        add(benchmark::RegisterBenchmark(
            ("big/check-json/" + tags).c_str(), BM_Command,
            std::vector<std::string>{"check", "--format", "json", file}, 0));
    }
    add(benchmark::RegisterBenchmark("many/LoadDataFile-each", BM_LoadEach));
    const std::string cores = std::to_string(UsableCores());
    for (const auto& [szName, command] :
         std::vector<std::pair<const char*, std::vector<std::string>>>{
             {"list", {"list", "@many"}},
             {"find", {"find", "@many", "a"}},
             {"find-none", {"find", "@many", "no name holds this"}},
             {"check", {"check", "@many"}}}) {
        for (const std::string& jobs : {std::string("1"), cores}) {
            std::vector<std::string> args = command;
            args.insert(args.end(), {"-j", jobs});
            const std::string name =
                std::string("many/") + szName + (jobs == "1" ? "/j1" : "/all-cores-j" + jobs);
            add(benchmark::RegisterBenchmark(name.c_str(), BM_Command, args, 0));
        }
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
