#include "rules/textorder.h"

#include <algorithm>
#include <cstring>

namespace {

// A byte folded, as the unsigned value it is compared by.
unsigned char FoldedByte(char c) {
    return static_cast<unsigned char>(FoldCase(c));
}

// The texts compared with A to Z folded to a to z: -1, 0 or 1.
int CompareFolded(const char* szA, const char* szB) {
    for (std::size_t i = 0;; ++i) {
        const unsigned char cA = FoldedByte(szA[i]);
        const unsigned char cB = FoldedByte(szB[i]);
        if (cA != cB) {
            return cA < cB ? -1 : 1;
        }
        if (cA == 0) {
            return 0;
        }
    }
}

// The bytes themselves, unsigned (as strcmp compares them): -1, 0 or 1. For
// texts equal but for case this puts capitals first, so that "Door" and
// "door" always come out in the same order whatever order they went in.
int CompareBytes(const char* szA, const char* szB) {
    const int nOrder = std::strcmp(szA, szB);
    return (nOrder > 0) - (nOrder < 0);
}

// Byte nByte (0 to 15) of a key, as ItemTextSortKey laid it out.
unsigned KeyByte(const ItemTextKey& key, int nByte) {
    const std::uint64_t nHalf = nByte < 8 ? key.nHigh : key.nLow;
    return static_cast<unsigned>(nHalf >> (56 - 8 * (nByte % 8))) & 0xFFu;
}

bool KeyLess(const ItemTextSortItem& a, const ItemTextSortItem& b) {
    return a.key < b.key;
}

// Fewer items than this are sorted by comparing keys: a pass over 256
// buckets costs more than it saves on them.
constexpr std::size_t kSmallBucket = 64;

// pItems[0, nCount) stably by key, from byte nByte on (the bytes before are
// the same in all of them): a counting sort on that byte into pBuffer and
// back, then each bucket on the next byte. Its time grows with the items
// times the bytes it takes to tell them apart, not with n log n, and it reads
// the items in order: on 300k names it took about half the time of a merge
// sort.
void RadixSortByKey(ItemTextSortItem* pItems, std::size_t nCount, ItemTextSortItem* pBuffer,
                    int nByte) {
    for (; nByte < 16; ++nByte) {
        if (nCount < kSmallBucket) {
            std::stable_sort(pItems, pItems + nCount, KeyLess);
            return;
        }
        std::size_t aCount[256] = {};
        for (std::size_t i = 0; i < nCount; ++i) {
            ++aCount[KeyByte(pItems[i].key, nByte)];
        }
        const unsigned nFirstByte = KeyByte(pItems[0].key, nByte);
        if (aCount[nFirstByte] == nCount) {
            if (nFirstByte == 0) {
                return; // every text ended before this byte: the keys are equal
            }
            continue; // all alike here: on to the next byte, nothing moved
        }
        std::size_t aNext[256];
        std::size_t nSum = 0;
        for (int b = 0; b < 256; ++b) {
            aNext[b] = nSum;
            nSum += aCount[b];
        }
        for (std::size_t i = 0; i < nCount; ++i) {
            pBuffer[aNext[KeyByte(pItems[i].key, nByte)]++] = pItems[i];
        }
        std::copy(pBuffer, pBuffer + nCount, pItems);
        // Bucket 0 holds texts that have ended: their keys are equal.
        std::size_t nAt = aCount[0];
        for (int b = 1; b < 256; ++b) {
            if (aCount[b] > 1) {
                RadixSortByKey(pItems + nAt, aCount[b], pBuffer, nByte + 1);
            }
            nAt += aCount[b];
        }
        return;
    }
    // Sixteen bytes alike: the keys are equal.
}

// How many items ahead of the run being sorted their texts are fetched.
constexpr std::size_t kFetchAhead = 32;

// Two texts whose keys are equal, so whose first sixteen folded bytes agree:
// only the bytes after those (a long text), and then case, can tell them
// apart. Exactly CompareItemText for such texts, with less to read.
bool TiedTextLess(const char* szA, const char* szB, bool bLong) {
    if (bLong) {
        const int nFolded = CompareFolded(szA + 16, szB + 16);
        if (nFolded != 0) {
            return nFolded < 0;
        }
    }
    return CompareBytes(szA, szB) < 0;
}

} // namespace

int CompareItemText(const char* szA, const char* szB) {
    const char* szTextA = szA != nullptr ? szA : "";
    const char* szTextB = szB != nullptr ? szB : "";
    const int nFolded = CompareFolded(szTextA, szTextB);
    return nFolded != 0 ? nFolded : CompareBytes(szTextA, szTextB);
}

ItemTextKey ItemTextSortKey(const char* szText) {
    const char* p = szText != nullptr ? szText : "";
    // Bytes past the end weigh as NUL, which sorts a prefix first.
    unsigned char aBytes[16] = {};
    for (int i = 0; i < 16 && p[i] != '\0'; ++i) {
        aBytes[i] = FoldedByte(p[i]);
    }
    ItemTextKey key;
    for (int i = 0; i < 8; ++i) {
        key.nHigh = (key.nHigh << 8) | aBytes[i];
        key.nLow = (key.nLow << 8) | aBytes[8 + i];
    }
    return key;
}

void SortByItemText(std::vector<ItemTextSortItem>& aItems) {
    // By key alone first: the keys sit side by side in the array, and sorting
    // them reads nothing else. Comparing texts at every tie instead sends each
    // such comparison to two texts far apart in memory, again at every level
    // of a sort; on a million names that repeat a lot, those reads were most
    // of the time.
    if (aItems.size() > 1) {
        std::vector<ItemTextSortItem> aBuffer(aItems.size());
        RadixSortByKey(aItems.data(), aItems.size(), aBuffer.data(), 0);
    }
    // Where keys differ they already order the texts. Equal keys only say that
    // the texts agree in their first sixteen folded bytes, so each run of them
    // is put in order by the texts themselves: a few items, read once and then
    // held in the cache. Both passes are stable, so equal texts keep their order.
    const std::size_t nCount = aItems.size();
    auto isTied = [&](std::size_t i) {
        return (i > 0 && aItems[i - 1].key == aItems[i].key) ||
               (i + 1 < nCount && aItems[i + 1].key == aItems[i].key);
    };
    std::size_t nFetched = 0; // the texts of tied items before this are on their way
    for (std::size_t nFirst = 0; nFirst < nCount;) {
        std::size_t nLast = nFirst + 1;
        while (nLast < nCount && aItems[nLast].key == aItems[nFirst].key) {
            ++nLast;
        }
        // Texts lie anywhere in memory; asking for those of the next runs now
        // lets them arrive while this run is sorted, instead of one wait each.
        for (const std::size_t nEnd = std::min(nCount, nLast + kFetchAhead); nFetched < nEnd;
             ++nFetched) {
            if (isTied(nFetched)) {
                __builtin_prefetch(aItems[nFetched].szText);
            }
        }
        if (nLast - nFirst > 1) {
            // The key's last byte is NUL where both texts end within the key,
            // and not where both go on past it.
            const bool bLong = (aItems[nFirst].key.nLow & 0xFFu) != 0;
            std::stable_sort(aItems.begin() + static_cast<std::ptrdiff_t>(nFirst),
                             aItems.begin() + static_cast<std::ptrdiff_t>(nLast),
                             [bLong](const ItemTextSortItem& a, const ItemTextSortItem& b) {
                                 return TiedTextLess(a.szText, b.szText, bLong);
                             });
        }
        nFirst = nLast;
    }
}
