#pragma once
// Showing the 8-bit texts of an SE file (names, prompt) safely on a terminal
// and in JSON, and storing the prompt as the launcher shows it.
#include <cstdint>
#include <string>
#include <string_view>

namespace sepack {

// The text with every character that se::UnsafeTextLength names written as
// \xHH per byte: control bytes (below 0x20, and 0x7F), and C1 controls and
// bidirectional formatting characters in their UTF-8 form, so a name cannot
// move the cursor, fake a line, start a terminal control sequence or show
// itself reordered. Other bytes from 0x80 up pass unchanged: they are ANSI
// code page text.
[[nodiscard]] std::string Printable(std::string_view text);

// A JSON string literal, quotes included. Bytes from 0x80 up become
// \u0080..\u00FF (each byte one code point, as in Latin-1), which keeps the
// output valid UTF-8 and every byte recoverable.
[[nodiscard]] std::string JsonString(std::string_view text);

// stored as a percentage of expanded with one decimal ("27.0%"), or "-"
// when expanded is 0 or below.
[[nodiscard]] std::string Ratio(std::int64_t stored, std::int64_t expanded);

// Returns the prompt with every line break (LF, CR, or CR LF) stored as CR LF,
// which is what the message box expects.
[[nodiscard]] std::string PromptWithCrLf(std::string_view text);

} // namespace sepack
