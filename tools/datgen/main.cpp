// datgen: the command. Writes the bundled sample, big files for benchmarks,
// and the fuzzer's seed files.
#include "tools/datgen/datgen.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

namespace {

constexpr const char* kUsage =
    "usage: datgen sample OUT.dat\n"
    "       datgen big N OUT.dat [--gap BYTES] [--tags T] [--seed S] [--data] [--lifelike]\n"
    "                  [--max-size BYTES] [--ordered]\n"
    "       datgen seeds DIR\n"
    "\n"
    "sample  the bundled sample: a few hundred resources over about twenty known tags,\n"
    "        some unknown tags, unnamed and \"BINA\" resources\n"
    "big     N named resources over T tags (default 60), names shuffled against the\n"
    "        table unless --ordered; --gap puts BYTES of filler between the table\n"
    "        and the names; --data writes each resource's data, --lifelike data like\n"
    "        a level file's (text, file names, numbers, zeros) rather than a pattern;\n"
    "        sizes are 16 bytes up to --max-size (default 4096) more\n"
    "seeds   a handful of tiny files for the reader's fuzz corpus\n";

bool ParseNumber(const char* szText, std::uint64_t& nValue) {
    const char* pEnd = szText + std::strlen(szText);
    const auto [p, error] = std::from_chars(szText, pEnd, nValue);
    return error == std::errc() && p == pEnd && p != szText;
}

int Usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

int WriteBig(int argc, char** argv) {
    std::uint64_t nCount = 0;
    if (argc < 4 || !ParseNumber(argv[2], nCount)) {
        return Usage();
    }
    std::uint64_t nTags = 60;
    std::uint64_t nSeed = 1;
    std::uint64_t nMaxSize = 4096;
    datgen::Layout layout;
    layout.bShuffleNames = true;
    for (int i = 4; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--data") {
            layout.bWriteData = true;
        } else if (option == "--lifelike") {
            layout.bLifelikeData = true;
        } else if (i + 1 < argc && option == "--max-size" && ParseNumber(argv[i + 1], nMaxSize) &&
                   nMaxSize > 0 && nMaxSize < (1u << 31)) {
            ++i;
        } else if (option == "--ordered") {
            layout.bShuffleNames = false;
        } else if (i + 1 < argc && option == "--gap" && ParseNumber(argv[i + 1], layout.nGap)) {
            ++i;
        } else if (i + 1 < argc && option == "--tags" && ParseNumber(argv[i + 1], nTags)) {
            ++i;
        } else if (i + 1 < argc && option == "--seed" && ParseNumber(argv[i + 1], nSeed)) {
            ++i;
        } else {
            return Usage();
        }
    }
    layout.resources =
        datgen::ManyResources(nCount, nTags, nSeed, static_cast<std::uint32_t>(nMaxSize));
    layout.nSeed = nSeed;
    datgen::Build(layout).image.Write(argv[3]);
    return 0;
}

// Small files that between them reach every branch of the reader; the
// fuzzer grows its corpus from these.
int WriteSeeds(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    auto write = [&](const char* szName, const datgen::Layout& layout) {
        datgen::Build(layout).image.Write(dir / szName);
    };
    datgen::Layout empty;
    write("empty.dat", empty);

    datgen::Layout three;
    three.resources = {{.strCode = std::string("AB\0D", 4), .strTag = "TXMP", .strName = "wall"},
                       {.strCode = "0002", .strName = "", .nSize = 9, .nFlags = 1},
                       {.strCode = "0003", .strTag = "SNDD", .strName = "door_open", .nSize = 3}};
    three.bShuffleNames = true;
    three.bWriteData = true;
    write("three.dat", three);

    datgen::Layout limits;
    limits.resources = {{.strName = std::string(32, 'n')}, {.strName = std::string(33, 'l')}};
    limits.nDataWord = 4;
    limits.nNameBase = 0xFFFFFF00u;
    write("limits.dat", limits);

    datgen::Built cut = datgen::Build(three);
    cut.image.Truncate(cut.image.Size() - 3);
    cut.image.Write(dir / "cut.dat");
    return 0;
}

int Run(int argc, char** argv) {
    if (argc < 2) {
        return Usage();
    }
    const std::string mode = argv[1];
    if (mode == "sample" && argc == 3) {
        datgen::Build(datgen::SampleLayout()).image.Write(argv[2]);
        return 0;
    }
    if (mode == "big") {
        return WriteBig(argc, argv);
    }
    if (mode == "seeds" && argc == 3) {
        return WriteSeeds(argv[2]);
    }
    return Usage();
}

} // namespace

int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "datgen: %s\n", error.what());
        return 1;
    }
}
