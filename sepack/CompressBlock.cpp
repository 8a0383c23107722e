/*
 * Packs an input held in memory into one LZH block through the threaded packer, and reports an
 * oversized input or a coder without memory as se::SEWriteError.
 */
#include "sepack/CompressBlock.hpp"

#include <string>

#include "lzh/threaded/ThreadedPack.hpp"
#include "sefile/SEWriter.hpp"

namespace sepack {

void CompressBlock(std::span<const std::uint8_t> input, se::TMemoryStream& out, lzh::TLZHProgress progress,
                   std::uintptr_t data, unsigned threads) {
  // Must come before the cast below: a 3 GiB size would turn negative as a 32-bit number.
  RequirePackable(static_cast<std::int64_t>(input.size()));
  lzh::PackThreads how;
  how.Threads = threads;
  if (!lzh::PackBlockThreaded(input.data(), static_cast<std::int32_t>(input.size()), out, how, progress, data)) {
    RaiseCoderOutOfMemory();
  }
}

void RequirePackable(std::int64_t size) {
  if (size > lzh::kMaxBlockInput) {
    throw se::SEWriteError("input of " + std::to_string(size) + " bytes: a block holds at most " +
                           std::to_string(lzh::kMaxBlockInput) + ", the most that every reader can expand");
  }
}

void RaiseCoderOutOfMemory() {
  throw se::SEWriteError("the coder could not obtain or release its working tables (out of memory)");
}

} // namespace sepack
