#pragma once
// The encoder's parse: the match finder moved over the input one position at
// a time, and the greedy choice of items that its matches drive. Every packing
// path runs this one machine: the one-thread encoder over a whole input, the
// threaded packer's workers over stretches of it, and its calling thread on
// from where a worker stopped. So the threaded stream is the one-thread stream
// by construction, not by copies kept equal.
// Internal to the coder: include only from lzh/.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lzh/common/Engine.hpp"
#include "lzh/encode/MatchFinder.hpp"

namespace lzh::encode {

// The engine's shared vocabulary: tables, ring positions, inlining control.
using namespace lzh::common;

// Input concept: bool Fetch(std::uint8_t&), false when the input has ended
// (and on every later call); std::int64_t Read() const, the bytes fetched.
//
// Position x is the input offset whose key was inserted last; at an item
// start the match for x is ready in `match`. The parser has read its
// lookahead beyond x: x is the bytes read less the lookahead, so the hot loop
// keeps no count of its own. The same ring position stands for offset x in
// every run (4036 + x modulo 4096), so two parsers over the same input can
// be compared position by position.
template <bool kMoves>
class BasicParser {
public:
  // Set-up at the input's start: spaces behind it, the lookahead and the
  // mirror cleared (so the same input always gives the same stream), up to
  // 60 bytes read ahead, 60 preliminary insertions and the first; x = 0.
  template <class Input>
  void Start(const Tables& t, Input& in) {
    t_ = t;
    TreeInitImpl(t);
    forest_.Clear();
    PrimeRing(t.ring, kRingBytes);
    at_ = Cursor{0, kFirstWrite, 0};
    std::uint8_t c;
    while (at_.n < MaxMatch && in.Fetch(c)) {
      t.ring[kFirstWrite + static_cast<unsigned>(at_.n)] = c;
      ++at_.n;
    }
    for (unsigned i = 1; i <= MaxMatch; ++i) {
      forest_.template Insert<kMoves>(t, at_.r - i, match);
    }
    forest_.template Insert<kMoves>(t, at_.r, match);
  }

  // Cold start at offset `from` (from >= 4036, with 60 more input bytes
  // after it): empty trees, the ring as the parse holds it there (every slot
  // then holds an input byte, and so does the mirror), and the key of `from`
  // inserted. window[k] is the input byte at from - 4036 + k, k < 4096.
  void StartCold(const Tables& t, const std::uint8_t* window, std::int64_t from) noexcept {
    t_ = t;
    TreeInitImpl(t);
    forest_.Clear();
    const auto first = static_cast<unsigned>(from);
    for (unsigned k = 0; k < RingSize; ++k) {
      t.ring[(first + k) & kRingMask] = window[k];
    }
    std::memcpy(t.ring + RingSize, t.ring, MaxMatch - 1);
    const unsigned r = (kFirstWrite + first) & kRingMask;
    at_ = Cursor{(r + MaxMatch) & kRingMask, r, MaxMatch};
    forest_.template InsertQuiet<kMoves>(t, r);
  }

  // Moves over the positions up to `to` without parsing (the input holds
  // the bytes up to to + 60); the key of `to` is inserted with its match, so
  // `to` is an item start.
  template <class Input>
  void SkipTo(Input& in, std::int64_t to) {
    std::uint8_t c;
    Near near;
    while (Position(in) < to && in.Fetch(c)) {
      Step(t_, at_, c);
      if (Position(in) < to) {
        near = InsertSkipped(at_.r, near);
      } else {
        forest_.template Insert<kMoves>(t_, at_.r, match);
      }
    }
  }

  // SkipTo with trees that start filling at different positions: before
  // `from`, only the keys whose first byte `early` marks go into their
  // trees; the others' trees stay empty until `from`, as after a cold start
  // there. (The ring takes every byte.)
  template <class Input>
  void SkipToSparse(Input& in, std::int64_t from, std::int64_t to, const bool* early) {
    std::uint8_t c;
    Near near;
    while (Position(in) < from && in.Fetch(c)) {
      Step(t_, at_, c);
      near = early[t_.ring[at_.r]] ? InsertSkipped(at_.r, near) : Near{};
    }
    SkipTo(in, to);
  }

  // The parse, item by item. Before each item stop(x) may end the run at
  // that item start (result false); emit(length, low) receives each item: a
  // literal as 1 and its byte, a match (length 3 to 60) as its length and
  // distance code; at(x) is called after every position moved over. Returns
  // true when the input has ended (the whole parse is out).
  template <class Input, class Emit, class At, class Stop>
  bool Run(Input& in, Emit&& emit, At&& at, Stop&& stop) {
    // The moving parts live in locals for the loop (the callbacks could
    // otherwise make the compiler reload them after every call) and go back
    // into the object on the way out.
    const Tables t = t_;
    const std::uint8_t* const ring = t.ring;
    Cursor c = at_;
    MatchState m = match;
    bool ended = true;
    do {
      if (stop(in.Read() - c.n)) {
        ended = false;
        break;
      }
      if (static_cast<int>(m.len) > c.n) {
        m.len = static_cast<unsigned>(c.n);
      }
      if (m.len <= MatchThreshold) {
        m.len = 1;
        emit(1U, unsigned{ring[c.r]});
      } else {
        emit(m.len, m.pos);
      }
      const unsigned advance = m.len;
      unsigned i = 0;
      while (i < advance) {
        std::uint8_t byte;
        if (!in.Fetch(byte)) {
          break;
        }
        Step(t, c, byte);
        // Only the match of the item's last position decides the next item.
        if (i + 1 < advance) {
          forest_.template InsertQuiet<kMoves>(t, c.r, NearAfter(t, (c.r - 1) & kRingMask));
        } else {
          forest_.template Insert<kMoves>(t, c.r, m);
        }
        ++i;
        at(in.Read() - c.n);
      }
      // The input has ended: move over what is left in the lookahead.
      while (i < advance) {
        ++i;
        forest_.Remove(t, c.s);
        Advance(c);
        --c.n;
        if (c.n != 0) {
          forest_.template Insert<kMoves>(t, c.r, m);
        }
        at(in.Read() - c.n);
      }
    } while (c.n > 0);
    at_ = c;
    match = m;
    return ended;
  }

  // Follows a parse that another finder made over the same input, from an
  // item start that both parses share. The other finder's trees are known to
  // agree with the true ones except for those of the first bytes that `kept`
  // marks: only those trees are kept up here (the others go stale), and
  // only at an item start whose key falls into one of them does this
  // finder's own match count. The item's length does not depend on that:
  // the longest match is with the key's next lower or next higher key, which
  // every walk to its place passes, whatever the tree's shape; only which of
  // several equally long matches wins does (the nearest of those on the
  // walk). item(k, length, low) gives the other finder's item k of `count`;
  // emit(length, low) receives each item of the true parse; at(x) is called
  // after every position moved over and may clear marks in `kept` (never set
  // one); done() before each item ends the run there when it holds. Returns
  // the items followed: count, or fewer where done() held or this finder's
  // match differs in length from the other finder's item (which the above
  // rules out).
  template <class Input, class ItemAt, class Emit, class At, class Done>
  std::size_t Follow(Input& in, std::size_t count, ItemAt&& item, const bool* kept, Emit&& emit, At&& at, Done&& done) {
    const Tables t = t_;
    const std::uint8_t* const ring = t.ring;
    Cursor c = at_;
    MatchState m = match;
    std::size_t k = 0;
    for (; k < count && c.n > 0 && !done(); ++k) {
      unsigned length;
      unsigned low;
      item(k, length, low);
      if (kept[ring[c.r]]) {
        unsigned own = static_cast<int>(m.len) > c.n ? static_cast<unsigned>(c.n) : m.len;
        own = own <= MatchThreshold ? 1U : own;
        if (own != length) {
          break;
        }
        low = own == 1 ? unsigned{ring[c.r]} : m.pos;
      }
      emit(length, low);
      unsigned i = 0;
      while (i < length) {
        std::uint8_t byte;
        if (!in.Fetch(byte)) {
          break;
        }
        LeaveKept(t, c.s, kept);
        Put(t, c, byte);
        if (kept[ring[c.r]]) {
          if (i + 1 < length) {
            forest_.template InsertQuiet<kMoves>(t, c.r, NearAfter(t, (c.r - 1) & kRingMask));
          } else {
            forest_.template Insert<kMoves>(t, c.r, m);
          }
        }
        ++i;
        at(in.Read() - c.n);
      }
      // The input has ended: move over what is left in the lookahead.
      while (i < length) {
        ++i;
        LeaveKept(t, c.s, kept);
        Advance(c);
        --c.n;
        if (c.n != 0 && kept[ring[c.r]]) {
          forest_.template Insert<kMoves>(t, c.r, m);
        }
        at(in.Read() - c.n);
      }
    }
    at_ = c;
    match = m;
    return k;
  }

  // Takes over from `other`, which stands at the same position of the same
  // input, the trees of the first bytes that `which` marks, with what the
  // finder knows of them, and its match where the key here is in one.
  void AdoptTrees(const BasicParser& other, const bool* which) noexcept {
    const Tables& from = other.t_;
    for (unsigned p = 0; p < RingSize; ++p) {
      if (which[t_.ring[p]]) {
        t_.treeParent[p] = from.treeParent[p];
        t_.treeLeft[p] = from.treeLeft[p];
        t_.treeRight[p] = from.treeRight[p];
      }
    }
    for (unsigned b = 0; b < 256; ++b) {
      if (which[b]) {
        t_.treeRight[RingSize + 1 + b] = from.treeRight[RingSize + 1 + b];
        forest_.AdoptTree(other.forest_, b);
      }
    }
    if (which[t_.ring[at_.r]]) {
      match = other.match;
    }
  }

  // The fewest bytes that a key must share with its parent for the key one
  // position on to be inserted from the parent's successor rather than
  // from the root (measured inside items at one thread: 3 and 5 are about
  // 3% slower on tables, 7 2-7% slower on every corpus).
  static constexpr unsigned kNearFrom = 4;

  // The bytes read beyond position x.
  [[nodiscard]] int Lookahead() const noexcept { return at_.n; }
  [[nodiscard]] const Tables& TablesInUse() const noexcept { return t_; }

  MatchState match;

private:
  // Where the parse stands: s is the slot the next byte goes into, 4036
  // behind r, the ring position of x; n bytes of lookahead are read (fewer
  // at the end of the input).
  struct Cursor {
    unsigned s;
    unsigned r;
    int n;
  };

  // Position x on an input that has served in.Read() bytes to this parser.
  template <class Input>
  [[nodiscard]] std::int64_t Position(const Input& in) const noexcept {
    return in.Read() - at_.n;
  }

  LZH_INLINE static void Advance(Cursor& c) noexcept {
    c.s = (c.s + 1) & kRingMask;
    c.r = (c.r + 1) & kRingMask;
  }

  // One position on: the oldest key leaves before its first byte changes,
  // its slot (and the mirror of the first 59) takes the next input byte.
  LZH_INLINE void Step(const Tables& t, Cursor& c, std::uint8_t byte) noexcept {
    forest_.Remove(t, c.s);
    Put(t, c, byte);
  }

  // The slot that the oldest key has left takes the next input byte (and
  // the mirror of the first 59 slots with it).
  LZH_INLINE static void Put(const Tables& t, Cursor& c, std::uint8_t byte) noexcept {
    t.ring[c.s] = byte;
    if (c.s < MaxMatch - 1) {
      t.ring[RingSize + c.s] = byte;
    }
    Advance(c);
  }

  // Where to insert r + 1 from, r being in its tree: r's parent is its
  // next lower or next higher key, and where the two share kNearFrom bytes
  // or more, the keys one position on share one byte less and lie as close
  // together in their tree (when r + 1 starts with the same byte as r),
  // with no key between them; kNil where they share fewer. Inside an item
  // this beats the key that the item matched, shifted along with it, even
  // where that one shares more bytes (measured: taking it where r's parent
  // shares fewer, or where it shares more, was 0.4-3% slower): the climb
  // from a node costs the keys that lie between the two in the tree. The
  // keys one on sort as r's and its parent's do: they differ at the same
  // byte, one place earlier.
  LZH_INLINE static Near NearAfter(const Tables& t, unsigned r) noexcept {
    const unsigned up = t.treeParent[r];
    if (up >= RingSize) {
      return {}; // r hangs on its tree's root slot
    }
    bool greater;
    const std::uint8_t* const key = t.ring + r;
    const unsigned shared = SharedLength(Load64BE(key + kKeyWordAt[0]), key, t.ring + up, 0, greater);
    // Equal keys (a stale parent, where a finder follows another) say
    // nothing of the order one on.
    if (shared < kNearFrom || shared == MaxMatch) {
      return {};
    }
    return {(up + 1) & kRingMask, greater};
  }

  // Inserts position r, moved over without parsing, from near (none: from
  // the root), and returns where to insert r + 1 from.
  LZH_INLINE Near InsertSkipped(unsigned r, Near near) noexcept {
    forest_.template InsertQuiet<kMoves>(t_, r, near);
    return NearAfter(t_, r);
  }

  // The oldest key leaves slot s (Follow): out of its tree when that one is
  // kept; else the slot is only marked as in no tree, so that the kept
  // trees' images read it as every other finder does.
  LZH_INLINE void LeaveKept(const Tables& t, unsigned s, const bool* kept) noexcept {
    if (kept[t.ring[s]]) {
      forest_.Remove(t, s);
    } else {
      t.treeParent[s] = static_cast<std::uint16_t>(kNil);
    }
  }

  Tables t_;
  Extremes forest_;
  Cursor at_{};
};

// kMoves: every step of a walk down a tree as pinned conditional moves
// (TakeSide), for the threaded packer's loops, where GCC otherwise turns
// them into a jump: elf.bin at -j 2, 18.1M mispredicted branches against
// 12.6M pinned (branch simulation), and 5-10% less time. In the
// one-thread encoder's loop GCC keeps most of them conditional moves in
// fewer instructions: pinned there, elf.bin ran 6.6% more instructions,
// and windows.bin and table.bin 2-3% slower. So there they are left to it.
using Parser = BasicParser<false>;
using PinnedParser = BasicParser<true>;

} // namespace lzh::encode
