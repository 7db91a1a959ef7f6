// FindTypeIndex, remembered per tag: a file has a few dozen tags and may have
// millions of entries. One per thread: it is not shared.
#pragma once

#include "app/typetable.h"
#include "datlib/datlib.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace cli {

class CTypeLookup {
public:
    explicit CTypeLookup(const TypeTable& table) : m_table(table) {}

    int Find(const ResourceEntry& entry) {
        const std::uint32_t nKey = TypeTagKey(entry.szTag);
        Slot& slot = m_aSlots[(nKey * 0x9E3779B1u) >> (32 - kSlotBits)];
        if (!slot.bUsed || slot.nKey != nKey) {
            // A slot holds one tag; another tag that falls on it is looked up
            // afresh and takes it over.
            slot = {true, nKey, FindTypeIndex(m_table, entry.szTag)};
        }
        return slot.nType;
    }

private:
    static constexpr int kSlotBits = 10;
    struct Slot {
        bool bUsed = false;
        std::uint32_t nKey = 0;
        int nType = -1;
    };
    const TypeTable& m_table;
    std::vector<Slot> m_aSlots = std::vector<Slot>(std::size_t{1} << kSlotBits);
};

} // namespace cli
