#include "rtl/Errors.hpp"

namespace se {

namespace {

// One run, one thread: a plain pair is enough.
RaiseCleanupProc gProc = nullptr;
void* gContext = nullptr;

} // namespace

void SetRaiseCleanup(RaiseCleanupProc proc, void* context) noexcept {
  gProc = proc;
  gContext = context;
}

void RunRaiseCleanup() noexcept {
  const RaiseCleanupProc proc = gProc;
  void* const context = gContext;
  gProc = nullptr;
  gContext = nullptr;
  if (proc != nullptr) {
    proc(context);
  }
}

} // namespace se
