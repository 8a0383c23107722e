// The codec object's decoding with a progress procedure: the input goes
// through ReadBlock, one byte per call, so FInPos, FRemaining and the progress
// calls follow every byte. Programs that set no progress procedure (the
// launcher) link lzh_U1_nopack.cpp instead and carry no byte-paced decoder.
#include "lzh/BitInput.hpp"
#include "lzh/Decoder.hpp"
#include "lzh/lzh_U1_internal.hpp"

namespace lzh::detail {

namespace {

struct ReadBlockSource {
  TCustom_lzh& codec;
  LZH_INLINE bool operator()(std::uint8_t& byte) {
    std::uint16_t actual = 0;
    codec.ReadBlock(&byte, 1, actual);
    return actual == 1;
  }
};

} // namespace

Status DecodePaced(TCustom_lzh& codec, Workspace& ws, std::int32_t stored, memio::StreamSink& out) {
  ReadBlockSource in{codec};
  core::LazyBitReader<ReadBlockSource> bits(in);
  return core::Unpack(ws, stored, bits, out);
}

} // namespace lzh::detail
