// tagrove-cli over many files when memory runs out in one of them: run in
// this process under an allocation limit that the test sets, so that the
// one big file fails where a real lack of memory would make it fail, and the
// small files around it do not.
#include "tools/cli/cli.h"
#include "tools/datgen/datgen.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// Every request for more bytes than this fails, as it would in a process
// that has run out of memory.
std::atomic<std::size_t> g_nAllocationLimit{SIZE_MAX};

void* Allocate(std::size_t nBytes) {
    if (nBytes > g_nAllocationLimit.load(std::memory_order_relaxed)) {
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(nBytes == 0 ? 1 : nBytes)) {
        return p;
    }
    throw std::bad_alloc();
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
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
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

    static Outcome RunLimited(const std::vector<std::string>& args) {
        std::FILE* pOut = std::tmpfile();
        std::FILE* pErr = std::tmpfile();
        Outcome run;
        g_nAllocationLimit = kLimit;
        run.nStatus = cli::RunCommandLine(args, pOut, pErr);
        g_nAllocationLimit = SIZE_MAX;
        run.out = ReadBack(pOut);
        run.err = ReadBack(pErr);
        std::fclose(pOut);
        std::fclose(pErr);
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

} // namespace
