#pragma once
// The codec object's memory sources and sinks, which inline into the coder's
// engine. Internal to the lzh unit: include only from lzh/*.cpp.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "lzh/lzh_U1.hpp"
#include "lzh/lzh_core.hpp"
#include "rtl/LargePages.hpp"

namespace lzh::memio {

inline std::int32_t LoadLE32(const std::uint8_t* p) noexcept {
  return static_cast<std::int32_t>(std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
                                   std::uint32_t{p[3]} << 24);
}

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

struct MemorySource {
  const std::uint8_t* p;
  const std::uint8_t* end;
  LZH_INLINE bool Fetch(std::uint8_t& byte) noexcept {
    if (p == end) {
      return false;
    }
    byte = *p++;
    return true;
  }
};

// Reads through ReadBlock, so FInPos, FRemaining and the progress calls
// follow every byte.
struct ProgressSource {
  TCustom_lzh& codec;
  LZH_INLINE bool Fetch(std::uint8_t& byte) {
    std::uint16_t actual = 0;
    codec.ReadBlock(&byte, 1, actual);
    return actual != 0;
  }
  LZH_INLINE bool operator()(std::uint8_t& byte) {
    std::uint16_t actual = 0;
    codec.ReadBlock(&byte, 1, actual);
    return actual == 1;
  }
};

// Decodes the codec object's block (FInBuf, FInSize > 4, whose size field
// says stored) into out. With a progress procedure the input is read through
// ReadBlock, one byte per call, so the procedure sees exactly the calls of
// the callback contract; without one, by the word-wide reader, after which
// FInPos and FRemaining are set where the byte-at-a-time reading would
// leave them.
template <class Sink>
core::Status UnpackBlock(TCustom_lzh& codec, std::int32_t stored, Sink& out) {
  if (codec.FOnProgress != nullptr) {
    ProgressSource in{codec};
    core::LazyBitReader<ProgressSource> bits(in);
    return core::Unpack(stored, bits, out);
  }
  core::WordBitReader bits(codec.FInBuf, static_cast<std::size_t>(codec.FInSize));
  const core::Status status = core::Unpack(stored, bits, out);
  // The byte-at-a-time reader would have fetched one byte beyond the last
  // one whose bits it used (it refills to 9 bits before every read).
  const std::int64_t used = bits.BitsUsed();
  if (used > 0) {
    codec.FInPos = static_cast<std::int32_t>(std::min<std::int64_t>(codec.FInSize, (used + 15) / 8));
    codec.FRemaining = codec.FInSize - codec.FInPos;
  }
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
