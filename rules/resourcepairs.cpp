#include "rules/resourcepairs.h"

#include "rules/resourcerules.h"

#include <string_view>

namespace {

bool IsUnnamed(const ResourceEntry& entry) {
    return (entry.nFlags & kUnnamedFlag) != 0;
}

std::string_view TagText(const ResourceEntry& entry) {
    return TextUpToNul(entry.szTag, sizeof entry.szTag - 1);
}

bool SameKey(const ResourceEntry& a, const ResourceEntry& b) {
    if (IsUnnamed(a) || IsUnnamed(b)) {
        return IsUnnamed(a) == IsUnnamed(b);
    }
    return TagText(a) == TagText(b) && NameText(a) == NameText(b);
}

// FNV-1a over the tag and the name, with the tag's end marked so that "AB" +
// "C" and "A" + "BC" differ; all unnamed entries share one value.
std::uint64_t KeyHash(const ResourceEntry& entry) {
    if (IsUnnamed(entry)) {
        return 0;
    }
    std::uint64_t nHash = 14695981039346656037ull;
    auto add = [&nHash](std::string_view text) {
        for (const char ch : text) {
            nHash = (nHash ^ static_cast<unsigned char>(ch)) * 1099511628211ull;
        }
    };
    add(TagText(entry));
    nHash = (nHash ^ 0x100u) * 1099511628211ull;
    add(NameText(entry));
    return nHash ^ (nHash >> 29);
}

// The old entries by key: one slot per key, holding the old entries of that
// key in table order as a chain, and the next of them still unpaired. Open
// addressing over a table of at least twice as many slots as entries, so
// that a million entries cost one allocation each for slots and chains.
class COldKeys {
public:
    explicit COldKeys(const std::vector<ResourceEntry>& entries)
        : m_entries(entries), m_aNext(entries.size(), kNoEntry) {
        std::size_t nSlots = 16;
        while (nSlots < 2 * entries.size()) {
            nSlots *= 2;
        }
        m_aSlots.resize(nSlots);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            Slot& slot = Find(entries[i], KeyHash(entries[i]));
            if (slot.nFirst == kNoEntry) {
                slot.nFirst = i;
                slot.nUnpaired = i;
            } else {
                m_aNext[slot.nLast] = i;
            }
            slot.nLast = i;
        }
    }

    // The first old entry of this key not yet taken, now taken; or kNoEntry.
    std::size_t Take(const ResourceEntry& entry) {
        Slot& slot = Find(entry, KeyHash(entry));
        const std::size_t nOld = slot.nUnpaired;
        if (nOld != kNoEntry) {
            slot.nUnpaired = m_aNext[nOld];
        }
        return nOld;
    }

private:
    struct Slot {
        std::size_t nFirst = kNoEntry; // kNoEntry: the slot is free
        std::size_t nLast = kNoEntry;
        std::size_t nUnpaired = kNoEntry;
    };

    // The slot of the entry's key, or the free slot where it would go.
    Slot& Find(const ResourceEntry& entry, std::uint64_t nHash) {
        const std::size_t nMask = m_aSlots.size() - 1;
        for (std::size_t n = static_cast<std::size_t>(nHash) & nMask;; n = (n + 1) & nMask) {
            Slot& slot = m_aSlots[n];
            if (slot.nFirst == kNoEntry || SameKey(m_entries[slot.nFirst], entry)) {
                return slot;
            }
        }
    }

    const std::vector<ResourceEntry>& m_entries;
    std::vector<Slot> m_aSlots;
    std::vector<std::size_t> m_aNext;
};

} // namespace

std::vector<ResourcePair> PairResources(const std::vector<ResourceEntry>& oldEntries,
                                        const std::vector<ResourceEntry>& newEntries) {
    COldKeys oldKeys(oldEntries);
    std::vector<std::size_t> aPartnerOfOld(oldEntries.size(), kNoEntry);
    std::vector<std::size_t> aAdded;
    for (std::size_t j = 0; j < newEntries.size(); ++j) {
        const std::size_t i = oldKeys.Take(newEntries[j]);
        if (i == kNoEntry) {
            aAdded.push_back(j);
        } else {
            aPartnerOfOld[i] = j;
        }
    }
    std::vector<ResourcePair> pairs;
    pairs.reserve(oldEntries.size() + aAdded.size());
    for (std::size_t i = 0; i < oldEntries.size(); ++i) {
        pairs.push_back({i, aPartnerOfOld[i]});
    }
    for (const std::size_t j : aAdded) {
        pairs.push_back({kNoEntry, j});
    }
    return pairs;
}

unsigned CompareEntries(const ResourceEntry& oldEntry, const ResourceEntry& newEntry) {
    unsigned nDiffers = 0;
    if (oldEntry.nSize != newEntry.nSize) {
        nDiffers |= kDiffersSize;
    }
    // The code as list shows it, up to its first zero byte.
    if (TextUpToNul(oldEntry.szCode, 4) != TextUpToNul(newEntry.szCode, 4)) {
        nDiffers |= kDiffersCode;
    }
    if (oldEntry.nFlags != newEntry.nFlags) {
        nDiffers |= kDiffersFlags;
    }
    return nDiffers;
}
