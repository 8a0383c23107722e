#pragma once
// The encoder's memory source and sink: a buffer served with progress
// reports, and a memory stream that checks its room on every byte. Internal
// to the coder: include only from lzh/.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "lzh/common/Engine.hpp"
#include "lzh/common/StreamSink.hpp"
#include "lzh/encode/PackProgress.hpp"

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

// Serves a memory buffer to the encoder, with the progress reports; the hot
// path tests one pointer either way.
class MemorySource {
public:
  MemorySource(const std::uint8_t* data, std::size_t size, const PackProgress& progress = {}) noexcept
      : begin_(data), p_(data), stop_(data), end_(data + size), progress_(progress) {
    Stop();
  }

  LZH_INLINE bool Fetch(std::uint8_t& byte) {
    if (p_ == stop_ && !Next()) {
      return false;
    }
    byte = *p_++;
    return true;
  }

  [[nodiscard]] std::int64_t Read() const noexcept { return p_ - begin_; }

private:
  // At a report or at the end.
  LZH_NOINLINE bool Next() {
    progress_.Asked(Read() + 1);
    if (p_ == end_) {
      return false;
    }
    Stop();
    return true;
  }

  void Stop() noexcept { stop_ = begin_ + std::min(progress_.Due(), static_cast<std::int64_t>(end_ - begin_)); }

  const std::uint8_t* begin_;
  const std::uint8_t* p_;
  const std::uint8_t* stop_; // where the next report is due, or the end
  const std::uint8_t* end_;
  PackProgress progress_;
};

} // namespace lzh::encode
