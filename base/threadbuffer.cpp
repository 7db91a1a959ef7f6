#include "base/threadbuffer.h"

#include "base/iobuffer.h"

#include <cstdint>
#include <new>

namespace {

// A buffer's size and the block it lies in, just in front of its bytes,
// which start on a page as an IoBuffer's do (base/iobuffer.h: the kernel
// copies a file's pages into them at full speed).
struct Held {
    std::size_t nSize = 0;
    void* pBlock = nullptr;
};
char* BytesOf(Held* pHeld) {
    return reinterpret_cast<char*>(pHeld + 1);
}

// Through operator new, as every other allocation of the program: a limit
// set on it (a test's) holds here too.
void ReleaseHeld(void* p) {
    if (p != nullptr) {
        ::operator delete(static_cast<Held*>(p)->pBlock);
    }
}

} // namespace

CThreadBlock::CThreadBlock(void (*pRelease)(void*)) noexcept
    : m_pRelease(pRelease), m_nError(::pthread_key_create(&m_key, pRelease)) {}

CThreadBlock::~CThreadBlock() {
    if (m_nError != 0) {
        return;
    }
    if (void* p = Get()) {
        m_pRelease(p);
    }
    ::pthread_key_delete(m_key);
}

bool CThreadBlock::Set(void* p) noexcept {
    return m_nError == 0 && ::pthread_setspecific(m_key, p) == 0;
}

CThreadBuffer::CThreadBuffer() noexcept : m_block(ReleaseHeld) {}

std::span<char> CThreadBuffer::Room(std::size_t nBytes) {
    auto* pHeld = static_cast<Held*>(m_block.Get());
    if (pHeld != nullptr && pHeld->nSize >= nBytes) {
        return {BytesOf(pHeld), pHeld->nSize};
    }
    if (nBytes > SIZE_MAX - kPageSize - sizeof(Held)) {
        throw std::bad_alloc();
    }
    void* pBlock = ::operator new(sizeof(Held) + kPageSize + nBytes, std::nothrow);
    if (pBlock == nullptr) {
        throw std::bad_alloc();
    }
    auto* pGrown =
        ::new (reinterpret_cast<Held*>(PageStartIn(pBlock, sizeof(Held))) - 1) Held{nBytes, pBlock};
    if (!m_block.Set(pGrown)) {
        ::operator delete(pBlock);
        throw std::bad_alloc();
    }
    ReleaseHeld(pHeld);
    return {BytesOf(pGrown), nBytes};
}
