// Expanding and checking a block that is read a piece at a time: the input
// through a bounded window, the output handed on in chunks.
#include "lzh/BlockCodec.hpp"
#include "lzh/ChunkSink.hpp"
#include "lzh/Decoder.hpp"
#include "rtl/MemoryStream.hpp"

namespace lzh {

namespace {

// Passes the block's pieces on and keeps the byte at one index as it goes
// by: the last byte of the bitstream, whose free low bits the fingerprint
// checks.
class ByteWatch final : public BlockSource {
public:
  ByteWatch(BlockSource& inner, std::int64_t index) noexcept : inner_(inner), index_(index) {}
  std::int32_t Read(std::uint8_t* buffer, std::int32_t count) override {
    const std::int32_t n = inner_.Read(buffer, count);
    if (n > 0) {
      if (index_ >= served_ && index_ < served_ + n) {
        byte_ = buffer[index_ - served_];
      }
      served_ += n;
    }
    return n;
  }
  [[nodiscard]] std::uint8_t Byte() const noexcept { return byte_; }

private:
  BlockSource& inner_;
  std::int64_t index_;
  std::int64_t served_ = 0;
  std::uint8_t byte_ = 0;
};

// Counts the bytes on their way to the target; without a target it drops
// them (the one item that codes an empty input).
class CountingTarget final : public TChunkTarget {
public:
  explicit CountingTarget(TChunkTarget* inner) noexcept : inner_(inner) {}
  void Put(const std::uint8_t* bytes, std::size_t count) override {
    count_ += static_cast<std::int64_t>(count);
    if (inner_ != nullptr) {
      inner_->Put(bytes, count);
    }
  }
  [[nodiscard]] std::int64_t Count() const noexcept { return count_; }

private:
  TChunkTarget* inner_;
  std::int64_t count_ = 0;
};

} // namespace

TBlockCheck ExpandCheckedBlock(Workspace& ws, BlockSource& source, std::int32_t blockSize, std::int32_t storedSize,
                               TChunkTarget& target) {
  TBlockCheck check;
  if (blockSize < kMinBlockBytes) {
    return check;
  }
  check.StoredSize = storedSize;
  const std::int64_t streamBytes = blockSize - kSizeFieldBytes;
  if (storedSize < 0 || storedSize > MaxExpandedSize(blockSize) || storedSize > kMaxBlockInput) {
    return check;
  }
  // Even an empty input is coded as one literal: decode one item for it,
  // and hand nothing on.
  const std::int32_t want = storedSize == 0 ? 1 : storedSize;
  ByteWatch watch(source, streamBytes - 1);
  se::TMemoryStream buffer;
  buffer.Reserve(kSourceWindow);
  core::SourceWindow window;
  window.source = &watch;
  window.buffer = buffer.Memory();
  window.capacity = buffer.Capacity();
  window.left = blockSize;
  core::SourcedBitReader bits(window);
  CountingTarget counted(storedSize == 0 ? nullptr : &target);
  Status status;
  {
    memio::ChunkSink sink(counted, blockSize, nullptr, 0);
    status = core::Unpack(ws, want, bits, sink);
    check.BitsUsed = bits.BitsUsed();
    if (status == Status::Ok) {
      sink.Finish(check.BitsUsed);
    }
  }
  check.Produced = storedSize == 0 ? 0 : counted.Count();
  check.Decoded = status == Status::Ok;
  const bool exactSize = counted.Count() == want;
  const bool wholeStream = (check.BitsUsed + 7) / 8 == streamBytes;
  bool zeroPadding = true;
  if (wholeStream && check.BitsUsed % 8 != 0) {
    const unsigned freeBits = 8 - static_cast<unsigned>(check.BitsUsed % 8);
    zeroPadding = (watch.Byte() & ((1U << freeBits) - 1)) == 0;
  }
  check.Sound = check.Decoded && exactSize && wholeStream && zeroPadding;
  return check;
}

} // namespace lzh
