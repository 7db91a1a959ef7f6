#include "base/text.h"

std::string Concat(std::initializer_list<std::string_view> pieces) {
    std::size_t nSize = 0;
    for (const std::string_view piece : pieces) {
        nSize += piece.size();
    }
    std::string text;
    text.reserve(nSize);
    for (const std::string_view piece : pieces) {
        text.append(piece.data(), piece.size());
    }
    return text;
}

std::string NumberText(std::uint64_t nValue) {
    char szBuffer[kNumberRoom];
    return std::string(szBuffer, PutNumber(szBuffer, nValue));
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
