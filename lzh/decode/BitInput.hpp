#pragma once
// Bit input: the byte-at-a-time reader that keeps the source calls of the
// callback contract, the word-wide reader over a block in memory, and the
// word-wide reader over a block served a piece at a time.
// Internal to the coder: include only from lzh/.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lzh/common/Engine.hpp"
#include "lzh/decode/BlockSource.hpp"

namespace lzh::decode {

// The engine's shared vocabulary: tables, ring positions, inlining control.
using namespace lzh::common;

// Reads exactly as the byte-at-a-time decoder does: before every read it
// fetches bytes until at least 9 bits are held, one source call per byte. This
// keeps the number and order of source calls that a callback can observe.
// Fetch(std::uint8_t&) returns false when the source delivered nothing.
template <class Fetch>
class LazyBitReader {
public:
  static constexpr bool kFast = false;
  explicit LazyBitReader(Fetch& fetch) noexcept : fetch_(&fetch) {}

  LZH_INLINE unsigned Bit() {
    Refill();
    const unsigned b = (buf_ >> 15) & 1U;
    buf_ = (buf_ << 1) & 0xFFFFU;
    --count_;
    ++used_;
    return b;
  }

  LZH_INLINE unsigned Byte() {
    Refill();
    const unsigned b = buf_ >> 8;
    buf_ = (buf_ << 8) & 0xFFFFU;
    count_ -= 8;
    used_ += 8;
    return b;
  }

  LZH_INLINE void Prepare() noexcept {}

  [[nodiscard]] std::int64_t BitsUsed() const noexcept { return used_; }

private:
  LZH_INLINE void Refill() {
    while (count_ <= 8) {
      std::uint8_t v = 0;
      if (!(*fetch_)(v)) {
        v = 0;
      }
      buf_ |= unsigned{v} << (8 - count_);
      count_ += 8;
    }
  }

  Fetch* fetch_;
  unsigned buf_ = 0;   // held bits, left-aligned in 16 bits
  unsigned count_ = 0; // number of held bits
  std::int64_t used_ = 0;
};

// The 64-bit window of the word-wide readers: the held bits, left-aligned,
// the unread bytes [p_, end_) and the zero bytes read past the end of the
// block. The readers differ only in where the bytes come from.
class WordWindow {
public:
  static constexpr bool kFast = true;

  LZH_INLINE unsigned Bit() noexcept {
    const auto b = static_cast<unsigned>(buf_ >> 63);
    buf_ <<= 1;
    --count_;
    return b;
  }

  // The next n (1..16) bits as a number, first bit most significant.
  LZH_INLINE unsigned Bits(unsigned n) noexcept {
    const auto v = static_cast<unsigned>(buf_ >> (64 - n));
    buf_ <<= n;
    count_ -= n;
    return v;
  }
  LZH_INLINE unsigned Peek8() const noexcept { return static_cast<unsigned>(buf_ >> 56); }
  // The next n (1..16) bits without using them.
  LZH_INLINE unsigned Peek(unsigned n) const noexcept { return static_cast<unsigned>(buf_ >> (64 - n)); }
  LZH_INLINE unsigned Byte() noexcept { return Bits(8); }

protected:
  WordWindow(const std::uint8_t* p, const std::uint8_t* end) noexcept : p_(p), end_(end) {}

  // True when 8 unread bytes are at hand for FillWord.
  [[nodiscard]] LZH_INLINE bool WordAtHand() const noexcept { return end_ - p_ >= 8; }

  // The refill before each item (an item needs at most 23 + 14 bits: no
  // code in a model limited to a root count of 0x8000 is deeper than 22
  // levels), when WordAtHand.
  //
  // It does not first ask whether a refill is needed (that branch is a coin
  // toss): with 56 or more bits held it ORs into the window bits that are
  // already there, the same stream bits at the same places, and moves
  // nothing. So the bits below the held ones are zero or the stream's own
  // next bits, and every refill may OR them in again.
  LZH_INLINE void FillWord() noexcept {
    std::uint64_t v;
    std::memcpy(&v, p_, 8);
    v = __builtin_bswap64(v);
    buf_ |= v >> count_;
    p_ += (63 - count_) >> 3;
    count_ |= 56;
  }

  // The refill a byte at a time, zero bytes past [p_, end_). Inline, like
  // everything here (but see LZH_REFILL): a call taking the reader's address
  // would make the compiler keep its fields in memory throughout the loop.
  LZH_REFILL void FillBytes() noexcept {
    while (count_ <= 56) {
      std::uint64_t v = 0;
      if (p_ < end_) {
        v = *p_++;
      } else {
        ++zeros_;
      }
      buf_ |= v << (56 - count_);
      count_ += 8;
    }
  }

  const std::uint8_t* p_;
  const std::uint8_t* end_;
  std::uint64_t buf_ = 0; // held bits, left-aligned
  unsigned count_ = 0;
  std::int64_t zeros_ = 0; // zero bytes read past the end
};

// Reads a memory block; past the end of the block it reads zero bits, as the
// byte-at-a-time reader does with an exhausted source.
class WordBitReader : public WordWindow {
public:
  WordBitReader(const std::uint8_t* data, std::size_t size) noexcept : WordWindow(data, data + size), begin_(data) {}

  LZH_INLINE void Prepare() noexcept {
    if (WordAtHand()) {
      FillWord();
    } else {
      FillBytes();
    }
  }

  [[nodiscard]] std::int64_t BitsUsed() const noexcept {
    return (static_cast<std::int64_t>(p_ - begin_) + zeros_) * 8 - count_;
  }

private:
  const std::uint8_t* begin_;
};

// The window through which a SourcedBitReader sees a block that is read a
// piece at a time: a fixed buffer, the source, and how far the block has
// been read. It lives outside the reader, which the decoding loop copies into
// registers.
struct SourceWindow {
  BlockSource* source = nullptr;
  std::uint8_t* buffer = nullptr;
  std::size_t capacity = 0;
  std::int64_t left = 0;    // block bytes the source has not served yet
  std::int64_t dropped = 0; // bytes that left the front of the buffer
  std::int64_t watch = -1;  // the block offset of one byte to keep as it goes by
  std::uint8_t watched = 0; // that byte, once served
};

// Moves the unread bytes [p, end) to the front of the window's buffer and
// fills it up from the source, never past the block: one request, and more
// only while fewer than 8 bytes are held (a source may serve small pieces).
// Returns the new end; the unread bytes then start at w.buffer.
LZH_COLD inline const std::uint8_t* RefillWindow(SourceWindow& w, const std::uint8_t* p, const std::uint8_t* end) {
  const auto keep = static_cast<std::size_t>(end - p);
  w.dropped += p - w.buffer;
  std::memmove(w.buffer, p, keep);
  std::uint8_t* fill = w.buffer + keep;
  do {
    const std::int64_t room = static_cast<std::int64_t>(w.capacity) - (fill - w.buffer);
    const auto want = static_cast<std::int32_t>(w.left < room ? w.left : room);
    if (want <= 0) {
      break;
    }
    const std::int32_t got = w.source->Read(fill, want);
    if (got <= 0) {
      w.left = 0; // a source that has nothing more ends the block here
      break;
    }
    const std::int64_t at = w.dropped + (fill - w.buffer); // the block offset of fill
    if (w.watch >= at && w.watch < at + got) {
      w.watched = fill[w.watch - at];
    }
    w.left -= got;
    fill += got;
  } while (fill - w.buffer < 8);
  return fill;
}

// The word-wide reader over a block that a BlockSource serves a piece at a
// time through a bounded window: the same bits as WordBitReader on the whole
// block in memory, and zero bits past its end. The hot path is the same
// test as WordBitReader's; only an empty window calls the source.
class SourcedBitReader : public WordWindow {
public:
  explicit SourcedBitReader(SourceWindow& window) noexcept : WordWindow(window.buffer, window.buffer), w_(&window) {}

  LZH_INLINE void Prepare() {
    if (WordAtHand()) {
      FillWord();
    } else {
      SlowRefill();
    }
  }

  [[nodiscard]] std::int64_t BitsUsed() const noexcept {
    return (w_->dropped + static_cast<std::int64_t>(p_ - w_->buffer) + zeros_) * 8 - count_;
  }

private:
  void SlowRefill() {
    if (w_->left > 0) {
      end_ = RefillWindow(*w_, p_, end_);
      p_ = w_->buffer;
    }
    FillBytes();
  }

  SourceWindow* w_;
};

} // namespace lzh::decode
