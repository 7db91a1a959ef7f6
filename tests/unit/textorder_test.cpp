// The tree's text order, which every front end shares.
#include "rules/textorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

// Reduces a result to -1, 0 or 1, because only the sign of a comparison counts: -7 gives 0 - 1 =
// -1.
int Sign(int n) {
    return (n > 0) - (n < 0);
}

struct OrderCase {
    const char* szBefore;
    const char* szAfter;
    const char* szWhy;
};

TEST(CompareItemText, OrdersByFoldedBytesThenByBytes) {
    // '_' (0x5F) lies between 'Z' (0x5A) and 'a' (0x61). That it comes before "A" too shows that
    // letters fold to small ones, not to capitals. In "texture_a9" and "Texture_B1" the first
    // eight bytes fold alike and the ninth decides, 'a' before 'b'; the capital 'T' would count
    // only if the whole texts folded alike.
    const OrderCase aCases[] = {
        {"apple", "Banana", "letters compare without case"},
        {"Banana", "banana", "a tie goes to the capital"},
        {"ABC", "aBc", "tie broken at the first differing byte"},
        {"abc", "abcd", "a prefix first"},
        {"ABCD", "abcde", "a prefix first, whatever the case"},
        {"", "a", "the empty text first"},
        {"", "\x01", "the empty text before any byte"},
        {"9", "a", "digits before letters"},
        {"[", "_", "punctuation by its own byte"},
        {"_", "a", "'_' before the letters, capitals included"},
        {"_", "A", "'_' before the letters, capitals included"},
        {"zz", "{", "'{' after the folded letters"},
        {"~", "\x80", "bytes from 0x80 after ASCII"},
        {"\x80", "\xff", "high bytes unsigned"},
        {"\xc9", "\xe9", "high bytes do not fold"},
        {"texture_a9", "Texture_B1", "differences past eight bytes"},
        {"Texture_B1", "texture_b1", "a tie past eight bytes"},
    };
    for (const OrderCase& c : aCases) {
        EXPECT_LT(CompareItemText(c.szBefore, c.szAfter), 0) << c.szWhy;
        // The swapped call must give the opposite sign, as sorting needs an order that is
        // consistent both ways.
        EXPECT_GT(CompareItemText(c.szAfter, c.szBefore), 0) << c.szWhy;
    }
}

TEST(CompareItemText, EqualOnlyForTheSameBytes) {
    for (const char* sz : {"", "a", "Same", "\xe9t\xe9"}) {
        // The copy has the same bytes at another address, so the 0 cannot come from comparing
        // pointers.
        const std::string strCopy = sz;
        EXPECT_EQ(CompareItemText(sz, strCopy.c_str()), 0) << sz;
    }
    EXPECT_NE(CompareItemText("a", "A"), 0);
    // A null pointer counts as the empty text: equal to "" and before anything else.
    EXPECT_EQ(CompareItemText(nullptr, ""), 0);
    EXPECT_LT(CompareItemText(nullptr, "a"), 0);
}

// The sort key is a shortcut: wherever two keys differ they must order the
// texts exactly as the full comparison does.
TEST(ItemTextSortKey, AgreesWithCompareItemTextWhereverKeysDiffer) {
    // Many of these texts end or first differ near the eighth and the sixteenth byte, where a key
    // built from the leading bytes is most easily wrong.
    const std::vector<std::string> aTexts = {
        "",
        "a",
        "A",
        "ab",
        "abcdefgh",
        "ABCDEFGH",
        "abcdefghi",
        "abcdefgz",
        "Abcdefgh1",
        "abcdefgH2",
        "b",
        "_",
        "[",
        "\x80",
        "\xff",
        "\xff\xff",
        "zzzzzzzzzz",
        "Zebra",
        "texture_a",
        "Texture_B1",
        "texture_b2",
        "1",
        "10",
        "9",
        "abcdefghijklmnop",
        "ABCDEFGHIJKLMNOP",
        "abcdefghijklmnopq",
        "abcdefghijklmnoz",
        "abcdefghijklmnoPQ",
        "abcdefgh_",
        "abcdefghA",
        "abcdefgh\xe9",
    };
    int nDiffering = 0;
    for (const std::string& a : aTexts) {
        for (const std::string& b : aTexts) {
            const auto nKeyA = ItemTextSortKey(a.c_str());
            const auto nKeyB = ItemTextSortKey(b.c_str());
            // Equal keys promise nothing about the texts, so such pairs, each text with itself
            // among them, are left out.
            if (nKeyA == nKeyB) {
                continue;
            }
            ++nDiffering;
            // The smaller key must belong to the text that comes first. Each pair is met in both
            // orders, so both signs are tested.
            EXPECT_EQ(nKeyA < nKeyB ? -1 : 1, Sign(CompareItemText(a.c_str(), b.c_str())))
                << '"' << a << "\" vs \"" << b << '"';
        }
    }
    // Without this the test would also pass if every text had the same key, since the loop would
    // then skip all pairs.
    EXPECT_GT(nDiffering, 0);
    // Texts that differ only by case, or only past sixteen bytes, share a key.
    EXPECT_EQ(ItemTextSortKey("Abcdefghijklmnop1"), ItemTextSortKey("abcdefghijklmnoP2"));
    // Keeps the key in step with CompareItemText, for which null and the empty text are equal too.
    EXPECT_EQ(ItemTextSortKey(""), ItemTextSortKey(nullptr));
}

TEST(CompareItemText, SortsAListDeterministically) {
    std::vector<std::string> aTexts = {"door", "Door", "DOOR", "doors", "Do", "dOOr", "alpha"};
    // The same texts from the opposite starting order. std::sort does not keep the order of equal
    // elements, so both results agree only because no two of these different texts compare as
    // equal.
    std::vector<std::string> aReversed(aTexts.rbegin(), aTexts.rend());
    auto Less = [](const std::string& a, const std::string& b) {
        return CompareItemText(a.c_str(), b.c_str()) < 0;
    };
    std::sort(aTexts.begin(), aTexts.end(), Less);
    std::sort(aReversed.begin(), aReversed.end(), Less);
    // "Do" comes first among its kind as a prefix. The four spellings of "door" fold alike and are
    // ordered by their first differing byte, capitals first: "DOOR" before "Door" at the second
    // letter, "Door" before "dOOr" at the first.
    const std::vector<std::string> aExpected = {"alpha", "Do",   "DOOR", "Door",
                                                "dOOr",  "door", "doors"};
    EXPECT_EQ(aTexts, aExpected);
    EXPECT_EQ(aReversed, aExpected);
}

// Texts built to meet every way the sort can tell two apart: equal texts
// many times over, case differences before and after sixteen bytes, texts
// that end at fifteen, sixteen and seventeen bytes, a shared long prefix,
// bytes from 0x80 up, the empty text.
std::vector<std::string> MixedTexts(std::size_t nCount, unsigned nSeed) {
    static const char* const aPieces[] = {"",
                                          "a",
                                          "door",
                                          "Door",
                                          "wall_07",
                                          "abcdefghijklmno",
                                          "abcdefghijklmnop",
                                          "_",
                                          "\xe9t\xe9",
                                          "zz{",
                                          "9",
                                          "texture_texture_",
                                          "Texture_texture_b"};
    // The generator's sequence is fixed by the standard, and the numbers are taken with % instead
    // of a library distribution, whose results may differ between libraries. The same seed
    // therefore gives the same texts everywhere, and a failure can be repeated.
    std::mt19937 rng(nSeed);
    std::vector<std::string> aTexts;
    for (std::size_t i = 0; i < nCount; ++i) {
        std::string strText;
        // Joins one to three pieces; with so few to choose from, a long list is bound to hold
        // equal texts.
        for (std::uint32_t k = rng() % 3 + 1; k > 0; --k) {
            strText += aPieces[rng() % std::size(aPieces)];
        }
        for (char& c : strText) {
            // Makes about one small letter in eight a capital. The number is drawn before the
            // letter is looked at, so every byte uses up exactly one.
            if (rng() % 8 == 0 && c >= 'a' && c <= 'z') {
                c = static_cast<char>(c - 'a' + 'A');
            }
        }
        aTexts.push_back(strText);
    }
    return aTexts;
}

// The shared sort must give exactly what a stable sort by CompareItemText
// gives: the same texts in the same order, equal texts in the order they came.
TEST(SortByItemText, MatchesAStableSortByCompareItemText) {
    // Small lists are sorted by comparing; large ones go through the buckets.
    for (const std::size_t nCount : {0u, 1u, 2u, 50u, 5000u, 40000u}) {
        const std::vector<std::string> aTexts = MixedTexts(nCount, static_cast<unsigned>(nCount));
        std::vector<ItemTextSortItem> aItems;
        for (std::size_t i = 0; i < aTexts.size(); ++i) {
            // The item points into the string in aTexts, which must stay alive and unchanged while
            // the items are in use. The index remembers where the text stood before sorting.
            aItems.push_back({ItemTextSortKey(aTexts[i].c_str()), aTexts[i].c_str(), i});
        }
        std::vector<std::size_t> aExpected(aTexts.size());
        for (std::size_t i = 0; i < aExpected.size(); ++i) {
            aExpected[i] = i;
        }
        // Sorts positions instead of texts, because equal texts could not be told apart afterwards
        // and a change in their order would go unnoticed.
        std::stable_sort(aExpected.begin(), aExpected.end(), [&](std::size_t a, std::size_t b) {
            return CompareItemText(aTexts[a].c_str(), aTexts[b].c_str()) < 0;
        });

        SortByItemText(aItems);

        std::vector<std::size_t> aSorted;
        for (const ItemTextSortItem& item : aItems) {
            aSorted.push_back(item.nIndex);
        }
        EXPECT_EQ(aSorted, aExpected) << nCount << " texts";
    }
}

TEST(SortByItemText, KeepsEqualTextsInTheirOrderAndPutsCapitalsFirst) {
    const std::vector<std::string> aTexts = {
        "wall_07",           "Wall_07",           "wall_07", "abcdefghijklmnopB",
        "abcdefghijklmnopa", "ABCDEFGHIJKLMNOPa", "Wall_07"};
    std::vector<ItemTextSortItem> aItems;
    for (std::size_t i = 0; i < aTexts.size(); ++i) {
        aItems.push_back({ItemTextSortKey(aTexts[i].c_str()), aTexts[i].c_str(), i});
    }
    SortByItemText(aItems);
    std::vector<std::size_t> aSorted;
    for (const ItemTextSortItem& item : aItems) {
        aSorted.push_back(item.nIndex);
    }
    // Texts 3, 4 and 5 share their first sixteen folded bytes, so the seventeenth decides: 'a'
    // puts 5 and 4 before 3, and the capitals put 5 before 4. Then come the two "Wall_07" (1, 6)
    // and the two "wall_07" (0, 2), each pair in its original order.
    EXPECT_EQ(aSorted, (std::vector<std::size_t>{5, 4, 3, 1, 6, 0, 2}));
}

} // namespace
