#pragma once
// Between the codec object's files. Internal to the coder.
#include <cstdint>

#include "lzh/MemoryIO.hpp"
#include "lzh/lzh_U1.hpp"

namespace lzh::detail {

// Decompress with a progress procedure set: decodes codec's block (FInSize
// > 4, size field stored) on ws into out. The full build reads the input
// through ReadBlock, one byte per call, so the procedure sees exactly the
// calls of the callback contract (lzh_U1_paced.cpp); a build for a program
// that sets no progress procedure links a stand-in (lzh_U1_nopack.cpp).
Status DecodePaced(TCustom_lzh& codec, Workspace& ws, std::int32_t stored, memio::StreamSink& out);

// Decompress without one: the word-wide reader, after which FInPos and
// FRemaining stand where the byte-at-a-time reading would leave them.
Status DecodeUnpaced(TCustom_lzh& codec, Workspace& ws, std::int32_t stored, memio::StreamSink& out);

} // namespace lzh::detail
