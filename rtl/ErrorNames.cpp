#include "rtl/Errors.hpp"

namespace se {

const char* ErrorKindName(ErrorKind kind) noexcept {
  // The names one after another, in the order of the kinds, and the name
  // for any other value last: one text, with no table of pointers beside it.
  const char* name = "EOutOfMemory\0EReadError\0EStreamError\0EFOpenError\0EFCreateError\0EWriteError\0"
                     "ElzhException\0EFormatError\0Exception";
  constexpr auto kNamed = static_cast<unsigned>(ErrorKind::FormatError) + 1;
  for (unsigned skip = static_cast<unsigned>(kind) < kNamed ? static_cast<unsigned>(kind) : kNamed; skip > 0; --skip) {
    while (*name++ != 0) {
    }
  }
  return name;
}

} // namespace se
