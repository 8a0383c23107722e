#pragma once
// The code page an SE file's texts (prompt, entry names) are stored in.
//
// The launcher shows the prompt and creates the entries through the ANSI
// functions of Windows, so their bytes are read in the ANSI code page of the
// machine that runs it. sepack takes texts in UTF-8 and stores them in the
// code page the package is meant for, and reads them back the same way.
// CodePage_posix.cpp (iconv) and CodePage_win32.cpp (the system's own
// conversion) supply the two conversions below; the checks around them are
// shared. Plain ASCII is the same in every supported code page and is never
// converted, so a package of ASCII texts does not depend on the tables.
#include <string>
#include <string_view>

namespace sepack {

// The code page texts are stored in when none is asked for: Western Windows.
inline constexpr unsigned kDefaultCodePage = 1252;
// UTF-8, stored as given.
inline constexpr unsigned kUtf8CodePage = 65001;

// True for the code pages sepack converts to and from: 874, 932, 936, 949,
// 950, 1250-1258 and 65001.
[[nodiscard]] bool KnownCodePage(unsigned codePage) noexcept;

// The supported code pages as a text for messages ("874, 932, ...").
[[nodiscard]] const char* KnownCodePages() noexcept;

// text (UTF-8) as stored in codePage. Raises Failure naming what (e.g.
// "the prompt", "entry name 'x'") when text is not UTF-8 or holds a
// character that codePage cannot store; the character is named as U+XXXX
// with the character itself.
[[nodiscard]] std::string EncodeText(std::string_view text, unsigned codePage, std::string_view what);

// bytes (stored in codePage) as UTF-8. A byte that is no character of the
// code page (or a lead byte without its trail byte) becomes U+FFFD and sets
// exact to false.
[[nodiscard]] std::string DecodeText(std::string_view bytes, unsigned codePage, bool& exact);

// utf8 as UTF-16 (as Windows resources store text); false when it is not
// UTF-8.
[[nodiscard]] bool ToUtf16(std::string_view utf8, std::u16string& out);

namespace detail {

// The system's conversions, one per platform. Both work on whole texts and
// return false where a character (or byte) has no counterpart; they never
// substitute another character. ConvertFromUtf8 gets valid UTF-8 only.
bool ConvertFromUtf8(std::string_view utf8, unsigned codePage, std::string& out);
// Converts one complete text; false when any byte does not decode.
bool ConvertToUtf8(std::string_view bytes, unsigned codePage, std::string& out);

} // namespace detail

} // namespace sepack
