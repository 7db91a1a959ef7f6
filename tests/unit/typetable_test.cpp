// The type catalogue: writing types.ini when it is missing, the reading rules,
// the files that must be left alone, and the tag lookup. Every test runs in a
// fresh temporary working directory, as the program reads types.ini from there.
#include "catalogue/typetable.h"

#include "base/diag.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A row as a user reads it: the tag and the description.
using Row = std::pair<std::string, std::string>;

const std::vector<Row> kBuiltIn = {
    {"BINA", "Raw Binary Data"},
    {"DPge", "Diary Page Pointers"},
    {"FILM", "Cutscenes"},
    {"IDXA", "3D Data Point Index Lists"},
    {"IGHH", "In-Game Help"},
    {"IGPG", "Diary Page Descriptions"},
    {"IGSA", "Diary Page String Lists"},
    {"Impt", "Impacts"},
    {"IPge", "Info Page Pointers"},
    {"KeyI", "Key Icons"},
    {"M3GM", "3D Objects"},
    {"Mtrl", "Materials"},
    {"OBAN", "Observer Angles"},
    {"ONCV", "Character Varients"},
    {"ONGS", "Game Settings"},
    {"ONLD", "Level Descriptions"},
    {"ONSK", "Sky/Weather Conditions (ONSK)"},
    {"ONVL", "Character Varient Lists"},
    {"OSBD", "Data Groups"},
    {"PNTA", "3D Point Lists"},
    {"PSpc", "Interface Widgets"},
    {"PSpL", "Interface Widget Tables?"},
    {"PSUI", "User Interface Descriptions"},
    {"SNDD", "Sounds"},
    {"StNA", "String Lists?"},
    {"SUBT", "Subtitle Lists"},
    {"TRAC", "Character Animation Collections? (TRAC)"},
    {"TRAM", "Character Animations? (TRAM)"},
    {"TRMA", "Character Textures? (TRMA)"},
    {"TStr", "Strings"},
    {"TSFL", "Fonts (TSFL)"},
    {"TSFF", "Fonts (TSFF)"},
    {"TURR", "Turrets"},
    {"TXCA", "Texture Coordinate Lists"},
    {"TXMB", "Large Textures"},
    {"TXMP", "Texture Maps"},
    {"VCRA", "3D Coordinate Lists?"},
    {"WMCL", "Window Manager Cursor Lists"},
    {"WMDD", "Window Descriptors"},
    {"WMMB", "Window Menu Item Lists"},
    {"WMM_", "Window Menu Items"},
    {"????", "Unnamed Resources"},
};

// The rows with every byte of their fields, so that a missing NUL or a stray
// byte after it shows as a difference.
std::vector<Row> Exact(const std::vector<Row>& rows) {
    std::vector<Row> exact;
    for (const auto& [tag, description] : rows) {
        std::string szTag = tag, szDescription = description;
        szTag.resize(sizeof(TypeInfo::szTag), '\0');
        szDescription.resize(sizeof(TypeInfo::szDescription), '\0');
        exact.emplace_back(szTag, szDescription);
    }
    return exact;
}

std::vector<Row> ExactRows(const TypeInfo* aRows, int nCount) {
    std::vector<Row> rows;
    for (int i = 0; i < nCount; ++i) {
        rows.emplace_back(std::string(aRows[i].szTag, sizeof aRows[i].szTag),
                          std::string(aRows[i].szDescription, sizeof aRows[i].szDescription));
    }
    return rows;
}

std::vector<Row> ExactRows(const TypeTable& table) {
    return ExactRows(table.m_aTypes, table.m_nTypeCount);
}

std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::set<std::string> Listing(const fs::path& dir) {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// Runs each test in a fresh working directory and collects the assertion
// texts that the code under test reports.
class CatalogueTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_previousDir = fs::current_path();
        std::string dir = (fs::temp_directory_path() / "tagrove-types-XXXXXX").string();
        ASSERT_NE(mkdtemp(dir.data()), nullptr);
        m_dir = dir;
        fs::current_path(m_dir);
        m_previousHandler = diag::SetAssertHandler(
            [this](const char* szExpr, const char*, int) { m_asserts.emplace_back(szExpr); });
    }

    void TearDown() override {
        diag::SetAssertHandler(m_previousHandler);
        fs::current_path(m_previousDir);
        fs::remove_all(m_dir);
    }

    fs::path m_dir;
    std::vector<std::string> m_asserts;

private:
    fs::path m_previousDir;
    diag::AssertHandler m_previousHandler;
};

TEST_F(CatalogueTest, MissingFileIsWrittenWithTheBuiltInRowsAndReadBack) {
    TypeTable table;
    const mode_t nUmask = umask(027);
    LoadTypeTable(table);
    umask(nUmask);

    std::string expected;
    for (const auto& [tag, description] : kBuiltIn) {
        expected += tag + " " + description + "\r\n";
    }
    const std::string written = ReadBytes("types.ini");
    EXPECT_EQ(written, expected);
    EXPECT_EQ(written.substr(0, 22), "BINA Raw Binary Data\r\n");
    EXPECT_EQ(written.substr(written.size() - 24), "???? Unnamed Resources\r\n");
    EXPECT_EQ(table.m_nTypeCount, 42);
    EXPECT_EQ(ExactRows(table), Exact(kBuiltIn));
    EXPECT_EQ(Listing(m_dir), std::set<std::string>{"types.ini"});
    EXPECT_TRUE(m_asserts.empty());
    // The mode any new file gets: everyone's, less the umask.
    EXPECT_EQ(fs::status("types.ini").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(CatalogueTest, SecondStartWritesNothing) {
    TypeTable first;
    LoadTypeTable(first);
    const std::string bytes = ReadBytes("types.ini");
    // An old stamp shows any write, even one that puts back the same bytes.
    const fs::file_time_type stamp = fs::last_write_time("types.ini") - std::chrono::hours(24);
    fs::last_write_time("types.ini", stamp);

    TypeTable second;
    LoadTypeTable(second);

    EXPECT_EQ(ReadBytes("types.ini"), bytes);
    EXPECT_EQ(fs::last_write_time("types.ini"), stamp);
    EXPECT_EQ(ExactRows(second), Exact(kBuiltIn));
}

TEST_F(CatalogueTest, PathNamesTheFileToUse) {
    fs::create_directory("elsewhere");
    WriteBytes("elsewhere/catalogue.txt", "ABCD mine\r\n");
    TypeTable table;
    LoadTypeTable(table, "elsewhere/catalogue.txt");
    EXPECT_EQ(ExactRows(table), Exact({{"ABCD", "mine"}}));
    EXPECT_EQ(Listing(m_dir), std::set<std::string>{"elsewhere"});
}

// Readers without a window (the command-line tool) must never write one.
TEST_F(CatalogueTest, ReadingWithoutWritingCreatesNothing) {
    TypeTable table;
    table.m_nTypeCount = 7;
    EXPECT_FALSE(ReadTypeTable(table, "types.ini"));
    EXPECT_EQ(table.m_nTypeCount, 7);
    EXPECT_TRUE(Listing(m_dir).empty());

    WriteBytes("types.ini", "ABCD mine\r\n");
    EXPECT_TRUE(ReadTypeTable(table, "types.ini"));
    EXPECT_EQ(ExactRows(table), Exact({{"ABCD", "mine"}}));

    WriteBytes("types.ini", "");
    EXPECT_TRUE(ReadTypeTable(table, "types.ini"));
    EXPECT_EQ(ExactRows(table), Exact(kBuiltIn));
    EXPECT_EQ(ReadBytes("types.ini"), "");

    TypeTable builtIn;
    LoadBuiltInTypes(builtIn);
    EXPECT_EQ(ExactRows(builtIn), Exact(kBuiltIn));
    EXPECT_EQ(Listing(m_dir), std::set<std::string>{"types.ini"});
}

// ---- The reading rules, through the file and through both readers.

struct ReadCase {
    const char* szName;
    std::string file;
    std::vector<Row> rows; // empty: no usable row
};

std::string Repeat(char c, std::size_t n) {
    return std::string(n, c);
}

// Rows "R000 row 0", "R001 row 1", ...
std::string ManyRowsTag(int i) {
    const std::string digits = std::to_string(i);
    std::string tag = "R";
    tag.append(3 - digits.size(), '0');
    return tag + digits;
}

std::string ManyRows(int nRows) {
    std::string file;
    for (int i = 0; i < nRows; ++i) {
        file += ManyRowsTag(i) + " row " + std::to_string(i) + "\r\n";
    }
    return file;
}

std::vector<Row> ManyRowsRead(int nRows) {
    std::vector<Row> rows;
    for (int i = 0; i < nRows; ++i) {
        rows.emplace_back(ManyRowsTag(i), "row " + std::to_string(i));
    }
    return rows;
}

const ReadCase kReadCases[] = {
    {"FiveCharactersAreTooFewSixAreARow", "ABCD \r\nEFGH x\r\n", {{"EFGH", "x"}}},
    {"SeparatorIsNotExamined", "ABCD-word\r\nEFGHxmore\r\n", {{"ABCD", "word"}, {"EFGH", "more"}}},
    {"NothingIsTrimmed", "ABCD  two  spaces \r\n", {{"ABCD", " two  spaces "}}},
    {"TagIsAnyFourCharacters", "?? ? odd\r\n mtl low\r\n", {{"?? ?", "odd"}, {" mtl", "low"}}},
    {"ShortAndEmptyLinesAreSkippedAndReadingGoesOn",
     "\r\nAB\r\nABCD one\r\n\n\r\nABCDE\r\nWXYZ two\r\n",
     {{"ABCD", "one"}, {"WXYZ", "two"}}},
    {"LastLineWithoutLineEndIsUsed", "ABCD one\r\nWXYZ two", {{"ABCD", "one"}, {"WXYZ", "two"}}},
    {"OnlyLineWithoutLineEndIsUsed", "ABCD one", {{"ABCD", "one"}}},
    {"LineFeedAloneEndsALine", "ABCD one\nWXYZ two\n", {{"ABCD", "one"}, {"WXYZ", "two"}}},
    {"CarriageReturnNotBeforeLineFeedBelongsToTheLine",
     "ABCD a\rb\r\nEFGH c\r\r\nIJKL d\r",
     {{"ABCD", "a\rb"}, {"EFGH", "c\r"}, {"IJKL", "d\r"}}},
    {"SectionHeaderIsAnOrdinaryRow", "[Types]\r\nBINA Raw\r\n", {{"[Typ", "s]"}, {"BINA", "Raw"}}},
    {"DuplicateTagsKeptInFileOrder",
     "BINA one\r\nBINA two\r\n",
     {{"BINA", "one"}, {"BINA", "two"}}},
    {"DescriptionOf47Kept", "ABCD " + Repeat('d', 47) + "\r\n", {{"ABCD", Repeat('d', 47)}}},
    {"DescriptionOf48CutTo47", "ABCD " + Repeat('d', 48) + "\r\n", {{"ABCD", Repeat('d', 47)}}},
    {"LongDescriptionCutTo47",
     "ABCD " + Repeat('d', 300) + "\nEFGH e\n",
     {{"ABCD", Repeat('d', 47)}, {"EFGH", "e"}}},
    // What lies past the 511th character would make a row of its own if it were
    // taken as a new line.
    {"RestOfALineOver511CharactersIsPassedOver",
     "LONG " + Repeat('a', 506) + "WXYZ rest\r\nEFGH next\r\n",
     {{"LONG", Repeat('a', 47)}, {"EFGH", "next"}}},
    {"OverlongLastLineWithoutLineEnd",
     "ABCD x\r\nLONG " + Repeat('b', 2000),
     {{"ABCD", "x"}, {"LONG", Repeat('b', 47)}}},
    {"At128RowsReadingStops", ManyRows(130), ManyRowsRead(128)},
    // Files are read in blocks of 4096 bytes: here the carriage return is the last
    // byte of the first block.
    {"CrLfAcrossReadBlocks",
     Repeat('\n', 4089) + "ABCD z\r\nEFGH next\r\n",
     {{"ABCD", "z"}, {"EFGH", "next"}}},
    {"CarriageReturnAtTheEndOfAReadBlock",
     Repeat('\n', 4089) + "ABCD z\rw\r\n",
     {{"ABCD", "z\rw"}}},
    {"EmptyFileHasNoRow", "", {}},
    {"OnlyShortLinesGiveNoRow", "ABCD\r\n\r\nAB \r\nWXYZ \r\n", {}},
};

void PrintTo(const ReadCase& c, std::ostream* pOut) {
    *pOut << c.szName;
}

class ReadingRules : public CatalogueTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadingRules, FileGivesTheseRowsAndIsLeftAsItWas) {
    const ReadCase& c = GetParam();
    WriteBytes("types.ini", c.file);

    TypeTable table;
    LoadTypeTable(table);

    // A file without a usable row leaves the program with the built-in types.
    EXPECT_EQ(ExactRows(table), Exact(c.rows.empty() ? kBuiltIn : c.rows));
    EXPECT_EQ(ReadBytes("types.ini"), c.file);
    EXPECT_EQ(Listing(m_dir), std::set<std::string>{"types.ini"});
    EXPECT_TRUE(m_asserts.empty());
}

TEST_P(ReadingRules, TextAndStreamReadersAgree) {
    const ReadCase& c = GetParam();
    TypeTable fromText;
    const int nText = ReadTypeRows(c.file, fromText.m_aTypes);
    EXPECT_EQ(ExactRows(fromText.m_aTypes, nText), Exact(c.rows));

    TypeTable fromStream;
    std::istringstream in(c.file);
    const int nStream = ReadTypeRows(in, fromStream.m_aTypes);
    EXPECT_EQ(ExactRows(fromStream.m_aTypes, nStream), Exact(c.rows));
}

INSTANTIATE_TEST_SUITE_P(Catalogue, ReadingRules, ::testing::ValuesIn(kReadCases),
                         [](const ::testing::TestParamInfo<ReadCase>& info) {
                             return std::string(info.param.szName);
                         });

// ---- Files that exist but cannot be read. The tests run as root, who may read
// any mode, so these are made of things that no one can read as a text file.

struct UnreadableCase {
    const char* szName;
    std::function<void()> make;
};

const UnreadableCase kUnreadableCases[] = {
    {"Directory", [] { fs::create_directory("types.ini"); }},
    {"DanglingLink", [] { fs::create_symlink("absent.ini", "types.ini"); }},
    {"LinkLoop", [] { fs::create_symlink("types.ini", "types.ini"); }},
    // Opening a pipe for reading waits for a writer: start-up would hang.
    {"Pipe", [] { ASSERT_EQ(mkfifo("types.ini", 0644), 0); }},
    // A regular file whose first read fails with an I/O error.
    {"ReadError", [] { fs::create_symlink("/proc/self/mem", "types.ini"); }},
};

void PrintTo(const UnreadableCase& c, std::ostream* pOut) {
    *pOut << c.szName;
}

class UnreadableFile : public CatalogueTest,
                       public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(UnreadableFile, IsLeftAloneAndTheBuiltInRowsAreUsed) {
    GetParam().make();
    const fs::file_type type = fs::symlink_status("types.ini").type();

    // A load that waits on a pipe ends the test program rather than hanging it.
    alarm(10);
    TypeTable table;
    LoadTypeTable(table);
    alarm(0);

    EXPECT_EQ(ExactRows(table), Exact(kBuiltIn));
    EXPECT_EQ(fs::symlink_status("types.ini").type(), type);
    // Nothing was created, neither beside it nor through a link.
    EXPECT_EQ(Listing(m_dir), std::set<std::string>{"types.ini"});
    if (type == fs::file_type::directory) {
        EXPECT_TRUE(fs::is_empty("types.ini"));
    }
    // An existing file is not a failed creation.
    EXPECT_TRUE(m_asserts.empty());
}

INSTANTIATE_TEST_SUITE_P(Catalogue, UnreadableFile, ::testing::ValuesIn(kUnreadableCases),
                         [](const ::testing::TestParamInfo<UnreadableCase>& info) {
                             return std::string(info.param.szName);
                         });

TEST_F(CatalogueTest, MissingFileThatCannotBeCreatedGivesTheBuiltInRows) {
    TypeTable table;
    LoadTypeTable(table, "no-such-folder/types.ini");

    EXPECT_EQ(ExactRows(table), Exact(kBuiltIn));
    EXPECT_TRUE(Listing(m_dir).empty());
#ifndef NDEBUG
    EXPECT_EQ(m_asserts, std::vector<std::string>{"!out.fail()"});
#endif
}

// Programs started at once in a folder without types.ini: each either finds no
// file and writes one, or finds a whole one. No program and no other reader
// ever sees a file that is still being written, and no temporary file stays.
TEST_F(CatalogueTest, StartsAtOnceInAnEmptyFolderAllSeeTheWholeFile) {
    std::string whole;
    for (const auto& [tag, description] : kBuiltIn) {
        whole += tag + " " + description + "\r\n";
    }
    constexpr int kRounds = 100;
    constexpr int kStarts = 4;
    std::vector<std::string> faults;
    for (int nRound = 0; nRound < kRounds && faults.empty(); ++nRound) {
        const fs::path dir = m_dir / std::to_string(nRound);
        fs::create_directory(dir);
        const std::string path = (dir / "types.ini").string();
        std::vector<TypeTable> tables(kStarts);
        std::atomic<int> nWaiting = kStarts + 1;
        std::atomic<bool> bDone = false;
        std::vector<std::string> seen; // what the reader found, when it was not the whole file
        std::vector<std::thread> threads;
        for (int i = 0; i < kStarts; ++i) {
            threads.emplace_back([&, i] {
                for (--nWaiting; nWaiting > 0;) {
                }
                LoadTypeTable(tables[i], path.c_str());
            });
        }
        // A reader that only looks at the bytes, over and over.
        threads.emplace_back([&] {
            for (--nWaiting; nWaiting > 0;) {
            }
            while (!bDone) {
                std::ifstream in(path, std::ios::binary);
                if (in) {
                    std::string bytes(std::istreambuf_iterator<char>(in), {});
                    if (bytes != whole) {
                        seen.push_back(std::move(bytes));
                        return;
                    }
                }
            }
        });
        for (int i = 0; i < kStarts; ++i) {
            threads[i].join();
        }
        bDone = true;
        threads.back().join();

        const std::string round = "round " + std::to_string(nRound) + ": ";
        for (const TypeTable& table : tables) {
            if (ExactRows(table) != Exact(kBuiltIn)) {
                faults.push_back(round + "a start took " + std::to_string(table.m_nTypeCount) +
                                 " rows");
            }
        }
        for (const std::string& bytes : seen) {
            faults.push_back(round + "a reader saw " + std::to_string(bytes.size()) + " bytes");
        }
        if (Listing(dir) != std::set<std::string>{"types.ini"}) {
            faults.push_back(round + std::to_string(Listing(dir).size()) + " files in the folder");
        }
    }
    for (const std::string& fault : faults) {
        ADD_FAILURE() << fault;
    }
    EXPECT_TRUE(m_asserts.empty());
}

// A file that cannot be written whole (the file size limit here, a full disk
// elsewhere) leaves nothing behind: no part of a types.ini that later starts
// would take for the user's, and no temporary file. The rows come from memory.
TEST_F(CatalogueTest, AFileThatCannotBeWrittenWholeLeavesNothingBehind) {
    const auto startUnderTheLimit = [this] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit = {.rlim_cur = 200, .rlim_max = 200};
        setrlimit(RLIMIT_FSIZE, &limit);
        TypeTable table;
        LoadTypeTable(table);
        const int nResult =
            (ExactRows(table) == Exact(kBuiltIn) ? 0 : 1) | (Listing(m_dir).empty() ? 0 : 2);
        // The child's own folder: its TearDown never runs.
        fs::remove_all(m_dir);
        std::exit(nResult);
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(startUnderTheLimit(), ::testing::ExitedWithCode(0), "");
}

// A stream buffer that hands out its text and then fails, as a broken device would.
class FailingBuffer : public std::streambuf {
public:
    explicit FailingBuffer(std::string text) : m_text(std::move(text)) {
        setg(m_text.data(), m_text.data(), m_text.data() + m_text.size());
    }

protected:
    int_type underflow() override { throw std::runtime_error("read error"); }

private:
    std::string m_text;
};

TEST(CatalogueReader, ReadErrorEndsReadingWithTheRowsTakenSoFar) {
    FailingBuffer buffer("ABCD one\r\nEFGH two\r\nIJKL cut off");
    std::istream in(&buffer);
    TypeTable table;
    const int nRows = ReadTypeRows(in, table.m_aTypes);
    EXPECT_TRUE(in.bad());
    // The interrupted line is not a last line without a line end.
    EXPECT_EQ(ExactRows(table.m_aTypes, nRows), Exact({{"ABCD", "one"}, {"EFGH", "two"}}));
}

TEST(CatalogueReader, RowsFromTheCountOnAreNotTouched) {
    TypeTable table;
    std::memset(table.m_aTypes, 'x', sizeof table.m_aTypes);
    const int nRows = ReadTypeRows(ManyRows(3), table.m_aTypes);
    ASSERT_EQ(nRows, 3);
    for (int i = nRows; i < kMaxTypeCount; ++i) {
        EXPECT_EQ(std::string(table.m_aTypes[i].szTag, 5), "xxxxx") << "row " << i;
    }
}

// ---- The lookup that the tree and the command-line tool share.

TEST(CatalogueLookup, FirstRowWithExactlyThatTag) {
    TypeTable table;
    table.m_nTypeCount =
        ReadTypeRows("BINA raw\nbina low\nBINA again\n???? unnamed\nHIDE x\n", table.m_aTypes);
    ASSERT_EQ(table.m_nTypeCount, 5);
    table.m_nTypeCount = 4; // the last row read is not a valid row

    const std::pair<const char*, int> kCases[] = {
        {"BINA", 0}, {"bina", 1},   {"????", 3},  {"Bina", -1},
        {"BIN", -1}, {"BINAX", -1}, {"HIDE", -1}, {"", -1},
    };
    for (const auto& [szTag, nIndex] : kCases) {
        EXPECT_EQ(FindTypeIndex(table, szTag), nIndex) << '"' << szTag << '"';
    }
    EXPECT_EQ(FindTypeIndex(table, nullptr), -1);
    EXPECT_EQ(FindTypeIndex(TypeTable{}, ""), -1);
}

// The key stands in for comparing tags as texts: the bytes behind a NUL never count.
TEST(CatalogueLookup, TagKeysAreEqualExactlyWhenTheTagTextsAre) {
    const char kTags[][5] = {"BINA",  "bina", "BIN\0", "BI\0A",
                             "BI\0B", "",     "\0XYZ", "\xff\x80\x61\x62"};
    for (const char* szA : kTags) {
        for (const char* szB : kTags) {
            EXPECT_EQ(TypeTagKey(szA) == TypeTagKey(szB), std::strcmp(szA, szB) == 0)
                << '"' << szA << "\" \"" << szB << '"';
        }
    }
}

} // namespace
