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

namespace {

// How many bytes to decode for a size field that passed SizeFieldFault.
//
// A size field of 0 still has one item behind it. The encoder learns that its
// input has ended only from a read that delivers nothing, once its first
// coding step has begun; that step codes one item, and with no byte left it
// cuts any match to nothing, so the item is a literal: the ring byte where
// the first input byte would have gone, which no input has set. Which byte
// that is, the format leaves to the encoder: ours clears the ring and writes
// the literal 0 (C6 00), one that leaves the ring as memory held writes any
// of the 256 literals, in one bitstream byte (an 8-bit code) or two (a 9-bit
// one). So an empty block is checked as exactly one literal of any value,
// coded in the whole bitstream with zero padding: every block that an encoder
// following the format makes for an empty input passes, and a match, a
// second item, a missing or extra byte or a stray bit does not. Comparing
// with our encoder's six bytes instead would call other encoders' empty
// entries damaged, which the launcher expands.
constexpr std::int32_t DecodeTarget(std::int32_t stored) noexcept { return stored == 0 ? 1 : stored; }

// Reads the size field and judges it alone: check.Fault is None when the
// block is to be decoded.
void CheckSizeField(BlockCheck& check, std::int32_t blockSize, std::int32_t stored) noexcept {
  check.StoredSize = blockSize >= kMinBlockBytes ? stored : 0;
  check.Fault = SizeFieldFault(blockSize, check.StoredSize);
}

// Completes check, whose BitsUsed holds the bits that decoding took, from the
// rest of what decoding found: its status, the bytes it produced for
// DecodeTarget(StoredSize), and the last bitstream byte. Fault names the first
// condition that the block breaks.
void Judge(BlockCheck& check, Status status, std::int64_t produced, std::int32_t blockSize,
           std::uint8_t lastStreamByte) noexcept {
  const std::int64_t streamBytes = blockSize - kSizeFieldBytes;
  const unsigned freeBits = static_cast<unsigned>((8 - check.BitsUsed % 8) % 8);
  check.Decoded = status == Status::Ok;
  check.Produced = check.StoredSize == 0 ? 0 : produced;
  if (!check.Decoded) {
    check.Fault = BlockFault::NoTables;
  } else if (produced != DecodeTarget(check.StoredSize)) {
    check.Fault = BlockFault::WrongSize;
  } else if ((check.BitsUsed + 7) / 8 != streamBytes) {
    check.Fault = BlockFault::StreamLength;
  } else if ((lastStreamByte & ((1U << freeBits) - 1)) != 0) {
    check.Fault = BlockFault::StrayBits;
  } else {
    check.Fault = BlockFault::None;
  }
  check.Sound = check.Fault == BlockFault::None;
}

} // namespace

BlockCheck CheckBlock(Workspace& ws, const std::uint8_t* block, std::int32_t blockSize, se::TMemoryStream& out) {
  BlockCheck check;
  out.Clear();
  if (block == nullptr) {
    return check;
  }
  CheckSizeField(check, blockSize, blockSize >= kMinBlockBytes ? ReadSizeField(block, blockSize) : 0);
  if (check.Fault != BlockFault::None) {
    return check;
  }
  const std::int32_t target = DecodeTarget(check.StoredSize);
  Status status;
  std::int64_t produced = 0;
  {
    StreamSink sink(out, ExpectedOutput(target, blockSize));
    status = decode::DecodeBlock(ws, block, blockSize, target, sink, check.BitsUsed);
    produced = static_cast<std::int64_t>(sink.Produced());
  }
  Judge(check, status, produced, blockSize, block[blockSize - kSizeFieldBytes - 1]);
  if (check.StoredSize == 0) {
    out.Clear(); // the literal behind a size field of 0 is no output
  }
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
  CheckSizeField(check, blockSize, storedSize);
  if (check.Fault != BlockFault::None) {
    return check;
  }
  se::TMemoryStream buffer;
  buffer.Reserve(kSourceWindow);
  decode::SourceWindow window;
  window.source = &source;
  window.buffer = buffer.Memory();
  window.capacity = buffer.Capacity();
  window.left = blockSize;
  window.watch = blockSize - kSizeFieldBytes - 1; // the last bitstream byte, whose free bits must be zero
  decode::SourcedBitReader bits(window);
  Status status;
  std::int64_t produced = 0;
  {
    // The literal behind a size field of 0 is no output: nothing is handed on.
    decode::ChunkSink sink(storedSize == 0 ? nullptr : &target, blockSize, nullptr, 0);
    status = decode::Unpack(ws, DecodeTarget(storedSize), bits, sink);
    check.BitsUsed = bits.BitsUsed();
    if (status == Status::Ok) {
      sink.Finish(check.BitsUsed);
    }
    produced = sink.Handed();
  }
  Judge(check, status, produced, blockSize, window.watched);
  return check;
}

} // namespace lzh
