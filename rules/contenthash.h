// The content hash of a resource's data and of a whole data file, as the
// manifest of an extraction records them: XXH3 of 128 bits (libxxhash),
// written as 32 lower-case hex digits, the high half first, as xxhsum -H2
// prints it. Chosen over SHA-256 by its speed: over 1 GB in memory on the
// build machine, 0.12 to 0.29 s against 1.5 s, so that extract, which hashes
// every byte it writes, stays as fast as before. It finds changes, it does
// not stand up to someone forging them.
#pragma once

#include "base/iobuffer.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct ContentHash {
    std::uint64_t nHigh = 0;
    std::uint64_t nLow = 0;
    friend bool operator==(const ContentHash&, const ContentHash&) = default;
};

// The width of a hash's text: every manifest row has the same, so the
// mount knows its manifest's size before it reads the data.
inline constexpr std::size_t kHashTextSize = 32;

// 32 hex digits at p; returns the end.
char* PutHashText(char* p, const ContentHash& hash);
std::string HashText(const ContentHash& hash);
// The hash that text shows, 32 hex digits of either case; nothing otherwise.
std::optional<ContentHash> ParseHashText(std::string_view text);

// A hash made from bytes given in pieces.
class CContentHasher {
public:
    CContentHasher();
    ~CContentHasher();
    CContentHasher(const CContentHasher&) = delete;
    CContentHasher& operator=(const CContentHasher&) = delete;

    void Add(const char* pBytes, std::size_t nCount);
    ContentHash Result() const;

private:
    void* m_pState; // XXH3_state_t, kept out of this header
};

// The hash of bytes given whole.
ContentHash HashOfBytes(std::string_view bytes);

// The hash of everything nFd reads from its start to its end (pread), with
// buffer for the blocks (grown when small, kept by the caller). The system's
// reason when a read fails.
std::optional<std::string> HashOfFile(int nFd, ContentHash& hash, IoBuffer& buffer,
                                      std::uint64_t* pSize = nullptr);
