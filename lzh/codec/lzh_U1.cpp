// The codec object. Compress and Decompress drive the coder's engine on the
// unit workspace with memory sources and sinks that inline into its loops;
// ReadBlock and WriteBlock are the same services as block callbacks. With a
// progress procedure set, the input goes through ReadBlock one byte per call,
// so FInPos, FRemaining and the progress calls follow every byte.
#include "lzh/codec/lzh_U1.hpp"

#include <cstring>

#include "lzh/codec/lzh.hpp"
#include "lzh/common/Engine.hpp"
#include "lzh/common/StreamSink.hpp"
#include "lzh/decode/BitInput.hpp"
#include "lzh/decode/Decoder.hpp"
#include "lzh/decode/MemoryDecode.hpp"
#include "lzh/encode/BlockEncode.hpp"
#include "lzh/encode/Encoder.hpp"
#include "lzh/encode/MemorySource.hpp"

namespace lzh {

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

namespace {

// Reads the input through ReadBlock, one byte per call: operator() for the
// decoder's byte-at-a-time bit reader, Fetch for the encoder.
struct ReadBlockSource {
  TCustom_lzh& codec;
  std::int64_t taken = 0;
  LZH_INLINE bool Fetch(std::uint8_t& byte) {
    std::uint16_t actual = 0;
    codec.ReadBlock(&byte, 1, actual);
    taken += actual == 1 ? 1 : 0;
    return actual == 1;
  }
  [[nodiscard]] std::int64_t Read() const noexcept { return taken; }
  LZH_INLINE bool operator()(std::uint8_t& byte) { return Fetch(byte); }
};

// Decompress with a progress procedure set: the decoder reads its input
// through ReadBlock, one byte per call, so the procedure sees exactly the calls
// of the callback contract.
Status DecodePaced(TCustom_lzh& codec, Workspace& ws, std::int32_t stored, common::StreamSink& out) {
  ReadBlockSource in{codec};
  decode::LazyBitReader<ReadBlockSource> bits(in);
  return decode::Unpack(ws, stored, bits, out);
}

// Decompress without one: the word-wide reader, after which FInPos and
// FRemaining stand where the byte-at-a-time reading would leave them.
Status DecodeUnpaced(TCustom_lzh& codec, Workspace& ws, std::int32_t stored, common::StreamSink& out) {
  std::int64_t used = 0;
  const Status status = decode::DecodeBlock(ws, codec.FInBuf, codec.FInSize, stored, out, used);
  if (used > 0) {
    codec.FInPos = decode::BytesFetched(used, codec.FInSize);
    codec.FRemaining = codec.FInSize - codec.FInPos;
  }
  return status;
}

} // namespace

bool TCustom_lzh::Compress() {
  if (FOutStream == nullptr) {
    return false;
  }
  FOutStream->Clear();
  FInPos = 0;
  FRemaining = 0;
  const std::int32_t inSize = FInSize > 0 ? FInSize : 0;
  Workspace& ws = UnitWorkspace();
  if (FOnProgress == nullptr) {
    const bool packed = PackBlock(ws, FInBuf, inSize, *FOutStream);
    FInPos = inSize;
    FRemaining = FInSize - FInPos;
    return packed;
  }
  encode::CheckedStreamSink out(*FOutStream, static_cast<std::size_t>(inSize) / 2 + 256);
  ReadBlockSource in{*this};
  const encode::PackResult result = encode::Pack(ws, in, out);
  if (result.status != Status::Ok) {
    return false;
  }
  encode::PutSizeField(out, result.count);
  return true;
}

bool TCustom_lzh::Decompress() {
  if (FOutStream == nullptr) {
    return false;
  }
  FOutStream->Clear();
  FInPos = 0;
  FRemaining = 0;
  if (FInSize < kMinBlockBytes) {
    return false;
  }
  const std::int32_t stored = ReadSizeField(FInBuf, FInSize);
  common::StreamSink out(*FOutStream, decode::ExpectedOutput(stored, FInSize));
  Workspace& ws = UnitWorkspace();
  const Status status =
      FOnProgress != nullptr ? DecodePaced(*this, ws, stored, out) : DecodeUnpaced(*this, ws, stored, out);
  return status == Status::Ok;
}

BlockCheck CheckBlock(const std::uint8_t* block, std::int32_t blockSize, se::TMemoryStream& out) {
  Workspace ws(UnitWorkspace().memory);
  return CheckBlock(ws, block, blockSize, out);
}

} // namespace lzh
