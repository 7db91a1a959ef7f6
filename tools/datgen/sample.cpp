// The generated contents: the bundled sample and the many-resource files of
// the benchmarks.
#include "tools/datgen/datgen.h"

#include <array>

namespace datgen {
namespace {

constexpr std::array<const char*, 24> kWords = {
    "wall",  "door", "floor", "crate",   "lamp",  "guard", "tower", "bridge",
    "stair", "roof", "pipe",  "console", "alarm", "vent",  "glass", "panel",
    "sky",   "dust", "spark", "metal",   "stone", "water", "north", "south"};

// "word_word_07"-style names, cut to at most nMaxChars.
std::string MakeName(Random& random, std::size_t nMaxChars) {
    std::string name = kWords[random.Below(kWords.size())];
    const std::uint64_t nParts = random.Below(3);
    for (std::uint64_t i = 0; i < nParts; ++i) {
        name += '_';
        name += kWords[random.Below(kWords.size())];
    }
    const std::uint64_t nNumber = random.Below(100);
    name += '_';
    name += static_cast<char>('0' + nNumber / 10);
    name += static_cast<char>('0' + nNumber % 10);
    if (name.size() > nMaxChars) {
        name.resize(nMaxChars);
    }
    return name;
}

// Four characters that differ from resource to resource, as the game's own
// codes do.
std::string MakeCode(std::uint64_t nValue) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string code(4, '0');
    for (int i = 3; i >= 0; --i) {
        code[i] = kDigits[nValue & 0xFu];
        nValue >>= 4;
    }
    return code;
}

// Made-up tags beyond the built-in ones: "Xa00", "Xa01", ...
std::string ExtraTag(std::size_t nIndex) {
    std::string tag = "Xa00";
    tag[1] = static_cast<char>('a' + (nIndex / 100) % 26);
    tag[2] = static_cast<char>('0' + (nIndex / 10) % 10);
    tag[3] = static_cast<char>('0' + nIndex % 10);
    return tag;
}

} // namespace

const std::vector<std::string>& BuiltInTags() {
    static const std::vector<std::string> tags = {
        "BINA", "DPge", "FILM", "IDXA", "IGHH", "IGPG", "IGSA", "Impt", "IPge", "KeyI", "M3GM",
        "Mtrl", "OBAN", "ONCV", "ONGS", "ONLD", "ONSK", "ONVL", "OSBD", "PNTA", "PSpc", "PSpL",
        "PSUI", "SNDD", "StNA", "SUBT", "TRAC", "TRAM", "TRMA", "TStr", "TSFL", "TSFF", "TURR",
        "TXCA", "TXMB", "TXMP", "VCRA", "WMCL", "WMDD", "WMMB", "WMM_", "????"};
    return tags;
}

std::vector<Resource> ManyResources(std::size_t nCount, std::size_t nTags, std::uint64_t nSeed,
                                    std::uint32_t nMaxSize) {
    // Every built-in tag but "????", which the reader gives unnamed resources.
    std::vector<std::string> tags(BuiltInTags().begin(), BuiltInTags().end() - 1);
    tags.resize(std::min(tags.size(), nTags));
    for (std::size_t i = 0; tags.size() < nTags; ++i) {
        tags.push_back(ExtraTag(i));
    }
    Random random(nSeed);
    std::vector<Resource> resources(nCount);
    for (std::size_t i = 0; i < nCount; ++i) {
        Resource& resource = resources[i];
        resource.strCode = MakeCode(i);
        resource.strTag = tags.empty() ? "BINA" : tags[random.Below(tags.size())];
        resource.strName = MakeName(random, 32);
        resource.nSize = static_cast<std::uint32_t>(16 + random.Below(nMaxSize));
    }
    return resources;
}

std::string LifelikeData(std::uint64_t nSeed, std::uint32_t nSize) {
    static constexpr std::array<const char*, 4> kExtensions = {".tga", ".wav", ".bin", ".txt"};
    Random random(nSeed);
    std::string data;
    data.reserve(nSize + 64);
    while (data.size() < nSize) {
        switch (random.Below(8)) {
        case 0:
        case 1:
        case 2: // a line of text
            for (std::uint64_t n = 3 + random.Below(10); n > 0; --n) {
                data += kWords[random.Below(kWords.size())];
                data += n > 1 ? ' ' : '\n';
            }
            break;
        case 3: // a reference to another resource's file, NUL-terminated
            data += MakeName(random, 28);
            data += kExtensions[random.Below(kExtensions.size())];
            data += '\0';
            break;
        case 4:
        case 5: // a table of small numbers, 32-bit little-endian
            for (std::uint64_t n = 4 + random.Below(28); n > 0; --n) {
                const std::uint64_t nValue = random.Below(1000);
                data += static_cast<char>(nValue & 0xFF);
                data += static_cast<char>(nValue >> 8);
                data.append(2, '\0');
            }
            break;
        case 6: // packed bytes of no pattern
            for (std::uint64_t n = 16 + random.Below(112); n > 0; --n) {
                data += static_cast<char>(random.Next() & 0xFF);
            }
            break;
        default: // padding
            data.append(8 + random.Below(120), '\0');
            break;
        }
    }
    data.resize(nSize);
    return data;
}

Layout LifelikeLayout(std::size_t nCount, std::uint32_t nMaxSize) {
    Layout layout;
    layout.resources = ManyResources(nCount, 60, 1, nMaxSize);
    layout.bWriteData = true;
    layout.bLifelikeData = true;
    layout.bShuffleNames = true;
    return layout;
}

Layout SampleLayout() {
    // About twenty of the built-in tags, "BINA" among them, and three the
    // built-in table does not know.
    static const std::array<const char*, 23> kTags = {
        "BINA", "FILM", "IGHH", "Impt", "KeyI", "M3GM", "Mtrl", "OBAN",
        "ONCV", "ONLD", "ONSK", "PSpc", "SNDD", "StNA", "SUBT", "TRAM",
        "TStr", "TSFF", "TXMP", "WMDD", "QTEX", "ZonE", "snd2"};
    constexpr std::size_t kCount = 320;

    Random random(0x5A3D1E);
    Layout layout;
    layout.bWriteData = true;
    layout.bShuffleNames = true;
    layout.nSeed = 0x7A9;
    for (std::size_t i = 0; i < kCount; ++i) {
        Resource resource;
        resource.strCode = MakeCode(0x1000 + i * 3);
        resource.strTag = kTags[random.Below(kTags.size())];
        resource.strName = MakeName(random, 32);
        resource.nSize = static_cast<std::uint32_t>(8 + random.Below(2048));
        // A few flag bits the program stores and never interprets.
        if (random.Below(10) == 0) {
            resource.nFlags |= 0x10;
        }
        // About one resource in twelve has no name.
        if (random.Below(12) == 0) {
            resource.nFlags |= 1;
        }
        layout.resources.push_back(resource);
    }
    // Names at the limit and the shortest possible one.
    layout.resources[7].strName = "a_name_of_exactly_thirty_two_chr";
    layout.resources[7].nFlags &= ~1u;
    layout.resources[11].strName = std::string(1, 'x');
    layout.resources[11].nFlags &= ~1u;
    return layout;
}

} // namespace datgen
