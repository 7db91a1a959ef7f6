// The pairing of two versions of a file's resources, and what differs
// between two paired entries.
#include "rules/resourcepairs.h"

#include "base/text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

// "TAG/name" is a named entry (the tag's bytes are copied whole, NULs
// included); "-" an unnamed one.
std::vector<ResourceEntry> Entries(const std::vector<std::string>& keys) {
    std::vector<ResourceEntry> entries;
    for (const std::string& key : keys) {
        ResourceEntry entry;
        if (key == "-") {
            entry.nFlags = kUnnamedFlag;
            std::memcpy(entry.szTag, "????", 4);
            std::memcpy(entry.szName, "???", 3);
        } else {
            const std::size_t nSlash = key.find('/');
            key.copy(entry.szTag, std::min<std::size_t>(nSlash, 4));
            key.copy(entry.szName, 32, nSlash + 1);
        }
        entries.push_back(entry);
    }
    return entries;
}

// The pairs as "old-new", "." for no entry: "0-1 1-. .-0".
std::string Shown(const std::vector<ResourcePair>& pairs) {
    std::ostringstream text;
    for (const ResourcePair& pair : pairs) {
        text << (text.tellp() > 0 ? " " : "");
        pair.nOld == kNoEntry ? text << "." : text << pair.nOld;
        text << "-";
        pair.nNew == kNoEntry ? text << "." : text << pair.nNew;
    }
    return text.str();
}

TEST(PairResources, ByTagAndNameThenDuplicatesAndUnnamedInTableOrder) {
    struct Case {
        const char* szWhy;
        std::vector<std::string> oldKeys;
        std::vector<std::string> newKeys;
        const char* szPairs;
    };
    const Case aCases[] = {
        {"both empty", {}, {}, ""},
        {"all added", {}, {"TXMP/a", "-"}, ".-0 .-1"},
        {"all removed", {"TXMP/a", "-"}, {}, "0-. 1-."},
        {"moved in the table",
         {"TXMP/a", "SNDD/b", "TXMP/c"},
         {"TXMP/c", "TXMP/a", "SNDD/b"},
         "0-1 1-2 2-0"},
        {"case of the name matters", {"TXMP/Wall"}, {"TXMP/wall"}, "0-. .-0"},
        {"case of the tag matters", {"TXMP/wall"}, {"txmp/wall"}, "0-. .-0"},
        {"same name under another tag", {"TXMP/wall"}, {"TXMB/wall"}, "0-. .-0"},
        {"the tag ends the key: AB+C is not A+BC", {"AB/C"}, {"A/BC"}, "0-. .-0"},
        {"duplicates pair first with first",
         {"TXMP/a", "TXMP/a", "TXMP/a"},
         {"SNDD/x", "TXMP/a", "TXMP/a"},
         "0-1 1-2 2-. .-0"},
        {"a new duplicate is added last", {"TXMP/a"}, {"TXMP/a", "TXMP/a"}, "0-0 .-1"},
        {"a common start, then ranks counted on",
         {"K/k", "TXMP/a", "K/k"},
         {"K/k", "K/k"},
         "0-0 1-. 2-1"},
        {"equal ends do not pair when the counts differ",
         {"K/k", "B/b", "K/k"},
         {"B/b", "K/k"},
         "0-1 1-0 2-."},
        {"unnamed in table order among the unnamed",
         {"-", "TXMP/x", "-", "-"},
         {"TXMP/x", "-", "SNDD/y", "-"},
         "0-1 1-0 2-3 3-. .-2"},
        {"unnamed never pairs with a named one shown alike", {"-"}, {"?\?\?\?/?\?\?"}, "0-. .-0"},
        {"tag bytes after its NUL are not shown, nor compared",
         {std::string("AB\0C/n", 6)},
         {std::string("AB\0D/n", 6)},
         "0-0"},
    };
    for (const Case& c : aCases) {
        EXPECT_EQ(Shown(PairResources(Entries(c.oldKeys), Entries(c.newKeys))), c.szPairs)
            << c.szWhy;
    }
}

TEST(PairResources, ManyKeysInReverseOrderSplitIntoParts) {
    // Enough entries for the lookup split into parts on threads, every one
    // found again with the table in reverse order, one key given up and one
    // added.
    std::vector<std::string> oldKeys;
    std::vector<std::string> newKeys;
    constexpr std::size_t kCount = 70000;
    for (std::size_t i = 0; i < kCount; ++i) {
        oldKeys.push_back(Concat({"T", std::to_string(i % 5), "/n", std::to_string(i % 60000)}));
    }
    for (std::size_t i = kCount; i-- > 1;) {
        newKeys.push_back(oldKeys[i]);
    }
    newKeys.push_back("NEW/one");
    const std::vector<ResourcePair> pairs = PairResources(Entries(oldKeys), Entries(newKeys));
    ASSERT_EQ(pairs.size(), kCount + 1);
    // Entries 60000 and up repeat the keys of entries 0 to 9999; reversed,
    // the first of two equal keys in the new table is the later one of the
    // old. Entry 0 is gone from the new table, so of its key only one is
    // left, which pairs with the first, and the old 60000 is removed.
    for (std::size_t i = 0; i < kCount; ++i) {
        const std::size_t nTwin = i < 10000 ? i + 60000 : i >= 60000 ? i - 60000 : kNoEntry;
        const bool bRepeated = nTwin != kNoEntry && oldKeys[nTwin] == oldKeys[i];
        const std::size_t nExpected = i == 60000  ? kNoEntry
                                      : bRepeated ? kCount - 1 - nTwin
                                                  : kCount - 1 - i;
        ASSERT_EQ(pairs[i].nNew, nExpected) << "old " << i;
    }
    EXPECT_EQ(pairs[kCount].nOld, kNoEntry);
    EXPECT_EQ(pairs[kCount].nNew, kCount - 1);
}

TEST(CompareEntries, SizeCodeAndFlagsButNotThePosition) {
    ResourceEntry base;
    std::memcpy(base.szCode, "0001", 4);
    base.nSize = 10;
    base.nDataPos = 100;
    base.nFlags = 2;
    struct Case {
        const char* szWhy;
        void (*change)(ResourceEntry&);
        unsigned nDiffers;
    };
    const Case aCases[] = {
        {"the same", [](ResourceEntry&) {}, 0},
        {"moved", [](ResourceEntry& e) { e.nDataPos = 5000; }, 0},
        {"resized", [](ResourceEntry& e) { e.nSize = 11; }, kDiffersSize},
        {"new code", [](ResourceEntry& e) { e.szCode[3] = '2'; }, kDiffersCode},
        {"a zero byte cuts the code short",
         [](ResourceEntry& e) { std::memcpy(e.szCode, "00\0X", 4); }, kDiffersCode},
        {"new flags", [](ResourceEntry& e) { e.nFlags = 6; }, kDiffersFlags},
        {"all three",
         [](ResourceEntry& e) {
             e.nSize = 0;
             e.szCode[0] = 'X';
             e.nFlags = 0;
         },
         kDiffersSize | kDiffersCode | kDiffersFlags},
    };
    for (const Case& c : aCases) {
        ResourceEntry changed = base;
        c.change(changed);
        EXPECT_EQ(CompareEntries(base, changed), c.nDiffers) << c.szWhy;
    }
    ResourceEntry a = base;
    ResourceEntry b = base;
    std::memcpy(a.szCode, "00\0X", 4);
    std::memcpy(b.szCode, "00\0Y", 4);
    EXPECT_EQ(CompareEntries(a, b), 0u) << "both codes show as 00";
}

} // namespace
