// Loads arbitrary bytes as a data file, through a path as the program does,
// then walks every entry the load gave and checks it against the input's own
// bytes, read here the simplest way there is.
#include "datlib/datlib.h"
#include "fuzz/fuzzfile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::uint32_t WordAt(const std::uint8_t* pData, std::size_t nPos) {
    return static_cast<std::uint32_t>(pData[nPos]) |
           static_cast<std::uint32_t>(pData[nPos + 1]) << 8 |
           static_cast<std::uint32_t>(pData[nPos + 2]) << 16 |
           static_cast<std::uint32_t>(pData[nPos + 3]) << 24;
}

bool IsKnownError(const char* szText) {
    static const char* const kTexts[] = {
        "Unable to open file.",
        "File Format Error: TAG NAME string exceded maximum length of 32.",
        "File Format Error: unexpected end of file.",
        "Error while reading file.",
        "Error while closing file.",
        "The file changed while it was read.",
        "Not enough memory to read the file.",
    };
    for (const char* szKnown : kTexts) {
        if (std::strcmp(szText, szKnown) == 0) {
            return true;
        }
    }
    return false;
}

// Entry i must be what descriptor i and its name record say, byte for byte.
void CheckEntry(const std::uint8_t* pData, std::size_t nSize, std::size_t i,
                const ResourceEntry& entry) {
    const std::size_t nDescriptor = 64 + 20 * i;
    Check(nDescriptor + 20 <= nSize);
    Check(std::memcmp(entry.szCode, pData + nDescriptor, 4) == 0 && entry.szCode[4] == '\0');
    Check(entry.nDataPos == WordAt(pData, nDescriptor + 4) + WordAt(pData, 32) - 8u);
    Check(entry.nNamePos == WordAt(pData, nDescriptor + 8) + WordAt(pData, 40));
    Check(entry.nSize == WordAt(pData, nDescriptor + 12));
    Check(entry.nFlags == WordAt(pData, nDescriptor + 16));
    Check(entry.hTreeItem == nullptr);
    Check(entry.szTag[4] == '\0');
    if ((entry.nFlags & 1) != 0) {
        Check(std::strcmp(entry.szTag, "????") == 0 && std::strcmp(entry.szName, "???") == 0);
        return;
    }
    // The whole record, its NUL included, lay inside the input.
    const std::size_t nName = std::strlen(entry.szName);
    Check(nName <= 32);
    Check(std::size_t{entry.nNamePos} + 4 + nName + 1 <= nSize);
    Check(std::memcmp(entry.szTag, pData + entry.nNamePos, 4) == 0);
    Check(std::memcmp(entry.szName, pData + entry.nNamePos + 4, nName + 1) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    static const CMemoryFile file("datlib-fuzz");
    file.Fill(pData, nSize);

    std::vector<ResourceEntry> entries;
    const bool bLoaded = LoadDataFile(file.Path().c_str(), entries);

    // No more room than the file can hold descriptors, whatever its count says.
    const std::size_t nRoom = nSize < 64 ? 0 : (nSize - 64) / 20;
    Check(entries.capacity() <= nRoom);
    Check(entries.size() <= nRoom);
    if (bLoaded) {
        Check(nSize >= 64 && entries.size() == WordAt(pData, 20));
    } else {
        Check(IsKnownError(GetErrorText()));
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        CheckEntry(pData, nSize, i, entries[i]);
    }
    return 0;
}
