#include "sepack/Text.hpp"

#include <cstdio>

#include "rtl/TerminalText.hpp"

namespace sepack {

namespace {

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
    const std::size_t unsafe = se::UnsafeTextLength(p, end);
    if (unsafe == 0) {
      out += *p++;
      continue;
    }
    for (std::size_t i = 0; i < unsafe; ++i) {
      char escaped[4];
      se::EscapeByte(escaped, static_cast<unsigned char>(*p++));
      out.append(escaped, sizeof escaped);
    }
  }
  return out;
}

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    const auto byte = static_cast<std::uint8_t>(c);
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
  out.reserve(text.size() + text.size() / 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      // CR LF stays one break; a lone CR becomes one too.
      if (i + 1 < text.size() && text[i + 1] == '\n') {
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
