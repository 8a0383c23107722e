#pragma once
// TSECompress: expands one LZH block held in a memory stream.
#include "rtl/MemoryStream.hpp"

namespace lzh {

class TSECompress {
public:
  // Sets input's position to 0 and expands its contents into output (emptied
  // first). Returns the codec object's Decompress result: false for a block
  // under 5 bytes or a coder table failure, true otherwise (also for a
  // damaged block). A stream that cannot grow raises StreamError.
  bool Expand(se::TMemoryStream& input, se::TMemoryStream& output);
};

} // namespace lzh
