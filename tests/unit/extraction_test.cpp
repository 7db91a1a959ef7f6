// The shared read path for resource data and the extraction into folders:
// bytes come only from the version of the file that was loaded, and the
// manifest lists exactly the files a run put in place.
#include "rules/extraction.h"
#include "rules/resourcedata.h"

#include "base/text.h"
#include "base/wholefile.h"
#include "datlib/datlib.h"
#include "tools/datgen/datgen.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Writes bytes over the file at nPos, in place: same file, same size, a new
// version. Its modification time is moved on a second too: a kernel with
// coarse time stamps may give a write within the same tick the old times.
void Overwrite(const fs::path& path, std::uint64_t nPos, const std::string& bytes) {
    const int nFd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(nFd, 0);
    ASSERT_EQ(::pwrite(nFd, bytes.data(), bytes.size(), static_cast<off_t>(nPos)),
              static_cast<ssize_t>(bytes.size()));
    struct stat st;
    ASSERT_EQ(::fstat(nFd, &st), 0);
    st.st_mtim.tv_sec += 1;
    const struct timespec aTimes[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::futimens(nFd, aTimes), 0);
    ::close(nFd);
}

std::set<std::string> FilesUnder(const fs::path& dir) {
    std::set<std::string> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file()) {
            files.insert(fs::relative(entry.path(), dir).string());
        }
    }
    return files;
}

// A data file of four resources with data, loaded, in a fresh folder.
class ResourceDataTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "tagrove-data-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        datgen::Layout layout;
        layout.resources = {{.strTag = "TXMP", .strName = "wall", .nSize = 3000},
                            {.strTag = "TXMP", .strName = "floor", .nSize = 5},
                            {.strTag = "SNDD", .strName = "door", .nSize = 7},
                            {.strTag = "TXMP", .strName = "wall", .nSize = 2}};
        layout.bWriteData = true;
        m_built = datgen::Build(layout);
        m_path = m_dir / "level.dat";
        m_built.image.Write(m_path);
        ASSERT_TRUE(LoadDataFile(m_path.c_str(), m_entries, m_loaded));
        m_file = m_built.image.Bytes();
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // The bytes the loaded version holds for entry j.
    std::string DataOf(std::size_t j) const {
        return m_file.substr(m_entries[j].nDataPos, m_entries[j].nSize);
    }

    fs::path m_dir;
    fs::path m_path;
    datgen::Built m_built;
    std::string m_file;
    std::vector<ResourceEntry> m_entries;
    FileIdentity m_loaded;
};

TEST_F(ResourceDataTest, ReadsGiveTheLoadedBytesInWholeOrInPart) {
    CResourceData data;
    ASSERT_FALSE(data.Open(m_path, m_loaded));
    std::string bytes;
    ASSERT_FALSE(data.ReadAll(m_entries[0], bytes));
    EXPECT_EQ(bytes, DataOf(0));

    // A part from an offset, cut at the resource's end; none past it.
    char aBuffer[8];
    CResourceData::Read read = data.ReadAt(m_entries[0], 2996, aBuffer);
    ASSERT_FALSE(read.problem);
    EXPECT_EQ(std::string(aBuffer, read.nRead), DataOf(0).substr(2996));
    read = data.ReadAt(m_entries[0], 5000, aBuffer);
    EXPECT_FALSE(read.problem);
    EXPECT_EQ(read.nRead, 0u);

    // Copied to a file by the kernel, and block by block to a pipe.
    IoBuffer buffer;
    for (const bool bPrivate : {true, false}) {
        SCOPED_TRACE(bPrivate ? "to a file" : "checked before each write");
        const fs::path out = m_dir / "out.bin";
        const int nFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(nFd, 0);
        EXPECT_FALSE(data.CopyTo(m_entries[0], nFd, bPrivate, buffer));
        ::close(nFd);
        EXPECT_EQ(ReadFile(out), DataOf(0));
    }
}

TEST_F(ResourceDataTest, DataOutsideTheFileIsRefusedAlone) {
    CResourceData data;
    ASSERT_FALSE(data.Open(m_path, m_loaded));
    ResourceEntry outside = m_entries[1];
    outside.nDataPos = static_cast<std::uint32_t>(m_file.size() - 2);
    std::string bytes;
    const DataResult problem = data.ReadAll(outside, bytes);
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->kind, DataProblemKind::kOutside);
    EXPECT_EQ(problem->text, "lies outside the file: 5 bytes at " +
                                 std::to_string(m_file.size() - 2) + ", and the file holds " +
                                 std::to_string(m_file.size()));
    EXPECT_FALSE(data.ReadAll(m_entries[1], bytes));
}

// Every way the file stops being the loaded version: rewritten in place with
// the same size, cut short, or replaced by another file under its name.
TEST_F(ResourceDataTest, NoReadHandsOutBytesOfAnotherVersion) {
    struct Case {
        const char* szWhat;
        bool bBeforeOpen;
        std::function<void()> change;
    };
    const Case aCases[] = {
        {"rewritten in place, same size", false,
         [this] { Overwrite(m_path, m_entries[0].nDataPos, std::string(10, 'X')); }},
        {"cut short", false, [this] { fs::resize_file(m_path, m_entries[0].nDataPos + 10); }},
        {"replaced since the load", true,
         [this] {
             m_built.image.Write(m_dir / "other.dat");
             fs::rename(m_dir / "other.dat", m_path);
         }},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.szWhat);
        m_built.image.Write(m_path);
        m_entries.clear();
        ASSERT_TRUE(LoadDataFile(m_path.c_str(), m_entries, m_loaded));
        CResourceData data;
        DataResult problem;
        if (c.bBeforeOpen) {
            c.change();
            problem = data.Open(m_path, m_loaded);
        } else {
            ASSERT_FALSE(data.Open(m_path, m_loaded));
            c.change();
            std::string bytes = "old";
            problem = data.ReadAll(m_entries[0], bytes);
            EXPECT_EQ(bytes, "");
        }
        ASSERT_TRUE(problem);
        EXPECT_EQ(problem->kind, DataProblemKind::kChanged);
        EXPECT_EQ(problem->text, "the file changed while it was read");
        // And every read after it, of any resource.
        std::string bytes;
        problem = data.ReadAll(m_entries[3], bytes);
        ASSERT_TRUE(problem);
        EXPECT_EQ(problem->kind, DataProblemKind::kChanged);
    }
}

// The plan that extract and the mount share: the order of the data in the
// file, ties in the order chosen; paths whose collision marks are the whole
// file's whatever is chosen; and what lies outside the file left out.
TEST_F(ResourceDataTest, ThePlanOrdersByDataAndNamesAsTheWholeFileDoes) {
    CResourceData data;
    ASSERT_FALSE(data.Open(m_path, m_loaded));
    const auto nFileSize = static_cast<std::uint32_t>(m_file.size());
    auto entry = [](const char* szTag, const char* szName, std::uint32_t nPos,
                    std::uint32_t nSize) {
        ResourceEntry made;
        std::snprintf(made.szTag, sizeof made.szTag, "%s", szTag);
        std::snprintf(made.szName, sizeof made.szName, "%s", szName);
        made.nDataPos = nPos;
        made.nSize = nSize;
        return made;
    };
    const std::vector<ResourceEntry> entries = {
        entry("TXMP", "wall", 40, 4),       entry("TXMP", "floor", 10, 4),
        entry("SNDD", "door", 40, 2),       entry("TXMP", "wall", 0, 4),
        entry("BINA", "far", nFileSize, 1),
    };
    const CExtractionPlan whole(entries, data);
    EXPECT_EQ(whole.Order(), (std::vector<std::size_t>{3, 1, 0, 2, 4}));
    const CExtractionPlan chosen(entries, data, {2, 4, 3, 0});
    EXPECT_EQ(chosen.Order(), (std::vector<std::size_t>{3, 2, 0, 4}));
    const CExtractionPlan alone(entries, data, {3});
    EXPECT_EQ(alone.Order(), std::vector<std::size_t>{3});
    const CExtractionPlan paths(entries); // no data at all
    const char* const aPaths[] = {"TXMP/wall", "TXMP/floor", "SNDD/door", "TXMP/wall~3",
                                  "BINA/far"};
    for (const CExtractionPlan* pPlan : {&whole, &chosen, &alone, &paths}) {
        EXPECT_EQ(pPlan->PathOf(3).Joined(), "TXMP/wall~3");
        std::string file;
        pPlan->PutFileOf(3, file);
        EXPECT_EQ(file, "wall~3");
    }
    for (std::size_t j = 0; j < entries.size(); ++j) {
        EXPECT_EQ(whole.PathOf(j).Joined(), aPaths[j]);
        EXPECT_EQ(whole.ManifestRowOf(j, {j, 7}), ManifestRow(j, entries[j], aPaths[j], {j, 7}));
        EXPECT_EQ(whole.LeftOut(j).has_value(), j == 4) << j;
        // A path gives its resource back, chosen or not.
        EXPECT_EQ(whole.FindPath(aPaths[j]), j);
        EXPECT_EQ(alone.FindPath(aPaths[j]), j);
        EXPECT_EQ(paths.FindPath(aPaths[j]), j);
        EXPECT_EQ(paths.PathOf(j).Joined(), aPaths[j]);
    }
    for (const char* szOther : {"TXMP/wall~0", "TXMP/wall~2", "txmp/wall", "TXMP", "wall", ""}) {
        EXPECT_EQ(whole.FindPath(szOther), std::nullopt) << szOther;
    }
    const DataResult outside = whole.LeftOut(4);
    ASSERT_TRUE(outside);
    EXPECT_EQ(ResourceDataProblemText(4, *outside),
              "the data of resource 4 lies outside the file: 1 bytes at " + NumberText(nFileSize) +
                  ", and the file holds " + NumberText(nFileSize));
}

// Records what an extraction tells, and can act at a landing.
class CRecorder final : public CExtractionEvents {
public:
    std::function<void(std::size_t nLanded)> onLanded;
    std::vector<std::string> landed;
    std::vector<std::string> problems;
    int nChanged = 0;

    void Landed(std::size_t nIndex, const std::string& relative) override {
        landed.push_back(relative);
        if (nIndex != kNoResource && onLanded) {
            onLanded(landed.size());
        }
    }
    void Problem(std::string_view text) override { problems.emplace_back(text); }
    void FileChanged() override { ++nChanged; }
};

class ExtractionTest : public ResourceDataTest {
protected:
    void SetUp() override {
        ResourceDataTest::SetUp();
        m_bytes = ReadFile(m_path);
    }

    ExtractionResult Run(CRecorder& recorder, bool bReplace = false,
                         const std::function<void()>& beforeRun = {}, unsigned nJobs = 1) {
        CResourceData data;
        EXPECT_FALSE(data.Open(m_path, m_loaded));
        if (beforeRun) {
            beforeRun();
        }
        fs::create_directory(m_dir / "out");
        const int nDirFd = ::open((m_dir / "out").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const ExtractionSettings settings{
            .bReplace = bReplace,
            .bDryRun = false,
            .replaceOption = "replace=yes",
            .nJobs = nJobs,
            .ShownPath =
                [](std::string_view relative) { return "'out/" + std::string(relative) + "'"; },
        };
        const CExtractionPlan plan(m_entries, data, {0, 1, 2, 3});
        const ExtractionResult result = Extract(nDirFd, data, plan, settings, recorder);
        ::close(nDirFd);
        return result;
    }

    // The hashes are made from the bytes as loaded: the file may have
    // changed by now.
    std::string ManifestOf(std::initializer_list<std::size_t> indices) const {
        const CResourceData unread;
        const CExtractionPlan plan(m_entries, unread);
        std::string manifest = ManifestHead(std::nullopt, m_bytes.size(), HashOfBytes(m_bytes));
        for (const std::size_t j : indices) {
            manifest += plan.ManifestRowOf(j, HashOfBytes(std::string_view(m_bytes).substr(
                                                  m_entries[j].nDataPos, m_entries[j].nSize)));
        }
        return manifest;
    }

    std::string m_bytes; // the data file as loaded
};

TEST_F(ExtractionTest, AFileRewrittenDuringTheRunStopsItAndKeepsWhatLanded) {
    CRecorder recorder;
    recorder.onLanded = [&](std::size_t nLanded) {
        if (nLanded == 1) {
            Overwrite(m_path, m_entries[1].nDataPos, "XXXXX");
        }
    };
    const ExtractionResult result = Run(recorder);
    EXPECT_TRUE(result.bFailed);
    EXPECT_EQ(result.nLanded, 1u);
    EXPECT_EQ(recorder.nChanged, 1);
    EXPECT_EQ(recorder.problems, std::vector<std::string>{});
    // The resource being copied when the change was seen is not there; the
    // one before it is, whole, and the manifest lists it alone.
    EXPECT_EQ(FilesUnder(m_dir / "out"), (std::set<std::string>{"TXMP/wall", "manifest.jsonl"}));
    EXPECT_EQ(ReadFile(m_dir / "out/TXMP/wall"), DataOf(0));
    EXPECT_EQ(ReadFile(m_dir / "out/manifest.jsonl"), ManifestOf({0}));
}

TEST_F(ExtractionTest, AFileChangedBeforeItsWholeHashIsKnownPutsNothingInPlace) {
    // The whole file's hash, made beside the first files, sees the change:
    // none of the files filled meanwhile gets its name, and no manifest is
    // made, on one thread or on several.
    for (const unsigned nJobs : {1u, 4u}) {
        fs::remove_all(m_dir / "out");
        m_built.image.Write(m_path);
        ASSERT_TRUE(LoadDataFile(m_path.c_str(), m_entries, m_loaded));
        CRecorder recorder;
        const ExtractionResult result = Run(
            recorder, false, [&] { Overwrite(m_path, m_entries[3].nDataPos, "XXXXX"); }, nJobs);
        EXPECT_TRUE(result.bFailed);
        EXPECT_EQ(result.nLanded, 0u);
        EXPECT_EQ(recorder.nChanged, 1);
        EXPECT_EQ(recorder.problems, std::vector<std::string>{});
        EXPECT_EQ(recorder.landed, std::vector<std::string>{});
        EXPECT_EQ(FilesUnder(m_dir / "out"), std::set<std::string>{});
    }
}

TEST_F(ExtractionTest, ARunThatPutNothingInPlaceLeavesTheManifestAsItWas) {
    CRecorder first;
    Run(first);
    const std::string manifest = ReadFile(m_dir / "out/manifest.jsonl");
    EXPECT_EQ(manifest, ManifestOf({0, 1, 2, 3}));
    // Every file of a second run is refused: a directory stands in its place.
    for (const char* szFile : {"TXMP/wall", "TXMP/floor", "SNDD/door", "TXMP/wall~3"}) {
        fs::remove(m_dir / "out" / szFile);
        fs::create_directory(m_dir / "out" / szFile);
    }
    CRecorder second;
    const ExtractionResult result = Run(second, true);
    EXPECT_TRUE(result.bFailed);
    EXPECT_EQ(result.nLanded, 0u);
    EXPECT_EQ(second.problems.front(), "'out/TXMP/wall' is a directory");
    EXPECT_EQ(ReadFile(m_dir / "out/manifest.jsonl"), manifest);
}

// The manifest lists only the files on disk: one that is there and not to be
// replaced takes no lines, so no file is written (nor kept under its name a
// moment); a name taken after its file was filled is refused, not listed.
TEST_F(ExtractionTest, NoFileIsWrittenThatTheManifestDoesNotList) {
    CRecorder first;
    Run(first);
    for (const char* szFile : {"TXMP/wall", "TXMP/floor", "SNDD/door", "TXMP/wall~3"}) {
        fs::remove(m_dir / "out" / szFile);
    }
    CRecorder second;
    ExtractionResult result = Run(second);
    EXPECT_TRUE(result.bFailed);
    EXPECT_EQ(result.nLanded, 0u);
    EXPECT_EQ(second.problems, std::vector<std::string>{
                                   "'out/manifest.jsonl' exists: use replace=yes to replace it"});
    EXPECT_EQ(FilesUnder(m_dir / "out"), std::set<std::string>{"manifest.jsonl"});
    EXPECT_EQ(ReadFile(m_dir / "out/manifest.jsonl"), ManifestOf({0, 1, 2, 3}));

    fs::remove_all(m_dir / "out");
    CRecorder third;
    third.onLanded = [&](std::size_t nLanded) {
        if (nLanded == 1) {
            std::ofstream(m_dir / "out/TXMP/floor") << "mine";
        }
    };
    result = Run(third);
    EXPECT_TRUE(result.bFailed);
    EXPECT_EQ(result.nLanded, 3u);
    EXPECT_EQ(third.problems,
              std::vector<std::string>{"'out/TXMP/floor' exists: use replace=yes to replace it"});
    EXPECT_EQ(ReadFile(m_dir / "out/TXMP/floor"), "mine");
    EXPECT_EQ(ReadFile(m_dir / "out/manifest.jsonl"), ManifestOf({0, 2, 3}));
}

// Files that exist are refused in the front end's own words for replacing them.
TEST_F(ExtractionTest, ARefusedFileNamesTheFrontEndsWayToReplaceIt) {
    CRecorder first;
    Run(first);
    CRecorder second;
    const ExtractionResult result = Run(second);
    EXPECT_TRUE(result.bFailed);
    EXPECT_EQ(result.nLanded, 0u);
    ASSERT_EQ(second.problems.size(), 4u);
    EXPECT_EQ(second.problems.front(), "'out/TXMP/wall' exists: use replace=yes to replace it");
}

// An interruption after two files: they stay, and the manifest lists them.
TEST_F(ExtractionTest, AnInterruptedRunLeavesAManifestOfTheFilesItWrote) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const CInterruptCleanup cleanup;
        CRecorder recorder;
        recorder.onLanded = [](std::size_t nLanded) {
            if (nLanded == 2) {
                ::raise(SIGINT);
            }
        };
        Run(recorder);
        ::_exit(0);
    }
    int nStatus = 0;
    ASSERT_EQ(::waitpid(child, &nStatus, 0), child);
    ASSERT_TRUE(WIFSIGNALED(nStatus));
    EXPECT_EQ(WTERMSIG(nStatus), SIGINT);
    EXPECT_EQ(FilesUnder(m_dir / "out"),
              (std::set<std::string>{"TXMP/wall", "TXMP/floor", "manifest.jsonl"}));
    EXPECT_EQ(ReadFile(m_dir / "out/manifest.jsonl"), ManifestOf({0, 1}));
}

// The mode of a new file follows the umask of the moment, and asking for it
// leaves the umask alone (umask() would change it for every thread).
TEST(WriteFileAtTest, AFillThatThrowsLeavesTheFileAsItWasAndNoTemporary) {
    std::string pattern = ::testing::TempDir() + "tagrove-write-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;
    std::ofstream(dir / "out.bin") << "old";
    const int nDirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(nDirFd, 0);
    // Replacing an existing file goes through a named temporary beside it.
    EXPECT_THROW(WriteFileAt(nDirFd, "out.bin", true, FileIdentity{},
                             [](int nFd) -> std::optional<std::string> {
                                 (void)!::write(nFd, "new", 3);
                                 throw std::bad_alloc();
                             }),
                 std::bad_alloc);
    ::close(nDirFd);
    EXPECT_EQ(FilesUnder(dir), std::set<std::string>{"out.bin"});
    EXPECT_EQ(ReadFile(dir / "out.bin"), "old");
    fs::remove_all(dir);
}

// A file whose record cannot be written does not keep its name: a new one is
// not there, one replaced is as it was; nothing is called landed.
TEST(WriteFileAtTest, AFileWhoseRecordFailsIsNotPutInPlace) {
    std::string pattern = ::testing::TempDir() + "tagrove-write-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;
    std::ofstream(dir / "old.bin") << "old";
    const int nDirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(nDirFd, 0);
    for (const char* szName : {"new.bin", "old.bin"}) {
        SCOPED_TRACE(szName);
        int nRecorded = 0;
        bool bLanded = false;
        const Landing landing{.record =
                                  [&] {
                                      ++nRecorded;
                                      return false;
                                  },
                              .takeBack = {},
                              .landed = [&] { bLanded = true; }};
        const WriteResult result = WriteFileAt(
            nDirFd, szName, true, FileIdentity{}, [](int nFd) { return WriteBytes(nFd, "new"); },
            false, landing);
        EXPECT_EQ(result.outcome, WriteOutcome::kUnrecorded);
        EXPECT_EQ(nRecorded, 1);
        EXPECT_FALSE(bLanded);
    }
    ::close(nDirFd);
    EXPECT_EQ(FilesUnder(dir), std::set<std::string>{"old.bin"});
    EXPECT_EQ(ReadFile(dir / "old.bin"), "old");
    fs::remove_all(dir);
}

TEST(NewFileModeTest, IsTheModeOpenGivesUnderTheUmask) {
    const mode_t nSaved = ::umask(027);
    EXPECT_EQ(NewFileMode(), 0640u);
    ::umask(077);
    EXPECT_EQ(NewFileMode(), 0600u);
    EXPECT_EQ(::umask(nSaved), 077u);
}

} // namespace
