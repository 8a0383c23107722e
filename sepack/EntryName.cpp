#include "sepack/EntryName.hpp"

#include <array>
#include <cstdint>

namespace sepack {

namespace {

char FoldAscii(char c) noexcept { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualFolded(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) {
      return false;
    }
  }
  return true;
}

// Windows maps these names to devices whatever extension follows them
// ("nul.txt" is the null device too). The digit may also be a superscript
// 1, 2 or 3 (bytes B9, B2, B3 in the ANSI code page).
bool IsReservedDeviceName(std::string_view name) noexcept {
  std::string_view stem = name.substr(0, name.find('.'));
  // "NUL .txt" is the device too: spaces before the extension are dropped.
  while (!stem.empty() && stem.back() == ' ') {
    stem.remove_suffix(1);
  }
  static constexpr std::array<std::string_view, 6> kPlain = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (std::string_view reserved : kPlain) {
    if (EqualFolded(stem, reserved)) {
      return true;
    }
  }
  if (stem.size() == 4 && (EqualFolded(stem.substr(0, 3), "COM") || EqualFolded(stem.substr(0, 3), "LPT"))) {
    const auto digit = static_cast<std::uint8_t>(stem[3]);
    return (digit >= '0' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
  }
  return false;
}

} // namespace

const char* EntryNameProblem(std::string_view name) noexcept {
  if (name.empty()) {
    return "is empty";
  }
  if (name.size() > kMaxEntryName) {
    return "is longer than 255 bytes";
  }
  if (name == "." || name == "..") {
    return "is a folder reference";
  }
  for (char c : name) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (byte == 0) {
      return "contains a zero byte";
    }
    if (byte < 0x20) {
      return "contains a control character";
    }
    if (c == '/' || c == '\\') {
      return "contains a path separator";
    }
    if (c == ':') {
      return "contains a drive or stream colon";
    }
    if (c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*') {
      return "contains a character Windows does not allow in file names";
    }
  }
  if (name.back() == '.' || name.back() == ' ') {
    return "ends in a dot or a space";
  }
  if (IsReservedDeviceName(name)) {
    return "is a reserved device name";
  }
  return nullptr;
}

bool SameEntryName(std::string_view a, std::string_view b) noexcept { return EqualFolded(a, b); }

} // namespace sepack
