#pragma once
// The coder's fixed parameters and the offset code tables that both
// directions share. Constant data only: any number of coders read it at once.
#include <array>
#include <cstdint>

namespace lzh {

inline constexpr int RingSize = 4096;    // the sliding window
inline constexpr int MaxMatch = 60;      // longest match
inline constexpr int MatchThreshold = 2; // matches of this length or shorter go as literals
inline constexpr int SymbolCount = 314;  // 256 literals + 58 match lengths (3..60)
inline constexpr int NodeCount = 627;    // 2 * SymbolCount - 1 tree slots
inline constexpr int RootNode = 626;     // NodeCount - 1
inline constexpr int FreqLimit = 0x8000; // root frequency that triggers a rebuild
inline constexpr int TreeNil = 4096;     // empty link of the match-finder trees

// Fixed offset prefix codes. H = offset / 64 gets a prefix code whose length
// grows with H (3 bits for H 0 up to 8 bits for H 48..63); codes are assigned
// in increasing order of H, each the previous plus one, shifted left wherever
// the length grows. The set is complete: every byte begins with one code.
namespace detail {
constexpr unsigned PrefixLength(unsigned h) { return h < 1 ? 3 : h < 4 ? 4 : h < 12 ? 5 : h < 24 ? 6 : h < 48 ? 7 : 8; }
struct OffsetTables {
  std::array<std::uint8_t, 64> len{};
  std::array<std::uint8_t, 64> code{};
  std::array<std::uint8_t, 256> toHigh{};
  std::array<std::uint8_t, 256> toLen{};
};
constexpr OffsetTables MakeOffsetTables() {
  OffsetTables t;
  unsigned code = 0;
  for (unsigned h = 0; h < 64; ++h) {
    const unsigned len = PrefixLength(h);
    if (h > 0) {
      code = (code + 1) << (len - PrefixLength(h - 1));
    }
    t.len[h] = static_cast<std::uint8_t>(len);
    t.code[h] = static_cast<std::uint8_t>(code << (8 - len));
    for (unsigned b = t.code[h]; b < t.code[h] + (1U << (8 - len)); ++b) {
      t.toHigh[b] = static_cast<std::uint8_t>(h);
      t.toLen[b] = static_cast<std::uint8_t>(len);
    }
  }
  return t;
}
inline constexpr OffsetTables kOffsetTables = MakeOffsetTables();
static_assert(kOffsetTables.code[63] == 0xFF, "the offset prefix code must fill the byte space");
} // namespace detail

inline constexpr const std::array<std::uint8_t, 64>& OffsetPrefixLen = detail::kOffsetTables.len;   // per H
inline constexpr const std::array<std::uint8_t, 64>& OffsetPrefixCode = detail::kOffsetTables.code; // left-aligned
inline constexpr const std::array<std::uint8_t, 256>& PrefixToHigh = detail::kOffsetTables.toHigh;  // per lead byte
inline constexpr const std::array<std::uint8_t, 256>& PrefixToLen = detail::kOffsetTables.toLen;    // per lead byte

} // namespace lzh
