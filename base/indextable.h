// A table of indices into a caller's list, found by a 64-bit hash of what
// each index stands for: open addressing with linear probing over a power of
// two of slots, at least twice as many as indices. A slot keeps the top half
// of its index's hash, so that a probe past another key seldom looks at the
// caller's element (at a million entries nearly every such look is a cache
// miss); the low bits pick the first slot tried, so the hash must mix into
// them. Equal keys must have equal hashes; what "equal" is, the caller says
// at each look. Standard library only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// What a slot holds beside its index when the caller keeps nothing there.
struct NoSlotValue {};

// Value: what the caller keeps in a slot beside its index, e.g. the state of
// the key the slot stands for; a free slot holds Value{}.
template <class Value = NoSlotValue> class CIndexTable {
public:
    struct Slot {
        std::uint32_t nCheck = 0; // the top half of the index's hash
        std::uint32_t nEntry = 0; // the index + 1; 0: the slot is free
        [[no_unique_address]] Value value{};

        bool IsFree() const { return nEntry == 0; }
        std::size_t Index() const { return nEntry - 1; }
    };

    // Room for nCount indices, each below 2^32 - 1.
    explicit CIndexTable(std::size_t nCount = 0) {
        std::size_t nSlots = 16;
        while (nSlots < 2 * nCount) {
            nSlots *= 2;
        }
        m_aSlots.resize(nSlots);
    }

    // The slot of the first index put with nHash for which same(index) holds,
    // or else the free slot where such an index goes (Put).
    template <class Same> Slot& Find(std::uint64_t nHash, const Same& same) {
        const std::size_t nMask = m_aSlots.size() - 1;
        const auto nCheck = static_cast<std::uint32_t>(nHash >> 32);
        for (std::size_t n = static_cast<std::size_t>(nHash) & nMask;; n = (n + 1) & nMask) {
            Slot& slot = m_aSlots[n];
            if (slot.IsFree() || (slot.nCheck == nCheck && same(slot.Index()))) {
                return slot;
            }
        }
    }
    template <class Same> const Slot& Find(std::uint64_t nHash, const Same& same) const {
        return const_cast<CIndexTable*>(this)->Find(nHash, same);
    }

    // nIndex, of hash nHash, into the free slot Find gave for that hash.
    static void Put(Slot& slot, std::uint64_t nHash, std::size_t nIndex) {
        slot.nCheck = static_cast<std::uint32_t>(nHash >> 32);
        slot.nEntry = static_cast<std::uint32_t>(nIndex + 1);
    }

    // Starts fetching the first slot a look for nHash tries, for a look a
    // little later.
    void Prefetch(std::uint64_t nHash) const {
        __builtin_prefetch(&m_aSlots[static_cast<std::size_t>(nHash) & (m_aSlots.size() - 1)], 1);
    }

private:
    std::vector<Slot> m_aSlots;
};
