#pragma once
// 32-bit little-endian fields, the one integer encoding of both the LZH
// block's size field and the SE layout's fields. Byte by byte, so any
// alignment and any host byte order read the same value.
#include <cstdint>

namespace se {

// The signed 32-bit value stored at p[0..4).
[[nodiscard]] inline std::int32_t GetLE32(const std::uint8_t* p) noexcept {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                                   static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24);
}

// Stores value at p[0..4).
inline void PutLE32(std::uint8_t* p, std::int32_t value) noexcept {
  const auto v = static_cast<std::uint32_t>(value);
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

} // namespace se
