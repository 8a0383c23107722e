#pragma once
// Decoding a whole block held in memory with the word-wide bit reader.
// Internal to the coder: include only from lzh/.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "lzh/common/Engine.hpp"
#include "lzh/common/Workspace.hpp"
#include "lzh/decode/BitInput.hpp"
#include "lzh/decode/Decoder.hpp"

namespace lzh::decode {

// The engine's shared vocabulary: tables, ring positions, inlining control.
using namespace lzh::common;

// Where the byte-at-a-time reader would stand after a run that used `used`
// stream bits of a block of blockSize bytes: one byte beyond the last one
// whose bits it used (it refills to 9 bits before every read), and never
// beyond the block.
inline std::int32_t BytesFetched(std::int64_t used, std::int32_t blockSize) noexcept {
  return used > 0 ? static_cast<std::int32_t>(std::min<std::int64_t>(blockSize, (used + 15) / 8)) : 0;
}

// Decodes the block (blockSize > 4, whose size field says stored) with the
// word-wide reader into out; bitsUsed receives the stream bits used.
template <class Sink>
Status DecodeBlock(Workspace& ws, const std::uint8_t* block, std::int32_t blockSize, std::int32_t stored, Sink& out,
                   std::int64_t& bitsUsed) {
  decode::WordBitReader bits(block, static_cast<std::size_t>(blockSize));
  const Status status = decode::Unpack(ws, stored, bits, out);
  bitsUsed = bits.BitsUsed();
  return status;
}

// Decoded output is at most the stored size plus one match, and the decoder
// wants a little spare room behind its last item; reserve that much,
// but never more than the block could plausibly fill, so that a damaged size
// field does not claim memory up front.
inline std::size_t ExpectedOutput(std::int32_t stored, std::int32_t blockSize) noexcept {
  if (stored <= 0) {
    return 0;
  }
  const std::size_t plausible = static_cast<std::size_t>(blockSize) * 64 + 4096;
  return std::min(static_cast<std::size_t>(stored) + decode::kItemRoom, plausible);
}

} // namespace lzh::decode
