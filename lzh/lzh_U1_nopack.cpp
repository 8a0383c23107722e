// The codec object's parts for programs that only unpack and set no progress
// procedure (the launcher). The class keeps its virtual operations, but
// neither the encoder nor the byte-paced decoder is linked in: Compress
// reports failure, as when the coder's tables cannot be obtained, and a
// progress procedure set all the same hears only the end of the input.
#include "lzh/lzh_U1_internal.hpp"

namespace lzh {

bool TCustom_lzh::Compress() { return false; }

namespace detail {

Status DecodePaced(TCustom_lzh& codec, Workspace& ws, std::int32_t stored, memio::StreamSink& out) {
  const Status status = DecodeUnpaced(codec, ws, stored, out);
  codec.FOnProgress(codec.FRemaining, codec.FProgressData);
  return status;
}

} // namespace detail

} // namespace lzh
