#pragma once
// The history sink that hands decoded bytes on a chunk at a time while
// holding only a bounded window of them. Internal to the coder: include only
// from lzh/.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lzh/common/Engine.hpp"
#include "lzh/decode/BlockDecode.hpp"
#include "lzh/decode/MemoryDecode.hpp"
#include "rtl/MemoryStream.hpp"

namespace lzh::decode {

// The engine's shared vocabulary: tables, ring positions, inlining control.
using namespace lzh::common;

// A history sink over one fixed buffer. Bytes are handed on once a chunk's
// worth has gathered; when the buffer has no room for another chunk, the last
// 4096 bytes, all that a match can reach back to, move to its front. After
// each chunk handed on, the progress procedure hears how much of the block is
// still unread.
class ChunkSink {
public:
  static constexpr std::size_t kKeep = RingSize;

  // Without a target the bytes are only counted.
  ChunkSink(ChunkTarget* target, std::int32_t blockSize, TLZHProgress progress, std::uintptr_t progressData)
      : target_(target), blockSize_(blockSize), progress_(progress), progressData_(progressData) {
    buffer_.Reserve(kKeep + kExpandChunk);
    base_ = buffer_.Memory();
    capacity_ = buffer_.Capacity();
  }

  void Room(unsigned n) {
    if (limit_ - pos_ < n) {
      Flush();
    }
  }
  void Put(std::uint8_t byte) noexcept { base_[pos_++] = byte; }

  static constexpr bool kHistory = true;
  std::uint8_t* Cursor() noexcept { return base_ + pos_; }
  std::uint8_t* Limit() noexcept { return base_ + limit_; }
  void SetCursor(const std::uint8_t* p) noexcept { pos_ = static_cast<std::size_t>(p - base_); }
  void Consumed(std::int64_t bits) noexcept { bitsUsed_ = bits; }

  // Hands on what is left; only after a decoding run that ended normally.
  [[nodiscard]] std::int64_t Handed() const noexcept { return total_; }

  LZH_COLD void Finish(std::int64_t bitsUsed) {
    bitsUsed_ = bitsUsed;
    Hand();
    Report();
  }

private:
  bool Hand() {
    if (pos_ == handed_) {
      return false;
    }
    if (target_ != nullptr) {
      target_->Put(base_ + handed_, pos_ - handed_);
    }
    total_ += pos_ - handed_;
    handed_ = pos_;
    return true;
  }

  void Report() {
    if (progress_ != nullptr) {
      progress_(blockSize_ - decode::BytesFetched(bitsUsed_, blockSize_), progressData_);
    }
  }

  LZH_COLD void Flush() {
    if (Hand()) {
      Report();
    }
    if (capacity_ - pos_ < kExpandChunk) {
      // pos_ > capacity_ - kExpandChunk >= kKeep here.
      std::memmove(base_, base_ + pos_ - kKeep, kKeep);
      pos_ = handed_ = kKeep;
    }
    limit_ = handed_ + kExpandChunk;
  }

  ChunkTarget* target_;
  std::int64_t total_ = 0; // bytes handed on so far
  std::int32_t blockSize_;
  TLZHProgress progress_;
  std::uintptr_t progressData_;
  se::TMemoryStream buffer_;
  std::uint8_t* base_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t limit_ = kExpandChunk; // end of the current chunk
  std::size_t pos_ = 0;              // where the next byte goes
  std::size_t handed_ = 0;           // bytes before this one have gone to the target
  std::int64_t bitsUsed_ = 0;        // stream bits used when the decoder last ran out of room
};

} // namespace lzh::decode
