#pragma once
// The decoding block operations on a workspace: unpack a block into a memory
// stream, expand one into a consumer a chunk at a time, and check a block's
// fingerprint, from memory or from a source that serves it a piece at a time.
// Each call works on the workspace it is given and on nothing else: one
// workspace per thread lets any number of them run at once.
#include <cstddef>
#include <cstdint>

#include "lzh/common/BlockFormat.hpp"
#include "lzh/common/BlockProc.hpp"
#include "lzh/common/Workspace.hpp"
#include "lzh/decode/BlockSource.hpp"
#include "rtl/MemoryStream.hpp"

namespace lzh {

// Unpacks the block[0..blockSize) into out (emptied first). Returns false
// for a block of 4 bytes or fewer (out stays empty) or when the tables fail.
// A damaged block is not detected: it yields whatever its bits describe.
[[nodiscard]] bool UnpackBlock(Workspace& ws, const std::uint8_t* block, std::int32_t blockSize,
                               se::TMemoryStream& out);

// Receives expanded bytes in order, a chunk at a time.
class ChunkTarget {
public:
  virtual void Put(const std::uint8_t* bytes, std::size_t count) = 0;

protected:
  ChunkTarget() = default;
  ~ChunkTarget() = default;
  ChunkTarget(const ChunkTarget&) = default;
  ChunkTarget& operator=(const ChunkTarget&) = default;
};

// Hands target exactly the bytes that UnpackBlock would leave in its stream,
// while holding only a bounded window of them: the output goes out in chunks
// of at most kExpandChunk bytes. With a progress procedure, it hears after
// every chunk the block bytes not yet read (as a reader that fetches one byte
// beyond the bits it used would count them). Returns false for a block of 4
// bytes or fewer (target gets nothing) or when the tables fail. An exception
// from target passes through with the tables released; target keeps the
// chunks it already took.
inline constexpr std::size_t kExpandChunk = std::size_t{256} << 10;
[[nodiscard]] bool ExpandBlock(Workspace& ws, const std::uint8_t* block, std::int32_t blockSize, ChunkTarget& target,
                               TLZHProgress progress = nullptr, std::uintptr_t progressData = 0);

// What decoding a block tells about where it came from: its fingerprint. A
// block passes when all of these hold, and every block written by an encoder
// that follows the format does:
//  - its size field is 0 or more and within what the block can encode and
//    every reader expand (SizeFieldFault): an encoder stores the count of the
//    bytes it coded, and each item costs at least 10 bits per 60 bytes (or 1
//    bit per byte);
//  - decoding produces exactly the size field's bytes: every item stands for
//    bytes of the input, and the last match is cut to the bytes that remain,
//    so the items add up to the input's size (an empty input is coded as one
//    literal, of whatever byte the encoder's ring held: a size of 0 is
//    checked as one item of one byte);
//  - decoding uses every byte of the bitstream and nothing of the size field:
//    the encoder writes its items' bits and then only the last, partly
//    filled byte;
//  - the free low bits of that last byte are zero, as the format fixes them.
// So only damage fails it. It is no checksum: damage that keeps all four
// (a flipped bit that turns one literal into another of equal code length)
// passes. CheckBlock and ExpandCheckedBlock reach the same verdict on the
// same block, and it is the one verdict there is: the launcher, sepack test,
// extract and decompress, and the fuzzers all take it from here.
struct BlockCheck {
  bool Decoded = false;                    // false: the size field failed SizeFieldFault, or the tables failed
  std::int32_t StoredSize = 0;             // the size field (0 for a block under 5 bytes)
  std::int64_t Produced = 0;               // bytes the decoder produced (0 for a size field of 0)
  std::int64_t BitsUsed = 0;               // stream bits the decoder consumed
  BlockFault Fault = BlockFault::TooShort; // the first condition the block breaks; None when sound
  bool Sound = false;                      // Fault is None: every fingerprint condition holds
};

// Decodes block[0..blockSize) into out (emptied first) and checks its
// fingerprint, in one decoding pass. Never reads outside the block. For a
// size field of 0, out is left empty.
[[nodiscard]] BlockCheck CheckBlock(Workspace& ws, const std::uint8_t* block, std::int32_t blockSize,
                                    se::TMemoryStream& out);

// CheckBlock for a block that source serves a piece at a time (blockSize
// bytes in order, the size field last; storedSize is that field, which the
// caller has read ahead). target hears the bytes that CheckBlock leaves in
// its stream, a chunk of at most kExpandChunk bytes at a time (nothing for a
// size field of 0 or one that fails the first condition). Memory stays
// bounded whatever the block's size: a window of kSourceWindow input bytes
// and one of kExpandChunk + 4096 output bytes. Never asks source for more
// than blockSize bytes in all. Exceptions from source or target pass through
// with the tables released.
inline constexpr std::int32_t kSourceWindow = std::int32_t{64} << 10;
[[nodiscard]] BlockCheck ExpandCheckedBlock(Workspace& ws, BlockSource& source, std::int32_t blockSize,
                                            std::int32_t storedSize, ChunkTarget& target);

} // namespace lzh
