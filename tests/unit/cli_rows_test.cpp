// The rows of the tabular commands as a pipeline reads them: TSV and CSV with
// and without their header line, nothing at all when nothing matched and
// there is no header, and JSON lines that are, line by line, the elements of
// the JSON array the same run writes with --format json.
#include "tests/unit/clirun.h"
#include "tools/datgen/datgen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace clitest;

struct Res {
    std::string code;
    std::string tag;
    std::string name;
    std::string data;
};

// The resources in table order, their data one after another in that order
// from the data area's start.
datgen::Built Build(const std::vector<Res>& list) {
    datgen::Layout layout;
    for (const Res& r : list) {
        layout.resources.push_back({.strCode = r.code,
                                    .strTag = r.tag,
                                    .strName = r.name,
                                    .nSize = static_cast<std::uint32_t>(r.data.size())});
    }
    layout.bWriteData = true;
    datgen::Built built = datgen::Build(layout);
    std::uint64_t nPos = built.nDataAreaPos;
    for (const Res& r : list) {
        built.image.Put(nPos, r.data);
        nPos += r.data.size();
    }
    return built;
}

// Reads the JSON array (argv[1]) and the JSON lines (argv[2]) and prints how
// many lines there are once every line, alone, is a JSON object equal to the
// array's element at its place.
constexpr char kSameAsArray[] = R"PY(
import json, sys
array = json.load(open(sys.argv[1], 'rb'))
text = open(sys.argv[2], 'rb').read().decode('ascii')
assert text == '' or text.endswith('\n'), 'the last line has no line end'
lines = [json.loads(line) for line in text.split('\n')[:-1]]
assert all(isinstance(o, dict) for o in lines), 'a line that is not an object'
assert len(lines) == len(array), '%d lines, %d elements' % (len(lines), len(array))
for n, (line, element) in enumerate(zip(lines, array)):
    assert line == element, 'line %d: %r is not %r' % (n + 1, line, element)
print(len(lines))
)PY";

class CliRowsTest : public CliRunTest {
protected:
    void SetUp() override {
        CliRunTest::SetUp();
        // "wall" twice in one code (a warning for check), an odd name, and
        // data that "door" occurs in three times.
        Write(Build({
                  {"C001", "TXMP", "wall", "door and door"},
                  {"C001", "TXMP", "wall_big", "no match here"},
                  {"C003", "SNDD", "caf\xE9\t\"q\",x", "a door"},
              }),
              "a.dat");
        Write(Build({
                  {"C001", "TXMP", "wall", "door and door!"},
                  {"C004", "BINA", "new", "door"},
              }),
              "b.dat");
        Write(Build({}), "empty.dat");
    }
};

struct HeaderCase {
    const char* szWhat;
    std::vector<std::string> args;
    std::string header; // the first line, which --no-header drops, or how it starts
    int nStatus = 0;
};

TEST_F(CliRowsTest, NoHeaderDropsTheHeaderLineAndNothingElse) {
    const std::string kList = "index\tcode\ttag\ttype\tname\tsize\tdata_pos\tdata_pos_hex\n";
    const HeaderCase cases[] = {
        {"list", {"list", "a.dat"}, kList},
        {"list, CSV",
         {"list", "a.dat", "--format", "csv"},
         "index,code,tag,type,name,size,data_pos,data_pos_hex\n"},
        {"list of two files: the path column", {"list", "a.dat", "b.dat"}, "path\t" + kList},
        {"list of two files, CSV",
         {"list", "a.dat", "b.dat", "--format", "csv"},
         "path,index,code,tag,type,name,size,data_pos,data_pos_hex\n"},
        {"find", {"find", "a.dat", "b.dat", "wall"}, "path\t" + kList},
        {"find, CSV",
         {"find", "a.dat", "big", "--format", "csv"},
         "index,code,tag,type,name,size,data_pos,data_pos_hex\n"},
        {"grep", {"grep", "door", "a.dat"}, "index\ttag\tname\toffset\t"},
        {"grep of two files, CSV",
         {"grep", "door", "a.dat", "b.dat", "--format", "csv"},
         "path,index,tag,name,offset,"},
        {"grep -c", {"grep", "-c", "door", "a.dat"}, "index\ttag\tname\tcount"},
        {"grep -l", {"grep", "-l", "door", "a.dat", "b.dat"}, "path\tindex\ttag\tname"},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.szWhat);
        const Result with = Run(c.args);
        std::vector<std::string> args = c.args;
        args.push_back("--no-header");
        const Result without = Run(args);
        EXPECT_EQ(with.nStatus, c.nStatus) << with.err;
        EXPECT_EQ(without.nStatus, c.nStatus) << without.err;
        EXPECT_NE(without.out, "");
        const std::string header = with.out.substr(0, with.out.find('\n') + 1);
        EXPECT_EQ(header.rfind(c.header, 0), 0u) << header;
        EXPECT_EQ(with.out, header + without.out);
    }

    // diff's text has its line of counts at the end, and --no-header leaves
    // the change lines alone.
    const Result with = Run({"diff", "a.dat", "b.dat"});
    const Result without = Run({"diff", "a.dat", "b.dat", "--no-header"});
    EXPECT_EQ(with.nStatus, 1) << with.err;
    EXPECT_EQ(without.nStatus, 1) << without.err;
    EXPECT_NE(without.out, "");
    EXPECT_EQ(with.out, without.out + "1 added, 2 removed, 1 changed, 0 the same\n");
}

struct LinesCase {
    const char* szWhat;
    std::vector<std::string> args;
    int nLines; // so that an empty array and no lines do not pass for rows
    int nStatus = 0;
};

TEST_F(CliRowsTest, JsonLinesAreTheElementsOfTheJsonArray) {
    const LinesCase cases[] = {
        {"list, an odd name", {"list", "a.dat"}, 3},
        {"list of two files: a path each", {"list", "a.dat", "b.dat"}, 5},
        {"list of a file without resources", {"list", "empty.dat"}, 0},
        {"find", {"find", "a.dat", "b.dat", "wall"}, 3},
        {"find without a match", {"find", "a.dat", "zebra"}, 0, 1},
        {"check: a file a line, its problems in it", {"check", "a.dat"}, 1},
        {"check of files sound, empty and missing, on threads",
         {"check", "a.dat", "b.dat", "empty.dat", "missing.dat", "-j", "3"},
         4,
         1},
        {"check on one thread", {"check", "b.dat", "a.dat", "-j", "1"}, 2},
        {"grep of two files", {"grep", "door", "a.dat", "b.dat"}, 6},
        {"grep -c", {"grep", "-c", "door", "a.dat", "b.dat"}, 4},
        {"grep -l", {"grep", "-l", "-F", "door", "a.dat"}, 2},
        {"grep without a match", {"grep", "zebra", "a.dat"}, 0, 1},
        {"diff: a change a line", {"diff", "a.dat", "b.dat"}, 4, 1},
        {"diff without content", {"diff", "b.dat", "a.dat", "--no-content"}, 4, 1},
        {"diff of files that hold the same", {"diff", "a.dat", "a.dat"}, 0},
        {"diff -r: a file a line, its changes on it", {"diff", "-r", "old", "new"}, 3, 1},
    };
    // Two game folders: a file changed, one removed and one added.
    for (const auto& [szFrom, szTo] : {std::pair{"a.dat", "old/level.dat"},
                                       {"b.dat", "new/level.dat"},
                                       {"a.dat", "old/gone.dat"},
                                       {"b.dat", "new/added.dat"}}) {
        fs::create_directories((m_dir / szTo).parent_path());
        fs::copy_file(m_dir / szFrom, m_dir / szTo);
    }
    for (const LinesCase& c : cases) {
        SCOPED_TRACE(c.szWhat);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--format", "json"});
        const Result array = Run(args);
        args.back() = "jsonl";
        const Result lines = Run(args);
        EXPECT_EQ(array.nStatus, c.nStatus) << array.err;
        EXPECT_EQ(lines.nStatus, c.nStatus) << lines.err;
        EXPECT_EQ(lines.err, array.err);
        WriteFile(m_root / "array", array.out);
        WriteFile(m_root / "lines", lines.out);
        const Result read = RunProgram("python3", {"-c", kSameAsArray, (m_root / "array").string(),
                                                   (m_root / "lines").string()});
        EXPECT_EQ(read.err, "");
        EXPECT_EQ(read.out, std::to_string(c.nLines) + "\n");
    }
}

TEST_F(CliRowsTest, NothingMatchedWithNoHeaderPrintsNothing) {
    const HeaderCase cases[] = {
        {"find", {"find", "a.dat", "zebra"}, "", 1},
        {"find, CSV", {"find", "a.dat", "b.dat", "zebra", "--format", "csv"}, "", 1},
        {"find, JSON lines", {"find", "a.dat", "zebra", "--format", "jsonl"}, "", 1},
        {"list of a file without resources", {"list", "empty.dat"}, "", 0},
        {"list of a file without resources, JSON lines",
         {"list", "empty.dat", "--format", "jsonl"},
         "",
         0},
        {"grep", {"grep", "zebra", "a.dat"}, "", 1},
        {"grep -c, CSV", {"grep", "-c", "zebra", "a.dat", "b.dat", "--format", "csv"}, "", 1},
        {"grep, JSON lines", {"grep", "zebra", "a.dat", "--format", "jsonl"}, "", 1},
        {"diff of files that hold the same", {"diff", "a.dat", "a.dat"}, "", 0},
        {"diff, JSON lines", {"diff", "b.dat", "b.dat", "--format", "jsonl"}, "", 0},
        // JSON's answer is still an array, an empty one.
        {"find, JSON", {"find", "a.dat", "zebra", "--format", "json"}, "[]\n", 1},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.szWhat);
        std::vector<std::string> args = c.args;
        args.push_back("--no-header");
        const Result result = Run(args);
        EXPECT_EQ(result.nStatus, c.nStatus) << result.err;
        EXPECT_EQ(result.out, c.header);
        EXPECT_EQ(result.err, "");
    }
}

} // namespace
