#pragma once
// Pieces the codec's fuzz targets share: exact-size copies of the input (so
// that ASan catches a read past either end), the codec object set to a
// buffer, the size field read on its own, and byte comparisons of outputs.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "lzh/codec/lzh_U1.hpp"
#include "rtl/MemoryStream.hpp"

namespace fuzz {

// A heap copy of exactly size bytes (one byte for an empty input, which is
// never read).
inline std::unique_ptr<std::uint8_t[]> ExactCopy(const std::uint8_t* data, std::size_t size) {
  std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[size == 0 ? 1 : size]);
  if (size != 0) {
    std::memcpy(copy.get(), data, size);
  }
  return copy;
}

// Points the codec object at size bytes of input and at out.
inline void Attach(lzh::TCustom_lzh& codec, const std::uint8_t* input, std::int32_t size, se::TMemoryStream& out) {
  codec.FInBuf = input;
  codec.FInSize = size;
  codec.FOutStream = &out;
}

// The block's last four bytes, little-endian: the size field, read here
// without the coder's own reader.
inline std::uint32_t SizeField(const std::uint8_t* block, std::size_t size) {
  const std::uint8_t* p = block + size - 4;
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// True when stream holds exactly the size bytes at bytes.
inline bool SameBytes(const se::TMemoryStream& stream, const void* bytes, std::size_t size) {
  return stream.Size() == size && (size == 0 || std::memcmp(stream.Memory(), bytes, size) == 0);
}

inline bool SameBytes(const se::TMemoryStream& a, const se::TMemoryStream& b) {
  return SameBytes(a, b.Memory(), b.Size());
}

} // namespace fuzz
