#pragma once
// The decoder: offsets, symbols, and the loop that turns a bitstream back into
// bytes.
// Internal to the coder: include only from lzh/.
#include <cstdint>
#include <cstring>

#include "lzh/common/Engine.hpp"
#include "lzh/common/Model.hpp"
#include "lzh/decode/BitInput.hpp"

namespace lzh::decode {

// The engine's shared vocabulary: tables, ring positions, inlining control.
using namespace lzh::common;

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

// The word-wide readers hold enough bits for the whole code at once.
template <class Reader>
requires Reader::kFast LZH_INLINE unsigned ReadOffsetImpl(Reader& in) {
  const unsigned lead = in.Peek8();
  const unsigned len = PrefixToLen[lead];
  const unsigned v = in.Bits(len + 6);
  return (unsigned{PrefixToHigh[lead]} << 6) | (v & 0x3FU);
}

// Sink concept: Room(n) before writing up to n bytes; Put(byte) for each.
// A sink that keeps everything it received in one buffer may say so with
// kHistory = true and offer Cursor() (where the next byte goes), Limit() (the
// end of its room) and SetCursor(p); once 4096 bytes are out, that buffer is
// the ring. Such a sink may also offer Consumed(bits), which hears, each time
// its room runs out, how many stream bits have been used so far.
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
          if constexpr (requires { out.Consumed(in.BitsUsed()); }) {
            out.Consumed(in.BitsUsed()); // a sink that reports progress learns how far the input is read
          }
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

// A whole decoding call on ws: tables, model, ring, loop, release.
template <class Reader, class Sink>
Status Unpack(Workspace& ws, std::int32_t size, Reader& in, Sink& out) {
  if (!ws.AcquireTables()) {
    return Status::AllocFailed;
  }
  {
    FreeOnUnwind guard(ws);
    const Tables t = ws.tables;
    ModelResetImpl(t);
    // The ring as the encoder primes its own (no mirror here), so a given
    // block always decodes the same way.
    PrimeRing(t.ring, RingSize);
    UnpackLoop(t, size, in, out);
    guard.Disarm();
  }
  return ws.ReleaseTables() ? Status::Ok : Status::FreeFailed;
}

} // namespace lzh::decode
