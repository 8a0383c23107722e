#pragma once
// The encoder's memory source and sink: a buffer served with progress
// reports, and a memory stream that checks its room on every byte. Internal
// to the coder: include only from lzh/.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "lzh/common/BlockProc.hpp"
#include "lzh/common/Engine.hpp"
#include "lzh/common/StreamSink.hpp"

namespace lzh::encode {

// The engine's shared vocabulary: tables, ring positions, inlining control.
using namespace lzh::common;

// Encoder side: every byte checks for room itself.
class CheckedStreamSink : public common::StreamSink {
public:
  using common::StreamSink::StreamSink;
  LZH_INLINE void Put(std::uint8_t byte) {
    Room(1);
    common::StreamSink::Put(byte);
  }
};

// Serves a memory buffer to the encoder. With a progress procedure it stops
// every kProgressChunk bytes to report the bytes not yet read, and once more
// (0) when the input has ended: the hot path tests one pointer either way.
inline constexpr std::size_t kProgressChunk = std::size_t{64} << 10;

class MemorySource {
public:
  MemorySource(const std::uint8_t* data, std::size_t size, TLZHProgress progress = nullptr,
               std::uintptr_t progressData = 0) noexcept
      : p_(data), stop_(data), end_(data + size), progress_(progress), progressData_(progressData) {
    if (progress_ == nullptr) {
      stop_ = end_;
    }
  }

  LZH_INLINE bool Fetch(std::uint8_t& byte) {
    if (p_ == stop_ && !NextChunk()) {
      return false;
    }
    byte = *p_++;
    return true;
  }

  [[nodiscard]] std::size_t Read(const std::uint8_t* data) const noexcept {
    return static_cast<std::size_t>(p_ - data);
  }

private:
  LZH_NOINLINE bool NextChunk() {
    if (progress_ != nullptr && !ended_) {
      ended_ = p_ == end_;
      progress_(static_cast<std::int32_t>(end_ - p_), progressData_);
    }
    if (p_ == end_) {
      return false;
    }
    stop_ = p_ + std::min<std::size_t>(kProgressChunk, static_cast<std::size_t>(end_ - p_));
    return true;
  }

  const std::uint8_t* p_;
  const std::uint8_t* stop_; // where the next report is due
  const std::uint8_t* end_;
  TLZHProgress progress_;
  std::uintptr_t progressData_;
  bool ended_ = false;
};

} // namespace lzh::encode
