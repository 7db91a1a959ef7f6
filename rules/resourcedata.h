// The one read path for the data of resources: what extract, the mount, the
// content commands and the Python module read a resource's bytes through.
//
// The data file is opened once more after its load and read with pread at
// each entry's data position; it is never mapped, since a mapped file that
// another program shrinks kills the process with SIGBUS. After every read the
// file's identity (device, inode, size, modification and change time) is
// taken again and compared with what the load saw: bytes are handed out only
// when the file is still the version the entries were read from, so no
// caller ever gives out bytes of two versions of a file. Once a change has
// been seen, every read after it fails too.
//
// Many resources are read fastest in the order of their data in the file
// (ReadingOrder): the kernel reads ahead in one pass.
//
//   std::vector<ResourceEntry> entries;
//   FileIdentity loaded;
//   if (!LoadDataFile(path, entries, &loaded)) ...;
//   CResourceData data;
//   if (std::optional<DataProblem> problem = data.Open(path, loaded)) ...;
//   std::string bytes;
//   if (std::optional<DataProblem> problem = data.ReadAll(entries[j], bytes)) ...;
//
// Standard library, POSIX and libxxhash (rules/contenthash.h) only.
#pragma once

#include "base/fd.h"
#include "base/fileidentity.h"
#include "base/iobuffer.h"
#include "datlib/datlib.h"
#include "rules/contenthash.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

enum class DataProblemKind {
    kOutside, // the entry's data lies past the end of the file: this entry only
    kChanged, // the file is no longer the version that was loaded: every read from now on
    kFailed,  // the system refused the open or a read, or the output took no more
};

struct DataProblem {
    DataProblemKind kind = DataProblemKind::kFailed;
    // kChanged: kChangedText; kFailed: the system's reason; kOutside: what
    // follows "the data of resource N ": "lies outside the file: S bytes at
    // P, and the file holds F".
    std::string text;
};

using DataResult = std::optional<DataProblem>; // nothing: done

inline constexpr char kChangedText[] = "the file changed while it was read";

// How every front end says a problem reading the data of resource nIndex:
// "the data of resource N lies outside the file: ..." for kOutside, which is
// that resource's alone; the problem's own text otherwise, which is the
// file's.
std::string ResourceDataProblemText(std::size_t nIndex, const DataProblem& problem);

class CResourceData {
public:
    CResourceData() = default;
    CResourceData(CResourceData&& other) noexcept;
    CResourceData& operator=(CResourceData&& other) noexcept;
    CResourceData(const CResourceData&) = delete;
    CResourceData& operator=(const CResourceData&) = delete;

    // Opens path, which a load has just read as the version loaded: kChanged
    // when path is now another file or another version; kFailed with the
    // system's reason, or "it is no longer a regular file".
    DataResult Open(const std::string& path, const FileIdentity& loaded);
    // Takes over the file that stream has open (LoadDataStream), which is
    // closed then: no other file can have taken the path's place since the
    // load, and the standard input, which cannot be opened again, is read
    // too. kChanged when the file is another version by now.
    DataResult Open(CDataStream& stream);

    // The size of the file as loaded.
    std::uint64_t Size() const { return static_cast<std::uint64_t>(m_loaded.nSize); }
    const FileIdentity& Identity() const { return m_loaded; }
    // Whether a change has been seen: every read fails from then on.
    bool Changed() const { return m_bChanged; }
    // Whether every page of the file is in the page cache now, so that
    // reading all of it costs no disk (false when that cannot be told).
    bool InPageCache() const;

    // kOutside when the entry's data does not lie inside the file as loaded.
    // Every read checks this first.
    DataResult CheckInside(const ResourceEntry& entry) const;

    // Up to buffer.size() bytes of the entry's data from nOffset on (an
    // offset at or past its end gives none): nRead says how many.
    struct Read {
        DataResult problem;
        std::size_t nRead = 0;
    };
    Read ReadAt(const ResourceEntry& entry, std::uint64_t nOffset, std::span<char> buffer);
    // All of the entry's data, in place of what bytes held.
    DataResult ReadAll(const ResourceEntry& entry, std::string& bytes);
    // All of the entry's data written to nOutFd. bPrivateOutput: nOutFd is a
    // file nobody sees yet (it is thrown away on a problem), so the kernel
    // may copy straight from file to file (copy_file_range) and the identity
    // is checked after the copy. Otherwise each block is read, checked, and
    // only then written, so that nothing of another version reaches the
    // output. A problem writing the output is kFailed with the reason.
    // buffer: where the blocks go when the kernel does not copy, grown to a
    // block when smaller (std::bad_alloc when it cannot grow) and kept by
    // the caller from one copy to the next; one per thread that copies.
    // pHash: where the hash of the bytes copied goes (rules/contenthash.h);
    // they then pass through buffer, and are hashed as they go by.
    DataResult CopyTo(const ResourceEntry& entry, int nOutFd, bool bPrivateOutput, IoBuffer& buffer,
                      ContentHash* pHash = nullptr);
    // The hash of the entry's data, read through buffer as CopyTo reads it.
    DataResult HashOf(const ResourceEntry& entry, ContentHash& hash, IoBuffer& buffer);
    // The hash of the whole file as loaded, every byte from the first to
    // its size, read in one pass through buffer.
    DataResult HashWhole(ContentHash& hash, IoBuffer& buffer);

    // The same two reads for any bytes of the file, not only a resource's:
    // nLength bytes from nPos on, which must lie inside the file as loaded
    // (kOutside otherwise). The writer of new data files copies the whole
    // file, its header and gaps included, through these.
    Read ReadBytesAt(std::uint64_t nPos, std::uint64_t nLength, std::span<char> buffer);
    DataResult CopyBytesTo(std::uint64_t nPos, std::uint64_t nLength, int nOutFd,
                           bool bPrivateOutput, IoBuffer& buffer, ContentHash* pHash = nullptr);

private:
    DataResult Recheck();
    DataResult CheckRange(std::uint64_t nPos, std::uint64_t nLength) const;

    CFd m_fd;
    FileIdentity m_loaded;
    // Atomic: the mount, grep, diff and extract -j read one file from many
    // threads at once; the first to see a change tells them all.
    std::atomic<bool> m_bChanged = false;
};

// The indices sorted by the position of their data, ties in the order given:
// the order in which reading many resources is one pass over the file.
void SortForReading(const std::vector<ResourceEntry>& entries, std::vector<std::size_t>& indices);
