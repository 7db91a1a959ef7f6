#include "rules/pathtext.h"

PathChar DecodePathChar(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const unsigned char c = p[0];
    const PathChar stray = {kStrayByteBase + c, 1, true};
    if (c < 0x80) {
        return {c, 1, false};
    }
    // The lead byte gives the length, its bits of the character and the
    // range of the second byte that keeps the form well-formed.
    PathChar seq;
    unsigned char nSecondLow = 0x80;
    unsigned char nSecondHigh = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        seq = {c & 0x1Fu, 2, false};
    } else if (c >= 0xE0 && c <= 0xEF) {
        seq = {c & 0x0Fu, 3, false};
        nSecondLow = c == 0xE0 ? 0xA0 : 0x80;  // no overlong form
        nSecondHigh = c == 0xED ? 0x9F : 0xBF; // no surrogate
    } else if (c >= 0xF0 && c <= 0xF4) {
        seq = {c & 0x07u, 4, false};
        nSecondLow = c == 0xF0 ? 0x90 : 0x80;  // no overlong form
        nSecondHigh = c == 0xF4 ? 0x8F : 0xBF; // nothing above U+10FFFF
    } else {
        return stray;
    }
    if (bytes.size() < seq.nLength || p[1] < nSecondLow || p[1] > nSecondHigh) {
        return stray;
    }
    for (std::size_t i = 1; i < seq.nLength; ++i) {
        if ((p[i] & 0xC0) != 0x80) {
            return stray;
        }
        seq.cp = seq.cp << 6 | (p[i] & 0x3Fu);
    }
    return seq;
}
