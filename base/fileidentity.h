// What tells one version of a file from another: its device and inode (which
// file), its size and its times of modification and change (which version).
// A write in place changes the change time even when it keeps the size and
// puts the modification time back, so two equal identities taken of one
// descriptor mean that nothing was written between them.
#pragma once

#include <cstdint>

#include <sys/stat.h>

struct FileIdentity {
    std::uint64_t nDevice = 0;
    std::uint64_t nInode = 0;
    std::int64_t nSize = 0;
    std::int64_t nModifiedSec = 0;
    std::int64_t nModifiedNsec = 0;
    std::int64_t nChangedSec = 0;
    std::int64_t nChangedNsec = 0;

    bool operator==(const FileIdentity&) const = default;
    // The same file, whichever version of it.
    bool IsSameFile(const FileIdentity& other) const {
        return nDevice == other.nDevice && nInode == other.nInode;
    }
};

inline FileIdentity IdentityOf(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev),
            static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::int64_t>(st.st_size),
            st.st_mtim.tv_sec,
            st.st_mtim.tv_nsec,
            st.st_ctim.tv_sec,
            st.st_ctim.tv_nsec};
}
