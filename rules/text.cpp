/*
 * Builds owned strings: Concat adds up the sizes first, so its appends need no regrowth, and
 * NumberText copies out what PutNumber wrote into a stack buffer.
 */
#include "rules/text.h"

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
