// The unit workspace, in a file of its own: the codec object needs it in
// every program, the throwing unit-level entries (lzh.cpp) only where C++
// exceptions are on.
#include "lzh/lzh.hpp"

namespace lzh {

Workspace& UnitWorkspace() noexcept {
  // Constant-initialised and trivially destructible: no start-up or exit code.
  static constinit Workspace unit;
  return unit;
}

void SetMemoryManager(const MemoryManager& manager) noexcept { UnitWorkspace().memory = manager; }

} // namespace lzh
