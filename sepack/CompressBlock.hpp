#pragma once
// Packing one input into one LZH block, on one thread or several.
#include <cstdint>
#include <span>

#include "lzh/codec/lzh_U1.hpp"
#include "rtl/MemoryStream.hpp"

namespace sepack {

// Packs input into one LZH block (bitstream + 32-bit size) in out, calling
// progress (may be null) with data after every input byte the coder takes.
// threads: how many to pack on (0: one per core); the block is the same for
// every count. Raises se::SEWriteError when the input is larger than
// lzh::kMaxBlockInput or the coder's tables (or a thread's memory) cannot be
// obtained; se::Exception (StreamError) when out cannot grow.
void CompressBlock(std::span<const std::uint8_t> input, se::TMemoryStream& out, lzh::TLZHProgress progress = nullptr,
                   std::uintptr_t data = 0, unsigned threads = 1);

// Raises se::SEWriteError when an input of size bytes is larger than one
// block may hold (lzh::kMaxBlockInput).
void RequirePackable(std::int64_t size);

// Raises se::SEWriteError for a coder that could not obtain its tables or a
// thread's memory.
[[noreturn]] void RaiseCoderOutOfMemory();

} // namespace sepack
