// CDataStream: the data-file library's read-only view of one file.
//
// The file is mapped, not read: a data file keeps its resources' data between
// the descriptor table and the names, and the loader only ever touches the
// header, the table and the names. Pages it never touches cost nothing.
//
// Every read is checked against the end of the file. A read that runs past the
// end marks the stream as having reached the end; that mark stays until the
// stream is closed, so a caller may do several reads and check once.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

class CDataStream {
public:
    CDataStream() = default;
    ~CDataStream();
    CDataStream(const CDataStream&) = delete;
    CDataStream& operator=(const CDataStream&) = delete;

    // Opens an existing regular file for reading; never creates one. A
    // directory, a pipe or a device is refused at once, so that opening one
    // neither blocks nor fails only at the first read.
    bool Open(const char* szPath) noexcept;
    // Releases the mapping. False when the system refuses to release it.
    bool Close() noexcept;

    std::uint64_t Size() const { return m_nSize; }
    std::uint64_t Tell() const { return m_nPos; }
    // A position at or beyond the end is allowed; reading there fails.
    void Seek(std::uint64_t nPos) { m_nPos = nPos; }
    bool AtEnd() const { return m_bAtEnd; }

    // Copies nCount bytes. When the file holds fewer, copies those, zeroes
    // the rest of the buffer (no byte is left as whatever it held) and marks
    // the end. Returns how many bytes the file gave.
    std::size_t Read(unsigned char* pBuffer, std::size_t nCount) {
        if (nCount == 0) {
            return 0;
        }
        if (nCount <= Left()) {
            std::memcpy(pBuffer, m_pData + m_nPos, nCount);
            m_nPos += nCount;
            return nCount;
        }
        return ReadToEnd(pBuffer, nCount);
    }

    // The bytes from the position to the end of the file; empty at or past it.
    std::span<const unsigned char> Rest() const {
        return {m_pData + (Left() == 0 ? 0 : m_nPos), static_cast<std::size_t>(Left())};
    }
    // Moves on over nCount bytes of Rest(), which the caller has taken.
    void Skip(std::size_t nCount) { m_nPos += std::min<std::uint64_t>(nCount, Left()); }
    // For a caller that found the file ending before what it was reading.
    void MarkAtEnd() { m_bAtEnd = true; }

    // Reads a little-endian word at nPos without moving; false if the file
    // does not hold it whole.
    bool PeekDword(std::uint64_t nPos, std::uint32_t& nValue) const {
        if (nPos >= m_nSize || m_nSize - nPos < 4) {
            return false;
        }
        const unsigned char* p = m_pData + nPos;
        nValue = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                 static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
        return true;
    }

    // A hint that the byte at nPos is wanted soon; nothing is read.
    void Prefetch(std::uint64_t nPos) const {
#if defined(__GNUC__)
        if (nPos < m_nSize) {
            __builtin_prefetch(m_pData + nPos);
        }
#else
        (void)nPos;
#endif
    }

private:
    std::uint64_t Left() const {
        return m_nPos < m_nSize ? m_nSize - m_nPos : 0;
    }
    std::size_t ReadToEnd(unsigned char* pBuffer, std::size_t nCount);

    const unsigned char* m_pData = nullptr;
    std::uint64_t m_nSize = 0;
    std::uint64_t m_nPos = 0;
    bool m_bOpen = false;
    bool m_bAtEnd = false;
};
