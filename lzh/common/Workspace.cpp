#include "lzh/common/Workspace.hpp"

#include <cstdlib>
#include <iterator>

namespace lzh {

namespace {

void* GetMem(const MemoryManager& m, std::size_t size) noexcept {
  return m.GetMem != nullptr ? m.GetMem(size) : std::malloc(size);
}

bool FreeMem(const MemoryManager& m, void* block) noexcept {
  if (m.FreeMem != nullptr) {
    return m.FreeMem(block);
  }
  std::free(block);
  return true;
}

// The table references in the order in which they are obtained.
struct Slots {
  void** at[7];
};
Slots SlotsOf(common::Tables& t) noexcept {
  return {{reinterpret_cast<void**>(&t.treeLeft), reinterpret_cast<void**>(&t.treeParent),
           reinterpret_cast<void**>(&t.treeRight), reinterpret_cast<void**>(&t.ring), reinterpret_cast<void**>(&t.freq),
           reinterpret_cast<void**>(&t.parent), reinterpret_cast<void**>(&t.child)}};
}

} // namespace

bool Workspace::AcquireTables() noexcept {
  inBitBuf = 0;
  inBitCount = 0;
  outBitCount = 0;
  outBitBuf = 0;
  inputCount = 0;
  matchPos = 0;
  matchLen = 0;
  const Slots slots = SlotsOf(tables);
  for (std::size_t i = 0; i < std::size(slots.at); ++i) {
    *slots.at[i] = GetMem(memory, kTableBytes[i]);
    if (*slots.at[i] == nullptr) {
      // Give back what this call obtained so a failed call leaks nothing.
      while (i-- > 0) {
        (void)FreeMem(memory, *slots.at[i]);
        *slots.at[i] = nullptr;
      }
      return false;
    }
  }
  return true;
}

bool Workspace::ReleaseTables() noexcept {
  const Slots slots = SlotsOf(tables);
  for (std::size_t i = std::size(slots.at); i-- > 0;) {
    if (*slots.at[i] == nullptr) {
      continue;
    }
    if (!FreeMem(memory, *slots.at[i])) {
      return false; // the tables after this one stay held
    }
    *slots.at[i] = nullptr;
  }
  return true;
}

// One workspace for the whole process; see UnitWorkspace in the header.

Workspace& UnitWorkspace() noexcept {
  // Constant-initialised and trivially destructible: no start-up or exit code.
  static constinit Workspace unit;
  return unit;
}

void SetMemoryManager(const MemoryManager& manager) noexcept { UnitWorkspace().memory = manager; }

} // namespace lzh
