#include "sepack/BlockCheck.hpp"

#include <algorithm>

#include "lzh/lzh_U1.hpp"
#include "sefile/SEFile.hpp"

namespace sepack {

std::string ExpandChecked(std::span<const std::uint8_t> block, se::TMemoryStream& out) {
  out.Clear();
  if (block.size() < 5) {
    return "its block has " + std::to_string(block.size()) +
           " bytes; a block has at least 5 (its bitstream and a 4-byte size)";
  }
  if (block.size() > 0x7FFFFFFF) {
    return "its block is 2 GiB or larger";
  }
  const auto blockSize = static_cast<std::int32_t>(block.size());
  const std::int32_t stored = se::GetLE32(block.data() + blockSize - 4);
  if (stored < 0) {
    return "its size field is negative (" + std::to_string(stored) + ")";
  }
  if (stored > se::MaxExpandedSize(blockSize)) {
    return "its size field says " + std::to_string(stored) + " bytes, more than a block of " +
           std::to_string(blockSize) + " bytes can hold";
  }
  if (stored > lzh::kMaxBlockInput) {
    return "its size field says " + std::to_string(stored) + " bytes, more than any reader can expand (" +
           std::to_string(lzh::kMaxBlockInput) + ")";
  }
  if (stored == 0) {
    // Nothing to decode: the block must be the encoder's one block for an
    // empty input, byte for byte.
    if (!std::equal(block.begin(), block.end(), std::begin(kEmptyInputBlock), std::end(kEmptyInputBlock))) {
      return "its size field says 0 bytes, but it is not the block of an empty file";
    }
    return {};
  }
  const lzh::TBlockCheck check = lzh::CheckBlock(block.data(), blockSize, out);
  if (check.Sound) {
    return {};
  }
  const std::int64_t streamBytes = blockSize - 4;
  if (!check.Decoded && check.Produced == 0 && check.BitsUsed == 0) {
    return "the coder could not expand it (out of memory)";
  }
  if (check.Produced != stored) {
    return "it decodes to " + std::to_string(check.Produced) + " bytes, not the " + std::to_string(stored) +
           " its size field says";
  }
  const std::int64_t bytesUsed = (check.BitsUsed + 7) / 8;
  if (bytesUsed != streamBytes) {
    return "its bitstream has " + std::to_string(streamBytes) + " bytes, but decoding uses " +
           std::to_string(bytesUsed) + (bytesUsed > streamBytes ? " (it runs into the size field)" : "");
  }
  return "the unused bits of its last bitstream byte are not zero";
}

} // namespace sepack
