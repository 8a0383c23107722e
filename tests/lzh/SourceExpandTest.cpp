// Expanding a block that is served a piece at a time must give exactly what
// CheckBlock gives on the whole block in memory: the same bytes, the same
// fingerprint verdict and figures, whatever the pieces' sizes, while asking
// the source for no byte beyond the block and holding only bounded windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "TestSupport.hpp"
#include "lzh/decode/BlockDecode.hpp"

namespace {

using namespace lzhtest;
using lzh::kExpandChunk;
using lzh::kSourceWindow;

// Serves a block in pieces of the sizes given in turn (0: as much as asked).
class PieceSource final : public lzh::BlockSource {
public:
  PieceSource(const Bytes& block, std::vector<std::int32_t> pieces) : block_(block), pieces_(std::move(pieces)) {}
  std::int32_t Read(std::uint8_t* buffer, std::int32_t count) override {
    EXPECT_GT(count, 0);
    EXPECT_LE(count, kSourceWindow);
    std::int32_t n = count;
    if (!pieces_.empty()) {
      const std::int32_t piece = pieces_[next_++ % pieces_.size()];
      n = piece == 0 ? count : std::min(count, piece);
    }
    n = static_cast<std::int32_t>(std::min<std::size_t>(static_cast<std::size_t>(n), block_.size() - served_));
    EXPECT_GE(n, 0) << "asked past the block";
    std::memcpy(buffer, block_.data() + served_, static_cast<std::size_t>(n));
    served_ += static_cast<std::size_t>(n);
    return n;
  }
  [[nodiscard]] std::size_t Served() const noexcept { return served_; }

private:
  const Bytes& block_;
  std::vector<std::int32_t> pieces_;
  std::size_t next_ = 0;
  std::size_t served_ = 0;
};

Bytes Varied(std::size_t n, unsigned seed) { return lzhtest::Varied(n, seed, 4095); }

// Compares the streamed expansion of block with CheckBlock on it, for each
// way of serving it.
void ExpectSameAsCheckBlock(const Bytes& block, const std::string& what) {
  lzh::Workspace ws;
  se::TMemoryStream whole;
  const lzh::BlockCheck want = lzh::CheckBlock(ws, block.data(), static_cast<std::int32_t>(block.size()), whole);
  const std::int32_t stored =
      block.size() >= 4 ? lzh::ReadSizeField(block.data(), static_cast<std::int64_t>(block.size())) : 0;
  const std::vector<std::vector<std::int32_t>> servings = {{}, {1}, {7, 4096, 3}, {kSourceWindow - 1}, {13, 0, 65521}};
  for (const auto& pieces : servings) {
    PieceSource source(block, pieces);
    ChunkCollector target;
    const lzh::BlockCheck got =
        lzh::ExpandCheckedBlock(ws, source, static_cast<std::int32_t>(block.size()), stored, target);
    const std::string where = what + ", pieces " + std::to_string(pieces.empty() ? 0 : pieces[0]);
    EXPECT_EQ(got.Decoded, want.Decoded) << where;
    EXPECT_EQ(got.Sound, want.Sound) << where;
    EXPECT_EQ(got.StoredSize, want.StoredSize) << where;
    EXPECT_EQ(got.Produced, want.Produced) << where;
    EXPECT_EQ(got.BitsUsed, want.BitsUsed) << where;
    ASSERT_EQ(target.out.size(), whole.Size()) << where;
    EXPECT_TRUE(std::equal(target.out.begin(), target.out.end(), whole.Memory())) << where;
    EXPECT_LE(source.Served(), block.size()) << where;
  }
}

TEST(SourceExpandTest, EncoderBlocksGiveWhatCheckBlockGives) {
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{4095}, std::size_t{4097},
                                 std::size_t{70000}, 2 * kExpandChunk + 4321}) {
    const Bytes block = CompressBlock(Varied(size, static_cast<unsigned>(size)));
    ExpectSameAsCheckBlock(block, "size " + std::to_string(size));
  }
}

// Every item after the first 4096 bytes copies from 4096 bytes back, so each
// window edge, on the input side and the output side, falls inside or right
// before a match that needs the whole history.
TEST(SourceExpandTest, FarMatchesAcrossWindowEdges) {
  std::vector<Item> items;
  std::mt19937 rng(5);
  for (int k = 0; k < 4096; ++k) {
    items.push_back(Lit(rng() % 256));
  }
  const std::size_t matches = 3 * kExpandChunk / 60;
  for (std::size_t k = 0; k < matches; ++k) {
    items.push_back(k % 7 == 3 ? Lit(rng() % 256) : Match(60 - static_cast<unsigned>(k % 5), 4095));
  }
  Bytes stream = WriteItems(items);
  std::size_t size = 4096;
  for (std::size_t k = 0; k < matches; ++k) {
    size += k % 7 == 3 ? 1 : 60 - k % 5;
  }
  ExpectSameAsCheckBlock(WithSize(stream, static_cast<std::uint32_t>(size)), "far matches");
}

// Damage: flipped bits, a stored size that is too large or too small, a cut
// stream, a negative size field, a size field of 0 on a non-empty stream.
TEST(SourceExpandTest, DamagedBlocksGiveWhatCheckBlockGives) {
  const Bytes input = Varied(kSourceWindow * 3 + 17, 9);
  const Bytes block = CompressBlock(input);
  std::mt19937 rng(13);
  for (int round = 0; round < 8; ++round) {
    Bytes damaged = block;
    damaged[rng() % (damaged.size() - 4)] ^= static_cast<std::uint8_t>(1U << (rng() % 8));
    ExpectSameAsCheckBlock(damaged, "flip " + std::to_string(round));
  }
  const Bytes stream(block.begin(), block.end() - 4);
  const auto n = static_cast<std::uint32_t>(input.size());
  ExpectSameAsCheckBlock(WithSize(stream, n + 100), "size too large");
  ExpectSameAsCheckBlock(WithSize(stream, n - 100), "size too small");
  ExpectSameAsCheckBlock(WithSize(stream, 0), "size 0");
  ExpectSameAsCheckBlock(WithSize(stream, 0xFFFFFFFFU), "size -1");
  ExpectSameAsCheckBlock(WithSize(Bytes(stream.begin(), stream.begin() + 1000), n), "cut stream");
  ExpectSameAsCheckBlock(Bytes{1, 2, 3, 4}, "4 bytes");
}

// A source that gives up early ends the block: the rest reads as zero bits,
// and the fingerprint fails.
TEST(SourceExpandTest, SourceEndingEarlyFailsTheFingerprint) {
  const Bytes block = CompressBlock(Varied(200000, 4));
  Bytes cut(block.begin(), block.begin() + 5000);
  struct Short final : lzh::BlockSource {
    const Bytes* bytes = nullptr;
    std::size_t at = 0;
    std::int32_t Read(std::uint8_t* buffer, std::int32_t count) override {
      const auto n =
          static_cast<std::int32_t>(std::min<std::size_t>(static_cast<std::size_t>(count), bytes->size() - at));
      std::memcpy(buffer, bytes->data() + at, static_cast<std::size_t>(n));
      at += static_cast<std::size_t>(n);
      return n;
    }
  } source;
  source.bytes = &cut;
  ChunkCollector target;
  lzh::Workspace ws;
  const lzh::BlockCheck got =
      lzh::ExpandCheckedBlock(ws, source, static_cast<std::int32_t>(block.size()),
                              lzh::ReadSizeField(block.data(), static_cast<std::int64_t>(block.size())), target);
  EXPECT_FALSE(got.Sound);
}

} // namespace
