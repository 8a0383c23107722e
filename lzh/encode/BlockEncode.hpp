#pragma once
// Packing a buffer into one LZH block on a workspace. Each call works on the
// workspace it is given and on nothing else: one workspace per thread lets
// any number of them run at once.
#include <cstdint>

#include "lzh/common/BlockFormat.hpp"
#include "lzh/common/BlockProc.hpp"
#include "lzh/common/Workspace.hpp"
#include "rtl/MemoryStream.hpp"

namespace lzh {

// Packs input[0..size) into out (emptied first) as one block: the bitstream,
// then size in the size field; size must lie in 0..kMaxBlockInput. With a
// progress procedure, it hears the bytes not yet read once per 64 KiB of
// input and 0 once at the end. Returns false when the tables fail (out then
// holds what the coder wrote, without the size). An exception from out (it
// cannot grow) passes through with the tables released.
[[nodiscard]] bool PackBlock(Workspace& ws, const std::uint8_t* input, std::int32_t size, se::TMemoryStream& out,
                             TLZHProgress progress = nullptr, std::uintptr_t progressData = 0);

} // namespace lzh
