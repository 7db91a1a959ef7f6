#include "base/threadbuffer.h"

#include <cstdint>
#include <new>

namespace {

// A buffer's size, its bytes behind it at an alignment fit for any object.
struct Held {
    std::size_t nSize = 0;
};
constexpr std::size_t kHeader = alignof(std::max_align_t);
static_assert(sizeof(Held) <= kHeader, "the size fits in front of the bytes");

char* BytesOf(Held* pHeld) {
    return reinterpret_cast<char*>(pHeld) + kHeader;
}

// Through operator new, as every other allocation of the program: a limit
// set on it (a test's) holds here too.
void ReleaseHeld(void* p) {
    ::operator delete(p);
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
    if (nBytes > SIZE_MAX - kHeader) {
        throw std::bad_alloc();
    }
    void* p = ::operator new(kHeader + nBytes, std::nothrow);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    auto* pGrown = ::new (p) Held{nBytes};
    if (!m_block.Set(pGrown)) {
        ::operator delete(p);
        throw std::bad_alloc();
    }
    ::operator delete(pHeld);
    return {BytesOf(pGrown), nBytes};
}
