/*
 * Builds texts in two layers. The Put functions write at a bare pointer without a bounds check and
 * return the new end, so their caller must bring room for the worst case. The functions that
 * return a std::string around them allocate that room, then cut the string to the returned end.
 */
#include "base/text.h"

std::string Concat(std::initializer_list<std::string_view> pieces) {
    std::string text;
    AppendPieces(text, pieces);
    return text;
}

void AppendPieces(std::string& out, std::initializer_list<std::string_view> pieces) {
    std::size_t nSize = out.size();
    for (const std::string_view piece : pieces) {
        nSize += piece.size();
    }
    // One reservation covers the old text and all pieces. It may move out's bytes, so no piece may
    // view out itself.
    out.reserve(nSize);
    for (const std::string_view piece : pieces) {
        out.append(piece.data(), piece.size());
    }
}

std::string NumberText(std::uint64_t nValue) {
    char szBuffer[kNumberRoom];
    // No NUL is written; the returned end bounds the digits.
    return std::string(szBuffer, PutNumber(szBuffer, nValue));
}

void AppendNumber(std::string& out, std::uint64_t nValue) {
    char szBuffer[kNumberRoom];
    out.append(szBuffer, PutNumber(szBuffer, nValue));
}

char* PutJsonString(char* p, std::string_view text) {
    *p++ = '"';
    if (AllPlain(kPlainJson, text)) {
        p = PutText(p, text);
        *p++ = '"';
        return p;
    }
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            *p++ = '\\';
            *p++ = ch;
        } else if (IsPrintable(c)) {
            *p++ = ch;
        } else {
            p = PutText(p, "\\u00");
            p = PutHexByte(p, c);
        }
    }
    *p++ = '"';
    return p;
}

std::string JsonText(std::string_view text) {
    std::string out(JsonRoom(text.size()), '\0');
    out.resize(static_cast<std::size_t>(PutJsonString(out.data(), text) - out.data()));
    return out;
}

char* PutEscaped(char* p, std::string_view text, bool bDoubleQuotes) {
    // kPlainEscaped counts a double quote as plain, so with bDoubleQuotes this shortcut would
    // leave one undoubled.
    if (!bDoubleQuotes && AllPlain(kPlainEscaped, text)) {
        return PutText(p, text);
    }
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\\' || (bDoubleQuotes && c == '"')) {
            *p++ = ch;
            *p++ = ch;
        } else if (IsPrintable(c)) {
            *p++ = ch;
        } else {
            *p++ = '\\';
            *p++ = 'x';
            p = PutHexByte(p, c);
        }
    }
    return p;
}

std::string Escaped(std::string_view text) {
    std::string out(EscapedRoom(text.size()), '\0');
    out.resize(static_cast<std::size_t>(PutEscaped(out.data(), text) - out.data()));
    return out;
}

std::string Quoted(std::string_view text) {
    // EscapedRoom covers the text alone; the two single quotes need their own bytes.
    std::string out(EscapedRoom(text.size()) + 2, '\0');
    char* p = out.data();
    *p++ = '\'';
    p = PutEscaped(p, text);
    *p++ = '\'';
    out.resize(static_cast<std::size_t>(p - out.data()));
    return out;
}
