#pragma once
// The coder's verdict on a block, in words for sepack test, extract and
// decompress.
//
// An LZH block carries no checksum, but every encoder that follows the format
// leaves a fingerprint, which the coder checks as it decodes (lzh::BlockCheck
// says what and why): the size field fits the block, decoding yields exactly
// that many bytes, uses every bitstream byte and none of the size field, and
// leaves the free bits of the last byte zero. A block that breaks any of
// these is damaged. The launcher takes the same verdict from the same coder
// call, so a block that sepack passes is one the launcher expands.
#include <cstdint>
#include <span>
#include <string>

#include "lzh/decode/BlockDecode.hpp"
#include "rtl/MemoryStream.hpp"
#include "sefile/SEFile.hpp"

namespace sepack {

// Expands block into out (emptied first) and checks its fingerprint. Returns
// "" when the block is sound (out then holds exactly the stored size), or a
// short description of the damage ("decodes to 10 bytes, not the 12 its size
// field says"). Never reads outside the block and never expands beyond what
// a block of its size can hold. Raises se::Exception (StreamError) only when
// out cannot grow.
[[nodiscard]] std::string ExpandChecked(std::span<const std::uint8_t> block, se::TMemoryStream& out);

// The same check for the block of blockSize bytes at pos in file, expanded
// through bounded windows: the block is read a piece at a time (progress,
// when set, hears the block bytes not yet read after each piece) and target
// hears the expanded bytes a chunk at a time, so memory does not grow with
// the block. target hears what ExpandChecked would leave in out, also for a
// damaged block. Raises Failure when the file cannot be read.
[[nodiscard]] std::string ExpandCheckedFrom(se::PositionedReader& file, std::int64_t pos, std::int64_t blockSize,
                                            lzh::ChunkTarget& target, lzh::TLZHProgress progress = nullptr,
                                            std::uintptr_t progressData = 0);

// The words for the fault that the coder found in a block of blockSize bytes
// (check.Fault), with what decoding it found; "" for a sound block.
[[nodiscard]] std::string DamageText(const lzh::BlockCheck& check, std::int64_t blockSize);

} // namespace sepack
