// tagrove-cli when memory runs out: run in this process under allocation
// limits that the test sets, so that a file fails where a real lack of
// memory would make it fail. Over many files, the one big file fails and the
// small files around it do not; over one file, what a command builds after
// the load fails; on the threads of grep and diff, the read that finds no
// room; in a mount's server, the request that finds none, and the buffers
// its threads keep.
#include "base/threadbuffer.h"
#include "tools/cli/cli.h"
#include "tools/datgen/datgen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <latch>
#include <malloc.h>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Every request for more bytes than this fails, as it would in a process
// that has run out of memory.
std::atomic<std::size_t> g_nAllocationLimit{SIZE_MAX};
// The bytes held at once, counted from where the test starts counting, and
// the most they may come to, as under a limit of the address space.
std::atomic<std::ptrdiff_t> g_nHeld{0};
std::atomic<std::ptrdiff_t> g_nMostHeld{0};
std::atomic<std::ptrdiff_t> g_nHeldLimit{PTRDIFF_MAX};

void* Allocate(std::size_t nBytes) {
    if (nBytes > g_nAllocationLimit.load(std::memory_order_relaxed)) {
        throw std::bad_alloc();
    }
    void* p = std::malloc(nBytes == 0 ? 1 : nBytes);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    const auto nSize = static_cast<std::ptrdiff_t>(::malloc_usable_size(p));
    const std::ptrdiff_t nHeld = g_nHeld.fetch_add(nSize) + nSize;
    if (nHeld > g_nHeldLimit.load(std::memory_order_relaxed)) {
        g_nHeld.fetch_sub(nSize);
        std::free(p);
        throw std::bad_alloc();
    }
    for (std::ptrdiff_t nMost = g_nMostHeld.load(); nHeld > nMost;) {
        g_nMostHeld.compare_exchange_weak(nMost, nHeld);
    }
    return p;
}

void Release(void* p) {
    if (p != nullptr) {
        g_nHeld.fetch_sub(static_cast<std::ptrdiff_t>(::malloc_usable_size(p)));
        std::free(p);
    }
}

} // namespace

void* operator new(std::size_t nBytes) {
    return Allocate(nBytes);
}
void* operator new[](std::size_t nBytes) {
    return Allocate(nBytes);
}
void* operator new(std::size_t nBytes, const std::nothrow_t&) noexcept {
    try {
        return Allocate(nBytes);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t nBytes, const std::nothrow_t& tag) noexcept {
    return operator new(nBytes, tag);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    Release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    Release(p);
}
void operator delete(void* p) noexcept {
    Release(p);
}
void operator delete[](void* p) noexcept {
    Release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    Release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    Release(p);
}

namespace {

namespace fs = std::filesystem;

std::string ReadBack(std::FILE* pFile) {
    std::string text;
    std::rewind(pFile);
    char aBuffer[4096];
    for (std::size_t n; (n = std::fread(aBuffer, 1, sizeof aBuffer, pFile)) > 0;) {
        text.append(aBuffer, n);
    }
    return text;
}

struct Outcome {
    int nStatus = -1;
    std::string out;
    std::string err;
};

class OutOfMemoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "tagrove-memory-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        m_previous = fs::current_path();
        fs::current_path(m_dir); // no types.ini here: the built-in types
        fs::create_directory("d");
        datgen::Layout small;
        small.resources = {{.strCode = "C001", .strTag = "TXMP", .strName = "wall"}};
        datgen::Build(small).image.Write("d/a.dat");
        datgen::Build(small).image.Write("d/c.dat");
        // Its entries fit under the limit; its rows and its report do not.
        datgen::Layout big;
        big.resources.assign(
            kBigCount, {.strCode = "C000", .strTag = "ZZZZ", .strName = std::string(32, 'n')});
        datgen::Build(big).image.Write("d/big.dat");
    }
    void TearDown() override {
        fs::current_path(m_previous);
        fs::remove_all(m_dir);
    }

    static Outcome Run(const std::vector<std::string>& args) {
        std::FILE* pOut = std::tmpfile();
        std::FILE* pErr = std::tmpfile();
        Outcome run;
        run.nStatus = cli::RunCommandLine(args, pOut, pErr);
        run.out = ReadBack(pOut);
        run.err = ReadBack(pErr);
        std::fclose(pOut);
        std::fclose(pErr);
        return run;
    }

    static Outcome RunLimited(const std::vector<std::string>& args, std::size_t nLimit = kLimit) {
        g_nAllocationLimit = nLimit;
        Outcome run = Run(args);
        g_nAllocationLimit = SIZE_MAX;
        return run;
    }

    // The most bytes that args held at once, above what was held before.
    static std::ptrdiff_t MostHeldBy(const std::vector<std::string>& args) {
        const std::ptrdiff_t nBefore = g_nHeld;
        g_nMostHeld = nBefore;
        Run(args);
        return g_nMostHeld - nBefore;
    }

    // args under a limit of nBytes held at once, above what is held now.
    static Outcome RunWithin(std::ptrdiff_t nBytes, const std::vector<std::string>& args) {
        g_nHeldLimit = g_nHeld + nBytes;
        Outcome run = Run(args);
        g_nHeldLimit = PTRDIFF_MAX;
        return run;
    }

    // 20,000 entries take 1.4 MB; their rows, or two warnings each, take more
    // than twice the limit.
    static constexpr std::size_t kBigCount = 20000;
    static constexpr std::size_t kLimit = std::size_t{3} << 20;
    fs::path m_dir;
    fs::path m_previous;
};

TEST_F(OutOfMemoryTest, TheFileItHappensInFailsWithItsPathAndTheOthersAreStillRead) {
    const std::string kMessage = "tagrove-cli: d/big.dat: Not enough memory to read the file.\n";
    struct Case {
        const char* szWhat;
        std::vector<std::string> args;
        std::string out;
    };
    const Case cases[] = {
        {"list",
         {"list", "-r", "d", "-j", "8", "--format", "json"},
         "[\n"
         "  {\"path\":\"d/a.dat\",\"index\":0,\"code\":\"C001\",\"tag\":\"TXMP\",\"type\":"
         "\"Texture Maps\",\"name\":\"wall\",\"size\":0,\"data_pos\":84,\"data_pos_hex\":"
         "\"0x00000054\"},\n"
         "  {\"path\":\"d/c.dat\",\"index\":0,\"code\":\"C001\",\"tag\":\"TXMP\",\"type\":"
         "\"Texture Maps\",\"name\":\"wall\",\"size\":0,\"data_pos\":84,\"data_pos_hex\":"
         "\"0x00000054\"}\n"
         "]\n"},
        {"check",
         {"check", "-r", "d", "-j", "8"},
         "d/a.dat: loaded 1 resource\nd/a.dat: OK\n"
         "d/big.dat: Not enough memory to read the file.\n"
         "d/big.dat: FAILED: 1 error, 0 warnings\n"
         "d/c.dat: loaded 1 resource\nd/c.dat: OK\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szWhat);
        const Outcome run = RunLimited(c.args);
        EXPECT_EQ(run.nStatus, 1);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, kMessage);
    }
}

TEST_F(OutOfMemoryTest, AOneFileCommandSaysWhichFileItRanOutOn) {
    // info holds little more than the load does; with that much and a few
    // bytes to spare, the file loads, and what the others build on the
    // entries (their output's block, the tree's branches, the extraction's
    // layout) does not fit.
    const std::ptrdiff_t nLoad = MostHeldBy({"info", "d/big.dat", "0"});
    const std::vector<std::string> runs[] = {
        {"list", "d/big.dat"},
        {"find", "d/big.dat", "n"},
        {"tree", "d/big.dat"},
        {"extract", "d/big.dat", "--all", "--dry-run", "-C", "out"},
        {"extract", "d/big.dat", "--all", "-C", "out"},
    };
    for (const std::vector<std::string>& args : runs) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const Outcome run = RunWithin(nLoad + 4096, args);
        EXPECT_EQ(run.nStatus, 1);
        EXPECT_EQ(run.err, "tagrove-cli: d/big.dat: Not enough memory to read the file.\n");
    }
}

TEST_F(OutOfMemoryTest, GrepSaysWhichFileItRanOutOnAndSearchesTheOthers) {
    // A file whose data grep finds, after the big one.
    datgen::Layout words;
    words.resources = {{.strCode = "C001", .strTag = "TXMP", .strName = "wall", .nSize = 4}};
    words.bWriteData = true;
    datgen::Built built = datgen::Build(words);
    built.image.Put(built.nDataAreaPos, "wall");
    built.image.Write("words.dat");
    const std::ptrdiff_t nLoad = MostHeldBy({"info", "d/big.dat", "0"});
    const Outcome run = RunWithin(nLoad + 4096, {"grep", "-F", "wall", "d/big.dat", "words.dat"});
    EXPECT_EQ(run.nStatus, 2);
    EXPECT_EQ(run.out, "path\tindex\ttag\tname\toffset\tfile_offset\tlength\tmatch\n"
                       "words.dat\t0\tTXMP\twall\t0\t84\t4\twall\n");
    EXPECT_EQ(run.err, "tagrove-cli: d/big.dat: Not enough memory to read the file.\n");
}

// Two resources far enough apart to be read as two blocks, on two threads:
// "wall" (4 bytes), and 256 KiB that no request of more than 128 KiB can
// hold.
void WriteTwoBlocks(const char* szPath) {
    datgen::Layout layout;
    layout.resources = {
        {.strCode = "C001", .strTag = "TXMP", .strName = "wall", .nSize = 4, .nDataOffset = 0},
        {.strCode = "C002",
         .strTag = "BINA",
         .strName = "big",
         .nSize = 256 << 10,
         .nDataOffset = 128 << 10},
    };
    layout.nGap = 384 << 10;
    datgen::Built built = datgen::Build(layout);
    built.image.Put(built.nDataAreaPos, "wall");
    built.image.Write(szPath);
}

TEST_F(OutOfMemoryTest, AReadOnAWorkerThreadWithoutRoomIsSaidOfItsFileAsTrouble) {
    WriteTwoBlocks("old.dat");
    WriteTwoBlocks("new.dat");
    constexpr std::size_t kBlockLimit = std::size_t{128} << 10;
    struct Case {
        const char* szWhat;
        std::vector<std::string> args;
        std::string out;
    };
    // Exit status 2, trouble: 1 would say that nothing matched, or that the
    // files differ.
    const Case cases[] = {
        {"grep: the rows of the block that was read stay",
         {"grep", "-F", "wall", "-j", "2", "old.dat"},
         "index\ttag\tname\toffset\tfile_offset\tlength\tmatch\n0\tTXMP\twall\t0\t104\t4\twall\n"},
        {"diff", {"diff", "old.dat", "new.dat"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szWhat);
        const Outcome run = RunLimited(c.args, kBlockLimit);
        EXPECT_EQ(run.nStatus, 2);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, "tagrove-cli: old.dat: Not enough memory to read the file.\n");
    }
    // With the room, both read as usual.
    EXPECT_EQ(Run({"grep", "-F", "wall", "-j", "2", "old.dat"}).nStatus, 0);
    EXPECT_EQ(Run({"diff", "old.dat", "new.dat"}).out,
              "0 added, 0 removed, 0 changed, 2 the same\n");
}

#ifdef TAGROVE_MOUNT
TEST_F(OutOfMemoryTest, AMountAnswersARequestWithoutRoomENOMEMAndServesOn) {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        const char* szCi = std::getenv("CI");
        ASSERT_FALSE(szCi != nullptr && std::string(szCi) == "true")
            << "CI must run the mount tests, but /dev/fuse cannot be used";
        GTEST_SKIP() << "no usable /dev/fuse: the mount tests need the kernel's FUSE device";
    }
    constexpr std::size_t kBig = std::size_t{1} << 20;
    datgen::Layout layout;
    layout.resources = {{.strCode = "C001", .strTag = "TXMP", .strName = "wall", .nSize = kBig}};
    layout.bWriteData = true;
    const datgen::Built built = datgen::Build(layout);
    built.image.Write("m.dat");
    const std::string data = built.image.Bytes().substr(built.nDataAreaPos, kBig);
    fs::create_directory("mnt");
    // The server goes on in a process of its own, under the limit it was
    // started with: a read of more than 256 KiB finds no room there.
    const Outcome mounted = RunLimited({"mount", "m.dat", "mnt"}, std::size_t{256} << 10);
    ASSERT_EQ(mounted.nStatus, 0) << mounted.err;
    struct LeftMounted {
        ~LeftMounted() { (void)!std::system("fusermount3 -u -z mnt >/dev/null 2>&1"); }
    } cleanup; // whatever a failed check leaves

    // Without the page cache each read is one request of its own size.
    const int nFd = ::open("mnt/TXMP/wall", O_RDONLY | O_DIRECT | O_CLOEXEC);
    ASSERT_GE(nFd, 0) << std::strerror(errno);
    char* pBuffer = static_cast<char*>(std::aligned_alloc(4096, kBig));
    errno = 0;
    EXPECT_EQ(::pread(nFd, pBuffer, kBig, 0), -1);
    EXPECT_EQ(errno, ENOMEM);
    constexpr std::size_t kSmall = std::size_t{64} << 10;
    EXPECT_EQ(::pread(nFd, pBuffer, kSmall, 0), static_cast<ssize_t>(kSmall));
    EXPECT_TRUE(std::string_view(pBuffer, kSmall) == std::string_view(data).substr(0, kSmall))
        << "the bytes read are not the resource's";
    std::free(pBuffer);
    ::close(nFd);

    EXPECT_EQ(std::system("fusermount3 -u mnt"), 0);
    // The server ends with the mount, as a server does: 0.
    int nWait = 0;
    EXPECT_GT(::waitpid(-1, &nWait, 0), 0);
    EXPECT_TRUE(WIFEXITED(nWait) && WEXITSTATUS(nWait) == 0) << nWait;
}
#endif

// The buffers the mount's threads keep (base/threadbuffer.h).
TEST(ThreadBufferTest, GrowthWithoutRoomThrowsAndLeavesTheBufferAsItWas) {
    CThreadBuffer buffers;
    ASSERT_EQ(buffers.Error(), 0);
    const std::span<char> room = buffers.Room(1000);
    ASSERT_GE(room.size(), 1000u);
    std::memcpy(room.data(), "kept", 4);
    g_nAllocationLimit = 4096;
    EXPECT_THROW(buffers.Room(8192), std::bad_alloc);
    g_nAllocationLimit = SIZE_MAX;
    const std::span<char> again = buffers.Room(500);
    EXPECT_EQ(again.data(), room.data());
    EXPECT_EQ(std::string_view(again.data(), 4), "kept");
}

TEST(ThreadBufferTest, EachThreadHasItsOwnAndItGoesWithTheThread) {
    CThreadBuffer buffers;
    constexpr std::size_t kThreads = 8;
    std::vector<char*> aSeen(kThreads);
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    const std::ptrdiff_t nBefore = g_nHeld;
    std::latch allHold(kThreads);
    for (std::size_t i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            aSeen[i] = buffers.Room(std::size_t{1} << 20).data();
            allHold.arrive_and_wait(); // all at once: no buffer can be another's, reused
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(std::set<char*>(aSeen.begin(), aSeen.end()).size(), kThreads);
    EXPECT_EQ(g_nHeld, nBefore) << "a buffer outlived its thread";
}

} // namespace
