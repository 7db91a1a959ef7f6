#include "framework/textorder.h"

namespace {

// Only the 26 ASCII capitals fold; bytes from 0x80 up belong to no known code
// page here, so they keep their value and sort after all of ASCII.
unsigned char FoldCase(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

} // namespace

int CompareItemText(const char* szA, const char* szB) {
    const auto* pA = reinterpret_cast<const unsigned char*>(szA != nullptr ? szA : "");
    const auto* pB = reinterpret_cast<const unsigned char*>(szB != nullptr ? szB : "");

    for (int i = 0;; ++i) {
        const unsigned char cA = FoldCase(pA[i]);
        const unsigned char cB = FoldCase(pB[i]);
        if (cA != cB) {
            return cA < cB ? -1 : 1;
        }
        if (cA == 0) {
            break;
        }
    }
    // Equal but for case: capitals first, so that "Door" and "door" always
    // come out in the same order whatever order they went in.
    for (int i = 0;; ++i) {
        if (pA[i] != pB[i]) {
            return pA[i] < pB[i] ? -1 : 1;
        }
        if (pA[i] == 0) {
            return 0;
        }
    }
}

ItemTextKey ItemTextSortKey(const char* szText) {
    const auto* p = reinterpret_cast<const unsigned char*>(szText != nullptr ? szText : "");
    // Bytes past the end weigh as NUL, which sorts a prefix first.
    unsigned char aBytes[16] = {};
    for (int i = 0; i < 16 && p[i] != 0; ++i) {
        aBytes[i] = FoldCase(p[i]);
    }
    ItemTextKey key;
    for (int i = 0; i < 8; ++i) {
        key.nHigh = (key.nHigh << 8) | aBytes[i];
        key.nLow = (key.nLow << 8) | aBytes[8 + i];
    }
    return key;
}
