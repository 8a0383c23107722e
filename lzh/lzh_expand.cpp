#include "lzh/lzh_expand.hpp"

#include <cstring>

#include "lzh/lzh_memory.hpp"
#include "rtl/MemoryStream.hpp"

namespace lzh {

namespace {

// A history sink over one fixed buffer. Bytes are handed on once a chunk's
// worth has gathered; when the buffer has no room for another chunk, the last
// 4096 bytes, all that a match can reach back to, move to its front.
class ChunkSink {
public:
  static constexpr std::size_t kKeep = RingSize;

  explicit ChunkSink(TChunkTarget& target) : target_(target) {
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

  // Hands on what is left; only after a decoding run that ended normally.
  void Finish() {
    if (pos_ > handed_) {
      target_.Put(base_ + handed_, pos_ - handed_);
    }
    handed_ = pos_;
  }

private:
  void Flush() {
    Finish();
    if (capacity_ - pos_ < kExpandChunk) {
      // pos_ > capacity_ - kExpandChunk >= kKeep here.
      std::memmove(base_, base_ + pos_ - kKeep, kKeep);
      pos_ = handed_ = kKeep;
    }
    limit_ = handed_ + kExpandChunk;
  }

  TChunkTarget& target_;
  se::TMemoryStream buffer_;
  std::uint8_t* base_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t limit_ = kExpandChunk; // end of the current chunk
  std::size_t pos_ = 0;              // where the next byte goes
  std::size_t handed_ = 0;           // bytes before this one have gone to the target
};

} // namespace

bool ExpandBlock(const std::uint8_t* block, std::int32_t blockSize, TChunkTarget& target, TLZHProgress progress,
                 std::uintptr_t progressData) {
  if (block == nullptr || blockSize <= 4) {
    return false;
  }
  // The codec object's own decoding, for the same bytes and progress calls.
  TCustom_lzh codec;
  codec.FInBuf = block;
  codec.FInSize = blockSize;
  codec.FOnProgress = progress;
  codec.FProgressData = progressData;
  ChunkSink out(target);
  const core::Status status = memio::UnpackBlock(codec, memio::LoadLE32(block + blockSize - 4), out);
  if (status != core::Status::Ok) {
    return false;
  }
  out.Finish();
  return true;
}

} // namespace lzh
