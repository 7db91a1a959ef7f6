// Takes the input as a path's bytes and checks paths read as text
// (rules/pathtext.h) against UTF-8 decoded the slow way: each character is
// the one well-formed sequence that starts there, or, where none does, the
// byte alone as its stray character, and the characters give the very bytes
// back. Then the tool's written forms of a path, each decoded back as a
// reader of that form would: the escaped form (a backslash doubled, \xNN),
// the CSV field (quoted, its double quotes doubled, when it holds a comma or
// a double quote), the quoted form of messages, and JSON (\uXXXX, surrogate
// pairs, a lone \uDC80 to \uDCFF for a stray byte). Each gives the very
// bytes back and keeps to what its form allows: no raw control character,
// JSON all printable ASCII, the others well-formed UTF-8 wherever the path
// was.
#include "rules/pathtext.h"
#include "tools/cli/output.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

void Check(bool bHolds) {
    if (!bHolds) {
        std::abort();
    }
}

std::string Utf8(char32_t cp) {
    std::string bytes;
    if (cp < 0x80) {
        bytes.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        bytes.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        bytes.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        bytes.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        bytes.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        bytes.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        bytes.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        bytes.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        bytes.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        bytes.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
    return bytes;
}

bool IsScalar(char32_t cp) {
    return cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
}

// The character whose encoding starts bytes, by trying every length: the
// lead byte's pattern, continuation bytes, and the shortest form of a
// scalar value. None: a stray byte.
std::optional<PathChar> WellFormed(std::string_view bytes) {
    const auto lead = static_cast<unsigned char>(bytes[0]);
    if (lead < 0x80) {
        return PathChar{lead, 1, false};
    }
    for (std::size_t nLength = 2; nLength <= 4 && nLength <= bytes.size(); ++nLength) {
        const unsigned nLeadBits = 7 - nLength; // payload bits of the lead byte
        const unsigned nPattern = (0xFF00u >> nLength) & 0xFFu;
        if ((lead & ~((1u << nLeadBits) - 1) & 0xFFu) != nPattern) {
            continue;
        }
        char32_t cp = lead & ((1u << nLeadBits) - 1);
        bool bContinued = true;
        for (std::size_t i = 1; i < nLength; ++i) {
            const auto c = static_cast<unsigned char>(bytes[i]);
            bContinued = bContinued && (c & 0xC0) == 0x80;
            cp = cp << 6 | (c & 0x3Fu);
        }
        if (bContinued && IsScalar(cp) && Utf8(cp) == bytes.substr(0, nLength)) {
            return PathChar{cp, nLength, false};
        }
    }
    return std::nullopt;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

unsigned Hex(std::string_view digits) {
    unsigned nValue = 0;
    for (const char c : digits) {
        const int nDigit = HexDigit(c);
        Check(nDigit >= 0);
        nValue = nValue * 16 + static_cast<unsigned>(nDigit);
    }
    return nValue;
}

// No raw control character, and every byte of 0x80 and above part of
// well-formed UTF-8: the written form is text.
void CheckIsText(std::string_view text) {
    for (std::string_view rest = text; !rest.empty();) {
        const std::optional<PathChar> c = WellFormed(rest);
        Check(c && c->cp >= 0x20 && (c->cp < 0x7F || c->cp >= 0xA0));
        rest.remove_prefix(c->nLength);
    }
}

// The escaped form back to bytes: "\\" and "\xNN" escapes; with
// bDoubledQuotes a double quote comes doubled.
std::string Unescaped(std::string_view text, bool bDoubledQuotes) {
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (bDoubledQuotes && text[i] == '"') {
            Check(i + 1 < text.size() && text[i + 1] == '"');
            bytes.push_back('"');
            ++i;
        } else if (text[i] != '\\') {
            bytes.push_back(text[i]);
        } else if (i + 1 < text.size() && text[i + 1] == '\\') {
            bytes.push_back('\\');
            ++i;
        } else {
            Check(i + 3 < text.size() && text[i + 1] == 'x');
            bytes.push_back(static_cast<char>(Hex(text.substr(i + 2, 2))));
            i += 3;
        }
    }
    return bytes;
}

// A JSON string back to the path's bytes, as a reader that keeps a lone
// low surrogate of U+DC80 to U+DCFF as the byte it stands for.
std::string FromJson(std::string_view json) {
    Check(json.size() >= 2 && json.front() == '"' && json.back() == '"');
    const std::string_view body = json.substr(1, json.size() - 2);
    std::string bytes;
    for (std::size_t i = 0; i < body.size();) {
        const char c = body[i];
        Check(c >= 0x20 && c < 0x7F && c != '"');
        if (c != '\\') {
            bytes.push_back(c);
            ++i;
            continue;
        }
        Check(i + 1 < body.size());
        if (body[i + 1] == '\\' || body[i + 1] == '"') {
            bytes.push_back(body[i + 1]);
            i += 2;
            continue;
        }
        Check(body[i + 1] == 'u' && i + 6 <= body.size());
        char32_t cp = Hex(body.substr(i + 2, 4));
        i += 6;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            Check(i + 6 <= body.size() && body.substr(i, 2) == "\\u");
            const char32_t low = Hex(body.substr(i + 2, 4));
            Check(low >= 0xDC00 && low <= 0xDFFF);
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            i += 6;
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            Check(cp >= kStrayByteBase + 0x80 && cp <= kStrayByteBase + 0xFF);
            bytes.push_back(static_cast<char>(cp - kStrayByteBase));
            continue;
        }
        bytes += Utf8(cp);
    }
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    const std::string_view path(reinterpret_cast<const char*>(pData), nSize);

    // Read as characters, and back to the bytes.
    std::string again;
    for (std::string_view rest = path; !rest.empty();) {
        const PathChar c = DecodePathChar(rest);
        const std::optional<PathChar> expected = WellFormed(rest);
        if (expected) {
            Check(!c.bStray && c.cp == expected->cp && c.nLength == expected->nLength);
            again += Utf8(c.cp);
        } else {
            const auto byte = static_cast<unsigned char>(rest[0]);
            Check(c.bStray && c.nLength == 1 && byte >= 0x80 && c.cp == kStrayByteBase + byte);
            again.push_back(static_cast<char>(c.cp - kStrayByteBase));
        }
        rest.remove_prefix(c.nLength);
    }
    Check(again == path);

    const std::string escaped = cli::EscapedPath(path);
    CheckIsText(escaped);
    Check(Unescaped(escaped, false) == path);

    const std::string quoted = cli::QuotedPath(path);
    Check(quoted.size() >= 2 && quoted.front() == '\'' && quoted.back() == '\'');
    Check(quoted.substr(1, quoted.size() - 2) == escaped);

    const std::string csv = cli::CsvPath(path);
    CheckIsText(csv);
    if (path.find_first_of(",\"") == std::string_view::npos) {
        Check(csv == escaped);
    } else {
        Check(csv.size() >= 2 && csv.front() == '"' && csv.back() == '"');
        Check(Unescaped(std::string_view(csv).substr(1, csv.size() - 2), true) == path);
    }

    Check(FromJson(cli::JsonPath(path)) == path);
    return 0;
}
