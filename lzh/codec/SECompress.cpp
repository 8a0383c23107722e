/*
 * Lends the input stream's memory to a temporary codec object, which decodes on the unit
 * workspace, so calls must not overlap.
 */
#include "lzh/codec/SECompress.hpp"

#include "lzh/codec/lzh_U1.hpp"

namespace lzh {

bool TSECompress::Expand(se::TMemoryStream& input, se::TMemoryStream& output) {
  input.SetPosition(0);
  TCustom_lzh codec;
  codec.FInBuf = input.Memory();
  codec.FInSize = static_cast<std::int32_t>(input.Size());
  codec.FOutStream = &output;
  return codec.Decompress();
}

} // namespace lzh
