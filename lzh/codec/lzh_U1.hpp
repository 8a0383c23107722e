#pragma once
// TCustom_lzh: the codec object that packs a memory buffer into one LZH block
// (the bitstream followed by the uncompressed size, 32-bit little-endian) and
// unpacks such a block, each into a memory stream.
#include <cstddef>
#include <cstdint>

#include "lzh/decode/BlockDecode.hpp"
#include "rtl/MemoryStream.hpp"

namespace lzh {

// It codes on the unit workspace (lzh.hpp), so one Compress or Decompress
// runs at a time in the process, whatever the number of codec objects. Its
// progress procedure (TLZHProgress) is called after every read from the input
// buffer with the input bytes not yet read and the owner's FProgressData.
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

// CheckBlock on a workspace of its own (with the unit workspace's memory
// manager): decodes block[0..blockSize) into out (emptied first) and checks
// its fingerprint. Never reads outside the block.
[[nodiscard]] BlockCheck CheckBlock(const std::uint8_t* block, std::int32_t blockSize, se::TMemoryStream& out);

} // namespace lzh
