// Packing a streamed input on one thread.
#include "lzh/encode/PackStream.hpp"
#include "lzh/encode/Encoder.hpp"
#include "lzh/encode/StreamIO.hpp"

namespace lzh {

// Pulls the input and pushes the block in chunks. The size field goes out last, only once both
// checks pass, so an early return leaves the block unfinished.
PackOutcome PackStream(Workspace& ws, PackSource& source, std::int32_t size, PackSink& sink, TLZHProgress progress,
                       std::uintptr_t progressData) {
  encode::ChunkedOutput out(sink);
  const std::int64_t inSize = size > 0 ? size : 0;
  encode::PulledSource in(source, inSize, encode::PackProgress(progress, progressData, inSize));
  const encode::PackResult result = encode::Pack(ws, in, out);
  if (result.status != Status::Ok) {
    return PackOutcome::NoMemory;
  }
  // The coder sees a short source as an ordinary end of input.
  if (in.Short()) {
    return PackOutcome::InputShort;
  }
  out.Finish(result.count);
  return PackOutcome::Ok;
}

} // namespace lzh
