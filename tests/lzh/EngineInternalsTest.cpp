// White-box tests of the engine's pieces that no public operation can steer
// into a corner: the one test file that includes the coder's internal
// headers (lzh/common, lzh/encode). Everything else tests through the
// published interface.
#include <gtest/gtest.h>

#include <algorithm>

#include "TestSupport.hpp"
#include "lzh/common/Model.hpp"
#include "lzh/encode/Encoder.hpp"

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

} // namespace
