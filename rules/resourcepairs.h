// Which resource of one version of a data file is which of another, and what
// differs between the two: the pairing that diff shows.
//
// Resources pair by tag and name, exactly as stored (case matters), each
// taken up to its first NUL as list shows it. When several resources of one
// version share a tag and name, the first of them in table order pairs with
// the first of the other version's, the second with the second, and so on.
// Unnamed resources (flag bit 0) have no name to go by: they pair in table
// order among the unnamed. Whatever is left over was removed (old) or added
// (new).
//
// Standard library only: every front end pairs the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "datlib/datlib.h"

// An index that stands for no entry: the other side of an added or a
// removed resource.
inline constexpr std::size_t kNoEntry = static_cast<std::size_t>(-1);

struct ResourcePair {
    std::size_t nOld = kNoEntry; // index into the old list; kNoEntry: added
    std::size_t nNew = kNoEntry; // index into the new list; kNoEntry: removed
};

// Every old entry once, in the old table's order, with its partner or none;
// then the new entries that have no partner, in the new table's order.
std::vector<ResourcePair> PairResources(const std::vector<ResourceEntry>& oldEntries,
                                        const std::vector<ResourceEntry>& newEntries);

// What differs between two paired entries apart from their data, as bits. A
// data position of its own is no difference: the same bytes moved elsewhere
// are the same resource.
enum EntryDifference : unsigned {
    kDiffersSize = 1u << 0,
    kDiffersCode = 1u << 1,
    kDiffersFlags = 1u << 2,
    // Set by whoever compared the bytes; never by CompareEntries.
    kDiffersData = 1u << 3,
};

unsigned CompareEntries(const ResourceEntry& oldEntry, const ResourceEntry& newEntry);

// Where and how much two versions of a resource's data differ over the
// length they share: the offset of the first byte that differs (the shared
// length when none does) and how many of the shared bytes differ.
struct DataDifference {
    std::uint64_t nFirst = 0;
    std::uint64_t nBytes = 0;
};

DataDifference CompareBytes(const char* pOld, const char* pNew, std::size_t nLength);
