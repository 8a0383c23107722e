// The block fingerprint: every block our encoder makes passes, and the usual
// kinds of damage (a changed size field, a lost or extra byte, stray bits)
// are caught.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "lzh/codec/lzh_U1.hpp"
#include "lzh/common/BlockFormat.hpp"
#include "rtl/MemoryStream.hpp"
#include "sefile/SEFile.hpp"
#include "sepack/CompressBlock.hpp"
#include "sepack/ExpandChecked.hpp"
#include "sepack/SEInput.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Compress(const Bytes& input) {
  se::TMemoryStream out;
  sepack::CompressBlock(input, out);
  return Bytes(out.Memory(), out.Memory() + out.Size());
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes Random(std::size_t n, std::uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes(n);
  for (auto& b : bytes) {
    b = static_cast<std::uint8_t>(random());
  }
  return bytes;
}

Bytes Repetitive(std::size_t n) {
  Bytes bytes(n);
  for (std::size_t i = 0; i < n; ++i) {
    bytes[i] = static_cast<std::uint8_t>("abcabcabd"[i % 9]);
  }
  return bytes;
}

std::string Check(const Bytes& block, Bytes* output = nullptr) {
  se::TMemoryStream out;
  std::string problem = sepack::ExpandChecked(block, out);
  if (output != nullptr) {
    output->assign(out.Memory(), out.Memory() + out.Size());
  }
  return problem;
}

void SetSize(Bytes& block, std::int32_t size) { se::PutLE32(block.data() + block.size() - 4, size); }

std::vector<Bytes> Inputs() {
  std::vector<Bytes> inputs = {
      Bytes{},           Text("a"),        Text("ab"),      Text("Hello from the demo installer\r\n"),
      Repetitive(10000), Random(70000, 1), Bytes(200000, 0)};
  // Every length from 1 to 130 ends the bitstream at a different bit.
  for (std::size_t n = 1; n <= 130; ++n) {
    inputs.push_back(Random(n, static_cast<std::uint32_t>(n)));
  }
  return inputs;
}

TEST(ExpandChecked, EveryEncoderBlockIsSoundAndExpandsToItsInput) {
  for (const Bytes& input : Inputs()) {
    Bytes output;
    EXPECT_EQ(Check(Compress(input), &output), "") << "input of " << input.size() << " bytes";
    EXPECT_EQ(output, input);
  }
}

// An empty input is coded as one literal: whichever byte the encoder's ring
// holds where input would go. Ours clears the ring (C6 00, the literal 0);
// an encoder that leaves it as memory held writes any of the 256 literals,
// in one bitstream byte (an 8-bit code) or two (a 9-bit one). Each of those
// blocks is sound; a block claiming 0 bytes whose bits say anything else is
// not.
TEST(ExpandChecked, EmptyInputIsAnyOneLiteral) {
  EXPECT_EQ(Compress({}), (Bytes{0xC6, 0x00, 0x00, 0x00, 0x00, 0x00}));
  std::size_t oneByteStreams = 0;
  for (int literal = 0; literal < 256; ++literal) {
    // The encoder codes one byte as that literal, exactly as it codes an
    // empty input whose ring holds it; only the size field differs.
    Bytes block = Compress(Bytes{static_cast<std::uint8_t>(literal)});
    SetSize(block, 0);
    Bytes output{1, 2, 3};
    EXPECT_EQ(Check(block, &output), "") << "literal " << literal;
    EXPECT_TRUE(output.empty()) << "literal " << literal;
    oneByteStreams += block.size() == 5 ? 1 : 0;
  }
  EXPECT_EQ(oneByteStreams, 256U - 116U);  // the literals 116 to 255 have 8-bit codes
  Bytes match = Compress(Bytes(60, 0x20)); // one match of 60 spaces
  SetSize(match, 0);
  Bytes twoLiterals = Compress(Text("AB"));
  SetSize(twoLiterals, 0);
  const std::pair<const char*, Bytes> damaged[] = {
      {"a padding bit set", Bytes{0xC6, 0x01, 0, 0, 0, 0}},
      {"a byte after the literal", Bytes{0xC6, 0x00, 0x00, 0, 0, 0, 0}},
      {"the literal's second byte lost", Bytes{0xC6, 0, 0, 0, 0}},
      {"a match", match},
      {"two literals", twoLiterals},
  };
  for (const auto& [what, block] : damaged) {
    Bytes output;
    EXPECT_NE(Check(block, &output), "") << what;
    EXPECT_TRUE(output.empty()) << what;
  }
}

// Damage named by what the check must say about it.
TEST(ExpandChecked, NamesTheDamage) {
  const Bytes good = Compress(Text("Hello, hello, hello from the demo installer, hello again!"));
  const std::int32_t size = se::GetLE32(good.data() + good.size() - 4);
  struct Case {
    const char* name;
    Bytes block;
    const char* says;
  };
  Bytes sizePlus = good;
  SetSize(sizePlus, size + 1);
  Bytes sizeMinus = good;
  SetSize(sizeMinus, size - 1);
  Bytes negative = good;
  SetSize(negative, -5);
  Bytes huge = good;
  SetSize(huge, static_cast<std::int32_t>(lzh::MaxExpandedSize(static_cast<std::int64_t>(good.size())) + 1));
  Bytes extraByte = good;
  extraByte.insert(extraByte.end() - 4, 0x00);
  Bytes lostByte = good;
  lostByte.erase(lostByte.end() - 5);
  const Case cases[] = {
      {"size field one more", sizePlus, ""},
      {"size field one less", sizeMinus, ""},
      {"negative size field", negative, "its size field is negative (-5)"},
      {"impossible size field", huge, "more than a block of"},
      {"zero byte appended to the bitstream", extraByte, "but decoding uses"},
      {"last bitstream byte lost", lostByte, ""},
      {"four bytes", Bytes(good.end() - 4, good.end()), "a block has at least 5"},
  };
  for (const Case& c : cases) {
    const std::string problem = Check(c.block);
    EXPECT_NE(problem, "") << c.name;
    EXPECT_NE(problem.find(c.says), std::string::npos) << c.name << ": " << problem;
  }
}

// A size field above what any reader can expand (but within what a block
// of this size could encode) is damage, found without claiming the memory.
TEST(ExpandChecked, SizeFieldBeyondWhatReadersExpandIsDamage) {
  const std::int32_t blockSize = (lzh::kMaxBlockInput - 60) / 48 + 6;
  Bytes block(static_cast<std::size_t>(blockSize), 0);
  SetSize(block, lzh::kMaxBlockInput + 1);
  ASSERT_LE(lzh::kMaxBlockInput + 1, lzh::MaxExpandedSize(blockSize));
  se::TMemoryStream out;
  const lzh::BlockCheck check = lzh::CheckBlock(block.data(), blockSize, out);
  EXPECT_FALSE(check.Decoded);
  EXPECT_FALSE(check.Sound);
  EXPECT_EQ(out.Size(), 0U);
  EXPECT_NE(Check(block).find("more than any reader can expand"), std::string::npos) << Check(block);
}

TEST(ExpandChecked, StrayBitsBehindTheStreamAreDamage) {
  // Find blocks whose last bitstream byte has unused bits, and set the lowest.
  int tried = 0;
  for (std::size_t n = 1; n <= 64; ++n) {
    const Bytes input = Random(n, static_cast<std::uint32_t>(1000 + n));
    Bytes block = Compress(input);
    se::TMemoryStream out;
    const lzh::BlockCheck check = lzh::CheckBlock(block.data(), static_cast<std::int32_t>(block.size()), out);
    ASSERT_TRUE(check.Sound);
    if (check.BitsUsed % 8 == 0) {
      continue;
    }
    block[block.size() - 5] |= 1;
    EXPECT_EQ(Check(block), "the unused bits of its last bitstream byte are not zero") << "input of " << n;
    ++tried;
  }
  EXPECT_GT(tried, 10);
}

TEST(ExpandChecked, TruncatedOrCutBlocksAreDamaged) {
  const Bytes input = Random(5000, 7);
  const Bytes good = Compress(input);
  // Cut anywhere and keep the size: the stream no longer fits its length.
  for (std::size_t keep : {std::size_t{1}, good.size() / 2, good.size() - 6}) {
    Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(keep));
    cut.insert(cut.end(), good.end() - 4, good.end());
    EXPECT_NE(Check(cut), "") << "kept " << keep;
  }
}

// The streamed check reads a multi-MB block through bounded windows and
// gives the same verdict and the same bytes as the check in memory, for a
// sound block and for damaged ones, on a block that sits inside a larger
// file as test and extract read it.
TEST(ExpandChecked, StreamedCheckAgreesWithTheCheckInMemory) {
  Bytes input;
  std::mt19937 random(21);
  while (input.size() < (3U << 20)) {
    const Bytes part = random() % 2 == 0 ? Repetitive(5000 + random() % 9000) : Random(200 + random() % 3000, random());
    input.insert(input.end(), part.begin(), part.end());
  }
  const Bytes sound = Compress(input);
  struct Collect final : lzh::ChunkTarget {
    void Put(const std::uint8_t* bytes, std::size_t count) override {
      EXPECT_LE(count, lzh::kExpandChunk);
      out.insert(out.end(), bytes, bytes + count);
    }
    Bytes out;
  };
  std::vector<std::pair<std::string, Bytes>> blocks = {{"sound", sound}};
  for (const std::size_t at : {std::size_t{10}, sound.size() / 2, sound.size() - 5}) {
    Bytes damaged = sound;
    damaged[at] ^= 0x04;
    blocks.emplace_back("bit flipped at " + std::to_string(at), damaged);
  }
  blocks.emplace_back("empty", Compress({}));
  blocks.emplace_back("short", Bytes{1, 2, 3});
  for (const auto& [what, block] : blocks) {
    se::TMemoryStream whole;
    const std::string want = sepack::ExpandChecked(block, whole);
    Bytes file(100, 0xEE);
    file.insert(file.end(), block.begin(), block.end());
    file.insert(file.end(), 50, 0xEE);
    sepack::SEInput reader("test.se", file);
    Collect target;
    const std::string got = sepack::ExpandCheckedFrom(reader, 100, static_cast<std::int64_t>(block.size()), target);
    EXPECT_EQ(got, want) << what;
    EXPECT_EQ(target.out, Bytes(whole.Memory(), whole.Memory() + whole.Size())) << what;
  }
  se::TMemoryStream check;
  EXPECT_TRUE(sepack::ExpandChecked(sound, check).empty());
}

} // namespace
