// Pairs two lists of resources made from the input and checks the pairing
// against the rule written out the slow way: every old and every new entry
// appears exactly once; a pair's two entries have the same key (both unnamed,
// or the same tag and name texts); the k-th old entry of a key pairs with the
// k-th new entry of that key; nothing is left unpaired on both sides for one
// key; removed and paired come in old order, then the added in new order.
//
// Input: one byte per entry. Bit 7 says old or new list; bits 0-1 pick one of
// four tags (one of them differing from another only after its NUL), bits
// 2-4 one of eight names (case pairs among them), bits 5-6 set at once mark
// the entry unnamed.
#include "rules/resourcepairs.h"

#include "rules/resourcerules.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

void Check(bool bHolds) {
    if (!bHolds) {
        std::abort();
    }
}

ResourceEntry MakeEntry(std::uint8_t nByte) {
    static const char* const kTags[] = {"TXMP", "SNDD", "AB\0C", "AB\0D"};
    static const char* const kNames[] = {"wall", "Wall", "door", "", "a", "A", "???", "x y"};
    ResourceEntry entry;
    if ((nByte & 0x60) == 0x60) {
        entry.nFlags = kUnnamedFlag;
        std::memcpy(entry.szTag, "????", 4);
        std::memcpy(entry.szName, "???", 3);
        return entry;
    }
    std::memcpy(entry.szTag, kTags[nByte & 3], 4);
    std::strcpy(entry.szName, kNames[(nByte >> 2) & 7]);
    return entry;
}

std::string Key(const ResourceEntry& entry) {
    if (IsUnnamed(entry)) {
        return "unnamed";
    }
    std::string key(TagText(entry));
    key.push_back('\0');
    key.append(NameText(entry));
    return key;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    std::vector<ResourceEntry> lists[2];
    for (std::size_t i = 0; i < nSize; ++i) {
        lists[pData[i] >> 7].push_back(MakeEntry(pData[i]));
    }
    const std::vector<ResourceEntry>& oldEntries = lists[0];
    const std::vector<ResourceEntry>& newEntries = lists[1];
    const std::vector<ResourcePair> pairs = PairResources(oldEntries, newEntries);

    // The rank of each entry among those of its key, in table order.
    auto ranks = [](const std::vector<ResourceEntry>& entries) {
        std::map<std::string, std::size_t> seen;
        std::vector<std::pair<std::string, std::size_t>> aRanks;
        for (const ResourceEntry& entry : entries) {
            const std::string key = Key(entry);
            aRanks.emplace_back(key, seen[key]++);
        }
        return std::make_pair(aRanks, seen);
    };
    const auto [oldRanks, oldCounts] = ranks(oldEntries);
    const auto [newRanks, newCounts] = ranks(newEntries);

    std::vector<int> aOldSeen(oldEntries.size());
    std::vector<int> aNewSeen(newEntries.size());
    std::size_t nNextOld = 0;
    std::size_t nLastAdded = 0;
    bool bInAdded = false;
    for (const ResourcePair& pair : pairs) {
        Check(pair.nOld != kNoEntry || pair.nNew != kNoEntry);
        if (pair.nOld != kNoEntry) {
            Check(!bInAdded && pair.nOld == nNextOld++);
            ++aOldSeen[pair.nOld];
        } else {
            Check(!bInAdded || pair.nNew > nLastAdded);
            bInAdded = true;
            nLastAdded = pair.nNew;
        }
        if (pair.nNew != kNoEntry) {
            Check(pair.nNew < newEntries.size());
            ++aNewSeen[pair.nNew];
        }
        if (pair.nOld != kNoEntry && pair.nNew != kNoEntry) {
            Check(oldRanks[pair.nOld] == newRanks[pair.nNew]);
        } else if (pair.nOld != kNoEntry) {
            // Removed: the new version has fewer of this key than its rank.
            const auto it = newCounts.find(oldRanks[pair.nOld].first);
            Check(it == newCounts.end() || it->second <= oldRanks[pair.nOld].second);
        } else {
            const auto it = oldCounts.find(newRanks[pair.nNew].first);
            Check(it == oldCounts.end() || it->second <= newRanks[pair.nNew].second);
        }
    }
    Check(nNextOld == oldEntries.size());
    for (const int nSeen : aNewSeen) {
        Check(nSeen == 1);
    }
    return 0;
}
