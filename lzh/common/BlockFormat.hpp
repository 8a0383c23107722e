#pragma once
// The facts of an LZH block that every reader and writer of one relies on:
// the bitstream followed by the uncompressed size in its last four bytes,
// 32-bit signed little-endian. The bitstream has no length field and no end
// code; the size says when decoding stops.
#include <cstdint>

#include "lzh/common/Params.hpp"
#include "rtl/LittleEndian.hpp"

namespace lzh {

inline constexpr std::int32_t kSizeFieldBytes = 4;
// The shortest block that holds a bitstream at all: one byte and the size.
inline constexpr std::int32_t kMinBlockBytes = kSizeFieldBytes + 1;
// The largest input that one block may hold: the most that every reader can
// expand. The size field is signed 32-bit, so nothing reaches 2 GiB; readers
// collect a block's output in one memory stream (under 2 GiB) and keep room
// for one more item behind it (the longest match and the spill of a 16-byte
// copy, 76 bytes). Packers refuse larger inputs, and the fingerprint calls a
// larger size field damage.
inline constexpr std::int32_t kMaxBlockInput = 0x7FFFFFFF - 76;

// The largest expanded size that the encoder can give a block of blockSize
// bytes: 48 * (C - 4) + 60. Every item it writes costs at least 10 bits (1 of
// the adaptive code, 9 of a match offset) and yields at most 60 bytes, so
// each byte of the C - 4 bitstream bytes stands for at most 48 output bytes,
// plus one item that ends in the last, partial byte. -1 for blocks under 5
// bytes, which hold no bitstream.
[[nodiscard]] constexpr std::int64_t MaxExpandedSize(std::int64_t blockSize) noexcept {
  if (blockSize < kMinBlockBytes) {
    return -1;
  }
  return 48 * (blockSize - kSizeFieldBytes) + MaxMatch;
}

// The longest block: every reader holds a block's length in 32 signed bits.
inline constexpr std::int64_t kMaxBlockBytes = 0x7FFFFFFF;

// What is wrong with a block; None for a sound one. The first five follow
// from the block's length and its size field alone (SizeFieldFault), the
// rest from decoding it (BlockCheck).
enum class BlockFault : std::uint8_t {
  None,
  TooShort,          // under kMinBlockBytes: no bitstream
  TooLong,           // over kMaxBlockBytes
  SizeNegative,      // the size field is below 0
  SizeBeyondBlock,   // above MaxExpandedSize: more than the bitstream can code
  SizeBeyondReaders, // above kMaxBlockInput: more than every reader can expand
  NoTables,          // the decoder could not obtain or release its tables
  WrongSize,         // decoding yields another count of bytes than the size field
  StreamLength,      // decoding ends before the last bitstream byte, or reads into the size field
  StrayBits,         // the free low bits of the last bitstream byte are not zero
};

// True when a block of blockSize bytes (at least kMinBlockBytes) claims more
// bytes than its bitstream can code: no encoder wrote it. (The launcher
// refuses a whole file for this before it asks anything.) 32-bit, as the
// launcher holds both: that keeps its check as small as it was.
[[nodiscard]] constexpr bool SizeBeyondBlock(std::int32_t blockSize, std::int32_t stored) noexcept {
  return blockSize >= kMinBlockBytes && stored > MaxExpandedSize(blockSize);
}

// Whether a block of blockSize bytes may hold the size field stored, before
// any of it is decoded: None, or the first of the size faults above that it
// has. An encoder stores the count of the bytes it coded, and it codes no
// more than kMaxBlockInput; a larger or negative field is damage, and
// decoding it would only spend memory and time on bits that cannot say so
// much.
[[nodiscard]] constexpr BlockFault SizeFieldFault(std::int64_t blockSize, std::int32_t stored) noexcept {
  if (blockSize < kMinBlockBytes) {
    return BlockFault::TooShort;
  }
  if (blockSize > kMaxBlockBytes) {
    return BlockFault::TooLong;
  }
  if (stored < 0) {
    return BlockFault::SizeNegative;
  }
  if (SizeBeyondBlock(static_cast<std::int32_t>(blockSize), stored)) {
    return BlockFault::SizeBeyondBlock;
  }
  if (stored > kMaxBlockInput) {
    return BlockFault::SizeBeyondReaders;
  }
  return BlockFault::None;
}

// The size field of a block of blockSize (at least 4) bytes.
[[nodiscard]] inline std::int32_t ReadSizeField(const std::uint8_t* block, std::int64_t blockSize) noexcept {
  return se::GetLE32(block + blockSize - kSizeFieldBytes);
}

// Writes size as a size field into field[0..4).
inline void WriteSizeField(std::uint8_t* field, std::int32_t size) noexcept { se::PutLE32(field, size); }

} // namespace lzh
