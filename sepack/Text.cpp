/*
 * Turns 8-bit text into forms fit for a terminal, a JSON document or a message box, and formats a
 * size ratio. The functions share no state and can be called in any order. Printable and
 * JsonString both ask se::UnsafeTextLength which characters need escaping; JsonString first uses
 * Utf8SequenceLength to tell whole UTF-8 characters from stray bytes.
 */
#include "sepack/Text.hpp"

#include <cstdio>

#include "rtl/TerminalText.hpp"

namespace sepack {

namespace {

// digits is a minimum width, filled with zeros: 0x9B with 4 digits gives 009B.
void AppendHex(std::string& out, const char* prefix, unsigned value, int digits) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%s%0*X", prefix, digits, value);
  out += buffer;
}

} // namespace

std::string Printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const char* end = text.data() + text.size();
  for (const char* p = text.data(); p < end;) {
    // An unsafe run is escaped byte by byte, so U+009B, stored as C2 9B, comes out as \xC2\x9B.
    const std::size_t unsafe = se::UnsafeTextLength(p, end);
    if (unsafe == 0) {
      out += *p++;
      continue;
    }
    for (std::size_t i = 0; i < unsafe; ++i) {
      char escaped[4];
      se::EscapeByte(escaped, static_cast<unsigned char>(*p++));
      // The four characters of \xHH fill the array and leave no room for a terminator, hence the
      // explicit length.
      out.append(escaped, sizeof escaped);
    }
  }
  return out;
}

// at must lie inside text, since the first byte is read unchecked. After a return of 0, value may
// hold a partial result and must not be used.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t at, char32_t& value) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[at + i]); };
  const std::uint8_t first = byte(0);
  std::size_t length = 0;
  char32_t least = 0;
  if (first < 0x80) {
    value = first;
    return 1;
  }
  // C0 and C1 could only begin overlong forms, and F5 upwards only values past U+10FFFF, so they
  // end in the last branch together with stray continuation bytes.
  if (first >= 0xC2 && first <= 0xDF) {
    length = 2;
    value = first & 0x1FU;
    least = 0x80;
  } else if (first >= 0xE0 && first <= 0xEF) {
    length = 3;
    value = first & 0x0FU;
    least = 0x800;
  } else if (first >= 0xF0 && first <= 0xF4) {
    length = 4;
    value = first & 0x07U;
    least = 0x10000;
  } else {
    return 0;
  }
  if (text.size() - at < length) {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0U) != 0x80) {
      return 0;
    }
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    value = (value << 6) | (byte(i) & 0x3FU);
  }
  // The lead byte alone does not rule out every bad form: E0 80 80 decodes to 0, below the least
  // value of 0x800 for three bytes.
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return 0;
  }
  return length;
}

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto byte = static_cast<std::uint8_t>(c);
    char32_t value = 0;
    if (const std::size_t length = byte >= 0x80 ? Utf8SequenceLength(text, i, value) : 0; length > 1) {
      // What a terminal would act on (C1 controls, bidirectional marks) is
      // written as an escape, like the C0 controls.
      if (se::UnsafeTextLength(text.data() + i, text.data() + text.size()) > 0) {
        AppendHex(out, "\\u", value, 4);
      } else {
        out.append(text.substr(i, length));
      }
      // The loop's own ++i steps over the last byte of the character.
      i += length - 1;
      continue;
    }
    switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    default:
      if (byte < 0x20 || byte >= 0x7F) {
        AppendHex(out, "\\u", byte, 4);
      } else {
        out += c;
      }
    }
  }
  out += '"';
  return out;
}

std::string Ratio(std::int64_t stored, std::int64_t expanded) {
  if (expanded <= 0) {
    return "-";
  }
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f%%", 100.0 * static_cast<double>(stored) / static_cast<double>(expanded));
  return buffer;
}

std::string PromptWithCrLf(std::string_view text) {
  std::string out;
  // The extra eighth is only a guess at the bytes that line breaks add; the string still grows if
  // there are more.
  out.reserve(text.size() + text.size() / 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      // CR LF stays one break; a lone CR becomes one too.
      if (i + 1 < text.size() && text[i + 1] == '\n') {
        // Skipping the LF here keeps it from being counted as a second break: CR CR LF gives two
        // breaks, not three.
        ++i;
      }
      out += "\r\n";
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

} // namespace sepack
