#pragma once
// Address space for tests of size limits: mapped, never touched, so spans of
// gigabytes cost no memory. A writer that only hands a span on to its sink,
// or a check that refuses it before reading, can be given one.
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <span>

namespace tests {

struct ReservedMemory {
  explicit ReservedMemory(std::size_t n, int protection = PROT_READ) : size(n) {
    base = ::mmap(nullptr, n, protection, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  }
  ReservedMemory(const ReservedMemory&) = delete;
  ReservedMemory& operator=(const ReservedMemory&) = delete;
  ~ReservedMemory() {
    if (base != MAP_FAILED) {
      ::munmap(base, size);
    }
  }
  std::span<const std::uint8_t> Span(std::size_t n) const { return {static_cast<const std::uint8_t*>(base), n}; }
  void* base;
  std::size_t size;
};

} // namespace tests
