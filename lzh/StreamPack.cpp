// Packing a streamed input on one thread, in a file of its own so that a
// program that only unpacks links no encoder.
#include "lzh/Encoder.hpp"
#include "lzh/PackStream.hpp"
#include "lzh/StreamIO.hpp"

namespace lzh {

PackOutcome PackStream(Workspace& ws, PackSource& source, std::int32_t size, PackSink& sink, TLZHProgress progress,
                       std::uintptr_t progressData) {
  streamio::ChunkedOutput out(sink);
  streamio::PulledSource in(source, size > 0 ? size : 0, progress, progressData);
  const core::PackResult result = core::Pack(ws, in, out);
  if (result.status != Status::Ok) {
    return PackOutcome::NoMemory;
  }
  if (in.Short()) {
    return PackOutcome::InputShort;
  }
  out.Finish(result.count);
  return PackOutcome::Ok;
}

} // namespace lzh
