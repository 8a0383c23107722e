// The decoding block operations on a workspace: unpack into a memory stream
// and check a block's fingerprint.
#include "lzh/BlockCodec.hpp"

#include "lzh/MemoryIO.hpp"

namespace lzh {

static_assert(static_cast<std::size_t>(kMaxBlockInput) + core::kItemRoom <= se::kMaxStreamSize,
              "every size field a packer may write must leave the reader room for one more item");

using memio::ExpectedOutput;
using memio::StreamSink;

bool UnpackBlock(Workspace& ws, const std::uint8_t* block, std::int32_t blockSize, se::TMemoryStream& out) {
  out.Clear();
  if (block == nullptr || blockSize < kMinBlockBytes) {
    return false;
  }
  const std::int32_t stored = ReadSizeField(block, blockSize);
  StreamSink sink(out, ExpectedOutput(stored, blockSize));
  std::int64_t bitsUsed = 0;
  return memio::DecodeBlock(ws, block, blockSize, stored, sink, bitsUsed) == Status::Ok;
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
    status = memio::DecodeBlock(ws, block, blockSize, target, sink, check.BitsUsed);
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

} // namespace lzh
