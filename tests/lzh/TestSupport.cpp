/*
 * Supplies the fixtures that the lzh tests share: repeatable input bytes, hex and bit text,
 * in-memory sources and sinks, and a second, plain reading and writing of the bitstream.
 * TraceItems and WriteItems mirror each other: both walk the codec's own global tree one bit at a
 * time and call ModelUpdate after each symbol, so writer and reader see the same codes. The tables
 * must be allocated and reset before the tree is walked, which a local Tables object does
 * everywhere but in LeafDepth.
 */
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "lzh/codec/lzh_U1.hpp"
#include "lzh/encode/BlockEncode.hpp"
#include "rtl/MemoryStream.hpp"

namespace lzhtest {

Bytes CompressBlock(const Bytes& input) {
  Coded packed = RunCodec(input, true);
  EXPECT_TRUE(packed.ok);
  return std::move(packed.bytes);
}

// The same n and seed give the same bytes on every run; the pinned digests rest on this, so
// another generator or order of draws would change them.
Bytes Noise(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (auto& b : out) {
    b = static_cast<std::uint8_t>(rng());
  }
  return out;
}

Bytes PackOnWorkspace(const Bytes& input) {
  lzh::Workspace ws;
  se::TMemoryStream out;
  EXPECT_TRUE(lzh::PackBlock(ws, input.data(), static_cast<std::int32_t>(input.size()), out));
  return {out.Memory(), out.Memory() + out.Size()};
}

Decoded DecompressBlock(const Bytes& block) { return RunCodec(block, false); }

// Appends the size low byte first: 300000 (0x000493E0) adds E0 93 04 00.
Bytes WithSize(Bytes stream, std::uint32_t size) {
  for (int shift = 0; shift < 32; shift += 8) {
    stream.push_back(static_cast<std::uint8_t>(size >> shift));
  }
  return stream;
}

Bytes FromString(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Bytes must be separated by white space: "C5 1D" gives two bytes, but "C51D" is one number cut
// down to 1D.
Bytes FromHex(const std::string& hex) {
  Bytes out;
  std::istringstream in(hex);
  std::string byte;
  while (in >> byte) {
    out.push_back(static_cast<std::uint8_t>(std::stoul(byte, nullptr, 16)));
  }
  return out;
}

std::string ToHex(const Bytes& bytes) {
  std::string out;
  char buf[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%02X", bytes[i]);
    if (i != 0) {
      out += ' ';
    }
    out += buf;
  }
  return out;
}

void ChunkCollector::Put(const std::uint8_t* bytes, std::size_t count) {
  EXPECT_GT(count, 0U);
  EXPECT_LE(count, lzh::kExpandChunk);
  out.insert(out.end(), bytes, bytes + count);
  // The chunk is already stored when this throws, so out also holds the bytes that reached the
  // limit; zero means no limit.
  if (throwAfter != 0 && out.size() >= throwAfter) {
    throw std::runtime_error("target full");
  }
}

void VectorSource::Read(std::uint8_t* buffer, std::uint16_t count, std::uint16_t& actual) {
  ++calls;
  actual = 0;
  while (actual < count && pos < bytes.size()) {
    buffer[actual++] = bytes[pos++];
  }
  // An empty read is how the end shows; it is counted apart so that tests can tell requests past
  // the end from those that delivered.
  if (actual == 0) {
    ++callsAfterEnd;
  }
}

void VectorSink::Write(std::uint8_t* buffer, std::uint16_t count, std::uint16_t& actual) {
  bytes.insert(bytes.end(), buffer, buffer + count);
  actual = count;
}

Bytes PackStream(const Bytes& input, std::int32_t* count) {
  VectorSource source(input);
  VectorSink sink;
  const std::int32_t n = lzh::PackData(source.Proc(), sink.Proc());
  if (count) {
    *count = n;
  }
  return sink.bytes;
}

Bytes UnpackStream(const Bytes& stream, std::int32_t size, std::size_t* fetched) {
  VectorSource source(stream);
  VectorSink sink;
  lzh::UnpackData(size, source.Proc(), sink.Proc());
  // This counts requests, not bytes delivered, so one made past the end of the stream is included.
  if (fetched) {
    *fetched = source.calls;
  }
  return sink.bytes;
}

Item Lit(unsigned byte) { return Item{false, byte, 0, 0}; }
// The offset is the distance less one: Match(60, 0) repeats the last byte 60 times.
Item Match(unsigned length, unsigned offset) { return Item{true, length, offset, 0}; }

std::string Describe(const std::vector<Item>& items) {
  std::string out;
  for (const Item& item : items) {
    out += item.match ? "M(" + std::to_string(item.value) + "," + std::to_string(item.offset) + ") "
                      : "L(" + std::to_string(item.value) + ") ";
  }
  return out;
}

namespace {

// The tree is global to lzh, so a second holder inside the life of a first would reset the model
// in use.
struct Tables {
  Tables() {
    lzh::AllocTables();
    lzh::ModelReset();
  }
  ~Tables() { lzh::FreeTables(); }
};

class BitIn {
public:
  explicit BitIn(const Bytes& bytes) : bytes_(bytes) {}
  unsigned Bit() {
    const std::size_t byte = pos_ / 8;
    // Past the end the bits read as zero, so a short stream still yields items.
    const unsigned bit = byte < bytes_.size() ? (bytes_[byte] >> (7 - pos_ % 8)) & 1U : 0U;
    ++pos_;
    return bit;
  }
  unsigned Bits(unsigned n) {
    unsigned v = 0;
    while (n--) {
      v = v << 1 | Bit();
    }
    return v;
  }

private:
  const Bytes& bytes_;
  std::size_t pos_ = 0;
};

class BitOut {
public:
  void Bit(unsigned b) {
    // A new byte starts cleared and fills from its top bit, which leaves the unused tail of the
    // last byte zero, as PadBits expects.
    if (count_ % 8 == 0) {
      bytes.push_back(0);
    }
    bytes.back() |= static_cast<std::uint8_t>(b << (7 - count_ % 8));
    ++count_;
  }
  void Bits(unsigned n, unsigned v) {
    while (n--) {
      Bit((v >> n) & 1U);
    }
  }
  Bytes bytes;

private:
  std::size_t count_ = 0;
};

// Literals are symbols 0 to 255; match lengths follow without a gap, 3 as 256 and 60 as 313.
unsigned SymbolOf(const Item& item) { return item.match ? item.value + 253 : item.value; }

} // namespace

std::string InitialCode(unsigned symbol) {
  Tables tables;
  std::string code;
  // The climb from leaf to root meets the last bit first, hence the insertion at the front. A
  // node's low bit tells which child of its pair it is, and so the code bit.
  for (unsigned v = lzh::Parent[lzh::NodeCount + symbol]; v != lzh::RootNode; v = lzh::Parent[v]) {
    code.insert(code.begin(), static_cast<char>('0' + (v & 1U)));
  }
  return code;
}

std::string ToBits(const Bytes& bytes) {
  std::string bits;
  for (std::uint8_t b : bytes) {
    for (int i = 7; i >= 0; --i) {
      bits += static_cast<char>('0' + ((b >> i) & 1));
    }
  }
  return bits;
}

std::string PadBits(std::string bits) {
  while (bits.size() % 8 != 0) {
    bits += '0';
  }
  return bits;
}

std::vector<unsigned> ChainCounts() {
  constexpr unsigned kChain = 9;
  const unsigned bottom = lzh::SymbolCount - kChain; // symbols left at weight 1
  std::vector<unsigned> weights;
  unsigned below = bottom; // weight of the subtree two merges down
  unsigned total = bottom; // weight of the subtree built so far
  for (unsigned k = 0; k < kChain; ++k) {
    // Each weight is one more than the subtree two merges down, so the sums grow like Fibonacci
    // numbers and the tree becomes a chain. With B for bottom, the weights run B+1, B+2, 2B+2,
    // 3B+4, over subtrees of B, 2B+1, 3B+3 and 5B+5.
    const unsigned w = k == 0 ? bottom + 1 : k == 1 ? bottom + 2 : below + 1;
    weights.push_back(w);
    below = total;
    total += w;
  }
  std::vector<unsigned> counts;
  for (unsigned w : weights) {
    counts.push_back(w - 1); // every leaf starts at weight 1
  }
  return counts;
}

// Reads the tree as it stands, so the caller must hold the tables and may have updated the model
// first.
unsigned LeafDepth(unsigned symbol) {
  unsigned depth = 0;
  for (unsigned v = lzh::Parent[lzh::NodeCount + symbol]; v != lzh::RootNode; v = lzh::Parent[v]) {
    ++depth;
  }
  return depth;
}

std::vector<Item> TraceItems(const Bytes& stream, std::int32_t size) {
  Tables tables;
  BitIn in(stream);
  std::vector<Item> items;
  std::int64_t produced = 0;
  // The last match may carry produced past size; it is kept whole.
  while (produced < size) {
    unsigned v = lzh::Child[lzh::RootNode];
    unsigned bits = 0;
    while (v < lzh::NodeCount) {
      v = lzh::Child[v + in.Bit()];
      ++bits;
    }
    const unsigned symbol = v - lzh::NodeCount;
    lzh::ModelUpdate(static_cast<std::uint16_t>(symbol));
    Item item;
    item.codeBits = bits;
    if (symbol < 256) {
      item.value = symbol;
      ++produced;
    } else {
      item.match = true;
      item.value = symbol - 253;
      const unsigned high = in.Bits(8);
      unsigned h = 0;
      // Prefix codes are stored left-aligned in eight bits, so each h owns a range of lead bytes,
      // 1 << (8 - length) wide.
      while (!(lzh::OffsetPrefixCode[h] <= high &&
               high < lzh::OffsetPrefixCode[h] + (1U << (8 - lzh::OffsetPrefixLen[h])))) {
        ++h;
      }
      // The lead byte already holds the first 8 - length of the six low bits, so length - 2 are
      // still to come. For offset 65 the lead byte is 0x20, h is 1 and the length 4; two more
      // bits, 01, give 0x81, masked to 1, and 64 + 1 is 65.
      const unsigned low = ((high << (lzh::OffsetPrefixLen[h] - 2)) | in.Bits(lzh::OffsetPrefixLen[h] - 2)) & 0x3F;
      item.offset = h * 64 + low;
      produced += item.value;
    }
    items.push_back(item);
  }
  return items;
}

Bytes WriteItems(const std::vector<Item>& items) {
  Tables tables;
  BitOut out;
  for (const Item& item : items) {
    const unsigned symbol = SymbolOf(item);
    std::vector<unsigned> path;
    for (unsigned v = lzh::Parent[lzh::NodeCount + symbol]; v != lzh::RootNode; v = lzh::Parent[v]) {
      path.push_back(v & 1U);
    }
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
      out.Bit(*it);
    }
    // Must follow the climb above, since the update can change the codes; the decoder too updates
    // only after a whole symbol.
    lzh::ModelUpdate(static_cast<std::uint16_t>(symbol));
    if (item.match) {
      const unsigned h = item.offset >> 6;
      out.Bits(lzh::OffsetPrefixLen[h], lzh::OffsetPrefixCode[h] >> (8 - lzh::OffsetPrefixLen[h]));
      out.Bits(6, item.offset & 0x3F);
    }
  }
  return out.bytes;
}

} // namespace lzhtest
