#pragma once
// Telling a block that our encoder made from any other block of bytes.
//
// An LZH block carries no checksum, but the encoder leaves a fingerprint:
//  - decoding it yields exactly the size in its last four bytes;
//  - the decoder uses every byte of the bitstream (block size - 4 ==
//    ceil(bits used / 8)); the one byte it fetches ahead, which is the first
//    byte of the size field, carries no used bits;
//  - the unused low bits of the last bitstream byte are zero;
//  - an empty file always gives the same 6 bytes, C6 00 00 00 00 00 (one
//    literal for the unset ring byte, then the size 0).
// A block that breaks any of these was not written by `sepack create` or
// `sepack compress` as it is now: it is damaged.
#include <cstdint>
#include <span>
#include <string>

#include "lzh/decode/BlockDecode.hpp"
#include "rtl/MemoryStream.hpp"
#include "sefile/SEFile.hpp"

namespace sepack {

// The block the encoder makes of an empty input.
inline constexpr std::uint8_t kEmptyInputBlock[6] = {0xC6, 0x00, 0x00, 0x00, 0x00, 0x00};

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

} // namespace sepack
