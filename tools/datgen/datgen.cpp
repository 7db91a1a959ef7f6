#include "tools/datgen/datgen.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace datgen {
namespace {

constexpr std::uint64_t kHeaderSize = 64;
constexpr std::uint64_t kDescriptorSize = 20;
constexpr unsigned char kGapByte = 0xCD;

std::string Dword(std::uint32_t nValue) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<char>((nValue >> (8 * i)) & 0xFFu);
    }
    return bytes;
}

std::string FourBytes(std::string_view text) {
    std::string bytes(text.substr(0, 4));
    bytes.resize(4, '\0');
    return bytes;
}

std::uint32_t Low32(std::uint64_t nValue) {
    return static_cast<std::uint32_t>(nValue);
}

// Resource data is never read by the program; a pattern that differs from
// resource to resource makes a misplaced read stand out in a hex dump.
std::string DataBytes(std::size_t nIndex, std::uint32_t nSize) {
    std::string bytes(nSize, '\0');
    for (std::uint32_t i = 0; i < nSize; ++i) {
        bytes[i] = static_cast<char>((nIndex * 7 + i) & 0xFFu);
    }
    return bytes;
}

} // namespace

Image& Image::Put(std::uint64_t nPos, std::string_view bytes) {
    if (!bytes.empty()) {
        m_pieces.push_back({nPos, std::string(bytes), 0, 0});
    }
    return *this;
}

Image& Image::PutDword(std::uint64_t nPos, std::uint32_t nValue) {
    return Put(nPos, Dword(nValue));
}

Image& Image::Fill(std::uint64_t nPos, std::uint64_t nCount, unsigned char nByte) {
    if (nCount > 0) {
        m_pieces.push_back({nPos, std::string(), nCount, nByte});
    }
    return *this;
}

Image& Image::Truncate(std::uint64_t nSize) {
    m_nSize = nSize;
    return *this;
}

std::uint64_t Image::Size() const {
    if (m_nSize) {
        return *m_nSize;
    }
    std::uint64_t nEnd = 0;
    for (const Piece& piece : m_pieces) {
        nEnd = std::max(nEnd, piece.End());
    }
    return nEnd;
}

std::string Image::Bytes() const {
    std::string bytes(Size(), '\0');
    for (const Piece& piece : m_pieces) {
        if (piece.nPos >= bytes.size()) {
            continue;
        }
        const std::uint64_t nEnd = std::min<std::uint64_t>(piece.End(), bytes.size());
        if (piece.strBytes.empty()) {
            std::fill(bytes.begin() + piece.nPos, bytes.begin() + nEnd,
                      static_cast<char>(piece.nFillByte));
        } else {
            std::copy_n(piece.strBytes.begin(), nEnd - piece.nPos, bytes.begin() + piece.nPos);
        }
    }
    return bytes;
}

void Image::Write(const std::filesystem::path& path) const {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (!out) {
            throw std::runtime_error("cannot create " + path.string());
        }
        for (const Piece& piece : m_pieces) {
            out.seekp(static_cast<std::streamoff>(piece.nPos));
            if (!piece.strBytes.empty()) {
                out.write(piece.strBytes.data(),
                          static_cast<std::streamsize>(piece.strBytes.size()));
                continue;
            }
            const std::string chunk(std::min<std::uint64_t>(piece.nFill, 1u << 20),
                                    static_cast<char>(piece.nFillByte));
            for (std::uint64_t nLeft = piece.nFill; nLeft > 0 && out;) {
                const std::uint64_t nNow = std::min<std::uint64_t>(nLeft, chunk.size());
                out.write(chunk.data(), static_cast<std::streamsize>(nNow));
                nLeft -= nNow;
            }
        }
        out.close();
        if (!out) {
            throw std::runtime_error("cannot write " + path.string());
        }
    }
    // Positions past the last piece, and cut-offs, are settled last: the
    // writes above only ever grow the file.
    std::error_code error;
    std::filesystem::resize_file(path, Size(), error);
    if (error) {
        throw std::runtime_error("cannot resize " + path.string() + ": " + error.message());
    }
}

std::string NameRecord(std::string_view tag, std::string_view name) {
    std::string record = FourBytes(tag);
    record.append(name);
    record.push_back('\0');
    return record;
}

Built Build(const Layout& layout) {
    const std::vector<Resource>& resources = layout.resources;
    Built built;
    built.nTablePos = kHeaderSize;
    built.nDataAreaPos = kHeaderSize + kDescriptorSize * resources.size();

    // Every position first, so that a layout the format cannot hold is
    // refused before any data is made (gigabytes, for a big file). Data
    // area: each resource's data, one after another.
    std::vector<std::uint64_t> aDataPos(resources.size(), built.nDataAreaPos);
    std::uint64_t nPos = built.nDataAreaPos;
    for (std::size_t i = 0; i < resources.size(); ++i) {
        aDataPos[i] = nPos;
        if (layout.bWriteData && !resources[i].nDataOffset) {
            nPos += resources[i].nSize;
        }
    }
    built.nGapPos = nPos;
    built.nNamesPos = built.nGapPos + layout.nGap;

    // Names area: one record per named resource without a fixed name offset,
    // in table order or shuffled.
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < resources.size(); ++i) {
        if ((resources[i].nFlags & 1u) == 0 && !resources[i].nNameOffset) {
            order.push_back(i);
        }
    }
    if (layout.bShuffleNames) {
        Random random(layout.nSeed);
        Shuffle(order, random);
    }
    built.aNamePos.assign(resources.size(), std::nullopt);
    std::uint64_t nLastNamePos = built.nNamesPos;
    std::string names;
    for (std::size_t i : order) {
        nLastNamePos = built.nNamesPos + names.size();
        built.aNamePos[i] = nLastNamePos;
        names += NameRecord(resources[i].strTag, resources[i].strName);
    }
    // The names lie behind all data; a record that starts past the 32-bit
    // positions, or names that do, would be stored wrapped round.
    if (nLastNamePos > 0xFFFFFFFFu) {
        std::string message = "the layout does not fit a data file: its ";
        const bool bNames = built.nNamesPos > 0xFFFFFFFFu;
        message.append(bNames ? "names" : "last name record");
        message.append(" would start at byte ");
        message.append(std::to_string(bNames ? built.nNamesPos : nLastNamePos));
        message.append(", past the 32-bit positions (below 4 GiB)");
        throw std::runtime_error(message);
    }

    for (std::size_t i = 0; i < resources.size(); ++i) {
        if (layout.bWriteData && !resources[i].nDataOffset) {
            built.image.Put(aDataPos[i],
                            layout.bLifelikeData
                                ? LifelikeData(layout.nSeed * 1000003 + i, resources[i].nSize)
                                : DataBytes(i, resources[i].nSize));
        }
    }
    built.image.Fill(built.nGapPos, layout.nGap, kGapByte);
    built.image.Put(built.nNamesPos, names);

    // Header and table last, now that every position is known.
    const std::uint32_t nDataWord = layout.nDataWord.value_or(Low32(built.nDataAreaPos + 8));
    const std::uint32_t nDataBase = nDataWord - 8u;
    const std::uint32_t nNameBase = layout.nNameBase.value_or(Low32(built.nNamesPos));
    built.image.PutDword(20, layout.nCount.value_or(Low32(resources.size())));
    built.image.PutDword(32, nDataWord);
    built.image.PutDword(40, nNameBase);
    std::string table;
    table.reserve(kDescriptorSize * resources.size());
    for (std::size_t i = 0; i < resources.size(); ++i) {
        const Resource& resource = resources[i];
        const std::uint32_t nDataOffset =
            resource.nDataOffset.value_or(Low32(aDataPos[i]) - nDataBase);
        std::uint32_t nNameOffset = 0;
        if (resource.nNameOffset) {
            nNameOffset = *resource.nNameOffset;
        } else if (built.aNamePos[i]) {
            nNameOffset = Low32(*built.aNamePos[i]) - nNameBase;
        }
        table += FourBytes(resource.strCode);
        table += Dword(nDataOffset);
        table += Dword(nNameOffset);
        table += Dword(resource.nSize);
        table += Dword(resource.nFlags);
    }
    built.image.Put(built.nTablePos, table);
    // A file with no resources still has its whole header.
    if (built.image.Size() < kHeaderSize) {
        built.image.Put(kHeaderSize - 1, std::string(1, '\0'));
    }
    return built;
}

std::uint64_t Random::Next() {
    std::uint64_t z = (m_nState += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

std::uint64_t Random::Below(std::uint64_t nBound) {
    return Next() % nBound;
}

} // namespace datgen
