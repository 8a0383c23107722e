#pragma once
// The encoder's progress reports.
// Internal to the coder: include only from lzh/.
#include <algorithm>
#include <cstdint>

#include "lzh/common/BlockProc.hpp"
#include "lzh/common/Engine.hpp"

namespace lzh::encode {

// The engine's shared vocabulary: tables, ring positions, inlining control.
using namespace lzh::common;

// When packing tells a progress procedure how many input bytes it has not
// yet read: as the first byte is asked for, each time another 64 KiB have
// been read, and 0 once as a byte past the end is asked for. The sources
// consult it where they read; the threaded packer, whose calling thread reads
// nothing itself, after each item it codes.
inline constexpr std::int64_t kProgressChunk = std::int64_t{64} << 10;

class PackProgress {
public:
  PackProgress() noexcept = default;
  PackProgress(TLZHProgress procedure, std::uintptr_t data, std::int64_t size) noexcept
      : procedure_(procedure), data_(data), size_(size), due_(procedure != nullptr ? 0 : kNever) {}

  // Asking for the byte at this offset makes the next report (never, with
  // no procedure or after the last).
  [[nodiscard]] std::int64_t Due() const noexcept { return due_; }

  // The bytes before `asked` have been asked for: makes the reports due by
  // then.
  LZH_INLINE void Asked(std::int64_t asked) {
    if (asked > due_) {
      due_ = Report(procedure_, data_, size_, due_, asked);
    }
  }

private:
  static constexpr std::int64_t kNever = INT64_MAX;

  // Static, so that the object's address stays with the hot loop that keeps
  // it in registers. Returns the next due offset.
  LZH_NOINLINE static std::int64_t Report(TLZHProgress procedure, std::uintptr_t data, std::int64_t size,
                                          std::int64_t due, std::int64_t asked) {
    while (due < asked) {
      const std::int64_t at = due;
      due = at < size ? std::min(at + kProgressChunk, size) : kNever;
      procedure(static_cast<std::int32_t>(size - at), data);
    }
    return due;
  }

  TLZHProgress procedure_ = nullptr;
  std::uintptr_t data_ = 0;
  std::int64_t size_ = 0;
  std::int64_t due_ = kNever;
};

} // namespace lzh::encode
