// The decoding block operations on a workspace.
#include "lzh/decode/BlockDecode.hpp"

#include "lzh/common/Engine.hpp"
#include "lzh/common/StreamSink.hpp"
#include "lzh/decode/ChunkSink.hpp"
#include "lzh/decode/Decoder.hpp"
#include "lzh/decode/MemoryDecode.hpp"
#include "rtl/MemoryStream.hpp"

namespace lzh {

static_assert(static_cast<std::size_t>(kMaxBlockInput) + decode::kItemRoom <= se::kMaxStreamSize,
              "every size field a packer may write must leave the reader room for one more item");

using common::StreamSink;
using decode::ExpectedOutput;

bool UnpackBlock(Workspace& ws, const std::uint8_t* block, std::int32_t blockSize, se::TMemoryStream& out) {
  out.Clear();
  if (block == nullptr || blockSize < kMinBlockBytes) {
    return false;
  }
  const std::int32_t stored = ReadSizeField(block, blockSize);
  StreamSink sink(out, ExpectedOutput(stored, blockSize));
  std::int64_t bitsUsed = 0;
  return decode::DecodeBlock(ws, block, blockSize, stored, sink, bitsUsed) == Status::Ok;
}

BlockCheck CheckBlock(Workspace& ws, const std::uint8_t* block, std::int32_t blockSize, se::TMemoryStream& out) {
  BlockCheck check;
  out.Clear();
  if (block == nullptr || blockSize < kMinBlockBytes) {
    return check;
  }
  check.StoredSize = ReadSizeField(block, blockSize);
  const std::int64_t streamBytes = blockSize - kSizeFieldBytes;
  // A larger size field is damage, and decoding it would only waste memory.
  if (check.StoredSize < 0 || check.StoredSize > MaxExpandedSize(blockSize) || check.StoredSize > kMaxBlockInput) {
    return check;
  }
  // Even an empty input is coded as one literal, so decode one item for it.
  const std::int32_t target = check.StoredSize == 0 ? 1 : check.StoredSize;
  Status status;
  {
    StreamSink sink(out, ExpectedOutput(target, blockSize));
    status = decode::DecodeBlock(ws, block, blockSize, target, sink, check.BitsUsed);
    check.Produced = static_cast<std::int64_t>(sink.Produced());
  }
  check.Decoded = status == Status::Ok;
  const bool exactSize = check.Produced == target;
  const bool wholeStream = (check.BitsUsed + 7) / 8 == streamBytes;
  bool zeroPadding = true;
  if (wholeStream && check.BitsUsed % 8 != 0) {
    const unsigned freeBits = 8 - static_cast<unsigned>(check.BitsUsed % 8);
    zeroPadding = (block[streamBytes - 1] & ((1U << freeBits) - 1)) == 0;
  }
  if (check.StoredSize == 0) {
    check.Produced = 0;
    out.Clear();
  }
  check.Sound = check.Decoded && exactSize && wholeStream && zeroPadding;
  return check;
}

bool ExpandBlock(Workspace& ws, const std::uint8_t* block, std::int32_t blockSize, ChunkTarget& target,
                 TLZHProgress progress, std::uintptr_t progressData) {
  if (block == nullptr || blockSize < kMinBlockBytes) {
    return false;
  }
  decode::ChunkSink out(&target, blockSize, progress, progressData);
  std::int64_t bitsUsed = 0;
  if (decode::DecodeBlock(ws, block, blockSize, ReadSizeField(block, blockSize), out, bitsUsed) != Status::Ok) {
    return false;
  }
  out.Finish(bitsUsed);
  return true;
}

// Expanding and checking a block that is read a piece at a time: the input
// through a bounded window, the output handed on in chunks.

LZH_COLD BlockCheck ExpandCheckedBlock(Workspace& ws, BlockSource& source, std::int32_t blockSize,
                                       std::int32_t storedSize, ChunkTarget& target) {
  BlockCheck check;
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
  se::TMemoryStream buffer;
  buffer.Reserve(kSourceWindow);
  decode::SourceWindow window;
  window.source = &source;
  window.buffer = buffer.Memory();
  window.capacity = buffer.Capacity();
  window.left = blockSize;
  window.watch = streamBytes - 1; // the last bitstream byte, whose free bits must be zero
  decode::SourcedBitReader bits(window);
  Status status;
  std::int64_t produced = 0;
  {
    decode::ChunkSink sink(storedSize == 0 ? nullptr : &target, blockSize, nullptr, 0);
    status = decode::Unpack(ws, want, bits, sink);
    check.BitsUsed = bits.BitsUsed();
    if (status == Status::Ok) {
      sink.Finish(check.BitsUsed);
    }
    produced = sink.Handed();
  }
  check.Produced = storedSize == 0 ? 0 : produced;
  check.Decoded = status == Status::Ok;
  const bool exactSize = produced == want;
  const bool wholeStream = (check.BitsUsed + 7) / 8 == streamBytes;
  bool zeroPadding = true;
  if (wholeStream && check.BitsUsed % 8 != 0) {
    const unsigned freeBits = 8 - static_cast<unsigned>(check.BitsUsed % 8);
    zeroPadding = (window.watched & ((1U << freeBits) - 1)) == 0;
  }
  check.Sound = check.Decoded && exactSize && wholeStream && zeroPadding;
  return check;
}

} // namespace lzh
