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

// A JSON string literal, quotes included. UTF-8 characters pass as they
// are, except those Printable escapes (C1 controls, bidirectional marks),
// written as \uXXXX; any other byte from 0x80 up becomes \u0080..\u00FF
// (that byte as one code point, as in Latin-1), which keeps the output
// valid UTF-8.
[[nodiscard]] std::string JsonString(std::string_view text);

// The length of the UTF-8 sequence at text[at] (its value in value), or 0
// when none starts there: overlong forms, surrogates and values past
// U+10FFFF are none.
[[nodiscard]] std::size_t Utf8SequenceLength(std::string_view text, std::size_t at, char32_t& value) noexcept;

// stored as a percentage of expanded with one decimal ("27.0%"), or "-"
// when expanded is 0 or below.
[[nodiscard]] std::string Ratio(std::int64_t stored, std::int64_t expanded);

// Returns the prompt with every line break (LF, CR, or CR LF) stored as CR LF,
// which is what the message box expects.
[[nodiscard]] std::string PromptWithCrLf(std::string_view text);

} // namespace sepack
