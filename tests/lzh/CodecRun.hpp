#pragma once
// The codec object run once over a buffer in memory. Free of GoogleTest, so
// that the benchmarks make their blocks with the same calls as the tests.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "lzh/codec/lzh_U1.hpp"
#include "rtl/MemoryStream.hpp"

namespace lzhtest {

// Points the codec object at size bytes of input and at out.
inline void Attach(lzh::TCustom_lzh& codec, const std::uint8_t* input, std::size_t size, se::TMemoryStream& out) {
  codec.FInBuf = input;
  codec.FInSize = static_cast<std::int32_t>(size);
  codec.FOutStream = &out;
}

// A call's result and the bytes it wrote.
struct Coded {
  bool ok;
  std::vector<std::uint8_t> bytes;
};

// What Compress (pack: true) or Decompress makes of input.
inline Coded RunCodec(const std::vector<std::uint8_t>& input, bool pack) {
  se::TMemoryStream out;
  lzh::TCustom_lzh codec;
  Attach(codec, input.data(), input.size(), out);
  const bool ok = pack ? codec.Compress() : codec.Decompress();
  return {ok, std::vector<std::uint8_t>(out.Memory(), out.Memory() + out.Size())};
}

} // namespace lzhtest
