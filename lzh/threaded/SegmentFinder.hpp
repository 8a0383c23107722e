#pragma once
// The encoder's parse (encode::Parser) over an input that the threaded packer
// holds a stretch at a time: the parser reads through a view of one stretch
// in memory and asks for the next view when it runs off the end of one. Items
// come out as numbers instead of bits, so that another thread can code them.
// Internal to the coder: include only from lzh/.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "lzh/common/Engine.hpp"
#include "lzh/encode/MatchFinder.hpp"
#include "lzh/encode/Parser.hpp"

namespace lzh::threaded {

// The engine's shared vocabulary: tables, ring positions, inlining control.
using namespace lzh::common;

// One item of the parse: length << 12 | distance code for a match (length 3
// to 60), 1 << 12 | byte for a literal.
using Item = std::uint32_t;
LZH_INLINE Item MakeItem(unsigned length, unsigned low) noexcept { return length << 12 | low; }
LZH_INLINE unsigned ItemLength(Item item) noexcept { return item >> 12; }
LZH_INLINE unsigned ItemLow(Item item) noexcept { return item & 0xFFFU; }

// A worker's items, kept until the calling thread codes them: 3 bytes each
// (an item has 18 bits), a quarter less memory to fault in and give back
// than words. Item k may be read once it is published. Item k's bytes are
// bytes_[1 + 3k .. 4 + 3k): it is written as a 4-byte word there (whose
// last byte item k + 1 then overwrites) and read as the word one byte
// before, so that a read of a published item never touches a byte that a
// later item's write may still change.
class ItemBuffer {
public:
  static constexpr std::size_t kItemBytes = 3;

  // Room for `count` items; false when memory is short.
  bool Allocate(std::size_t count) noexcept {
    bytes_.reset(new (std::nothrow) std::uint8_t[count * kItemBytes + 2]);
    return bytes_ != nullptr;
  }
  void Release() noexcept { bytes_.reset(); }

  LZH_INLINE void Put(std::size_t k, Item item) noexcept {
    std::uint8_t* const at = bytes_.get() + 1 + k * kItemBytes;
    at[0] = static_cast<std::uint8_t>(item);
    at[1] = static_cast<std::uint8_t>(item >> 8);
    at[2] = static_cast<std::uint8_t>(item >> 16);
    at[3] = 0;
  }
  LZH_INLINE Item operator[](std::size_t k) const noexcept {
    const std::uint8_t* const at = bytes_.get() + k * kItemBytes;
    return (Item{at[0]} | Item{at[1]} << 8 | Item{at[2]} << 16 | Item{at[3]} << 24) >> 8;
  }

private:
  std::unique_ptr<std::uint8_t[]> bytes_;
};

// The state of the trees that decides every later search: each ring position's
// children when it is in a tree (zero when it is not: the links of a position
// outside every tree are stale and never read again) and the 256 root slots.
// The ring itself needs no copy: at any position it holds the input's last
// 4096 bytes.
struct TreeImage {
  std::uint16_t left[RingSize];
  std::uint16_t right[RingSize];
  std::uint16_t root[256];
};

inline void TakeImage(const Tables& t, TreeImage& image) noexcept {
  for (unsigned p = 0; p < RingSize; ++p) {
    const bool in = t.treeParent[p] != kNil;
    image.left[p] = in ? t.treeLeft[p] : 0;
    image.right[p] = in ? t.treeRight[p] : 0;
  }
  std::memcpy(image.root, t.treeRight + RingSize + 1, sizeof image.root);
}

// Marks in `differ` (and clears the rest of it) the first bytes whose trees
// differ between images a and b, taken at the same position of the same
// input, where the ring is `ring` (a position belongs to the tree of the
// byte in its slot, or to none). A tree is its root and its members' links,
// so the parents need no comparing: a position that is in a tree in one
// image and not in the other is linked to from a root or from a member that
// is linked otherwise (or not in the tree) in the other image.
inline void DifferingTrees(const TreeImage& a, const TreeImage& b, const std::uint8_t* ring, bool* differ) noexcept {
  std::memset(differ, 0, 256);
  for (unsigned p = 0; p < RingSize; ++p) {
    if (((a.left[p] ^ b.left[p]) | (a.right[p] ^ b.right[p])) != 0) {
      differ[ring[p]] = true;
    }
  }
  for (unsigned c = 0; c < 256; ++c) {
    differ[c] = differ[c] || a.root[c] != b.root[c];
  }
}

// A stretch of the input in memory: data[0] is the input byte at `from`,
// data[to - from - 1] the one before `to`.
struct InputView {
  const std::uint8_t* data = nullptr;
  std::int64_t from = 0;
  std::int64_t to = 0;
};

// The parser over an input held in views, the state that a worker hands on
// to the calling thread. Position x is the parser's.
class SegmentFinder {
public:
  // At the input's start, as the one-thread encoder starts. The view starts
  // at 0 and holds the first 60 bytes (or all of a shorter input).
  void StartExact(const Tables& t, const InputView& view, std::int64_t size) {
    Bind(view, size);
    ViewInput in(view_, size_, 0, NoNextView);
    parser_.Start(t, in);
    read_ = in.Read();
  }

  // Cold start at offset `from` (from >= 4036, from + 60 <= size): see
  // encode::Parser::StartCold. The view holds from - 4036 .. from + 60.
  void StartCold(const Tables& t, const InputView& view, std::int64_t size, std::int64_t from) noexcept {
    Bind(view, size);
    parser_.StartCold(t, view.data + (from - kFirstWrite - view.from), from);
    read_ = from + MaxMatch;
  }

  // Moves over the positions up to `to` (to + 60 <= size) without parsing;
  // `to` is then an item start. The view holds the bytes up to to + 60.
  void WarmTo(std::int64_t to) {
    ViewInput in(view_, size_, read_, NoNextView);
    parser_.SkipTo(in, to);
    read_ = in.Read();
  }

  // WarmTo, with the trees of the first bytes that `early` does not mark
  // filled only from `from` on (encode::Parser::SkipToSparse).
  void WarmToSparse(std::int64_t from, std::int64_t to, const bool* early) {
    ViewInput in(view_, size_, read_, NoNextView);
    parser_.SkipToSparse(in, from, to, early);
    read_ = in.Read();
  }

  // Parser::Run over the views. When the next byte to read, at position p
  // (< size), lies beyond the view, next(p, view) must set a view that holds
  // it and return true; false ends the input there (the caller then has to
  // throw the results away).
  template <class Emit, class At, class Stop, class Next>
  bool Run(Emit&& emit, At&& at, Stop&& stop, Next&& next) {
    ViewInput in(view_, size_, read_, next);
    const bool ended = parser_.Run(in, emit, at, stop);
    read_ = in.Read();
    return ended;
  }

  // encode::Parser::Follow over the views, with next as for Run.
  template <class ItemAt, class Emit, class At, class Done, class Next>
  std::size_t Follow(std::size_t count, ItemAt&& item, const bool* kept, Emit&& emit, At&& at, Done&& done,
                     Next&& next) {
    ViewInput in(view_, size_, read_, next);
    const std::size_t followed = parser_.Follow(in, count, item, kept, emit, at, done);
    read_ = in.Read();
    return followed;
  }

  // encode::Parser::AdoptTrees: other stands at the same position.
  void AdoptTrees(const SegmentFinder& other, const bool* which) noexcept { parser_.AdoptTrees(other.parser_, which); }

  [[nodiscard]] std::int64_t Position() const noexcept { return read_ - parser_.Lookahead(); }
  [[nodiscard]] const Tables& TablesInUse() const noexcept { return parser_.TablesInUse(); }

private:
  // The parser's input: the bytes of the view from position p on, and the
  // next view from `next` where the input goes on beyond it.
  template <class Next>
  class ViewInput {
  public:
    ViewInput(InputView& view, std::int64_t size, std::int64_t p, Next& next) noexcept
        : view_(view), size_(size), next_(next) {
      Point(p);
    }

    LZH_INLINE bool Fetch(std::uint8_t& byte) {
      if (in_ == end_ && !Refill()) {
        return false;
      }
      byte = *in_++;
      return true;
    }

    [[nodiscard]] std::int64_t Read() const noexcept { return view_.from + (in_ - view_.data); }

  private:
    LZH_INLINE bool Refill() {
      const std::int64_t p = Read();
      if (p >= size_ || !next_(p, view_)) {
        return false;
      }
      Point(p);
      return true;
    }

    void Point(std::int64_t p) noexcept {
      in_ = view_.data + (p - view_.from);
      end_ = view_.data + (std::min(size_, view_.to) - view_.from);
    }

    InputView& view_;
    std::int64_t size_;
    Next& next_;
    const std::uint8_t* in_ = nullptr;
    const std::uint8_t* end_ = nullptr;
  };

  // Set-up and warm-up read only what the view holds.
  static bool NoNextView(std::int64_t /*p*/, InputView& /*view*/) noexcept { return false; }

  void Bind(const InputView& view, std::int64_t size) noexcept {
    view_ = view;
    size_ = size;
  }

  encode::PinnedParser parser_;
  InputView view_;
  std::int64_t size_ = 0;
  std::int64_t read_ = 0; // the input bytes that the parser has read
};

} // namespace lzh::threaded
