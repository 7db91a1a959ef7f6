// datgen: writes data files (".dat") from a compact description, for test
// fixtures, the bundled sample and the benchmarks. Standard library only, and
// independent of the reader it serves to test.
//
// The file format, as written here: a 64-byte header whose words at offsets
// 20, 32 and 40 hold the descriptor count, the data base plus 8 and the name
// base; 20-byte descriptors from offset 64 (code, data offset, name offset,
// size, flags; numbers unsigned 32-bit little-endian); name records of a
// 4-byte tag and a NUL-terminated name.
//
// Two levels:
//
//   Image      bytes placed at chosen positions, written out as one file.
//              Anything not placed reads as zero. Later pieces overwrite
//              earlier ones, so a test can build a good file and then spoil it.
//
//   Layout     a whole file from a list of resources. Build() lays it out as
//              header | descriptor table | data | gap | names, fills in the
//              offsets the descriptors need, and tells where everything went.
//
//   datgen::Layout layout;
//   layout.resources = {{.strTag = "TXMP", .strName = "wall"},
//                       {.nFlags = 1}};                  // unnamed
//   layout.nGap = 4096;
//   datgen::Built built = datgen::Build(layout);
//   built.image.Truncate(built.aNamePos[0] + 2);         // cut inside the tag
//   built.image.Write(dir / "cut.dat");
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace datgen {

class Image {
public:
    // Places bytes at nPos.
    Image& Put(std::uint64_t nPos, std::string_view bytes);
    // Places an unsigned 32-bit little-endian number at nPos.
    Image& PutDword(std::uint64_t nPos, std::uint32_t nValue);
    // Places nCount copies of nByte at nPos (written in chunks, never held whole).
    Image& Fill(std::uint64_t nPos, std::uint64_t nCount, unsigned char nByte);
    // Fixes the file's size: cuts off what lies behind, or pads with zeros.
    Image& Truncate(std::uint64_t nSize);

    // The file's size: the fixed size, or the end of the last piece.
    std::uint64_t Size() const;
    // The whole file in memory; for small files (fuzz seeds, checks).
    std::string Bytes() const;
    // Writes the file, replacing any file of that name. Throws
    // std::runtime_error naming the path when it cannot.
    void Write(const std::filesystem::path& path) const;

private:
    struct Piece {
        std::uint64_t nPos = 0;
        std::string strBytes;    // the bytes, or empty for a fill
        std::uint64_t nFill = 0; // a fill's length
        unsigned char nFillByte = 0;
        std::uint64_t End() const { return nPos + (strBytes.empty() ? nFill : strBytes.size()); }
    };
    std::vector<Piece> m_pieces;
    std::optional<std::uint64_t> m_nSize;
};

// One resource. Code and tag are padded with NULs or cut to four bytes.
struct Resource {
    std::string strCode = "RSRC";
    std::string strTag = "BINA";
    std::string strName = {}; // written with a NUL behind it; any length, any bytes
    std::uint32_t nSize = 0;
    std::uint32_t nFlags = 0; // bit 0: unnamed, no name record is written
    // As stored in the descriptor. Unset: the data offset points at the
    // resource's data in the data area; the name offset at its name record
    // (or is 0 for an unnamed resource).
    std::optional<std::uint32_t> nDataOffset = std::nullopt;
    std::optional<std::uint32_t> nNameOffset = std::nullopt;
};

struct Layout {
    std::vector<Resource> resources = {};
    // Header words; unset: the count of resources, the data area's start + 8,
    // the names area's start. Offsets are stored relative to the words
    // actually written, modulo 2^32.
    std::optional<std::uint32_t> nCount = std::nullopt;
    std::optional<std::uint32_t> nDataWord = std::nullopt;
    std::optional<std::uint32_t> nNameBase = std::nullopt;
    // Write each resource's nSize bytes of data (a byte pattern) between the
    // table and the names. Off: the data area is empty, sizes are only stored.
    bool bWriteData = false;
    // With bWriteData: data like a level file's rather than the plain
    // pattern: lines of words, references to other resources by file name
    // ("door_07.tga"), tables of small numbers and runs of zeros, mixed
    // (LifelikeData). For the benchmarks that search or compare data.
    bool bLifelikeData = false;
    // Filler bytes (0xCD) between the data area and the names.
    std::uint64_t nGap = 0;
    // Name records in an order shuffled against the table, from nSeed.
    bool bShuffleNames = false;
    std::uint64_t nSeed = 1;
};

struct Built {
    Image image;
    std::uint64_t nTablePos = 64;
    std::uint64_t nDataAreaPos = 0;
    std::uint64_t nGapPos = 0;
    std::uint64_t nNamesPos = 0;
    // Per resource: where its name record went, or nullopt when none was written.
    std::vector<std::optional<std::uint64_t>> aNamePos;
};

Built Build(const Layout& layout);

// A name record: four tag bytes (padded with NULs or cut), the name, a NUL.
std::string NameRecord(std::string_view tag, std::string_view name);

// The 42 tags of the built-in type table, in its order ("BINA" first, "????" last).
const std::vector<std::string>& BuiltInTags();

// nCount named resources over nTags tags (the built-in ones first, "????"
// excepted, then made-up ones), with varied names of 1 to 32 characters,
// sizes and codes, deterministic for a seed. For benchmarks and big files.
// Sizes are 16 bytes up to nMaxSize + 15.
std::vector<Resource> ManyResources(std::size_t nCount, std::size_t nTags, std::uint64_t nSeed,
                                    std::uint32_t nMaxSize = 4096);

// The benchmarks' files that grep and diff read: nCount resources over 60
// tags with lifelike data of 16 to nMaxSize + 15 bytes each, names shuffled.
// 100,000 of up to 20,000 bytes make the 1 GB file grep is measured on.
Layout LifelikeLayout(std::size_t nCount, std::uint32_t nMaxSize);

// nSize bytes of data like a level file's, the same for the same seed.
std::string LifelikeData(std::uint64_t nSeed, std::uint32_t nSize);

// The bundled sample: a few hundred resources over about twenty built-in tags,
// a few unknown tags, unnamed resources and "BINA" resources, with data, names
// shuffled. Always the same bytes.
Layout SampleLayout();

// A small deterministic generator (splitmix64), so that files are the same on
// every platform and standard library.
class Random {
public:
    explicit Random(std::uint64_t nSeed) : m_nState(nSeed) {}
    std::uint64_t Next();
    // Uniform in [0, nBound); nBound > 0.
    std::uint64_t Below(std::uint64_t nBound);

private:
    std::uint64_t m_nState;
};

// Fisher-Yates with Random: the same permutation everywhere.
template <typename T> void Shuffle(std::vector<T>& items, Random& random) {
    for (std::size_t i = items.size(); i > 1; --i) {
        std::swap(items[i - 1], items[random.Below(i)]);
    }
}

} // namespace datgen
