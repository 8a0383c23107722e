#pragma once
// Packing an input that is read a piece at a time into a block that goes out
// a chunk at a time, in bounded memory whatever the input's size. The block
// is byte for byte the one that PackBlock makes of the same bytes.
#include <cstddef>
#include <cstdint>

#include "lzh/common/Workspace.hpp"
#include "lzh/encode/BlockEncode.hpp"

namespace lzh {

// Serves the input to pack, in order.
class PackSource {
public:
  // Copies the next up to count (at least 1) input bytes into buffer and
  // returns the number copied; 0 or less when the input has ended. An
  // exception passes through the coder with its tables released.
  virtual std::int32_t Read(std::uint8_t* buffer, std::int32_t count) = 0;

protected:
  PackSource() = default;
  ~PackSource() = default;
  PackSource(const PackSource&) = default;
  PackSource& operator=(const PackSource&) = default;
};

// Receives the block in order, a chunk of at most kPackChunk bytes at a time;
// the last chunk ends with the 4-byte size field. An exception passes through
// the coder with its tables released.
class PackSink {
public:
  virtual void Write(const std::uint8_t* bytes, std::size_t count) = 0;

protected:
  PackSink() = default;
  ~PackSink() = default;
  PackSink(const PackSink&) = default;
  PackSink& operator=(const PackSink&) = default;
};

// Input is read and the block written this many bytes at a time.
inline constexpr std::size_t kPackChunk = std::size_t{64} << 10;

enum class PackOutcome : unsigned char {
  Ok,
  NoMemory,   // tables, a worker's memory or a thread could not be obtained
  InputShort, // the source ended before `size` bytes
};

// Packs the size bytes (0..kMaxBlockInput) that source serves into one
// block for sink: the bitstream, then size in the size field. Source is
// never asked for more than size bytes in all; whether it has more is the
// caller's to find out. Progress as PackBlock reports it. Unless the result
// is Ok, sink may have taken the start of an unfinished block.
[[nodiscard]] PackOutcome PackStream(Workspace& ws, PackSource& source, std::int32_t size, PackSink& sink,
                                     TLZHProgress progress = nullptr, std::uintptr_t progressData = 0);

} // namespace lzh
