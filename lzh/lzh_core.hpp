#pragma once
// The coder's engine, shared by the TBlockProc entry points (lzh.cpp) and the
// codec object (lzh_U1.cpp). Everything here is a template over where bytes
// come from and go to, so the codec object's memory source and sink inline
// into the hot loops while the general callback entry still works for any
// bound callback. Internal to the lzh unit: include only from lzh/*.cpp.
//
// The working tables are the unit-level ones of lzh.hpp; the loops copy the
// references into a Tables struct so the compiler can keep them in registers.
#include <cstdint>
#include <cstring>

#include "lzh/lzh.hpp"

namespace lzh::core {

#if defined(__GNUC__)
#define LZH_INLINE inline __attribute__((always_inline))
#define LZH_NOINLINE __attribute__((noinline))
#else
#define LZH_INLINE inline
#define LZH_NOINLINE
#endif

// Hides how a value was computed, so the compiler keeps it as it stands
// instead of re-associating the arithmetic around it.
template <class T>
LZH_INLINE void OpaqueToOptimizer(T& value) noexcept {
#if defined(__GNUC__)
  asm("" : "+r"(value));
#else
  (void)value;
#endif
}

inline constexpr unsigned kNil = TreeNil;
inline constexpr unsigned kRingMask = RingSize - 1;
inline constexpr unsigned kFirstWrite = RingSize - MaxMatch;       // 4036
inline constexpr std::size_t kRingBytes = RingSize + MaxMatch - 1; // 4155

// How a coding call ended, before the TBlockProc entries turn it into
// ElzhException and the codec object into false.
enum class Status : unsigned char { Ok, AllocFailed, FreeFailed };

// Obtain/release the seven tables; false where AllocTables/FreeTables raise.
[[nodiscard]] bool TryAllocTables() noexcept;
[[nodiscard]] bool TryFreeTables() noexcept;

// Releases the tables if an exception from a callback or the output stream
// leaves a coding call; the normal path releases them itself to see the result.
class FreeOnUnwind {
public:
  FreeOnUnwind() = default;
  FreeOnUnwind(const FreeOnUnwind&) = delete;
  FreeOnUnwind& operator=(const FreeOnUnwind&) = delete;
  ~FreeOnUnwind() {
    if (armed_) {
      (void)TryFreeTables();
    }
  }
  void Disarm() noexcept { armed_ = false; }

private:
  bool armed_ = true;
};

struct Tables {
  std::uint16_t* treeLeft;
  std::uint16_t* treeParent;
  std::uint16_t* treeRight;
  std::uint8_t* ring;
  std::uint16_t* freq;
  std::uint16_t* parent;
  std::uint16_t* child;

  static Tables Current() noexcept { return {TreeLeft, TreeParent, TreeRight, RingBuf, Freq, Parent, Child}; }
};

// ---------------------------------------------------------------------------
// Adaptive Huffman model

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
  // Gather the leaves at the bottom, in their order, with halved counts
  // (rounded up so that no leaf drops to 0).
  unsigned j = 0;
  for (unsigned n = 0; n < NodeCount; ++n) {
    if (child[n] >= NodeCount) {
      freq[j] = static_cast<std::uint16_t>((unsigned{freq[n]} + 1) / 2);
      child[j] = child[n];
      ++j;
    }
  }
  // Pair them bottom up; each new node goes after the last slot whose count
  // does not exceed its own, which keeps the counts sorted by slot.
  unsigned a = 0;
  for (unsigned n = SymbolCount; n < NodeCount; ++n, a += 2) {
    const unsigned f = unsigned{freq[a]} + freq[a + 1];
    unsigned k = n - 1;
    while (f < freq[k]) {
      --k;
    }
    ++k;
    std::memmove(freq + k + 1, freq + k, (n - k) * sizeof(std::uint16_t));
    std::memmove(child + k + 1, child + k, (n - k) * sizeof(std::uint16_t));
    freq[k] = static_cast<std::uint16_t>(f);
    child[k] = static_cast<std::uint16_t>(a);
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
  while (freq[m] < k) {
    ++m;
  }
  --m;
  freq[n] = freq[m];
  freq[m] = static_cast<std::uint16_t>(k);
  const unsigned c1 = child[n]; // moves to m
  const unsigned c2 = child[m]; // moves to n
  child[m] = static_cast<std::uint16_t>(c1);
  child[n] = static_cast<std::uint16_t>(c2);
  parent[c1] = static_cast<std::uint16_t>(m);
  if (c1 < NodeCount) {
    parent[c1 + 1] = static_cast<std::uint16_t>(m);
  }
  parent[c2] = static_cast<std::uint16_t>(n);
  if (c2 < NodeCount) {
    parent[c2 + 1] = static_cast<std::uint16_t>(n);
  }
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

// The update from slot n up to the root: each slot on the way is
// incremented; a slot that outgrows its right neighbour first trades places
// with the last slot of its old count. The decoder's top table hears of
// every move.
LZH_INLINE void ModelClimb(const Tables& t, unsigned n, TopTable* top = nullptr) noexcept {
  std::uint16_t* const freq = t.freq;
  do {
    const unsigned k = ++freq[n];
    if (k > freq[n + 1]) {
      const unsigned m = ModelSwapUp(t, n, k);
      if (top != nullptr) {
        top->Moved(n, m);
      }
      n = m;
    }
    n = t.parent[n];
  } while (n != 0);
}

// The same, out of line, for the decoder's less common case below.
LZH_NOINLINE inline void ModelClimbFrom(const Tables& t, unsigned n, TopTable& top) noexcept { ModelClimb(t, n, &top); }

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
LZH_INLINE void ModelUpdateAlong(const Tables& t, unsigned symbol, const std::uint16_t* path, unsigned depth,
                                 TopTable& top) noexcept {
  std::uint16_t* const freq = t.freq;
  if (freq[RootNode] == FreqLimit || depth > kPathSlots) {
    ModelUpdateOutOfLine(t, symbol, top);
    return;
  }
  for (unsigned j = depth; j-- > 0;) {
    const unsigned n = path[j];
    const unsigned k = ++freq[n];
    if (k > freq[n + 1]) {
      const unsigned m = ModelSwapUp(t, n, k);
      top.Moved(n, m);
      if ((m ^ n) != 1) {
        ModelClimbFrom(t, t.parent[m], top);
        return;
      }
    }
  }
  ++freq[RootNode]; // the root has no neighbour to outgrow (the sentinel)
}

// ---------------------------------------------------------------------------
// Bit input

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

// Reads a memory block with a 64-bit window; past the end of the block it
// reads zero bits, as the byte-at-a-time reader does with an exhausted source.
class WordBitReader {
public:
  static constexpr bool kFast = true;
  WordBitReader(const std::uint8_t* data, std::size_t size) noexcept : p_(data), begin_(data), end_(data + size) {}

  // Called before each item: an item needs at most 23 + 14 bits (no code in
  // a model limited to a root count of 0x8000 is deeper than 22 levels).
  //
  // The refill does not first ask whether it is needed (that branch is a coin
  // toss): with 56 or more bits held it ORs into the window bits that are
  // already there, the same stream bits at the same places, and moves
  // nothing. So the bits below the held ones are zero or the stream's own
  // next bits, and every refill may OR them in again.
  LZH_INLINE void Prepare() noexcept {
    if (end_ - p_ >= 8) {
      std::uint64_t v;
      std::memcpy(&v, p_, 8);
      v = __builtin_bswap64(v);
      buf_ |= v >> count_;
      p_ += (63 - count_) >> 3;
      count_ |= 56;
    } else {
      SlowRefill();
    }
  }

  LZH_INLINE unsigned Bit() noexcept {
    const unsigned b = static_cast<unsigned>(buf_ >> 63);
    buf_ <<= 1;
    --count_;
    return b;
  }

  // The next n (1..16) bits as a number, first bit most significant.
  LZH_INLINE unsigned Bits(unsigned n) noexcept {
    const unsigned v = static_cast<unsigned>(buf_ >> (64 - n));
    buf_ <<= n;
    count_ -= n;
    return v;
  }
  LZH_INLINE unsigned Peek8() const noexcept { return static_cast<unsigned>(buf_ >> 56); }
  // The next n (1..16) bits without using them.
  LZH_INLINE unsigned Peek(unsigned n) const noexcept { return static_cast<unsigned>(buf_ >> (64 - n)); }
  LZH_INLINE unsigned Byte() noexcept { return Bits(8); }

  [[nodiscard]] std::int64_t BitsUsed() const noexcept {
    return (static_cast<std::int64_t>(p_ - begin_) + zeros_) * 8 - count_;
  }

private:
  // Inline, like everything here: a call taking the reader's address would
  // make the compiler keep its fields in memory throughout the loop.
  void SlowRefill() noexcept {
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
  const std::uint8_t* begin_;
  const std::uint8_t* end_;
  std::uint64_t buf_ = 0; // held bits, left-aligned
  unsigned count_ = 0;
  std::int64_t zeros_ = 0; // zero bytes read past the end
};

// The offset code: a prefix code for the upper six bits, then six plain bits.
template <class Reader>
LZH_INLINE unsigned ReadOffsetImpl(Reader& in) {
  unsigned b = in.Byte();
  const unsigned high = PrefixToHigh[b];
  const unsigned extra = PrefixToLen[b] - 2U;
  for (unsigned i = 0; i < extra; ++i) {
    b = (b << 1) | in.Bit();
  }
  return (high << 6) | (b & 0x3FU);
}

LZH_INLINE unsigned ReadOffsetImpl(WordBitReader& in) {
  const unsigned lead = in.Peek8();
  const unsigned len = PrefixToLen[lead];
  const unsigned v = in.Bits(len + 6);
  return (unsigned{PrefixToHigh[lead]} << 6) | (v & 0x3FU);
}

// ---------------------------------------------------------------------------
// Decoder

// Sink concept: Room(n) before writing up to n bytes; Put(byte) for each.
// A sink that keeps everything it received in one buffer may say so with
// kHistory = true and offer Cursor() (where the next byte goes), Limit() (the
// end of its room) and SetCursor(p); once 4096 bytes are out, that buffer is
// the ring.
template <class Sink>
concept HistorySink = Sink::kHistory;

// Room a history sink needs beyond its last byte for one item: the longest
// match plus the up to 15 bytes that a 16-byte copy writes beyond it.
inline constexpr std::size_t kItemRoom = MaxMatch + 16;

template <class Reader>
LZH_INLINE unsigned ReadSymbolImpl(const Tables& t, Reader& in, TopTable& top) {
  in.Prepare();
  unsigned v;
  if constexpr (!Reader::kFast) {
    // Paced by a call per input byte anyway: the plain update, less code.
    (void)top;
    v = t.child[RootNode];
    while (v < NodeCount) {
      v = t.child[v + in.Bit()];
    }
    ModelUpdateImpl(t, v - NodeCount);
  } else {
    std::uint16_t path[kPathSlots];
    const TopTable::Entry& e = top.Lookup(t, in.Peek(TopTable::kTopBits));
    (void)in.Bits(e.bits);
    std::memcpy(path, e.slots, sizeof e.slots);
    unsigned depth = e.bits;
    v = e.next;
    while (v < NodeCount) {
      // The bit picks the table row (child or child + 1) before v is known,
      // so each level waits for one load, not for an addition and a load.
      const unsigned bit = in.Bit();
      const std::uint16_t* row = t.child + bit;
      OpaqueToOptimizer(row); // else the compiler adds the bit to v again
      path[depth % kPathSlots] = static_cast<std::uint16_t>(v + bit);
      ++depth;
      v = row[v];
    }
    ModelUpdateAlong(t, v - NodeCount, path, depth, top);
  }
  return v - NodeCount;
}

inline constexpr unsigned kLengthBias = 255 - MatchThreshold; // symbol = length + 253

// Hands the history sink its cursor back however the loop ends, so that an
// exception from the source leaves it holding every byte produced.
template <class Sink>
struct CursorCommit {
  Sink& out;
  std::uint8_t*& dst;
  ~CursorCommit() { out.SetCursor(dst); }
};

template <class Reader, class Sink>
void UnpackLoop(const Tables& t, std::int32_t size, Reader& input, Sink& out) {
  // The reader is copied into a local for the loop (and back at the end) so
  // that its fields stay in registers instead of being stored per bit.
  Reader in = input;
  TopTable top;
  std::uint8_t* const ring = t.ring;
  unsigned w = kFirstWrite;
  std::int32_t produced = 0;
  std::int32_t ringPhaseEnd = size;
  if constexpr (HistorySink<Sink>) {
    ringPhaseEnd = size < RingSize ? size : RingSize;
  }
  while (produced < ringPhaseEnd) {
    const unsigned symbol = ReadSymbolImpl(t, in, top);
    if (symbol < 256) {
      out.Room(1);
      out.Put(static_cast<std::uint8_t>(symbol));
      ring[w] = static_cast<std::uint8_t>(symbol);
      w = (w + 1) & kRingMask;
      ++produced;
    } else {
      const unsigned distance = ReadOffsetImpl(in) + 1;
      const unsigned length = symbol - kLengthBias;
      unsigned from = (w - distance) & kRingMask;
      out.Room(length);
      // Byte by byte: a copy closer than its length repeats what it writes.
      for (unsigned k = 0; k < length; ++k) {
        const std::uint8_t c = ring[from];
        out.Put(c);
        ring[w] = c;
        w = (w + 1) & kRingMask;
        from = (from + 1) & kRingMask;
      }
      produced += static_cast<std::int32_t>(length);
    }
  }
  if constexpr (HistorySink<Sink>) {
    // Every ring position has been overwritten by one of the last 4096
    // output bytes, so matches copy from the output itself. The cursor and
    // the end of the room are kept in locals, like the reader.
    std::uint8_t* dst = out.Cursor();
    std::uint8_t* limit = out.Limit();
    {
      CursorCommit<Sink> commit{out, dst};
      while (produced < size) {
        if (static_cast<std::size_t>(limit - dst) < kItemRoom) {
          out.SetCursor(dst);
          out.Room(kItemRoom);
          dst = out.Cursor();
          limit = out.Limit();
        }
        const unsigned symbol = ReadSymbolImpl(t, in, top);
        if (symbol < 256) {
          *dst++ = static_cast<std::uint8_t>(symbol);
          ++produced;
          continue;
        }
        const unsigned distance = ReadOffsetImpl(in) + 1;
        const unsigned length = symbol - kLengthBias;
        const std::uint8_t* const src = dst - distance;
        if (distance >= 16) {
          // Sixteen bytes at a time: each chunk reads only bytes written
          // before it, and may spill up to 15 bytes past the match into spare
          // room. Most matches are done by the first chunk, with no loop.
          std::memcpy(dst, src, 16);
          for (unsigned k = 16; k < length; k += 16) {
            std::memcpy(dst + k, src + k, 16);
          }
        } else if (distance >= 8) {
          for (unsigned k = 0; k < length; k += 8) {
            std::memcpy(dst + k, src + k, 8);
          }
        } else {
          for (unsigned k = 0; k < length; ++k) {
            dst[k] = src[k];
          }
        }
        dst += length;
        produced += static_cast<std::int32_t>(length);
      }
    }
  }
  input = in;
}

// The ring starts as spaces with its last 60 positions cleared, so a given
// block always decodes the same way.
inline void PrimeDecoderRing(std::uint8_t* ring) noexcept {
  std::memset(ring, ' ', kFirstWrite);
  std::memset(ring + kFirstWrite, 0, RingSize - kFirstWrite);
}

// A whole decoding call: tables, model, ring, loop, release.
template <class Reader, class Sink>
Status Unpack(std::int32_t size, Reader& in, Sink& out) {
  if (!TryAllocTables()) {
    return Status::AllocFailed;
  }
  {
    FreeOnUnwind guard;
    const Tables t = Tables::Current();
    ModelResetImpl(t);
    PrimeDecoderRing(t.ring);
    UnpackLoop(t, size, in, out);
    guard.Disarm();
  }
  return TryFreeTables() ? Status::Ok : Status::FreeFailed;
}

// ---------------------------------------------------------------------------
// Bit output

// Collects bits most significant first and hands each byte to the sink as
// soon as its eight bits are complete.
template <class Sink>
class BitWriter {
public:
  explicit BitWriter(Sink& sink) noexcept : sink_(sink) {}

  // Sends the low n (1..32) bits of code, the most significant first.
  LZH_INLINE void Put(unsigned n, std::uint32_t code) {
    acc_ = (acc_ << n) | code;
    count_ += n;
    while (count_ >= 8) {
      count_ -= 8;
      sink_.Put(static_cast<std::uint8_t>(acc_ >> count_));
    }
  }

  // Sends the last, partly filled byte, its free low bits zero.
  void Flush() {
    if (count_ != 0) {
      sink_.Put(static_cast<std::uint8_t>(acc_ << (8 - count_)));
      count_ = 0;
    }
  }

private:
  Sink& sink_;
  std::uint64_t acc_ = 0;
  unsigned count_ = 0;
};

// ---------------------------------------------------------------------------
// Match finder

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
// and nearer" is a plain maximum; lengths of 2 or less never count.
template <bool kRecord>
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
  unsigned q = toRight ? right[p] : left[p];
  while (q != kNil) {
    const unsigned qLeft = left[q];
    const unsigned qRight = right[q];
    bool greater;
    const unsigned i = SharedLength(first, key, ring + q, sharedLow < sharedHigh ? sharedLow : sharedHigh, greater);
    sharedLow = greater ? i : sharedLow;
    sharedHigh = greater ? sharedHigh : i;
    if constexpr (kRecord) {
      // (q - r) mod 4096 is 4095 minus q's distance code from r.
      const unsigned score = i << 12 | ((q - r) & kRingMask);
      best = score > best ? score : best;
    }
    if (i == MaxMatch) {
      ReplaceNode(t, r, q, p, toRight);
      return best == kNoMatch ? 0 : best;
    }
    p = q;
    toRight = greater;
    // Which child comes next is a coin toss for the branch predictor: a
    // conditional move, not a jump.
    q = greater ? qRight : qLeft;
  }
  (toRight ? right : left)[p] = static_cast<std::uint16_t>(r);
  t.treeParent[r] = static_cast<std::uint16_t>(p);
  return best == kNoMatch ? 0 : best;
}

// Inserts position r into the tree of its first byte and records on the way
// the longest match for its key (the nearest one among equals). A node whose
// key equals r's in all 60 bytes is replaced by r.
LZH_INLINE void TreeInsertImpl(const Tables& t, unsigned r, MatchState& match) noexcept {
  t.treeLeft[r] = t.treeRight[r] = kNil;
  const unsigned best = WalkDown<true>(t, r, RingSize + 1 + t.ring[r], true);
  match.len = best >> 12;
  if (best != 0) {
    match.pos = kRingMask - (best & kRingMask);
  }
}

// Inserts position r as TreeInsertImpl does, without recording a match: for
// the positions inside an item, whose matches nothing uses.
LZH_INLINE void TreeInsertQuiet(const Tables& t, unsigned r) noexcept {
  t.treeLeft[r] = t.treeRight[r] = kNil;
  (void)WalkDown<false>(t, r, RingSize + 1 + t.ring[r], true);
}

// Takes position p out of its tree, if it is in one; p's place goes to the
// next lower key when p has two subtrees.
LZH_INLINE void TreeRemoveImpl(const Tables& t, unsigned p) noexcept {
  std::uint16_t* const left = t.treeLeft;
  std::uint16_t* const right = t.treeRight;
  std::uint16_t* const parent = t.treeParent;
  if (parent[p] == kNil) {
    return;
  }
  unsigned q;
  if (right[p] == kNil) {
    q = left[p];
  } else if (left[p] == kNil) {
    q = right[p];
  } else {
    q = left[p];
    if (right[q] != kNil) {
      do {
        q = right[q];
      } while (right[q] != kNil);
      right[parent[q]] = left[q];
      parent[left[q]] = parent[q];
      left[q] = left[p];
      parent[left[p]] = static_cast<std::uint16_t>(q);
    }
    right[q] = right[p];
    parent[right[p]] = static_cast<std::uint16_t>(q);
  }
  const unsigned up = parent[p];
  parent[q] = static_cast<std::uint16_t>(up);
  if (right[up] == p) {
    right[up] = static_cast<std::uint16_t>(q);
  } else {
    left[up] = static_cast<std::uint16_t>(q);
  }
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

  // Inserts r without recording a match.
  LZH_INLINE void InsertQuiet(const Tables& t, unsigned r) noexcept {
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
    TreeInsertQuiet(t, r);
    Note(t, r);
  }

  // Inserts r and records its match.
  LZH_INLINE void Insert(const Tables& t, unsigned r, MatchState& match) noexcept {
    TreeInsertImpl(t, r, match);
    Note(t, r);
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

// ---------------------------------------------------------------------------
// Encoder

template <class Sink>
LZH_INLINE void WriteSymbolImpl(const Tables& t, BitWriter<Sink>& out, unsigned symbol) {
  // Climb from the leaf to the root; the bit of a slot is its low bit. The
  // bit collected first is the one nearest the leaf, so it goes out last.
  const std::uint16_t* const parent = t.parent;
  unsigned v = parent[NodeCount + symbol];
  std::uint32_t code = 0;
  unsigned n = 0;
  do {
    code |= (v & 1U) << n;
    ++n;
    v = parent[v];
  } while (v != RootNode);
  out.Put(n, code);
  ModelUpdateImpl(t, symbol);
}

template <class Sink>
LZH_INLINE void WriteOffsetImpl(BitWriter<Sink>& out, unsigned d) {
  const unsigned high = d >> 6;
  const unsigned len = OffsetPrefixLen[high];
  const unsigned prefix = unsigned{OffsetPrefixCode[high]} >> (8 - len);
  out.Put(len + 6, (prefix << 6) | (d & 0x3FU));
}

// Source concept: bool Fetch(std::uint8_t&) — false when the input has ended
// (and on every later call). Sink concept: Put(std::uint8_t).
template <class Source, class Sink>
std::int32_t PackLoop(const Tables& t, Source& in, Sink& sink, MatchState& match) {
  std::uint8_t* const ring = t.ring;
  BitWriter<Sink> out(sink);
  ModelResetImpl(t);
  TreeInitImpl(t);
  Extremes forest;
  forest.Clear();
  // Spaces behind the first position; the lookahead and the mirror start
  // cleared, so the same input always gives the same stream.
  std::memset(ring, ' ', kFirstWrite);
  std::memset(ring + kFirstWrite, 0, kRingBytes - kFirstWrite);
  unsigned s = 0;
  unsigned r = kFirstWrite;
  int n = 0;
  while (n < MaxMatch) {
    std::uint8_t c;
    if (!in.Fetch(c)) {
      break;
    }
    ring[kFirstWrite + static_cast<unsigned>(n)] = c;
    ++n;
  }
  std::int32_t inputCount = n;
  for (unsigned i = 1; i <= MaxMatch; ++i) {
    forest.Insert(t, r - i, match);
  }
  forest.Insert(t, r, match);
  do {
    if (static_cast<int>(match.len) > n) {
      match.len = static_cast<unsigned>(n);
    }
    if (match.len <= MatchThreshold) {
      match.len = 1;
      WriteSymbolImpl(t, out, ring[r]);
    } else {
      WriteSymbolImpl(t, out, match.len + (255 - MatchThreshold));
      WriteOffsetImpl(out, match.pos);
    }
    const unsigned advance = match.len;
    unsigned i = 0;
    while (i < advance) {
      std::uint8_t c;
      if (!in.Fetch(c)) {
        break;
      }
      // s is 4036 behind r: its old key leaves before its first byte changes.
      forest.Remove(t, s);
      ring[s] = c;
      if (s < MaxMatch - 1) {
        ring[RingSize + s] = c;
      }
      s = (s + 1) & kRingMask;
      r = (r + 1) & kRingMask;
      // Only the match of the item's last position decides the next item.
      if (i + 1 < advance) {
        forest.InsertQuiet(t, r);
      } else {
        forest.Insert(t, r, match);
      }
      ++i;
    }
    inputCount += static_cast<std::int32_t>(i);
    // The input has ended: move r over what is left in the lookahead.
    while (i < advance) {
      ++i;
      forest.Remove(t, s);
      s = (s + 1) & kRingMask;
      r = (r + 1) & kRingMask;
      --n;
      if (n != 0) {
        forest.Insert(t, r, match);
      }
    }
  } while (n > 0);
  out.Flush();
  return inputCount;
}

struct PackResult {
  Status status;
  std::int32_t count;
};

template <class Source, class Sink>
PackResult Pack(Source& in, Sink& out) {
  if (!TryAllocTables()) {
    return {Status::AllocFailed, 0};
  }
  std::int32_t count;
  {
    FreeOnUnwind guard;
    MatchState match;
    count = PackLoop(Tables::Current(), in, out, match);
    MatchLen = static_cast<std::int16_t>(match.len);
    MatchPos = static_cast<std::uint16_t>(match.pos);
    InputCount = count;
    guard.Disarm();
  }
  return {TryFreeTables() ? Status::Ok : Status::FreeFailed, count};
}

} // namespace lzh::core
