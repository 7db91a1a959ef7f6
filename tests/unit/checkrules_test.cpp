// The rules of tagrove-cli check, on entry lists made in memory: each rule on
// a small file that has exactly that problem (and its edge cases that are
// not one), and the sorted searches for overlaps and duplicates against
// plain pairwise references on many entries.
#include "rules/checkrules.h"

#include "tools/datgen/datgen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using ::FindProblems;
using ::Problem;
using ::ProblemKind;

// One entry as a test writes it. Code and tag are taken as up to four bytes
// (NULs included), the name up to 32.
struct EntryFields {
    std::string code = "C000";
    std::uint32_t nDataPos = 104;
    std::uint32_t nSize = 0;
    std::string tag = "TXMP";
    std::string name = "n";
    std::uint32_t nNamePos = 400;
    std::uint32_t nFlags = 0;
};

ResourceEntry MakeEntry(const EntryFields& fields) {
    ResourceEntry entry;
    std::memcpy(entry.szCode, fields.code.data(), std::min<std::size_t>(fields.code.size(), 4));
    std::memcpy(entry.szTag, fields.tag.data(), std::min<std::size_t>(fields.tag.size(), 4));
    std::memcpy(entry.szName, fields.name.data(), std::min<std::size_t>(fields.name.size(), 32));
    entry.nDataPos = fields.nDataPos;
    entry.nSize = fields.nSize;
    entry.nNamePos = fields.nNamePos;
    entry.nFlags = fields.nFlags;
    return entry;
}

// Distinct codes CAAA, CAAB, ... and names n0, n1, ... unless a row sets
// its own.
std::vector<ResourceEntry> MakeEntries(std::vector<EntryFields> rows) {
    std::vector<ResourceEntry> entries;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].code == "C000") {
            rows[i].code = {'C', static_cast<char>('A' + i / 676 % 26),
                            static_cast<char>('A' + i / 26 % 26), static_cast<char>('A' + i % 26)};
        }
        if (rows[i].name == "n") {
            rows[i].name = std::to_string(i).insert(0, 1, 'n');
        }
        entries.push_back(MakeEntry(rows[i]));
    }
    return entries;
}

TypeTable BuiltIn() {
    TypeTable table;
    LoadBuiltInTypes(table);
    return table;
}

} // namespace

namespace cli {
// For the failure messages of the tests.
void PrintTo(const Problem& problem, std::ostream* pOut) {
    *pOut << "{" << problem.nIndex << ", kind " << static_cast<int>(problem.kind) << ", "
          << problem.nOther << "}";
}
} // namespace cli

namespace {

struct Case {
    const char* szWhat;
    std::vector<EntryFields> rows;
    std::vector<Problem> problems;
};

// Every case is a file of 500 bytes; two entries make a table that ends at
// 104, four at 144.
TEST(FindProblems, EachRuleOnAFileThatBreaksIt) {
    const std::uint32_t kUnnamed = kUnnamedFlag;
    const std::vector<Case> cases = {
        {"a sound file: data side by side up to the last byte, one empty at the end",
         {{.nDataPos = 124, .nSize = 200}, {.nDataPos = 324, .nSize = 176}, {.nDataPos = 500}},
         {}},
        {"data one byte past the end, and an empty range past it",
         {{.nDataPos = 104, .nSize = 397}, {.nDataPos = 501, .nSize = 0}},
         {{0, ProblemKind::kDataPastEnd}, {1, ProblemKind::kDataPastEnd}}},
        {"data past the end without wrapping at 2^32",
         {{.nDataPos = 0xFFFFFFF0u, .nSize = 0x20}, {.nDataPos = 104}},
         {{0, ProblemKind::kDataPastEnd}}},
        {"data in the header; an empty range there overlaps nothing",
         {{.nDataPos = 10, .nSize = 4}, {.nDataPos = 0}},
         {{0, ProblemKind::kDataInHeader}}},
        {"data across the header's end into the table",
         {{.nDataPos = 60, .nSize = 8}, {.nDataPos = 104}},
         {{0, ProblemKind::kDataInHeader}, {0, ProblemKind::kDataInTable}}},
        {"data in the table's last byte; data from the table's end is fine",
         {{.nDataPos = 103, .nSize = 1}, {.nDataPos = 104, .nSize = 1}},
         {{0, ProblemKind::kDataInTable}}},
        {"overlaps: inside another, reaching past one that ends early, touching is fine",
         {{.nDataPos = 200, .nSize = 100},
          {.nDataPos = 210, .nSize = 10},
          {.nDataPos = 290, .nSize = 20},
          {.nDataPos = 310, .nSize = 5}},
         {{1, ProblemKind::kDataOverlap, 0}, {2, ProblemKind::kDataOverlap, 0}}},
        {"overlaps: reported on the one that starts later, of equal starts the later one",
         {{.nDataPos = 250, .nSize = 10},
          {.nDataPos = 200, .nSize = 60},
          {.nDataPos = 200, .nSize = 60},
          {.nDataPos = 150}},
         {{0, ProblemKind::kDataOverlap, 1}, {2, ProblemKind::kDataOverlap, 1}}},
        {"duplicate codes: all four bytes count, the later ones name the first",
         {{.code = std::string("AB\0C", 4)},
          {.code = std::string("AB\0D", 4)},
          {.code = std::string("AB\0C", 4), .nFlags = kUnnamed},
          {.code = std::string("AB\0C", 4)}},
         {{2, ProblemKind::kDuplicateCode, 0}, {3, ProblemKind::kDuplicateCode, 0}}},
        {"name positions in the table; an unnamed entry's is never followed",
         {{.nNamePos = 64},
          {.nNamePos = 143},
          {.nNamePos = 80, .nFlags = kUnnamed},
          {.nNamePos = 144}},
         {{0, ProblemKind::kNameInTable}, {1, ProblemKind::kNameInTable}}},
        {"tags the catalogue lacks; case matters; an unnamed entry's tag is the reader's",
         {{.tag = "ZZZZ"}, {.tag = "txmp", .name = "m"}, {.tag = "QQQQ", .nFlags = kUnnamed}},
         {{0, ProblemKind::kUnknownTag}, {1, ProblemKind::kUnknownTag}}},
        {"names with bytes outside printable ASCII; space and tilde are printable",
         {{.name = "caf\xE9"}, {.name = "a\tb"}, {.name = "\x7F"}, {.name = " ~x"}},
         {{0, ProblemKind::kUnprintableName},
          {1, ProblemKind::kUnprintableName},
          {2, ProblemKind::kUnprintableName}}},
        {"duplicate tag and name: both must match, bytes after a tag's NUL do not count",
         {{.tag = std::string("AB\0C", 4), .name = "wall"},
          {.tag = std::string("AB\0D", 4), .name = "wall"},
          {.tag = "TXMP", .name = "wall"},
          {.tag = "TXMP", .name = "Wall"}},
         {{0, ProblemKind::kUnknownTag},
          {1, ProblemKind::kUnknownTag},
          {1, ProblemKind::kDuplicateTagName, 0}}},
        {"unnamed entries carry the same tag and name and are no duplicates of each other",
         {{.nFlags = kUnnamed}, {.nFlags = kUnnamed}, {.tag = "????", .name = "???"}},
         {}},
    };
    const TypeTable table = BuiltIn();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szWhat);
        EXPECT_EQ(FindProblems(MakeEntries(c.rows), 500, table), c.problems);
    }
}

TEST(FindProblems, ProblemsComeByIndexThenByKind) {
    // One entry with every problem a single entry can have, behind one that
    // its data overlaps and whose code and pair it repeats.
    const std::vector<ResourceEntry> entries =
        MakeEntries({{.code = "SAME", .nDataPos = 0, .nSize = 1000, .tag = "ZZZZ", .name = "\x01"},
                     {.code = "SAME",
                      .nDataPos = 50,
                      .nSize = 1000,
                      .tag = "ZZZZ",
                      .name = "\x01",
                      .nNamePos = 70}});
    const std::vector<Problem> expected = {
        {0, ProblemKind::kDataPastEnd},     {0, ProblemKind::kDataInHeader},
        {0, ProblemKind::kDataInTable},     {0, ProblemKind::kUnknownTag},
        {0, ProblemKind::kUnprintableName}, {1, ProblemKind::kDataPastEnd},
        {1, ProblemKind::kDataInHeader},    {1, ProblemKind::kDataInTable},
        {1, ProblemKind::kDataOverlap, 0},  {1, ProblemKind::kDuplicateCode, 0},
        {1, ProblemKind::kNameInTable},     {1, ProblemKind::kUnknownTag},
        {1, ProblemKind::kUnprintableName}, {1, ProblemKind::kDuplicateTagName, 0},
    };
    EXPECT_EQ(FindProblems(entries, 500, BuiltIn()), expected);
}

// Random ranges and names against the definitions, pair by pair (overlaps)
// or through a map (duplicates). 200k distinct names are sure to hold pairs
// that share a 32-bit hash, which must not count as duplicates.
TEST(FindProblems, SortedSearchesAgreeWithPlainReferences) {
    datgen::Random random(7);
    std::vector<EntryFields> rows;
    for (int i = 0; i < 400; ++i) {
        rows.push_back({.nDataPos = static_cast<std::uint32_t>(10000 + random.Below(5000)),
                        .nSize = static_cast<std::uint32_t>(random.Below(60)),
                        .nNamePos = 1u << 24});
    }
    const std::vector<ResourceEntry> ranged = MakeEntries(rows);
    std::set<std::size_t> overlapping;
    for (std::size_t i = 0; i < ranged.size(); ++i) {
        for (std::size_t j = 0; j < ranged.size(); ++j) {
            const ResourceEntry& a = ranged[i];
            const ResourceEntry& b = ranged[j];
            const bool bEarlier = b.nDataPos < a.nDataPos || (b.nDataPos == a.nDataPos && j < i);
            if (bEarlier && a.nSize > 0 && b.nSize > 0 && b.nDataPos + b.nSize > a.nDataPos) {
                overlapping.insert(i);
            }
        }
    }
    std::set<std::size_t> found;
    for (const Problem& problem : FindProblems(ranged, 1u << 20, BuiltIn())) {
        ASSERT_EQ(problem.kind, ProblemKind::kDataOverlap);
        const ResourceEntry& a = ranged[problem.nIndex];
        const ResourceEntry& b = ranged[problem.nOther];
        EXPECT_TRUE(a.nDataPos < b.nDataPos + b.nSize && b.nDataPos < a.nDataPos + a.nSize);
        found.insert(problem.nIndex);
    }
    EXPECT_GT(overlapping.size(), 100u);
    EXPECT_EQ(found, overlapping);

    std::vector<ResourceEntry> named;
    std::map<std::pair<std::string, std::string>, std::size_t> first;
    std::vector<Problem> duplicates;
    for (std::size_t i = 0; i < 200000; ++i) {
        const std::string tag = i % 3 == 0 ? "TXMP" : "SNDD";
        // Every 50th name repeats an earlier one; the rest are all different.
        const std::uint64_t nName = i % 50 == 49 ? random.Below(i) : i;
        const std::string name =
            std::to_string(nName * 2654435761u % 1000000007u).insert(0, 1, 'n');
        ResourceEntry entry = MakeEntry({.tag = tag, .name = name, .nNamePos = 1u << 24});
        std::memcpy(entry.szCode, &i, 4);
        named.push_back(entry);
        const auto [it, bNew] = first.emplace(std::make_pair(tag, name), i);
        if (!bNew) {
            duplicates.push_back({i, ProblemKind::kDuplicateTagName, it->second});
        }
    }
    EXPECT_GT(duplicates.size(), 1000u);
    EXPECT_EQ(FindProblems(named, 1u << 20, BuiltIn()), duplicates);
}

} // namespace

// The verdict the tool and the module both give: a failed load is an error
// of its own, beside those of what it loaded.
TEST(CountProblems, AFailedLoadIsOneErrorMore) {
    const std::vector<Problem> problems = {{0, ProblemKind::kDataPastEnd},
                                           {0, ProblemKind::kUnknownTag},
                                           {1, ProblemKind::kDataOverlap, 0},
                                           {2, ProblemKind::kDataInTable}};
    struct Case {
        bool bLoaded;
        std::vector<Problem> problems;
        std::size_t nErrors;
        std::size_t nWarnings;
    };
    const Case aCases[] = {
        {true, {}, 0, 0},
        {false, {}, 1, 0},
        {true, problems, 2, 2},
        {false, problems, 3, 2},
    };
    for (const Case& c : aCases) {
        const CheckCounts counts = CountProblems(c.bLoaded, c.problems);
        EXPECT_EQ(counts.nErrors, c.nErrors) << c.bLoaded << " " << c.problems.size();
        EXPECT_EQ(counts.nWarnings, c.nWarnings) << c.bLoaded << " " << c.problems.size();
    }
    EXPECT_EQ(SeverityKey(Severity::kError), "error");
    EXPECT_EQ(SeverityKey(Severity::kWarning), "warning");
}
