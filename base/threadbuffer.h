// Memory a thread keeps from one task to the next, for code that runs on
// threads it does not own: libfuse's loop, whose threads come and go, and
// whatever thread loads a data file.
//
// A thread_local object with a destructor will not do. Its first use on a
// thread has the C library allocate a record of the destructor, and when
// that allocation fails the library ends the process ("failed to register
// TLS destructor"), with no way for the program to answer. A thread_local
// pointer without a destructor leaks its memory with every thread that
// ends. Here a thread's block sits under a pthread key whose destructor
// frees it as the thread ends: for the process's first 32 keys the system
// keeps the value inside the thread itself, so setting it allocates
// nothing; beyond them a failed allocation is an error return, said here
// as false or std::bad_alloc. Nothing takes a lock.
//
// Standard library and POSIX only.
#pragma once

#include <cstddef>
#include <span>

#include <pthread.h>

// One block per thread, freed by the release function given as its thread
// ends.
class CThreadBlock {
public:
    explicit CThreadBlock(void (*pRelease)(void*)) noexcept;
    // Releases the calling thread's block. Threads that still hold one must
    // have ended: their blocks are no longer released.
    ~CThreadBlock();
    CThreadBlock(const CThreadBlock&) = delete;
    CThreadBlock& operator=(const CThreadBlock&) = delete;

    // The system's reason when no key could be made (then every thread's
    // block is null and none can be set), else 0.
    int Error() const { return m_nError; }
    // The calling thread's block; null when it has none.
    void* Get() const noexcept { return m_nError == 0 ? ::pthread_getspecific(m_key) : nullptr; }
    // Makes p the calling thread's block (null: none), released as the
    // thread ends; the block it replaces is the caller's. False when the
    // system had no room to note it: p is not kept.
    bool Set(void* p) noexcept;

private:
    pthread_key_t m_key{};
    void (*m_pRelease)(void*);
    int m_nError = 0;
};

// A buffer per thread that grows to the largest size asked of it on that
// thread and is kept until the thread ends.
class CThreadBuffer {
public:
    CThreadBuffer() noexcept;

    int Error() const { return m_block.Error(); }
    // The calling thread's buffer, at least nBytes long; its bytes are
    // whatever they were, and are not kept when it grows. Throws
    // std::bad_alloc when it cannot grow, and the buffer stays as it was.
    std::span<char> Room(std::size_t nBytes);

private:
    CThreadBlock m_block; // a Held, its bytes behind it
};
