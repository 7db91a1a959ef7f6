#include "tools/cli/datablocks.h"

#include <algorithm>
#include <new>

namespace cli {

std::vector<DataBlock> PlanBlocks(const std::vector<ResourceEntry>& entries,
                                  const std::vector<std::size_t>& order) {
    std::vector<DataBlock> blocks;
    for (std::size_t k = 0; k < order.size(); ++k) {
        const ResourceEntry& entry = entries[order[k]];
        const std::uint64_t nStart = entry.nDataPos;
        const std::uint64_t nEnd = nStart + entry.nSize;
        if (!blocks.empty()) {
            DataBlock& block = blocks.back();
            const std::uint64_t nBlockEnd = std::uint64_t{block.nPos} + block.nSize;
            const std::uint64_t nSpan = std::max(nEnd, nBlockEnd) - block.nPos;
            if (nStart <= nBlockEnd + kMaxGap && nSpan <= kMaxBlock) {
                block.nSize = static_cast<std::uint32_t>(nSpan);
                block.nEnd = k + 1;
                continue;
            }
        }
        blocks.push_back({entry.nDataPos, entry.nSize, k, k + 1});
    }
    return blocks;
}

DataResult ReadBlock(CResourceData& data, const DataBlock& block, IoBuffer& bytes) {
    ResourceEntry span;
    span.nDataPos = block.nPos;
    span.nSize = block.nSize;
    try {
        bytes.resize(block.nSize);
    } catch (const std::bad_alloc&) {
        return DataProblem{DataProblemKind::kFailed, kMemoryErrorText};
    }
    return data.ReadAt(span, 0, bytes).problem;
}

} // namespace cli
