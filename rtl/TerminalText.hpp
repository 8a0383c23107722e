#pragma once
// Which characters of a text must not reach a terminal raw. Shared by the
// launcher (its questions on a terminal) and sepack (names and prompts in
// `list` and `test`), so both show the same text the same way. Header only:
// no exceptions, no allocation.
#include <cstddef>

namespace se {

// The number of bytes at [p, end) that form one character to be shown
// escaped, byte by byte; 0 when the character at p may be written as it is
// (p < end). Escaped are:
// - C0 controls (below 0x20) and DEL: they move the cursor or start an
//   escape sequence (a caller may let its line break and tab through);
// - C1 controls in their UTF-8 form (C2 80 to C2 9F): a terminal reading
//   UTF-8 takes C2 9B as CSI, the start of a control sequence;
// - the bidirectional formatting characters in their UTF-8 form: the marks
//   U+061C, U+200E, U+200F, the embeddings and overrides U+202A to U+202E
//   and the isolates U+2066 to U+2069, which reorder what follows them
//   on the line, so that a name could show as another one.
// Other bytes from 0x80 up pass: a text may be code page text, and a
// terminal shows an invalid UTF-8 byte as a replacement, not as a control.
[[nodiscard]] inline std::size_t UnsafeTextLength(const char* p, const char* end) noexcept {
  const auto at = [&](std::size_t i) -> unsigned {
    return p + i < end ? static_cast<unsigned char>(p[i]) : 0x100U; // 0x100: past the end
  };
  const unsigned b0 = at(0);
  if (b0 < 0x20 || b0 == 0x7F) {
    return 1;
  }
  const unsigned b1 = at(1);
  if ((b0 == 0xC2 && b1 >= 0x80 && b1 <= 0x9F) || (b0 == 0xD8 && b1 == 0x9C)) {
    return 2; // C1 control; U+061C
  }
  if (b0 == 0xE2) {
    const unsigned b2 = at(2);
    if ((b1 == 0x80 && (b2 == 0x8E || b2 == 0x8F || (b2 >= 0xAA && b2 <= 0xAE))) ||
        (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9)) {
      return 3; // U+200E, U+200F, U+202A to U+202E; U+2066 to U+2069
    }
  }
  return 0;
}

// Writes the byte as "\xHH" (four characters) at out.
inline void EscapeByte(char* out, unsigned char byte) noexcept {
  constexpr const char* kDigits = "0123456789ABCDEF";
  out[0] = '\\';
  out[1] = 'x';
  out[2] = kDigits[byte >> 4];
  out[3] = kDigits[byte & 0xF];
}

} // namespace se
