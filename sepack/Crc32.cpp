#include "sepack/Crc32.hpp"

#include <bit>
#include <cstring>

namespace sepack {

namespace {

// Bytes taken a step. Sixteen runs about half again as fast as eight on the
// machines we pack on; the tables grow to 16 KB, which sepack can spare.
constexpr std::size_t kSlices = 16;

// Table k gives the CRC of a byte followed by k zero bytes, so the sixteen
// bytes of one step are looked up independently and combined with XOR
// instead of going through the CRC one after another.
struct SliceTables {
  std::uint32_t Table[kSlices][256];

  SliceTables() noexcept {
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int bit = 0; bit < 8; ++bit) {
        c = (c >> 1) ^ (0xEDB88320U & (0U - (c & 1U)));
      }
      Table[0][i] = c;
    }
    for (std::size_t k = 1; k < kSlices; ++k) {
      for (std::uint32_t i = 0; i < 256; ++i) {
        const std::uint32_t prev = Table[k - 1][i];
        Table[k][i] = (prev >> 8) ^ Table[0][prev & 0xFFU];
      }
    }
  }
};

// Four bytes at p, from any address, as a little-endian value: the CRC is
// reflected, so the first byte must land in the low bits whatever the host's
// byte order.
std::uint32_t LoadLE32(const std::uint8_t* p) noexcept {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
  } else {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
  }
}

} // namespace

FastCrc32::FastCrc32() noexcept {
  // A local static: built once, on first use, safely when threads race to it.
  static const SliceTables shared;
  tables_ = shared.Table;
}

std::uint32_t FastCrc32::Update(std::uint32_t crc, const void* data, std::size_t size) const noexcept {
  const std::uint32_t(*t)[256] = tables_;
  const auto* p = static_cast<const std::uint8_t*>(data);
  crc = ~crc;
  for (; size >= kSlices; size -= kSlices, p += kSlices) {
    // The CRC is folded into the first word, and each word's bytes take the
    // tables of as many zero bytes as follow them in the step.
    const std::uint32_t w0 = LoadLE32(p) ^ crc;
    const std::uint32_t w1 = LoadLE32(p + 4);
    const std::uint32_t w2 = LoadLE32(p + 8);
    const std::uint32_t w3 = LoadLE32(p + 12);
    const std::uint32_t a = t[15][w0 & 0xFFU] ^ t[14][(w0 >> 8) & 0xFFU] ^ t[13][(w0 >> 16) & 0xFFU] ^ t[12][w0 >> 24];
    const std::uint32_t b = t[11][w1 & 0xFFU] ^ t[10][(w1 >> 8) & 0xFFU] ^ t[9][(w1 >> 16) & 0xFFU] ^ t[8][w1 >> 24];
    const std::uint32_t c = t[7][w2 & 0xFFU] ^ t[6][(w2 >> 8) & 0xFFU] ^ t[5][(w2 >> 16) & 0xFFU] ^ t[4][w2 >> 24];
    const std::uint32_t d = t[3][w3 & 0xFFU] ^ t[2][(w3 >> 8) & 0xFFU] ^ t[1][(w3 >> 16) & 0xFFU] ^ t[0][w3 >> 24];
    crc = a ^ b ^ c ^ d;
  }
  for (; size > 0; --size, ++p) {
    crc = t[0][(crc ^ *p) & 0xFFU] ^ (crc >> 8);
  }
  return ~crc;
}

} // namespace sepack
