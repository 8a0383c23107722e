/*
 * Decodes a block held whole in memory and passes its output to the caller's target through a
 * chunk sink, in a workspace that is either given or made for the call.
 */
#include "lzh/ChunkedExpand.hpp"

#include <cstring>

#include "lzh/ChunkSink.hpp"
#include "lzh/MemoryIO.hpp"
#include "lzh/lzh.hpp"
#include "rtl/MemoryStream.hpp"

namespace lzh {

bool ExpandBlock(Workspace& ws, const std::uint8_t* block, std::int32_t blockSize, ChunkTarget& target,
                 TLZHProgress progress, std::uintptr_t progressData) {
  if (block == nullptr || blockSize < kMinBlockBytes) {
    return false;
  }
  memio::ChunkSink out(&target, blockSize, progress, progressData);
  std::int64_t bitsUsed = 0;
  if (memio::DecodeBlock(ws, block, blockSize, ReadSizeField(block, blockSize), out, bitsUsed) != Status::Ok) {
    return false;
  }
  // Skipped when decoding fails, so after false the target must not be taken to hold the whole
  // block.
  out.Finish(bitsUsed);
  return true;
}

bool ExpandBlock(const std::uint8_t* block, std::int32_t blockSize, ChunkTarget& target, TLZHProgress progress,
                 std::uintptr_t progressData) {
  // Takes only the memory manager from the unit workspace, so one set through SetMemoryManager
  // applies here too.
  Workspace ws(UnitWorkspace().memory);
  return ExpandBlock(ws, block, blockSize, target, progress, progressData);
}

} // namespace lzh
