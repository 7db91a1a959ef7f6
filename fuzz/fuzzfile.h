// What the fuzz targets that read a data file share: a file in memory for the
// whole run, rewritten for each input, so that nothing touches the disk and
// the program opens a real path as it opens any file; and the check that ends
// the run at the first rule broken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

inline void Check(bool bHolds) {
    if (!bHolds) {
        std::abort();
    }
}

class CMemoryFile {
public:
    explicit CMemoryFile(const char* szName)
        : m_nFd(::memfd_create(szName, MFD_CLOEXEC)),
          m_path("/proc/self/fd/" + std::to_string(m_nFd)) {
        Check(m_nFd >= 0);
    }
    CMemoryFile(const CMemoryFile&) = delete;
    CMemoryFile& operator=(const CMemoryFile&) = delete;

    // The file holds exactly these bytes.
    void Fill(const void* pData, std::size_t nSize) const {
        Check(nSize == 0 || ::pwrite(m_nFd, pData, nSize, 0) == static_cast<ssize_t>(nSize));
        Check(::ftruncate(m_nFd, static_cast<off_t>(nSize)) == 0);
    }
    const std::string& Path() const { return m_path; }

private:
    int m_nFd;
    std::string m_path;
};
