// tagrove-cli mount, mounted for real through the kernel's FUSE device: the
// tree is what extract writes, nothing can be changed through it, a data file
// that changes under it fails to read rather than mixing versions, and the
// mount point, a failed load, -r, the ways a server ends, a server in the
// background that leaves its caller's streams, the mount options, another
// user's reads and an /etc/fstab line mounted by mount(8); and the listing
// replies the server writes itself, against libfuse's.
//
// Without /dev/fuse the tests say so and are skipped; under CI=true they fail,
// since CI is where they must run.
#include "base/text.h"
#include "tests/unit/clirun.h"
#include "tools/cli/cli.h"
#include "tools/datgen/datgen.h"
#include "tools/mount/fuseserver.h"
#include "tools/mount/listingreply.h"

#define FUSE_USE_VERSION 312
#include <fuse_lowlevel.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

using namespace clitest;
using namespace std::chrono_literals;

// The root of a mount lies on another device than the folder it is mounted in, so the device
// numbers of path and path/.. differ exactly there. The answer is also false when stat fails, as
// it does on a mount whose server has died: TearDown has to look for that case by its ENOTCONN.
bool IsMounted(const fs::path& path) {
    struct stat st;
    struct stat parent;
    return ::stat(path.c_str(), &st) == 0 && ::stat((path / "..").c_str(), &parent) == 0 &&
           st.st_dev != parent.st_dev;
}

// The bytes of a file, or the errno of the first call that failed.
struct ReadResult {
    // 0 when the whole file was read.
    int nError = 0;
    // After a failed read this still holds what came before the failure, so a caller has to look
    // at nError first.
    std::string bytes;
};

// Reads in pieces of up to 64 KiB until read returns 0. The 300000 bytes of the resource "big"
// take at least five such reads, so offsets past the first request are tested too. errno is saved
// before close can replace it.
ReadResult ReadWhole(const fs::path& path) {
    ReadResult result;
    const int nFd = ::open(path.c_str(), O_RDONLY);
    if (nFd < 0) {
        result.nError = errno;
        return result;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t nRead = ::read(nFd, buffer, sizeof buffer);
        if (nRead < 0) {
            result.nError = errno;
            break;
        }
        if (nRead == 0) {
            break;
        }
        result.bytes.append(buffer, static_cast<std::size_t>(nRead));
    }
    ::close(nFd);
    return result;
}

// Every name under root as its listings give it: the inode number and the
// type, by path below root.
using Listing = std::map<std::string, std::pair<ino_t, unsigned char>>;

// Fills listing from readdir alone, without a stat, so that the tests can hold what a listing
// claims against what lstat says. It returns void because ASSERT_NE needs that. A folder that
// cannot be opened ends this call only, and the names found so far stay in listing.
void ListInto(const fs::path& folder, const std::string& prefix, Listing& listing) {
    DIR* pDir = ::opendir(folder.c_str());
    ASSERT_NE(pDir, nullptr) << folder << ": " << std::strerror(errno);
    std::vector<std::string> folders;
    while (const dirent* pEntry = ::readdir(pDir)) {
        const std::string name = pEntry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        listing[prefix + name] = {pEntry->d_ino, pEntry->d_type};
        // Subfolders are kept for later and walked once this folder is closed, so no more than one
        // directory stream is open, however deep the tree is.
        if (pEntry->d_type == DT_DIR) {
            folders.push_back(name);
        }
    }
    ::closedir(pDir);
    for (const std::string& name : folders) {
        ListInto(folder / name, prefix + name + "/", listing);
    }
}

// Keys are relative to root and use '/': a file "wall" in the folder "TXMP" becomes "TXMP/wall",
// so two listings can be compared with ==.
Listing ListAll(const fs::path& root) {
    Listing listing;
    ListInto(root, "", listing);
    return listing;
}

// A mount's line of /proc/self/mountinfo, its fields as the kernel writes
// them (a space in a name as \040): "ID PARENT DEV ROOT POINT OPTIONS
// [TAGS] - TYPE SOURCE SUPER-OPTIONS", but the server's own max_read, which
// no option of a user's sets. Empty fields when path is no mount.
struct MountInfo {
    std::string options, type, source, superOptions;
};

MountInfo MountInfoOf(const fs::path& path) {
    std::ifstream table("/proc/self/mountinfo");
    std::string line;
    MountInfo found;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point, options, field;
        fields >> id >> parent >> device >> root >> point >> options;
        while (fields >> field && field != "-") {
        }
        if (point == path.string()) {
            found = {.options = options, .type = "", .source = "", .superOptions = ""};
            fields >> found.type >> found.source >> found.superOptions;
            const std::size_t nRead = found.superOptions.find(",max_read=");
            if (nRead != std::string::npos) {
                const std::size_t nEnd = found.superOptions.find(',', nRead + 1);
                found.superOptions.erase(nRead, nEnd == std::string::npos ? nEnd : nEnd - nRead);
            }
        }
    }
    return found;
}

// The user and group that a fresh Debian always has and that owns nothing here.
const struct passwd* Nobody() {
    return ::getpwnam("nobody");
}

class MountTest : public CliRunTest {
protected:
    void SetUp() override {
        CliRunTest::SetUp();
        const int nFd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        // Opening the device for reading and writing tests both that it exists and that this user
        // may use it. After a skip or a fatal failure here GoogleTest leaves out the test's body
        // but still calls TearDown.
        if (nFd < 0) {
            const char* szCi = std::getenv("CI");
            ASSERT_FALSE(szCi != nullptr && std::string(szCi) == "true")
                << "CI must run the mount tests, but /dev/fuse cannot be opened: "
                << std::strerror(errno);
            GTEST_SKIP() << "no usable /dev/fuse (" << std::strerror(errno)
                         << "): the mount tests need the kernel's FUSE device";
        }
        ::close(nFd);
        m_mnt = m_dir / "mnt";
        fs::create_directory(m_mnt);
    }

    void TearDown() override {
        // Whatever a failed test left mounted (a server that ended leaves a
        // mount that answers ENOTCONN), and its server.
        for (const fs::path& path : {m_mnt, m_dir / "mnt2"}) {
            // m_mnt is empty if SetUp stopped early, and then nothing can be mounted. IsMounted is
            // false for a mount without a server, hence the second test. A path that does not
            // exist, as mnt2 in most tests, gives ENOENT and is left alone.
            if (!m_mnt.empty() &&
                (IsMounted(path) || (::access(path.c_str(), F_OK) != 0 && errno == ENOTCONN))) {
                // -z detaches the mount even while something still has a file of it open, so a
                // failed test cannot block the cleanup.
                Tool("fusermount3", {"-u", "-z", path.string()});
            }
        }
        // These are the servers that WaitForServer has not reaped. Since it takes a reaped pid off
        // the list, the signal cannot reach an unrelated process that was given the same number.
        // The blocking waitpid leaves no zombie behind.
        for (const pid_t pid : m_servers) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        CliRunTest::TearDown();
    }

    // A program of the system (diff, fusermount3, umount) in the working folder.
    Result Tool(const std::string& program, const std::vector<std::string>& args) const {
        return RunProgram(program, args);
    }

    // A server started with -f (unless bAddForeground is false), its error
    // stream in ServerErr(); waits until the mount is there.
    pid_t StartForeground(const std::vector<std::string>& args, bool bAddForeground = true) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int nOut =
                ::open((m_root / "server.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int nErr =
                ::open((m_root / "server.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (nOut < 0 || nErr < 0 || ::dup2(nOut, 1) < 0 || ::dup2(nErr, 2) < 0 ||
                ::chdir(m_dir.c_str()) != 0) {
                ::_exit(126);
            }
            std::vector<std::string> all = {CliPath(), "mount"};
            all.insert(all.end(), args.begin(), args.end());
            if (bAddForeground) {
                all.push_back("-f");
            }
            std::vector<char*> argv;
            for (std::string& arg : all) {
                argv.push_back(arg.data());
            }
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        m_servers.push_back(pid);
        for (int i = 0; i < 1000 && !IsMounted(m_mnt); ++i) {
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_TRUE(IsMounted(m_mnt)) << ServerErr();
        return pid;
    }

    // The server's exit status once it has ended, -1 if it does not end.
    int WaitForServer(pid_t pid) {
        // WNOHANG keeps a server that hangs from hanging the test: after about ten seconds the
        // result is -1, and the pid stays in m_servers for TearDown to kill.
        for (int i = 0; i < 1000; ++i) {
            int nWait = 0;
            if (::waitpid(pid, &nWait, WNOHANG) == pid) {
                std::erase(m_servers, pid);
                // A death by signal is told as a shell tells it, 128 plus the signal's number:
                // SIGKILL, 9, gives 137, which no test can take for a clean 0.
                return WIFEXITED(nWait) ? WEXITSTATUS(nWait) : 128 + WTERMSIG(nWait);
            }
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }

    std::string ServerErr() const { return ReadFile(m_root / "server.err"); }

    // A run whose standard output and error are pipes that the caller reads
    // to their end, as a shell's $(...) or a pipe into tee does: the two on
    // one pipe (2>&1), or each on a pipe of its own (Python's
    // capture_output). nDirFd: the working folder, when not m_dir.
    struct Caught {
        int nStatus = -1;
        std::string out, err;
        bool bEnded = false; // every pipe reached its end, in time
    };
    Caught RunCaught(const std::vector<std::string>& args, bool bOnePipe, int nDirFd = -1) const {
        int aOut[2];
        int aErr[2];
        EXPECT_EQ(::pipe2(aOut, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(aErr, O_CLOEXEC), 0);
        std::vector<std::string> all = {CliPath()};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& arg : all) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int nErrTo = bOnePipe ? aOut[1] : aErr[1];
            if (::dup2(aOut[1], 1) < 0 || ::dup2(nErrTo, 2) < 0 ||
                (nDirFd >= 0 ? ::fchdir(nDirFd) : ::chdir(m_dir.c_str())) != 0) {
                ::_exit(126);
            }
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(aOut[1]);
        ::close(aErr[1]);
        Caught caught;
        struct pollfd aPoll[2] = {{aOut[0], POLLIN, 0}, {aErr[0], POLLIN, 0}};
        std::string* aInto[2] = {&caught.out, &caught.err};
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        int nOpen = 2;
        while (nOpen > 0 && std::chrono::steady_clock::now() < deadline) {
            if (::poll(aPoll, 2, 100) <= 0) {
                continue;
            }
            for (int i = 0; i < 2; ++i) {
                if (aPoll[i].fd >= 0 && aPoll[i].revents != 0) {
                    char buffer[4096];
                    const ssize_t nRead = ::read(aPoll[i].fd, buffer, sizeof buffer);
                    if (nRead > 0) {
                        aInto[i]->append(buffer, static_cast<std::size_t>(nRead));
                    } else {
                        aPoll[i].fd = -1;
                        --nOpen;
                    }
                }
            }
        }
        caught.bEnded = nOpen == 0;
        ::close(aOut[0]);
        ::close(aErr[0]);
        int nWait = 0;
        if (::waitpid(pid, &nWait, 0) == pid && WIFEXITED(nWait)) {
            caught.nStatus = WEXITSTATUS(nWait);
        }
        return caught;
    }

    // Names that every file system would take badly, unnamed and duplicate
    // resources, a tag with a zero byte inside, an empty resource and one
    // whose data lies outside the file; and many ordinary ones.
    fs::path WriteHostile(const char* szName = "hostile.dat") const {
        datgen::Layout layout;
        // The tags with a zero byte are given with their length, 4, because a string built from
        // the bare literal would end at the zero. "AB\0D" and "AB\0E" differ only after it, so
        // code that stops there would merge the two tags, and their resources of the same name
        // with them.
        layout.resources = {
            {.strTag = "TXMP", .strName = "../up", .nSize = 5},
            {.strTag = "TXMP", .strName = "a/b\\c", .nSize = 7},
            {.strTag = "TXMP", .strName = "-rf", .nSize = 3},
            {.strTag = "TXMP", .strName = ".hidden", .nSize = 2},
            {.strTag = "TXMP", .strName = "trail. ", .nSize = 4},
            {.strTag = "TXMP", .strName = "caf\xE9 %41~1*?:|", .nSize = 6},
            {.strTag = "TXMP", .strName = "", .nSize = 1},
            {.strTag = "TXMP", .strName = "wall", .nSize = 9},
            {.strTag = "TXMP", .strName = "wall", .nSize = 8},
            {.strTag = "..", .strName = "x", .nSize = 2},
            {.strTag = std::string("AB\0D", 4), .strName = "same", .nSize = 3},
            {.strTag = std::string("AB\0E", 4), .strName = "same", .nSize = 4},
            {.nSize = 5, .nFlags = 1},
            {.nSize = 6, .nFlags = 1},
            {.strTag = "SNDD", .strName = "empty", .nSize = 0},
            {.strTag = "SNDD", .strName = "outside", .nSize = 10, .nDataOffset = 0x7FFFFFF0},
            {.strTag = "SNDD", .strName = "big", .nSize = 300000},
        };
        // Enough more that the manifest is read in many pieces.
        const std::vector<datgen::Resource> many = datgen::ManyResources(300, 8, 3);
        layout.resources.insert(layout.resources.end(), many.begin(), many.end());
        layout.bWriteData = true;
        layout.bShuffleNames = true;
        return Write(datgen::Build(layout), szName);
    }

    fs::path m_mnt;
    std::vector<pid_t> m_servers;
};

// Compares the mount with the folder extract writes in three ways: file by file in listing order,
// with diff -r, and from eight threads at once. The extracted copy is the reference throughout, so
// a change to how names are made has to reach both commands.
TEST_F(MountTest, TheMountHoldsWhatExtractWrites) {
    const fs::path data = WriteHostile();
    const Result mounted = Run({"mount", "hostile.dat", "mnt"});
    ASSERT_EQ(mounted.nStatus, 0) << mounted.err;
    EXPECT_EQ(mounted.out, "");
    EXPECT_EQ(mounted.err, "");
    // Checked without waiting: once the mount command has returned 0, the mount has to be in
    // place, so that a script can use it on its next line.
    ASSERT_TRUE(IsMounted(m_mnt));

    // extract refuses the resource outside the file, and so leaves it out.
    EXPECT_EQ(Run({"extract", "hostile.dat", "--all", "-C", "ext"}).nStatus, 1);
    // Read in the order of the mount's own listings, as a reader going
    // through a folder does: the files that follow are served ahead of it.
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(m_mnt)) {
        if (entry.is_regular_file()) {
            const fs::path file = fs::relative(entry.path(), m_mnt);
            const ReadResult read = ReadWhole(entry.path());
            EXPECT_EQ(read.nError, 0) << file;
            EXPECT_EQ(read.bytes, ReadFile(m_dir / "ext" / file)) << file;
        }
    }

    // The loop above goes through the mount's names alone. diff -r also finds a name that exists
    // only in ext, a file the mount would have lost.
    const Result diff = Tool("diff", {"-r", "mnt", "ext"});
    EXPECT_EQ(diff.nStatus, 0);
    EXPECT_EQ(diff.out, "");

    // Modes, owner and times; inode numbers that hold; file types in listings.
    struct stat dataSt;
    // The mount has no times of its own: its files and folders are to show the data file's time of
    // change, down to the nanosecond.
    ASSERT_EQ(::stat(data.c_str(), &dataSt), 0);
    std::size_t nFiles = 0;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(m_mnt)) {
        struct stat st;
        struct stat again;
        ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0) << entry.path();
        ASSERT_EQ(::lstat(entry.path().c_str(), &again), 0) << entry.path();
        const bool bFolder = S_ISDIR(st.st_mode);
        EXPECT_TRUE(bFolder || S_ISREG(st.st_mode)) << entry.path();
        // No write bit for anyone; the folders keep the execute bit, without which nobody could
        // enter them.
        EXPECT_EQ(st.st_mode & 07777, bFolder ? 0555u : 0444u) << entry.path();
        EXPECT_EQ(st.st_uid, ::getuid());
        EXPECT_EQ(st.st_gid, ::getgid());
        EXPECT_EQ(st.st_mtim.tv_sec, dataSt.st_mtim.tv_sec);
        EXPECT_EQ(st.st_mtim.tv_nsec, dataSt.st_mtim.tv_nsec);
        EXPECT_EQ(st.st_ino, again.st_ino);
        nFiles += bFolder ? 0 : 1;
    }
    // WriteHostile lists 17 resources and adds 300, which makes 317. The one outside the file is
    // left out, and the manifest brings the count back to 317.
    EXPECT_EQ(nFiles, 317u); // 316 resources and the manifest
    DIR* pDir = ::opendir(m_mnt.c_str());
    ASSERT_NE(pDir, nullptr);
    while (const dirent* pEntry = ::readdir(pDir)) {
        const std::string name = pEntry->d_name;
        // In the root the manifest is the one regular file; the other names there are folders.
        EXPECT_EQ(pEntry->d_type, name == "manifest.jsonl" ? DT_REG : DT_DIR) << name;
    }
    ::closedir(pDir);

    // Eight readers at once see what extract wrote.
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(m_dir / "ext")) {
        if (entry.is_regular_file()) {
            files.push_back(fs::relative(entry.path(), m_dir / "ext"));
        }
    }
    // The threads only count, and the check is made once all are joined. files is shared by
    // reference without a lock, which holds because nothing changes it while they run.
    std::atomic<int> nWrong = 0;
    std::vector<std::thread> readers;
    for (int n = 0; n < 8; ++n) {
        readers.emplace_back([&] {
            for (const fs::path& file : files) {
                const ReadResult read = ReadWhole(m_mnt / file);
                if (read.nError != 0 || read.bytes != ReadFile(m_dir / "ext" / file)) {
                    ++nWrong;
                }
            }
        });
    }
    for (std::thread& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(nWrong, 0);

    EXPECT_EQ(Tool("fusermount3", {"-u", "mnt"}).nStatus, 0);
    EXPECT_FALSE(IsMounted(m_mnt));
}

// Files handed to the kernel ahead of their reader hold their own bytes and
// no more: sizes about a page and about the most that is handed ahead, reads
// at any offset up to and past the end; and when the data file changes on
// the way, each read is the old bytes or EIO, never the new.
TEST_F(MountTest, FilesHandedAheadHoldTheirOwnBytesAndNeverThoseOfAChangedFile) {
    const std::uint32_t aSizes[] = {0,     1,      4095,   4096,   4097,   65535,
                                    65536, 131071, 131072, 131073, 200000, 12345};
    datgen::Layout layout;
    for (int i = 0; i < 60; ++i) {
        layout.resources.push_back({.strTag = "TXMP",
                                    .strName = Concat({"r", NumberText(100 + i)}),
                                    .nSize = aSizes[i % std::size(aSizes)]});
    }
    layout.resources.push_back({.strTag = "SNDD", .strName = "use", .nSize = 10});
    layout.bWriteData = true;
    const datgen::Built built = datgen::Build(layout);
    const fs::path data = Write(built, "ahead.dat");
    ASSERT_EQ(Run({"extract", "ahead.dat", "--all", "-C", "ext"}).nStatus, 0);

    // A file in use before the folder is listed: its listing is whole, and
    // every read from the start of a file hands the next ones ahead. Without
    // one, on a fresh mount, it is bare: each file is looked up as it is
    // read, and put in the kernel's cache once it has a node.
    const auto readInListingOrder = [&](const std::function<void()>& after, bool bBare = false) {
        if (!bBare) {
            ASSERT_EQ(ReadWhole(m_mnt / "SNDD" / "use").nError, 0);
        }
        std::vector<fs::path> files;
        for (const fs::directory_entry& entry : fs::directory_iterator(m_mnt / "TXMP")) {
            files.push_back(entry.path());
        }
        std::sort(files.begin(), files.end());
        ASSERT_EQ(files.size(), 60u);
        for (std::size_t i = 0; i < files.size(); ++i) {
            SCOPED_TRACE(files[i].filename().string());
            const std::string want = ReadFile(m_dir / "ext" / "TXMP" / files[i].filename());
            const ReadResult read = ReadWhole(files[i]);
            if (after) {
                EXPECT_TRUE(read.nError == EIO || (read.nError == 0 && read.bytes == want))
                    << read.nError;
            } else {
                EXPECT_EQ(read.nError, 0);
                EXPECT_EQ(read.bytes, want);
                const int nFd = ::open(files[i].c_str(), O_RDONLY);
                ASSERT_GE(nFd, 0);
                for (const std::size_t nAt : {std::size_t{1}, want.size() / 2, want.size() - 1,
                                              want.size(), want.size() + 4096}) {
                    char buffer[9000];
                    const ssize_t nGot =
                        ::pread(nFd, buffer, sizeof buffer, static_cast<off_t>(nAt));
                    const std::string expected =
                        nAt < want.size() ? want.substr(nAt, sizeof buffer) : "";
                    EXPECT_EQ(
                        std::string(buffer, static_cast<std::size_t>(std::max<ssize_t>(nGot, 0))),
                        expected)
                        << "at " << nAt;
                }
                ::close(nFd);
            }
            if (i == 0 && after) {
                after();
            }
        }
    };
    for (const bool bBare : {false, true}) {
        SCOPED_TRACE(bBare ? "bare" : "whole");
        ASSERT_EQ(Run({"mount", "ahead.dat", "mnt"}).nStatus, 0);
        readInListingOrder(nullptr, bBare);
        ASSERT_EQ(Tool("fusermount3", {"-u", "mnt"}).nStatus, 0);
    }

    // Rewritten in place after the first file was read, the rest of the
    // folder handed ahead or not.
    ASSERT_EQ(Run({"mount", "ahead.dat", "mnt"}).nStatus, 0);
    readInListingOrder([&] {
        std::this_thread::sleep_for(10ms); // a time of change the mount has not seen
        std::fstream file(data, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(built.nDataAreaPos));
        file << std::string(built.image.Bytes().size() - built.nDataAreaPos, '\xEE');
    });
    EXPECT_EQ(Tool("fusermount3", {"-u", "mnt"}).nStatus, 0);
}

// A walk that only lists (find, ls) and one that opens what it lists see
// the same names, types and inode numbers, whether or not files of the mount
// are in use.
TEST_F(MountTest, ListingsAgreeWithWhatTheirNamesOpenWhetherOrNotFilesAreInUse) {
    // Takes one listing as the reference and repeats it after files were opened, folder by folder
    // and as a whole. An inode number that depended on whether the kernel already knew the file
    // would show as a difference.
    WriteHostile();
    ASSERT_EQ(Run({"mount", "hostile.dat", "mnt"}).nStatus, 0);
    const Listing fresh = ListAll(m_mnt);
    EXPECT_EQ(ListAll(m_mnt), fresh);
    // The names are those extract writes.
    EXPECT_EQ(Run({"extract", "hostile.dat", "--all", "-C", "ext"}).nStatus, 1);
    // Holds folders as well as files, since the iterator yields both, and so do the keys of a
    // Listing.
    std::vector<std::string> extracted;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(m_dir / "ext")) {
        extracted.push_back(fs::relative(entry.path(), m_dir / "ext").string());
    }
    std::sort(extracted.begin(), extracted.end());
    // Needs no sort: the map gives its keys in the same byte order that std::sort gave extracted.
    std::vector<std::string> listed;
    for (const auto& [path, node] : fresh) {
        listed.push_back(path);
    }
    EXPECT_EQ(listed, extracted);
    // Each folder listed right after a file of it was opened.
    for (const auto& [folder, node] : fresh) {
        if (node.second != DT_DIR) {
            continue;
        }
        Listing part;
        for (const auto& [path, inner] : fresh) {
            // The slash keeps out a sibling whose name merely begins the same way: for the folder
            // "AB", a path in "ABC" does not match "AB/".
            if (path.starts_with(folder + "/")) {
                part[path] = inner;
            }
        }
        // Opens the last name below the folder. rbegin needs part not to be empty, so a folder in
        // the mount must hold at least one file for this test to stand.
        EXPECT_EQ(ReadWhole(m_mnt / part.rbegin()->first).nError, 0);
        Listing again;
        // The prefix makes the keys relative to the mount's root again, as they are in part.
        ListInto(m_mnt / folder, folder + "/", again);
        EXPECT_EQ(again, part) << folder;
    }
    // By now files in all the folders have been opened, and lstat looks up each path by name. The
    // number and the type it gives must still be those of the first listing.
    for (const auto& [path, node] : fresh) {
        struct stat st;
        ASSERT_EQ(::lstat((m_mnt / path).c_str(), &st), 0) << path;
        EXPECT_EQ(st.st_ino, node.first) << path;
        EXPECT_EQ(node.second, S_ISDIR(st.st_mode) ? DT_DIR : DT_REG) << path;
    }
    EXPECT_EQ(ListAll(m_mnt), fresh);
    EXPECT_EQ(Tool("fusermount3", {"-u", "mnt"}).nStatus, 0);
}

// The server writes listing replies itself: byte for byte what libfuse
// writes for the same names, attributes and offsets, with and without
// attributes and a node, for names whose records need no padding and every
// other length, and the same names refused when the room runs out, at every
// room size.
TEST(ListingReply, WritesTheRecordsLibfuseWrites) {
    struct stat folder = {};
    folder.st_ino = 1;
    folder.st_mode = S_IFDIR | 0555;
    folder.st_nlink = 62;
    folder.st_uid = 1000;
    folder.st_gid = 4294967294u;
    folder.st_blksize = 4096;
    folder.st_atim = {1700000000, 123456789};
    folder.st_mtim = {1700000001, 999999999};
    folder.st_ctim = {1700000002, 1};
    struct stat file = folder;
    file.st_ino = (std::uint64_t{5} << 34) + 77;
    file.st_mode = S_IFREG | 0440;
    file.st_nlink = 1;
    file.st_size = 10241;
    file.st_blocks = 21;
    struct Name {
        std::string name;
        const struct stat* pSt;
        bool bNode;
        std::uint64_t nNext;
    };
    const std::vector<Name> names = {
        {".", &folder, false, 1},
        {"..", &folder, false, 2},
        {"manifest.jsonl", &file, true, 3},
        {"eightchr", &file, false, 4},
        {"seven.7", &file, true, 5},
        {"caf%E9 %2541%7E1%2A", &file, false, 6},
        {"wall~12345678901234567890", &file, true, 7},
        {std::string(117, 'n'), &file, false, ~std::uint64_t{0} >> 1},
    };
    for (const bool bPlus : {false, true}) {
        for (const double dTimeout : {86400.0, 1.25, 0.0}) {
            // libfuse's records, and where each ends.
            std::vector<char> expected(64 * 1024);
            std::vector<std::size_t> ends;
            std::size_t nTotal = 0;
            for (const Name& entry : names) {
                fuse_entry_param param = {};
                param.ino = entry.bNode ? entry.pSt->st_ino : 0;
                param.attr = *entry.pSt;
                param.attr_timeout = dTimeout;
                param.entry_timeout = dTimeout;
                const auto nOffset = static_cast<off_t>(entry.nNext);
                char* p = expected.data() + nTotal;
                const std::size_t nRoom = expected.size() - nTotal;
                nTotal += bPlus ? fuse_add_direntry_plus(nullptr, p, nRoom, entry.name.c_str(),
                                                         &param, nOffset)
                                : fuse_add_direntry(nullptr, p, nRoom, entry.name.c_str(),
                                                    entry.pSt, nOffset);
                ends.push_back(nTotal);
            }
            for (std::size_t nRoom = 0; nRoom <= nTotal + 8; ++nRoom) {
                // Filled with what is not zero, so that padding left unwritten shows.
                std::vector<char> room(nRoom + 64, '\x5A');
                // As the server's buffers are: aligned as malloc aligns.
                auto* pRoom = reinterpret_cast<char*>(
                    (reinterpret_cast<std::uintptr_t>(room.data()) + 15) & ~std::uintptr_t{15});
                mountfs::CListingReply reply({pRoom, nRoom}, bPlus, dTimeout);
                std::size_t nAdded = 0;
                while (nAdded < names.size() &&
                       reply.Add(names[nAdded].name, *names[nAdded].pSt, names[nAdded].bNode,
                                 names[nAdded].nNext)) {
                    ++nAdded;
                }
                const std::size_t nFits = static_cast<std::size_t>(
                    std::upper_bound(ends.begin(), ends.end(), nRoom) - ends.begin());
                const std::string context = "plus " + std::to_string(bPlus) + ", timeout " +
                                            std::to_string(dTimeout) + ", room " +
                                            std::to_string(nRoom);
                ASSERT_EQ(nAdded, nFits) << context;
                const std::size_t nSize = nFits == 0 ? 0 : ends[nFits - 1];
                ASSERT_EQ(reply.Size(), nSize) << context;
                ASSERT_EQ(std::string(reply.Data(), reply.Size()),
                          std::string(expected.data(), nSize))
                    << context;
            }
        }
    }
}

TEST_F(MountTest, TheStandardInputMountsAsAFileDoes) {
    const fs::path data = WriteHostile();
    // Read from a pipe by both: the manifest names no data file.
    EXPECT_EQ(Run({"extract", "-", "--all", "-C", "ext"}, Streams{.input = ReadFile(data)}).nStatus,
              1);
    // Through a pipe: the server keeps a copy of what it read.
    const Result mounted = Run({"mount", "-", "mnt"}, Streams{.input = ReadFile(data)});
    ASSERT_EQ(mounted.nStatus, 0) << mounted.err;
    EXPECT_EQ(mounted.err, "");
    ASSERT_TRUE(IsMounted(m_mnt));
    const Result diff = Tool("diff", {"-r", "mnt", "ext"});
    EXPECT_EQ(diff.nStatus, 0);
    EXPECT_EQ(diff.out, "");
    EXPECT_EQ(Tool("fusermount3", {"-u", "mnt"}).nStatus, 0);
}

TEST_F(MountTest, NothingChangesThroughTheMount) {
    WriteHostile();
    ASSERT_EQ(Run({"mount", "hostile.dat", "mnt"}).nStatus, 0);
    const fs::path file = m_mnt / "TXMP" / "wall";
    const std::string before = ReadWhole(file).bytes;
    const std::string path = file.string();
    const std::string folder = (m_mnt / "TXMP").string();
    // A name that is not in the mount, used as the target of the calls that would make something
    // new.
    const std::string fresh = (m_mnt / "TXMP" / "fresh").string();
    struct Case {
        const char* szWhat;
        std::function<int()> attempt; // 0, or -1 with errno set
    };
    // Several calls would fail on a writable file system too, with another error: rmdir on a
    // folder that is not empty, or removing an attribute that was never set. Asking for EROFS
    // shows that it is the read-only mount that refuses.
    const std::vector<Case> cases = {
        {"open for writing", [&] { return ::open(path.c_str(), O_WRONLY); }},
        {"open for reading and writing", [&] { return ::open(path.c_str(), O_RDWR); }},
        {"open with O_TRUNC", [&] { return ::open(path.c_str(), O_RDONLY | O_TRUNC); }},
        {"create", [&] { return ::open(fresh.c_str(), O_WRONLY | O_CREAT, 0644); }},
        {"truncate", [&] { return ::truncate(path.c_str(), 0); }},
        {"unlink", [&] { return ::unlink(path.c_str()); }},
        {"rename", [&] { return ::rename(path.c_str(), fresh.c_str()); }},
        {"mkdir", [&] { return ::mkdir(fresh.c_str(), 0755); }},
        {"rmdir", [&] { return ::rmdir(folder.c_str()); }},
        {"symlink", [&] { return ::symlink("wall", fresh.c_str()); }},
        {"link", [&] { return ::link(path.c_str(), fresh.c_str()); }},
        {"mknod", [&] { return ::mknod(fresh.c_str(), S_IFIFO | 0644, 0); }},
        {"chmod", [&] { return ::chmod(path.c_str(), 0666); }},
        {"chown", [&] { return ::chown(path.c_str(), 1, 1); }},
        {"set times", [&] { return ::utimensat(AT_FDCWD, path.c_str(), nullptr, 0); }},
        {"set an attribute", [&] { return ::setxattr(path.c_str(), "user.x", "1", 1, 0); }},
        {"remove an attribute", [&] { return ::removexattr(path.c_str(), "user.x"); }},
    };
    for (const Case& c : cases) {
        // Cleared so that an EROFS left by the previous case cannot pass for this one's.
        errno = 0;
        const int nResult = c.attempt();
        EXPECT_EQ(nResult, -1) << c.szWhat;
        EXPECT_EQ(errno, EROFS) << c.szWhat << ": " << std::strerror(errno);
        if (nResult >= 0 && std::string(c.szWhat).starts_with("open")) {
            ::close(nResult);
        }
    }
    EXPECT_EQ(ReadWhole(file).bytes, before);
    EXPECT_EQ(Tool("fusermount3", {"-u", "mnt"}).nStatus, 0);
}

TEST_F(MountTest, AFileThatChangesUnderTheMountFailsToReadAndIsReportedOnce) {
    struct Case {
        const char* szWhat;
        std::function<void(const fs::path&, const datgen::Built&)> change;
    };
    const std::vector<Case> cases = {
        {"rewritten in place, the same size",
         [](const fs::path& path, const datgen::Built& built) {
             std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
             file.seekp(static_cast<std::streamoff>(built.nDataAreaPos));
             file << std::string(64, '\xEE');
         }},
        {"shrunk", [](const fs::path& path,
                      const datgen::Built& built) { fs::resize_file(path, built.nDataAreaPos); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szWhat);
        datgen::Layout layout;
        layout.resources = {{.strTag = "TXMP", .strName = "first", .nSize = 4096},
                            {.strTag = "TXMP", .strName = "second", .nSize = 4096},
                            {.strTag = "TXMP", .strName = "third", .nSize = 4096}};
        layout.bWriteData = true;
        const datgen::Built built = datgen::Build(layout);
        const fs::path data = Write(built, "changing.dat");
        const pid_t pid = StartForeground({"changing.dat", "mnt"});
        ASSERT_EQ(ReadWhole(m_mnt / "TXMP" / "first").bytes.size(), 4096u);

        std::this_thread::sleep_for(10ms); // a time of change the mount has not seen
        c.change(data, built);
        const std::string report = "tagrove-cli: changing.dat: the file changed while mounted: "
                                   "its resources fail to read (EIO) until it is mounted again\n";
        // The manifest's hashes are made from the data, first read now.
        EXPECT_EQ(ReadWhole(m_mnt / "manifest.jsonl").nError, EIO);
        EXPECT_EQ(ServerErr(), report);
        EXPECT_EQ(ReadWhole(m_mnt / "TXMP" / "second").nError, EIO);
        EXPECT_EQ(ReadWhole(m_mnt / "TXMP" / "third").nError, EIO);
        EXPECT_EQ(ReadWhole(m_mnt / "TXMP" / "second").nError, EIO);
        EXPECT_TRUE(fs::is_directory(m_mnt / "TXMP")); // still serving
        EXPECT_EQ(ServerErr(), report);

        ::kill(pid, SIGTERM);
        EXPECT_EQ(WaitForServer(pid), 0);
        EXPECT_FALSE(IsMounted(m_mnt));
    }
}

// The third name has 33 characters, one more than the format allows, so the load stops there with
// two good resources before it and one after.
TEST_F(MountTest, AFileThatFailsToLoadMountsNothingUnlessPartial) {
    datgen::Layout layout;
    layout.resources = {{.strTag = "TXMP", .strName = "one", .nSize = 1},
                        {.strTag = "TXMP", .strName = "two", .nSize = 2},
                        {.strTag = "TXMP", .strName = std::string(33, 'n'), .nSize = 3},
                        {.strTag = "TXMP", .strName = "four", .nSize = 4}};
    layout.bWriteData = true;
    Write(datgen::Build(layout), "bad.dat");
    const std::string message =
        "tagrove-cli: bad.dat: File Format Error: TAG NAME string exceded maximum length of 32.\n";

    const Result refused = Run({"mount", "bad.dat", "mnt"});
    EXPECT_EQ(refused.nStatus, 1);
    EXPECT_EQ(refused.err, message);
    EXPECT_FALSE(IsMounted(m_mnt));

    const Result partial = Run({"mount", "bad.dat", "mnt", "--partial"});
    // With --partial the same message is still printed, but the command succeeds, because there is
    // something to serve.
    EXPECT_EQ(partial.nStatus, 0);
    EXPECT_EQ(partial.err, message);
    ASSERT_TRUE(IsMounted(m_mnt));
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(m_mnt / "TXMP")) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    // "four" is missing although it is sound: what is served is what was loaded before the error,
    // not everything that could be read. The names are sorted first because a directory iterator
    // promises no order.
    EXPECT_EQ(names, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(Tool("fusermount3", {"-u", "mnt"}).nStatus, 0);
}

TEST_F(MountTest, AFileThatFailsToLoadIsSaidWithTheSystemsReason) {
    // 10 bytes, fewer than the 64 of the header, so the load fails before any resource is read.
    WriteFile(m_dir / "short.dat", "0123456789");
    fs::create_directory(m_dir / "folder.dat");
    struct Case {
        const char* szFile;
        std::string err;
    };
    const Case cases[] = {
        {"missing.dat",
         "tagrove-cli: missing.dat: Unable to open file. (No such file or directory)\n"},
        {"folder.dat", "tagrove-cli: folder.dat: Unable to open file. (Is a directory)\n"},
        {"short.dat", "tagrove-cli: short.dat: File Format Error: unexpected end of file. (the "
                      "file holds 10 bytes; its header takes 64)\n"},
    };
    for (const Case& c : cases) {
        const Result result = Run({"mount", c.szFile, "mnt"});
        EXPECT_EQ(result.nStatus, 1) << c.szFile;
        EXPECT_EQ(result.err, c.err);
        EXPECT_FALSE(IsMounted(m_mnt));
    }
}

constexpr char kMountUsage[] =
    "Usage: tagrove-cli mount (FILE | -r DIR) MOUNTPOINT [-f] [--partial] [-o OPTIONS] "
    "[--types PATH]\n";

// Every -o word is checked before anything is loaded or mounted, and one the
// mount does not take is refused by its name; a backslash keeps a comma
// inside a word, so that no value can bring in a word of its own.
TEST_F(MountTest, AMountOptionNotTakenIsRefusedByName) {
    WriteHostile();
    struct Case {
        std::vector<std::string> options; // each after its own -o
        std::string problem;
    };
    const std::string readOnly =
        ": the mount is read-only; give 'ro' (an /etc/fstab line's 'defaults' means 'rw')";
    const std::vector<Case> cases = {
        {{"rw"}, "mount option 'rw'" + readOnly},
        {{"ro,defaults"}, "mount option 'defaults'" + readOnly},
        {{"ro", "rw"}, "mount option 'rw'" + readOnly},
        {{"ro,max_read=4096"}, "unknown mount option 'max_read'"},
        {{"subtype=x"}, "unknown mount option 'subtype'"},
        {{"dirsync"}, "unknown mount option 'dirsync'"},
        {{"allow\\,other"}, "unknown mount option 'allow,other'"},
        {{"fsname=x,rw\\,"}, "unknown mount option 'rw,'"},
        {{"allow_other=1"}, "mount option 'allow_other' takes no value"},
        {{"noatime=0"}, "mount option 'noatime' takes no value"},
        {{"uid"}, "mount option 'uid' needs a value: uid=N"},
        {{"uid=-1"}, "mount option 'uid' needs a number, not '-1'"},
        {{"gid=4294967295"}, "mount option 'gid' needs a number, not '4294967295'"},
        {{"gid=0x10"}, "mount option 'gid' needs a number, not '0x10'"},
        {{"umask=0778"}, "mount option 'umask' needs an octal number of 0 to 0777, not '0778'"},
        {{"umask=01000"}, "mount option 'umask' needs an octal number of 0 to 0777, not '01000'"},
        {{"fsname="}, "mount option 'fsname' needs a name"},
        {{"allow_other", "allow_root"},
         "mount options 'allow_other' and 'allow_root' exclude each other"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"mount", "hostile.dat", "mnt"};
        for (const std::string& option : c.options) {
            args.insert(args.end(), {"-o", option});
        }
        SCOPED_TRACE(c.options.back());
        const Result result = Run(args);
        EXPECT_EQ(result.nStatus, 2);
        EXPECT_EQ(result.err, "tagrove-cli mount: " + c.problem + "\n" + kMountUsage);
        EXPECT_EQ(result.out, "");
        EXPECT_FALSE(IsMounted(m_mnt));
    }
}

// What the options that are taken do, as the mount table and the tree's
// attributes show it.
TEST_F(MountTest, MountOptionsSetTheOwnerTheModesAndTheNameInTheMountTable) {
    const fs::path data = WriteHostile();
    struct Case {
        std::string options;
        MountInfo info;
        uid_t nUid;
        gid_t nGid;
        mode_t nFolderMode, nFileMode;
    };
    const uid_t nMe = ::getuid();
    const gid_t nMyGroup = ::getgid();
    const std::string ids =
        "user_id=" + std::to_string(nMe) + ",group_id=" + std::to_string(nMyGroup);
    const std::string own = "ro," + ids + ",default_permissions";
    const std::vector<Case> cases = {
        {"ro",
         {"ro,nosuid,nodev,relatime", "fuse.tagrovefs", data.string(), own},
         nMe,
         nMyGroup,
         0555,
         0444},
        // Words of an fstab line that change nothing here, as mount.fuse3 passes them.
        {"ro,nosuid,nodev,noexec,noatime,dev,suid,exec,relatime,nodiratime,strictatime,auto,"
         "noauto,user,users,nouser,_netdev,nofail",
         {"ro,nosuid,nodev,relatime", "fuse.tagrovefs", data.string(), own},
         nMe,
         nMyGroup,
         0555,
         0444},
        {"uid=4242,gid=4343,umask=0027",
         {"ro,nosuid,nodev,relatime", "fuse.tagrovefs", data.string(), own},
         4242,
         4343,
         0550,
         0440},
        {"umask=777",
         {"ro,nosuid,nodev,relatime", "fuse.tagrovefs", data.string(), own},
         nMe,
         nMyGroup,
         0,
         0},
        // A comma and a backslash kept in the name, escaped as the mount table
        // escapes a backslash; no word of their own. allow_root is allow_other
        // for the owner alone, and root, whom the modes do not stop.
        {"fsname=level\\,allow_other\\\\x,allow_root",
         {"ro,nosuid,nodev,relatime", "fuse.tagrovefs", "level,allow_other\\134x",
          own + ",allow_other"},
         nMe,
         nMyGroup,
         0500,
         0400},
        {"fsname=\\154evel\\040one",
         {"ro,nosuid,nodev,relatime", "fuse.tagrovefs", "level\\040one", own},
         nMe,
         nMyGroup,
         0555,
         0444},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const Result result = Run({"mount", "-o", c.options, "hostile.dat", "mnt"});
        ASSERT_EQ(result.nStatus, 0) << result.err;
        EXPECT_EQ(result.err, "");
        const MountInfo info = MountInfoOf(m_mnt);
        EXPECT_EQ(info.options, c.info.options);
        EXPECT_EQ(info.type, c.info.type);
        EXPECT_EQ(info.source, c.info.source);
        EXPECT_EQ(info.superOptions, c.info.superOptions);
        struct stat folder;
        struct stat file;
        // Root reads past the modes.
        EXPECT_EQ(::stat((m_mnt / "TXMP").c_str(), &folder), 0);
        EXPECT_EQ(::stat((m_mnt / "TXMP" / "wall").c_str(), &file), 0);
        EXPECT_EQ(folder.st_mode, S_IFDIR | c.nFolderMode);
        EXPECT_EQ(file.st_mode, S_IFREG | c.nFileMode);
        EXPECT_EQ(file.st_uid, c.nUid);
        EXPECT_EQ(file.st_gid, c.nGid);
        EXPECT_EQ(folder.st_uid, c.nUid);
        EXPECT_EQ(Tool("fusermount3", {"-u", "mnt"}).nStatus, 0);
    }
}

// Another user reads the mount only with allow_other, and then as the modes
// let them: the test mounts as root and reads as nobody.
TEST_F(MountTest, AnotherUserReadsTheMountOnlyWithAllowOther) {
    const struct passwd* pNobody = Nobody();
    if (::geteuid() != 0 || pNobody == nullptr) {
        GTEST_SKIP() << "reading as another user needs root and the user nobody";
    }
    const std::string uid = std::to_string(pNobody->pw_uid);
    const std::string gid = std::to_string(pNobody->pw_gid);
    WriteHostile();
    // The way to the mount point is open to everyone.
    fs::permissions(m_root, fs::perms(0755));
    fs::permissions(m_dir, fs::perms(0755));
    struct Case {
        std::string options;
        bool bReads;
    };
    const std::vector<Case> cases = {
        {"ro", false},
        {"allow_root", false},
        {"allow_other", true},
        {"allow_other,umask=0004", false},
        {"allow_other,uid=" + uid + ",gid=" + gid + ",umask=0077", true},
        {"allow_other,uid=" + uid + ",umask=0444", false},
        {"fsname=x\\,allow_other", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        ASSERT_EQ(Run({"mount", "-o", c.options, "hostile.dat", "mnt"}).nStatus, 0);
        const std::string bytes = ReadWhole(m_mnt / "TXMP" / "wall").bytes;
        ASSERT_EQ(bytes.size(), 9u);
        const Result read = Tool("setpriv", {"--reuid=" + uid, "--regid=" + gid, "--clear-groups",
                                             "cat", "mnt/TXMP/wall"});
        EXPECT_EQ(read.nStatus, c.bReads ? 0 : 1);
        EXPECT_EQ(read.out, c.bReads ? bytes : "");
        EXPECT_EQ(read.err, c.bReads ? "" : "cat: mnt/TXMP/wall: Permission denied\n");
        EXPECT_EQ(Tool("fusermount3", {"-u", "mnt"}).nStatus, 0);
    }
}

// debug keeps the server in the foreground, without -f, saying each request.
TEST_F(MountTest, DebugStaysInTheForegroundAndSaysEveryRequest) {
    WriteHostile();
    const pid_t pid = StartForeground({"-o", "debug", "hostile.dat", "mnt"}, false);
    ASSERT_EQ(ReadWhole(m_mnt / "TXMP" / "wall").bytes.size(), 9u);
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << "the server went into the background";
    ::kill(pid, SIGTERM);
    EXPECT_EQ(WaitForServer(pid), 0);
    const std::string err = ServerErr();
    EXPECT_NE(err.find("opcode: INIT"), std::string::npos) << err;
    EXPECT_NE(err.find("opcode: LOOKUP"), std::string::npos) << err;
    EXPECT_NE(err.find("opcode: READ"), std::string::npos) << err;
}

// An /etc/fstab line of the type fuse.tagrovefs, mounted by util-linux's
// mount through mount.fuse3, which runs tagrovefs found on the shell's own
// path: mount(8) hands its helpers no PATH of ours, so the test puts the
// build's tagrovefs in a folder bound over /usr/local/sbin, in a mount
// namespace of the test's own. The fstab file is the test's own too.
TEST_F(MountTest, AnFstabLineMountsWithMountAndSaysWhyWhenItCannot) {
    if (::geteuid() != 0 || !fs::is_directory("/usr/local/sbin")) {
        GTEST_SKIP() << "mount -T needs root, and the test /usr/local/sbin";
    }
    ASSERT_EQ(::unshare(CLONE_NEWNS), 0) << std::strerror(errno);
    ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0)
        << std::strerror(errno);
    const fs::path bin = m_root / "bin";
    fs::create_directory(bin);
    fs::create_symlink(CliPath(), bin / "tagrovefs");
    ASSERT_EQ(::mount(bin.c_str(), "/usr/local/sbin", nullptr, MS_BIND, nullptr), 0)
        << std::strerror(errno);

    const fs::path data = WriteHostile("level one.dat");
    fs::create_directories(m_dir / "game" / "sub");
    WriteHostile("game/sub/b.dat");
    fs::create_directory(m_dir / "mnt2");
    const std::string at = m_dir.string() + "/";
    // A space in a field is \040, as in /etc/fstab.
    const fs::path fstab = m_root / "fstab";
    WriteFile(fstab, "# a private fstab\n" + at + "level\\040one.dat " + at +
                         "mnt fuse.tagrovefs ro,allow_other 0 0\n" + at + "game " + at +
                         "mnt2 fuse.tagrovefs ro,recursive,nofail,noauto 0 0\n");
    EXPECT_EQ(Run({"extract", "level one.dat", "--all", "-C", "ext"}).nStatus, 1);

    for (const char* szPoint : {"mnt", "mnt2"}) {
        const Result mounted = Tool("mount", {"-T", fstab.string(), at + szPoint});
        EXPECT_EQ(mounted.nStatus, 0) << mounted.err;
        EXPECT_EQ(mounted.err, "");
        EXPECT_EQ(mounted.out, "");
    }
    const MountInfo info = MountInfoOf(m_mnt);
    EXPECT_EQ(info.type, "fuse.tagrovefs");
    EXPECT_EQ(info.source, at + "level\\040one.dat");
    EXPECT_NE((info.superOptions + ",").find(",allow_other,"), std::string::npos)
        << info.superOptions;
    const Result diff = Tool("diff", {"-r", "mnt", "ext"});
    EXPECT_EQ(diff.nStatus, 0);
    EXPECT_EQ(diff.out, "");
    EXPECT_TRUE(fs::is_directory(m_dir / "mnt2" / "sub" / "b.dat" / "TXMP"));
    // mount -a sees the lines as mounted: the mount table's type is the line's.
    const Result all = Tool("mount", {"-a", "-T", fstab.string()});
    EXPECT_EQ(all.nStatus, 0) << all.err;
    EXPECT_EQ(all.err, "");
    for (const char* szPoint : {"mnt", "mnt2"}) {
        EXPECT_EQ(Tool("umount", {at + szPoint}).nStatus, 0);
        EXPECT_FALSE(IsMounted(m_dir / szPoint));
    }

    // Lines that cannot mount say why, as mount -a shows it, and mount nothing.
    WriteFile(fstab, at + "missing.dat " + at + "mnt fuse.tagrovefs ro 0 0\n" + at +
                         "level\\040one.dat " + at + "mnt2 fuse.tagrovefs defaults 0 0\n");
    const Result failed = Tool("mount", {"-a", "-T", fstab.string()});
    EXPECT_NE(failed.nStatus, 0);
    EXPECT_EQ(failed.err,
              "tagrove-cli: " + at +
                  "missing.dat: Unable to open file. (No such file or directory)\n"
                  "tagrove-cli mount: mount option 'rw': the mount is read-only; give 'ro' (an "
                  "/etc/fstab line's 'defaults' means 'rw')\n" +
                  kMountUsage);
    EXPECT_FALSE(IsMounted(m_mnt));
    EXPECT_FALSE(IsMounted(m_dir / "mnt2"));
    EXPECT_EQ(::umount2("/usr/local/sbin", 0), 0) << std::strerror(errno);
}

TEST_F(MountTest, ABadMountPointIsRefused) {
    WriteHostile();
    WriteFile(m_dir / "plain", "x");
    fs::create_directory(m_dir / "mnt2");
    // Makes mnt2 a mount point for the third case. TearDown knows this name too, should the test
    // fail before its own unmount.
    ASSERT_EQ(Run({"mount", "hostile.dat", "mnt2"}).nStatus, 0);
    struct Case {
        const char* szMountPoint;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"nowhere", "tagrove-cli mount: cannot mount on 'nowhere': No such file or directory\n"},
        {"plain", "tagrove-cli mount: cannot mount on 'plain': Not a directory\n"},
        {"mnt2", "tagrove-cli mount: cannot mount on 'mnt2': it is a mount point already\n"},
    };
    for (const Case& c : cases) {
        const Result result = Run({"mount", "hostile.dat", c.szMountPoint});
        EXPECT_EQ(result.nStatus, 1) << c.szMountPoint;
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.out, "");
    }
    EXPECT_EQ(Tool("fusermount3", {"-u", "mnt2"}).nStatus, 0);
}

// SIGKILL cannot be caught, so the server has no chance to unmount. The kernel keeps the mount and
// answers ENOTCONN, and mounting there again must explain this and name the command that helps.
TEST_F(MountTest, AKilledServerLeavesAMountThatFusermountClears) {
    WriteHostile();
    const pid_t pid = StartForeground({"hostile.dat", "mnt"});
    ::kill(pid, SIGKILL);
    EXPECT_EQ(WaitForServer(pid), 128 + SIGKILL);
    struct stat st;
    EXPECT_EQ(::stat((m_mnt / "TXMP").c_str(), &st), -1);
    EXPECT_EQ(errno, ENOTCONN);

    const Result again = Run({"mount", "hostile.dat", "mnt"});
    EXPECT_EQ(again.nStatus, 1);
    EXPECT_EQ(again.err, "tagrove-cli mount: cannot mount on 'mnt': it is a mount whose server "
                         "has ended; 'fusermount3 -u mnt' clears it\n");
    EXPECT_EQ(Tool("fusermount3", {"-u", "mnt"}).nStatus, 0);
    // With the dead mount gone, stat reaches the plain folder beneath it again.
    EXPECT_EQ(::stat(m_mnt.c_str(), &st), 0);
    EXPECT_FALSE(IsMounted(m_mnt));
}

TEST_F(MountTest, TheServerEndsWithItsMount) {
    WriteHostile();
    struct Case {
        const char* szWhat;
        // Gets the server's pid; the cases that unmount from outside do not need it.
        std::function<void(pid_t)> end;
    };
    const std::vector<Case> cases = {
        {"fusermount3 -u",
         [&](pid_t) {
             Tool("fusermount3", {"-u", "mnt"});
         }},
        {"umount", [&](pid_t) { Tool("umount", {"mnt"}); }},
        {"SIGTERM", [](pid_t pid) { ::kill(pid, SIGTERM); }},
        {"SIGINT", [](pid_t pid) { ::kill(pid, SIGINT); }},
        {"SIGHUP", [](pid_t pid) { ::kill(pid, SIGHUP); }},
    };
    // All cases use the same mount point, so each depends on the one before having unmounted:
    // StartForeground would otherwise take a leftover mount for the new one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szWhat);
        const pid_t pid = StartForeground({"hostile.dat", "mnt"});
        c.end(pid);
        // 0 and not 128 plus a signal number: SIGTERM, 15, would give 143 if the server simply
        // died of it instead of unmounting and ending in order.
        EXPECT_EQ(WaitForServer(pid), 0);
        EXPECT_FALSE(IsMounted(m_mnt));
        EXPECT_EQ(ServerErr(), "");
    }
}

// A server in the background leaves its caller's streams once the mount is
// up, so that whatever reads them to their end gets it while the mount serves.
TEST_F(MountTest, AMountStartedWithItsStreamsOnPipesReturnsAndThePipesEnd) {
    WriteHostile();
    for (const bool bOnePipe : {true, false}) {
        SCOPED_TRACE(bOnePipe ? "2>&1 on one pipe" : "a pipe each");
        const Caught caught = RunCaught({"mount", "hostile.dat", "mnt"}, bOnePipe);
        EXPECT_TRUE(caught.bEnded) << "the server kept the caller's streams";
        EXPECT_EQ(caught.nStatus, 0) << caught.err;
        EXPECT_EQ(caught.out, "");
        EXPECT_EQ(caught.err, "");
        ASSERT_TRUE(IsMounted(m_mnt));
        EXPECT_EQ(ReadWhole(m_mnt / "TXMP" / "wall").bytes.size(), 9u);
        EXPECT_EQ(Tool("fusermount3", {"-u", "mnt"}).nStatus, 0);
        EXPECT_FALSE(IsMounted(m_mnt));
    }
}

// A mount the kernel refuses is said on the caller's error stream, by the
// server that tried it, and the caller's status is 1: here the data file's
// path, which names the mount in the mount table, is longer than a path may
// be there.
TEST_F(MountTest, AMountTheKernelRefusesIsSaidOnTheCallersErrorStream) {
    WriteHostile();
    const std::string data = ReadFile(m_dir / "hostile.dat");
    // Folders too deep for a path, made and removed through their parents.
    const std::string part(200, 'd');
    std::vector<int> aLevels = {::open(m_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    for (int i = 0; i < 21 && aLevels.back() >= 0; ++i) {
        EXPECT_EQ(::mkdirat(aLevels.back(), part.c_str(), 0700), 0) << std::strerror(errno);
        aLevels.push_back(
            ::openat(aLevels.back(), part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    const int nDeep = aLevels.back();
    ASSERT_GE(nDeep, 0);
    const int nFile = ::openat(nDeep, "deep.dat", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_EQ(::write(nFile, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    ::close(nFile);

    const Caught caught = RunCaught({"mount", "deep.dat", m_mnt.string()}, false, nDeep);
    EXPECT_TRUE(caught.bEnded);
    EXPECT_EQ(caught.nStatus, 1);
    EXPECT_EQ(caught.out, "");
    EXPECT_EQ(caught.err, "tagrove-cli mount: cannot mount on '" + m_mnt.string() +
                              "': mount failed: Invalid argument\n");
    EXPECT_FALSE(IsMounted(m_mnt));

    EXPECT_EQ(::unlinkat(nDeep, "deep.dat", 0), 0);
    for (std::size_t i = aLevels.size() - 1; i > 0; --i) {
        ::close(aLevels[i]);
        EXPECT_EQ(::unlinkat(aLevels[i - 1], part.c_str(), AT_REMOVEDIR), 0);
    }
    ::close(aLevels.front());
}

// What a server in the background has to say once it has left its caller
// goes to the system log: here to where the test points the server's sink.
// The command runs in this process, so that its server is a copy of it.
TEST_F(MountTest, ABackgroundServerSaysLaterMessagesInTheSystemLog) {
    datgen::Layout layout;
    layout.resources = {{.strTag = "TXMP", .strName = "first", .nSize = 4096},
                        {.strTag = "TXMP", .strName = "second", .nSize = 4096}};
    layout.bWriteData = true;
    const datgen::Built built = datgen::Build(layout);
    const fs::path data = Write(built, "changing.dat");
    int aLog[2];
    ASSERT_EQ(::pipe2(aLog, O_CLOEXEC), 0);
    mountfs::CServerLog::DetachedSink() = [nFd = aLog[1]](const std::string& message) {
        const std::string line = message + "\n";
        (void)!::write(nFd, line.data(), line.size());
    };
    std::FILE* pOut = std::tmpfile();
    std::FILE* pErr = std::tmpfile();
    ASSERT_TRUE(pOut != nullptr && pErr != nullptr);
    EXPECT_EQ(cli::RunCommandLine({"mount", data.string(), m_mnt.string()}, pOut, pErr), 0);
    ::close(aLog[1]);
    ASSERT_TRUE(IsMounted(m_mnt));
    ASSERT_EQ(ReadWhole(m_mnt / "TXMP" / "first").nError, 0);

    std::this_thread::sleep_for(10ms); // a time of change the mount has not seen
    fs::resize_file(data, built.nDataAreaPos);
    EXPECT_EQ(ReadWhole(m_mnt / "TXMP" / "second").nError, EIO);
    struct pollfd poll = {aLog[0], POLLIN, 0};
    ASSERT_EQ(::poll(&poll, 1, 10000), 1) << "nothing was said";
    char buffer[1024];
    const ssize_t nRead = ::read(aLog[0], buffer, sizeof buffer);
    ASSERT_GT(nRead, 0);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(nRead)),
              data.string() + ": the file changed while mounted: its resources fail to read "
                              "(EIO) until it is mounted again\n");
    EXPECT_EQ(Tool("fusermount3", {"-u", "mnt"}).nStatus, 0);
    // The server ends with its mount, and the sink's end of the pipe with it.
    EXPECT_EQ(::poll(&poll, 1, 10000), 1);
    EXPECT_EQ(::read(aLog[0], buffer, sizeof buffer), 0);
    ::close(aLog[0]);
    // Nothing went to the streams the command was given.
    std::rewind(pErr);
    EXPECT_EQ(std::fgetc(pErr), EOF);
    std::fclose(pOut);
    std::fclose(pErr);
    ::waitpid(-1, nullptr, 0);
    mountfs::CServerLog::DetachedSink() = mountfs::SystemLog;
}

TEST_F(MountTest, RecursiveMountServesEveryDataFileAsAFolder) {
    const fs::path game = m_dir / "game";
    fs::create_directories(game / "sub" / "deeper");
    fs::create_directories(game / "nothing here");
    WriteHostile("game/a.dat");
    WriteHostile("game/sub/B.DAT");
    WriteHostile("game/sub/deeper/c.dat");
    WriteFile(game / "notes.txt", "not a data file");
    // The target is relative to the link's own folder, so linked leads to game/sub. It must not
    // show up in the mount, where it would serve the same files twice.
    fs::create_directory_symlink("sub", game / "linked");
    datgen::Layout bad;
    // 40 characters, over the limit of 32, so this file is found by its name but fails when it is
    // loaded.
    bad.resources = {{.strTag = "TXMP", .strName = std::string(40, 'x')}};
    Write(datgen::Build(bad), "game/bad.dat");

    StartForeground({"-r", "game", "mnt"});
    // Returns the sorted names in dir and checks on the way that all are folders. That includes
    // bad.dat, which has to look like one before anybody knows that it cannot be loaded.
    auto names = [](const fs::path& dir) {
        std::vector<std::string> found;
        for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
            found.push_back(entry.path().filename().string());
            EXPECT_TRUE(entry.is_directory()) << entry.path();
        }
        std::sort(found.begin(), found.end());
        return found;
    };
    // "nothing here", notes.txt and linked are absent: a folder without data files, a file of
    // another kind and a symbolic link are not served. B.DAT below shows that the extension's case
    // does not matter.
    EXPECT_EQ(names(m_mnt), (std::vector<std::string>{"a.dat", "bad.dat", "sub"}));
    EXPECT_EQ(names(m_mnt / "sub"), (std::vector<std::string>{"B.DAT", "deeper"}));
    EXPECT_EQ(ServerErr(), ""); // nothing is loaded before it is looked into

    EXPECT_EQ(Run({"extract", "game/sub/deeper/c.dat", "--all", "-C", "ext"}).nStatus, 1);
    const Result diff = Tool("diff", {"-r", "mnt/sub/deeper/c.dat", "ext"});
    EXPECT_EQ(diff.nStatus, 0);
    EXPECT_EQ(diff.out, "");

    std::error_code error;
    // With an error_code the iterator reports the failure instead of throwing. This is the first
    // look into bad.dat, which makes the server load it; the second look below must fail without a
    // second message.
    fs::directory_iterator(m_mnt / "bad.dat", error);
    EXPECT_EQ(error.value(), EIO);
    fs::directory_iterator(m_mnt / "bad.dat", error);
    EXPECT_EQ(ServerErr(), "tagrove-cli: game/bad.dat: File Format Error: TAG NAME string "
                           "exceded maximum length of 32.\n");
}

TEST_F(MountTest, ARecursiveMountThatWouldHideItsDataFilesIsRefused) {
    fs::create_directories(m_dir / "game" / "sub");
    fs::create_directories(m_dir / "game" / "empty");
    WriteHostile("game/a.dat");
    WriteHostile("game/sub/b.dat");
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // The mount point is the served folder itself, a folder inside it, and a folder above it. What
    // counts in all three is whether a served file lies below the mount point, and the message
    // names one that does.
    const std::vector<Case> cases = {
        {{"-r", "game", "game"},
         "tagrove-cli mount: cannot mount on 'game': the mount would hide 'game/a.dat', which "
         "it serves\n"},
        {{"-r", "game", "game/sub"},
         "tagrove-cli mount: cannot mount on 'game/sub': the mount would hide "
         "'game/sub/b.dat', which it serves\n"},
        {{"-r", "game/sub", "."},
         "tagrove-cli mount: cannot mount on '.': the mount would hide 'game/sub/b.dat', which "
         "it serves\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"mount"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result result = Run(args);
        EXPECT_EQ(result.nStatus, 1) << c.args.back();
        EXPECT_EQ(result.err, c.err);
        EXPECT_FALSE(IsMounted(m_dir / c.args.back()));
    }

    // A folder of the tree that holds no data file hides nothing.
    ASSERT_EQ(Run({"mount", "-r", "game", "game/empty"}).nStatus, 0);
    // The path leads through the mount into a data file of the tree it is mounted in, so the
    // server can still load b.dat from beside its own mount point.
    EXPECT_TRUE(fs::is_directory(m_dir / "game" / "empty" / "sub" / "b.dat" / "TXMP"));
    // Has to be done here: TearDown clears only mnt and mnt2.
    EXPECT_EQ(Tool("fusermount3", {"-u", "game/empty"}).nStatus, 0);
}

} // namespace
