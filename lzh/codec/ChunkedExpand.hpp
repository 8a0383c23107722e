#pragma once
// Expanding an LZH block straight into a consumer, a chunk at a time, for
// outputs too large to be worth holding in memory whole (sepack decompress).
#include <cstddef>
#include <cstdint>

#include "lzh/decode/BlockDecode.hpp"

namespace lzh {

// ExpandBlock (decode/BlockDecode.hpp) on a workspace of its own, with the unit
// workspace's memory manager.
[[nodiscard]] bool ExpandBlock(const std::uint8_t* block, std::int32_t blockSize, ChunkTarget& target,
                               TLZHProgress progress = nullptr, std::uintptr_t progressData = 0);

} // namespace lzh
