#pragma once
// The unsigned 16- and 32-bit little-endian fields of Windows program images
// and resources, read from and written into byte buffers. Callers check the
// bounds; these only move bytes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace sepack::pe {

[[nodiscard]] inline std::uint16_t Get16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
[[nodiscard]] inline std::uint32_t Get32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(Get16(b, at)) | (static_cast<std::uint32_t>(Get16(b, at + 2)) << 16);
}
// The low 16 bits of v at b[at].
inline void Put16(std::vector<std::uint8_t>& b, std::size_t at, std::size_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  Put16(b, at, v & 0xFFFFU);
  Put16(b, at + 2, v >> 16);
}
inline void Append16(std::vector<std::uint8_t>& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void Append32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  Append16(b, v & 0xFFFFU);
  Append16(b, v >> 16);
}

} // namespace sepack::pe
