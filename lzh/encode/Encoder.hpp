#pragma once
// The encoder: symbols and offsets out, and the loop that codes a source.
// Internal to the coder: include only from lzh/.
#include <cstdint>
#include <cstring>

#include "lzh/common/Engine.hpp"
#include "lzh/common/Model.hpp"
#include "lzh/encode/BitOutput.hpp"
#include "lzh/encode/MatchFinder.hpp"

namespace lzh::encode {

// The engine's shared vocabulary: tables, ring positions, inlining control.
using namespace lzh::common;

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

// A whole encoding call on ws: tables, loop, flush, release; the count of
// input bytes taken is in ws.inputCount afterwards.
template <class Source, class Sink>
PackResult Pack(Workspace& ws, Source& in, Sink& out) {
  if (!ws.AcquireTables()) {
    return {Status::AllocFailed, 0};
  }
  std::int32_t count;
  {
    FreeOnUnwind guard(ws);
    MatchState match;
    count = PackLoop(ws.tables, in, out, match);
    ws.matchLen = static_cast<std::int16_t>(match.len);
    ws.matchPos = static_cast<std::uint16_t>(match.pos);
    ws.inputCount = count;
    guard.Disarm();
  }
  return {ws.ReleaseTables() ? Status::Ok : Status::FreeFailed, count};
}

} // namespace lzh::encode
