// The tree control's text order, free of Qt so that every front end sorts
// item texts exactly as the window does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The one case fold of the program's texts: A to Z become a to z and every
// other byte stays. Bytes from 0x80 up belong to no known code page here, so
// they keep their value (and sort after all of ASCII). The tree's order, the
// search's matching and the tool all fold with this.
constexpr char FoldCase(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// < 0, 0 or > 0 as szA sorts before, with or after szB: bytes compared with
// A to Z folded to a to z, ties broken by the unfolded bytes (unsigned), so
// the order is total and a sort by it is deterministic.
int CompareItemText(const char* szA, const char* szB);

// The first sixteen bytes of szText, folded as CompareItemText folds them,
// as two numbers (missing bytes count as 0). When two keys differ they order
// the texts as CompareItemText does; equal keys say nothing. A sort compares
// keys first and reads the texts only on a tie: on a large tree the texts
// are spread over memory, and those reads, not the comparing, cost the time.
struct ItemTextKey {
    std::uint64_t nHigh = 0; // bytes 0 to 7, the first in the top byte
    std::uint64_t nLow = 0;  // bytes 8 to 15
    friend bool operator==(const ItemTextKey& a, const ItemTextKey& b) {
        return a.nHigh == b.nHigh && a.nLow == b.nLow;
    }
    friend bool operator<(const ItemTextKey& a, const ItemTextKey& b) {
        return a.nHigh != b.nHigh ? a.nHigh < b.nHigh : a.nLow < b.nLow;
    }
};
ItemTextKey ItemTextSortKey(const char* szText);

// One item of a sort by text: its key (ItemTextSortKey of szText), its text,
// and whatever the caller needs to find the item again.
struct ItemTextSortItem {
    ItemTextKey key;
    const char* szText;
    std::size_t nIndex;
};

// The tree's one sort, shared by everything that must show items in the
// control's order: aItems in CompareItemText's order, stable (items with
// equal texts keep the order they came in). The keys do nearly all the work;
// a text is read only where its key ties with another's.
void SortByItemText(std::vector<ItemTextSortItem>& aItems);
