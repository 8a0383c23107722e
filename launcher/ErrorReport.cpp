/*
 * Builds the error report in the caller's buffer without allocating, each piece going through one
 * bounded append that advances a shared length, and finds the file name within a path.
 */
#include "launcher/ErrorReport.hpp"

namespace se {

namespace {

// Appends text to out at length, never past kReportMaxLength characters.
void Append(char* out, std::size_t& length, const char* text) noexcept {
  while (*text != 0 && length < kReportMaxLength) {
    out[length++] = *text++;
  }
}

} // namespace

std::size_t FormatErrorReport(char* out, const char* kind, const char* module, std::uint32_t address,
                              const char* message) noexcept {
  char hex[9];
  // Filled from the right, lowest digit first, so 0x1A2F keeps its leading zeros: 00001A2F.
  for (int i = 7; i >= 0; --i) {
    hex[i] = "0123456789ABCDEF"[address & 0xF];
    address >>= 4;
  }
  hex[8] = 0;
  std::size_t length = 0;
  Append(out, length, "Exception ");
  Append(out, length, kind);
  Append(out, length, " in module ");
  Append(out, length, module);
  Append(out, length, " at ");
  Append(out, length, hex);
  Append(out, length, ".\n");
  Append(out, length, message);
  // Measured on the message itself, because its copy in out may have been cut.
  std::size_t messageLength = 0;
  while (message[messageLength] != 0) {
    ++messageLength;
  }
  if (messageLength > 0 && message[messageLength - 1] != '.') {
    Append(out, length, ".");
  }
  out[length] = 0;
  return length;
}

const char* FileNamePart(const char* path) noexcept {
  // The result points into path: all of it without a separator, an empty text after a trailing
  // one.
  const char* name = path;
  for (const char* p = path; *p != 0; ++p) {
    if (*p == '\\' || *p == '/' || *p == ':') {
      name = p + 1;
    }
  }
  return name;
}

} // namespace se
