// The codec object. Decompress (and Compress, in lzh_U1_pack.cpp) drive the
// coder's engine with memory sources and sinks that inline into its loops
// (lzh_memory.hpp); ReadBlock and WriteBlock are the same services as block
// callbacks. With a progress procedure set, the input is read through
// ReadBlock one byte per call, so the procedure sees exactly the calls that
// the callback contract promises.
#include "lzh/lzh_U1.hpp"

#include <algorithm>

#include "lzh/lzh_memory.hpp"

namespace lzh {

using namespace memio;

static_assert(static_cast<std::size_t>(kMaxBlockInput) + core::kItemRoom <= se::kMaxStreamSize,
              "every size field a packer may write must leave the reader room for one more item");

void TCustom_lzh::ReadBlock(std::uint8_t* buffer, std::uint16_t count, std::uint16_t& actual) {
  std::int32_t n = count;
  if (n > FInSize - FInPos) {
    n = FInSize - FInPos;
  }
  if (n > 0) {
    std::memcpy(buffer, FInBuf + FInPos, static_cast<std::size_t>(n));
  } else {
    n = 0;
  }
  actual = static_cast<std::uint16_t>(n);
  FInPos += n;
  FRemaining = FInSize - FInPos;
  if (FOnProgress != nullptr) {
    FOnProgress(FRemaining, FProgressData);
  }
}

void TCustom_lzh::WriteBlock(std::uint8_t* buffer, std::uint16_t count, std::uint16_t& actual) {
  FOutStream->Write(buffer, count);
  actual = count;
}

bool TCustom_lzh::Decompress() {
  if (FOutStream == nullptr) {
    return false;
  }
  FOutStream->Clear();
  FInPos = 0;
  FRemaining = 0;
  if (FInSize <= 4) {
    return false;
  }
  const std::int32_t stored = LoadLE32(FInBuf + FInSize - 4);
  StreamSink out(*FOutStream, ExpectedOutput(stored, FInSize));
  return UnpackBlock(*this, stored, out) == core::Status::Ok;
}

TBlockCheck CheckBlock(const std::uint8_t* block, std::int32_t blockSize, se::TMemoryStream& out) {
  TBlockCheck check;
  out.Clear();
  if (block == nullptr || blockSize < 5) {
    return check;
  }
  check.StoredSize = LoadLE32(block + blockSize - 4);
  const std::int64_t streamBytes = blockSize - 4;
  // The encoder spends at least 10 bits (a 1-bit length code and a 9-bit
  // offset) on a 60-byte match, so its blocks never expand beyond this; a
  // larger size field is damage, and decoding it would only waste memory.
  const std::int64_t maxExpanded = 48 * streamBytes + 60;
  if (check.StoredSize < 0 || check.StoredSize > maxExpanded || check.StoredSize > kMaxBlockInput) {
    return check;
  }
  // Even an empty input is coded as one literal, so decode one item for it.
  const std::int32_t target = check.StoredSize == 0 ? 1 : check.StoredSize;
  core::WordBitReader bits(block, static_cast<std::size_t>(blockSize));
  core::Status status;
  {
    StreamSink sink(out, ExpectedOutput(target, blockSize));
    status = core::Unpack(target, bits, sink);
    check.Produced = static_cast<std::int64_t>(sink.Produced());
  }
  check.Decoded = status == core::Status::Ok;
  check.BitsUsed = bits.BitsUsed();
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
