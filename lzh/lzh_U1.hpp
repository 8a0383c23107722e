#pragma once
// TCustom_lzh: the codec object that packs a memory buffer into one LZH block
// (the bitstream followed by the uncompressed size, 32-bit little-endian) and
// unpacks such a block, each into a memory stream.
#include <cstddef>
#include <cstdint>

#include "rtl/MemoryStream.hpp"

namespace lzh {

// The largest input that one block may hold: the most that every reader can
// expand. Readers collect a block's output in one memory stream (under 2 GiB,
// se::kMaxStreamSize) and keep room for one more item behind it (the longest
// match and the spill of a 16-byte copy, 76 bytes). Packers refuse larger
// inputs, and CheckBlock calls a larger size field damage.
inline constexpr std::int32_t kMaxBlockInput = 0x7FFFFFFF - 76;

// Progress procedure: called after every read from the input buffer with the
// input bytes not yet read and the owner's FProgressData.
using TLZHProgress = void (*)(std::int32_t remaining, std::uintptr_t data);

class TCustom_lzh {
public:
  TCustom_lzh() = default;
  virtual ~TCustom_lzh() = default;
  TCustom_lzh(const TCustom_lzh&) = delete;
  TCustom_lzh& operator=(const TCustom_lzh&) = delete;

  // Packs FInSize bytes at FInBuf into FOutStream as one block. Returns false
  // when there is no output stream, or when the coder's tables could not be
  // obtained or released (the stream then keeps what the coder wrote, without
  // the size). Errors of the stream itself (it cannot grow) are raised.
  virtual bool Compress();

  // Unpacks the block of FInSize bytes at FInBuf into FOutStream. Returns
  // false without an output stream, for a block of 4 bytes or fewer (the
  // stream is then emptied), or when the coder's tables fail. A damaged block
  // is not detected: it yields whatever its bits describe, and true.
  virtual bool Decompress();

  // The block callbacks handed to the coder when it is driven through
  // TBlockProc (Compress and Decompress use inlined equivalents).
  void ReadBlock(std::uint8_t* buffer, std::uint16_t count, std::uint16_t& actual);
  void WriteBlock(std::uint8_t* buffer, std::uint16_t count, std::uint16_t& actual);

  TLZHProgress FOnProgress = nullptr;
  std::uintptr_t FProgressData = 0;
  std::int32_t FRemaining = 0;
  std::int32_t FInPos = 0;
  const std::uint8_t* FInBuf = nullptr;
  se::TMemoryStream* FOutStream = nullptr;
  std::int32_t FInSize = 0;
};

// What decoding a block tells about where it came from: its fingerprint. A
// block passes when all of these hold, and every block written by an encoder
// that follows the format does:
//  - its size field is 0 or more and within what the block can encode and
//    every reader expand: an encoder stores the count of the bytes it coded,
//    and each item costs at least 10 bits per 60 bytes (or 1 bit per byte);
//  - decoding produces exactly the size field's bytes: every item stands for
//    bytes of the input, and the last match is cut to the bytes that remain,
//    so the items add up to the input's size (an empty input is coded as one
//    literal, so a size of 0 is checked as one item of one byte);
//  - decoding uses every byte of the bitstream and nothing of the size field:
//    the encoder writes its items' bits and then only the last, partly
//    filled byte;
//  - the free low bits of that last byte are zero, as the format fixes them.
// So only damage fails it. It is no checksum: damage that keeps all four
// (a flipped bit that turns one literal into another of equal code length)
// passes.
struct TBlockCheck {
  bool Decoded = false;        // false: under 5 bytes, a size field below 0, above what the
                               // block can hold (48 * (n - 4) + 60) or above kMaxBlockInput,
                               // or the tables failed
  std::int32_t StoredSize = 0; // the size field
  std::int64_t Produced = 0;   // bytes the decoder produced
  std::int64_t BitsUsed = 0;   // stream bits the decoder consumed
  bool Sound = false;          // every fingerprint condition holds
};

// Decodes block[0..blockSize) into out (emptied first) and checks its
// fingerprint, in one decoding pass. Never reads outside the block. For a
// size field of 0, out is left empty.
[[nodiscard]] TBlockCheck CheckBlock(const std::uint8_t* block, std::int32_t blockSize, se::TMemoryStream& out);

} // namespace lzh
