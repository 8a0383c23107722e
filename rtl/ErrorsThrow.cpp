// Raise() for programs built with exceptions: throws the typed exception.
#include "lzh/lzh.hpp"
#include "rtl/Errors.hpp"
#include "rtl/Exception.hpp"

namespace se {

void Raise(ErrorKind kind, const char* message) {
  if (kind == ErrorKind::LzhError) {
    throw lzh::ElzhException(message); // caught by the codec object: the run goes on
  }
  RunRaiseCleanup();
  throw Exception(kind, message);
}

} // namespace se
