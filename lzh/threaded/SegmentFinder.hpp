#pragma once
// The encoder's match finder and parse as a machine that can start anywhere
// in an input: exactly at its start (the one-thread encoder's set-up), or
// cold, with empty trees, at any later position. It reads the input through
// a view of one stretch held in memory, and asks for the next view when it
// runs off the end of one. Items come out as numbers instead of bits, so
// that another thread can code them.
// Internal to the coder: include only from lzh/.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "lzh/common/Engine.hpp"
#include "lzh/encode/MatchFinder.hpp"

namespace lzh::threaded {

// The engine's shared vocabulary: tables, ring positions, inlining control.
using namespace lzh::common;

// One item of the parse: length << 12 | distance code for a match (length 3
// to 60), 1 << 12 | byte for a literal.
using Item = std::uint32_t;
LZH_INLINE unsigned ItemLength(Item item) noexcept { return item >> 12; }
LZH_INLINE unsigned ItemLow(Item item) noexcept { return item & 0xFFFU; }

// The state of the trees that decides every later search: each ring position's
// links when it is in a tree (zero when it is not: the links of a position
// outside every tree are stale and never read again) and the 256 root slots.
// The ring itself needs no copy: at any position it holds the input's last
// 4096 bytes.
struct TreeImage {
  std::uint16_t parent[RingSize];
  std::uint16_t left[RingSize];
  std::uint16_t right[RingSize];
  std::uint16_t root[256];
};

inline void TakeImage(const Tables& t, TreeImage& image) noexcept {
  for (unsigned p = 0; p < RingSize; ++p) {
    const std::uint16_t up = t.treeParent[p];
    const bool in = up != kNil;
    image.parent[p] = up;
    image.left[p] = in ? t.treeLeft[p] : 0;
    image.right[p] = in ? t.treeRight[p] : 0;
  }
  std::memcpy(image.root, t.treeRight + RingSize + 1, sizeof image.root);
}

inline bool SameImage(const TreeImage& a, const TreeImage& b) noexcept { return std::memcmp(&a, &b, sizeof a) == 0; }

// A stretch of the input in memory: data[0] is the input byte at `from`,
// data[to - from - 1] the one before `to`.
struct InputView {
  const std::uint8_t* data = nullptr;
  std::int64_t from = 0;
  std::int64_t to = 0;
};

// The encoder's loop (PackLoop) over an input, stepwise. Position x is the
// input offset whose key was inserted last; at an item start the match for x
// is ready in `match`. The same ring position stands for offset x in every
// run (4036 + x modulo 4096), so two finders over the same input can be
// compared position by position.
class SegmentFinder {
public:
  // As PackLoop starts: spaces behind the input, lookahead and mirror cleared,
  // 60 preliminary insertions and the first; x = 0. The view starts at 0 and
  // holds the first 60 bytes (or all of a shorter input).
  void StartExact(const Tables& t, const InputView& view, std::int64_t size) noexcept {
    Bind(t, view, size);
    encode::TreeInitImpl(t);
    forest_.Clear();
    std::memset(t.ring, ' ', kFirstWrite);
    std::memset(t.ring + kFirstWrite, 0, kRingBytes - kFirstWrite);
    s_ = 0;
    r_ = kFirstWrite;
    n_ = static_cast<int>(size < MaxMatch ? size : MaxMatch);
    std::memcpy(t.ring + kFirstWrite, view.data, static_cast<std::size_t>(n_));
    fetched_ = n_;
    x_ = 0;
    for (unsigned i = 1; i <= MaxMatch; ++i) {
      forest_.Insert(t, r_ - i, match);
    }
    forest_.Insert(t, r_, match);
  }

  // Cold start at offset `from` (from >= 4036, from + 60 <= size): empty
  // trees, the ring as the encoder holds it there (every slot then holds an
  // input byte, and so does the mirror), and the key of `from` inserted. The
  // view holds from - 4036 .. from + 60.
  void StartCold(const Tables& t, const InputView& view, std::int64_t size, std::int64_t from) noexcept {
    Bind(t, view, size);
    encode::TreeInitImpl(t);
    forest_.Clear();
    for (std::int64_t k = from - kFirstWrite; k < from + MaxMatch; ++k) {
      t.ring[static_cast<unsigned>(kFirstWrite + k) & kRingMask] = view.data[k - view.from];
    }
    std::memcpy(t.ring + RingSize, t.ring, MaxMatch - 1);
    r_ = static_cast<unsigned>(kFirstWrite + from) & kRingMask;
    s_ = (r_ + MaxMatch) & kRingMask;
    n_ = MaxMatch;
    fetched_ = from + MaxMatch;
    x_ = from;
    forest_.InsertQuiet(t, r_);
  }

  // Moves over the positions up to `to` (to + 60 <= size) without parsing;
  // the key of `to` is inserted with its match, so `to` is an item start.
  // The view holds the bytes up to to + 60.
  void WarmTo(std::int64_t to) noexcept {
    while (x_ < to) {
      Shift(view_.data[fetched_ - view_.from]);
      ++fetched_;
      if (x_ < to) {
        forest_.InsertQuiet(t_, r_);
      } else {
        forest_.Insert(t_, r_, match);
      }
    }
  }

  // The parse, item by item, exactly as PackLoop makes it. Before each item
  // stop(x) may end the run at that item start (result false); emit(item)
  // receives each item; at(x) is called after every position moved over.
  // When the next byte to read, at position p (< size), lies beyond the
  // view, next(p, view) must set a view that holds it and return true; false
  // ends the input there (the caller then has to throw the results away).
  // Returns true when the input has ended (the whole parse is out).
  template <class Emit, class At, class Stop, class Next>
  bool Run(Emit&& emit, At&& at, Stop&& stop, Next&& next) {
    // The moving parts live in locals for the loop (the callbacks could
    // otherwise make the compiler reload them after every call) and go back
    // into the object on the way out.
    const Tables t = t_;
    std::uint8_t* const ring = t.ring;
    const std::int64_t size = size_;
    unsigned s = s_;
    unsigned r = r_;
    int n = n_;
    // The next byte to read and the end of what the view holds of the input.
    const std::uint8_t* in = view_.data + (fetched_ - view_.from);
    const std::uint8_t* inEnd = view_.data + (std::min(size, view_.to) - view_.from);
    std::int64_t x = x_;
    encode::MatchState m = match;
    bool ended = true;
    do {
      if (stop(x)) {
        ended = false;
        break;
      }
      if (static_cast<int>(m.len) > n) {
        m.len = static_cast<unsigned>(n);
      }
      if (m.len <= MatchThreshold) {
        m.len = 1;
        emit(Item{1U << 12 | ring[r]});
      } else {
        emit(Item{m.len << 12 | m.pos});
      }
      const unsigned advance = m.len;
      unsigned i = 0;
      while (i < advance) {
        if (in == inEnd) {
          const std::int64_t p = view_.from + (in - view_.data);
          if (p >= size || !next(p, view_)) {
            break;
          }
          in = view_.data + (p - view_.from);
          inEnd = view_.data + (std::min(size, view_.to) - view_.from);
        }
        const std::uint8_t c = *in++;
        // s is 4036 behind r: its old key leaves before its first byte changes.
        forest_.Remove(t, s);
        ring[s] = c;
        if (s < MaxMatch - 1) {
          ring[RingSize + s] = c;
        }
        s = (s + 1) & kRingMask;
        r = (r + 1) & kRingMask;
        ++x;
        if (i + 1 < advance) {
          forest_.InsertQuiet(t, r);
        } else {
          forest_.Insert(t, r, m);
        }
        ++i;
        at(x);
      }
      // The input has ended: move over what is left in the lookahead.
      while (i < advance) {
        ++i;
        forest_.Remove(t, s);
        s = (s + 1) & kRingMask;
        r = (r + 1) & kRingMask;
        ++x;
        --n;
        if (n != 0) {
          forest_.Insert(t, r, m);
        }
        at(x);
      }
    } while (n > 0);
    s_ = s;
    r_ = r;
    n_ = n;
    fetched_ = view_.from + (in - view_.data);
    x_ = x;
    match = m;
    return ended;
  }

  [[nodiscard]] std::int64_t Position() const noexcept { return x_; }
  [[nodiscard]] const Tables& TablesInUse() const noexcept { return t_; }

  encode::MatchState match;

private:
  void Bind(const Tables& t, const InputView& view, std::int64_t size) noexcept {
    t_ = t;
    view_ = view;
    size_ = size;
  }

  // One position on: the oldest key leaves, its slot takes byte c.
  LZH_INLINE void Shift(std::uint8_t c) noexcept {
    forest_.Remove(t_, s_);
    t_.ring[s_] = c;
    if (s_ < MaxMatch - 1) {
      t_.ring[RingSize + s_] = c;
    }
    s_ = (s_ + 1) & kRingMask;
    r_ = (r_ + 1) & kRingMask;
    ++x_;
  }

  Tables t_;
  InputView view_;
  std::int64_t size_ = 0;
  encode::Extremes forest_;
  unsigned s_ = 0;
  unsigned r_ = 0;
  int n_ = 0;
  std::int64_t fetched_ = 0;
  std::int64_t x_ = 0;
};

} // namespace lzh::threaded
