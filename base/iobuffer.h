// Buffers that reads from files fill and writes to files empty.
//
// The kernel copies between a file's pages and a buffer with one string
// instruction, and on the processors measured here it runs at a third of its
// speed when the destination lies up to a few dozen bytes past the source's
// place in its page: reading a 1.6 GB file from the page cache in 1 MiB
// blocks took 0.80 s into a buffer 16 bytes past a page boundary, which is
// where the C library puts a large allocation, and 0.23 s into one on a page
// boundary. A file's blocks start on pages, so the buffers do too.
//
// Standard library only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

inline constexpr std::size_t kPageSize = 4096;

// The first page boundary at least nFront bytes into a block that has
// nFront + kPageSize - 1 bytes to spare.
inline char* PageStartIn(void* pBlock, std::size_t nFront) {
    const std::uintptr_t nStart =
        (reinterpret_cast<std::uintptr_t>(pBlock) + nFront + kPageSize - 1) & ~(kPageSize - 1);
    return reinterpret_cast<char*>(nStart);
}

// Every block starts on a page. Through the plain operator new, as every
// other allocation of the program: a limit set on it (a test's) holds here
// too. The block's own start is kept just in front of what it hands out.
template <typename T> struct PageAlignedAllocator {
    using value_type = T;

    PageAlignedAllocator() noexcept = default;
    template <typename U> PageAlignedAllocator(const PageAlignedAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > (SIZE_MAX - kPageSize - sizeof(void*)) / sizeof(T)) {
            throw std::bad_alloc();
        }
        void* pBlock = ::operator new(sizeof(void*) + kPageSize + n * sizeof(T));
        char* pStart = PageStartIn(pBlock, sizeof(void*));
        reinterpret_cast<void**>(pStart)[-1] = pBlock;
        return reinterpret_cast<T*>(pStart);
    }
    void deallocate(T* p, std::size_t) noexcept {
        ::operator delete(reinterpret_cast<void**>(p)[-1]);
    }

    template <typename U> bool operator==(const PageAlignedAllocator<U>&) const noexcept {
        return true;
    }
};

// A buffer for blocks of a file.
using IoBuffer = std::vector<char, PageAlignedAllocator<char>>;
