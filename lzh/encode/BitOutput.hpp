#pragma once
// Bit output: whole codes in, bytes out, most significant bit first.
// Internal to the coder: include only from lzh/.
#include <cstdint>

#include "lzh/common/Engine.hpp"

namespace lzh::encode {

// The engine's shared vocabulary: tables, ring positions, inlining control.
using namespace lzh::common;

// Collects bits most significant first and hands each byte to the sink as
// soon as its eight bits are complete.
template <class Sink>
class BitWriter {
public:
  explicit BitWriter(Sink& sink) noexcept : sink_(sink) {}

  // Sends the low n (1..32) bits of code, the most significant first.
  LZH_INLINE void Put(unsigned n, std::uint32_t code) {
    acc_ = (acc_ << n) | code;
    count_ += n;
    while (count_ >= 8) {
      count_ -= 8;
      sink_.Put(static_cast<std::uint8_t>(acc_ >> count_));
    }
  }

  // Sends the last, partly filled byte, its free low bits zero.
  void Flush() {
    if (count_ != 0) {
      sink_.Put(static_cast<std::uint8_t>(acc_ << (8 - count_)));
      count_ = 0;
    }
  }

private:
  Sink& sink_;
  std::uint64_t acc_ = 0;
  unsigned count_ = 0;
};

} // namespace lzh::encode
