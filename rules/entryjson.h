// The JSON of a resource entry, as list writes it and the extraction's
// manifest repeats it: the members
//
//   "index":N,"code":"C","tag":"T",["type":TYPE,]"name":"N","size":N,"data_pos":N
//
// in that order, texts up to their NUL as JSON strings in plain ASCII
// (base/text.h: PutJsonString). Inline: list writes a row per entry of files
// of millions, and a field costs a copy and one look at each byte.
#pragma once

#include "base/text.h"
#include "datlib/datlib.h"

#include <cstddef>
#include <string_view>

// A fixed-size text field of nMax bytes up to its first NUL, as a JSON
// string. All its bytes are copied at once; only a text that holds a byte
// of special meaning is written again, byte by byte.
template <std::size_t nMax> char* PutJsonField(char* p, const char* sz) {
    const CopiedField field = CopyField<nMax>(p + 1, sz, kPlainJson);
    if (!field.bPlain) {
        return PutJsonString(p, std::string_view(sz, field.nLength));
    }
    *p = '"';
    p[1 + field.nLength] = '"';
    return p + field.nLength + 2;
}

// The most room PutEntryMembers takes, the type's JSON aside.
inline constexpr std::size_t kEntryMembersRoom =
    JsonRoom(sizeof ResourceEntry::szCode + sizeof ResourceEntry::szTag +
             sizeof ResourceEntry::szName) +
    3 * kNumberRoom + 64;

// The members above at p; typeJson is the type's JSON value, or empty for no
// "type" member. Returns the end.
inline char* PutEntryMembers(char* p, std::size_t nIndex, const ResourceEntry& entry,
                             std::string_view typeJson) {
    p = PutText(p, "\"index\":");
    p = PutNumber(p, nIndex);
    p = PutText(p, ",\"code\":");
    p = PutJsonField<sizeof entry.szCode - 1>(p, entry.szCode);
    p = PutText(p, ",\"tag\":");
    p = PutJsonField<sizeof entry.szTag - 1>(p, entry.szTag);
    if (!typeJson.empty()) {
        p = PutText(p, ",\"type\":");
        p = PutText(p, typeJson);
    }
    p = PutText(p, ",\"name\":");
    p = PutJsonField<sizeof entry.szName - 1>(p, entry.szName);
    p = PutText(p, ",\"size\":");
    p = PutNumber(p, entry.nSize);
    p = PutText(p, ",\"data_pos\":");
    return PutNumber(p, entry.nDataPos);
}
