#include "rules/resourcedata.h"

#include "base/text.h"
#include "base/wholefile.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The block of a read that is checked before it is written: large enough
// that the checks cost nothing beside the copy, small enough to keep.
constexpr std::size_t kBlock = std::size_t{1} << 20;
// The most one copy_file_range is asked for.
constexpr std::uint64_t kKernelCopy = std::uint64_t{1} << 30;

DataProblem Failed(int nError) {
    return {DataProblemKind::kFailed, ErrorText(nError)};
}

} // namespace

std::string ResourceDataProblemText(std::size_t nIndex, const DataProblem& problem) {
    if (problem.kind != DataProblemKind::kOutside) {
        return problem.text;
    }
    return Concat({"the data of resource ", NumberText(nIndex), " ", problem.text});
}

CResourceData::CResourceData(CResourceData&& other) noexcept
    : m_fd(std::move(other.m_fd)), m_loaded(other.m_loaded), m_bChanged(other.m_bChanged.load()) {}

CResourceData& CResourceData::operator=(CResourceData&& other) noexcept {
    std::swap(m_fd, other.m_fd);
    std::swap(m_loaded, other.m_loaded);
    m_bChanged = other.m_bChanged.exchange(m_bChanged.load());
    return *this;
}

DataResult CResourceData::Open(const std::string& path, const FileIdentity& loaded) {
    *this = CResourceData();
    // O_NONBLOCK keeps a FIFO put in the file's place since the load from
    // blocking the open; a regular file reads as usual.
    const int nFd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (nFd < 0) {
        return Failed(errno);
    }
    m_fd = CFd(nFd);
    m_loaded = loaded;
    struct stat st;
    if (::fstat(nFd, &st) != 0) {
        return Failed(errno);
    }
    if (!S_ISREG(st.st_mode)) {
        return DataProblem{DataProblemKind::kFailed, "it is no longer a regular file"};
    }
    if (!(IdentityOf(st) == loaded)) {
        m_bChanged = true;
        return DataProblem{DataProblemKind::kChanged, kChangedText};
    }
    ::posix_fadvise(nFd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return std::nullopt;
}

DataResult CResourceData::Open(CDataStream& stream) {
    *this = CResourceData();
    m_loaded = stream.Identity();
    m_fd = CFd(stream.TakeDescriptor());
    if (m_fd.Get() < 0) {
        return Failed(EBADF);
    }
    ::posix_fadvise(m_fd.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    return Recheck();
}

bool CResourceData::InPageCache() const {
    // A gigabyte's pages at a time: a map of them, one byte each, asked of
    // the kernel, which reads nothing for it.
    constexpr std::uint64_t kPiece = std::uint64_t{1} << 30;
    const auto nPage = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> resident;
    for (std::uint64_t nPos = 0; nPos < Size(); nPos += kPiece) {
        const auto nLength = static_cast<std::size_t>(std::min(kPiece, Size() - nPos));
        void* pMap =
            ::mmap(nullptr, nLength, PROT_READ, MAP_SHARED, m_fd.Get(), static_cast<off_t>(nPos));
        if (pMap == MAP_FAILED) {
            return false;
        }
        resident.resize((nLength + nPage - 1) / nPage);
        const bool bAsked = ::mincore(pMap, nLength, resident.data()) == 0;
        ::munmap(pMap, nLength);
        if (!bAsked || std::any_of(resident.begin(), resident.end(),
                                   [](unsigned char c) { return (c & 1) == 0; })) {
            return false;
        }
    }
    return true;
}

DataResult CResourceData::Recheck() {
    struct stat st;
    if (!m_bChanged && (::fstat(m_fd.Get(), &st) != 0 || !(IdentityOf(st) == m_loaded))) {
        m_bChanged = true;
    }
    if (m_bChanged) {
        return DataProblem{DataProblemKind::kChanged, kChangedText};
    }
    return std::nullopt;
}

DataResult CResourceData::CheckInside(const ResourceEntry& entry) const {
    // Widening the position first keeps the sum from wrapping at 32 bits. With 120 bytes loaded,
    // 20 bytes at 100 pass, since the end may equal the size; 21 do not.
    if (std::uint64_t{entry.nDataPos} + entry.nSize <= Size()) {
        return std::nullopt;
    }
    return DataProblem{
        DataProblemKind::kOutside,
        Concat({"lies outside the file: ", NumberText(entry.nSize), " bytes at ",
                NumberText(entry.nDataPos), ", and the file holds ", NumberText(Size())})};
}

CResourceData::Read CResourceData::ReadAt(const ResourceEntry& entry, std::uint64_t nOffset,
                                          std::span<char> buffer) {
    if (m_bChanged) {
        return {Recheck()};
    }
    if (DataResult problem = CheckInside(entry)) {
        return {std::move(problem)};
    }
    const std::uint64_t nLeft = nOffset < entry.nSize ? entry.nSize - nOffset : 0;
    return ReadBytesAt(entry.nDataPos + std::min<std::uint64_t>(nOffset, entry.nSize), nLeft,
                       buffer);
}

CResourceData::Read CResourceData::ReadBytesAt(std::uint64_t nPos, std::uint64_t nLength,
                                               std::span<char> buffer) {
    if (m_bChanged) {
        return {Recheck()};
    }
    if (DataResult problem = CheckRange(nPos, nLength)) {
        return {std::move(problem)};
    }
    const auto nWanted = static_cast<std::size_t>(std::min<std::uint64_t>(nLength, buffer.size()));
    const auto nStart = static_cast<off_t>(nPos);
    std::size_t nDone = 0;
    while (nDone < nWanted) {
        const ssize_t n = ::pread(m_fd.Get(), buffer.data() + nDone, nWanted - nDone,
                                  nStart + static_cast<off_t>(nDone));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return {Failed(errno)};
        }
        if (n == 0) {
            break; // shorter than loaded: the check below says so
        }
        nDone += static_cast<std::size_t>(n);
    }
    if (DataResult problem = Recheck()) {
        return {std::move(problem)};
    }
    if (nDone < nWanted) {
        // The same version, yet fewer bytes than it held: only a change does that.
        m_bChanged = true;
        return {DataProblem{DataProblemKind::kChanged, kChangedText}};
    }
    return {std::nullopt, nDone};
}

DataResult CResourceData::ReadAll(const ResourceEntry& entry, std::string& bytes) {
    // Tested before the resize, so that a size reaching beyond the file allocates nothing.
    if (DataResult problem = CheckInside(entry)) {
        return problem;
    }
    bytes.resize(entry.nSize);
    Read read = ReadAt(entry, 0, bytes);
    if (read.problem) {
        bytes.clear();
    }
    return std::move(read.problem);
}

DataResult CResourceData::CopyTo(const ResourceEntry& entry, int nOutFd, bool bPrivateOutput,
                                 IoBuffer& buffer, ContentHash* pHash) {
    if (m_bChanged) {
        return Recheck();
    }
    if (DataResult problem = CheckInside(entry)) {
        return problem;
    }
    return CopyBytesTo(entry.nDataPos, entry.nSize, nOutFd, bPrivateOutput, buffer, pHash);
}

DataResult CResourceData::CheckRange(std::uint64_t nPos, std::uint64_t nLength) const {
    if (nPos <= Size() && nLength <= Size() - nPos) {
        return std::nullopt;
    }
    return DataProblem{DataProblemKind::kOutside,
                       Concat({"lies outside the file: ", NumberText(nLength), " bytes at ",
                               NumberText(nPos), ", and the file holds ", NumberText(Size())})};
}

DataResult CResourceData::CopyBytesTo(std::uint64_t nPos, std::uint64_t nLength, int nOutFd,
                                      bool bPrivateOutput, IoBuffer& buffer, ContentHash* pHash) {
    if (m_bChanged) {
        return Recheck();
    }
    if (DataResult problem = CheckRange(nPos, nLength)) {
        return problem;
    }
    std::uint64_t nOffset = 0;
    // One copy_file_range is one system call for a whole resource; it is not
    // to be had between some file systems, to a pipe or to a file opened for
    // appending, and then a read and a write per block stand in.
    // Bytes to be hashed come through the buffer.
    bool bInKernel = bPrivateOutput && pHash == nullptr;
    while (bInKernel && nOffset < nLength) {
        auto nIn = static_cast<off_t>(nPos + nOffset);
        const ssize_t n = ::copy_file_range(
            m_fd.Get(), &nIn, nOutFd, nullptr,
            static_cast<std::size_t>(std::min(nLength - nOffset, kKernelCopy)), 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && nOffset == 0 &&
            (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
             errno == EBADF)) {
            bInKernel = false;
            break;
        }
        if (n < 0) {
            return Failed(errno);
        }
        if (DataResult problem = Recheck()) {
            return problem;
        }
        if (n == 0) {
            m_bChanged = true;
            return DataProblem{DataProblemKind::kChanged, kChangedText};
        }
        nOffset += static_cast<std::uint64_t>(n);
    }
    if (nOffset < nLength && buffer.size() < kBlock) {
        buffer.resize(kBlock);
    }
    // Bytes that come in one read are hashed at once: the state of a hash
    // in pieces, made and dropped for each of a million small resources,
    // costs more than hashing them.
    const bool bOneRead = nLength - nOffset <= buffer.size();
    std::optional<CContentHasher> hasher;
    if (pHash != nullptr && !bOneRead) {
        hasher.emplace();
    }
    if (pHash != nullptr && nOffset == nLength) {
        *pHash = HashOfBytes({});
    }
    while (nOffset < nLength) {
        Read read = ReadBytesAt(nPos + nOffset, nLength - nOffset, buffer);
        if (read.problem) {
            return std::move(read.problem);
        }
        if (hasher) {
            hasher->Add(buffer.data(), read.nRead);
        } else if (pHash != nullptr) {
            *pHash = HashOfBytes(std::string_view(buffer.data(), read.nRead));
        }
        if (nOutFd >= 0) {
            if (std::optional<std::string> problem =
                    WriteBytes(nOutFd, std::string_view(buffer.data(), read.nRead))) {
                return DataProblem{DataProblemKind::kFailed, std::move(*problem)};
            }
        }
        nOffset += read.nRead;
    }
    if (hasher) {
        *pHash = hasher->Result();
    }
    return Recheck();
}

DataResult CResourceData::HashOf(const ResourceEntry& entry, ContentHash& hash, IoBuffer& buffer) {
    // CopyTo to no output: the blocks are read and hashed only.
    return CopyTo(entry, -1, false, buffer, &hash);
}

DataResult CResourceData::HashWhole(ContentHash& hash, IoBuffer& buffer) {
    // Every byte from the first, read and hashed only.
    return CopyBytesTo(0, Size(), -1, false, buffer, &hash);
}

// Rising positions let the file be read forwards. Entries at the same position keep their given
// order: positions 300, 100, 100 for indices 0, 1, 2 give 1, 2, 0.
void SortForReading(const std::vector<ResourceEntry>& entries, std::vector<std::size_t>& indices) {
    std::stable_sort(indices.begin(), indices.end(), [&](std::size_t a, std::size_t b) {
        return entries[a].nDataPos < entries[b].nDataPos;
    });
}
