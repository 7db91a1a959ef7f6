// The presentation rules shared by the window and the command-line tool:
// images, the name matching of the search, the properties and status texts,
// the type lookup, and the grouping of the tree, which the window inserts as
// it comes (tests/gui/resourcetree_test.cpp shows what it then looks like).
#include "base/text.h"
#include "rules/resourcerules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Copies as much of szText as fits with its NUL.
template <std::size_t N> void CopyText(char (&szField)[N], const char* szText) {
    // Text longer than the field is cut without notice, so that the NUL always has a place: a
    // field of 5 bytes takes at most 4 characters. Bytes behind the NUL keep what they held
    // before.
    const std::size_t nLength = std::min(std::strlen(szText), N - 1);
    std::memcpy(szField, szText, nLength);
    szField[nLength] = '\0';
}

// Sets the tag and the name only; a test that depends on code, size or position fills those in
// itself.
ResourceEntry MakeEntry(const char* szTag, const char* szName) {
    ResourceEntry entry;
    CopyText(entry.szTag, szTag);
    CopyText(entry.szName, szName);
    return entry;
}

// A row's place in the list is its type index, which the tests below rely on: the first pair
// becomes row 0. The rows have to fit in m_aTypes.
TypeTable MakeTable(const std::vector<std::pair<const char*, const char*>>& rows) {
    TypeTable table;
    for (const auto& [szTag, szDescription] : rows) {
        TypeInfo& row = table.m_aTypes[table.m_nTypeCount++];
        CopyText(row.szTag, szTag);
        CopyText(row.szDescription, szDescription);
    }
    return table;
}

// Each branch as "text: name, name, ...", in shown order.
std::vector<std::string> Describe(const std::vector<ResourceBranch>& branches,
                                  const std::vector<ResourceEntry>& entries) {
    // The branches hold indices, not names, so entries must be the very list they were grouped
    // from. The space goes before each name, so a branch without entries reads "Textures:" with
    // nothing after the colon.
    std::vector<std::string> lines;
    for (const ResourceBranch& branch : branches) {
        std::string line = branch.strText + ":";
        for (std::size_t j : branch.aEntries) {
            line += std::string(" ") + entries[j].szName;
        }
        lines.push_back(line);
    }
    return lines;
}

TEST(ChooseEntryImage, BinaryByExactTagElseByMatch) {
    struct Case {
        const char* szTag;
        bool bMatched;
        int nImage;
    };
    const Case aCases[] = {
        {"BINA", true, kImageBinary},     {"BINA", false, kImageBinary},
        {"bina", false, kImageUnmatched}, {"bina", true, kImageMatched},
        {"BIN", false, kImageUnmatched},  {"TXMP", true, kImageMatched},
        {"TXMP", false, kImageUnmatched}, {"????", true, kImageMatched},
    };
    for (const Case& c : aCases) {
        EXPECT_EQ(ChooseEntryImage(c.szTag, c.bMatched), c.nImage)
            << c.szTag << (c.bMatched ? " matched" : " unmatched");
    }
    // Checked apart from the cases, none of which expects the folder image.
    EXPECT_EQ(kImageFolder, 0);
}

TEST(CNameFind, SubstringOfBytesWithAsciiFolding) {
    struct Case {
        const char* szName;
        const char* szText;
        bool bMatchCase;
        bool bMatches;
    };
    // The last case keeps only a pointer into this string, so it has to outlive aCases.
    const std::string strName32(32, 'x');
    const Case aCases[] = {
        {"WallTexture", "tex", false, true},
        {"WallTexture", "tex", true, false},
        {"WallTexture", "Tex", true, true},
        // Without Match case the text folds too: no caller has to fold it.
        {"WallTexture", "Tex", false, true},
        {"walltexture", "WALL", false, true},
        {"WallTexture", "walltexture", false, true},
        {"WallTexture", "wall texture", false, false},
        {"ab", "abc", false, false},
        {"", "", false, true},
        {"anything", "", true, true},
        // Only A to Z fold; other bytes compare as they are.
        {"\xC9T\xC9", "\xC9t\xC9", false, true},
        {"\xC9T\xC9", "\xE9t\xE9", false, false},
        {"[x]", "[x]", false, true},
        {"@Z", "@z", false, true},
        {strName32.c_str(), strName32.c_str(), false, true},
    };
    for (const Case& c : aCases) {
        // The text sought goes to the constructor and the name searched to Matches; swapped, the
        // case "ab" / "abc" would wrongly match.
        EXPECT_EQ(CNameFind(c.szText, c.bMatchCase).Matches(c.szName), c.bMatches)
            << '"' << c.szName << "\" / \"" << c.szText << "\" case " << c.bMatchCase;
    }
}

TEST(CNameFind, LooksAtNoMoreThan32Characters) {
    // A name field is full at 32 characters; a longer text can never occur.
    char szFull[33];
    // Exactly 32 characters and a NUL: a text of 32 just fits, one of 33 is longer than the name
    // in either case mode.
    std::memset(szFull, 'a', 32);
    szFull[32] = '\0';
    EXPECT_TRUE(CNameFind(std::string(32, 'a'), true).Matches(szFull));
    EXPECT_FALSE(CNameFind(std::string(33, 'a'), true).Matches(szFull));
    EXPECT_FALSE(CNameFind(std::string(33, 'a'), false).Matches(szFull));

    // Bytes behind the 32nd are not part of the name, even without a NUL.
    char szOverlong[40];
    std::memset(szOverlong, 'a', sizeof szOverlong);
    // The Q is the 33rd character, the first one out of reach, and the only one in the array. A
    // search that read on to the NUL at index 39 would find it, once folded and once as it stands.
    szOverlong[32] = 'Q';
    szOverlong[39] = '\0';
    EXPECT_FALSE(CNameFind("q", false).Matches(szOverlong));
    EXPECT_FALSE(CNameFind("Q", true).Matches(szOverlong));
}

TEST(CNameFind, TextIsKeptAsItIsMatched) {
    // The window shows the text again as it is matched.
    EXPECT_EQ(CNameFind("WaLL \xC9", false).Text(), "wall \xC9");
    // With Match case on, the capitals survive; the byte \xC9 stays in both modes, as it lies
    // outside A to Z.
    EXPECT_EQ(CNameFind("WaLL \xC9", true).Text(), "WaLL \xC9");
    // Without arguments it matches as the empty text does in the cases above.
    EXPECT_TRUE(CNameFind().Matches("anything"));
}

TEST(LowerCaseText, FoldsOnlyAToZ) {
    // The signs are the neighbours of the letter ranges: @ and [ stand just outside A to Z, ` and
    // { just outside a to z. A bound that is off by one would change or spare one character here.
    std::string strText = "ABC xyz @[`{ Z9 \xC9\xDE";
    LowerCaseText(strText);
    EXPECT_EQ(strText, "abc xyz @[`{ z9 \xC9\xDE");
    std::string strEmpty;
    LowerCaseText(strEmpty);
    EXPECT_EQ(strEmpty, "");
}

TEST(DescribeResource, TextsOfThePropertiesDialog) {
    struct Case {
        const char* szWhy;
        const char szCode[5];
        std::uint32_t nSize;
        std::uint32_t nDataPos;
        const char* szCode0;
        const char* szSize;
        const char* szDataPos;
    };
    // szCode is an array rather than a pointer to text so that a case can carry bytes behind a
    // zero. 4294967295 is the largest 32-bit value and would come out as -1 if it were formatted
    // as signed.
    const Case aCases[] = {
        {"zero size and position", {'M', 'E', 'S', 'H', 0}, 0, 0, "MESH", "0 bytes", "0"},
        {"largest numbers",
         {'A', 'B', 'C', 'D', 0},
         4294967295u,
         4294967295u,
         "ABCD",
         "4294967295 bytes",
         "4294967295"},
        {"code cut at its second byte", {'A', 0, 'C', 'D', 0}, 1, 64, "A", "1 bytes", "64"},
        {"code of zero bytes", {0, 0, 0, 0, 0}, 123456, 7, "", "123456 bytes", "7"},
    };
    for (const Case& c : aCases) {
        ResourceEntry entry = MakeEntry("TXMP", "wall_a");
        // Copies all five bytes, zeros included. CopyText would stop at the first zero, and the
        // bytes C and D of the third case would never reach DescribeResource.
        std::memcpy(entry.szCode, c.szCode, 5);
        entry.nSize = c.nSize;
        entry.nDataPos = c.nDataPos;
        const ResourceProperties props = DescribeResource(entry);
        EXPECT_EQ(props.strName, "wall_a") << c.szWhy;
        EXPECT_EQ(props.strCode, c.szCode0) << c.szWhy;
        EXPECT_EQ(props.strType, "TXMP") << c.szWhy;
        EXPECT_EQ(props.strSize, c.szSize) << c.szWhy;
        EXPECT_EQ(props.strDataPos, c.szDataPos) << c.szWhy;
    }
}

TEST(DescribeResource, KeepsBytesAndFullNames) {
    // The escape ends at E9 only because s is no hex digit; a letter from a to f there would be
    // read as part of it.
    ResourceEntry entry = MakeEntry("T\xE9st", "");
    // Fills all 32 characters over the empty name, so that the last one would be missing if the
    // text were cut one short.
    std::memset(entry.szName, 'n', 32);
    entry.szName[0] = '\xFF';
    const ResourceProperties props = DescribeResource(entry);
    EXPECT_EQ(props.strName, "\xFF" + std::string(31, 'n'));
    EXPECT_EQ(props.strType, "T\xE9st");
}

TEST(LoadedStatusText, CountWithoutSingular) {
    EXPECT_EQ(LoadedStatusText(0), "Loaded 0 names");
    EXPECT_EQ(LoadedStatusText(1), "Loaded 1 names");
    EXPECT_EQ(LoadedStatusText(1000000), "Loaded 1000000 names");
    // One more than 32 bits can hold: a number narrowed on the way would show as 0.
    EXPECT_EQ(NumberText(4294967296u), "4294967296");
}

TEST(CTypeLookup, GivesTheFirstRowOfTheTagWhateverTheTagsBefore) {
    // Far more tags than the lookup remembers at once, each asked for again
    // after others have taken its place: every answer is FindTypeIndex's.
    TypeTable table = MakeTable({{"TXMP", "Textures"}, {"TXMP", "Again"}, {"bina", "Lower"}});
    std::vector<std::string> tags = {"TXMP", "txmp", "bina", "BINA", "", "TX"};
    // The first three bytes are the digits of i in base 26, so no two tags are equal: i = 700
    // gives Y, a, 0x81. The third byte runs from 0x80 to 0x85, which brings in bytes beyond ASCII.
    for (int i = 0; i < 4000; ++i) {
        tags.push_back({static_cast<char>('A' + i % 26), static_cast<char>('a' + i / 26 % 26),
                        static_cast<char>(0x80 + i / 676), '_'});
    }
    // Gives 40 of the made-up tags a row, from row 3 on; the 6 skips the handwritten tags. The
    // last index is 6 + 97 * 39 = 3789, within the 4006 tags. The other made-up tags have no row,
    // so found and missing answers mix.
    for (int k = 0; k < 40; ++k) {
        TypeInfo& row = table.m_aTypes[table.m_nTypeCount++];
        CopyText(row.szTag, tags[static_cast<std::size_t>(6 + 97 * k)].c_str());
    }
    // Created only after the last row is in, since an answer remembered earlier could miss a row
    // added later.
    CTypeLookup lookup(table);
    // One lookup serves both rounds, so in the second each tag comes back after the 4005 others.
    for (int nRound = 0; nRound < 2; ++nRound) {
        for (const std::string& tag : tags) {
            const ResourceEntry entry = MakeEntry(tag.c_str(), "n");
            ASSERT_EQ(lookup.Find(entry), FindTypeIndex(table, entry.szTag)) << tag;
        }
    }
    // Fixed numbers besides the comparison, which would also hold if both functions were wrong
    // alike: row 0 wins over row 1 with the same tag, and "txmp" has no row.
    EXPECT_EQ(lookup.Find(MakeEntry("TXMP", "n")), 0);
    EXPECT_EQ(lookup.Find(MakeEntry("txmp", "n")), -1);
}

TEST(GroupResources, EmptyListGivesNoBranchAtAll) {
    const TypeTable table = MakeTable({{"BINA", "Raw Binary Data"}});
    // Differs from a list whose entries all have a known type, where the unmatched branch stays
    // although it is empty.
    EXPECT_TRUE(GroupResources({}, table).empty());
}

TEST(GroupResources, BranchesAndEntriesInShownOrder) {
    struct Case {
        const char* szWhy;
        std::vector<std::pair<const char*, const char*>> rows;
        std::vector<ResourceEntry> entries;
        std::vector<std::string> shown;
    };
    // Names sort without regard to case, so "a b C" and not the byte order "C a b"; only names
    // equal but for case fall back on bytes, which puts Door before door. Branches sort by their
    // text. For equal texts the entry list decides, not the table: from_b comes first in the list,
    // so its branch leads although its row is the second.
    const Case aCases[] = {
        {"empty type table: every entry unmatched, sorted by name",
         {},
         {MakeEntry("TXMP", "b"), MakeEntry("BINA", "C"), MakeEntry("ZZZZ", "a")},
         {"Unknown Data Types: a b C"}},
        {"every tag known: the unmatched branch stays, sorted among the others",
         {{"TXMP", "Textures"}, {"BINA", "Raw Binary Data"}},
         {MakeEntry("TXMP", "wall"), MakeEntry("BINA", "blob")},
         {"Raw Binary Data: blob", "Textures: wall", "Unknown Data Types:"}},
        {"a type without entries gets no branch",
         {{"TXMP", "Textures"}, {"SNDD", "Sounds"}},
         {MakeEntry("TXMP", "wall")},
         {"Textures: wall", "Unknown Data Types:"}},
        {"a tag listed twice: the first row takes its entries",
         {{"TXMP", "Textures"}, {"TXMP", "Second Textures"}},
         {MakeEntry("TXMP", "b"), MakeEntry("TXMP", "a")},
         {"Textures: a b", "Unknown Data Types:"}},
        {"tags compare with case",
         {{"BINA", "Raw Binary Data"}},
         {MakeEntry("bina", "lower"), MakeEntry("BINA", "upper")},
         {"Raw Binary Data: upper", "Unknown Data Types: lower"}},
        {"two rows with one description: two branches, in the order they were made",
         {{"AAAA", "Same"}, {"BBBB", "Same"}},
         {MakeEntry("BBBB", "from_b"), MakeEntry("AAAA", "from_a")},
         {"Same: from_b", "Same: from_a", "Unknown Data Types:"}},
        {"equal names keep list order; case ties put capitals first",
         {},
         {MakeEntry("X", "door"), MakeEntry("X", "Door"), MakeEntry("X", "???"),
          MakeEntry("X", "???")},
         {"Unknown Data Types: ??? ??? Door door"}},
        {"unnamed resources under the \"????\" row",
         {{"BINA", "Raw Binary Data"}, {"????", "Unnamed Resources"}},
         {MakeEntry("????", "???"), MakeEntry("BINA", "raw"), MakeEntry("????", "???")},
         {"Raw Binary Data: raw", "Unknown Data Types:", "Unnamed Resources: ??? ???"}},
    };
    for (const Case& c : aCases) {
        const TypeTable table = MakeTable(c.rows);
        // Describe gets the same entries as GroupResources, as the branches index into them.
        EXPECT_EQ(Describe(GroupResources(c.entries, table), c.entries), c.shown) << c.szWhy;
    }
}

TEST(GroupResources, BranchesNameTheirTypeRow) {
    const TypeTable table = MakeTable({{"TXMP", "Textures"}, {"TXMP", "Again"}, {"SNDD", "Snd"}});
    const std::vector<ResourceEntry> entries = {MakeEntry("SNDD", "s"), MakeEntry("TXMP", "t"),
                                                MakeEntry("NONE", "n")};
    const std::vector<ResourceBranch> branches = GroupResources(entries, table);
    // Stops the test on a wrong count, because the lines below index the branches directly.
    ASSERT_EQ(branches.size(), 3u);
    EXPECT_EQ(branches[0].strText, "Snd");
    // The row in the table, not the place among the branches: "Snd" is shown first but is row 2,
    // and "Textures" is row 0, the first of the two TXMP rows.
    EXPECT_EQ(branches[0].nTypeIndex, 2);
    // The braces make a list holding the one index 0; with parentheses it would be an empty
    // vector.
    EXPECT_EQ(branches[0].aEntries, std::vector<std::size_t>{0});
    EXPECT_EQ(branches[1].strText, "Textures");
    EXPECT_EQ(branches[1].nTypeIndex, 0);
    EXPECT_EQ(branches[2].strText, kUnmatchedBranchText);
    // No row belongs to the unmatched branch, hence -1; code that uses nTypeIndex to reach into
    // the table has to check for it.
    EXPECT_EQ(branches[2].nTypeIndex, -1);
    EXPECT_EQ(branches[2].aEntries, std::vector<std::size_t>{2});
}

} // namespace
