// The tree's text order, which every front end shares.
#include "framework/textorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

int Sign(int n) {
    return (n > 0) - (n < 0);
}

struct OrderCase {
    const char* szBefore;
    const char* szAfter;
    const char* szWhy;
};

TEST(CompareItemText, OrdersByFoldedBytesThenByBytes) {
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
        EXPECT_GT(CompareItemText(c.szAfter, c.szBefore), 0) << c.szWhy;
    }
}

TEST(CompareItemText, EqualOnlyForTheSameBytes) {
    for (const char* sz : {"", "a", "Same", "\xe9t\xe9"}) {
        const std::string strCopy = sz;
        EXPECT_EQ(CompareItemText(sz, strCopy.c_str()), 0) << sz;
    }
    EXPECT_NE(CompareItemText("a", "A"), 0);
    EXPECT_EQ(CompareItemText(nullptr, ""), 0);
    EXPECT_LT(CompareItemText(nullptr, "a"), 0);
}

// The sort key is a shortcut: wherever two keys differ they must order the
// texts exactly as the full comparison does.
TEST(ItemTextSortKey, AgreesWithCompareItemTextWhereverKeysDiffer) {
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
            if (nKeyA == nKeyB) {
                continue;
            }
            ++nDiffering;
            EXPECT_EQ(nKeyA < nKeyB ? -1 : 1, Sign(CompareItemText(a.c_str(), b.c_str())))
                << '"' << a << "\" vs \"" << b << '"';
        }
    }
    EXPECT_GT(nDiffering, 0);
    // Texts that differ only by case, or only past sixteen bytes, share a key.
    EXPECT_EQ(ItemTextSortKey("Abcdefghijklmnop1"), ItemTextSortKey("abcdefghijklmnoP2"));
    EXPECT_EQ(ItemTextSortKey(""), ItemTextSortKey(nullptr));
}

TEST(CompareItemText, SortsAListDeterministically) {
    std::vector<std::string> aTexts = {"door", "Door", "DOOR", "doors", "Do", "dOOr", "alpha"};
    std::vector<std::string> aReversed(aTexts.rbegin(), aTexts.rend());
    auto Less = [](const std::string& a, const std::string& b) {
        return CompareItemText(a.c_str(), b.c_str()) < 0;
    };
    std::sort(aTexts.begin(), aTexts.end(), Less);
    std::sort(aReversed.begin(), aReversed.end(), Less);
    const std::vector<std::string> aExpected = {"alpha", "Do",   "DOOR", "Door",
                                                "dOOr",  "door", "doors"};
    EXPECT_EQ(aTexts, aExpected);
    EXPECT_EQ(aReversed, aExpected);
}

} // namespace
