// Expanding and checking a block that is read a piece at a time: the input
// through a bounded window, the output handed on in chunks.
#include "lzh/BlockCodec.hpp"
#include "lzh/ChunkSink.hpp"
#include "lzh/Decoder.hpp"
#include "lzh/EngineCommon.hpp"
#include "rtl/MemoryStream.hpp"

namespace lzh {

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
  core::SourceWindow window;
  window.source = &source;
  window.buffer = buffer.Memory();
  window.capacity = buffer.Capacity();
  window.left = blockSize;
  window.watch = streamBytes - 1; // the last bitstream byte, whose free bits must be zero
  core::SourcedBitReader bits(window);
  Status status;
  std::int64_t produced = 0;
  {
    memio::ChunkSink sink(storedSize == 0 ? nullptr : &target, blockSize, nullptr, 0);
    status = core::Unpack(ws, want, bits, sink);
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
