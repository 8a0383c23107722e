#pragma once
// The match finder: 256 unbalanced search trees of ring positions, one per
// first byte, walked once per insertion to find the longest match.
// Internal to the coder: include only from lzh/.
#include <cstdint>
#include <cstring>

#include "lzh/common/Engine.hpp"

namespace lzh::encode {

// The engine's shared vocabulary: tables, ring positions, inlining control.
using namespace lzh::common;

// Keys are compared a word at a time. Words start at key bytes 1, 9, ..., 49
// and the last one at 52 (it overlaps the one before), so no read goes beyond
// byte 59 of a key. Read big-endian, a word compares like the bytes it holds,
// so the first word that differs gives both the shared length and the order.
inline constexpr unsigned kKeyWords = 8;
inline constexpr unsigned kKeyWordAt[kKeyWords] = {1, 9, 17, 25, 33, 41, 49, 52};

LZH_INLINE std::uint64_t Load64(const std::uint8_t* p) noexcept {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

LZH_INLINE std::uint64_t Load64BE(const std::uint8_t* p) noexcept { return __builtin_bswap64(Load64(p)); }

// For keys whose first words are equal: the number of leading bytes (9..60)
// that key shares with other (byte 0 is shared by the choice of tree);
// greater tells whether key sorts above other when they differ. The first
// known bytes (0..59) are already known to be equal and need no comparing.
LZH_INLINE unsigned KeyPrefixRest(const std::uint8_t* key, const std::uint8_t* other, unsigned known,
                                  bool& greater) noexcept {
  // The word that holds byte `known`; the words before it hold equal bytes.
  unsigned k = known < kKeyWordAt[1] ? 1 : (known - 1) >> 3;
  k = k < kKeyWords ? k : kKeyWords - 1;
  for (; k < kKeyWords; ++k) {
    const std::uint64_t a = Load64BE(key + kKeyWordAt[k]);
    const std::uint64_t o = Load64BE(other + kKeyWordAt[k]);
    if (a != o) {
      greater = a > o;
      return kKeyWordAt[k] + (static_cast<unsigned>(__builtin_clzll(a ^ o)) >> 3);
    }
  }
  return MaxMatch;
}

// The number of leading bytes (1..60) that key shares with other, in the
// same tree; first is key's bytes 1 to 8 as one big-endian number (loaded
// once per walk), and the first known bytes are already known to be equal.
// greater tells whether key sorts above other when they differ. Most keys
// differ within those first 8 bytes, and then one comparison of numbers
// gives both the order and the shared length.
LZH_INLINE unsigned SharedLength(std::uint64_t first, const std::uint8_t* key, const std::uint8_t* other,
                                 unsigned known, bool& greater) noexcept {
  const std::uint64_t word = Load64BE(other + kKeyWordAt[0]);
  if (first != word) {
    greater = first > word;
    return kKeyWordAt[0] + (static_cast<unsigned>(__builtin_clzll(first ^ word)) >> 3);
  }
  greater = false;
  return KeyPrefixRest(key, other, known, greater);
}

// One step of a walk past node q, whose key r's key sorts above when
// `greater`: the shared lengths of the nearest lower and higher keys, and
// the link and node to go on with (rightLink and qRight above, else the
// link and node passed in: q's left link and left child). Which side a key
// falls on is a coin toss for the branch predictor, so all four are
// conditional moves after one test. In some of the loops that inline the
// walk GCC turned the plain selects into one jump (branch simulation,
// elf.bin at -j 2: 5.5M mispredicts there, 1.9M in the one-thread loop).
LZH_INLINE void TakeSide(bool greater, unsigned i, unsigned& sharedLow, unsigned& sharedHigh, std::uint16_t*& link,
                         std::uint16_t* rightLink, unsigned& q, unsigned qRight) noexcept {
#if defined(__GNUC__) && defined(__x86_64__)
  asm("test %[above], %[above]\n\t"
      "cmovnz %[i], %[low]\n\t"
      "cmovz %[i], %[high]\n\t"
      "cmovnz %[rightLink], %[link]\n\t"
      "cmovnz %[qRight], %[q]"
      : [low] "+r"(sharedLow), [high] "+r"(sharedHigh), [link] "+r"(link), [q] "+r"(q)
      : [above] "r"(unsigned{greater}), [i] "r"(i), [rightLink] "r"(rightLink), [qRight] "r"(qRight)
      : "cc");
#else
  sharedLow = greater ? i : sharedLow;
  sharedHigh = greater ? sharedHigh : i;
  link = greater ? rightLink : link;
  q = greater ? qRight : q;
#endif
}

struct MatchState {
  unsigned len = 0; // MatchLen
  unsigned pos = 0; // MatchPos: distance code of the best match
};

// Empties all 256 trees.
inline void TreeInitImpl(const Tables& t) noexcept {
  for (unsigned i = RingSize + 1; i <= RingSize + 256; ++i) {
    t.treeRight[i] = kNil;
  }
  for (unsigned i = 0; i <= RingSize; ++i) {
    t.treeParent[i] = kNil;
  }
}

// r's key equals q's in all 60 bytes: r takes q's place (q hangs on p's
// right link when toRight) and q leaves the tree.
LZH_INLINE void ReplaceNode(const Tables& t, unsigned r, unsigned q, unsigned p, bool toRight) noexcept {
  std::uint16_t* const left = t.treeLeft;
  std::uint16_t* const right = t.treeRight;
  std::uint16_t* const parent = t.treeParent;
  parent[r] = static_cast<std::uint16_t>(p);
  left[r] = left[q];
  right[r] = right[q];
  parent[left[q]] = static_cast<std::uint16_t>(r);
  parent[right[q]] = static_cast<std::uint16_t>(r);
  (toRight ? right : left)[p] = static_cast<std::uint16_t>(r);
  parent[q] = kNil;
}

// Walks down from node p, entering its right subtree when toRight, to the
// place of r's key: r becomes a leaf there, or replaces the node whose key
// equals its own. With kRecord, returns the best match score seen on the
// way, length * 4096 + (4095 - distance code), so that "longer, or as long
// and nearer" is a plain maximum; lengths of 2 or less never count. With
// kMoves, each step to a child is TakeSide's conditional moves; without,
// the same selects are left to the compiler (encode::BasicParser says
// which loop takes which).
template <bool kRecord, bool kMoves>
LZH_INLINE unsigned WalkDown(const Tables& t, unsigned r, unsigned p, bool toRight) noexcept {
  std::uint16_t* const left = t.treeLeft;
  std::uint16_t* const right = t.treeRight;
  const std::uint8_t* const ring = t.ring;
  const std::uint8_t* const key = ring + r;
  const std::uint64_t first = Load64BE(key + kKeyWordAt[0]);
  constexpr unsigned kNoMatch = ((MatchThreshold + 1) << 12) - 1;
  unsigned best = kNoMatch;
  // The bytes that r's key shares with the nearest lower and the nearest
  // higher key met so far: every key further down lies between those two, so
  // it shares at least the smaller number with r's key as well. On long
  // shared prefixes (tables, logs) this spares most of each comparison.
  unsigned sharedLow = 0;
  unsigned sharedHigh = 0;
  // Both children of a node are read while its key is compared, so the step
  // to the next node is a select, not a load that waits for the comparison.
  // The link that leads to q, from p.
  std::uint16_t* link = toRight ? right + p : left + p;
  unsigned q = *link;
  while (q != kNil) {
    const unsigned qLeft = left[q];
    const unsigned qRight = right[q];
    bool greater;
    unsigned i;
    if constexpr (kRecord) {
      i = SharedLength(first, key, ring + q, sharedLow < sharedHigh ? sharedLow : sharedHigh, greater);
    } else {
      // Only the order matters here: the shared length is needed only when
      // it reaches beyond the first word.
      const std::uint64_t word = Load64BE(ring + q + kKeyWordAt[0]);
      greater = first > word;
      i = 0;
      if (__builtin_expect(first == word, 0)) {
        i = KeyPrefixRest(key, ring + q, sharedLow < sharedHigh ? sharedLow : sharedHigh, greater);
      }
    }
    if constexpr (!kMoves) {
      sharedLow = greater ? i : sharedLow;
      sharedHigh = greater ? sharedHigh : i;
    }
    if constexpr (kRecord) {
      // (q - r) mod 4096 is 4095 minus q's distance code from r.
      const unsigned score = i << 12 | ((q - r) & kRingMask);
      best = score > best ? score : best;
    }
    if (i == MaxMatch) {
      ReplaceNode(t, r, q, p, link == right + p);
      return best == kNoMatch ? 0 : best;
    }
    p = q;
    if constexpr (kMoves) {
      link = left + q;
      q = qLeft;
      TakeSide(greater, i, sharedLow, sharedHigh, link, right + p, q, qRight);
    } else {
      link = greater ? right + q : left + q;
      q = greater ? qRight : qLeft;
    }
  }
  *link = static_cast<std::uint16_t>(r);
  t.treeParent[r] = static_cast<std::uint16_t>(p);
  return best == kNoMatch ? 0 : best;
}

// Inserts position r into the tree of its first byte and records on the way
// the longest match for its key (the nearest one among equals). A node whose
// key equals r's in all 60 bytes is replaced by r.
template <bool kMoves = true>
LZH_INLINE void TreeInsertImpl(const Tables& t, unsigned r, MatchState& match) noexcept {
  t.treeLeft[r] = t.treeRight[r] = kNil;
  const unsigned best = WalkDown<true, kMoves>(t, r, RingSize + 1 + t.ring[r], true);
  match.len = best >> 12;
  if (best != 0) {
    match.pos = kRingMask - (best & kRingMask);
  }
}

// Inserts position r as TreeInsertImpl does, without recording a match: for
// the positions inside an item, whose matches nothing uses.
template <bool kMoves = true>
LZH_INLINE void TreeInsertQuiet(const Tables& t, unsigned r) noexcept {
  t.treeLeft[r] = t.treeRight[r] = kNil;
  (void)WalkDown<false, kMoves>(t, r, RingSize + 1 + t.ring[r], true);
}

// Whether r's key sorts above q's (same tree); equal is set when all 60
// bytes agree.
LZH_INLINE bool KeyAbove(const std::uint8_t* ring, std::uint64_t first, unsigned r, unsigned q, bool& equal) noexcept {
  const std::uint64_t word = Load64BE(ring + q + kKeyWordAt[0]);
  bool greater = first > word;
  equal = false;
  if (__builtin_expect(first == word, 0)) {
    equal = KeyPrefixRest(ring + r, ring + q, 0, greater) == MaxMatch;
  }
  return greater;
}

// A node to start an insertion from, in the tree of the new key's first
// byte and close to it, and whether the new key sorts above it (the two are
// never equal); kNil: none, the insertion starts from the root.
struct Near {
  unsigned node = kNil;
  bool above = false;
};

// Inserts position r as TreeInsertQuiet does, but starts from near.node, f,
// whose key is close to r's (the successor of the parent of the key one
// position back), instead of from the root. A new key's place is the
// one free link between its next lower and next higher key, however it is
// reached, so the tree comes out exactly as a walk from the root leaves it.
// From f the search climbs to the nearest ancestor whose subtree spans r's
// key (only ancestors on r's side of the path need a comparison), then walks
// down from there.
template <bool kMoves = true>
LZH_INLINE void TreeInsertNear(const Tables& t, unsigned r, Near near) noexcept {
  std::uint16_t* const right = t.treeRight;
  std::uint16_t* const parent = t.treeParent;
  const std::uint8_t* const ring = t.ring;
  t.treeLeft[r] = right[r] = kNil;
  const std::uint64_t first = Load64BE(ring + r + kKeyWordAt[0]);
  const unsigned f = near.node;
  const bool above = near.above;
  bool equal;
  // The links on r's side: climbing up one of them from v passes a node
  // that lies on f's side of r's key.
  const std::uint16_t* const toward = above ? right : t.treeLeft;
  unsigned u = f;
  for (;;) {
    unsigned v = u;
    unsigned up = parent[v];
    while (up <= RingSize && toward[up] == v) {
      v = up;
      up = parent[v];
    }
    if (up > RingSize) {
      break; // nothing bounds u's subtree on r's side
    }
    // up bounds u's subtree on r's side: r goes below u unless up's key
    // lies between u's and r's.
    const bool upAbove = KeyAbove(ring, first, r, up, equal);
    if (equal) {
      ReplaceNode(t, r, up, parent[up], right[parent[up]] == up);
      return;
    }
    if (upAbove != above) {
      break;
    }
    u = up;
  }
  (void)WalkDown<false, kMoves>(t, r, u, above);
}

// Takes position p out of its tree; p must be in one. p's place goes to the
// next lower key when p has two subtrees.
LZH_INLINE void TreeRemoveImpl(const Tables& t, unsigned p) noexcept {
  std::uint16_t* const left = t.treeLeft;
  std::uint16_t* const right = t.treeRight;
  std::uint16_t* const parent = t.treeParent;
  const unsigned pLeft = left[p];
  const unsigned pRight = right[p];
  const unsigned up = parent[p];
  unsigned q;
  if ((pLeft == kNil) | (pRight == kNil)) {
    q = pLeft ^ pRight ^ kNil; // the one subtree, or none
  } else {
    q = pLeft;
    unsigned below = right[q];
    if (below != kNil) {
      do {
        q = below;
        below = right[q];
      } while (below != kNil);
      const unsigned qUp = parent[q];
      const unsigned qLeft = left[q];
      right[qUp] = static_cast<std::uint16_t>(qLeft);
      parent[qLeft] = static_cast<std::uint16_t>(qUp);
      left[q] = static_cast<std::uint16_t>(pLeft);
      parent[pLeft] = static_cast<std::uint16_t>(q);
    }
    right[q] = static_cast<std::uint16_t>(pRight);
    parent[pRight] = static_cast<std::uint16_t>(q);
  }
  parent[q] = static_cast<std::uint16_t>(up);
  std::uint16_t* const link = right[up] == p ? right + up : left + up;
  *link = static_cast<std::uint16_t>(q);
  parent[p] = kNil;
}

// The lowest and highest key of every tree, and whether the latest insertion
// into a tree hung below one of them. Keys that arrive in rising or falling
// order (big-endian counters, sorted tables) turn a tree into one long chain
// that every walk would follow to its end; a key above the highest (below the
// lowest) can only go below that node, so it hangs there without a walk.
// Recorded insertions still walk: the walk decides between equally long
// matches on the way.
class Extremes {
public:
  enum : std::uint8_t { kElsewhere, kBelowHighest, kBelowLowest };

  void Clear() noexcept {
    for (unsigned b = 0; b < 256; ++b) {
      lowest_[b] = highest_[b] = kNil;
      latest_[b] = kElsewhere;
    }
  }

  // Inserts r without recording a match, from near where that is a node of
  // r's tree.
  template <bool kMoves>
  LZH_INLINE void InsertQuiet(const Tables& t, unsigned r, Near near = {}) noexcept {
    const unsigned b = t.ring[r];
    const unsigned latest = latest_[b];
    if (latest != kElsewhere) {
      const bool high = latest == kBelowHighest;
      const unsigned e = high ? highest_[b] : lowest_[b];
      if (e != kNil) {
        bool greater;
        const std::uint8_t* const key = t.ring + r;
        const unsigned i = SharedLength(Load64BE(key + kKeyWordAt[0]), key, t.ring + e, 0, greater);
        if (i < MaxMatch && greater == high) {
          t.treeLeft[r] = t.treeRight[r] = kNil;
          t.treeParent[r] = static_cast<std::uint16_t>(e);
          (high ? t.treeRight : t.treeLeft)[e] = static_cast<std::uint16_t>(r);
          (high ? highest_ : lowest_)[b] = static_cast<std::uint16_t>(r);
          return;
        }
      }
    }
    if (near.node != kNil && t.treeParent[near.node] != kNil && t.ring[near.node] == b) {
      TreeInsertNear<kMoves>(t, r, near);
    } else {
      TreeInsertQuiet<kMoves>(t, r);
    }
    Note(t, r);
  }

  // Inserts r and records its match.
  template <bool kMoves>
  LZH_INLINE void Insert(const Tables& t, unsigned r, MatchState& match) noexcept {
    TreeInsertImpl<kMoves>(t, r, match);
    Note(t, r);
  }

  // Takes over other's record of the tree of first byte b.
  void AdoptTree(const Extremes& other, unsigned b) noexcept {
    lowest_[b] = other.lowest_[b];
    highest_[b] = other.highest_[b];
    latest_[b] = other.latest_[b];
  }

  // Takes p out of its tree, if it is in one.
  LZH_INLINE void Remove(const Tables& t, unsigned p) noexcept {
    if (t.treeParent[p] == kNil) {
      return;
    }
    const unsigned b = t.ring[p];
    if (highest_[b] == p) {
      highest_[b] = static_cast<std::uint16_t>(NextLower(t, p));
    }
    if (lowest_[b] == p) {
      lowest_[b] = static_cast<std::uint16_t>(NextHigher(t, p));
    }
    TreeRemoveImpl(t, p);
  }

private:
  // After a walk has put r into its tree: r may be the new highest or lowest
  // key, or may have taken the place of either (an equal key).
  LZH_INLINE void Note(const Tables& t, unsigned r) noexcept {
    const unsigned b = t.ring[r];
    const unsigned hi = highest_[b];
    const unsigned lo = lowest_[b];
    if (hi == kNil) { // the tree was empty
      highest_[b] = lowest_[b] = static_cast<std::uint16_t>(r);
      latest_[b] = kElsewhere;
      return;
    }
    const unsigned up = t.treeParent[r];
    unsigned latest = kElsewhere;
    if (t.treeParent[hi] == kNil) {
      highest_[b] = static_cast<std::uint16_t>(r);
    } else if (up == hi && t.treeRight[hi] == r) {
      highest_[b] = static_cast<std::uint16_t>(r);
      latest = kBelowHighest;
    }
    if (t.treeParent[lo] == kNil) {
      lowest_[b] = static_cast<std::uint16_t>(r);
    } else if (up == lo && t.treeLeft[lo] == r) {
      lowest_[b] = static_cast<std::uint16_t>(r);
      latest = kBelowLowest;
    }
    latest_[b] = static_cast<std::uint8_t>(latest);
  }

  // The next lower key than the highest one, p; kNil when p is the only key.
  static unsigned NextLower(const Tables& t, unsigned p) noexcept {
    unsigned x = t.treeLeft[p];
    if (x == kNil) {
      const unsigned up = t.treeParent[p];
      return up > RingSize ? kNil : up; // p hung on the root slot
    }
    while (t.treeRight[x] != kNil) {
      x = t.treeRight[x];
    }
    return x;
  }

  // The next higher key than the lowest one, p; kNil when p is the only key.
  static unsigned NextHigher(const Tables& t, unsigned p) noexcept {
    unsigned x = t.treeRight[p];
    if (x == kNil) {
      const unsigned up = t.treeParent[p];
      return up > RingSize ? kNil : up;
    }
    while (t.treeLeft[x] != kNil) {
      x = t.treeLeft[x];
    }
    return x;
  }

  std::uint16_t lowest_[256];
  std::uint16_t highest_[256];
  std::uint8_t latest_[256];
};

} // namespace lzh::encode
