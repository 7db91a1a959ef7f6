// tagrove-cli check, and list, find and check over many files, through the
// real executable: each problem check reports on a file that has it, a
// broken file among sound ones, the same rows in the same order whatever the
// number of threads, and the walk of -r.
#include "tests/unit/clirun.h"
#include "tools/datgen/datgen.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace clitest;

// Fixtures whose data base is 0, so that a data offset is the data position.
datgen::Layout Absolute(std::vector<datgen::Resource> resources) {
    datgen::Layout layout;
    layout.resources = std::move(resources);
    layout.nDataWord = 8;
    layout.bWriteData = true;
    return layout;
}

datgen::Resource Named(const char* szCode, const char* szTag, std::string name,
                       std::uint32_t nSize = 0) {
    return {.strCode = szCode, .strTag = szTag, .strName = std::move(name), .nSize = nSize};
}

std::string Text(std::uint64_t nValue) {
    return std::to_string(nValue);
}

class CheckTest : public CliRunTest {};

struct CheckCase {
    const char* szWhat;
    std::string file;
    std::string out;
    int nStatus = 0;
    std::string err = "";
};

TEST_F(CheckTest, ReportsEachProblemWithTheResourceAndTheNumbers) {
    Write(datgen::Build(
              Absolute({Named("C001", "TXMP", "wall", 4), Named("C002", "SNDD", "door", 2)})),
          "sound.dat");

    datgen::Layout pastEnd =
        Absolute({Named("C001", "TXMP", "wall", 4), Named("C002", "SNDD", "door", 16)});
    pastEnd.resources[1].nDataOffset = 1000;
    const std::uint64_t nPastEndSize = fs::file_size(Write(datgen::Build(pastEnd), "pastend.dat"));

    datgen::Layout header =
        Absolute({Named("C001", "TXMP", "wall", 8), Named("C002", "SNDD", "door")});
    header.resources[0].nDataOffset = 60;
    Write(datgen::Build(header), "header.dat");

    datgen::Layout overlap =
        Absolute({Named("C001", "TXMP", "wall", 10), Named("C002", "SNDD", "door", 10)});
    overlap.resources[0].nDataOffset = 200;
    overlap.resources[1].nDataOffset = 205;
    overlap.nGap = 300;
    Write(datgen::Build(overlap), "overlap.dat");

    Write(datgen::Build(Absolute({Named("SAME", "TXMP", "wall"), Named("SAME", "SNDD", "door")})),
          "codes.dat");

    // Resource 1's name record is read from the table's first bytes: the tag
    // is resource 0's code, the name its data offset 0, an empty text.
    datgen::Built nameInTable =
        datgen::Build(Absolute({Named("TXMP", "TXMP", "wall"), Named("C002", "SNDD", "door")}));
    nameInTable.image.PutDword(64 + 4, 0);
    nameInTable.image.PutDword(64 + 20 + 8, static_cast<std::uint32_t>(64 - nameInTable.nNamesPos));
    Write(nameInTable, "nametable.dat");

    Write(datgen::Build(Absolute({Named("C001", "ZZZZ", "wall")})), "tags.dat");
    Write(datgen::Build(Absolute({Named("C001", "TXMP", "caf\xE9")})), "names.dat");
    Write(datgen::Build(Absolute({Named("C001", "TXMP", "wall"), Named("C002", "SNDD", "wall"),
                                  Named("C003", "TXMP", "wall")})),
          "pairs.dat");

    const datgen::Built tooLong = datgen::Build(
        Absolute({Named("C001", "TXMP", "wall"), Named("C002", "TXMP", std::string(33, 'n'))}));
    Write(tooLong, "long.dat");
    const std::string kTooLong = "File Format Error: TAG NAME string exceded maximum length of 32.";
    datgen::Built tooShort = datgen::Build(datgen::Layout{});
    tooShort.image.Truncate(10);
    Write(tooShort, "short.dat");

    const std::vector<CheckCase> cases = {
        {"a sound file", "sound.dat", "sound.dat: loaded 2 resources\nsound.dat: OK\n"},
        {"data past the end of the file: an error", "pastend.dat",
         "pastend.dat: loaded 2 resources\n"
         "pastend.dat: resource 1: error: data past the end of the file: 16 bytes at 1000, and "
         "the file holds " +
             Text(nPastEndSize) +
             "\n"
             "pastend.dat: FAILED: 1 error, 0 warnings\n",
         1},
        {"data over the header and the table: two errors", "header.dat",
         "header.dat: loaded 2 resources\n"
         "header.dat: resource 0: error: data overlaps the header (bytes 0 to 63): 8 bytes at 60\n"
         "header.dat: resource 0: error: data overlaps the descriptor table (bytes 64 to 103): 8 "
         "bytes at 60\n"
         "header.dat: FAILED: 2 errors, 0 warnings\n",
         1},
        {"data shared by two resources: a warning", "overlap.dat",
         "overlap.dat: loaded 2 resources\n"
         "overlap.dat: resource 1: warning: data overlaps that of resource 0: 10 bytes at 205\n"
         "overlap.dat: OK, 1 warning\n"},
        {"a duplicate code", "codes.dat",
         "codes.dat: loaded 2 resources\n"
         "codes.dat: resource 1: warning: code 'SAME' is also that of resource 0\n"
         "codes.dat: OK, 1 warning\n"},
        {"a name position inside the table", "nametable.dat",
         "nametable.dat: loaded 2 resources\n"
         "nametable.dat: resource 1: warning: name position 64 lies inside the descriptor table "
         "(bytes 64 to 103)\n"
         "nametable.dat: OK, 1 warning\n"},
        {"a tag the catalogue does not know", "tags.dat",
         "tags.dat: loaded 1 resource\n"
         "tags.dat: resource 0: warning: tag 'ZZZZ' is not in the type catalogue\n"
         "tags.dat: OK, 1 warning\n"},
        {"a name that is not printable", "names.dat",
         "names.dat: loaded 1 resource\n"
         "names.dat: resource 0: warning: name 'caf\\xE9' holds bytes that are not printable\n"
         "names.dat: OK, 1 warning\n"},
        {"a duplicate tag and name; one name under two tags is none", "pairs.dat",
         "pairs.dat: loaded 3 resources\n"
         "pairs.dat: resource 2: warning: tag 'TXMP' and name 'wall' are also those of resource "
         "0\n"
         "pairs.dat: OK, 1 warning\n"},
        {"a failed load: where it stopped, and the library's text on both streams", "long.dat",
         "long.dat: load failed at descriptor 1, byte " + Text(*tooLong.aNamePos[1]) + ": " +
             kTooLong + "\nlong.dat: FAILED: 1 error, 0 warnings\n",
         1, "tagrove-cli: long.dat: " + kTooLong + "\n"},
        {"a file that is not there: not opened, with the system's reason", "missing.dat",
         "missing.dat: not opened: Unable to open file. (No such file or directory)\n"
         "missing.dat: FAILED: 1 error, 0 warnings\n",
         1, "tagrove-cli: missing.dat: Unable to open file. (No such file or directory)\n"},
        {"a file shorter than its header says so", "short.dat",
         "short.dat: load failed in the header: File Format Error: unexpected end of file. (the "
         "file holds 10 bytes; its header takes 64)\n"
         "short.dat: FAILED: 1 error, 0 warnings\n",
         1,
         "tagrove-cli: short.dat: File Format Error: unexpected end of file. (the file holds 10 "
         "bytes; its header takes 64)\n"},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.szWhat);
        const Result result = Run({"check", c.file});
        EXPECT_EQ(result.nStatus, c.nStatus);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
    }

    // The same report for scripts.
    const Result json = Run({"check", "--format", "json", "overlap.dat", "long.dat"});
    EXPECT_EQ(json.nStatus, 1);
    EXPECT_EQ(json.out,
              "[\n"
              "  {\"path\":\"long.dat\",\"ok\":false,\"errors\":1,\"warnings\":0,\"loaded\":false,"
              "\"opened\":true,\"load_error\":\"" +
                  kTooLong + "\",\"stopped_at\":{\"descriptor\":1,\"offset\":" +
                  Text(*tooLong.aNamePos[1]) + ",\"part\":\"name\"},\"resources\":1,\"size\":" +
                  Text(fs::file_size(m_dir / "long.dat")) +
                  ",\"problems\":[]},\n"
                  "  {\"path\":\"overlap.dat\",\"ok\":true,\"errors\":0,\"warnings\":1,"
                  "\"loaded\":true,\"opened\":true,\"load_error\":null,\"stopped_at\":null,"
                  "\"resources\":2,"
                  "\"size\":" +
                  Text(fs::file_size(m_dir / "overlap.dat")) +
                  ",\"problems\":[\n"
                  "    {\"index\":1,\"severity\":\"warning\",\"problem\":\"data_overlap\","
                  "\"other\":0,\"text\":\"data overlaps that of resource 0: 10 bytes at 205\"}\n"
                  "  ]}\n"
                  "]\n");
    EXPECT_EQ(json.err, "tagrove-cli: long.dat: " + kTooLong + "\n");

    // Every operand has its object, in the order of the paths, whether it was
    // read or not, on one thread or several.
    const std::string unread =
        "[\n"
        "  {\"path\":\".\",\"ok\":false,\"errors\":1,\"warnings\":0,\"loaded\":false,"
        "\"opened\":false,\"load_error\":\"is a directory: -r reads the .dat files in it\","
        "\"stopped_at\":null,\"resources\":0,\"size\":null,\"problems\":[]},\n"
        "  {\"path\":\"missing.dat\",\"ok\":false,\"errors\":1,\"warnings\":0,\"loaded\":false,"
        "\"opened\":false,\"load_error\":\"Unable to open file. (No such file or directory)\","
        "\"stopped_at\":null,\"resources\":0,\"size\":null,\"problems\":[]},\n"
        "  {\"path\":\"short.dat\",\"ok\":false,\"errors\":1,\"warnings\":0,\"loaded\":false,"
        "\"opened\":true,\"load_error\":\"File Format Error: unexpected end of file. (the file "
        "holds 10 bytes; its header takes 64)\",\"stopped_at\":{\"descriptor\":0,\"offset\":0,"
        "\"part\":\"header\"},\"resources\":0,\"size\":10,\"problems\":[]}\n"
        "]\n";
    for (const char* szJobs : {"1", "3"}) {
        SCOPED_TRACE(szJobs);
        const Result result =
            Run({"check", "--format", "json", "-j", szJobs, "short.dat", ".", "missing.dat"});
        EXPECT_EQ(result.nStatus, 1);
        EXPECT_EQ(result.out, unread);
    }
    fs::create_directory(m_dir / "empty");
    EXPECT_EQ(Run({"check", "-r", "--format", "json", "empty"}).out, "[\n]\n");
}

class ManyFilesTest : public CliRunTest {
protected:
    void SetUp() override {
        CliRunTest::SetUp();
        Write(datgen::Build(
                  Absolute({Named("C001", "TXMP", "wall", 4), Named("C002", "SNDD", "door", 2)})),
              "a.dat");
        // The load stops at the third name; the two before it repeat a pair.
        Write(datgen::Build(Absolute({Named("C001", "TXMP", "bent"), Named("C002", "TXMP", "bent"),
                                      Named("C003", "TXMP", std::string(33, 'n'))})),
              "b.dat");
        Write(datgen::Build(Absolute({Named("C001", "M3GM", "door", 1)})), "c.dat");
    }
};

TEST_F(ManyFilesTest, ABrokenFileIsReportedAndTheOthersStillShown) {
    const std::string kBroken = "tagrove-cli: b.dat: File Format Error: TAG NAME string exceded "
                                "maximum length of 32.\n";
    const std::vector<CheckCase> cases = {
        {"list: a path column, files sorted whatever the order given", "list c.dat b.dat a.dat",
         "path\tindex\tcode\ttag\ttype\tname\tsize\tdata_pos\tdata_pos_hex\n"
         "a.dat\t0\tC001\tTXMP\tTexture Maps\twall\t4\t104\t0x00000068\n"
         "a.dat\t1\tC002\tSNDD\tSounds\tdoor\t2\t108\t0x0000006C\n"
         "c.dat\t0\tC001\tM3GM\t3D Objects\tdoor\t1\t84\t0x00000054\n",
         1, kBroken},
        {"list --partial: the rows read before the failure too, as CSV",
         "list --partial --format csv a.dat b.dat",
         "path,index,code,tag,type,name,size,data_pos,data_pos_hex\n"
         "a.dat,0,C001,TXMP,Texture Maps,wall,4,104,0x00000068\n"
         "a.dat,1,C002,SNDD,Sounds,door,2,108,0x0000006C\n"
         "b.dat,0,C001,TXMP,Texture Maps,bent,0,124,0x0000007C\n"
         "b.dat,1,C002,TXMP,Texture Maps,bent,0,124,0x0000007C\n",
         1, kBroken},
        {"find as JSON: one array, the path first in every object",
         "find --format json a.dat b.dat c.dat DOOR",
         "[\n"
         "  {\"path\":\"a.dat\",\"index\":1,\"code\":\"C002\",\"tag\":\"SNDD\",\"type\":"
         "\"Sounds\",\"name\":\"door\",\"size\":2,\"data_pos\":108,\"data_pos_hex\":"
         "\"0x0000006C\"},\n"
         "  {\"path\":\"c.dat\",\"index\":0,\"code\":\"C001\",\"tag\":\"M3GM\",\"type\":"
         "\"3D Objects\",\"name\":\"door\",\"size\":1,\"data_pos\":84,\"data_pos_hex\":"
         "\"0x00000054\"}\n"
         "]\n",
         1, kBroken},
        {"check: a verdict per file", "check a.dat b.dat c.dat",
         "a.dat: loaded 2 resources\na.dat: OK\n"
         "b.dat: load failed at descriptor 2, byte 142: File Format Error: TAG NAME string "
         "exceded maximum length of 32.\n"
         "b.dat: resource 1: warning: tag 'TXMP' and name 'bent' are also those of resource 0\n"
         "b.dat: FAILED: 1 error, 1 warning\n"
         "c.dat: loaded 1 resource\nc.dat: OK\n",
         1, kBroken},
        {"a directory without -r, among files: its own verdict", "check . a.dat",
         ".: is a directory: -r reads the .dat files in it\n"
         ".: FAILED: 1 error, 0 warnings\n"
         "a.dat: loaded 2 resources\na.dat: OK\n",
         1, "tagrove-cli: .: is a directory: -r reads the .dat files in it\n"},
        {"list: a directory alone, without -r", "list .", "", 1,
         "tagrove-cli: .: is a directory: -r reads the .dat files in it\n"},
        {"list: a directory among files is reported in its place", "list c.dat . -j 4",
         "path\tindex\tcode\ttag\ttype\tname\tsize\tdata_pos\tdata_pos_hex\n"
         "c.dat\t0\tC001\tM3GM\t3D Objects\tdoor\t1\t84\t0x00000054\n",
         1, "tagrove-cli: .: is a directory: -r reads the .dat files in it\n"},
        {"find: a match in one file of two, status 0", "find a.dat c.dat --format csv wall",
         "path,index,code,tag,type,name,size,data_pos,data_pos_hex\n"
         "a.dat,0,C001,TXMP,Texture Maps,wall,4,104,0x00000068\n"},
        {"find: no match in any file, status 1 as grep's", "find a.dat c.dat nothing -j 2",
         "path\tindex\tcode\ttag\ttype\tname\tsize\tdata_pos\tdata_pos_hex\n", 1},
        {"-j must be a number of 1 or more", "list -j 0 a.dat", "", 2,
         "tagrove-cli list: -j needs a number of 1 or more, not '0'\n"
         "Usage: tagrove-cli list FILE... [--format tsv|csv|json|jsonl] [--no-header] [--partial] "
         "[-r] [-j N] [--types PATH]\n"},
        {"check knows three formats", "check a.dat --format csv", "", 2,
         "tagrove-cli check: unknown format 'csv' (text, json or jsonl)\n"
         "Usage: tagrove-cli check FILE... [--format text|json|jsonl] [-r] [-j N] [--types "
         "PATH]\n"},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.szWhat);
        std::vector<std::string> args;
        std::istringstream words(c.file);
        for (std::string word; words >> word;) {
            args.push_back(word);
        }
        const Result result = Run(args);
        EXPECT_EQ(result.nStatus, c.nStatus);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
    }
}

// Files of very different sizes, the biggest first, so that threads finish
// them out of order; every number of threads gives the rows of the one-file
// runs, path first, files sorted.
TEST_F(ManyFilesTest, RowsComeInTheSameOrderWhateverTheThreads) {
    std::vector<std::string> args = {"list"};
    std::vector<std::string> names;
    for (int i = 0; i < 24; ++i) {
        const std::string name = "level" + std::string(1, static_cast<char>('a' + i)) + ".dat";
        datgen::Layout layout;
        layout.resources = datgen::ManyResources(i % 6 == 0 ? 20000 : 1 + 37 * i, 60, i + 1);
        Write(datgen::Build(layout), name.c_str());
        names.push_back(name);
    }
    args.insert(args.end(), names.rbegin(), names.rend());
    std::string expected = "path\tindex\tcode\ttag\ttype\tname\tsize\tdata_pos\tdata_pos_hex\n";
    for (const std::string& name : names) {
        const Result one = Run({"list", name});
        ASSERT_EQ(one.nStatus, 0);
        std::istringstream lines(one.out);
        std::string line;
        std::getline(lines, line); // the header
        while (std::getline(lines, line)) {
            expected += name + "\t" + line + "\n";
        }
    }
    for (const char* szJobs : {"1", "3", "16"}) {
        SCOPED_TRACE(szJobs);
        std::vector<std::string> withJobs = args;
        withJobs.insert(withJobs.end(), {"-j", szJobs});
        const Result result = Run(withJobs);
        EXPECT_EQ(result.nStatus, 0);
        EXPECT_EQ(result.err, "");
        EXPECT_TRUE(result.out == expected) << "rows differ from the one-file runs";
    }
}

TEST_F(ManyFilesTest, RecursionFindsDataFilesInAnyCaseAndEntersNoLinkedFolder) {
    fs::create_directories(m_dir / "game" / "sub");
    fs::create_directories(m_dir / "other");
    fs::copy_file(m_dir / "a.dat", m_dir / "game" / "L1.DAT");
    fs::copy_file(m_dir / "c.dat", m_dir / "game" / "sub" / "l2.Dat");
    fs::copy_file(m_dir / "c.dat", m_dir / "game" / "sub" / "l2.dat.bak");
    fs::copy_file(m_dir / "c.dat", m_dir / "other" / "o.dat");
    fs::create_directory_symlink("../other", m_dir / "game" / "linked");
    fs::create_directory_symlink("..", m_dir / "game" / "sub" / "up"); // a loop
    fs::create_symlink("sub/l2.Dat", m_dir / "game" / "alias.dat");    // a file: read

    const Result result = Run({"check", "-r", "game"});
    EXPECT_EQ(result.nStatus, 0) << result.err;
    EXPECT_EQ(result.out, "game/L1.DAT: loaded 2 resources\ngame/L1.DAT: OK\n"
                          "game/alias.dat: loaded 1 resource\ngame/alias.dat: OK\n"
                          "game/sub/l2.Dat: loaded 1 resource\ngame/sub/l2.Dat: OK\n");
    EXPECT_EQ(result.err, "");

    // -r alone gives the path column, however many files the walk finds.
    fs::create_directory(m_dir / "one");
    fs::copy_file(m_dir / "c.dat", m_dir / "one" / "c.dat");
    const Result one = Run({"list", "--recursive", "one"});
    EXPECT_EQ(one.out, "path\tindex\tcode\ttag\ttype\tname\tsize\tdata_pos\tdata_pos_hex\n"
                       "one/c.dat\t0\tC001\tM3GM\t3D Objects\tdoor\t1\t84\t0x00000054\n");

    fs::create_directory(m_dir / "empty");
    const Result none = Run({"check", "-r", "empty"});
    EXPECT_EQ(none.nStatus, 1);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, "tagrove-cli check: found no .dat file to read\n");
}

// Paths are shown as the file system holds them: UTF-8 as its characters, a
// byte that is not UTF-8 as itself (\xNN, or in JSON the lone surrogate that
// stands for it), a control character never raw.
TEST_F(ManyFilesTest, PathsAreTheFileSystemsBytesReadAsUtf8) {
    fs::create_directory(m_dir / "p");
    for (const char* szName : {"\xC3\xA9.dat", "lat\xE9.dat", "\xF0\x9F\x98\x80.dat", "a\nb.dat"}) {
        fs::copy_file(m_dir / "c.dat", m_dir / "p" / szName);
    }
    fs::create_directory(m_dir / "p" / "\xC3\xA9t\xE9");
    const std::string row = "\t0\tC001\tM3GM\t3D Objects\tdoor\t1\t84\t0x00000054\n";
    const Result tsv = Run({"list", "-r", "p"});
    EXPECT_EQ(tsv.out, "path\tindex\tcode\ttag\ttype\tname\tsize\tdata_pos\tdata_pos_hex\n"
                       "p/a\\x0Ab.dat" +
                           row + "p/lat\\xE9.dat" + row + "p/\xC3\xA9.dat" + row +
                           "p/\xF0\x9F\x98\x80.dat" + row);

    const Result json = Run({"check", "--format", "json", "p/lat\xE9.dat", "p/\xC3\xA9.dat",
                             "p/\xF0\x9F\x98\x80.dat", "p/\xC3\xA9t\xE9"});
    for (const char* szShown :
         {"{\"path\":\"p/lat\\uDCE9.dat\"", "{\"path\":\"p/\\u00E9.dat\"",
          "{\"path\":\"p/\\uD83D\\uDE00.dat\"", "{\"path\":\"p/\\u00E9t\\uDCE9\""}) {
        EXPECT_NE(json.out.find(szShown), std::string::npos) << szShown << " in " << json.out;
    }
    EXPECT_EQ(json.err,
              "tagrove-cli: p/\xC3\xA9t\\xE9: is a directory: -r reads the .dat files in it\n");

    const Result extract = Run({"extract", "c.dat", "--all", "--dry-run", "-C", "\xC3\xA9\xE9"});
    EXPECT_EQ(extract.out, "\xC3\xA9\\xE9/M3GM/door\n\xC3\xA9\\xE9/manifest.jsonl\n");
    EXPECT_EQ(extract.err,
              "tagrove-cli extract: 1 resource, 1 byte, would be written into '\xC3\xA9\\xE9'\n");
}

TEST_F(CheckTest, HelpTellsTheChecksAndTheOptions) {
    const Result result = Run({"check", "--help"});
    EXPECT_EQ(result.nStatus, 0);
    EXPECT_EQ(result.out.rfind("Usage: tagrove-cli check FILE... [--format text|json|jsonl] [-r] "
                               "[-j N] [--types PATH]\n",
                               0),
              0u)
        << result.out;
    EXPECT_NE(result.out.find("-j, --jobs N"), std::string::npos);
    EXPECT_EQ(Run({"help", "check"}).out, result.out);
}

} // namespace
