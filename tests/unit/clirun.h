// What the tests of tagrove-cli share: the executable under test, run in a
// working folder of a fresh temporary folder with its output streams caught.
#pragma once

#include "tools/datgen/datgen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace clitest {

namespace fs = std::filesystem;

// The executable under test: given by the build, or by the environment when
// the test program is run by hand.
inline std::string CliPath() {
#ifdef TAGROVE_CLI
    return TAGROVE_CLI;
#else
    const char* szPath = std::getenv("TAGROVE_CLI");
    return szPath != nullptr ? szPath : "";
#endif
}

struct Result {
    int nStatus = -1;
    std::string out;
    std::string err;
};

inline std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// m_dir, the working folder of every run, inside m_root, which also holds
// the caught output streams.
class CliRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(CliPath().empty()) << "no tagrove-cli: set TAGROVE_CLI to its path";
        std::string pattern = ::testing::TempDir() + "tagrove-cli-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
        m_dir = m_root / "work";
        fs::create_directory(m_dir);
    }
    void TearDown() override { fs::remove_all(m_root); }

    fs::path Write(const datgen::Built& built, const char* szName) const {
        built.image.Write(m_dir / szName);
        return m_dir / szName;
    }

    // Runs program with args in the working folder, output caught in files.
    // nFileSizeLimit: the child's RLIMIT_FSIZE, so that a write fails half-way.
    Result RunProgram(const std::string& program, const std::vector<std::string>& args,
                      rlim_t nFileSizeLimit = RLIM_INFINITY) const {
        const fs::path outPath = m_root / "stdout";
        const fs::path errPath = m_root / "stderr";
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int nOut = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int nErr = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (nOut < 0 || nErr < 0 || ::dup2(nOut, 1) < 0 || ::dup2(nErr, 2) < 0 ||
                ::chdir(m_dir.c_str()) != 0) {
                ::_exit(126);
            }
            const struct rlimit limit = {nFileSizeLimit, nFileSizeLimit};
            if (nFileSizeLimit != RLIM_INFINITY && ::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                ::_exit(126);
            }
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        Result result;
        int nWait = 0;
        if (pid > 0 && ::waitpid(pid, &nWait, 0) == pid && WIFEXITED(nWait)) {
            result.nStatus = WEXITSTATUS(nWait);
        }
        result.out = ReadFile(outPath);
        result.err = ReadFile(errPath);
        return result;
    }
    Result Run(const std::vector<std::string>& args, rlim_t nFileSizeLimit = RLIM_INFINITY) const {
        return RunProgram(CliPath(), args, nFileSizeLimit);
    }

    // The names in the working folder, so that a test sees what was left behind.
    std::vector<std::string> FilesHere() const {
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(m_dir)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path m_root;
    fs::path m_dir;
};

} // namespace clitest
