// Packing a buffer into one block on a workspace.
#include "lzh/encode/BlockEncode.hpp"
#include "lzh/encode/Encoder.hpp"
#include "lzh/encode/MemorySource.hpp"

namespace lzh {

// Encodes the input through a memory source into the emptied stream, then appends the size field
// only when the pass succeeded.
bool PackBlock(Workspace& ws, const std::uint8_t* input, std::int32_t size, se::TMemoryStream& out,
               TLZHProgress progress, std::uintptr_t progressData) {
  out.Clear();
  // A negative size counts as 0; cast directly, it would wrap to a huge length.
  const auto inSize = static_cast<std::size_t>(size > 0 ? size : 0);
  encode::CheckedStreamSink sink(out, inSize / 2 + 256);
  encode::MemorySource source(input, inSize,
                              encode::PackProgress(progress, progressData, static_cast<std::int64_t>(inSize)));
  const encode::PackResult result = encode::Pack(ws, source, sink);
  if (result.status != Status::Ok) {
    return false;
  }
  // Pack has already flushed the last partial byte, so the field starts on a byte boundary.
  encode::PutSizeField(sink, result.count);
  return true;
}

} // namespace lzh
