#pragma once
// A hint for big buffers that are about to be filled.
#include <cstddef>
#include <cstdint>
#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace se {

// A fresh buffer of many megabytes costs a page fault per 4 KiB page on first
// touch, which for a coder that reads or writes it once is a sizeable share
// of its whole run; where the system offers large pages on request, ask for
// them. Only a hint: nothing
// changes if it is refused.
inline void AdviseLargePages(void* base, std::size_t capacity) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kLargePage = std::uintptr_t{1} << 21;
  if (base == nullptr || capacity < 2 * kLargePage) {
    return;
  }
  const auto begin = reinterpret_cast<std::uintptr_t>(base);
  const std::uintptr_t first = (begin + kLargePage - 1) & ~(kLargePage - 1);
  const std::uintptr_t last = (begin + capacity) & ~(kLargePage - 1);
  if (last > first) {
    (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  }
#else
  (void)base;
  (void)capacity;
#endif
}

} // namespace se
