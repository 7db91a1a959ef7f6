#include "datlib/datastream.h"

#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

CDataStream::~CDataStream() {
    Close();
}

bool CDataStream::Open(const char* szPath) noexcept {
    Close();
    if (szPath == nullptr) {
        return false;
    }
    // O_NONBLOCK keeps the open of a named pipe from waiting for a writer; it
    // changes nothing for a regular file, which is all we go on to accept.
    const int fd = ::open(szPath, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
        ::close(fd);
        return false;
    }
    const auto nSize = static_cast<std::uint64_t>(st.st_size);
    const unsigned char* pData = nullptr;
    if (nSize > 0) {
        void* pMap = ::mmap(nullptr, nSize, PROT_READ, MAP_PRIVATE, fd, 0);
        if (pMap == MAP_FAILED) {
            ::close(fd);
            return false;
        }
        pData = static_cast<const unsigned char*>(pMap);
    }
    // The mapping keeps the file's pages; the descriptor is no longer needed.
    ::close(fd);
    m_pData = pData;
    m_nSize = nSize;
    m_nPos = 0;
    m_bAtEnd = false;
    m_bOpen = true;
    return true;
}

bool CDataStream::Close() noexcept {
    if (!m_bOpen) {
        return true;
    }
    bool bOk = true;
    if (m_pData != nullptr) {
        bOk = ::munmap(const_cast<unsigned char*>(m_pData), m_nSize) == 0;
    }
    m_pData = nullptr;
    m_nSize = 0;
    m_nPos = 0;
    m_bOpen = false;
    return bOk;
}

std::size_t CDataStream::ReadToEnd(unsigned char* pBuffer, std::size_t nCount) {
    const auto nTaken = static_cast<std::size_t>(Left());
    if (nTaken > 0) {
        std::memcpy(pBuffer, m_pData + m_nPos, nTaken);
        m_nPos += nTaken;
    }
    std::memset(pBuffer + nTaken, 0, nCount - nTaken);
    m_bAtEnd = true;
    return nTaken;
}
