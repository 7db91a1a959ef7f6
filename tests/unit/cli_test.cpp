// tagrove-cli through the real executable, on files written by datgen: what
// each command prints, the exact text and exit status of every failure, the
// escapes of the file's bytes (and that every format gives them back whole),
// the catalogue it picks, and what extract writes or refuses to write.
#include "base/wholefile.h"
#include "datlib/datlib.h"
#include "tests/unit/clirun.h"
#include "tools/datgen/datgen.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

using namespace clitest;

constexpr char kHeader[] = "index\tcode\ttag\ttype\tname\tsize\tdata_pos\tdata_pos_hex\n";
constexpr char kCsvHeader[] = "index,code,tag,type,name,size,data_pos,data_pos_hex\n";

// A name with a byte above 127, a backslash, a tab, a comma and a double quote.
const std::string kOddName = "caf\xE9\\x\ty,\"q";

class CliTest : public CliRunTest {
protected:
    void SetUp() override {
        CliRunTest::SetUp();
        WriteMixed();
    }

    // Six resources: a known tag twice, an unknown tag with a zero byte in its
    // code, an unnamed resource, a "BINA" one and one with odd bytes. The data
    // area starts at 64 + 6 * 20 = 184.
    void WriteMixed() {
        datgen::Layout layout;
        layout.resources = {
            {.strCode = "C001", .strTag = "TXMP", .strName = "wall", .nSize = 4},
            {.strCode = std::string("AB\0D", 4),
             .strTag = "ZZZZ",
             .strName = "Wall_Big",
             .nSize = 2},
            {.strCode = "C003", .nSize = 0, .nFlags = 1},
            {.strCode = "C004", .strTag = "BINA", .strName = "blob", .nSize = 3},
            {.strCode = "C005", .strTag = "TXMP", .strName = "floor", .nSize = 1},
            {.strCode = "C006", .strTag = "SNDD", .strName = kOddName, .nSize = 5},
        };
        layout.bWriteData = true;
        datgen::Build(layout).image.Write(m_dir / "mixed.dat");
    }
};

struct OutputCase {
    const char* szWhat;
    std::vector<std::string> args;
    std::string out;
    int nStatus = 0; // 1 for a find that matches nothing, as grep's
};

TEST_F(CliTest, CommandsShowTheFileAsTheWindowDoes) {
    const std::string oddTsv = "caf\\xE9\\\\x\\x09y,\"q";
    const std::vector<OutputCase> cases = {
        {"list: every resource in table order, types from the built-in catalogue",
         {"list", "mixed.dat"},
         std::string(kHeader) +
             "0\tC001\tTXMP\tTexture Maps\twall\t4\t184\t0x000000B8\n"
             "1\tAB\tZZZZ\t\tWall_Big\t2\t188\t0x000000BC\n"
             "2\tC003\t????\tUnnamed Resources\t???\t0\t190\t0x000000BE\n"
             "3\tC004\tBINA\tRaw Binary Data\tblob\t3\t190\t0x000000BE\n"
             "4\tC005\tTXMP\tTexture Maps\tfloor\t1\t193\t0x000000C1\n"
             "5\tC006\tSNDD\tSounds\t" +
             oddTsv + "\t5\t194\t0x000000C2\n"},
        {"list as CSV: a field with a comma or a quote is quoted",
         {"list", "--format=csv", "mixed.dat"},
         std::string(kCsvHeader) + "0,C001,TXMP,Texture Maps,wall,4,184,0x000000B8\n"
                                   "1,AB,ZZZZ,,Wall_Big,2,188,0x000000BC\n"
                                   "2,C003,????,Unnamed Resources,???,0,190,0x000000BE\n"
                                   "3,C004,BINA,Raw Binary Data,blob,3,190,0x000000BE\n"
                                   "4,C005,TXMP,Texture Maps,floor,1,193,0x000000C1\n"
                                   "5,C006,SNDD,Sounds,\"caf\\xE9\\\\x\\x09y,\"\"q\",5,194,"
                                   "0x000000C2\n"},
        {"tree: branches and their resources in the window's order, the counts",
         {"tree", "mixed.dat"},
         "Raw Binary Data\t1\n\t3\tblob\n"
         "Sounds\t1\n\t5\t" +
             oddTsv +
             "\n"
             "Texture Maps\t2\n\t4\tfloor\n\t0\twall\n"
             "Unknown Data Types\t1\n\t1\tWall_Big\n"
             "Unnamed Resources\t1\n\t2\t???\n"},
        {"find without case: the text is folded too",
         {"find", "mixed.dat", "WALL"},
         std::string(kHeader) + "0\tC001\tTXMP\tTexture Maps\twall\t4\t184\t0x000000B8\n"
                                "1\tAB\tZZZZ\t\tWall_Big\t2\t188\t0x000000BC\n"},
        {"find with case",
         {"find", "--match-case", "mixed.dat", "Wall"},
         std::string(kHeader) + "1\tAB\tZZZZ\t\tWall_Big\t2\t188\t0x000000BC\n"},
        {"find with case and a capital the names do not hold",
         {"find", "mixed.dat", "WALL", "--match-case"},
         kHeader,
         1},
        {"find: an empty text matches every name",
         {"find", "mixed.dat", "", "--format", "csv"},
         std::string(kCsvHeader) + "0,C001,TXMP,Texture Maps,wall,4,184,0x000000B8\n"
                                   "1,AB,ZZZZ,,Wall_Big,2,188,0x000000BC\n"
                                   "2,C003,????,Unnamed Resources,???,0,190,0x000000BE\n"
                                   "3,C004,BINA,Raw Binary Data,blob,3,190,0x000000BE\n"
                                   "4,C005,TXMP,Texture Maps,floor,1,193,0x000000C1\n"
                                   "5,C006,SNDD,Sounds,\"caf\\xE9\\\\x\\x09y,\"\"q\",5,194,"
                                   "0x000000C2\n"},
        {"find: only A to Z fold", {"find", "mixed.dat", "\xC9"}, kHeader, 1},
        {"find: the bytes of a name, a byte above 127 included",
         {"find", "mixed.dat", "\xE9\\X", "--format", "json"},
         "[\n  {\"index\":5,\"code\":\"C006\",\"tag\":\"SNDD\",\"type\":\"Sounds\","
         "\"name\":\"caf\\u00E9\\\\x\\u0009y,\\\"q\",\"size\":5,\"data_pos\":194,"
         "\"data_pos_hex\":\"0x000000C2\"}\n]\n"},
        {"find: a text that begins with a dash, after --",
         {"find", "mixed.dat", "--", "-wall"},
         kHeader,
         1},
        {"find: more than 32 characters match no name",
         {"find", "mixed.dat", std::string(33, 'a')},
         kHeader,
         1},
        {"find as JSON with no match",
         {"find", "mixed.dat", "nothing", "--format", "json"},
         "[]\n",
         1},
        {"info: the properties dialog's texts",
         {"info", "mixed.dat", "5"},
         "Name: " + oddTsv + "\nCode: C006\nType: SNDD\nSize: 5 bytes\nData Pos: 194\n"},
        {"info: a code up to its zero byte",
         {"info", "mixed.dat", "1"},
         "Name: Wall_Big\nCode: AB\nType: ZZZZ\nSize: 2 bytes\nData Pos: 188\n"},
        {"info by name: an unnamed resource",
         {"info", "--name", "???", "mixed.dat"},
         "Name: ???\nCode: C003\nType: ????\nSize: 0 bytes\nData Pos: 190\n"},
    };
    for (const OutputCase& c : cases) {
        SCOPED_TRACE(c.szWhat);
        const Result result = Run(c.args);
        EXPECT_EQ(result.nStatus, c.nStatus);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, "");
    }
}

struct FailureCase {
    const char* szWhat;
    std::vector<std::string> args;
    int nStatus;
    std::string err;
    std::string out = "";
};

TEST_F(CliTest, FailuresSayWhatWentWrongOnTheErrorStreamOnly) {
    // A name of 33 characters as the third resource: the load stops there.
    datgen::Layout tooLong;
    tooLong.resources = {{.strTag = "TXMP", .strName = "wall", .nSize = 7},
                         {.strTag = "TXMP", .strName = "floor"},
                         {.strTag = "TXMP", .strName = std::string(33, 'n')},
                         {.strTag = "TXMP", .strName = "never"}};
    Write(datgen::Build(tooLong), "long.dat");
    datgen::Built cut = datgen::Build(tooLong);
    cut.image.Truncate(*cut.aNamePos[1] + 2);
    Write(cut, "cut.dat");
    datgen::Layout twice;
    twice.resources = {{.strTag = "TXMP", .strName = "wall"},
                       {.strTag = "M3GM", .strName = "wall"},
                       {.strTag = "SNDD", .strName = "door"}};
    Write(datgen::Build(twice), "twice.dat");
    Write(datgen::Build(datgen::Layout{}), "empty.dat");
    datgen::Built tooShort = datgen::Build(datgen::Layout{});
    tooShort.image.Truncate(10);
    Write(tooShort, "short.dat");

    const std::string kTooLong = "tagrove-cli: long.dat: File Format Error: TAG NAME string "
                                 "exceded maximum length of 32.\n";
    const std::string kCut = "tagrove-cli: cut.dat: File Format Error: unexpected end of file.\n";
    // Data of the readable resources of long.dat starts at 64 + 4 * 20 = 144.
    const std::string partialRows = "0\tRSRC\tTXMP\tTexture Maps\twall\t7\t144\t0x00000090\n"
                                    "1\tRSRC\tTXMP\tTexture Maps\tfloor\t0\t144\t0x00000090\n";
    const std::string listUsage =
        "Usage: tagrove-cli list FILE... [--format tsv|csv|json|jsonl] [--no-header] [--partial] "
        "[-r] [-j N] [--types PATH]\n";
    const std::string infoUsage =
        "Usage: tagrove-cli info FILE (INDEX | --name NAME) [--types PATH]\n";
    const std::string extractUsage =
        "Usage: tagrove-cli extract FILE (RESOURCE... | --all | --tag TAG | --name PATTERN | -T "
        "LIST)... [--match-case] [-C DIR | -o OUT] [--force] [-k] [--dry-run] [-q] [-j N] "
        "[--types PATH]\n";

    const std::vector<FailureCase> cases = {
        // The library's own texts, with the system's reason, and nothing on the output.
        {"missing file",
         {"list", "missing.dat"},
         1,
         "tagrove-cli: missing.dat: Unable to open file. (No such file or directory)\n"},
        {"missing file, partial",
         {"list", "missing.dat", "--partial"},
         1,
         "tagrove-cli: missing.dat: Unable to open file. (No such file or directory)\n",
         kHeader},
        {"a directory",
         {"tree", "."},
         1,
         "tagrove-cli: .: Unable to open file. (Is a directory)\n"},
        {"shorter than the header",
         {"info", "short.dat", "0"},
         1,
         "tagrove-cli: short.dat: File Format Error: unexpected end of file. (the file holds 10 "
         "bytes; its header takes 64)\n"},
        {"name too long", {"list", "long.dat"}, 1, kTooLong},
        {"name too long, tree", {"tree", "long.dat"}, 1, kTooLong},
        {"name too long, find", {"find", "long.dat", "wall"}, 1, kTooLong},
        {"name too long, info", {"info", "long.dat", "0"}, 1, kTooLong},
        {"name too long, extract", {"extract", "long.dat", "0", "-o", "out.bin"}, 1, kTooLong},
        {"cut inside a name", {"list", "cut.dat", "--format", "json"}, 1, kCut},
        // --partial shows what was read before the failure; the status stays.
        {"partial list", {"list", "--partial", "long.dat"}, 1, kTooLong, kHeader + partialRows},
        {"partial list as JSON",
         {"list", "--partial", "cut.dat", "--format", "json"},
         1,
         kCut,
         "[\n  {\"index\":0,\"code\":\"RSRC\",\"tag\":\"TXMP\",\"type\":\"Texture Maps\","
         "\"name\":\"wall\",\"size\":7,\"data_pos\":144,\"data_pos_hex\":\"0x00000090\"}\n]\n"},
        {"partial tree: the unmatched branch is there, empty",
         {"tree", "long.dat", "--partial"},
         1,
         kTooLong,
         "Texture Maps\t2\n\t1\tfloor\n\t0\twall\nUnknown Data Types\t0\n"},
        // No such resource.
        {"index past the end",
         {"info", "mixed.dat", "6"},
         1,
         "tagrove-cli info: no resource has index 6: the indices run from 0 to 5\n"},
        {"index too big for any number",
         {"extract", "mixed.dat", "99999999999999999999999", "-o", "out.bin"},
         1,
         "tagrove-cli extract: no resource has index 99999999999999999999999: the indices run "
         "from 0 to 5\n"},
        {"index in an empty file",
         {"info", "empty.dat", "0"},
         1,
         "tagrove-cli info: no resource has index 0: the file holds none\n"},
        {"no such name",
         {"info", "mixed.dat", "--name", "WALL"},
         1,
         "tagrove-cli info: no resource is named 'WALL'\n"},
        {"a name two resources carry",
         {"extract", "twice.dat", "--name=wall", "-o", "w.bin"},
         1,
         "tagrove-cli extract: 2 resources are named 'wall' (indices 0, 1): give an index\n"},
        // Usage errors.
        {"no command", {}, 2, "tagrove-cli: no command given\nTry 'tagrove-cli --help'.\n"},
        {"unknown command",
         {"ls", "mixed.dat"},
         2,
         "tagrove-cli: unknown command 'ls'\nTry 'tagrove-cli --help'.\n"},
        {"missing FILE", {"list"}, 2, "tagrove-cli list: missing FILE\n" + listUsage},
        {"two files where one is taken",
         {"tree", "a.dat", "b.dat"},
         2,
         "tagrove-cli tree: unexpected argument 'b.dat'\n"
         "Usage: tagrove-cli tree FILE [--partial] [--types PATH]\n"},
        {"unknown option",
         {"list", "mixed.dat", "--fromat", "csv"},
         2,
         "tagrove-cli list: unknown option '--fromat'\n" + listUsage},
        {"an option of another command",
         {"find", "mixed.dat", "wall", "--partial"},
         2,
         "tagrove-cli find: unknown option '--partial'\n"
         "Usage: tagrove-cli find FILE... TEXT [--match-case] [--format tsv|csv|json|jsonl] "
         "[--no-header] [-r] [-j N] [--types PATH]\n"},
        {"missing TEXT",
         {"find", "mixed.dat"},
         2,
         "tagrove-cli find: missing TEXT\n"
         "Usage: tagrove-cli find FILE... TEXT [--match-case] [--format tsv|csv|json|jsonl] "
         "[--no-header] [-r] [-j N] [--types PATH]\n"},
        {"unknown format",
         {"list", "mixed.dat", "--format", "xml"},
         2,
         "tagrove-cli list: unknown format 'xml' (tsv, csv, json or jsonl)\n" + listUsage},
        {"option without its value",
         {"list", "mixed.dat", "--format"},
         2,
         "tagrove-cli list: option '--format' needs a value\n" + listUsage},
        {"flag with a value",
         {"list", "mixed.dat", "--partial=yes"},
         2,
         "tagrove-cli list: option '--partial' takes no value\n" + listUsage},
        {"INDEX not a number",
         {"info", "mixed.dat", "-1"},
         2,
         "tagrove-cli info: unknown option '-1'\n" + infoUsage},
        {"INDEX not a number, after --",
         {"info", "mixed.dat", "--", "x1"},
         2,
         "tagrove-cli info: INDEX must be a number, not 'x1'\n" + infoUsage},
        {"INDEX and a name",
         {"info", "mixed.dat", "1", "--name", "wall"},
         2,
         "tagrove-cli info: give INDEX or --name, not both\n" + infoUsage},
        {"neither INDEX nor a name",
         {"info", "mixed.dat"},
         2,
         "tagrove-cli info: missing INDEX or --name NAME\n" + infoUsage},
        {"extract with nothing chosen",
         {"extract", "mixed.dat", "-C", "out"},
         2,
         "tagrove-cli extract: missing RESOURCE, --all, --tag TAG, --name PATTERN or -T LIST\n" +
             extractUsage},
        {"extract keeping and replacing",
         {"extract", "mixed.dat", "--all", "-k", "--force"},
         2,
         "tagrove-cli extract: give -k or --force, not both\n" + extractUsage},
        {"extract keeping one OUT",
         {"extract", "mixed.dat", "0", "-k", "-o", "out.bin"},
         2,
         "tagrove-cli extract: -k keeps files in -C DIR, not -o OUT\n" + extractUsage},
        {"extract of a list to one OUT",
         {"extract", "mixed.dat", "-T", "list.txt", "-o", "out.bin"},
         2,
         "tagrove-cli extract: -o OUT takes one resource: RESOURCE or --name NAME\n" +
             extractUsage},
        {"extract of the standard input's list from the standard input",
         {"extract", "-", "-T", "-", "-C", "out"},
         2,
         "tagrove-cli extract: '-' (the standard input) can be read only once\n" + extractUsage},
        {"extract of many to one OUT",
         {"extract", "mixed.dat", "--all", "-o", "out.bin"},
         2,
         "tagrove-cli extract: -o OUT takes one resource: RESOURCE or --name NAME\n" +
             extractUsage},
        {"extract with an INDEX that is not a number",
         {"extract", "mixed.dat", "1", "x", "-C", "out"},
         2,
         "tagrove-cli extract: 'x' is neither an INDEX nor a TAG/NAME\n" + extractUsage},
        // INDEX is decimal digits and nothing else, for every command.
        {"an empty INDEX",
         {"info", "mixed.dat", ""},
         2,
         "tagrove-cli info: INDEX must be a number, not ''\n" + infoUsage},
        {"an empty INDEX to one OUT",
         {"extract", "mixed.dat", "", "-o", "-"},
         2,
         "tagrove-cli extract: '' is neither an INDEX nor a TAG/NAME\n" + extractUsage},
        {"a signed INDEX",
         {"info", "mixed.dat", "+1"},
         2,
         "tagrove-cli info: INDEX must be a number, not '+1'\n" + infoUsage},
        {"an INDEX after a space",
         {"extract", "mixed.dat", " 1", "-o", "out.bin"},
         2,
         "tagrove-cli extract: ' 1' is neither an INDEX nor a TAG/NAME\n" + extractUsage},
        {"a hex INDEX",
         {"extract", "mixed.dat", "0x1", "-C", "out"},
         2,
         "tagrove-cli extract: '0x1' is neither an INDEX nor a TAG/NAME\n" + extractUsage},
        // Before the command, only the options of every command.
        {"an unknown option before the command",
         {"--partial", "list", "mixed.dat"},
         2,
         "tagrove-cli: unknown option '--partial'\nTry 'tagrove-cli --help'.\n"},
        {"--types without its value before the command",
         {"--types"},
         2,
         "tagrove-cli: option '--types' needs a value\nTry 'tagrove-cli --help'.\n"},
        {"a catalogue that is not there",
         {"list", "mixed.dat", "--types", "none.ini"},
         2,
         "tagrove-cli list: cannot read the type catalogue 'none.ini': No such file or "
         "directory\n"},
        {"a catalogue that is a directory",
         {"info", "mixed.dat", "0", "--types", "."},
         2,
         "tagrove-cli info: cannot read the type catalogue '.': Is a directory\n"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.szWhat);
        const Result result = Run(c.args);
        EXPECT_EQ(result.nStatus, c.nStatus);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.out, c.out);
    }
    EXPECT_FALSE(fs::exists(m_dir / "out.bin"));
    EXPECT_FALSE(fs::exists(m_dir / "w.bin"));
    EXPECT_FALSE(fs::exists(m_dir / "out"));
}

TEST_F(CliTest, HelpAndVersionGoToTheOutput) {
    for (const char* szCommand : {"list", "tree", "find", "info", "extract"}) {
        SCOPED_TRACE(szCommand);
        // Help wins over anything else on the line.
        const Result result = Run({szCommand, "--bogus", "--help"});
        EXPECT_EQ(result.nStatus, 0);
        EXPECT_EQ(result.out.rfind(std::string("Usage: tagrove-cli ") + szCommand + " FILE", 0), 0u)
            << result.out;
        EXPECT_NE(result.out.find("--types PATH"), std::string::npos);
        EXPECT_EQ(result.err, "");
        // "help COMMAND" gives the same text.
        const Result asked = Run({"help", szCommand});
        EXPECT_EQ(asked.nStatus, 0);
        EXPECT_EQ(asked.out, result.out);
    }
    const Result unknown = Run({"help", "ls"});
    EXPECT_EQ(unknown.nStatus, 2);
    EXPECT_EQ(unknown.err, "tagrove-cli: unknown command 'ls'\nTry 'tagrove-cli --help'.\n");
    const Result help = Run({"--help"});
    EXPECT_EQ(help.nStatus, 0);
    EXPECT_EQ(help.out.rfind("Usage: tagrove-cli COMMAND FILE", 0), 0u) << help.out;

    const Result version = Run({"--version"});
    EXPECT_EQ(version.nStatus, 0);
    EXPECT_EQ(version.out.rfind("tagrove-cli ", 0), 0u);
    EXPECT_EQ(version.out.find_first_not_of("0123456789.", 12), version.out.size() - 1)
        << version.out;

    // Both anywhere before a "--", the command's help when there is one.
    const Result versionLast = Run({"list", "missing.dat", "--format", "xml", "--version"});
    EXPECT_EQ(versionLast.nStatus, 0);
    EXPECT_EQ(versionLast.out, version.out);
    EXPECT_EQ(Run({"--types", "x.ini", "--help", "extract"}).out, Run({"help", "extract"}).out);
    EXPECT_EQ(Run({"--help", "--bogus"}).out, help.out);
    const Result text = Run({"find", "mixed.dat", "--", "--help"});
    EXPECT_EQ(text.nStatus, 1); // no name holds it
    EXPECT_EQ(text.out, kHeader);

    // tree and info show texts one way only, and say so.
    for (const char* szCommand : {"tree", "info"}) {
        SCOPED_TRACE(szCommand);
        const std::string commandHelp = Run({"help", szCommand}).out;
        for (const char* szForm : {"TSV", "CSV", "JSON", "\\u00NN"}) {
            EXPECT_EQ(commandHelp.find(szForm), std::string::npos) << szForm;
        }
        EXPECT_NE(commandHelp.find("\\xNN"), std::string::npos);
    }
    // diff writes text or JSON, and tells of those two.
    const std::string diffHelp = Run({"help", "diff"}).out;
    for (const char* szForm : {"TSV", "CSV"}) {
        EXPECT_EQ(diffHelp.find(szForm), std::string::npos) << szForm;
    }
    EXPECT_NE(diffHelp.find("In the text form a backslash\nis shown as \\\\ and every byte "
                            "outside printable ASCII as \\xNN"),
              std::string::npos);
    EXPECT_NE(diffHelp.find("JSON is plain ASCII: such a byte is \\u00NN"), std::string::npos);
}

// Results that cannot be written are a failure with the system's reason, as
// coreutils report them: to a full device, or to an output the caller closed.
TEST_F(CliTest, AnOutputThatCannotBeWrittenFailsTheRun) {
    const std::string kFull = "write error: No space left on device\n";
    const struct {
        std::vector<std::string> args;
        std::string err;
        int nStatus = 1; // 2 for the commands that, as grep does, call it trouble
    } cases[] = {
        {{"--help"}, "tagrove-cli: " + kFull},
        {{"--version"}, "tagrove-cli: " + kFull},
        {{"help", "list"}, "tagrove-cli: " + kFull},
        {{"list", "--help"}, "tagrove-cli: " + kFull},
        {{"list", "mixed.dat"}, "tagrove-cli list: " + kFull},
        {{"list", "mixed.dat", "mixed.dat", "-j", "2"}, "tagrove-cli list: " + kFull},
        {{"tree", "mixed.dat"}, "tagrove-cli tree: " + kFull},
        {{"find", "mixed.dat", "wall", "--format", "json"}, "tagrove-cli find: " + kFull},
        {{"info", "mixed.dat", "0"}, "tagrove-cli info: " + kFull},
        {{"check", "mixed.dat"}, "tagrove-cli check: " + kFull},
        {{"extract", "mixed.dat", "0", "-o", "-"}, "tagrove-cli extract: " + kFull},
        {{"extract", "mixed.dat", "0", "-o", "x.bin", "--dry-run"},
         "tagrove-cli extract: " + kFull},
        {{"extract", "mixed.dat", "--all", "--dry-run", "-C", "out"},
         "tagrove-cli extract: 6 resources, 15 bytes, would be written into 'out'\n"
         "tagrove-cli extract: " +
             kFull},
        {{"diff", "mixed.dat", "mixed.dat"}, "tagrove-cli diff: " + kFull, 2},
        {{"grep", "x", "mixed.dat"}, "tagrove-cli grep: " + kFull, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.args.back());
        const Result result = Run(c.args, {.input = {}, .output = Streams::Output::kFullDevice});
        EXPECT_EQ(result.nStatus, c.nStatus);
        EXPECT_EQ(result.err, c.err);
    }
    const std::pair<std::vector<std::string>, const char*> closed[] = {
        {{"--version"}, "tagrove-cli: write error: Bad file descriptor\n"},
        {{"tree", "mixed.dat"}, "tagrove-cli tree: write error: Bad file descriptor\n"},
    };
    for (const auto& [args, szErr] : closed) {
        SCOPED_TRACE(args.front());
        const Result result = Run(args, {.input = {}, .output = Streams::Output::kClosed});
        EXPECT_EQ(result.nStatus, 1);
        EXPECT_EQ(result.err, szErr);
    }
    EXPECT_EQ(FilesHere(), std::vector<std::string>{"mixed.dat"});
}

// "-" is the standard input: through a pipe, which can be read only once,
// every command reads it as it reads the file, extract's data too.
TEST_F(CliTest, TheStandardInputIsReadAsTheFileItCarries) {
    const Streams piped = {.input = ReadFile(m_dir / "mixed.dat"), .output = {}};
    const std::vector<std::string> aSameAsTheFile[] = {
        {"list", "-", "--format", "json"}, {"tree", "-"}, {"info", "-", "5"}, {"find", "-", "WALL"},
        {"extract", "-", "5", "-o", "-"},
    };
    for (const std::vector<std::string>& args : aSameAsTheFile) {
        SCOPED_TRACE(args.front());
        std::vector<std::string> fromFile = args;
        fromFile[1] = "mixed.dat";
        const Result expected = Run(fromFile);
        ASSERT_EQ(expected.nStatus, 0);
        const Result result = Run(args, piped);
        EXPECT_EQ(result.nStatus, 0);
        EXPECT_EQ(result.out, expected.out);
        EXPECT_EQ(result.err, "");
    }

    // Among other files, "-" is a path like theirs, once.
    const Result check = Run({"check", "-", "mixed.dat"}, piped);
    EXPECT_EQ(check.out.rfind("-: loaded 6 resources\n", 0), 0u) << check.out;
    EXPECT_NE(check.out.find("\nmixed.dat: loaded 6 resources\n"), std::string::npos);
    const Result twice = Run({"list", "-", "-"}, piped);
    EXPECT_EQ(twice.nStatus, 2);
    EXPECT_EQ(
        twice.err.rfind("tagrove-cli list: '-' (the standard input) can be read only once\n", 0),
        0u);

    // The folder tree from a pipe holds what the one from the file holds.
    ASSERT_EQ(Run({"extract", "mixed.dat", "--all", "-C", "fromfile"}).nStatus, 0);
    ASSERT_EQ(Run({"extract", "-", "--all", "-C", "frompipe"}, piped).nStatus, 0);
    for (const char* szFile :
         {"TXMP/wall", "TXMP/floor", "SNDD/caf%E9%5Cx%09y,%22q", "BINA/blob"}) {
        SCOPED_TRACE(szFile);
        EXPECT_EQ(ReadFile(m_dir / "frompipe" / szFile), ReadFile(m_dir / "fromfile" / szFile));
    }
    // The same manifest, but that a pipe has no path.
    const std::string fromFile = ReadFile(m_dir / "fromfile" / "manifest.jsonl");
    const std::string fromPipe = ReadFile(m_dir / "frompipe" / "manifest.jsonl");
    EXPECT_EQ(fromPipe.substr(fromPipe.find('\n')), fromFile.substr(fromFile.find('\n')));
    EXPECT_EQ(fromPipe.substr(0, fromPipe.find(R"(,"xxh128")")),
              R"({"manifest":1,"data_file":null,"data_size":256)");

    const Result cut = Run({"list", "-"}, {.input = std::string("abc"), .output = {}});
    EXPECT_EQ(cut.nStatus, 1);
    EXPECT_EQ(cut.err, "tagrove-cli: -: File Format Error: unexpected end of file. (the file holds "
                       "3 bytes; its header takes 64)\n");
}

TEST_F(CliTest, TheOptionsOfEveryCommandMayStandBeforeIt) {
    WriteFile(m_root / "custom.ini", "TXMP My Textures\n");
    WriteFile(m_root / "other.ini", "TXMP Other Textures\n");
    const std::string custom = (m_root / "custom.ini").string();
    const std::string other = (m_root / "other.ini").string();
    const Result after = Run({"tree", "mixed.dat", "--types", custom});
    ASSERT_EQ(after.nStatus, 0);
    EXPECT_EQ(after.out.rfind("My Textures\t2\n", 0), 0u) << after.out;
    EXPECT_EQ(Run({"--types", custom, "tree", "mixed.dat"}).out, after.out);
    EXPECT_EQ(Run({"--types=" + custom, "tree", "mixed.dat"}).out, after.out);
    // Given before and after, the later one counts.
    EXPECT_EQ(Run({"--types", other, "tree", "mixed.dat", "--types", custom}).out, after.out);
}

TEST_F(CliTest, TheCatalogueIsTheNamedFileTheLocalOneOrTheBuiltInRowsAndNeverWritten) {
    const std::string rows = "TXMP My Textures\r\nZZZZ Zeds\n";
    const std::string customTree = "My Textures\t2\n\t4\tfloor\n\t0\twall\n"
                                   "Unknown Data Types\t3\n\t2\t???\n\t3\tblob\n"
                                   "\t5\tcaf\\xE9\\\\x\\x09y,\"q\n"
                                   "Zeds\t1\n\t1\tWall_Big\n";
    WriteFile(m_root / "custom.ini", rows);

    // Named with --types, from another folder.
    Result result = Run({"tree", "mixed.dat", "--types", (m_root / "custom.ini").string()});
    EXPECT_EQ(result.nStatus, 0);
    EXPECT_EQ(result.out, customTree);
    result = Run({"find", "mixed.dat", "l", "--types", (m_root / "custom.ini").string()});
    EXPECT_EQ(result.out, std::string(kHeader) +
                              "0\tC001\tTXMP\tMy Textures\twall\t4\t184\t0x000000B8\n"
                              "1\tAB\tZZZZ\tZeds\tWall_Big\t2\t188\t0x000000BC\n"
                              "3\tC004\tBINA\t\tblob\t3\t190\t0x000000BE\n"
                              "4\tC005\tTXMP\tMy Textures\tfloor\t1\t193\t0x000000C1\n");

    // Without --types and without types.ini here: the built-in rows, and no
    // types.ini is made.
    result = Run({"find", "mixed.dat", "oo", "--format", "json"});
    EXPECT_EQ(result.out, "[\n  {\"index\":4,\"code\":\"C005\",\"tag\":\"TXMP\","
                          "\"type\":\"Texture Maps\",\"name\":\"floor\",\"size\":1,"
                          "\"data_pos\":193,\"data_pos_hex\":\"0x000000C1\"}\n]\n");
    result = Run({"find", "mixed.dat", "Big", "--format", "json"});
    EXPECT_EQ(result.out, "[\n  {\"index\":1,\"code\":\"AB\",\"tag\":\"ZZZZ\",\"type\":null,"
                          "\"name\":\"Wall_Big\",\"size\":2,\"data_pos\":188,"
                          "\"data_pos_hex\":\"0x000000BC\"}\n]\n");
    EXPECT_EQ(FilesHere(), std::vector<std::string>{"mixed.dat"});

    // types.ini in the working folder, when there is one.
    WriteFile(m_dir / "types.ini", rows);
    result = Run({"tree", "mixed.dat"});
    EXPECT_EQ(result.out, customTree);
    EXPECT_EQ(ReadFile(m_dir / "types.ini"), rows);

    // A file that gives no usable row leaves the window with the built-in
    // rows, and so the tool; the file stays as it is.
    for (const std::string& unusable : {std::string(), std::string("TXMP\r\nab\n\n")}) {
        WriteFile(m_dir / "types.ini", unusable);
        result = Run({"list", "mixed.dat"});
        EXPECT_EQ(result.nStatus, 0);
        EXPECT_NE(result.out.find("\tTexture Maps\twall\t"), std::string::npos) << result.out;
        EXPECT_EQ(ReadFile(m_dir / "types.ini"), unusable);
    }
}

// Python's parsers read each format back and print every row as plain words:
// texts as the hex of their bytes (JSON code points are bytes; TSV and CSV
// escapes undone), numbers as they are, "-" for a JSON null.
constexpr char kReadBack[] = R"PY(
import csv, json, sys
fmt, path = sys.argv[1], sys.argv[2]
text = open(path, 'rb').read().decode('ascii')
def unescape(s):
    out, i = bytearray(), 0
    while i < len(s):
        if s[i] != '\\':
            out.append(ord(s[i])); i += 1
        elif s[i + 1] == '\\':
            out.append(0x5C); i += 2
        elif s[i + 1] == 'x' and len(s[i + 2:i + 4]) == 2:
            out.append(int(s[i + 2:i + 4], 16)); i += 4
        else:
            raise ValueError('bad escape in ' + s)
    return bytes(out)
if fmt == 'json':
    rows = [[str(o['index']), o['code'].encode('latin-1'), o['tag'].encode('latin-1'),
             None if o['type'] is None else o['type'].encode('latin-1'),
             o['name'].encode('latin-1'), str(o['size']), str(o['data_pos']), o['data_pos_hex']]
            for o in json.loads(text)]
else:
    lines = text.split('\n')
    assert lines.pop() == ''
    table = list(csv.reader(lines)) if fmt == 'csv' else [l.split('\t') for l in lines]
    assert table.pop(0) == ['index', 'code', 'tag', 'type', 'name', 'size', 'data_pos',
                            'data_pos_hex'], 'header'
    rows = [[r[0]] + [unescape(f) for f in r[1:5]] + r[5:] for r in table]
    assert all(len(r) == 8 for r in rows), 'columns'
for r in rows:
    print(' '.join('-' if f is None else f if isinstance(f, str) else 'h' + f.hex() for f in r))
)PY";

std::string Hex(std::string_view bytes) {
    std::string text = "h";
    for (const char ch : bytes) {
        char szByte[3];
        std::snprintf(szByte, sizeof szByte, "%02x", static_cast<unsigned char>(ch));
        text += szByte;
    }
    return text;
}

TEST_F(CliTest, EveryFormatGivesEveryByteBack) {
    // Every byte but NUL in names, and odd bytes in codes, tags and a type
    // description.
    datgen::Layout layout;
    std::string allBytes;
    for (int c = 1; c < 256; ++c) {
        allBytes.push_back(static_cast<char>(c));
    }
    for (std::size_t i = 0; i < allBytes.size(); i += 32) {
        layout.resources.push_back({.strCode = allBytes.substr(i % 200, 4),
                                    .strTag = "\x01\xFF\"\\",
                                    .strName = allBytes.substr(i, 32),
                                    .nSize = static_cast<std::uint32_t>(i * 1000003u)});
    }
    layout.resources.push_back({.strCode = "\t,\"\n", .strTag = ",\t\r\x7F", .strName = "\\x41"});
    const fs::path path = Write(datgen::Build(layout), "bytes.dat");
    const std::string description = "\t,\"\\\x7F\x80\xA0\xFF end";
    WriteFile(m_dir / "types.ini", std::string("\x01\xFF\"\\ ") + description + "\n");

    std::vector<ResourceEntry> entries;
    ASSERT_TRUE(LoadDataFile(path.c_str(), entries));
    ASSERT_EQ(entries.size(), layout.resources.size());

    for (const std::string format : {"json", "csv", "tsv"}) {
        SCOPED_TRACE(format);
        const Result listed = Run({"list", "bytes.dat", "--format", format});
        ASSERT_EQ(listed.nStatus, 0) << listed.err;
        WriteFile(m_root / "listed", listed.out);
        const Result read =
            RunProgram("python3", {"-c", kReadBack, format, (m_root / "listed").string()});
        ASSERT_EQ(read.nStatus, 0) << read.err;

        std::string expected;
        for (std::size_t j = 0; j < entries.size(); ++j) {
            const ResourceEntry& entry = entries[j];
            const bool bTyped = std::strcmp(entry.szTag, "\x01\xFF\"\\") == 0;
            char szHex[16];
            std::snprintf(szHex, sizeof szHex, "0x%08X", entry.nDataPos);
            expected += std::to_string(j) + " " +
                        Hex(std::string(entry.szCode, strnlen(entry.szCode, 4))) + " " +
                        Hex(entry.szTag) + " " +
                        (bTyped             ? Hex(description)
                         : format == "json" ? "-"
                                            : "h") +
                        " " + Hex(entry.szName) + " " + std::to_string(entry.nSize) + " " +
                        std::to_string(entry.nDataPos) + " " + szHex + "\n";
        }
        EXPECT_EQ(read.out, expected);
    }
}

class ExtractTest : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        datgen::Layout layout;
        layout.resources = {
            {.strTag = "TXMP", .strName = "wall", .nSize = 11},
            {.strTag = "SNDD", .strName = "empty", .nSize = 0},
            {.strTag = "SNDD", .strName = "beyond", .nSize = 16, .nDataOffset = 0x7FFFFFF0u},
            {.strTag = "SNDD", .strName = "past_end", .nSize = 2},
        };
        layout.bWriteData = true;
        datgen::Built built = datgen::Build(layout);
        // The data of "wall", with a zero and a byte above 127 in it.
        built.image.Put(built.nDataAreaPos, std::string("wall\0data\xFF!", 11));
        // "past_end" starts at the file's last byte: its second byte is missing.
        // (Data offsets count from the data area, where the data base points.)
        built.image.PutDword(64 + 3 * 20 + 4, static_cast<std::uint32_t>(built.image.Size() - 1 -
                                                                         built.nDataAreaPos));
        built.image.Write(m_dir / "data.dat");
        m_data = ReadFile(m_dir / "data.dat");
    }

    std::string m_data;
};

TEST_F(ExtractTest, WritesTheResourceBytesAndNothingElse) {
    Result result = Run({"extract", "data.dat", "0", "-o", "wall.bin"});
    EXPECT_EQ(result.nStatus, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(ReadFile(m_dir / "wall.bin"), std::string("wall\0data\xFF!", 11));

    result = Run({"extract", "--name", "empty", "data.dat", "--output=empty.bin"});
    EXPECT_EQ(result.nStatus, 0) << result.err;
    EXPECT_TRUE(fs::is_regular_file(m_dir / "empty.bin"));
    EXPECT_EQ(fs::file_size(m_dir / "empty.bin"), 0u);

    // Replacing a file takes --force; no temporary file is left anywhere.
    WriteFile(m_dir / "old.bin", "old contents");
    result = Run({"extract", "data.dat", "0", "-o", "old.bin", "--force"});
    EXPECT_EQ(result.nStatus, 0) << result.err;
    EXPECT_EQ(ReadFile(m_dir / "old.bin"), std::string("wall\0data\xFF!", 11));
    EXPECT_EQ(FilesHere(), (std::vector<std::string>{"data.dat", "empty.bin", "mixed.dat",
                                                     "old.bin", "wall.bin"}));
    EXPECT_EQ(ReadFile(m_dir / "data.dat"), m_data);
}

TEST_F(ExtractTest, RefusesAndLeavesEverythingAsItWas) {
    WriteFile(m_dir / "kept.bin", "kept");
    fs::create_directory(m_dir / "folder");
    fs::create_symlink("data.dat", m_dir / "link.dat");
    const std::vector<FailureCase> cases = {
        {"data far outside the file",
         {"extract", "data.dat", "2", "-o", "new.bin"},
         1,
         "tagrove-cli extract: the data of resource 2 lies outside the file: 16 bytes at "
         "2147483776, and the file holds " +
             std::to_string(m_data.size()) + "\n"},
        {"data one byte past the end",
         {"extract", "data.dat", "--name", "past_end", "-o", "new.bin"},
         1,
         "tagrove-cli extract: the data of resource 3 lies outside the file: 2 bytes at " +
             std::to_string(m_data.size() - 1) + ", and the file holds " +
             std::to_string(m_data.size()) + "\n"},
        {"OUT exists",
         {"extract", "data.dat", "0", "-o", "kept.bin"},
         1,
         "tagrove-cli extract: 'kept.bin' exists: use --force to replace it\n"},
        {"OUT is the data file",
         {"extract", "data.dat", "0", "-o", "data.dat"},
         1,
         "tagrove-cli extract: 'data.dat' is the data file itself\n"},
        {"OUT is the data file, forced",
         {"extract", "data.dat", "0", "-o", "./data.dat", "--force"},
         1,
         "tagrove-cli extract: './data.dat' is the data file itself\n"},
        {"OUT is a link to the data file",
         {"extract", "link.dat", "0", "-o", "data.dat", "--force"},
         1,
         "tagrove-cli extract: 'data.dat' is the data file itself\n"},
        {"OUT is a directory",
         {"extract", "data.dat", "0", "-o", "folder", "--force"},
         1,
         "tagrove-cli extract: 'folder' is a directory\n"},
        {"OUT in a folder that is not there",
         {"extract", "data.dat", "0", "-o", "no/where.bin"},
         1,
         "tagrove-cli extract: cannot write 'no/where.bin': No such file or directory\n"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.szWhat);
        const Result result = Run(c.args);
        EXPECT_EQ(result.nStatus, c.nStatus);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.out, "");
    }
    EXPECT_EQ(FilesHere(), (std::vector<std::string>{"data.dat", "folder", "kept.bin", "link.dat",
                                                     "mixed.dat"}));
    EXPECT_TRUE(fs::is_empty(m_dir / "folder"));
    EXPECT_EQ(ReadFile(m_dir / "kept.bin"), "kept");
    EXPECT_EQ(ReadFile(m_dir / "data.dat"), m_data);
}

// Every regular file under dir by its path there, with its bytes; a link, a
// FIFO or another kind of file by what it is. Hidden names are included, so
// that a temporary file left behind shows.
std::map<std::string, std::string> TreeOf(const fs::path& dir) {
    std::map<std::string, std::string> tree;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir)) {
        const std::string relative = fs::relative(entry.path(), dir).string();
        if (entry.is_symlink()) {
            tree[relative] = "-> " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_regular_file()) {
            tree[relative] = ReadFile(entry.path());
        } else if (!entry.is_directory()) {
            tree[relative] = "(special)";
        }
    }
    return tree;
}

// The rows of extract --all of tree.dat, up to their hash.
constexpr const char* kTreeRows[] = {
    R"({"index":0,"code":"RSRC","tag":"TXMP","name":"wall","size":4,"data_pos":184,"file":"TXMP/wall")",
    R"({"index":1,"code":"RSRC","tag":"TXMP","name":"floor","size":2,"data_pos":188,"file":"TXMP/floor")",
    R"({"index":2,"code":"RSRC","tag":"SNDD","name":"door","size":3,"data_pos":190,"file":"SNDD/door")",
    R"({"index":3,"code":"RSRC","tag":"TXMP","name":"wall","size":5,"data_pos":193,"file":"TXMP/wall~3")",
    R"({"index":4,"code":"RSRC","tag":"????","name":"???","size":1,"data_pos":198,"file":"%3F%3F%3F%3F/%3F%3F%3F")",
    R"({"index":5,"code":"RSRC","tag":"BINA","name":"Wall_Big","size":6,"data_pos":199,"file":"BINA/Wall_Big")",
};

class ExtractManyTest : public CliTest {
protected:
    // Six resources, two of them of one tag and name, one unnamed; the data
    // area starts at 64 + 6 * 20 = 184, the data is datgen's.
    void SetUp() override {
        CliTest::SetUp();
        datgen::Layout layout;
        layout.resources = {
            {.strTag = "TXMP", .strName = "wall", .nSize = 4},
            {.strTag = "TXMP", .strName = "floor", .nSize = 2},
            {.strTag = "SNDD", .strName = "door", .nSize = 3},
            {.strTag = "TXMP", .strName = "wall", .nSize = 5},
            {.nSize = 1, .nFlags = 1},
            {.strTag = "BINA", .strName = "Wall_Big", .nSize = 6},
        };
        layout.bWriteData = true;
        Write(datgen::Build(layout), "tree.dat");
        const std::string bytes = ReadFile(m_dir / "tree.dat");
        ASSERT_TRUE(LoadDataFile((m_dir / "tree.dat").c_str(), m_entries));
        for (const ResourceEntry& entry : m_entries) {
            m_aData.push_back(bytes.substr(entry.nDataPos, entry.nSize));
        }
    }

    std::vector<ResourceEntry> m_entries;
    std::vector<std::string> m_aData; // each resource's bytes, by index

    // The manifest of extract --all of tree.dat: the data file's absolute
    // path, size and hash, then each row with its data's hash, the hashes
    // made by xxhsum.
    std::string TreeManifest() const {
        const fs::path data = fs::canonical(m_dir / "tree.dat");
        std::string manifest = R"({"manifest":1,"data_file":")" + data.string() +
                               R"(","data_size":)" + std::to_string(fs::file_size(data)) +
                               R"(,"xxh128":")" + Xxh128Sum(data) + "\"}\n";
        for (std::size_t j = 0; j < std::size(kTreeRows); ++j) {
            manifest +=
                kTreeRows[j] + std::string(R"(,"xxh128":")") + Xxh128SumOf(m_aData[j]) + "\"}\n";
        }
        return manifest;
    }
};

struct SelectionCase {
    const char* szWhat;
    std::vector<std::string> args;                          // between FILE and -C DIR
    std::vector<std::pair<std::string, std::size_t>> files; // path under DIR, resource
    int nStatus = 0;
    std::string err = ""; // before the summary line
};

TEST_F(ExtractManyTest, SelectionsWriteTheirResourcesIntoOneFolderPerTag) {
    const std::vector<SelectionCase> cases = {
        {"all: a second resource of one tag and name gets its index",
         {"--all"},
         {{"TXMP/wall", 0},
          {"TXMP/floor", 1},
          {"SNDD/door", 2},
          {"TXMP/wall~3", 3},
          {"%3F%3F%3F%3F/%3F%3F%3F", 4},
          {"BINA/Wall_Big", 5}}},
        {"by tag", {"--tag", "SNDD"}, {{"SNDD/door", 2}}},
        {"by pattern, A to Z folded, and by index",
         {"--name", "w*", "1"},
         {{"TXMP/wall", 0}, {"TXMP/floor", 1}, {"TXMP/wall~3", 3}, {"BINA/Wall_Big", 5}}},
        {"by pattern with case", {"--name", "W*", "--match-case"}, {{"BINA/Wall_Big", 5}}},
        {"the later of two alike keeps its index when taken alone", {"3"}, {{"TXMP/wall~3", 3}}},
        {"a tag and a pattern that find nothing, after the others",
         {"--tag", "NONE", "--tag", "SNDD", "--name", "x?"},
         {{"SNDD/door", 2}},
         1,
         "tagrove-cli extract: no resource has the tag 'NONE'\n"
         "tagrove-cli extract: no resource's name matches 'x?'\n"},
    };
    int nCase = 0;
    for (const SelectionCase& c : cases) {
        SCOPED_TRACE(c.szWhat);
        const std::string dir = "out" + std::to_string(++nCase);
        std::vector<std::string> args = {"extract", "tree.dat"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"-C", dir});
        const Result result = Run(args);
        EXPECT_EQ(result.nStatus, c.nStatus);
        EXPECT_EQ(result.out, "");

        std::map<std::string, std::string> expected;
        std::size_t nBytes = 0;
        for (const auto& [path, nIndex] : c.files) {
            expected[path] = m_aData[nIndex];
            nBytes += m_aData[nIndex].size();
        }
        std::map<std::string, std::string> tree = TreeOf(m_dir / dir);
        const std::string manifest = tree["manifest.jsonl"];
        tree.erase("manifest.jsonl");
        EXPECT_EQ(tree, expected);
        EXPECT_EQ(static_cast<std::size_t>(std::count(manifest.begin(), manifest.end(), '\n')),
                  c.files.size() + 1);
        const std::string count =
            std::to_string(c.files.size()) + (c.files.size() == 1 ? " resource, " : " resources, ");
        EXPECT_EQ(result.err, c.err + "tagrove-cli extract: " + count + std::to_string(nBytes) +
                                  " bytes, written into '" + dir + "'\n");
        if (nCase == 1) {
            EXPECT_EQ(manifest, TreeManifest());
        }
    }

    // One resource to the standard output: its bytes and nothing else.
    const Result toOutput = Run({"extract", "tree.dat", "5", "-o", "-"});
    EXPECT_EQ(toOutput.nStatus, 0);
    EXPECT_EQ(toOutput.out, m_aData[5]);
    EXPECT_EQ(toOutput.err, "");
}

TEST_F(ExtractManyTest, QuietSaysOnlyWhatWentWrong) {
    Result result = Run({"extract", "tree.dat", "--all", "-C", "out", "-q"});
    EXPECT_EQ(result.nStatus, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(TreeOf(m_dir / "out").size(), 7u);
    result = Run({"extract", "tree.dat", "--tag", "NONE", "--tag", "SNDD", "-C", "out", "--quiet"});
    EXPECT_EQ(result.nStatus, 1);
    EXPECT_EQ(result.err, "tagrove-cli extract: no resource has the tag 'NONE'\n"
                          "tagrove-cli extract: 'out/SNDD/door' exists: use --force to replace "
                          "it\n");
}

TEST_F(ExtractManyTest, DryRunPrintsThePathsAndWritesNothing) {
    Result result = Run({"extract", "tree.dat", "--all", "-C", "dry", "--dry-run"});
    EXPECT_EQ(result.nStatus, 0);
    EXPECT_EQ(result.out, "dry/TXMP/wall\ndry/TXMP/floor\ndry/SNDD/door\ndry/TXMP/wall~3\n"
                          "dry/%3F%3F%3F%3F/%3F%3F%3F\ndry/BINA/Wall_Big\ndry/manifest.jsonl\n");
    EXPECT_EQ(result.err, "tagrove-cli extract: 6 resources, 21 bytes, would be written into "
                          "'dry'\n");
    EXPECT_FALSE(fs::exists(m_dir / "dry"));

    // What would be refused is said, and still nothing changes.
    fs::create_directories(m_dir / "dry" / "SNDD");
    WriteFile(m_dir / "dry" / "SNDD" / "door", "mine");
    result =
        Run({"extract", "tree.dat", "--tag", "SNDD", "--tag", "BINA", "-C", "dry", "--dry-run"});
    EXPECT_EQ(result.nStatus, 1);
    EXPECT_EQ(result.out, "dry/BINA/Wall_Big\ndry/manifest.jsonl\n");
    EXPECT_EQ(result.err, "tagrove-cli extract: 'dry/SNDD/door' exists: use --force to replace it\n"
                          "tagrove-cli extract: 1 of 2 resources, 6 bytes, would be written into "
                          "'dry'; 1 failed\n");
    EXPECT_EQ(TreeOf(m_dir / "dry"), (std::map<std::string, std::string>{{"SNDD/door", "mine"}}));
}

// -k after a patch: what is missing is written, what is there (an edit of
// the user's too) is kept, and the manifest lists them all in the plan's
// order; on one thread and on several, where files are filled ahead.
TEST_F(ExtractManyTest, KeepWritesOnlyWhatIsMissingAndListsEveryFile) {
    const std::string all = TreeManifest();
    for (const char* szJobs : {"1", "4"}) {
        SCOPED_TRACE(szJobs);
        const fs::path out = m_dir / "out";
        fs::remove_all(out);
        ASSERT_EQ(Run({"extract", "tree.dat", "--all", "-C", "out"}).nStatus, 0);
        fs::remove(out / "TXMP" / "floor");
        fs::remove(out / "SNDD" / "door");
        WriteFile(out / "TXMP" / "wall", "mine");
        std::map<std::string, std::string> expected = TreeOf(out);
        expected["TXMP/floor"] = m_aData[1];
        expected["SNDD/door"] = m_aData[2];
        expected["TXMP/wall"] = "mine";

        const Result result =
            Run({"extract", "tree.dat", "--all", "-C", "out", "-k", "-j", szJobs});
        EXPECT_EQ(result.nStatus, 0);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err,
                  "tagrove-cli extract: 2 resources, 5 bytes, written into 'out'; 4 kept\n");
        EXPECT_EQ(TreeOf(out), expected);
        EXPECT_EQ(ReadFile(out / "manifest.jsonl"), all);
    }

    // Only what --force would replace is kept: a folder where a file goes is
    // refused, and is not listed.
    fs::remove(m_dir / "out" / "BINA" / "Wall_Big");
    fs::create_directory(m_dir / "out" / "BINA" / "Wall_Big");
    const Result refused = Run({"extract", "tree.dat", "--all", "-C", "out", "--keep"});
    EXPECT_EQ(refused.nStatus, 1);
    EXPECT_EQ(refused.err, "tagrove-cli extract: 'out/BINA/Wall_Big' is a directory\n"
                           "tagrove-cli extract: 0 of 6 resources, 0 bytes, written into 'out'; 5 "
                           "kept; 1 failed\n");
    const std::string manifest = ReadFile(m_dir / "out" / "manifest.jsonl");
    EXPECT_EQ(manifest, all.substr(0, manifest.size()));
    EXPECT_EQ(std::count(manifest.begin(), manifest.end(), '\n'), 6);
}

TEST_F(ExtractManyTest, KeepIntoAnEmptyFolderWritesWhatAPlainExtractWrites) {
    const Result plain = Run({"extract", "tree.dat", "--all", "-C", "plain"});
    ASSERT_EQ(plain.nStatus, 0);
    fs::create_directory(m_dir / "kept");
    const Result kept = Run({"extract", "tree.dat", "--all", "-C", "kept", "-k"});
    EXPECT_EQ(kept.nStatus, 0);
    EXPECT_EQ(kept.err,
              "tagrove-cli extract: 6 resources, 21 bytes, written into 'kept'; 0 kept\n");
    EXPECT_EQ(TreeOf(m_dir / "kept"), TreeOf(m_dir / "plain"));
    // Kept throughout, a dry run lists only the manifest it would write.
    const Result dry = Run({"extract", "tree.dat", "--all", "-C", "kept", "-k", "--dry-run"});
    EXPECT_EQ(dry.nStatus, 0);
    EXPECT_EQ(dry.out, "kept/manifest.jsonl\n");
    EXPECT_EQ(dry.err, "tagrove-cli extract: 0 resources, 0 bytes, would be written into 'kept'; "
                       "6 kept\n");
}

TEST_F(ExtractManyTest, AListNamesResourcesByIndexOrByTheirFile) {
    // Indices and TAG/NAME as the manifest writes them, with an empty line
    // and a carriage return; what an operand and --tag add is taken too.
    const std::string list = "0\n\nTXMP/wall~3\r\n%3F%3F%3F%3F/%3F%3F%3F\n0";
    WriteFile(m_dir / "list.txt", list);
    const std::map<std::string, std::string> expected = {{"TXMP/wall", m_aData[0]},
                                                         {"TXMP/wall~3", m_aData[3]},
                                                         {"%3F%3F%3F%3F/%3F%3F%3F", m_aData[4]},
                                                         {"SNDD/door", m_aData[2]},
                                                         {"BINA/Wall_Big", m_aData[5]}};
    const Streams piped = {.input = list, .output = {}};
    const std::pair<std::vector<std::string>, Streams> runs[] = {
        {{"extract", "tree.dat", "5", "-T", "list.txt", "--tag", "SNDD", "-C", "fromfile"}, {}},
        {{"extract", "tree.dat", "5", "--files-from=-", "--tag", "SNDD", "-C", "frompipe"}, piped},
    };
    for (const auto& [args, streams] : runs) {
        SCOPED_TRACE(args[4]);
        const Result result = Run(args, streams);
        EXPECT_EQ(result.nStatus, 0);
        EXPECT_EQ(result.err, "tagrove-cli extract: 5 resources, 19 bytes, written into '" +
                                  args.back() + "'\n");
        std::map<std::string, std::string> tree = TreeOf(m_dir / args.back());
        tree.erase("manifest.jsonl");
        EXPECT_EQ(tree, expected);
    }

    // A line that finds nothing is said with the list's name and line; the
    // others are written.
    WriteFile(m_dir / "some.txt", "9\nTXMP/nope\nTXMP/floor\ntxmp/wall\n");
    Result result = Run({"extract", "tree.dat", "-T", "some.txt", "-C", "some"});
    EXPECT_EQ(result.nStatus, 1);
    EXPECT_EQ(result.err,
              "tagrove-cli extract: some.txt:1: no resource has index 9: the indices run from 0 "
              "to 5\n"
              "tagrove-cli extract: some.txt:2: no resource has the file 'TXMP/nope'\n"
              "tagrove-cli extract: some.txt:4: no resource has the file 'txmp/wall'\n"
              "tagrove-cli extract: 1 resource, 2 bytes, written into 'some'\n");

    // A line that is neither, or a list that cannot be read: nothing is
    // written, no folder made.
    WriteFile(m_dir / "bad.txt", "1\n2 3\n");
    const std::vector<FailureCase> cases = {
        {"a line that is neither",
         {"extract", "tree.dat", "-T", "bad.txt", "-C", "none"},
         2,
         "tagrove-cli extract: bad.txt:2: '2 3' is neither an INDEX nor a TAG/NAME\n"},
        {"a path without a name",
         {"extract", "tree.dat", "-T", "-", "-C", "none"},
         2,
         "tagrove-cli extract: (standard input):1: 'TXMP/' is neither an INDEX nor a TAG/NAME\n"},
        {"a list that is not there",
         {"extract", "tree.dat", "-T", "missing.txt", "-C", "none"},
         1,
         "tagrove-cli extract: cannot read 'missing.txt': No such file or directory\n"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.szWhat);
        result = Run(c.args, Streams{.input = "TXMP/\n", .output = {}});
        EXPECT_EQ(result.nStatus, c.nStatus);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.err);
    }
    EXPECT_FALSE(fs::exists(m_dir / "none"));
}

TEST_F(CliTest, HostileTagsAndNamesAreMappedAndStayInsideTheFolder) {
    // Each resource's tag and name, and the path it must come out at.
    const std::vector<std::pair<datgen::Resource, std::string>> cases = {
        {{.strTag = "..", .strName = ".."}, "%2E%2E/%2E%2E"},
        {{.strTag = "/", .strName = "/etc/passwd"}, "%2F/%2Fetc%2Fpasswd"},
        {{.strTag = "", .strName = ""}, "%00/%00"},
        {{.strTag = "a/b", .strName = "../../x"}, "a%2Fb/%2E.%2F..%2Fx"},
        {{.strTag = "\xFF\x01",
          .strName = "a\x01"
                     "b\x7F"},
         "%FF%01/a%01b%7F"},
        {{.strTag = "TXMP", .strName = "caf\xE9"}, "TXMP/caf%E9"},
        {{.strTag = "TXMP", .strName = "-rf"}, "TXMP/%2Drf"},
        {{.strTag = "TXMP", .strName = " sp ."}, "TXMP/%20sp %2E"},
        {{.strTag = "TXMP", .strName = "%41~1"}, "TXMP/%2541%7E1"},
        {{.strTag = "TXMP", .strName = "con:*?"}, "TXMP/con%3A%2A%3F"},
        {{.strTag = "TXMP", .strName = "."}, "TXMP/%2E"},
        {{.strTag = "TXMP", .strName = "a\\b\tc"}, "TXMP/a%5Cb%09c"},
        // Plain but for the first or last byte, or one byte alone.
        {{.strTag = "TXMP", .strName = "x."}, "TXMP/x%2E"},
        {{.strTag = "TXMP", .strName = "ab "}, "TXMP/ab%20"},
        {{.strTag = "TXMP", .strName = ".x"}, "TXMP/%2Ex"},
        {{.strTag = "TXMP", .strName = "-"}, "TXMP/%2D"},
        {{.strTag = "TXMP", .strName = " "}, "TXMP/%20"},
        {{.strTag = "TXMP", .strName = "a-"}, "TXMP/a-"},
        {{.strTag = "TXMP", .strName = "z"}, "TXMP/z"},
    };
    datgen::Layout layout;
    for (const auto& [resource, path] : cases) {
        layout.resources.push_back(resource);
        layout.resources.back().nSize = 2;
    }
    layout.bWriteData = true;
    Write(datgen::Build(layout), "hostile.dat");
    const std::string bytes = ReadFile(m_dir / "hostile.dat");
    std::vector<ResourceEntry> entries;
    ASSERT_TRUE(LoadDataFile((m_dir / "hostile.dat").c_str(), entries));
    std::map<std::string, std::string> expected;
    for (std::size_t j = 0; j < cases.size(); ++j) {
        expected[cases[j].second] = bytes.substr(entries[j].nDataPos, 2);
    }

    const Result result = Run({"extract", "hostile.dat", "--all", "-C", "out"});
    EXPECT_EQ(result.nStatus, 0) << result.err;
    std::map<std::string, std::string> tree = TreeOf(m_dir / "out");
    tree.erase("manifest.jsonl");
    EXPECT_EQ(tree, expected);
    EXPECT_EQ(FilesHere(), (std::vector<std::string>{"hostile.dat", "mixed.dat", "out"}));

    // Links planted inside the folder are never written through: a tag's
    // folder that is a link, and, even with --force, a file that is one.
    const fs::path outside = m_root / "outside";
    fs::create_directory(outside);
    fs::create_directories(m_dir / "trap" / "%2F");
    fs::create_directory_symlink(outside, m_dir / "trap" / "TXMP");
    fs::create_symlink(outside / "passwd", m_dir / "trap" / "%2F" / "%2Fetc%2Fpasswd");
    const Result trapped = Run({"extract", "hostile.dat", "--all", "-C", "trap", "--force"});
    EXPECT_EQ(trapped.nStatus, 1);
    EXPECT_EQ(trapped.err,
              "tagrove-cli extract: 'trap/%2F/%2Fetc%2Fpasswd' is a symbolic link: only a regular "
              "file is replaced\n"
              "tagrove-cli extract: 'trap/TXMP' is a symbolic link: nothing is written through it\n"
              "tagrove-cli extract: 4 of 19 resources, 8 bytes, written into 'trap'; 15 failed\n");
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_TRUE(fs::is_symlink(m_dir / "trap" / "TXMP"));
    EXPECT_TRUE(fs::exists(m_dir / "trap" / "%2E%2E" / "%2E%2E"));
}

// The refusals of --force, through -o OUT: only a regular file is replaced.
TEST_F(ExtractTest, ForceReplacesOnlyARegularFileAndKeepsItsMode) {
    const std::string wall("wall\0data\xFF!", 11);
    WriteFile(m_dir / "kept.bin", "old");
    fs::permissions(m_dir / "kept.bin", fs::perms::owner_read | fs::perms::owner_write);
    Result result = Run({"extract", "data.dat", "0", "-o", "kept.bin", "--force"});
    EXPECT_EQ(result.nStatus, 0) << result.err;
    EXPECT_EQ(ReadFile(m_dir / "kept.bin"), wall);
    EXPECT_EQ(fs::status(m_dir / "kept.bin").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);

    // The same through -C DIR, with a mode of its own.
    fs::create_directories(m_dir / "out" / "TXMP");
    WriteFile(m_dir / "out" / "TXMP" / "wall", "old");
    fs::permissions(m_dir / "out" / "TXMP" / "wall",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    result = Run({"extract", "data.dat", "0", "-C", "out", "--force"});
    EXPECT_EQ(result.nStatus, 0) << result.err;
    EXPECT_EQ(ReadFile(m_dir / "out" / "TXMP" / "wall"), wall);
    EXPECT_EQ(fs::status(m_dir / "out" / "TXMP" / "wall").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    ASSERT_EQ(::mkfifo((m_dir / "pipe").c_str(), 0600), 0);
    fs::create_symlink("kept.bin", m_dir / "link.bin");
    // A device node of the test's own where one can be made (as root, a
    // fault would otherwise replace the machine's /dev/null); else /dev/null,
    // which a user who cannot make nodes cannot replace either.
    const bool bOwnDevice = ::mknod((m_dir / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    const std::string device = bOwnDevice ? "null" : "/dev/null";
    const std::vector<FailureCase> cases = {
        {"a FIFO",
         {"extract", "data.dat", "0", "-o", "pipe", "--force"},
         1,
         "tagrove-cli extract: 'pipe' is a FIFO: only a regular file is replaced\n"},
        {"a symbolic link",
         {"extract", "data.dat", "0", "-o", "link.bin", "--force"},
         1,
         "tagrove-cli extract: 'link.bin' is a symbolic link: only a regular file is replaced\n"},
        {"a device",
         {"extract", "data.dat", "0", "-o", device, "--force"},
         1,
         "tagrove-cli extract: '" + device + "' is a device: only a regular file is replaced\n"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.szWhat);
        result = Run(c.args);
        EXPECT_EQ(result.nStatus, c.nStatus);
        EXPECT_EQ(result.err, c.err);
    }
    EXPECT_TRUE(fs::is_fifo(m_dir / "pipe"));
    EXPECT_TRUE(fs::is_symlink(m_dir / "link.bin"));
    EXPECT_TRUE(fs::is_character_file(bOwnDevice ? m_dir / device : fs::path(device)));
    std::vector<std::string> expected = {"data.dat",  "kept.bin", "link.bin",
                                         "mixed.dat", "out",      "pipe"};
    if (bOwnDevice) {
        expected.insert(expected.begin() + 4, "null");
    }
    EXPECT_EQ(FilesHere(), expected);
}

TEST_F(CliTest, AWriteThatFailsHalfWayLeavesNoPartialFile) {
    datgen::Layout layout;
    layout.resources = {{.strName = "small", .nSize = 10},
                        {.strName = "big", .nSize = 5000},
                        {.strName = "tiny", .nSize = 3}};
    layout.bWriteData = true;
    Write(datgen::Build(layout), "sizes.dat");
    // Files may grow to 1 KiB: "big" fails after its first kibibyte.
    constexpr rlim_t kLimit = 1024;
    Result result = Run({"extract", "sizes.dat", "--all", "-C", "out"}, kLimit);
    EXPECT_EQ(result.nStatus, 1);
    EXPECT_EQ(result.err, "tagrove-cli extract: cannot write 'out/BINA/big': File too large\n"
                          "tagrove-cli extract: 2 of 3 resources, 13 bytes, written into 'out'; 1 "
                          "failed\n");
    std::map<std::string, std::string> tree = TreeOf(m_dir / "out");
    EXPECT_EQ(tree.erase("manifest.jsonl"), 1u);
    EXPECT_EQ(tree.size(), 2u);
    EXPECT_EQ(tree.count("BINA/small") + tree.count("BINA/tiny"), 2u);

    // Replacing a file goes through a named temporary: it is gone, and the
    // old file is whole.
    WriteFile(m_dir / "keep.bin", "old");
    result = Run({"extract", "sizes.dat", "1", "-o", "keep.bin", "--force"}, kLimit);
    EXPECT_EQ(result.nStatus, 1);
    EXPECT_EQ(result.err, "tagrove-cli extract: cannot write 'keep.bin': File too large\n");
    EXPECT_EQ(ReadFile(m_dir / "keep.bin"), "old");
    EXPECT_EQ(FilesHere(), (std::vector<std::string>{"keep.bin", "mixed.dat", "out", "sizes.dat"}));
}

} // namespace
