// The bitstream in both directions, through the TBlockProc entry points:
// golden streams, item sequences the encoder must choose, and what the
// decoder makes of hand-written and damaged streams.
#include <gtest/gtest.h>

#include <cstdio>
#include <numeric>
#include <random>
#include <string>

#include "TestSupport.hpp"
#include "lzh/codec/lzh.hpp"
#include "lzh/codec/lzh_U1.hpp"

namespace {

using namespace lzhtest;

Bytes Repeat(std::uint8_t byte, std::size_t n) { return Bytes(n, byte); }

std::vector<Item> ItemsOf(const Bytes& input) {
  return TraceItems(PackStream(input), static_cast<std::int32_t>(input.size()));
}

std::vector<Item> Without(std::vector<Item> items) { // drop code lengths for comparison
  for (auto& item : items) {
    item.codeBits = 0;
  }
  return items;
}

// ---------------------------------------------------------------------------
// Encoder

TEST(EncoderTest, GoldenStreams) {
  struct Case {
    const char* name;
    Bytes input;
    const char* stream;
  };
  const Case cases[] = {
      // One match of 60 at distance 60: each preliminary key of spaces
      // replaced the one before, so only position 3976 is left to match.
      {"sixty spaces", Repeat(' ', 60), "C5 1D 80"},
      // An empty input still codes one literal, the cleared byte at 4036.
      {"empty input", {}, "C6 00"},
  };
  for (const Case& c : cases) {
    std::int32_t count = -1;
    EXPECT_EQ(ToHex(PackStream(c.input, &count)), c.stream) << c.name;
    EXPECT_EQ(count, static_cast<std::int32_t>(c.input.size())) << c.name;
  }
}

TEST(EncoderTest, ChoosesTheItemsTheFormatFixes) {
  Bytes abcxyz = FromString("abcXabcYabcZ");
  for (int i = 0; i < 120; ++i) {
    abcxyz.push_back(static_cast<std::uint8_t>(0x80 + i)); // no 'a', no repeats
  }
  std::vector<Item> abcxyzItems = {Lit('a'),    Lit('b'), Lit('c'),    Lit('X'),
                                   Match(3, 3), Lit('Y'), Match(3, 3), Lit('Z')};
  for (int i = 0; i < 120; ++i) {
    abcxyzItems.push_back(Lit(0x80U + i));
  }
  struct Case {
    const char* name;
    Bytes input;
    std::vector<Item> items;
  };
  const Case cases[] = {
      {"61 a: a literal then a match onto itself", Repeat('a', 61), {Lit('a'), Match(60, 0)}},
      {"abc three times", FromString("abcabcabc"), {Lit('a'), Lit('b'), Lit('c'), Match(6, 2)}},
      // The nearer copy wins although the walk meets the older one first.
      {"nearest of equal matches", abcxyz, abcxyzItems},
      {"one byte", FromString("q"), {Lit('q')}},
      {"two bytes", FromString("qq"), {Lit('q'), Lit('q')}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Describe(Without(ItemsOf(c.input))), Describe(c.items)) << c.name;
  }
}

// A block that recurs 4036 bytes after its first start is still in reach
// (distance code 4035); one byte further it has left the trees.
TEST(EncoderTest, ReachEndsAtDistance4036) {
  Bytes block(100);
  std::iota(block.begin(), block.end(), 1);
  std::shuffle(block.begin(), block.end(), std::mt19937(7));
  for (std::size_t gap : {4036U, 4037U}) {
    Bytes input = block;
    input.resize(gap, 0); // filler that shares nothing with the block
    input.insert(input.end(), block.begin(), block.end());
    const auto items = ItemsOf(input);
    std::size_t produced = 0;
    std::vector<Item> second;
    for (const Item& item : items) {
      if (produced >= gap) {
        second.push_back(item);
      }
      produced += item.match ? item.value : 1;
    }
    ASSERT_FALSE(second.empty());
    for (const Item& item : second) {
      if (gap == 4036) {
        EXPECT_TRUE(item.match && item.offset == 4035) << Describe({item});
      } else {
        EXPECT_FALSE(item.match) << Describe({item});
      }
    }
  }
}

TEST(EncoderTest, AsksTheSourceOnceMoreEveryStepAfterTheEnd) {
  for (std::size_t n : {0U, 1U, 59U, 60U, 61U, 500U}) {
    VectorSource source(lzhtest::Noise(n, static_cast<unsigned>(n)));
    VectorSink sink;
    EXPECT_EQ(lzh::PackData(source.Proc(), sink.Proc()), static_cast<std::int32_t>(n));
    EXPECT_GE(source.callsAfterEnd, 1U) << n;
    EXPECT_EQ(source.calls, n + source.callsAfterEnd) << n;
  }
}

// ---------------------------------------------------------------------------
// Decoder

TEST(DecoderTest, NonPositiveSizeReadsAndWritesNothing) {
  for (std::int32_t size : {0, -1, INT32_MIN}) {
    std::size_t fetched = 99;
    EXPECT_TRUE(UnpackStream(FromHex("FF FF"), size, &fetched).empty());
    EXPECT_EQ(fetched, 0U);
  }
}

TEST(DecoderTest, FirstMatchReadsTheSpaces) {
  for (unsigned length : {3U, 17U, 60U}) {
    for (unsigned offset : {0U, 1U, 64U, 2000U, 4035U}) {
      const Bytes stream = WriteItems({Match(length, offset)});
      EXPECT_EQ(UnpackStream(stream, static_cast<std::int32_t>(length)), Repeat(' ', length))
          << length << "," << offset;
    }
  }
}

TEST(DecoderTest, MatchOntoItselfRepeatsTheLastByte) {
  const Bytes stream = WriteItems({Lit(0x61), Match(60, 0)});
  EXPECT_EQ(UnpackStream(stream, 61), Repeat(0x61, 61));
}

// Offsets across the whole prefix code: each match copies from D + 1 back.
TEST(DecoderTest, OffsetsReachEveryDistance) {
  const Bytes history = lzhtest::Noise(4200, 3);
  std::vector<Item> items;
  for (std::uint8_t b : history) {
    items.push_back(Lit(b));
  }
  for (unsigned offset : {0U, 1U, 63U, 64U, 65U, 127U, 128U, 767U, 768U, 1535U, 1536U, 3071U, 3072U, 4094U, 4095U}) {
    Bytes expected = history;
    auto withMatch = items;
    withMatch.push_back(Match(5, offset));
    for (int k = 0; k < 5; ++k) {
      expected.push_back(expected[expected.size() - offset - 1]);
    }
    EXPECT_EQ(UnpackStream(WriteItems(withMatch), static_cast<std::int32_t>(expected.size())), expected) << offset;
  }
}

TEST(DecoderTest, OffsetBitPatterns) {
  // The offset bits follow the length symbol's code at once: the prefix code
  // of D / 64, then the six low bits of D.
  struct Case {
    unsigned offset;
    const char* bits;
  };
  const Case cases[] = {
      {65, "0010"
           "000001"}, // lead byte 0x20: H 1, four bits, then 0 1
      {4095, "11111111"
             "111111"}, // lead byte 0xFF: H 63, eight bits
      {0, "000"
          "000000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToBits(WriteItems({Match(3, c.offset)})), PadBits(InitialCode(256) + c.bits)) << c.offset;
    EXPECT_EQ(TraceItems(WriteItems({Match(3, c.offset)}), 3)[0].offset, c.offset);
  }
}

// After its last item the decoder has fetched exactly one byte more than the
// bytes that hold bits of the stream, and that byte's bits are never used.
TEST(DecoderTest, FetchesOneByteAhead) {
  for (std::size_t n : {1U, 2U, 100U, 5000U, 70000U}) {
    const Bytes input = lzhtest::Noise(n, static_cast<unsigned>(n) * 31);
    const Bytes stream = PackStream(input);
    std::size_t fetched = 0;
    EXPECT_EQ(UnpackStream(stream, static_cast<std::int32_t>(n), &fetched), input) << n;
    EXPECT_EQ(fetched, stream.size() + 1) << n;
  }
}

// A size inside the last match still gets the whole match: at most 59 bytes
// more than asked for.
TEST(DecoderTest, OvershootStaysWithinOneMatch) {
  const Bytes stream = WriteItems({Lit('x'), Match(60, 0)});
  for (std::int32_t size : {2, 30, 61}) {
    EXPECT_EQ(UnpackStream(stream, size).size(), 61U) << size;
  }
}

TEST(DecoderTest, GarbageDecodesToTheAskedSize) {
  std::mt19937 rng(11);
  for (int i = 0; i < 200; ++i) {
    const Bytes garbage = lzhtest::Noise(rng() % 64, rng());
    const std::int32_t size = static_cast<std::int32_t>(rng() % 5000);
    const Bytes out = UnpackStream(garbage, size);
    EXPECT_GE(out.size(), static_cast<std::size_t>(size));
    EXPECT_LE(out.size(), static_cast<std::size_t>(size) + 59);
  }
}

// ---------------------------------------------------------------------------
// Both directions

TEST(RoundTripTest, EncoderOutputDecodesToTheInput) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  std::vector<Bytes> inputs;
  for (std::size_t n = 0; n < 130; ++n) {
    inputs.push_back(lzhtest::Noise(n, rng()));
  }
  std::string text;
  while (text.size() < 300000) {
    text += "The quick brown fox " + std::to_string(rng() % 1000) + " jumps over the lazy dog.\r\n";
  }
  inputs.push_back(FromString(text)); // many model rebuilds on the way
  inputs.push_back(Repeat(0, 100000));
  Bytes runs;
  while (runs.size() < 200000) {
    runs.insert(runs.end(), rng() % 300, static_cast<std::uint8_t>(rng() % 4));
  }
  inputs.push_back(runs);
  for (const Bytes& input : inputs) {
    std::int32_t count = 0;
    const Bytes stream = PackStream(input, &count);
    ASSERT_EQ(count, static_cast<std::int32_t>(input.size()));
    ASSERT_EQ(UnpackStream(stream, count), input) << "size " << input.size();
    ASSERT_EQ(PackStream(input), stream) << "not deterministic, size " << input.size();
  }
}

} // namespace

namespace {

// Pins the exact streams of a few larger inputs, so that work on the speed
// of either direction cannot change a single bit unnoticed. The inputs come
// from a fixed generator; the digests are FNV-1a over the whole block.
std::uint64_t Fnv1a(const Bytes& bytes) {
  std::uint64_t h = 0xCBF29CE484222325ULL;
  for (std::uint8_t b : bytes) {
    h = (h ^ b) * 0x100000001B3ULL;
  }
  return h;
}

Bytes Generated(int kind, std::size_t n) {
  std::mt19937 rng(1234 + kind);
  Bytes out;
  const Bytes base = lzhtest::Noise(512, 99);
  const char* words[] = {"setup ", "install ", "the ", "\r\n", "Program Files\\", "DLL"};
  while (out.size() < n) {
    switch (kind) {
    case 0: // binary-like: zero runs, small integers, copied fragments
      if (rng() % 3 == 0) {
        out.insert(out.end(), rng() % 24, 0);
      } else if (rng() % 2 == 0) {
        const std::size_t a = rng() % 400;
        out.insert(out.end(), base.begin() + static_cast<long>(a), base.begin() + static_cast<long>(a + rng() % 100));
      } else {
        out.push_back(static_cast<std::uint8_t>(rng() % 16));
      }
      break;
    case 1: { // text-like
      const std::string w = words[rng() % 6];
      out.insert(out.end(), w.begin(), w.end());
      break;
    }
    case 3:   // a rising 32-bit big-endian counter: keys arrive in rising order
    case 4: { // the same falling
      const auto i = static_cast<std::uint32_t>(out.size() / 4);
      const std::uint32_t v = kind == 3 ? i : 0xFFFFFFFFU - i;
      for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(v >> shift));
      }
      break;
    }
    case 5: { // numbered lines
      char line[32];
      std::snprintf(line, sizeof line, "%08zu\n", out.size() / 9);
      out.insert(out.end(), line, line + 9);
      break;
    }
    default: // long repeats with rare changes
      out.push_back(out.size() % 1000 == 0 ? static_cast<std::uint8_t>(rng())
                                           : static_cast<std::uint8_t>('A' + out.size() % 7));
      break;
    }
  }
  out.resize(n);
  return out;
}

TEST(GoldenDigestTest, LargerStreamsStayBitExact) {
  struct Case {
    int kind;
    std::size_t size;
    std::uint64_t digest;
  };
  const Case cases[] = {
      {0, 300000, 9997367302240819993ULL}, {1, 300000, 13621656421950856177ULL}, {2, 300000, 3073415548809976449ULL},
      {3, 300000, 9082549918308172779ULL}, {4, 300000, 13985725521019495598ULL}, {5, 300000, 14750318473610222409ULL},
  };
  for (const Case& c : cases) {
    const Bytes input = Generated(c.kind, c.size);
    const Bytes stream = PackStream(input);
    EXPECT_EQ(Fnv1a(stream), c.digest) << "kind " << c.kind << " stream size " << stream.size();
    EXPECT_EQ(UnpackStream(stream, static_cast<std::int32_t>(input.size())), input);
    // The codec object's own decoder (a word-wide reader, the top-of-tree
    // table, the count update along the path) must agree bit for bit.
    const Decoded back = DecompressBlock(WithSize(stream, static_cast<std::uint32_t>(input.size())));
    ASSERT_TRUE(back.ok);
    EXPECT_TRUE(back.bytes == input) << "kind " << c.kind;
  }
}

} // namespace
