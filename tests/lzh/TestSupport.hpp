#pragma once
// Helpers shared by the coder's tests: vector-backed block callbacks, a plain
// item-by-item decoder that reports what a stream holds, and an item encoder
// that writes any sequence of items (used to build streams by hand).
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "lzh/codec/lzh.hpp"
#include "lzh/decode/BlockDecode.hpp"
#include "tests/lzh/CodecRun.hpp"

namespace lzhtest {

using Bytes = std::vector<std::uint8_t>;

Bytes FromString(const std::string& s);
Bytes FromHex(const std::string& hex); // "C5 1D 80"
std::string ToHex(const Bytes& bytes);

// A source that serves a byte vector one byte per call and counts the calls.
struct VectorSource {
  explicit VectorSource(Bytes data) : bytes(std::move(data)) {}
  void Read(std::uint8_t* buffer, std::uint16_t count, std::uint16_t& actual);
  lzh::TBlockProc Proc() { return lzh::TBlockProc::Bind<VectorSource, &VectorSource::Read>(*this); }
  Bytes bytes;
  std::size_t pos = 0;
  std::size_t calls = 0;
  std::size_t callsAfterEnd = 0;
};

struct VectorSink {
  void Write(std::uint8_t* buffer, std::uint16_t count, std::uint16_t& actual);
  lzh::TBlockProc Proc() { return lzh::TBlockProc::Bind<VectorSink, &VectorSink::Write>(*this); }
  Bytes bytes;
};

// Text-like bytes (mostly the letters of "install ", a random byte in five)
// in which, past the first 4096 bytes, every third step copies 3 to 60 bytes
// from up to reach + 1 bytes back, so that matches come from every distance.
// Out is Bytes or std::string; the same seed gives the same bytes in both.
template <class Out = Bytes>
Out Varied(std::size_t n, unsigned seed, unsigned reach) {
  std::mt19937 rng(seed);
  Out out;
  out.reserve(n);
  while (out.size() < n) {
    if (out.size() > 4096 && rng() % 3 == 0) {
      const std::size_t from = out.size() - 1 - rng() % reach;
      const std::size_t len = 3 + rng() % 58;
      for (std::size_t k = 0; k < len && out.size() < n; ++k) {
        out.push_back(out[from + k]);
      }
    } else {
      out.push_back(static_cast<typename Out::value_type>(rng() % 5 == 0 ? rng() : "install "[rng() % 8]));
    }
  }
  return out;
}

// A chunk consumer that keeps what it is handed, checking that every chunk
// holds 1 to kExpandChunk bytes; with throwAfter set, it throws once it holds
// that many bytes.
struct ChunkCollector final : lzh::ChunkTarget {
  void Put(const std::uint8_t* bytes, std::size_t count) override;
  Bytes out;
  std::size_t throwAfter = 0;
};

// n bytes of uniform noise (std::mt19937 seeded with seed): nothing to match.
Bytes Noise(std::size_t n, unsigned seed);

// The codec object's block (bitstream and size) for input; Compress must succeed.
Bytes CompressBlock(const Bytes& input);
// The block that PackBlock makes of input on a fresh workspace, on this one
// thread: what every other way of packing must match. PackBlock must succeed.
Bytes PackOnWorkspace(const Bytes& input);
// What the codec object's Decompress makes of block, and its result.
using Decoded = Coded;
Decoded DecompressBlock(const Bytes& block);
// stream with the 4-byte little-endian size field behind it: an LZH block.
Bytes WithSize(Bytes stream, std::uint32_t size);

// Encodes with PackData through callbacks; returns the bitstream (no size).
Bytes PackStream(const Bytes& input, std::int32_t* count = nullptr);
// Decodes a bitstream with UnpackData through callbacks.
Bytes UnpackStream(const Bytes& stream, std::int32_t size, std::size_t* fetched = nullptr);

// One coded item: a literal, or a match of Length (3..60) with distance code.
struct Item {
  bool match = false;
  unsigned value = 0;    // literal byte, or the length
  unsigned offset = 0;   // distance code, matches only
  unsigned codeBits = 0; // length of the symbol's code
  bool operator==(const Item&) const = default;
};
Item Lit(unsigned byte);
Item Match(unsigned length, unsigned offset);
std::string Describe(const std::vector<Item>& items);

// Reads the items of a stream until `size` bytes would be produced, with its
// own bit-by-bit reader and the coder's model functions.
std::vector<Item> TraceItems(const Bytes& stream, std::int32_t size);

// Writes items as a stream, with its own bit writer and the model functions.
// Codes of any depth are written whole.
Bytes WriteItems(const std::vector<Item>& items);

// The code of a symbol in the initial model, as '0'/'1' characters.
std::string InitialCode(unsigned symbol);
// The bits of a byte string, and a bit string padded with zeros to whole bytes.
std::string ToBits(const Bytes& bytes);
std::string PadBits(std::string bits);

// Update counts for the symbols kChainSymbol, kChainSymbol + 1, ... that turn
// the model into a chain: each count just exceeds the weight of the subtree
// two steps below it, so every merge takes the subtree and the next symbol,
// and the symbols never seen sink to a depth of 17 or more.
inline constexpr unsigned kChainSymbol = 256;
std::vector<unsigned> ChainCounts();

// Depth of a symbol's leaf in the current model (the model must be live).
unsigned LeafDepth(unsigned symbol);

} // namespace lzhtest
