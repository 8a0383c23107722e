#pragma once
// Coding through block callbacks on a workspace: one callback call per byte
// in each direction, as the callback contract promises.
#include <cstdint>

#include "lzh/common/BlockProc.hpp"
#include "lzh/common/Workspace.hpp"

namespace lzh {

// Decodes until size bytes have been produced, pulling the stream from
// source and pushing every byte to sink, one byte per call. Callback
// exceptions pass through with the tables released.
[[nodiscard]] Status UnpackWithCallbacks(Workspace& ws, std::int32_t size, TBlockProc source, TBlockProc sink);

// Encodes everything the source yields (until it delivers nothing) into
// sink, one byte per call; the number of bytes taken is ws.inputCount.
[[nodiscard]] Status PackWithCallbacks(Workspace& ws, TBlockProc source, TBlockProc sink);

} // namespace lzh
