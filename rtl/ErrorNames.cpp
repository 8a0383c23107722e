#include "rtl/Errors.hpp"

namespace se {

const char* ErrorKindName(ErrorKind kind) noexcept {
  switch (kind) {
  case ErrorKind::OutOfMemory: return "EOutOfMemory";
  case ErrorKind::ReadError: return "EReadError";
  case ErrorKind::StreamError: return "EStreamError";
  case ErrorKind::FOpenError: return "EFOpenError";
  case ErrorKind::FCreateError: return "EFCreateError";
  case ErrorKind::WriteError: return "EWriteError";
  case ErrorKind::LzhError: return "ElzhException";
  case ErrorKind::FormatError: return "EFormatError";
  }
  return "Exception";
}

} // namespace se
