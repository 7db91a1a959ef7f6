// The open-addressing table under the pairing, the extraction's collisions
// and the mount's name lookups: keys whose hashes clash, probes that wrap at
// the table's end, and what a slot keeps for its key.
#include "base/indextable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Puts each key of keys under hash(key) unless an equal key is there;
// returns, per key, the index of the first equal key.
template <class Hash>
std::vector<std::size_t> FirstOfEach(const std::vector<std::string>& keys, const Hash& hash) {
    CIndexTable<> table(keys.size());
    std::vector<std::size_t> firsts;
    for (std::size_t j = 0; j < keys.size(); ++j) {
        CIndexTable<>::Slot& slot =
            table.Find(hash(keys[j]), [&](std::size_t k) { return keys[k] == keys[j]; });
        if (slot.IsFree()) {
            CIndexTable<>::Put(slot, hash(keys[j]), j);
            firsts.push_back(j);
        } else {
            firsts.push_back(slot.Index());
        }
    }
    return firsts;
}

TEST(CIndexTable, EqualKeysMeetAndOthersDoNotWhateverTheirHashes) {
    const std::vector<std::string> keys = {"a", "b", "a", "c", "b", "d", "a"};
    const std::vector<std::size_t> expected = {0, 1, 0, 3, 1, 5, 0};
    struct Case {
        const char* szWhy;
        std::uint64_t (*hash)(const std::string&);
    };
    const Case aCases[] = {
        {"distinct hashes",
         [](const std::string& key) {
             return std::uint64_t{static_cast<unsigned char>(key[0])} * 0x9E37u;
         }},
        // Every key in the last slot, so that every probe wraps to the start.
        {"one hash, first slot last", [](const std::string&) { return ~std::uint64_t{0}; }},
        // The same top half: only the keys themselves tell them apart.
        {"same check, same home",
         [](const std::string&) { return std::uint64_t{0xABCD} << 32 | 3u; }},
        // The same home, another top half: a probe passes them by unasked.
        {"same home",
         [](const std::string& key) {
             return std::uint64_t{static_cast<unsigned char>(key[0])} << 40 | 5u;
         }},
    };
    for (const Case& c : aCases) {
        EXPECT_EQ(FirstOfEach(keys, c.hash), expected) << c.szWhy;
    }
}

TEST(CIndexTable, ASlotKeepsItsKeysValueAndAMissingKeyFindsAFreeSlot) {
    CIndexTable<std::uint32_t> table(3);
    const auto never = [](std::size_t) { return false; };
    for (std::size_t j = 0; j < 3; ++j) {
        CIndexTable<std::uint32_t>::Slot& slot = table.Find(7, never);
        ASSERT_TRUE(slot.IsFree());
        CIndexTable<std::uint32_t>::Put(slot, 7, j);
        slot.value = static_cast<std::uint32_t>(100 + j);
    }
    for (std::size_t j = 0; j < 3; ++j) {
        const auto& slot = table.Find(7, [j](std::size_t k) { return k == j; });
        ASSERT_FALSE(slot.IsFree());
        EXPECT_EQ(slot.Index(), j);
        EXPECT_EQ(slot.value, 100 + j);
    }
    const auto& missing = table.Find(7, never);
    EXPECT_TRUE(missing.IsFree());
    EXPECT_EQ(missing.value, 0u);
}

} // namespace
