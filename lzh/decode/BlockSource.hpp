#pragma once
// BlockSource: the bytes of one LZH block in order, served a piece at a time,
// for blocks that are read from a file through a bounded window rather than
// held in memory whole.
#include <cstdint>

namespace lzh {

class BlockSource {
public:
  // Copies the next up to count (at least 1) bytes of the block into buffer
  // and returns the number copied; 0 or less ends the block early (what is
  // not served then reads as zero bits). An exception passes through the
  // decoder with its tables released.
  virtual std::int32_t Read(std::uint8_t* buffer, std::int32_t count) = 0;

protected:
  BlockSource() = default;
  ~BlockSource() = default;
  BlockSource(const BlockSource&) = default;
  BlockSource& operator=(const BlockSource&) = default;
};

} // namespace lzh
