// The writer of test data. The reader's tests lean on it, so its bytes are
// checked here against bytes written out by hand, and the sample against what
// a user opening it should find.
#include "tools/datgen/datgen.h"

#include "datlib/datlib.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string Le(std::uint32_t n) {
    return {static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF),
            static_cast<char>((n >> 16) & 0xFF), static_cast<char>(n >> 24)};
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class DatgenTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "tagrove-datgen-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override { fs::remove_all(m_dir); }
    fs::path m_dir;
};

TEST_F(DatgenTest, LaysOutHeaderTableDataGapAndNamesAsTheFormatSays) {
    datgen::Layout layout;
    layout.resources = {
        {.strCode = "ABCD", .strTag = "TXMP", .strName = "w", .nSize = 3, .nFlags = 2},
        {.strCode = "EF", .nSize = 7, .nFlags = 1},
    };
    layout.bWriteData = true;
    layout.nGap = 2;
    const datgen::Built built = datgen::Build(layout);

    // Table at 64, two descriptors; data at 104 (3 + 7 bytes); gap at 114;
    // names at 116. Data base = word at 32 - 8 = 104.
    std::string expected(20, '\0');
    expected += Le(2) + std::string(8, '\0') + Le(112) + std::string(4, '\0') + Le(116);
    expected += std::string(20, '\0');
    expected += "ABCD" + Le(0) + Le(0) + Le(3) + Le(2);
    expected += std::string("EF\0\0", 4) + Le(3) + Le(0) + Le(7) + Le(1);
    expected += std::string("\x00\x01\x02", 3) + std::string("\x07\x08\x09\x0a\x0b\x0c\x0d", 7);
    expected += "\xCD\xCD";
    expected += std::string("TXMPw\0", 6);
    EXPECT_EQ(built.image.Bytes(), expected);
    EXPECT_EQ(built.nNamesPos, 116u);
    EXPECT_EQ(built.aNamePos[0], 116u);
    EXPECT_EQ(built.aNamePos[1], std::nullopt);

    const fs::path path = m_dir / "layout.dat";
    built.image.Write(path);
    EXPECT_EQ(ReadFile(path), expected);
}

TEST_F(DatgenTest, LaterPiecesWinAndUnplacedBytesAreZero) {
    datgen::Image image;
    image.Put(2, "abcdef").Fill(4, 2, 'x').PutDword(10, 0x01020304u);
    EXPECT_EQ(image.Bytes(), std::string("\0\0abxxef\0\0\x04\x03\x02\x01", 14));

    const fs::path path = m_dir / "image.dat";
    image.Truncate(5);
    image.Write(path);
    EXPECT_EQ(ReadFile(path), std::string("\0\0abx", 5));
    image.Truncate(16);
    image.Write(path);
    EXPECT_EQ(ReadFile(path), std::string("\0\0abxxef\0\0\x04\x03\x02\x01\0\0", 16));
}

TEST_F(DatgenTest, ShuffledNamesDependOnlyOnTheSeed) {
    datgen::Layout layout;
    layout.resources = datgen::ManyResources(50, 10, 5);
    layout.bShuffleNames = true;
    const std::string first = datgen::Build(layout).image.Bytes();
    EXPECT_EQ(datgen::Build(layout).image.Bytes(), first);
    layout.nSeed = 2;
    EXPECT_NE(datgen::Build(layout).image.Bytes(), first);
}

// Positions in a data file are 32-bit: a layout that would put anything past
// 4 GiB is refused before a byte is made, rather than written with its
// positions wrapped round. Data is placed only after the check, so a layout of
// gigabytes of data fails at once.
TEST_F(DatgenTest, RefusesALayoutWhosePositionsPass4GiB) {
    constexpr std::uint64_t k4GiB = std::uint64_t{1} << 32;
    const auto named = [](std::string strName, std::uint32_t nSize = 0) {
        return datgen::Resource{.strTag = "TXMP", .strName = std::move(strName), .nSize = nSize};
    };
    struct Case {
        const char* szWhat;
        datgen::Layout layout;
        const char* szError; // nullptr: it fits
    };
    const Case aCases[] = {
        {.szWhat = "a gap of 5 GiB before the names",
         .layout = {.resources = {named("a")}, .nGap = 5 * (k4GiB / 4)},
         .szError = "the layout does not fit a data file: its names would start at byte "
                    "5368709204, past the 32-bit positions (below 4 GiB)"},
        {.szWhat = "the names start below 4 GiB, the second one past it",
         .layout = {.resources = {named("a"), named("b")}, .nGap = k4GiB - 3 - 104},
         .szError = "the layout does not fit a data file: its last name record would start "
                    "at byte 4294967299, past the 32-bit positions (below 4 GiB)"},
        {.szWhat = "5 GiB of data before two names",
         .layout = {.resources = {named("a", 0xC0000000u), named("b", 0x80000000u)},
                    .bWriteData = true},
         .szError = "the layout does not fit a data file: its names would start at byte "
                    "5368709224, past the 32-bit positions (below 4 GiB)"},
        {.szWhat = "the one name record at the last 32-bit position",
         .layout = {.resources = {named("a")}, .nGap = k4GiB - 1 - 84},
         .szError = nullptr},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.szWhat);
        if (c.szError == nullptr) {
            const datgen::Built built = datgen::Build(c.layout);
            EXPECT_EQ(built.aNamePos[0], k4GiB - 1);
            continue;
        }
        try {
            datgen::Build(c.layout);
            ADD_FAILURE() << "built";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), c.szError);
        }
    }
}

// What a user opening the bundled sample finds in it.
TEST_F(DatgenTest, TheSampleHoldsKnownUnknownUnnamedAndBinaryResources) {
    const datgen::Built built = datgen::Build(datgen::SampleLayout());
    EXPECT_EQ(datgen::Build(datgen::SampleLayout()).image.Bytes(), built.image.Bytes());
    const fs::path path = m_dir / "sample.dat";
    built.image.Write(path);

    std::vector<ResourceEntry> entries;
    ASSERT_TRUE(LoadDataFile(path.c_str(), entries)) << GetErrorText();
    EXPECT_GE(entries.size(), 200u);
    EXPECT_LE(entries.size(), 500u);

    const std::set<std::string> builtIn(datgen::BuiltInTags().begin(), datgen::BuiltInTags().end());
    std::set<std::string> known;
    std::set<std::string> unknown;
    std::size_t nUnnamed = 0;
    std::size_t nBinary = 0;
    for (const ResourceEntry& entry : entries) {
        const std::string tag = entry.szTag;
        if ((entry.nFlags & 1) != 0) {
            ++nUnnamed;
        } else if (builtIn.count(tag) != 0) {
            known.insert(tag);
        } else {
            unknown.insert(tag);
        }
        nBinary += tag == "BINA";
        EXPECT_LE(std::uint64_t{entry.nDataPos} + entry.nSize, built.nGapPos)
            << "data of " << entry.szName << " lies outside the data area";
    }
    EXPECT_GE(known.size(), 18u);
    EXPECT_LE(known.size(), 22u);
    EXPECT_GE(unknown.size(), 2u);
    EXPECT_GT(nUnnamed, 0u);
    EXPECT_GT(nBinary, 0u);
}

} // namespace
