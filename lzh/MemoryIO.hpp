#pragma once
// Memory sources and sinks that inline into the coder's engine, and the
// decoding of a whole block held in memory. Internal to the coder: include
// only from lzh/*.cpp.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "lzh/BitInput.hpp"
#include "lzh/BlockFormat.hpp"
#include "lzh/Decoder.hpp"
#include "lzh/EngineCommon.hpp"
#include "lzh/Workspace.hpp"
#include "rtl/LargePages.hpp"
#include "rtl/MemoryStream.hpp"

namespace lzh::memio {

// Collects the coder's output directly in a memory stream's buffer; the
// stream's size is brought up to date when the sink ends (also when an
// exception passes) and whenever the buffer has to grow.
class StreamSink {
public:
  StreamSink(se::TMemoryStream& stream, std::size_t expected) : stream_(stream) {
    stream_.Reserve(expected);
    Refresh();
  }
  StreamSink(const StreamSink&) = delete;
  StreamSink& operator=(const StreamSink&) = delete;
  ~StreamSink() {
    stream_.SetSize(pos_);
    stream_.SetPosition(pos_);
  }

  // Decoder side: room for up to n bytes, then Put without checks.
  LZH_INLINE void Room(unsigned n) {
    if (capacity_ - pos_ < n) {
      Grow(n);
    }
  }
  LZH_INLINE void Put(std::uint8_t byte) noexcept { base_[pos_++] = byte; }

  // Everything produced stays in one buffer, so it can serve as the history.
  static constexpr bool kHistory = true;
  LZH_INLINE std::uint8_t* Cursor() noexcept { return base_ + pos_; }
  LZH_INLINE std::uint8_t* Limit() noexcept { return base_ + capacity_; }
  LZH_INLINE void SetCursor(const std::uint8_t* p) noexcept { pos_ = static_cast<std::size_t>(p - base_); }

  [[nodiscard]] std::size_t Produced() const noexcept { return pos_; }

private:
  LZH_NOINLINE void Grow(std::size_t n) {
    stream_.SetSize(pos_);
    stream_.Reserve(pos_ + n);
    Refresh();
  }
  void Refresh() noexcept {
    base_ = stream_.Memory();
    capacity_ = stream_.Capacity();
    se::AdviseLargePages(base_, capacity_);
  }

  se::TMemoryStream& stream_;
  std::uint8_t* base_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t pos_ = 0;
};

// Encoder side: every byte checks for room itself.
class CheckedStreamSink : public StreamSink {
public:
  using StreamSink::StreamSink;
  LZH_INLINE void Put(std::uint8_t byte) {
    Room(1);
    StreamSink::Put(byte);
  }
};

// Serves a memory buffer to the encoder. With a progress procedure it stops
// every kProgressChunk bytes to report the bytes not yet read, and once more
// (0) when the input has ended: the hot path tests one pointer either way.
inline constexpr std::size_t kProgressChunk = std::size_t{64} << 10;

using Progress = void (*)(std::int32_t remaining, std::uintptr_t data);

class MemorySource {
public:
  MemorySource(const std::uint8_t* data, std::size_t size, Progress progress = nullptr,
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
  Progress progress_;
  std::uintptr_t progressData_;
  bool ended_ = false;
};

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
  core::WordBitReader bits(block, static_cast<std::size_t>(blockSize));
  const Status status = core::Unpack(ws, stored, bits, out);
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
  return std::min(static_cast<std::size_t>(stored) + core::kItemRoom, plausible);
}

} // namespace lzh::memio
