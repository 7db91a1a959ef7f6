// The file names extract gives resources: one folder per tag, one file per
// resource, both made from the file's untrusted bytes.
//
// A text becomes one path component that is safe on every common file
// system and still reads as the text: printable ASCII stays as it is but for
// the bytes below, and every other byte is written %XX (two upper-case hex
// digits), so that the component is plain ASCII and gives the bytes back.
// Written %XX: control bytes, bytes of 0x80 and above, '/', '\\', '%', '~'
// (the collision mark), the characters some file systems refuse
// ("*:<>?|), a leading '.', '-' or space (no hidden file, no "." or "..", no
// name a program takes for an option) and a trailing '.' or space. An empty
// text is "%00": the field's first byte is zero.
//
// Two resources of one tag whose names are one text would share a file: the
// first in the file's order keeps the name, every later one gets "~INDEX"
// (its index in the file) behind it. No mapped text holds a '~', so such a
// name is never another resource's.
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

// One path component for text: never empty, ".", ".." or holding a '/'.
std::string FileNameOf(std::string_view text);

// Where extract writes a resource, relative to the folder it extracts into.
struct ResourcePath {
    std::string folder; // FileNameOf the tag
    std::string file;   // FileNameOf the name, and "~INDEX" after a collision

    std::string Joined() const;
};

// nCollision: the resource's index when an earlier resource has the same tag
// and name texts.
ResourcePath MapResourcePath(std::string_view tag, std::string_view name,
                             std::optional<std::size_t> nCollision);

// The file part of MapResourcePath alone, in place of out's text: a caller
// that makes many reuses one string.
void PutResourceFile(std::string& out, std::string_view name,
                     std::optional<std::size_t> nCollision);

// The most bytes PutResourceFile makes of a name of nBytes bytes: every byte
// as %XX (an empty name is three), '~' and the index.
constexpr std::size_t ResourceFileRoom(std::size_t nBytes) {
    return (nBytes == 0 ? 3 : nBytes * 3) + 1 + std::numeric_limits<std::size_t>::digits10 + 1;
}

// The same written at p, which has ResourceFileRoom(name.size()) bytes of
// room, for a caller that puts many names where they go: the end of what was
// written.
char* PutResourceFile(char* p, std::string_view name, std::optional<std::size_t> nCollision);

// The same of a name held in a field of kNameFieldBytes (up to its first
// NUL, or the whole field), all of which may be read, written at p with
// ResourceFileRoom(kNameFieldBytes) bytes of room: a name with nothing to
// write as %XX is copied in one go.
inline constexpr std::size_t kNameFieldBytes = 32;
char* PutResourceFileOfField(char* p, const char* szField, std::optional<std::size_t> nCollision);
