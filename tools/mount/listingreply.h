// The reply to a listing request (READDIR, READDIRPLUS) as the kernel takes
// it, written name by name into the server's buffer.
//
// libfuse writes one record at a time (fuse_add_direntry_plus): the name
// measured with strlen, the attributes taken from a struct stat through a
// struct of its own, the timeouts converted from double each time. A walk
// over a large folder is mostly that for the server, so the records are
// written here, with the same bytes: the kernel's records (linux/fuse.h),
// each padded with zeros to eight bytes; a record with attributes holds its
// entry (node, generation 0, timeouts, attributes) before the name's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include <sys/stat.h>

namespace mountfs {

class CListingReply {
public:
    // room: aligned as malloc aligns. bPlus: the records carry attributes (READDIRPLUS), which the
    // kernel keeps for dTimeout seconds, as it keeps the names.
    CListingReply(std::span<char> room, bool bPlus, double dTimeout);

    // Adds one name, whose next is the offset of the name after it (st_ino
    // and the type of st_mode give its record; with bPlus, the rest of st its
    // attributes). bNode: the kernel makes a node for the name from the
    // attributes; else it keeps the name and type alone. false, adding
    // nothing, when the record does not fit.
    bool Add(std::string_view name, const struct stat& st, bool bNode, std::uint64_t nNext);

    const char* Data() const { return m_room.data(); }
    std::size_t Size() const { return m_nUsed; }

private:
    std::span<char> m_room;
    std::size_t m_nUsed = 0;
    bool m_bPlus = false;
    std::uint64_t m_nTimeout = 0;
    std::uint32_t m_nTimeoutNs = 0;
};

} // namespace mountfs
