#pragma once
// Expanding an LZH block straight into a consumer, a chunk at a time, for
// outputs too large to be worth holding in memory whole (sepack decompress).
#include <cstddef>
#include <cstdint>

#include "lzh/lzh_U1.hpp"

namespace lzh {

// Receives the expanded bytes in order, a chunk at a time.
class TChunkTarget {
public:
  virtual void Put(const std::uint8_t* bytes, std::size_t count) = 0;

protected:
  TChunkTarget() = default;
  ~TChunkTarget() = default;
  TChunkTarget(const TChunkTarget&) = default;
  TChunkTarget& operator=(const TChunkTarget&) = default;
};

// Hands target exactly the bytes that TCustom_lzh::Decompress would leave in
// its output stream for the same block and progress procedure (with the same
// progress calls), while holding only a bounded window of them: the output
// goes out in chunks of at most kExpandChunk bytes. Returns false for a block
// of 4 bytes or fewer (target gets nothing) or when the coder's tables fail.
// An exception from target passes through with the tables released; target
// keeps the chunks it already took.
inline constexpr std::size_t kExpandChunk = std::size_t{256} << 10;
[[nodiscard]] bool ExpandBlock(const std::uint8_t* block, std::int32_t blockSize, TChunkTarget& target,
                               TLZHProgress progress = nullptr, std::uintptr_t progressData = 0);

} // namespace lzh
