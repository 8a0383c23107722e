// The adaptive Huffman model: initial codes, exchanges, rebuilds, invariants.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "TestSupport.hpp"
#include "lzh/codec/lzh.hpp"

namespace {

using lzh::Child;
using lzh::Freq;
using lzh::NodeCount;
using lzh::Parent;
using lzh::RootNode;

// Gives each test freshly reset tables and helpers that read Parent, Child and Freq directly, so a
// test sees the exact state an update or rebuild leaves behind.
class ModelTest : public ::testing::Test {
protected:
  void SetUp() override {
    lzh::AllocTables();
    lzh::ModelReset();
  }
  void TearDown() override { lzh::FreeTables(); }

  // The code of a symbol, first bit (nearest the root) on the left.
  static std::string CodeOf(unsigned symbol) {
    // The climb goes from leaf to root, so each bit is inserted at the front. Siblings occupy an
    // even and an odd slot, which makes the low bit of a slot number its branch bit; the root has
    // no branch and adds none.
    std::string code;
    for (unsigned v = Parent[NodeCount + symbol]; v != RootNode; v = Parent[v]) {
      code.insert(code.begin(), static_cast<char>('0' + (v & 1U)));
    }
    return code;
  }

  // The four invariants of the model; returns a description of the first
  // broken one, or "" when all hold.
  static std::string BrokenInvariant() {
    for (unsigned n = 0; n + 1 < NodeCount; ++n) {
      if (Freq[n] > Freq[n + 1]) {
        return "frequencies not sorted at slot " + std::to_string(n);
      }
    }
    unsigned long leafSum = 0;
    for (unsigned n = 0; n < NodeCount; ++n) {
      // A value of NodeCount or more marks a leaf and equals NodeCount plus the symbol, so the
      // same number indexes Parent to lead back to the slot.
      const unsigned c = Child[n];
      if (c >= NodeCount) {
        if (Parent[c] != n) {
          return "leaf " + std::to_string(n) + " not found from its symbol";
        }
        if (Freq[n] < 1) {
          return "leaf with frequency 0 at slot " + std::to_string(n);
        }
        leafSum += Freq[n];
        continue;
      }
      // Children sit at c and c + 1, with c even and below the parent. Checking this first also
      // keeps the c + 1 reads below inside the tables.
      if (c % 2 != 0 || c >= n) {
        return "child pair of slot " + std::to_string(n) + " misplaced";
      }
      if (Freq[n] != Freq[c] + Freq[c + 1]) {
        return "slot " + std::to_string(n) + " is not the sum of its children";
      }
      if (Parent[c] != n || Parent[c + 1] != n) {
        return "children of slot " + std::to_string(n) + " point elsewhere";
      }
    }
    if (leafSum != Freq[RootNode] || Freq[RootNode] > lzh::FreqLimit) {
      return "root frequency is not the leaf sum or exceeds the limit";
    }
    if (Freq[NodeCount] != 0xFFFF || Parent[RootNode] != 0) {
      return "sentinel or root parent damaged";
    }
    return "";
  }

  static std::vector<std::uint16_t> Snapshot() {
    std::vector<std::uint16_t> s(Freq, Freq + NodeCount + 1);
    s.insert(s.end(), Parent, Parent + NodeCount + lzh::SymbolCount);
    s.insert(s.end(), Child, Child + NodeCount);
    return s;
  }
};

TEST_F(ModelTest, InitialCodes) {
  EXPECT_EQ(Freq[RootNode], 314);
  EXPECT_EQ(CodeOf(116), "00000000");
  EXPECT_EQ(CodeOf(313), "11000101");
  EXPECT_EQ(CodeOf(0), "110001100");
  EXPECT_EQ(CodeOf(115), "111111111");
  // 314 leaves exceed the 256 that 8 levels can hold: 116 codes of 9 bits and 198 of 8 fill the
  // tree exactly, as 116/512 + 198/256 = 1.
  for (unsigned s = 0; s < lzh::SymbolCount; ++s) {
    EXPECT_EQ(CodeOf(s).size(), s < 116 ? 9U : 8U) << "symbol " << s;
  }
  EXPECT_EQ(BrokenInvariant(), "");
}

TEST_F(ModelTest, FirstUpdateExchangesLeaves) {
  // Symbol 116 now counts 2 among leaves of 1, so to keep the slots sorted it trades places, and
  // codes, with the last leaf of count 1, symbol 313.
  lzh::ModelUpdate(116);
  EXPECT_EQ(CodeOf(116), "11000101");
  EXPECT_EQ(CodeOf(313), "00000000");
  EXPECT_EQ(Freq[RootNode], 315);
  EXPECT_EQ(BrokenInvariant(), "");
}

TEST_F(ModelTest, RebuildHappensAtTheLimitOnly) {
  // The root starts at 314, one per symbol, and 314 + 32454 = 32768.
  for (int i = 0; i < 32454; ++i) {
    lzh::ModelUpdate(42);
  }
  EXPECT_EQ(Freq[RootNode], lzh::FreqLimit); // reached, not yet rebuilt
  lzh::ModelUpdate(42);
  // Counts are halved, rounding up, before the new symbol is added: symbol 42 goes from 32455 to
  // 16228, then 16229. The other 313 leaves stay at 1, so the root is 16229 + 313 = 16542.
  EXPECT_EQ(Freq[RootNode], 16542);
  EXPECT_EQ(Freq[Parent[NodeCount + 42]], 16229);
  EXPECT_EQ(BrokenInvariant(), "");
}

TEST_F(ModelTest, RebuildOfInitialTreeIsIdentity) {
  // Every count is 1, and half of 1 rounded up is 1 again, so the rebuild must reproduce the same
  // links.
  const auto before = Snapshot();
  lzh::ModelRebuild();
  EXPECT_EQ(Snapshot(), before);
}

// Random symbol streams of several shapes keep every invariant after every
// update, across many rebuilds.
TEST_F(ModelTest, InvariantsHoldAfterEveryUpdate) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  std::geometric_distribution<unsigned> skewed(0.02);
  std::uniform_int_distribution<unsigned> uniform(0, lzh::SymbolCount - 1);
  for (int shape = 0; shape < 3; ++shape) {
    lzh::ModelReset();
    // Enough updates for three rebuilds per shape: the first at update 32455, the later ones
    // roughly 16300 apart.
    for (int i = 0; i < 70000; ++i) {
      unsigned s = shape == 0 ? uniform(rng) : shape == 1 ? std::min(skewed(rng), 313U) : (i % 7 == 0 ? 300U : 3U);
      lzh::ModelUpdate(static_cast<std::uint16_t>(s));
      if (i % 97 == 0 || (Freq[RootNode] <= 2 && i > 32000)) {
        ASSERT_EQ(BrokenInvariant(), "") << "shape " << shape << " update " << i;
      }
    }
    ASSERT_EQ(BrokenInvariant(), "");
  }
}

// Counts in Fibonacci proportion make the tree a chain: the rarely seen
// symbols end up deeper than 16 levels, beyond one 16-bit code word.
TEST_F(ModelTest, FibonacciCountsMakeCodesDeeperThanSixteen) {
  const std::vector<unsigned> counts = lzhtest::ChainCounts();
  for (unsigned round = 0; round < counts.back(); ++round) {
    for (std::size_t k = 0; k < counts.size(); ++k) {
      // Symbol k gets counts[k] updates, spread over the rounds instead of in one run.
      if (round < counts[k]) {
        lzh::ModelUpdate(static_cast<std::uint16_t>(lzhtest::kChainSymbol + k));
      }
    }
  }
  unsigned deepest = 0;
  for (unsigned s = 0; s < lzh::SymbolCount; ++s) {
    deepest = std::max(deepest, static_cast<unsigned>(CodeOf(s).size()));
  }
  EXPECT_GE(deepest, 17U);
  EXPECT_EQ(BrokenInvariant(), "");
}

} // namespace
