#include "tools/mount/listingreply.h"

#include "base/diag.h"

#include <climits>
#include <cstring>

#include <linux/fuse.h>

namespace mountfs {
namespace {

std::size_t Padded(std::size_t nBytes) {
    return (nBytes + 7) & ~std::size_t{7};
}

// The name of a record of nRecord bytes at p, after its head of nHead
// bytes, and the zeros that pad it.
void PutName(char* p, std::size_t nHead, std::size_t nRecord, std::string_view name) {
    std::memset(p + nRecord - 8, 0, 8);
    std::memcpy(p + nHead, name.data(), name.size());
}

// Each field of a record's head is set where it goes, with no zeroing first
// and no copy: the head has no padding, and a copy of a head made apart
// reads back, wide, what was just written narrow, which stalls.
void PutDirent(fuse_dirent& dirent, std::string_view name, const struct stat& st,
               std::uint64_t nNext) {
    dirent.ino = st.st_ino;
    dirent.off = nNext;
    dirent.namelen = static_cast<std::uint32_t>(name.size());
    dirent.type = (st.st_mode & S_IFMT) >> 12;
}

} // namespace

CListingReply::CListingReply(std::span<char> room, bool bPlus, double dTimeout)
    : m_room(room), m_bPlus(bPlus) {
    TG_ASSERT(reinterpret_cast<std::uintptr_t>(room.data()) % alignof(fuse_direntplus) == 0);
    // As libfuse converts a timeout: whole seconds, and the rest in
    // nanoseconds, short of a whole second.
    if (dTimeout > static_cast<double>(ULONG_MAX)) {
        m_nTimeout = ULONG_MAX;
    } else if (dTimeout > 0.0) {
        m_nTimeout = static_cast<std::uint64_t>(dTimeout);
    }
    const double dRest = dTimeout - static_cast<double>(m_nTimeout);
    if (dRest >= 0.999999999) {
        m_nTimeoutNs = 999999999;
    } else if (dRest > 0.0) {
        m_nTimeoutNs = static_cast<std::uint32_t>(dRest * 1.0e9);
    }
}

bool CListingReply::Add(std::string_view name, const struct stat& st, bool bNode,
                        std::uint64_t nNext) {
    char* p = m_room.data() + m_nUsed;
    const std::size_t nRoom = m_room.size() - m_nUsed;
    if (!m_bPlus) {
        static_assert(FUSE_NAME_OFFSET == sizeof(fuse_dirent));
        const std::size_t nRecord = Padded(FUSE_NAME_OFFSET + name.size());
        if (nRecord > nRoom) {
            return false;
        }
        PutName(p, FUSE_NAME_OFFSET, nRecord, name);
        PutDirent(*reinterpret_cast<fuse_dirent*>(p), name, st, nNext);
        m_nUsed += nRecord;
        return true;
    }
    static_assert(FUSE_NAME_OFFSET_DIRENTPLUS == sizeof(fuse_direntplus));
    const std::size_t nRecord = Padded(FUSE_NAME_OFFSET_DIRENTPLUS + name.size());
    if (nRecord > nRoom) {
        return false;
    }
    PutName(p, FUSE_NAME_OFFSET_DIRENTPLUS, nRecord, name);
    auto& head = *reinterpret_cast<fuse_direntplus*>(p);
    fuse_entry_out& entry = head.entry_out;
    entry.nodeid = bNode ? st.st_ino : 0;
    entry.generation = 0;
    entry.entry_valid = m_nTimeout;
    entry.attr_valid = m_nTimeout;
    entry.entry_valid_nsec = m_nTimeoutNs;
    entry.attr_valid_nsec = m_nTimeoutNs;
    fuse_attr& attr = entry.attr;
    attr.ino = st.st_ino;
    attr.mode = st.st_mode;
    attr.nlink = static_cast<std::uint32_t>(st.st_nlink);
    attr.uid = st.st_uid;
    attr.gid = st.st_gid;
    attr.rdev = static_cast<std::uint32_t>(st.st_rdev);
    attr.size = static_cast<std::uint64_t>(st.st_size);
    attr.blksize = static_cast<std::uint32_t>(st.st_blksize);
    attr.blocks = static_cast<std::uint64_t>(st.st_blocks);
    attr.atime = static_cast<std::uint64_t>(st.st_atim.tv_sec);
    attr.mtime = static_cast<std::uint64_t>(st.st_mtim.tv_sec);
    attr.ctime = static_cast<std::uint64_t>(st.st_ctim.tv_sec);
    attr.atimensec = static_cast<std::uint32_t>(st.st_atim.tv_nsec);
    attr.mtimensec = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
    attr.ctimensec = static_cast<std::uint32_t>(st.st_ctim.tv_nsec);
    attr.flags = 0;
    PutDirent(head.dirent, name, st, nNext);
    m_nUsed += nRecord;
    return true;
}

} // namespace mountfs
