#pragma once
// The memory-stream sink that both directions write through: the coder's
// output collected directly in a memory stream's buffer. Internal to the
// coder: include only from lzh/.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lzh/common/Engine.hpp"
#include "rtl/LargePages.hpp"
#include "rtl/MemoryStream.hpp"

namespace lzh::common {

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

} // namespace lzh::common
