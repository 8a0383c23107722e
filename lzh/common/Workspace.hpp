#pragma once
// One coder's working memory: the seven working tables, the counters that a
// coding call leaves behind, and the memory manager through which the tables
// are obtained. Every coding call works on the workspace it is given and on
// nothing else, so any number of workspaces code at the same time on
// different threads; one workspace serves one call at a time.
#include <cstddef>
#include <cstdint>

#include "lzh/common/Params.hpp"

namespace lzh {

// The memory manager through which a workspace obtains and releases its
// tables. FreeMem returns false when the block is not one that GetMem handed
// out. A field left null stands for malloc (or free).
struct MemoryManager {
  void* (*GetMem)(std::size_t size) = nullptr;
  bool (*FreeMem)(void* block) = nullptr;
};

// How a coding call on a workspace ended.
enum class Status : unsigned char {
  Ok,
  AllocFailed, // a table could not be obtained; nothing was read or written
  FreeFailed,  // a table could not be released at the end; the output is complete
};

namespace common {
// The table references, copied into the hot loops so that the compiler can
// keep them in registers.
struct Tables {
  std::uint16_t* treeLeft = nullptr;   // 4097 entries: left child per ring position, spare at TreeNil
  std::uint16_t* treeParent = nullptr; // 4097 entries: parent per ring position, spare at TreeNil
  std::uint16_t* treeRight = nullptr;  // 4353 entries: right child, spare at TreeNil, 256 root slots
  std::uint8_t* ring = nullptr;        // 4155 bytes: the ring and 59 bytes mirroring positions 0..58
  std::uint16_t* freq = nullptr;       // 628 entries: frequency per tree slot, then a 0xFFFF sentinel
  std::uint16_t* parent = nullptr;     // 941 entries: parent per slot, then the leaf slot per symbol
  std::uint16_t* child = nullptr;      // 627 entries: first child, or NodeCount + symbol for a leaf
};
} // namespace common

// Table sizes in bytes, in the order in which they are obtained.
inline constexpr std::size_t kTableBytes[7] = {
    (RingSize + 1) * 2,            // treeLeft
    (RingSize + 1) * 2,            // treeParent
    (RingSize + 1 + 256) * 2,      // treeRight
    RingSize + MaxMatch - 1,       // ring
    (NodeCount + 1) * 2,           // freq
    (NodeCount + SymbolCount) * 2, // parent
    NodeCount * 2,                 // child
};

class Workspace {
public:
  constexpr Workspace() noexcept = default;
  constexpr explicit Workspace(MemoryManager manager) noexcept : memory(manager) {}
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;
  // Holds no tables between calls, so there is nothing to give back here
  // (but see ReleaseTables).
  ~Workspace() = default;

  // Zeroes the counters, then obtains the seven tables in the order of
  // kTableBytes, with exactly those sizes. On a failed request the later
  // ones are not made, the tables obtained so far are given back, and the
  // result is false.
  [[nodiscard]] bool AcquireTables() noexcept;
  // Releases the tables in reverse order, skipping those not held. When the
  // manager rejects one, the result is false and that table and the ones
  // after it stay held (a later call may try again).
  [[nodiscard]] bool ReleaseTables() noexcept;

  common::Tables tables;
  MemoryManager memory;

  // What the last call left behind (zeroed when the tables are obtained).
  std::uint16_t inBitBuf = 0;
  std::uint8_t inBitCount = 0;
  std::uint8_t outBitCount = 0;
  std::uint16_t outBitBuf = 0;
  std::int32_t inputCount = 0; // encoder: bytes taken from the source
  std::uint16_t matchPos = 0;  // match finder: distance code of the last best match
  std::int16_t matchLen = 0;   // match finder: its length
};

// The process-wide workspace behind the lzh unit's entry points, the codec
// object TCustom_lzh and TSECompress, and whose memory manager the
// workspaces made for single calls (CheckBlock, ExpandBlock) copy.
[[nodiscard]] Workspace& UnitWorkspace() noexcept;

// The memory manager through which the unit workspace obtains and releases
// its tables. Tests install failing managers; a default-constructed manager
// (both fields null) restores malloc/free.
void SetMemoryManager(const MemoryManager& manager) noexcept;

} // namespace lzh
