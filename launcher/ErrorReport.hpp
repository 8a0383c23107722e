#pragma once
// The text of the top-level error report, the box that ends the launcher
// when an error escapes its run:
//
//   Exception EReadError in module setup_pkg.exe at 00001A2F.
//   Stream read error.
#include <cstddef>
#include <cstdint>

namespace se {

// The report's longest text, in characters; longer texts are cut.
inline constexpr std::size_t kReportMaxLength = 1024;
inline constexpr const char* kCaptionReport = "Application Error";
// MB_OK | MB_ICONSTOP | MB_TASKMODAL.
inline constexpr unsigned kReportFlags = 0x2010;

// Fills out (kReportMaxLength + 1 bytes) with
// "Exception <kind> in module <module> at <address>.\n<message><dot>": the
// address as eight upper-case hexadecimal digits, and "." after a message
// that is not empty and does not already end in one. Cut to 1,024
// characters. Returns the text's length. Cannot fail.
std::size_t FormatErrorReport(char* out, const char* kind, const char* module, std::uint32_t address,
                              const char* message) noexcept;

// The file name part of a path (after the last '\\', '/' or ':').
[[nodiscard]] const char* FileNamePart(const char* path) noexcept;

} // namespace se
