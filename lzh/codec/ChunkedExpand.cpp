/*
 * Expands a block on a short-lived workspace that borrows only the unit workspace's memory
 * manager, leaving unit tables and state alone.
 */
#include "lzh/codec/ChunkedExpand.hpp"

#include "lzh/common/Workspace.hpp"

namespace lzh {

bool ExpandBlock(const std::uint8_t* block, std::int32_t blockSize, ChunkTarget& target, TLZHProgress progress,
                 std::uintptr_t progressData) {
  Workspace ws(UnitWorkspace().memory);
  return ExpandBlock(ws, block, blockSize, target, progress, progressData);
}

} // namespace lzh
