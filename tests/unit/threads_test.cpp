// The thread count every run starts from follows the CPU affinity, as
// `taskset -c 2-4` or a cpuset sets it, rather than the machine's processors.
#include "base/threads.h"

#include <gtest/gtest.h>

#include <vector>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The processors this process may run on.
std::vector<int> AllowedCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    EXPECT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    std::vector<int> cpus;
    for (int nCpu = 0; nCpu < CPU_SETSIZE; ++nCpu) {
        if (CPU_ISSET(nCpu, &set)) {
            cpus.push_back(nCpu);
        }
    }
    return cpus;
}

// UsableCores in a child restricted to the given processors, as its exit
// status; -1 when the child did not get that far.
int UsableCoresOn(const std::vector<int>& cpus) {
    const pid_t nChild = fork();
    if (nChild == 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (const int nCpu : cpus) {
            CPU_SET(nCpu, &set);
        }
        _exit(sched_setaffinity(0, sizeof set, &set) == 0 ? static_cast<int>(UsableCores()) : 255);
    }
    int nStatus = 0;
    if (nChild < 0 || waitpid(nChild, &nStatus, 0) != nChild || !WIFEXITED(nStatus) ||
        WEXITSTATUS(nStatus) == 255) {
        return -1;
    }
    return WEXITSTATUS(nStatus);
}

TEST(UsableCores, CountsTheProcessorsOfTheAffinity) {
    const std::vector<int> allowed = AllowedCpus();
    EXPECT_EQ(UsableCores(), allowed.size());
    // One processor, the last one allowed alone, and every other one: a
    // set need not start at 0 nor be contiguous.
    const std::vector<std::vector<int>> sets = [&] {
        std::vector<std::vector<int>> result = {{allowed.front()}, {allowed.back()}};
        std::vector<int> everyOther;
        for (std::size_t i = 0; i < allowed.size(); i += 2) {
            everyOther.push_back(allowed[i]);
        }
        result.push_back(everyOther);
        return result;
    }();
    for (const std::vector<int>& cpus : sets) {
        EXPECT_EQ(UsableCoresOn(cpus), static_cast<int>(cpus.size()))
            << "first of " << cpus.size() << ": " << cpus.front();
    }
}

} // namespace
