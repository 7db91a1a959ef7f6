#include "tools/cli/datablocks.h"

#include "tools/cli/outfile.h"
#include "tools/cli/output.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {

std::vector<DataBlock> PlanBlocks(const std::vector<ResourceEntry>& entries,
                                  const std::vector<std::size_t>& order, std::uint64_t nMaxBlock,
                                  std::uint64_t nMaxGap) {
    std::vector<DataBlock> blocks;
    for (std::size_t k = 0; k < order.size(); ++k) {
        const ResourceEntry& entry = entries[order[k]];
        const std::uint64_t nStart = entry.nDataPos;
        const std::uint64_t nEnd = nStart + entry.nSize;
        if (!blocks.empty()) {
            DataBlock& block = blocks.back();
            const std::uint64_t nBlockEnd = block.nPos + block.nSize;
            if (nStart <= nBlockEnd + nMaxGap &&
                std::max(nEnd, nBlockEnd) - block.nPos <= nMaxBlock) {
                block.nSize = std::max(nEnd, nBlockEnd) - block.nPos;
                block.nEnd = k + 1;
                continue;
            }
        }
        blocks.push_back({nStart, entry.nSize, k, k + 1});
    }
    return blocks;
}

std::vector<std::size_t> ReadingOrder(const std::vector<ResourceEntry>& entries,
                                      std::vector<std::size_t> indices) {
    std::stable_sort(indices.begin(), indices.end(), [&](std::size_t a, std::size_t b) {
        return entries[a].nDataPos < entries[b].nDataPos;
    });
    return indices;
}

CDataFile::~CDataFile() {
    if (m_nFd >= 0) {
        ::close(m_nFd);
    }
}

std::optional<CDataFile::Stamp> CDataFile::StampOf(int nFd) {
    struct stat st;
    if (::fstat(nFd, &st) != 0) {
        return std::nullopt;
    }
    return Stamp{static_cast<std::uint64_t>(st.st_dev),
                 static_cast<std::uint64_t>(st.st_ino),
                 static_cast<std::uint64_t>(st.st_size),
                 st.st_mtim.tv_sec,
                 st.st_mtim.tv_nsec,
                 st.st_ctim.tv_sec,
                 st.st_ctim.tv_nsec};
}

std::optional<std::string> CDataFile::Open(const std::string& path) {
    // O_NONBLOCK keeps a FIFO put in the file's place since the load from
    // blocking the open.
    m_nFd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st;
    if (m_nFd < 0 || ::fstat(m_nFd, &st) != 0) {
        return ErrorText(errno);
    }
    if (!S_ISREG(st.st_mode)) {
        return "it is no longer a regular file";
    }
    m_stamp = *StampOf(m_nFd);
    m_nSize = m_stamp.nSize;
    ::posix_fadvise(m_nFd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return std::nullopt;
}

std::optional<std::string> CDataFile::Read(std::uint64_t nPos, std::uint64_t nSize,
                                           std::vector<char>& bytes) const {
    bytes.resize(nSize);
    std::uint64_t nDone = 0;
    while (nDone < nSize) {
        const ssize_t n =
            ::pread(m_nFd, bytes.data() + nDone, nSize - nDone, static_cast<off_t>(nPos + nDone));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return ErrorText(errno);
        }
        if (n == 0) {
            break;
        }
        nDone += static_cast<std::uint64_t>(n);
    }
    const std::optional<Stamp> now = StampOf(m_nFd);
    if (nDone < nSize || !now || !(*now == m_stamp)) {
        return "the file changed while it was read";
    }
    return std::nullopt;
}

std::string OutsideText(std::size_t nIndex, const ResourceEntry& entry, std::uint64_t nFileSize) {
    return Concat({"the data of resource ", NumberText(nIndex),
                   " lies outside the file: ", NumberText(entry.nSize), " bytes at ",
                   NumberText(entry.nDataPos), ", and the file holds ", NumberText(nFileSize)});
}

} // namespace cli
