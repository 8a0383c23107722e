#pragma once
// Packing one input on several threads into exactly the block that PackBlock
// makes on one, from a buffer or from a source read a piece at a time. How it works is told in ThreadedPack.cpp.
#include <cstddef>
#include <cstdint>

#include "lzh/common/Workspace.hpp"
#include "lzh/encode/BlockEncode.hpp"
#include "lzh/encode/PackStream.hpp"
#include "rtl/MemoryStream.hpp"

namespace lzh {

// How to pack on several threads. Zero fields take their defaults.
struct PackThreads {
  // Threads that parse, the calling thread among them; 0: one per core.
  // With 1, or for an input too small to split, the one-thread coder runs
  // on the calling thread.
  unsigned Threads = 0;
  // Length of the stretch of input that one worker takes (the calling thread
  // parses the first); 0: a plan made from the input size and the thread
  // count, with stretches of 1 to about 9 MiB, some parsed by the calling
  // thread. At least kMinSegmentBytes.
  std::size_t SegmentBytes = 0;
  // Positions that a worker runs through before its stretch to fill its
  // trees; 0: with SegmentBytes, an eighth of the shortest stretch,
  // kDefaultWarmUp to 512 KiB; in the default plan, an eighth of it within
  // 384 to 512 KiB on two threads and 768 KiB beyond. Kept within
  // RingSize - MaxMatch and SegmentBytes - RingSize.
  std::size_t WarmUpBytes = 0;
  // For every workspace (null fields: malloc and free).
  MemoryManager Memory{};
  // Bytes that the stretches in flight (their input, items, tree images
  // and tables) may take together; 0: kDefaultMemoryBudget. Fewer workers
  // than Threads run where it would not hold them, and never more workers
  // than the input has stretches.
  std::size_t MemoryBudget = 0;
  // The share of the input's bytes that are text (TextByteShare), when the
  // caller knows it from samples across the input; the plan on two threads
  // balances the threads by it. Negative: a buffer is sampled across,
  // a streamed input in its first 256 KiB.
  double TextShare = -1.0;
};

// The share of bytes[0..count) that text is made of: printable ASCII, tabs
// and line ends (1 when count is 0).
[[nodiscard]] double TextByteShare(const std::uint8_t* bytes, std::size_t count) noexcept;

// Where a text share is sampled across an input of more than
// kTextPieces * kTextPiece bytes (a shorter one is taken whole): piece k
// of kTextPieces, kTextPiece bytes long, starts at TextPieceAt(size, k).
// Pieces of 4 KiB give the six benchmark corpora the shares that pieces of
// 16 KiB give, within 0.02 (the plan's coding share moves by 0.003), and
// sepack samples a 2 MiB program in 0.2 ms instead of 0.55, time that
// comes before any packing starts.
inline constexpr std::size_t kTextPieces = 16;
inline constexpr std::size_t kTextPiece = std::size_t{4} << 10;
[[nodiscard]] constexpr std::uint64_t TextPieceAt(std::uint64_t size, std::size_t k) noexcept {
  return (size - kTextPiece) / (kTextPieces - 1) * k;
}

inline constexpr std::size_t kMinSegmentBytes = std::size_t{8} << 10;
inline constexpr std::size_t kDefaultWarmUp = std::size_t{16} << 10;
inline constexpr std::size_t kDefaultMemoryBudget = std::size_t{256} << 20;

// What a threaded run did, for benchmarks and tests.
struct PackStats {
  unsigned Workers = 0;     // 0: the one-thread coder ran; else the threads that parsed, the calling one among them
  bool Sequential = false;  // the workers were stopped early: no boundary was joined
  std::size_t Segments = 0; // stretches the input was split into
  std::size_t Joined = 0;   // boundaries where the next worker's results were taken over
  std::size_t Overrun = 0;  // stretches computed again in sequence (no agreement found)
  std::int64_t SequentialPositions = 0; // positions of workers' stretches that the calling thread searched itself
  std::int64_t CallerPositions = 0;     // positions of its own stretches that the calling thread parsed
  std::int64_t FollowedPositions = 0;   // positions of workers' stretches where it kept up trees that differed
  std::size_t Merged = 0;               // stretches that ended with such trees, taken from the calling thread
  double CallerSeconds = 0;             // the calling thread's time in the run
  double CallerWaitSeconds = 0;         // of which it waited for workers
};

// The number of cores (at least 1).
[[nodiscard]] unsigned CoreCount() noexcept;

// Packs input[0..size) into out (emptied first) as one block, byte for byte
// the block that PackBlock makes, whatever the thread count. size must lie in
// 0..kMaxInputBytes. Progress (may be null) is called on the calling thread
// with the input bytes not yet coded, about once per 64 KiB and with 0 at the
// end. Returns false when any workspace could not obtain its tables or a
// worker could not get memory or be started (out then holds an incomplete
// stream without the size); an exception from out passes through after the
// workers have stopped.
[[nodiscard]] bool PackBlockThreaded(const std::uint8_t* input, std::int32_t size, se::TMemoryStream& out,
                                     const PackThreads& how, TLZHProgress progress = nullptr,
                                     std::uintptr_t progressData = 0, PackStats* stats = nullptr);

// PackBlockThreaded for an input that source serves (as PackStream takes
// it) and a block that goes to sink a chunk at a time, byte for byte the same
// block. Memory stays bounded whatever the input's size: about threads + 3
// stretches of input (with their warm-up, up to 768 KiB more each) and, for
// the workers' stretches among threads + 2 of them, their items (4 bytes per
// item) and tree images (about 1 MiB per stretch); by default within
// MemoryBudget (a 1 GiB input on two threads: 55 MiB at the peak). Without a
// split, PackStream runs on the calling thread.
// Exceptions from source or sink pass through after the workers have stopped.
[[nodiscard]] PackOutcome PackStreamThreaded(PackSource& source, std::int32_t size, PackSink& sink,
                                             const PackThreads& how, TLZHProgress progress = nullptr,
                                             std::uintptr_t progressData = 0, PackStats* stats = nullptr);

} // namespace lzh
