/*
 * Converts texts between UTF-8 and the code page of a package, with ASCII passing through
 * unchanged both ways. Encoding is strict and raises Failure naming the first byte or character at
 * fault, while decoding always yields a text and clears exact when it had to substitute. For pages
 * other than UTF-8, the detail conversions get the whole text first, and smaller pieces are tried
 * only after that fails. ToUtf16 needs no tables and does its own surrogate arithmetic.
 */
#include "sepack/CodePage.hpp"

#include <cstdint>
#include <cstdio>

#include "sepack/FileIO.hpp"
#include "sepack/Text.hpp"

namespace sepack {

namespace {

bool IsAscii(std::string_view text) noexcept {
  for (char c : text) {
    // Without the cast, a signed char of 0x80 or more would be negative and pass as ASCII.
    if (static_cast<std::uint8_t>(c) >= 0x80) {
      return false;
    }
  }
  return true;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD"; // U+FFFD

std::string CharacterName(std::string_view utf8, char32_t value) {
  char code[16];
  // Pads to four digits but cuts nothing off: U+00E9, U+1F600.
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(value));
  // A control character is named by its code alone.
  return value < 0x20 || (value >= 0x7F && value < 0xA0) ? std::string(code)
                                                         : std::string(code) + " '" + std::string(utf8) + "'";
}

// text as stored in codePage, when every character round-trips.
bool Encoded(std::string_view text, unsigned codePage, std::string& out) {
  std::string back;
  // Comparing with the original also rejects a character whose stored bytes read back as a
  // different one.
  return detail::ConvertFromUtf8(text, codePage, out) && detail::ConvertToUtf8(out, codePage, back) && back == text;
}

} // namespace

bool KnownCodePage(unsigned codePage) noexcept {
  return codePage == 874 || codePage == 932 || codePage == 936 || codePage == 949 || codePage == 950 ||
         (codePage >= 1250 && codePage <= 1258) || codePage == kUtf8CodePage;
}

// Written out by hand, so it must be kept in step with KnownCodePage.
const char* KnownCodePages() noexcept { return "874, 932, 936, 949, 950, 1250 to 1258, 65001"; }

std::string EncodeText(std::string_view text, unsigned codePage, std::string_view what) {
  if (IsAscii(text)) {
    return std::string(text);
  }
  // Checks the whole text before any conversion, because ConvertFromUtf8 accepts valid UTF-8 only.
  for (std::size_t at = 0; at < text.size();) {
    char32_t value = 0;
    const std::size_t length = Utf8SequenceLength(text, at, value);
    if (length == 0) {
      char byte[8];
      std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned>(static_cast<std::uint8_t>(text[at])));
      throw Failure(std::string(what) + " is not UTF-8 (byte " + byte + " at offset " + std::to_string(at) + ")");
    }
    at += length;
  }
  if (codePage == kUtf8CodePage) {
    return std::string(text);
  }
  std::string out;
  if (Encoded(text, codePage, out)) {
    return out;
  }
  // Name the first character that does not fit.
  for (std::size_t at = 0; at < text.size();) {
    char32_t value = 0;
    // Cannot be 0 here, since the first loop has checked every sequence; a 0 would keep this loop
    // from advancing.
    const std::size_t length = Utf8SequenceLength(text, at, value);
    const std::string_view character = text.substr(at, length);
    std::string one;
    if (!Encoded(character, codePage, one)) {
      throw Failure(std::string(what) + ": the character " + CharacterName(character, value) +
                    " has no place in code page " + std::to_string(codePage) +
                    " (choose another --codepage, or another text)");
    }
    at += length;
  }
  // Reached when each character fits by itself but the text as a whole does not convert back the
  // same.
  throw Failure(std::string(what) + ": cannot be stored in code page " + std::to_string(codePage));
}

bool ToUtf16(std::string_view utf8, std::u16string& out) {
  out.clear();
  for (std::size_t at = 0; at < utf8.size();) {
    char32_t value = 0;
    const std::size_t length = Utf8SequenceLength(utf8, at, value);
    if (length == 0) {
      return false;
    }
    if (value >= 0x10000) {
      // U+1F600 leaves 0xF600 here; its upper bits, 0x3D, give D83D and its low ten, 0x200, give
      // DE00.
      value -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (value >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (value & 0x3FFU)));
    } else {
      out.push_back(static_cast<char16_t>(value));
    }
    at += length;
  }
  return true;
}

std::string DecodeText(std::string_view bytes, unsigned codePage, bool& exact) {
  exact = true;
  if (IsAscii(bytes)) {
    return std::string(bytes);
  }
  std::string out;
  if (codePage != kUtf8CodePage && detail::ConvertToUtf8(bytes, codePage, out)) {
    return out;
  }
  // Piece by piece: a character of one or two bytes (or a UTF-8 sequence),
  // U+FFFD for a byte that starts none.
  out.clear();
  std::string piece;
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t length = 0;
    if (codePage == kUtf8CodePage) {
      char32_t value = 0;
      length = Utf8SequenceLength(bytes, at, value);
      piece.assign(bytes.substr(at, length));
    } else {
      // One byte is tried before two, so a lead byte fails alone and succeeds with its trail byte:
      // 82 A0 in code page 932 is one character. The bound on at + n keeps a lead byte at the very
      // end from being paired.
      for (std::size_t n = 1; n <= 2 && length == 0 && at + n <= bytes.size(); ++n) {
        length = detail::ConvertToUtf8(bytes.substr(at, n), codePage, piece) ? n : 0;
      }
    }
    if (length == 0) {
      out += kReplacement;
      exact = false;
      // Skips just the one byte, so the next gets its own chance: FF 41 read as UTF-8 gives U+FFFD
      // and then "A".
      at += 1;
    } else {
      out += piece;
      at += length;
    }
  }
  return out;
}

} // namespace sepack
