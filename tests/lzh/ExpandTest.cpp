// Expanding a block into a chunk consumer must hand on exactly what the
// codec object's Decompress leaves in its stream, whatever the block holds,
// while never holding more than one chunk, and report progress per chunk.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <stdexcept>

#include "TestSupport.hpp"
#include "lzh/codec/ChunkedExpand.hpp"
#include "lzh/codec/lzh_U1.hpp"

namespace {

using namespace lzhtest;
using lzh::kExpandChunk;
using lzh::TCustom_lzh;
using se::TMemoryStream;

// Text-like bytes with a phrase that comes back from every distance up to
// the whole ring, so matches reach back across every chunk boundary.
Bytes Varied(std::size_t n, unsigned seed) { return lzhtest::Varied(n, seed, 4036); }

std::vector<std::int32_t>* gCalls = nullptr;
void Record(std::int32_t remaining, std::uintptr_t data) {
  EXPECT_EQ(data, 0xFEEDU);
  gCalls->push_back(remaining);
}

struct Outcome {
  bool ok;
  Bytes out;
  std::vector<std::int32_t> progress;
};

Outcome ByDecompress(const Bytes& block, bool progress) {
  Outcome run{};
  gCalls = &run.progress;
  TMemoryStream out;
  TCustom_lzh codec;
  Attach(codec, block.data(), block.size(), out);
  if (progress) {
    codec.FOnProgress = Record;
    codec.FProgressData = 0xFEED;
  }
  run.ok = codec.Decompress();
  run.out.assign(out.Memory(), out.Memory() + out.Size());
  return run;
}

Outcome ByExpand(const Bytes& block, bool progress) {
  Outcome run{};
  gCalls = &run.progress;
  ChunkCollector target;
  run.ok = lzh::ExpandBlock(block.data(), static_cast<std::int32_t>(block.size()), target, progress ? Record : nullptr,
                            0xFEED);
  run.out = std::move(target.out);
  return run;
}

// The codec object reports after every byte it reads; the expander only after
// each chunk it hands on, with a figure that the byte-by-byte reading passes
// through, falling, and the same last figure.
void ExpectProgressPerChunk(const Outcome& perByte, const Outcome& perChunk, const std::string& what) {
  if (perByte.progress.empty()) { // nothing to decode, nothing read: at most the closing report
    EXPECT_LE(perChunk.progress.size(), 1U) << what;
    return;
  }
  ASSERT_FALSE(perChunk.progress.empty()) << what;
  EXPECT_LE(perChunk.progress.size(), perChunk.out.size() / kExpandChunk + 2) << what;
  EXPECT_EQ(perChunk.progress.back(), perByte.progress.back()) << what;
  const std::set<std::int32_t> seen(perByte.progress.begin(), perByte.progress.end());
  for (std::size_t k = 0; k < perChunk.progress.size(); ++k) {
    EXPECT_TRUE(seen.contains(perChunk.progress[k])) << what << ": call " << k << " reports " << perChunk.progress[k];
    if (k > 0) {
      EXPECT_LE(perChunk.progress[k], perChunk.progress[k - 1]) << what << ": call " << k;
    }
  }
}

void ExpectSame(const Bytes& block, const std::string& what) {
  for (const bool progress : {false, true}) {
    const Outcome a = ByDecompress(block, progress);
    const Outcome b = ByExpand(block, progress);
    EXPECT_EQ(a.ok, b.ok) << what << " progress " << progress;
    EXPECT_TRUE(a.out == b.out) << what << " progress " << progress << ": " << a.out.size() << " vs " << b.out.size()
                                << " bytes";
    if (a.ok) {
      ExpectProgressPerChunk(a, b, what);
    }
  }
}

TEST(ExpandTest, EncoderBlocksAroundTheRingAndChunkSizes) {
  const std::size_t sizes[] = {
      0, 1, 4095, 4096, 4097, 4096 + 61, kExpandChunk - 1, kExpandChunk, kExpandChunk + 4096, 3 * kExpandChunk + 123};
  for (const std::size_t n : sizes) {
    const Bytes input = Varied(n, static_cast<unsigned>(n));
    const Bytes block = CompressBlock(input);
    const Outcome run = ByExpand(block, false);
    EXPECT_TRUE(run.ok);
    EXPECT_TRUE(run.out == input) << n;
    ExpectSame(block, "size " + std::to_string(n));
  }
}

// Every item after the first 4096 bytes copies from 4096 bytes back, the
// farthest a stream can reach, so the items right after each handed-on chunk
// need the whole kept history.
TEST(ExpandTest, MatchesFromTheFarEndOfTheRing) {
  std::vector<Item> items;
  std::mt19937 rng(3);
  for (int k = 0; k < 4096; ++k) {
    items.push_back(Lit(rng() % 256));
  }
  const std::size_t matches = 3 * kExpandChunk / 60;
  for (std::size_t k = 0; k < matches; ++k) {
    items.push_back(Match(60, 4095));
  }
  const auto size = static_cast<std::int32_t>(4096 + 60 * matches);
  const Bytes block = WithSize(WriteItems(items), static_cast<std::uint32_t>(size));
  const Outcome run = ByExpand(block, false);
  ASSERT_TRUE(run.ok);
  ASSERT_EQ(run.out.size(), static_cast<std::size_t>(size));
  for (std::size_t k = 4096; k < run.out.size(); ++k) {
    ASSERT_EQ(run.out[k], run.out[k - 4096]) << k;
  }
  ExpectSame(block, "far matches");
}

// Damaged blocks decode to whatever their bits say, including a last match
// that runs past the stored size; the expander hands on the same bytes.
TEST(ExpandTest, DamagedBlocksGiveWhatDecompressGives) {
  const Bytes input = Varied(2 * kExpandChunk, 7);
  Bytes block = CompressBlock(input);
  std::mt19937 rng(11);
  for (int round = 0; round < 12; ++round) {
    Bytes damaged = block;
    for (int k = 0; k < 3; ++k) {
      damaged[rng() % (damaged.size() - 4)] ^= static_cast<std::uint8_t>(1U << (rng() % 8));
    }
    ExpectSame(damaged, "flipped bits, round " + std::to_string(round));
  }
  // Random bits with a size field that asks for more than a chunk.
  Bytes noise(40000);
  for (auto& b : noise) {
    b = static_cast<std::uint8_t>(rng());
  }
  const std::int32_t want = 3 * static_cast<std::int32_t>(kExpandChunk) / 2 + 7;
  std::memcpy(noise.data() + noise.size() - 4, &want, 4);
  ExpectSame(noise, "noise");
}

TEST(ExpandTest, ShortBlocksGiveNothing) {
  for (const char* hex : {"", "C6", "C6 00 00 00"}) {
    const Bytes block = FromHex(hex);
    ChunkCollector target;
    EXPECT_FALSE(
        lzh::ExpandBlock(block.empty() ? nullptr : block.data(), static_cast<std::int32_t>(block.size()), target));
    EXPECT_TRUE(target.out.empty()) << hex;
  }
  ChunkCollector target;
  EXPECT_TRUE(lzh::ExpandBlock(FromHex("C6 00 00 00 00 00").data(), 6, target));
  EXPECT_TRUE(target.out.empty());
}

// A consumer that fails ends the run; the coder's tables are free again and
// the consumer keeps the whole chunks it took.
TEST(ExpandTest, TargetExceptionPassesThrough) {
  const Bytes input = Varied(3 * kExpandChunk, 5);
  const Bytes block = CompressBlock(input);
  ChunkCollector target;
  target.throwAfter = kExpandChunk;
  EXPECT_THROW((void)lzh::ExpandBlock(block.data(), static_cast<std::int32_t>(block.size()), target),
               std::runtime_error);
  ASSERT_GE(target.out.size(), kExpandChunk);
  EXPECT_TRUE(Bytes(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(target.out.size())) == target.out);
  const Outcome again = ByExpand(block, false);
  EXPECT_TRUE(again.ok);
  EXPECT_TRUE(again.out == input);
}

} // namespace
