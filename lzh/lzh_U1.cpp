// The codec object. Decompress (and Compress, in lzh_U1_pack.cpp) drive the
// coder's engine on the unit workspace with memory sources and sinks that
// inline into its loops (MemoryIO.hpp); ReadBlock and WriteBlock are the same
// services as block callbacks.
#include "lzh/lzh_U1.hpp"

#include <cstring>

#include "lzh/MemoryIO.hpp"
#include "lzh/lzh.hpp"
#include "lzh/lzh_U1_internal.hpp"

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

namespace detail {

Status DecodeUnpaced(TCustom_lzh& codec, Workspace& ws, std::int32_t stored, memio::StreamSink& out) {
  std::int64_t used = 0;
  const Status status = memio::DecodeBlock(ws, codec.FInBuf, codec.FInSize, stored, out, used);
  if (used > 0) {
    codec.FInPos = memio::BytesFetched(used, codec.FInSize);
    codec.FRemaining = codec.FInSize - codec.FInPos;
  }
  return status;
}

} // namespace detail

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
  memio::StreamSink out(*FOutStream, memio::ExpectedOutput(stored, FInSize));
  Workspace& ws = UnitWorkspace();
  const Status status = FOnProgress != nullptr ? detail::DecodePaced(*this, ws, stored, out)
                                               : detail::DecodeUnpaced(*this, ws, stored, out);
  return status == Status::Ok;
}

BlockCheck CheckBlock(const std::uint8_t* block, std::int32_t blockSize, se::TMemoryStream& out) {
  Workspace ws(UnitWorkspace().memory);
  return CheckBlock(ws, block, blockSize, out);
}

} // namespace lzh
