#pragma once
// sepack's CRC-32: the same CRC as se::Crc32 (the reflected zip CRC,
// polynomial 0xEDB88320), sixteen bytes a step instead of one. The packer
// takes it over every input on the calling thread, the critical path of
// threaded packing, and test and extract over every expanded entry. The
// launcher keeps se::Crc32, whose 1 KB table fits its size limit.
#include <cstddef>
#include <cstdint>

namespace sepack {

class FastCrc32 {
public:
  // Takes the tables (16 KB), built on first use and shared by every
  // object, so that one is cheap to make.
  FastCrc32() noexcept;
  // The CRC of the bytes so far (0 before the first) continued over size
  // more bytes; the value se::Crc32 gives for the same bytes.
  [[nodiscard]] std::uint32_t Update(std::uint32_t crc, const void* data, std::size_t size) const noexcept;

private:
  const std::uint32_t (*tables_)[256]; // kSlices tables of 256 (Crc32.cpp)
};

} // namespace sepack
