#include "rules/resourcepaths.h"

#include "base/text.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

namespace {

constexpr ByteSet kKeptBytes = PlainBytes("/\\%~\"*:<>?|");

bool Kept(unsigned char c, bool bFirst, bool bLast) {
    if (bFirst && (c == '.' || c == '-' || c == ' ')) {
        return false;
    }
    if (bLast && (c == '.' || c == ' ')) {
        return false;
    }
    return kKeptBytes.aHas[c];
}

// FileNameOf text, written at p (room for text.size() * 3 bytes, three at
// least): the end of what was written. Most names have nothing to write as
// %XX, and are copied whole once that is seen.
char* PutFileName(char* p, std::string_view text) {
    if (text.empty()) {
        std::memcpy(p, "%00", 3);
        return p + 3;
    }
    const std::size_t nLast = text.size() - 1;
    if (AllPlain(kKeptBytes, text) && Kept(static_cast<unsigned char>(text[0]), true, nLast == 0) &&
        Kept(static_cast<unsigned char>(text[nLast]), nLast == 0, true)) {
        std::memcpy(p, text.data(), text.size());
        return p + text.size();
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (Kept(c, i == 0, i == nLast)) {
            *p++ = static_cast<char>(c);
        } else {
            *p++ = '%';
            p = PutHexByte(p, c);
        }
    }
    return p;
}

// "~INDEX" at p after a collision.
char* PutCollision(char* p, std::optional<std::size_t> nCollision) {
    if (nCollision) {
        *p++ = '~';
        p = std::to_chars(p, p + std::numeric_limits<std::size_t>::digits10 + 1, *nCollision).ptr;
    }
    return p;
}

} // namespace

std::string FileNameOf(std::string_view text) {
    std::string name(std::max<std::size_t>(text.size() * 3, 3), '\0');
    name.resize(static_cast<std::size_t>(PutFileName(name.data(), text) - name.data()));
    return name;
}

std::string ResourcePath::Joined() const {
    return Concat({folder, "/", file});
}

ResourcePath MapResourcePath(std::string_view tag, std::string_view name,
                             std::optional<std::size_t> nCollision) {
    ResourcePath path{FileNameOf(tag), {}};
    PutResourceFile(path.file, name, nCollision);
    return path;
}

void PutResourceFile(std::string& out, std::string_view name,
                     std::optional<std::size_t> nCollision) {
    out.resize(ResourceFileRoom(name.size()));
    out.resize(
        static_cast<std::size_t>(PutResourceFile(out.data(), name, nCollision) - out.data()));
}

char* PutResourceFileOfField(char* p, const char* szField, std::optional<std::size_t> nCollision) {
    // The whole field copied at once, and the name's length and whether it
    // is plain found in one pass over it.
    const CopiedField field = CopyField<kNameFieldBytes>(p, szField, kKeptBytes);
    const std::size_t nLast = field.nLength - 1;
    if (field.bPlain && field.nLength != 0 &&
        Kept(static_cast<unsigned char>(szField[0]), true, nLast == 0) &&
        Kept(static_cast<unsigned char>(szField[nLast]), nLast == 0, true)) {
        p += field.nLength;
    } else {
        p = PutFileName(p, std::string_view(szField, field.nLength));
    }
    return PutCollision(p, nCollision);
}

char* PutResourceFile(char* p, std::string_view name, std::optional<std::size_t> nCollision) {
    return PutCollision(PutFileName(p, name), nCollision);
}
