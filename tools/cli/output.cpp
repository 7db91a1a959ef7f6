/*
 * Gathers result text in a block that is passed on to a stream or a string, and writes file system
 * paths in their escaped, CSV and JSON forms. A caller takes a pointer from Room, hands it through
 * Put* functions, which return the new end, and gives the last end to Written. The functions that
 * return strings run the same Put* code over a buffer of their own.
 */
#include "tools/cli/output.h"

#include "rules/pathtext.h"

#include <cerrno>
#include <cstring>

namespace cli {
COutput::COutput(std::FILE* pFile) : m_pFile(pFile), m_buffer(kBlock) {}

COutput::COutput(std::string& text) : m_pText(&text), m_buffer(kBlock) {}

// The pointer holds only until the next Room, Append or Flush, which may move or empty the block.
// A piece wider than the whole block makes it grow, and it keeps that size.
char* COutput::Room(std::size_t nBytes) {
    if (m_buffer.size() - m_nUsed < nBytes) {
        Flush();
        if (m_buffer.size() < nBytes) {
            m_buffer.resize(nBytes);
        }
    }
    return m_buffer.data() + m_nUsed;
}

void COutput::Append(std::string_view text) {
    // A text bigger than the block (the rows of a whole file) goes out as it
    // is: copying it into a block grown to its size would take that much
    // memory again.
    if (text.size() > kBlock) {
        // What is gathered already goes first, or the big text would overtake it.
        Flush();
        if (m_pText != nullptr) {
            m_pText->append(text);
        } else if (std::fwrite(text.data(), 1, text.size(), m_pFile) != text.size()) {
            Fail();
        }
        return;
    }
    char* p = Room(text.size());
    std::memcpy(p, text.data(), text.size());
    Written(p + text.size());
}

bool COutput::Flush() {
    if (m_pText != nullptr) {
        m_pText->append(m_buffer.data(), m_nUsed);
        m_nUsed = 0;
        return true;
    }
    if (m_nUsed > 0 && std::fwrite(m_buffer.data(), 1, m_nUsed, m_pFile) != m_nUsed) {
        Fail();
    }
    // The block is emptied even after a failed write: its bytes are dropped, not tried again, and
    // m_bFailed keeps the result false from then on.
    m_nUsed = 0;
    if (std::fflush(m_pFile) != 0) {
        Fail();
    }
    return !m_bFailed;
}

// Reads errno, so it has to follow the failing call directly. Later failures leave the first
// number in place.
void COutput::Fail() {
    if (!m_bFailed) {
        m_nError = errno;
    }
    m_bFailed = true;
}

char* PutCsvField(char* p, std::string_view text) {
    if (AllPlain(kPlainCsv, text)) {
        return PutText(p, text);
    }
    // Only a comma or a double quote calls for quoting: a,"b comes out as "a,""b".
    if (text.find_first_of(",\"") == std::string_view::npos) {
        return PutEscaped(p, text);
    }
    *p++ = '"';
    p = PutEscaped(p, text, true);
    *p++ = '"';
    return p;
}

namespace {

bool IsControl(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c < 0xA0);
}

char* PutHex16(char* p, char32_t c) {
    p = PutHexByte(p, static_cast<unsigned char>(c >> 8));
    return PutHexByte(p, static_cast<unsigned char>(c & 0xFF));
}

// Takes the widest room first, lets put write into it, then cuts the string at the end that put
// returns.
template <class Put> std::string Made(std::size_t nBytes, Put put) {
    std::string out(ShownRoom(nBytes), '\0');
    out.resize(static_cast<std::size_t>(put(out.data()) - out.data()));
    return out;
}

} // namespace

char* PutEscapedPath(char* p, std::string_view path, bool bDoubleQuotes) {
    if (!bDoubleQuotes && AllPlain(kPlainEscaped, path)) {
        return PutText(p, path);
    }
    for (std::string_view rest = path; !rest.empty();) {
        const PathChar c = DecodePathChar(rest);
        const std::string_view bytes = rest.substr(0, c.nLength);
        rest.remove_prefix(c.nLength);
        if (c.cp == '\\' || (bDoubleQuotes && c.cp == '"')) {
            *p++ = bytes[0];
            *p++ = bytes[0];
        } else if (c.bStray || IsControl(c.cp)) {
            // Escapes go byte by byte: U+0085 is stored as two bytes, 0xC2 0x85, and gives two
            // escapes.
            for (const char ch : bytes) {
                *p++ = '\\';
                *p++ = 'x';
                p = PutHexByte(p, static_cast<unsigned char>(ch));
            }
        } else {
            p = PutText(p, bytes);
        }
    }
    return p;
}

char* PutCsvPath(char* p, std::string_view path) {
    if (path.find_first_of(",\"") == std::string_view::npos) {
        return PutEscapedPath(p, path);
    }
    *p++ = '"';
    p = PutEscapedPath(p, path, true);
    *p++ = '"';
    return p;
}

char* PutJsonPath(char* p, std::string_view path) {
    if (AllPlain(kPlainJson, path)) {
        return PutJsonString(p, path);
    }
    *p++ = '"';
    for (std::string_view rest = path; !rest.empty();) {
        const PathChar c = DecodePathChar(rest);
        rest.remove_prefix(c.nLength);
        // These two come before the printable test, which would write them unescaped. That test
        // needs its bound of 0x80: cut to a byte, U+0141 would become 0x41 and be written as A.
        if (c.cp == '"' || c.cp == '\\') {
            *p++ = '\\';
            *p++ = static_cast<char>(c.cp);
        } else if (c.cp < 0x80 && IsPrintable(static_cast<unsigned char>(c.cp))) {
            *p++ = static_cast<char>(c.cp);
        } else if (c.cp >= 0x10000) {
            // U+1F600 leaves 0xF600: its upper bits 0x3D give 0xD83D, its lower ten 0x200 give
            // 0xDE00.
            const char32_t nLow = c.cp - 0x10000;
            p = PutText(p, "\\u");
            p = PutHex16(p, 0xD800 + (nLow >> 10));
            p = PutText(p, "\\u");
            p = PutHex16(p, 0xDC00 + (nLow & 0x3FF));
        } else {
            p = PutText(p, "\\u");
            p = PutHex16(p, c.cp);
        }
    }
    *p++ = '"';
    return p;
}

std::string EscapedPath(std::string_view path) {
    return Made(path.size(), [&](char* p) { return PutEscapedPath(p, path); });
}

std::string CsvPath(std::string_view path) {
    return Made(path.size(), [&](char* p) { return PutCsvPath(p, path); });
}

std::string QuotedPath(std::string_view path) {
    return Made(path.size() + 2, [&](char* p) {
        *p++ = '\'';
        p = PutEscapedPath(p, path);
        *p++ = '\'';
        return p;
    });
}

std::string JsonPath(std::string_view path) {
    return Made(path.size(), [&](char* p) { return PutJsonPath(p, path); });
}

void WriteMessage(std::FILE* pErr, std::string_view text) {
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text.data(), text.size());
    line.push_back('\n');
    // Text and line end go in one call, so that on an unbuffered stream no other output comes
    // between them.
    std::fwrite(line.data(), 1, line.size(), pErr);
    std::fflush(pErr);
}

} // namespace cli
