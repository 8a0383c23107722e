// TCustom_lzh::Compress for programs that only unpack (the launcher): the
// class keeps its virtual operations, but the encoder is not linked in. It
// reports failure, as when the coder's tables cannot be obtained.
#include "lzh/lzh_U1.hpp"

namespace lzh {

bool TCustom_lzh::Compress() { return false; }

} // namespace lzh
