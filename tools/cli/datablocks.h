// The data of many resources read as grep and diff read it: through the one
// read path (rules/resourcedata.h), in the order of the data in the file,
// runs of neighbouring resources taken in one large read (a block), so that
// a file of 100,000 small resources costs a few hundred reads rather than
// 100,000.
#pragma once

#include "base/iobuffer.h"
#include "datlib/datlib.h"
#include "rules/resourcedata.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace cli {

// A run of resources whose data lies within nSize bytes from nPos: the
// entries order[nFirst] to order[nEnd - 1] of the reading order.
struct DataBlock {
    std::uint32_t nPos = 0;
    std::uint32_t nSize = 0;
    std::size_t nFirst = 0;
    std::size_t nEnd = 0;
};

// A block of a few MiB keeps every thread busy on a file of any size and
// costs one read; a gap of up to 64 KiB between two resources is cheaper
// read than skipped.
inline constexpr std::uint32_t kMaxBlock = std::uint32_t{4} << 20;
inline constexpr std::uint32_t kMaxGap = std::uint32_t{64} << 10;

// The blocks of the entries in order (SortForReading's), all of whose data
// lies inside the file. A block holds whole resources and spans at most
// kMaxBlock bytes, unless one resource alone is larger; a gap of more than
// kMaxGap bytes between two resources' data starts a new block.
std::vector<DataBlock> PlanBlocks(const std::vector<ResourceEntry>& entries,
                                  const std::vector<std::size_t>& order);

// The block's bytes into bytes (resized), read as if they were the data of
// one resource that spans the block. No memory for them is a problem of the
// file, kFailed with kMemoryErrorText, as a load says it.
DataResult ReadBlock(CResourceData& data, const DataBlock& block, IoBuffer& bytes);

} // namespace cli
