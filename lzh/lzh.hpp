#pragma once
// The LZH coder: LZSS over a 4096-byte ring; literals and match lengths share
// one adaptive Huffman code, match offsets use fixed prefix codes.
//
// All coder state lives in unit-level variables that exist once per process,
// so one coding call (PackData or UnpackData) may run at a time, and a block
// callback must not start another one.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "rtl/Exception.hpp"

namespace lzh {

inline constexpr int RingSize = 4096;     // the sliding window
inline constexpr int MaxMatch = 60;       // longest match
inline constexpr int MatchThreshold = 2;  // matches of this length or shorter go as literals
inline constexpr int SymbolCount = 314;   // 256 literals + 58 match lengths (3..60)
inline constexpr int NodeCount = 627;     // 2 * SymbolCount - 1 tree slots
inline constexpr int RootNode = 626;      // NodeCount - 1
inline constexpr int FreqLimit = 0x8000;  // root frequency that triggers a rebuild
inline constexpr int TreeNil = 4096;      // empty link of the match-finder trees

inline constexpr const char* kMsgAllocTables = "LZH : Cannot get memory for dictionary tables";
inline constexpr const char* kMsgFreeTables = "LZH : Error freeing memory for dictionary tables";

// The coder's own failure: its working tables could not be obtained or released.
class ElzhException : public se::Exception {
public:
  explicit ElzhException(const std::string& message) : se::Exception(se::ErrorKind::LzhError, message) {}
};

// A block callback bound to an object. The coder always passes Count = 1 and a
// one-byte buffer. A source writes into Buffer and sets Actual to the number
// of bytes delivered; a sink takes Count bytes from Buffer and sets Actual.
class TBlockProc {
public:
  using Code = void (*)(void* object, std::uint8_t* buffer, std::uint16_t count, std::uint16_t& actual);

  constexpr TBlockProc() noexcept = default;
  constexpr TBlockProc(void* object, Code code) noexcept : object_(object), code_(code) {}

  // Binds a member function of the form void T::M(uint8_t*, uint16_t, uint16_t&).
  template <class T, void (T::*Method)(std::uint8_t*, std::uint16_t, std::uint16_t&)>
  static TBlockProc Bind(T& object) noexcept {
    return TBlockProc(&object, [](void* self, std::uint8_t* buffer, std::uint16_t count, std::uint16_t& actual) {
      (static_cast<T*>(self)->*Method)(buffer, count, actual);
    });
  }

  void operator()(std::uint8_t* buffer, std::uint16_t count, std::uint16_t& actual) const {
    code_(object_, buffer, count, actual);
  }

private:
  void* object_ = nullptr;
  Code code_ = nullptr;
};

// The memory manager through which AllocTables obtains and FreeTables
// releases the working tables. FreeMem returns false when the block is not one
// that GetMem handed out. Tests install failing managers; a default-constructed
// manager (both fields null) restores malloc/free.
struct TMemoryManager {
  void* (*GetMem)(std::size_t size) = nullptr;
  bool (*FreeMem)(void* block) = nullptr;
};
void SetMemoryManager(const TMemoryManager& manager) noexcept;

// Working tables, obtained by AllocTables and released by FreeTables.
extern std::uint16_t* TreeLeft;   // 4097 entries: left child per ring position, spare at TreeNil
extern std::uint16_t* TreeParent; // 4097 entries: parent per ring position, spare at TreeNil
extern std::uint16_t* TreeRight;  // 4353 entries: right child, spare at TreeNil, 256 root slots
extern std::uint8_t* RingBuf;     // 4155 bytes: the ring and 59 bytes mirroring positions 0..58
extern std::uint16_t* Freq;       // 628 entries: frequency per tree slot, then a 0xFFFF sentinel
extern std::uint16_t* Parent;     // 941 entries: parent per slot, then the leaf slot per symbol
extern std::uint16_t* Child;      // 627 entries: first child, or NodeCount + symbol for a leaf

// Unit-level state, zeroed by AllocTables.
extern std::uint16_t InBitBuf;
extern std::uint8_t InBitCount;
extern std::uint8_t OutBitCount;
extern std::uint16_t OutBitBuf;
extern std::int32_t InputCount;
extern std::uint16_t MatchPos;
extern std::int16_t MatchLen;

// Fixed offset prefix codes. H = offset / 64 gets a prefix code whose length
// grows with H (3 bits for H 0 up to 8 bits for H 48..63); codes are assigned
// in increasing order of H, each the previous plus one, shifted left wherever
// the length grows. The set is complete: every byte begins with one code.
namespace detail {
constexpr unsigned PrefixLength(unsigned h) {
  return h < 1 ? 3 : h < 4 ? 4 : h < 12 ? 5 : h < 24 ? 6 : h < 48 ? 7 : 8;
}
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

// Obtains the seven tables (in declaration order, exact sizes) and zeroes the
// unit-level state. Raises ElzhException kMsgAllocTables on failure; tables
// obtained before the failure are released again.
void AllocTables();
// Releases the tables in reverse order. Raises ElzhException kMsgFreeTables
// when the memory manager rejects a block; later tables then stay allocated.
void FreeTables();

// The adaptive Huffman model.
void ModelReset() noexcept;                      // the initial tree
void ModelRebuild() noexcept;                    // halve frequencies, rebuild
void ModelUpdate(std::uint16_t symbol) noexcept; // count one occurrence

// Decodes until size bytes have been produced (a size of 0 or below produces
// nothing), pulling the stream from source and pushing every byte to sink.
// A source that delivers nothing counts as zero bits. Raises ElzhException
// when the tables cannot be obtained or released; callback exceptions pass
// through with the tables released.
void UnpackData(std::int32_t size, TBlockProc source, TBlockProc sink);

// Encodes everything the source yields (until it delivers nothing) and
// returns the number of bytes taken. Same failure contract as UnpackData.
std::int32_t PackData(TBlockProc source, TBlockProc sink);

} // namespace lzh
