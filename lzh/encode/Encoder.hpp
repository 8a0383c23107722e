#pragma once
// The encoder: symbols and offsets out, the coding of the parse's items, and
// a whole packing call on one thread.
// Internal to the coder: include only from lzh/.
#include <cstdint>

#include "lzh/common/BlockFormat.hpp"
#include "lzh/common/Engine.hpp"
#include "lzh/common/Model.hpp"
#include "lzh/encode/BitOutput.hpp"
#include "lzh/encode/Parser.hpp"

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

// Codes the parse's items into the bitstream: the adaptive model and the bit
// output. Sink concept: Put(std::uint8_t).
template <class Sink>
class ItemCoder {
public:
  LZH_INLINE ItemCoder(const Tables& t, Sink& sink) : t_(t), out_(sink) { ModelResetImpl(t_); }

  // A literal (length 1, low its byte) or a match (length 3 to 60, low its
  // distance code).
  LZH_INLINE void Code(unsigned length, unsigned low) {
    if (length == 1) {
      WriteSymbolImpl(t_, out_, low);
    } else {
      WriteSymbolImpl(t_, out_, length + (255 - MatchThreshold));
      WriteOffsetImpl(out_, low);
    }
  }

  // Sends the last, partly filled byte.
  LZH_INLINE void Finish() { out_.Flush(); }

private:
  const Tables& t_;
  BitWriter<Sink> out_;
};

// Ends a block: the size field behind the bitstream.
template <class Sink>
void PutSizeField(Sink& sink, std::int32_t size) {
  std::uint8_t field[kSizeFieldBytes];
  WriteSizeField(field, size);
  for (const std::uint8_t byte : field) {
    sink.Put(byte);
  }
}

struct PackResult {
  Status status;
  std::int32_t count;
};

// A whole encoding call on ws: tables, parse, coding, flush, release; the
// count of input bytes taken is in ws.inputCount afterwards. Source concept:
// the parser's Input. The block's size field is the caller's to add.
template <class Source, class Sink>
PackResult Pack(Workspace& ws, Source& in, Sink& out) {
  if (!ws.AcquireTables()) {
    return {Status::AllocFailed, 0};
  }
  std::int32_t count;
  {
    FreeOnUnwind guard(ws);
    Parser parser;
    parser.Start(ws.tables, in);
    ItemCoder<Sink> coder(ws.tables, out);
    parser.Run(
        in, [&](unsigned length, unsigned low) { coder.Code(length, low); }, [](std::int64_t) {},
        [](std::int64_t) { return false; });
    coder.Finish();
    count = static_cast<std::int32_t>(in.Read());
    ws.matchLen = static_cast<std::int16_t>(parser.match.len);
    ws.matchPos = static_cast<std::uint16_t>(parser.match.pos);
    ws.inputCount = count;
    guard.Disarm();
  }
  return {ws.ReleaseTables() ? Status::Ok : Status::FreeFailed, count};
}

} // namespace lzh::encode
