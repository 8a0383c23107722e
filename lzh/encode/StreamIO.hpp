#pragma once
// The encoder's source and sink for streamed packing: the input pulled from
// a PackSource a chunk at a time, the output gathered into chunks for a
// PackSink. Internal to the coder: include only from lzh/.
#include <algorithm>
#include <cstdint>
#include <memory>

#include "lzh/common/Engine.hpp"
#include "lzh/encode/Encoder.hpp"
#include "lzh/encode/PackProgress.hpp"
#include "lzh/encode/PackStream.hpp"

namespace lzh::encode {

// The engine's shared vocabulary: tables, ring positions, inlining control.
using namespace lzh::common;

// Gathers the coder's bytes and hands them on a chunk at a time.
class ChunkedOutput {
public:
  explicit ChunkedOutput(PackSink& sink) : sink_(sink), buffer_(new std::uint8_t[kPackChunk]) {}

  LZH_INLINE void Put(std::uint8_t byte) {
    if (pos_ == kPackChunk) {
      Flush();
    }
    buffer_[pos_++] = byte;
  }

  // Hands on what has gathered.
  LZH_NOINLINE void Flush() {
    if (pos_ != 0) {
      sink_.Write(buffer_.get(), pos_);
      pos_ = 0;
    }
  }

  // Appends the size field and hands everything on.
  void Finish(std::int32_t size) {
    PutSizeField(*this, size);
    Flush();
  }

private:
  PackSink& sink_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t pos_ = 0;
};

// Reads count bytes into dest, fewer only when the source ends first;
// returns the number read.
inline std::int64_t ReadFully(PackSource& source, std::uint8_t* dest, std::int64_t count) {
  std::int64_t done = 0;
  while (done < count) {
    const std::int64_t want = count - done;
    const std::int32_t n = source.Read(dest + done, static_cast<std::int32_t>(want < INT32_MAX ? want : INT32_MAX));
    if (n <= 0) {
      break;
    }
    done += n < want ? n : want;
  }
  return done;
}

// Serves `size` bytes of a PackSource to the encoder a chunk at a time, with
// the progress reports.
class PulledSource {
public:
  PulledSource(PackSource& source, std::int64_t size, const PackProgress& progress = {})
      : source_(source), buffer_(new std::uint8_t[kPackChunk]), size_(size), progress_(progress) {}

  LZH_INLINE bool Fetch(std::uint8_t& byte) {
    if (p_ == end_ && !NextChunk()) {
      return false;
    }
    byte = *p_++;
    return true;
  }

  [[nodiscard]] std::int64_t Read() const noexcept { return taken_ - (end_ - p_); }

  // The source ended before the size it was asked for.
  [[nodiscard]] bool Short() const noexcept { return short_; }

private:
  // Reads up to the next report or a chunk, whichever comes first.
  LZH_NOINLINE bool NextChunk() {
    progress_.Asked(taken_ + 1);
    const std::int64_t left = size_ - taken_;
    if (left == 0 || short_) {
      return false;
    }
    const std::int64_t due = progress_.Due() - taken_;
    std::int64_t want = std::min<std::int64_t>(left, kPackChunk);
    want = due > 0 ? std::min(want, due) : want;
    const std::int32_t n = source_.Read(buffer_.get(), static_cast<std::int32_t>(want));
    if (n <= 0) {
      short_ = true;
      return false;
    }
    const std::int64_t got = n < want ? n : want;
    taken_ += got;
    p_ = buffer_.get();
    end_ = p_ + got;
    return true;
  }

  PackSource& source_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  const std::uint8_t* p_ = nullptr;
  const std::uint8_t* end_ = nullptr;
  std::int64_t size_;
  std::int64_t taken_ = 0; // bytes read into the buffer so far
  PackProgress progress_;
  bool short_ = false;
};

} // namespace lzh::encode
