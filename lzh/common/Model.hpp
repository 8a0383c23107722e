#pragma once
// The adaptive Huffman model: reset, rebuild, the count update, and the
// decoder's lookup table over the top of the code tree.
// Internal to the coder: include only from lzh/.
#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "lzh/common/Engine.hpp"

namespace lzh::common {

inline void ModelResetImpl(const Tables& t) noexcept {
  for (unsigned s = 0; s < SymbolCount; ++s) {
    t.freq[s] = 1;
    t.child[s] = static_cast<std::uint16_t>(NodeCount + s);
    t.parent[NodeCount + s] = static_cast<std::uint16_t>(s);
  }
  unsigned a = 0;
  for (unsigned n = SymbolCount; n < NodeCount; ++n, a += 2) {
    t.freq[n] = static_cast<std::uint16_t>(t.freq[a] + t.freq[a + 1]);
    t.child[n] = static_cast<std::uint16_t>(a);
    t.parent[a] = t.parent[a + 1] = static_cast<std::uint16_t>(n);
  }
  t.freq[NodeCount] = 0xFFFF; // sentinel: stops every scan upwards
  t.parent[RootNode] = 0;
}

LZH_NOINLINE inline void ModelRebuildImpl(const Tables& t) noexcept {
  std::uint16_t* const freq = t.freq;
  std::uint16_t* const child = t.child;
  // Gather the leaves, in their order, with halved counts (rounded up so
  // that no leaf drops to 0): still sorted.
  std::uint16_t leafFreq[SymbolCount + 1];
  std::uint16_t leafChild[SymbolCount];
  unsigned leaves = 0;
  for (unsigned n = 0; n < NodeCount && leaves < SymbolCount; ++n) {
    if (child[n] >= NodeCount) {
      leafFreq[leaves] = static_cast<std::uint16_t>((unsigned{freq[n]} + 1) / 2);
      leafChild[leaves] = child[n];
      ++leaves;
    }
  }
  leafFreq[leaves] = 0xFFFF; // ends the leaves
  // Pair the slots bottom up: slots a and a + 1 make node n, which goes after
  // every slot whose count does not exceed its own. The nodes come out in
  // the order of their counts, so the slots are a merge of the leaves and the
  // nodes by count, a leaf first on a tie, written out as far as the next
  // pair needs.
  std::uint16_t nodeFreq[SymbolCount];
  std::uint16_t nodeChild[SymbolCount - 1];
  nodeFreq[0] = 0xFFFF; // ends the nodes made so far
  unsigned li = 0;
  unsigned ni = 0;
  unsigned out = 0;
  for (unsigned n = SymbolCount, a = 0; n <= NodeCount; ++n, a += 2) {
    const unsigned want = n < NodeCount ? a + 2 : NodeCount;
    for (; out < want; ++out) {
      if (leafFreq[li] <= nodeFreq[ni]) {
        freq[out] = leafFreq[li];
        child[out] = leafChild[li++];
      } else {
        freq[out] = nodeFreq[ni];
        child[out] = nodeChild[ni++];
      }
    }
    if (n < NodeCount) {
      nodeFreq[n - SymbolCount] = static_cast<std::uint16_t>(freq[a] + freq[a + 1]);
      nodeChild[n - SymbolCount] = static_cast<std::uint16_t>(a);
      nodeFreq[n - SymbolCount + 1] = 0xFFFF;
    }
  }
  for (unsigned n = 0; n < NodeCount; ++n) {
    const unsigned c = child[n];
    t.parent[c] = static_cast<std::uint16_t>(n);
    if (c < NodeCount) {
      t.parent[c + 1] = static_cast<std::uint16_t>(n);
    }
  }
}

// Moves the slot n, whose count has just become k and outgrown its right
// neighbour, past the other slots of its old count: it trades places with the
// last of them, m, which it returns. freq[n + 1] == k - 1 here; the counts are
// sorted above n and the sentinel ends the scan.
LZH_INLINE unsigned ModelSwapUp(const Tables& t, unsigned n, unsigned k) noexcept {
  std::uint16_t* const freq = t.freq;
  std::uint16_t* const parent = t.parent;
  std::uint16_t* const child = t.child;
  unsigned m = n + 2;
#if defined(__SSE2__)
  // Most runs of equal counts are short, but of every length, so a loop over
  // them ends at a branch that is mispredicted about every other time. Eight
  // counts compared at once find the end of almost every run without one.
  if (m + 8 <= NodeCount + 1) {
    __m128i counts;
    std::memcpy(&counts, freq + m, sizeof counts);
    // Zero in the lanes whose count is below k (k - 1 at most, the counts
    // being sorted), nonzero from the first that is not.
    const __m128i over = _mm_subs_epu16(counts, _mm_set1_epi16(static_cast<short>(k - 1)));
    const auto below = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(over, _mm_setzero_si128())));
    const unsigned reached = ~below & 0xFFFFU;
    m += reached != 0 ? static_cast<unsigned>(__builtin_ctz(reached)) / 2 : 8;
  }
#endif
  while (freq[m] < k) {
    ++m;
  }
  --m;
  freq[n] = static_cast<std::uint16_t>(k - 1); // freq[m], as the scan found it
  freq[m] = static_cast<std::uint16_t>(k);
  const unsigned c1 = child[n]; // moves to m
  const unsigned c2 = child[m]; // moves to n
  child[m] = static_cast<std::uint16_t>(c1);
  child[n] = static_cast<std::uint16_t>(c2);
  // A pair of slots has two parent links, a leaf one: for a leaf the second
  // store repeats the first, which spares a branch that a leaf makes a coin
  // toss.
  parent[c1] = static_cast<std::uint16_t>(m);
  parent[c1 + (c1 < NodeCount ? 1U : 0U)] = static_cast<std::uint16_t>(m);
  parent[c2] = static_cast<std::uint16_t>(n);
  parent[c2 + (c2 < NodeCount ? 1U : 0U)] = static_cast<std::uint16_t>(n);
  return m;
}

// The decoder's shortcut through the top of the code tree: where the first
// kTopBits bits of a code lead, for every value of those bits, with the slots
// passed on the way. The slots near the root hold the largest counts and
// rarely trade places (on real files the table goes stale after about one
// symbol in 500), so each code's first levels cost one lookup instead of a
// load per level. The table watches the slots whose child links it read and
// is rebuilt, when next needed, after any of them moves or the model is
// rebuilt.
class TopTable {
public:
  static constexpr unsigned kTopBits = 4;

  struct Entry {
    std::uint16_t next;            // the pair below the last slot passed, or a leaf
    std::uint16_t bits;            // bits used: kTopBits, or fewer when a leaf came first
    std::uint16_t slots[kTopBits]; // the slots passed, root end first
  };

  // A slot whose child link changed, or all of them (nothing: a rebuild).
  LZH_INLINE void Moved(unsigned a, unsigned b) noexcept {
    if ((watched_[a] | watched_[b]) != 0) {
      valid_ = false;
    }
  }
  void Invalidate() noexcept { valid_ = false; }

  LZH_INLINE const Entry& Lookup(const Tables& t, unsigned bits) noexcept {
    if (!valid_) {
      Build(t);
    }
    return entries_[bits];
  }

private:
  LZH_NOINLINE void Build(const Tables& t) noexcept {
    for (unsigned k = 0; k < watchCount_; ++k) {
      watched_[watchList_[k]] = 0;
    }
    watchCount_ = 0;
    Watch(RootNode);
    for (unsigned prefix = 0; prefix < (1U << kTopBits); ++prefix) {
      Entry& e = entries_[prefix];
      unsigned v = t.child[RootNode];
      unsigned depth = 0;
      while (v < NodeCount && depth < kTopBits) {
        const unsigned slot = v + ((prefix >> (kTopBits - 1 - depth)) & 1U);
        Watch(slot);
        e.slots[depth++] = static_cast<std::uint16_t>(slot);
        v = t.child[slot];
      }
      e.next = static_cast<std::uint16_t>(v);
      e.bits = static_cast<std::uint16_t>(depth);
    }
    valid_ = true;
  }
  void Watch(unsigned slot) noexcept {
    if (watched_[slot] == 0) {
      watched_[slot] = 1;
      watchList_[watchCount_++] = static_cast<std::uint16_t>(slot);
    }
  }

  Entry entries_[1U << kTopBits] = {};
  std::uint8_t watched_[NodeCount] = {};
  std::uint16_t watchList_[2U << kTopBits] = {};
  unsigned watchCount_ = 0;
  bool valid_ = false;
};

// The update's rare step, kept out of line so that the loops that call it
// hold their few values in registers: slot n has just outgrown its right
// neighbour with count k and trades places with m (see ModelSwapUp), of which
// the decoder's top table hears. Returns m.
LZH_NOINLINE inline unsigned ModelSwapOutOfLine(const Tables& t, unsigned n, unsigned k, TopTable* top) noexcept {
  const unsigned m = ModelSwapUp(t, n, k);
  if (top != nullptr) {
    top->Moved(n, m);
  }
  return m;
}

// The update from slot n up to the root: each slot on the way is
// incremented; a slot that outgrows its right neighbour first trades places
// with the last slot of its old count. The counts are sorted by slot, so a
// slot outgrows its neighbour exactly when their counts were equal (the
// root's neighbour is the sentinel, which none outgrows). The decoder's top
// table hears of every move.
// move(n, k) makes the trade and returns m.
template <class Move>
LZH_INLINE void ModelClimbWith(const Tables& t, unsigned n, Move&& move) noexcept {
  std::uint16_t* const freq = t.freq;
  const std::uint16_t* const parent = t.parent;
  std::size_t at = n;
  do {
    std::uint16_t* const f = freq + at;
    const unsigned old = f[0];
    f[0] = static_cast<std::uint16_t>(old + 1);
    if (old >= f[1]) {
      at = move(static_cast<unsigned>(at), old + 1);
    }
    at = parent[at];
  } while (at != 0);
}

LZH_INLINE void ModelClimb(const Tables& t, unsigned n, TopTable* top = nullptr) noexcept {
  ModelClimbWith(t, n, [&](unsigned s, unsigned k) { return ModelSwapOutOfLine(t, s, k, top); });
}

// A move on the decoder's rare update paths, which are out of line
// themselves: in place, without the call, except in selaunch.exe
// (LZH_SMALL_CODE), where a second copy of the move costs a 512-byte page.
LZH_INLINE unsigned ModelMoveIn(const Tables& t, unsigned n, unsigned k, TopTable& top) noexcept {
#if defined(LZH_SMALL_CODE)
  return ModelSwapOutOfLine(t, n, k, &top);
#else
  const unsigned m = ModelSwapUp(t, n, k);
  top.Moved(n, m);
  return m;
#endif
}

// The same, out of line, for the decoder's less common case below.
LZH_NOINLINE inline void ModelClimbFrom(const Tables& t, unsigned n, TopTable& top) noexcept {
  ModelClimbWith(t, n, [&](unsigned s, unsigned k) { return ModelMoveIn(t, s, k, top); });
}

// Counts one occurrence of symbol and restores the sibling order.
LZH_INLINE void ModelUpdateImpl(const Tables& t, unsigned symbol, TopTable* top = nullptr) noexcept {
  if (t.freq[RootNode] == FreqLimit) {
    ModelRebuildImpl(t);
    if (top != nullptr) {
      top->Invalidate();
    }
  }
  ModelClimb(t, t.parent[NodeCount + symbol], top);
}

LZH_NOINLINE inline void ModelUpdateOutOfLine(const Tables& t, unsigned symbol, TopTable& top) noexcept {
  ModelUpdateImpl(t, symbol, &top);
}

// The decoder has just come down the tree to symbol's leaf and knows the
// slots on the way: path[0] below the root to path[depth - 1], the leaf's own.
// As long as no slot moves, those are the slots that the climb from the leaf
// visits, so the counts can be raised without following the parent links
// one load after another. A slot that trades places with its sibling keeps
// the same parent; any other move sends the rest of the climb along the
// parent links, as ModelUpdateImpl does.
inline constexpr unsigned kPathSlots = 32; // deeper than any code: the root count stays below 0x8000

// The rest of such an update once slot path[j] has outgrown its neighbour
// with count k: the move, then the path or the parent links. Out of line, so
// that the common case, no move at all, neither calls nor saves registers.
LZH_NOINLINE inline void ModelMoveAlong(const Tables& t, const std::uint16_t* path, std::size_t j, unsigned k,
                                        TopTable& top) noexcept {
  std::uint16_t* const freq = t.freq;
  for (;;) {
    const unsigned n = path[j];
    const unsigned m = ModelMoveIn(t, n, k, top);
    if ((m ^ n) != 1) {
      ModelClimbFrom(t, t.parent[m], top);
      return;
    }
    do {
      if (j == 0) {
        ++freq[RootNode];
        return;
      }
      const std::size_t next = path[--j];
      k = freq[next] + 1U;
      freq[next] = static_cast<std::uint16_t>(k);
    } while (k <= freq[path[j] + 1]);
  }
}

LZH_INLINE void ModelUpdateAlong(const Tables& t, unsigned symbol, const std::uint16_t* path, unsigned depth,
                                 TopTable& top) noexcept {
  std::uint16_t* const freq = t.freq;
  if (freq[RootNode] == FreqLimit || depth > kPathSlots) {
    ModelUpdateOutOfLine(t, symbol, top);
    return;
  }
  for (const std::uint16_t* p = path + depth; p != path;) {
    std::uint16_t* const f = freq + *--p;
    const unsigned old = f[0];
    f[0] = static_cast<std::uint16_t>(old + 1);
    if (old >= f[1]) {
      ModelMoveAlong(t, path, static_cast<std::size_t>(p - path), old + 1, top);
      return;
    }
  }
  ++freq[RootNode]; // the root has no neighbour to outgrow (the sentinel)
}

} // namespace lzh::common
