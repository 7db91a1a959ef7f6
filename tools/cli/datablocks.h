// The data of many resources read as grep and diff read it: in the order of
// the data in the file, runs of neighbouring resources taken in one large
// read (a block), so that a file of 100,000 small resources costs a few
// hundred reads rather than 100,000.
#pragma once

#include "datlib/datlib.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cli {

// A run of resources whose data lies within nSize bytes from nPos: the
// entries order[nFirst] to order[nEnd - 1] of the reading order.
struct DataBlock {
    std::uint64_t nPos = 0;
    std::uint64_t nSize = 0;
    std::size_t nFirst = 0;
    std::size_t nEnd = 0;
};

// The blocks of the entries in order, which is sorted by data position. A
// block holds whole resources and spans at most nMaxBlock bytes, unless one
// resource alone is larger; a gap of more than nMaxGap bytes between two
// resources' data starts a new block rather than being read.
std::vector<DataBlock> PlanBlocks(const std::vector<ResourceEntry>& entries,
                                  const std::vector<std::size_t>& order, std::uint64_t nMaxBlock,
                                  std::uint64_t nMaxGap);

// The indices of the entries sorted by data position, ties in index order.
std::vector<std::size_t> ReadingOrder(const std::vector<ResourceEntry>& entries,
                                      std::vector<std::size_t> indices);

// The data file, opened again right after its load, its identity taken
// then; every read is checked against it, so that bytes of two versions of a
// file are never handed out.
class CDataFile {
public:
    CDataFile() = default;
    ~CDataFile();
    CDataFile(const CDataFile&) = delete;
    CDataFile& operator=(const CDataFile&) = delete;

    // The problem's text on failure.
    std::optional<std::string> Open(const std::string& path);
    std::uint64_t Size() const { return m_nSize; }
    // Whether the entry's data lies inside the file.
    bool Holds(const ResourceEntry& entry) const {
        return std::uint64_t{entry.nDataPos} + entry.nSize <= m_nSize;
    }
    // nSize bytes from nPos into bytes (resized); the problem's text on failure.
    std::optional<std::string> Read(std::uint64_t nPos, std::uint64_t nSize,
                                    std::vector<char>& bytes) const;

private:
    int m_nFd = -1;
    std::uint64_t m_nSize = 0;
    struct Stamp {
        std::uint64_t nDevice = 0, nInode = 0, nSize = 0;
        long nMtime = 0, nMtimeNs = 0, nCtime = 0, nCtimeNs = 0;
        bool operator==(const Stamp&) const = default;
    } m_stamp;
    static std::optional<Stamp> StampOf(int nFd);
};

// "the data of resource N lies outside the file: S bytes at P, and the file
// holds F".
std::string OutsideText(std::size_t nIndex, const ResourceEntry& entry, std::uint64_t nFileSize);

} // namespace cli
