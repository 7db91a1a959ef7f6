// File-system paths as text. A path is bytes: normally UTF-8, but any bytes
// but NUL are allowed, and names from old archives, other systems or Latin-1
// days are often not UTF-8 ("lat\xE9.dat"). Read as text, well-formed UTF-8 is
// its characters, and a byte that starts no well-formed sequence stands for
// itself as the lone surrogate U+DC00 + byte (U+DC80 to U+DCFF: such a byte is
// never ASCII), so that no path is lost and the bytes can always be had back.
// The window holds file names so, and the tool writes paths so.
//
// Standard library only.
#pragma once

#include <cstddef>
#include <string_view>

// A stray byte b is the character kStrayByteBase + b.
inline constexpr char32_t kStrayByteBase = 0xDC00;

struct PathChar {
    char32_t cp = 0;         // the character, or kStrayByteBase + the byte
    std::size_t nLength = 0; // the bytes it takes, 1 to 4
    bool bStray = false;     // a byte that starts no well-formed sequence
};

// The first character of bytes, which are not empty. Well-formed means no
// overlong form, no surrogate and nothing above U+10FFFF.
PathChar DecodePathChar(std::string_view bytes);
