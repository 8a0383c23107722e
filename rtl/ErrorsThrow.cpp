// Raise() for programs built with exceptions: throws se::Exception of the
// kind. (The coder throws its own ElzhException; nothing here knows of it.)
#include "rtl/Errors.hpp"
#include "rtl/Exception.hpp"

namespace se {

void Raise(ErrorKind kind, const char* message) {
  RunRaiseCleanup();
  throw Exception(kind, message);
}

} // namespace se
