// datgen: the command. Writes the bundled sample, big files for benchmarks,
// and the fuzzer's seed files.
#include "tools/datgen/datgen.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr const char* kUsage =
    "usage: datgen sample OUT.dat\n"
    "       datgen big N OUT.dat [--gap BYTES] [--tags T] [--seed S] [--data] [--lifelike]\n"
    "                  [--max-size BYTES] [--ordered]\n"
    "       datgen seeds DIR\n"
    "       datgen layout OUT.dat [--data] [--shuffle] [--count N] [--data-word N]\n"
    "                             [--name-base N] < RESOURCES\n"
    "\n"
    "sample  the bundled sample: a few hundred resources over about twenty known tags,\n"
    "        some unknown tags, unnamed and \"BINA\" resources\n"
    "big     N named resources over T tags (default 60), names shuffled against the\n"
    "        table unless --ordered; --gap puts BYTES of filler between the table\n"
    "        and the names; --data writes each resource's data, --lifelike data like\n"
    "        a level file's (text, file names, numbers, zeros) rather than a pattern;\n"
    "        sizes are 16 bytes up to --max-size (default 4096) more\n"
    "seeds   a handful of tiny files for the reader's fuzz corpus\n"
    "layout  the resources of standard input, one a line: code, tag, name, size and\n"
    "        flags, then optionally the stored data and name offsets, separated by\n"
    "        tabs, any byte written \\xNN; --data writes each resource's data,\n"
    "        --shuffle the names out of table order, the others set header words\n";

// The whole text must be decimal digits: from_chars takes no leading space or plus sign, and the
// end check refuses "12k". Empty text and values beyond 64 bits fail too. nValue may already hold
// 12 when "12k" is refused, so use it only after true.
bool ParseNumber(const char* szText, std::uint64_t& nValue) {
    const char* pEnd = szText + std::strlen(szText);
    const auto [p, error] = std::from_chars(szText, pEnd, nValue);
    return error == std::errc() && p == pEnd && p != szText;
}

// Status 2 means the command line or input was refused; main keeps 1 for exceptions.
int Usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

// argv[2] is the count, argv[3] the output and options start at 4, so argc is tested before
// argv[2] is read.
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
    // An option whose value is absent or refused matches no branch and ends in Usage(), before
    // anything is built.
    for (int i = 4; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--data") {
            layout.bWriteData = true;
        } else if (option == "--lifelike") {
            layout.bLifelikeData = true;
        } else if (i + 1 < argc && option == "--max-size" && ParseNumber(argv[i + 1], nMaxSize) &&
                   nMaxSize > 0 && nMaxSize < (1u << 31)) {
            // Steps over the value just parsed; the loop's own ++i then reaches the next option.
            // The limits keep Below() from getting 0 and the largest size, 16 + 2^31 - 2, within
            // 32 bits.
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
    // With the default 60 tags, 41 are built-in ones and 19 made up; with --tags 0 every resource
    // is "BINA".
    layout.resources =
        datgen::ManyResources(nCount, nTags, nSeed, static_cast<std::uint32_t>(nMaxSize));
    // One seed drives both the resource list and the layout.
    layout.nSeed = nSeed;
    datgen::Build(layout).image.Write(argv[3]);
    return 0;
}

// Small files that between them reach every branch of the reader; the
// fuzzer grows its corpus from these.
int WriteSeeds(const std::filesystem::path& dir) {
    // An existing directory is no error; a failure throws and main reports it.
    std::filesystem::create_directories(dir);
    auto write = [&](const char* szName, const datgen::Layout& layout) {
        datgen::Build(layout).image.Write(dir / szName);
    };
    datgen::Layout empty;
    write("empty.dat", empty);

    datgen::Layout three;
    // The length 4 is needed: without it the string would end at the NUL and the code would be
    // "AB". The second resource is the unnamed one, with flag 1 and no tag.
    three.resources = {{.strCode = std::string("AB\0D", 4), .strTag = "TXMP", .strName = "wall"},
                       {.strCode = "0002", .strName = "", .nSize = 9, .nFlags = 1},
                       {.strCode = "0003", .strTag = "SNDD", .strName = "door_open", .nSize = 3}};
    three.bShuffleNames = true;
    three.bWriteData = true;
    write("three.dat", three);

    datgen::Layout limits;
    // Names on either side of the 32-character limit. The name base below lies 256 short of 2^32,
    // so adding an offset of 256 or more overflows 32 bits.
    limits.resources = {{.strName = std::string(32, 'n')}, {.strName = std::string(33, 'l')}};
    limits.nDataWord = 4;
    limits.nNameBase = 0xFFFFFF00u;
    write("limits.dat", limits);

    // Cut after Build, so the contents written before the last three bytes still describe the full
    // file.
    datgen::Built cut = datgen::Build(three);
    cut.image.Truncate(cut.image.Size() - 3);
    cut.image.Write(dir / "cut.dat");
    return 0;
}

// "\xNN" becomes the byte NN; every other byte stays.
bool Unescape(std::string_view text, std::string& bytes) {
    bytes.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            bytes.push_back(text[i]);
            continue;
        }
        // The length test comes first, as the others read up to three bytes past the backslash.
        // Both hex digits must be consumed: "\x4G" stops after the 4 and fails. A literal
        // backslash has to be written \x5C.
        unsigned nByte = 0;
        if (i + 3 >= text.size() || text[i + 1] != 'x' ||
            std::from_chars(text.data() + i + 2, text.data() + i + 4, nByte, 16).ptr !=
                text.data() + i + 4) {
            return false;
        }
        bytes.push_back(static_cast<char>(nByte));
        // Three here and one from the loop pass the four characters of the escape.
        i += 3;
    }
    return true;
}

// One resource line of datgen layout.
bool ParseResource(const std::string& line, datgen::Resource& resource) {
    // Splitting comes before unescaping, so a \x09 inside a name stays part of it. Empty fields
    // are kept and hold their place.
    std::vector<std::string> fields;
    std::size_t nStart = 0;
    for (;;) {
        const std::size_t nTab = line.find('\t', nStart);
        fields.emplace_back();
        // At the last field nTab is npos; the huge count that results is clamped by substr to the
        // end of the line.
        if (!Unescape(std::string_view(line).substr(nStart, nTab - nStart), fields.back())) {
            return false;
        }
        if (nTab == std::string::npos) {
            break;
        }
        nStart = nTab + 1;
    }
    // Fields 3 to 6 land in slots 0 to 3, so the limit of seven fields also bounds this array.
    std::uint64_t aNumbers[4] = {};
    if (fields.size() < 5 || fields.size() > 7) {
        return false;
    }
    for (std::size_t i = 3; i < fields.size(); ++i) {
        if (!ParseNumber(fields[i].c_str(), aNumbers[i - 3]) || aNumbers[i - 3] > 0xFFFFFFFFu) {
            return false;
        }
    }
    // Nothing is stored until every field has passed, and the range check above makes the casts
    // lossless.
    resource.strCode = fields[0];
    resource.strTag = fields[1];
    resource.strName = fields[2];
    resource.nSize = static_cast<std::uint32_t>(aNumbers[0]);
    resource.nFlags = static_cast<std::uint32_t>(aNumbers[1]);
    // Offsets not given keep the defaults of Resource; a name offset can only follow a data
    // offset.
    if (fields.size() > 5) {
        resource.nDataOffset = static_cast<std::uint32_t>(aNumbers[2]);
    }
    if (fields.size() > 6) {
        resource.nNameOffset = static_cast<std::uint32_t>(aNumbers[3]);
    }
    return true;
}

int WriteLayout(int argc, char** argv) {
    datgen::Layout layout;
    for (int i = 3; i < argc; ++i) {
        const std::string option = argv[i];
        std::uint64_t nValue = 0;
        // Worked out for every option but used only by those that take a value: in "--data 5" the
        // 5 is read as the next option and refused.
        const bool bValue =
            i + 1 < argc && ParseNumber(argv[i + 1], nValue) && nValue <= 0xFFFFFFFFu;
        if (option == "--data") {
            layout.bWriteData = true;
        } else if (option == "--shuffle") {
            layout.bShuffleNames = true;
        } else if (bValue && option == "--count") {
            layout.nCount = static_cast<std::uint32_t>(nValue);
            ++i;
        } else if (bValue && option == "--data-word") {
            layout.nDataWord = static_cast<std::uint32_t>(nValue);
            ++i;
        } else if (bValue && option == "--name-base") {
            layout.nNameBase = static_cast<std::uint32_t>(nValue);
            ++i;
        } else {
            return Usage();
        }
    }
    std::string line;
    // c stays an int so that byte 0xFF is not taken for EOF. EOF also ends a line, so a last line
    // without a newline is still parsed.
    for (int c = std::getchar();; c = std::getchar()) {
        if (c != '\n' && c != EOF) {
            line.push_back(static_cast<char>(c));
            continue;
        }
        // Blank lines are skipped.
        if (!line.empty()) {
            datgen::Resource& resource = layout.resources.emplace_back();
            if (!ParseResource(line, resource)) {
                std::fprintf(stderr, "datgen: not a resource line: %s\n", line.c_str());
                // Leaves before Build, so one bad line means no output is written.
                return 2;
            }
            line.clear();
        }
        if (c == EOF) {
            break;
        }
    }
    datgen::Build(layout).image.Write(argv[2]);
    return 0;
}

// sample and seeds need exactly one argument; big and layout check their own options.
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
    if (mode == "layout" && argc >= 3) {
        return WriteLayout(argc, argv);
    }
    return Usage();
}

} // namespace

// Exceptions from building or writing end here as status 1, such as a count too large for memory.
int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "datgen: %s\n", error.what());
        return 1;
    }
}
