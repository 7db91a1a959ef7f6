// Feeds arbitrary bytes to the catalogue reader as the text of types.ini, then
// checks what every reader of the table relies on: at most 128 rows, both
// strings of every row NUL-terminated, nothing written past the rows taken,
// the stream reader taking the same rows, and the lookup finding their tags.
#include "catalogue/typetable.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <string_view>

namespace {

// What the rows hold before reading; a row that was not taken must still hold it.
struct Untouched {
    TypeInfo aRows[kMaxTypeCount];
    Untouched() { std::memset(aRows, 0xA5, sizeof aRows); }
};
const Untouched kUntouched;

void Check(bool bHolds) {
    if (!bHolds) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    const std::string_view text(reinterpret_cast<const char*>(pData), nSize);

    static TypeTable table;
    std::memcpy(table.m_aTypes, kUntouched.aRows, sizeof table.m_aTypes);
    const int nRows = ReadTypeRows(text, table.m_aTypes);
    Check(nRows >= 0 && nRows <= kMaxTypeCount);
    table.m_nTypeCount = nRows;

    for (int i = 0; i < nRows; ++i) {
        const TypeInfo& row = table.m_aTypes[i];
        Check(row.szTag[sizeof row.szTag - 1] == '\0');
        Check(std::memchr(row.szDescription, '\0', sizeof row.szDescription) != nullptr);
    }
    const std::size_t nTailBytes =
        static_cast<std::size_t>(kMaxTypeCount - nRows) * sizeof(TypeInfo);
    Check(std::memcmp(&table.m_aTypes[nRows], kUntouched.aRows, nTailBytes) == 0);

    // The lookup of a row's tag finds that row or an earlier one with the same tag.
    // A few rows suffice: all of them would make each input quadratic.
    for (const int i : {0, nRows / 2, nRows - 1}) {
        if (i < 0 || i >= nRows) {
            continue;
        }
        const int nFound = FindTypeIndex(table, table.m_aTypes[i].szTag);
        Check(nFound >= 0 && nFound <= i);
        Check(std::strcmp(table.m_aTypes[nFound].szTag, table.m_aTypes[i].szTag) == 0);
    }

    static TypeTable fromStream;
    std::istringstream in{std::string(text)};
    Check(ReadTypeRows(in, fromStream.m_aTypes) == nRows);
    Check(std::memcmp(fromStream.m_aTypes, table.m_aTypes,
                      static_cast<std::size_t>(nRows) * sizeof(TypeInfo)) == 0);
    return 0;
}
