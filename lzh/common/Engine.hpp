#pragma once
// What every part of the coder's engine shares: inlining control, the ring's
// fixed positions, and the release of a workspace's tables on an exception.
// The engine is templates over where bytes come from and go to, so that memory
// sources and sinks inline into the hot loops while the TBlockProc entries
// still work for any bound callback.
// Internal to the coder: include only from lzh/.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lzh/common/Params.hpp"
#include "lzh/common/Workspace.hpp"

namespace lzh::common {

#if defined(__GNUC__)
#define LZH_INLINE inline __attribute__((always_inline))
#define LZH_NOINLINE __attribute__((noinline))
// Once per window, chunk or block: kept out of the hot loops and built small.
#define LZH_COLD __attribute__((noinline, cold))
#else
#define LZH_INLINE inline
#define LZH_NOINLINE
#define LZH_COLD
#endif

// The bit readers' byte-at-a-time refill, needed only near a window's or a
// block's end. Inline it costs selaunch.exe a 512-byte page, so that build
// (LZH_SMALL_CODE) keeps it out of line; elsewhere it stays inline, which
// lets the decoding loop keep the reader in registers.
#if defined(LZH_SMALL_CODE)
#define LZH_REFILL LZH_COLD
#else
#define LZH_REFILL
#endif

// Hides how a value was computed, so the compiler keeps it as it stands
// instead of re-associating the arithmetic around it.
template <class T>
LZH_INLINE void OpaqueToOptimizer(T& value) noexcept {
#if defined(__GNUC__)
  asm("" : "+r"(value));
#else
  (void)value;
#endif
}

inline constexpr unsigned kNil = TreeNil;
inline constexpr unsigned kRingMask = RingSize - 1;
inline constexpr unsigned kFirstWrite = RingSize - MaxMatch;       // 4036
inline constexpr std::size_t kRingBytes = RingSize + MaxMatch - 1; // 4155

// The ring before any input: spaces behind the first write position, zeros
// from there up to `bytes` (the encoder clears its lookahead and mirror too,
// so that the same input always gives the same stream).
inline void PrimeRing(std::uint8_t* ring, std::size_t bytes) noexcept {
  std::memset(ring, ' ', kFirstWrite);
  std::memset(ring + kFirstWrite, 0, bytes - kFirstWrite);
}

// Gives a workspace's tables back if an exception from a callback or the
// output stream leaves a coding call; the normal path releases them itself
// to see the result.
class FreeOnUnwind {
public:
  explicit FreeOnUnwind(Workspace& ws) noexcept : ws_(&ws) {}
  FreeOnUnwind(const FreeOnUnwind&) = delete;
  FreeOnUnwind& operator=(const FreeOnUnwind&) = delete;
  ~FreeOnUnwind() {
    if (ws_ != nullptr) {
      (void)ws_->ReleaseTables();
    }
  }
  void Disarm() noexcept { ws_ = nullptr; }

private:
  Workspace* ws_;
};

} // namespace lzh::common
