#include "rules/resourcepairs.h"

#include "base/indextable.h"
#include "base/threads.h"
#include "rules/resourcerules.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <string_view>
#include <thread>

namespace {

bool SameKey(const ResourceEntry& a, const ResourceEntry& b) {
    if (IsUnnamed(a) || IsUnnamed(b)) {
        return IsUnnamed(a) == IsUnnamed(b);
    }
    return SameTagAndName(a, b);
}

// All unnamed entries share one value.
std::uint64_t KeyHash(const ResourceEntry& entry) {
    return IsUnnamed(entry) ? 0 : TagNameHash(entry);
}

// The old entries by key: one slot per key (base/indextable.h), holding the
// first old entry of that key, the last, and the next still unpaired; the
// entries of a key chain in table order.
class COldKeys {
public:
    // The entries of aIndices, in table order, with their hashes; aNext is
    // the chains' links by entry index, shared by the tables of all parts.
    COldKeys(const std::vector<ResourceEntry>& entries, const std::vector<std::uint32_t>& aIndices,
             const std::vector<std::uint64_t>& aHashes, std::vector<std::uint32_t>& aNext)
        : m_entries(entries), m_keys(aIndices.size()), m_aNext(aNext) {
        for (const std::uint32_t i : aIndices) {
            const std::uint64_t nHash = aHashes[i];
            Keys::Slot& slot = Find(entries[i], nHash);
            if (slot.IsFree()) {
                Keys::Put(slot, nHash, i);
                slot.value.nUnpaired = i;
            } else {
                m_aNext[slot.value.nLast] = i;
            }
            slot.value.nLast = i;
        }
    }

    // The first old entry of this key not yet taken, now taken; or kNoEntry.
    std::size_t Take(const ResourceEntry& entry, std::uint64_t nHash) {
        Keys::Slot& slot = Find(entry, nHash);
        const std::uint32_t nOld = slot.value.nUnpaired;
        if (nOld == kNone) {
            return kNoEntry;
        }
        slot.value.nUnpaired = m_aNext[nOld];
        return nOld;
    }

    // Entry indices fit 32 bits: a file counts its descriptors in 32 bits.
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

private:
    struct Chain {
        std::uint32_t nUnpaired = kNone;
        std::uint32_t nLast = kNone;
    };
    using Keys = CIndexTable<Chain>;

    // The slot of the entry's key, or the free slot where it would go.
    Keys::Slot& Find(const ResourceEntry& entry, std::uint64_t nHash) {
        return m_keys.Find(nHash,
                           [&](std::size_t nFirst) { return SameKey(m_entries[nFirst], entry); });
    }

    const std::vector<ResourceEntry>& m_entries;
    Keys m_keys;
    std::vector<std::uint32_t>& m_aNext;
};

// Runs run on nThreads threads, the calling one among them, and waits.
void OnThreads(unsigned nThreads, const std::function<void()>& run) {
    std::vector<std::thread> threads;
    for (unsigned n = 1; n < nThreads; ++n) {
        threads.emplace_back(run);
    }
    run();
    for (std::thread& thread : threads) {
        thread.join();
    }
}

// The hash of every entry from nBegin on, in aHashes (by index), in runs on
// nThreads threads.
void HashEntries(const std::vector<ResourceEntry>& entries, std::size_t nBegin, unsigned nThreads,
                 std::vector<std::uint64_t>& aHashes) {
    constexpr std::size_t kRun = 65536;
    aHashes.resize(entries.size());
    std::atomic<std::size_t> nNext{nBegin};
    OnThreads(nThreads, [&] {
        for (std::size_t n = nNext.fetch_add(kRun); n < entries.size(); n = nNext.fetch_add(kRun)) {
            for (std::size_t i = n; i < std::min(entries.size(), n + kRun); ++i) {
                aHashes[i] = KeyHash(entries[i]);
            }
        }
    });
}

// The entries from nBegin on, by the part their hash falls in (its top
// bits), each part in table order.
std::vector<std::vector<std::uint32_t>> SplitIntoParts(const std::vector<std::uint64_t>& aHashes,
                                                       std::size_t nBegin, int nPartBits) {
    std::vector<std::vector<std::uint32_t>> parts(std::size_t{1} << nPartBits);
    for (std::size_t i = nBegin; i < aHashes.size(); ++i) {
        parts[nPartBits == 0 ? 0 : aHashes[i] >> (64 - nPartBits)].push_back(
            static_cast<std::uint32_t>(i));
    }
    return parts;
}

} // namespace

std::vector<ResourcePair> PairResources(const std::vector<ResourceEntry>& oldEntries,
                                        const std::vector<ResourceEntry>& newEntries) {
    // Two versions of a file mostly hold the same keys in the same order.
    // Where both tables begin with the same keys one for one, each of those
    // entries is the same-ranked of its key on both sides, so they pair as
    // they stand; only the rest is looked up by key, its ranks counted after
    // the common start, which took as many of every key on both sides. (A
    // common end would not do: there the ranks agree only when both sides
    // hold a key equally often.)
    std::size_t nStart = 0;
    const std::size_t nShorter = std::min(oldEntries.size(), newEntries.size());
    while (nStart < nShorter && SameKey(oldEntries[nStart], newEntries[nStart])) {
        ++nStart;
    }
    std::vector<std::size_t> aPartnerOfOld(oldEntries.size(), kNoEntry);
    for (std::size_t i = 0; i < nStart; ++i) {
        aPartnerOfOld[i] = i;
    }
    // The rest by key. Equal keys have equal hashes, so the entries split by
    // hash into parts that pair on their own, each in table order, on
    // threads: at a million entries nearly every look into one big table is
    // a cache miss, and the parts' smaller tables are looked into at once.
    const std::size_t nRest = oldEntries.size() + newEntries.size() - 2 * nStart;
    const int nPartBits = nRest >= 65536 ? 6 : 0;
    const unsigned nThreads = nPartBits == 0 ? 1 : std::min(16u, UsableCores());
    std::vector<std::uint64_t> aOldHashes;
    std::vector<std::uint64_t> aNewHashes;
    HashEntries(oldEntries, nStart, nThreads, aOldHashes);
    HashEntries(newEntries, nStart, nThreads, aNewHashes);
    const std::vector<std::vector<std::uint32_t>> oldParts =
        SplitIntoParts(aOldHashes, nStart, nPartBits);
    const std::vector<std::vector<std::uint32_t>> newParts =
        SplitIntoParts(aNewHashes, nStart, nPartBits);
    std::vector<std::uint32_t> aNext(oldEntries.size(), COldKeys::kNone);
    std::vector<std::vector<std::size_t>> addedParts(oldParts.size());
    std::atomic<std::size_t> nNextPart{0};
    auto pairParts = [&] {
        for (std::size_t n = nNextPart++; n < oldParts.size(); n = nNextPart++) {
            COldKeys oldKeys(oldEntries, oldParts[n], aOldHashes, aNext);
            for (const std::uint32_t j : newParts[n]) {
                const std::size_t i = oldKeys.Take(newEntries[j], aNewHashes[j]);
                if (i == kNoEntry) {
                    addedParts[n].push_back(j);
                } else {
                    aPartnerOfOld[i] = j;
                }
            }
        }
    };
    OnThreads(nThreads, pairParts);
    std::vector<std::size_t> aAdded;
    for (const std::vector<std::size_t>& added : addedParts) {
        aAdded.insert(aAdded.end(), added.begin(), added.end());
    }
    std::sort(aAdded.begin(), aAdded.end());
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
    if (CodeText(oldEntry) != CodeText(newEntry)) {
        nDiffers |= kDiffersCode;
    }
    if (oldEntry.nFlags != newEntry.nFlags) {
        nDiffers |= kDiffersFlags;
    }
    return nDiffers;
}

DataDifference CompareBytes(const char* pOld, const char* pNew, std::size_t nLength) {
    // Most pairs are the same: memcmp finds that fastest, and finds the
    // first difference in chunks before any byte is counted.
    constexpr std::size_t kChunk = 4096;
    std::size_t nAt = 0;
    while (nAt < nLength) {
        const std::size_t nChunk = std::min(kChunk, nLength - nAt);
        if (std::memcmp(pOld + nAt, pNew + nAt, nChunk) != 0) {
            break;
        }
        nAt += nChunk;
    }
    while (nAt < nLength && pOld[nAt] == pNew[nAt]) {
        ++nAt;
    }
    DataDifference difference{nAt, 0};
    for (std::size_t i = nAt; i < nLength; ++i) {
        difference.nBytes += pOld[i] != pNew[i] ? 1 : 0;
    }
    return difference;
}
