// The layout extract writes and mount serves: one folder per tag, one file
// per resource, both named from the file's untrusted bytes, and the manifest.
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

#include "datlib/datlib.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Which resources share their tag and name with an earlier one in the file:
// those get their index in their file name. Decided over the whole file, so
// that a resource has the same file name whatever else is extracted with it.
std::vector<char> Collisions(const std::vector<ResourceEntry>& entries);

// The path of resource nIndex, aCollides from Collisions.
ResourcePath ResourcePathOf(const std::vector<ResourceEntry>& entries, std::size_t nIndex,
                            const std::vector<char>& aCollides);

// Whether a file of nFileSize bytes holds all of the resource's data; a
// resource whose data lies outside is never written.
inline bool DataInFile(const ResourceEntry& entry, std::uint64_t nFileSize) {
    return std::uint64_t{entry.nDataPos} + entry.nSize <= nFileSize;
}

// Resources in the order of their data in the file, so that it is read in
// one pass; the manifest lists them in that order.
void SortByDataPosition(std::vector<std::size_t>& aIndices,
                        const std::vector<ResourceEntry>& entries);
