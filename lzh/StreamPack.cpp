// Packing a streamed input on one thread, in a file of its own so that a
// program that only unpacks links no encoder.
#include "lzh/Encoder.hpp"
#include "lzh/PackStream.hpp"
#include "lzh/StreamIO.hpp"

namespace lzh {

TPackOutcome PackStream(Workspace& ws, TPackSource& source, std::int32_t size, TPackSink& sink, TLZHProgress progress,
                        std::uintptr_t progressData) {
  streamio::ChunkedOutput out(sink);
  streamio::PulledSource in(source, size > 0 ? size : 0, progress, progressData);
  const core::PackResult result = core::Pack(ws, in, out);
  if (result.status != Status::Ok) {
    return TPackOutcome::NoMemory;
  }
  if (in.Short()) {
    return TPackOutcome::InputShort;
  }
  out.Finish(result.count);
  return TPackOutcome::Ok;
}

} // namespace lzh
