/*
 * Hashes bytes with 128-bit XXH3 and converts the result to and from hex text. Bytes in memory
 * take one library call; a descriptor is read block by block into a CContentHasher, which gives
 * the same hash however the bytes are split. Text is written and parsed high half first, so the
 * two directions undo each other.
 */
#include "rules/contenthash.h"

#include "base/text.h"
#include "base/wholefile.h"

#include <cerrno>
#include <new>

#include <unistd.h>
#include <xxhash.h>

namespace {

constexpr std::size_t kBlock = std::size_t{1} << 20;

ContentHash FromXxh(const XXH128_hash_t& hash) {
    return {.nHigh = hash.high64, .nLow = hash.low64};
}

} // namespace

// Writes exactly kHashTextSize characters and no terminating NUL; the caller provides the room.
char* PutHashText(char* p, const ContentHash& hash) {
    static constexpr char kDigits[] = "0123456789abcdef";
    for (const std::uint64_t nHalf : {hash.nHigh, hash.nLow}) {
        // Goes from the top four bits down and keeps leading zeros: a half of 0x1f becomes
        // fourteen zeros, then "1f".
        for (int nShift = 60; nShift >= 0; nShift -= 4) {
            *p++ = kDigits[(nHalf >> nShift) & 0xF];
        }
    }
    return p;
}

std::string HashText(const ContentHash& hash) {
    std::string text(kHashTextSize, '\0');
    PutHashText(text.data(), hash);
    return text;
}

std::optional<ContentHash> ParseHashText(std::string_view text) {
    if (text.size() != kHashTextSize) {
        return std::nullopt;
    }
    ContentHash hash;
    for (std::size_t i = 0; i < kHashTextSize; ++i) {
        const int nDigit = HexDigitValue(text[i]);
        if (nDigit < 0) {
            return std::nullopt;
        }
        std::uint64_t& nHalf = i < kHashTextSize / 2 ? hash.nHigh : hash.nLow;
        // Each digit pushes the earlier ones up four bits: "1f" gives 1, then 1 * 16 + 15 = 31.
        // Sixteen digits fill a half exactly, so none is shifted out.
        nHalf = nHalf << 4 | static_cast<std::uint64_t>(nDigit);
    }
    return hash;
}

CContentHasher::CContentHasher() : m_pState(XXH3_createState()) {
    if (m_pState == nullptr) {
        throw std::bad_alloc();
    }
    // A newly created state must be reset before the first update.
    XXH3_128bits_reset(static_cast<XXH3_state_t*>(m_pState));
}

CContentHasher::~CContentHasher() {
    XXH3_freeState(static_cast<XXH3_state_t*>(m_pState));
}

void CContentHasher::Add(const char* pBytes, std::size_t nCount) {
    XXH3_128bits_update(static_cast<XXH3_state_t*>(m_pState), pBytes, nCount);
}

// Taking the digest leaves the state as it was, so more bytes may be added afterwards.
ContentHash CContentHasher::Result() const {
    return FromXxh(XXH3_128bits_digest(static_cast<const XXH3_state_t*>(m_pState)));
}

ContentHash HashOfBytes(std::string_view bytes) {
    return FromXxh(XXH3_128bits(bytes.data(), bytes.size()));
}

// hash and *pSize are set only on success; after a failed read they keep their old values.
std::optional<std::string> HashOfFile(int nFd, ContentHash& hash, IoBuffer& buffer,
                                      std::uint64_t* pSize) {
    if (buffer.size() < kBlock) {
        buffer.resize(kBlock);
    }
    CContentHasher hasher;
    std::uint64_t nOffset = 0;
    for (;;) {
        const ssize_t n = ::pread(nFd, buffer.data(), buffer.size(), static_cast<off_t>(nOffset));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return ErrorText(errno);
        }
        if (n == 0) {
            break;
        }
        hasher.Add(buffer.data(), static_cast<std::size_t>(n));
        // Advances by what was read, not by the buffer's size, so a short read leaves no gap.
        nOffset += static_cast<std::uint64_t>(n);
    }
    hash = hasher.Result();
    if (pSize != nullptr) {
        *pSize = nOffset;
    }
    return std::nullopt;
}
