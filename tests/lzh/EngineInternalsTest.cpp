// White-box tests of the engine's pieces that no public operation can steer
// into a corner: the one test file that includes the coder's internal
// headers (lzh/common, lzh/encode). Everything else tests through the
// published interface.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "TestSupport.hpp"
#include "lzh/common/Model.hpp"
#include "lzh/encode/Encoder.hpp"
#include "lzh/encode/MatchFinder.hpp"

namespace {

using namespace lzhtest;

// Items in chain counts, then every literal once: the literals are coded at
// depth 17 or more. The encoder's symbol writer must send these codes whole,
// exactly as an independent bit-by-bit writer does, and both decoders must
// read them back.
TEST(DeepCodeTest, CodesBeyondSixteenBitsTravelWhole) {
  const std::vector<unsigned> counts = ChainCounts();
  std::vector<Item> items;
  for (unsigned round = 0; round < counts.back(); ++round) {
    for (std::size_t k = 0; k < counts.size(); ++k) {
      if (round < counts[k]) {
        items.push_back(Match(kChainSymbol + static_cast<unsigned>(k) - 253, 0));
      }
    }
  }
  std::size_t spaces = 0;
  for (const Item& item : items) {
    spaces += item.value;
  }
  for (unsigned b = 0; b < 256; ++b) {
    items.push_back(Lit(b));
  }
  const Bytes stream = WriteItems(items);

  // The encoder's own symbol and offset writers, fed the same items.
  struct Sink {
    Bytes bytes;
    void Put(std::uint8_t b) { bytes.push_back(b); }
  } sink;
  lzh::Workspace ws;
  ASSERT_TRUE(ws.AcquireTables());
  {
    const lzh::common::Tables t = ws.tables;
    lzh::common::ModelResetImpl(t);
    lzh::encode::BitWriter<Sink> out(sink);
    for (const Item& item : items) {
      lzh::encode::WriteSymbolImpl(t, out, item.match ? item.value + 253 : item.value);
      if (item.match) {
        lzh::encode::WriteOffsetImpl(out, item.offset);
      }
    }
    out.Flush();
  }
  ASSERT_TRUE(ws.ReleaseTables());
  EXPECT_EQ(sink.bytes, stream);

  Bytes expected(spaces, ' ');
  for (unsigned b = 0; b < 256; ++b) {
    expected.push_back(static_cast<std::uint8_t>(b));
  }
  const auto size = static_cast<std::int32_t>(expected.size());
  unsigned deepest = 0;
  for (const Item& item : TraceItems(stream, size)) {
    deepest = std::max(deepest, item.codeBits);
  }
  EXPECT_GE(deepest, 17U);
  EXPECT_EQ(UnpackStream(stream, size), expected);

  const Decoded back = DecompressBlock(WithSize(stream, static_cast<std::uint32_t>(size)));
  ASSERT_TRUE(back.ok);
  EXPECT_EQ(back.bytes, expected);
}

// Whether two finders hold the same trees: the same parent of every
// position, and the same children of every position in a tree and of every
// root slot (the links of positions out of the trees are stale).
bool SameTrees(const lzh::common::Tables& a, const lzh::common::Tables& b) {
  for (unsigned q = 0; q < lzh::RingSize; ++q) {
    if (a.treeParent[q] != b.treeParent[q]) {
      return false;
    }
    if (a.treeParent[q] != lzh::common::kNil && (a.treeLeft[q] != b.treeLeft[q] || a.treeRight[q] != b.treeRight[q])) {
      return false;
    }
  }
  return std::equal(a.treeRight + lzh::RingSize + 1, a.treeRight + lzh::RingSize + 257,
                    b.treeRight + lzh::RingSize + 1);
}

// Inputs that steer a sliding finder into its rare paths: equal 60-byte
// keys (period 7), sorted keys (a counter: long one-sided chains, climbs up
// to the root), and keys that share long prefixes (two letters, eight
// symbols).
Bytes SlidingInput(const std::string& kind, std::mt19937& rng) {
  Bytes in(12000);
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (kind == "two letters") {
      in[i] = static_cast<std::uint8_t>('a' + rng() % 2);
    } else if (kind == "period 7, some changed") {
      in[i] = rng() % 97 == 0 ? static_cast<std::uint8_t>(rng()) : static_cast<std::uint8_t>("abcabdx"[i % 7]);
    } else if (kind == "counter") {
      in[i] = static_cast<std::uint8_t>((i / 4) >> (8 * (3 - i % 4)));
    } else {
      in[i] = static_cast<std::uint8_t>("  ,;0123"[rng() % 8]);
    }
  }
  return in;
}

constexpr const char* kSlidingKinds[] = {"two letters", "period 7, some changed", "counter", "eight symbols"};

// One position on for a finder that slides over an input: the oldest key
// leaves slot s, which takes the next byte (and the mirror of the first 59
// slots with it).
void Slide(const lzh::common::Tables& t, unsigned s, std::uint8_t byte) {
  if (t.treeParent[s] != lzh::common::kNil) {
    lzh::encode::TreeRemoveImpl(t, s);
  }
  t.ring[s] = byte;
  if (s < lzh::MaxMatch - 1) {
    t.ring[lzh::RingSize + s] = byte;
  }
}

// A key inserted from a node near it must land exactly where the walk from
// the root puts it, whatever node the search starts from: otherwise equally
// long matches would be chosen differently and the stream would change. Two
// finders slide over the same input, one inserting from the root, the other
// from a random node of the same tree; after every step their trees must be
// the same links. The start node is never equal to the key (the caller
// knows which side of it the key falls on). The inputs steer into the rare
// paths: equal 60-byte keys (an ancestor met on the climb is replaced),
// sorted keys (long one-sided chains, climbs up to the root), and
// keys that share long prefixes.
TEST(NearInsertionTest, TreesComeOutAsFromTheRoot) {
  namespace enc = lzh::encode;
  using lzh::common::kFirstWrite;
  using lzh::common::kNil;
  using lzh::common::kRingMask;
  constexpr unsigned kRing = lzh::RingSize;
  constexpr unsigned kAhead = lzh::MaxMatch;
  std::mt19937 rng(20261215);
  for (const char* kind : kSlidingKinds) {
    SCOPED_TRACE(kind);
    const Bytes in = SlidingInput(kind, rng);
    lzh::Workspace fromRoot;
    lzh::Workspace fromNear;
    ASSERT_TRUE(fromRoot.AcquireTables());
    ASSERT_TRUE(fromNear.AcquireTables());
    const lzh::common::Tables a = fromRoot.tables;
    const lzh::common::Tables b = fromNear.tables;
    for (const lzh::common::Tables* t : {&a, &b}) {
      enc::TreeInitImpl(*t);
      lzh::common::PrimeRing(t->ring, lzh::common::kRingBytes);
      std::memcpy(t->ring + kFirstWrite, in.data(), kAhead);
    }
    std::size_t nearInsertions = 0;
    for (std::size_t x = 0; x + kAhead < in.size(); ++x) {
      const unsigned r = (kFirstWrite + static_cast<unsigned>(x)) & kRingMask;
      unsigned f = kNil;
      for (int tries = 0; tries < 8 && f == kNil; ++tries) {
        const unsigned c = (r - 1 - static_cast<unsigned>(rng() % (kRing - kAhead - 1))) & kRingMask;
        f = b.treeParent[c] != kNil && b.ring[c] == b.ring[r] ? c : kNil;
      }
      enc::TreeInsertQuiet(a, r);
      bool equal = false;
      const bool above = f != kNil && enc::KeyAbove(b.ring, enc::Load64BE(b.ring + r + 1), r, f, equal);
      if (f != kNil && !equal) {
        enc::TreeInsertNear(b, r, enc::Near{f, above});
        ++nearInsertions;
      } else {
        enc::TreeInsertQuiet(b, r);
      }
      ASSERT_TRUE(SameTrees(a, b)) << "at " << x;
      const unsigned s = (r + kAhead) & kRingMask;
      Slide(a, s, in[x + kAhead]);
      Slide(b, s, in[x + kAhead]);
    }
    EXPECT_GT(nearInsertions, in.size() / 4);
    ASSERT_TRUE(fromRoot.ReleaseTables());
    ASSERT_TRUE(fromNear.ReleaseTables());
  }
}

// The parser inserts the keys that it moves over from the successor of the
// previous key's parent, and takes the side of that node from the previous
// key's comparison with its parent, never comparing the two keys
// themselves. Its trees must come out as root walks leave them: a finder
// that slides over the same input inserting every key from the root is
// compared with the parser's after every stretch it skips.
template <class Parser>
void ExpectSkippedKeysLandAsFromTheRoot() {
  namespace enc = lzh::encode;
  using lzh::common::kFirstWrite;
  using lzh::common::kRingMask;
  constexpr unsigned kAhead = lzh::MaxMatch;
  struct Input {
    const Bytes& bytes;
    std::size_t at = 0;
    bool Fetch(std::uint8_t& c) {
      if (at == bytes.size()) {
        return false;
      }
      c = bytes[at++];
      return true;
    }
    [[nodiscard]] std::int64_t Read() const { return static_cast<std::int64_t>(at); }
  };
  std::mt19937 rng(20270105);
  for (const char* kind : kSlidingKinds) {
    SCOPED_TRACE(kind);
    const Bytes in = SlidingInput(kind, rng);
    lzh::Workspace parsed;
    lzh::Workspace fromRoot;
    ASSERT_TRUE(parsed.AcquireTables());
    ASSERT_TRUE(fromRoot.AcquireTables());
    Input input{in};
    Parser parser;
    parser.Start(parsed.tables, input);
    // The reference, as Start leaves the parser: the ring primed, the
    // lookahead read, the 60 keys before the first and the first inserted.
    const lzh::common::Tables ref = fromRoot.tables;
    enc::TreeInitImpl(ref);
    lzh::common::PrimeRing(ref.ring, lzh::common::kRingBytes);
    std::memcpy(ref.ring + kFirstWrite, in.data(), kAhead);
    enc::MatchState match;
    for (unsigned i = 1; i <= kAhead; ++i) {
      enc::TreeInsertImpl(ref, kFirstWrite - i, match);
    }
    enc::TreeInsertImpl(ref, kFirstWrite, match);
    std::size_t x = 0;
    while (x + kAhead + 997 <= in.size()) {
      const std::size_t to = x + 997;
      parser.SkipTo(input, static_cast<std::int64_t>(to));
      for (std::size_t y = x + 1; y <= to; ++y) {
        // One position on, and that position's key from the root.
        Slide(ref, static_cast<unsigned>(y - 1) & kRingMask, in[y - 1 + kAhead]);
        enc::TreeInsertQuiet(ref, (kFirstWrite + static_cast<unsigned>(y)) & kRingMask);
      }
      x = to;
      ASSERT_TRUE(SameTrees(parsed.tables, ref)) << "at " << to;
    }
    ASSERT_TRUE(parsed.ReleaseTables());
    ASSERT_TRUE(fromRoot.ReleaseTables());
  }
}

TEST(NearInsertionTest, SkippedKeysLandAsFromTheRoot) {
  ExpectSkippedKeysLandAsFromTheRoot<lzh::encode::Parser>();
  ExpectSkippedKeysLandAsFromTheRoot<lzh::encode::PinnedParser>();
}

} // namespace
