#include "base/threads.h"

#include <algorithm>
#include <cerrno>
#include <thread>

#include <sched.h>

unsigned UsableCores() {
    // The set is sized at run time: a machine may have more processors than
    // the fixed cpu_set_t holds (1024), and then sched_getaffinity refuses it
    // with EINVAL until the set is large enough.
    for (int nCpus = 1024; nCpus <= (1 << 22); nCpus *= 2) {
        cpu_set_t* pSet = CPU_ALLOC(nCpus);
        if (pSet == nullptr) {
            break;
        }
        const std::size_t nBytes = CPU_ALLOC_SIZE(nCpus);
        CPU_ZERO_S(nBytes, pSet);
        const int nResult = sched_getaffinity(0, nBytes, pSet);
        const int nError = errno;
        const int nCount = nResult == 0 ? CPU_COUNT_S(nBytes, pSet) : 0;
        CPU_FREE(pSet);
        if (nResult == 0) {
            return static_cast<unsigned>(std::max(1, nCount));
        }
        if (nError != EINVAL) {
            break;
        }
    }
    return std::max(1u, std::thread::hardware_concurrency());
}
