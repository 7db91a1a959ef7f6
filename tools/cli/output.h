// tagrove-cli's output: a block writer for results, the escaped forms of the
// file's texts (TSV, CSV, JSON), numbers, and the messages of the error stream.
//
// Texts from a data file are single-byte characters of no known code page.
// They are shown so that nothing is lost: printable ASCII as it is, a
// backslash doubled, every other byte as \xNN (JSON: \u00NN). A tab or a line
// end is never shown raw, so it can separate fields and rows.
#pragma once

#include "base/text.h"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// Results are gathered in a block and written when it fills: the listing of a
// big file is millions of short pieces. A writer asks for room for the most a
// piece can take, writes through a plain pointer and says where it ended.
// The block goes to a stream, or is added to a text (the rows of one file,
// made on a thread of their own and written out later in the files' order).
class COutput {
public:
    explicit COutput(std::FILE* pFile);
    explicit COutput(std::string& text);
    COutput(const COutput&) = delete;
    COutput& operator=(const COutput&) = delete;
    // A text is complete once Flush is called; a stream is flushed here too.
    ~COutput() {
        if (m_pText == nullptr) {
            Flush();
        }
    }

    char* Room(std::size_t nBytes);
    void Written(const char* pEnd) { m_nUsed = static_cast<std::size_t>(pEnd - m_buffer.data()); }
    void Append(std::string_view text);
    // False when any write so far has failed.
    bool Flush();
    // The system's error number of the first write that failed; 0 when none did.
    int Error() const { return m_nError; }

private:
    static constexpr std::size_t kBlock = std::size_t{1} << 17;
    std::FILE* m_pFile = nullptr;
    std::string* m_pText = nullptr;
    std::vector<char> m_buffer;
    std::size_t m_nUsed = 0;
    bool m_bFailed = false;
    int m_nError = 0;

    void Fail();
};

// The most room a text of nBytes bytes takes in any form below: JSON's,
// the widest.
constexpr std::size_t ShownRoom(std::size_t nBytes) {
    return JsonRoom(nBytes);
}

// Nearly every text of a real file is all plain bytes and is copied whole.
inline constexpr ByteSet kPlainCsv = PlainBytes("\\,\"");

// Each Put* writes at p, which has room enough (ShownRoom, kNumberRoom), and
// returns the end of what it wrote. The small ones are inline: a listing row
// is a dozen of them, and out of line they cost list --format json a fifth
// of its time.
// The escaped text, put in double quotes (its own doubled) when it holds a
// comma or a double quote.
char* PutCsvField(char* p, std::string_view text);
// "0x" and eight hex digits, so that positions line up and sort as text.
inline char* PutHex32(char* p, std::uint32_t nValue) {
    *p++ = '0';
    *p++ = 'x';
    for (int nShift = 24; nShift >= 0; nShift -= 8) {
        p = PutHexByte(p, static_cast<unsigned char>(nValue >> nShift));
    }
    return p;
}

// Paths are not the file's texts: they are the file system's bytes, read as
// UTF-8 (rules/pathtext.h), and shown as what they are. A character of
// well-formed UTF-8 is written as it is, but a control character (below
// U+0020, U+007F to U+009F), whose bytes are \xNN, as is a byte that is not
// UTF-8; a backslash is doubled. JSON stays plain ASCII: a character outside
// printable ASCII is \uXXXX (a surrogate pair above U+FFFF), a byte that is
// not UTF-8 the lone surrogate \uDC80 to \uDCFF that stands for it, which
// turns back into the byte as Python's os.fsencode does. Each takes at most
// ShownRoom of the path's size.
char* PutEscapedPath(char* p, std::string_view path, bool bDoubleQuotes = false);
char* PutCsvPath(char* p, std::string_view path);
char* PutJsonPath(char* p, std::string_view path);
std::string EscapedPath(std::string_view path);
std::string CsvPath(std::string_view path);
std::string QuotedPath(std::string_view path);
std::string JsonPath(std::string_view path);

// One line on the error stream, written whole.
void WriteMessage(std::FILE* pErr, std::string_view text);

} // namespace cli
