#include "sefile/EntryName.hpp"

namespace se {

namespace {

char FoldAscii(char c) noexcept { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// True when the size bytes at text equal the upper-case word, ASCII letters
// compared in either case.
bool EqualsFolded(const char* text, std::size_t size, const char* word) noexcept {
  std::size_t i = 0;
  for (; i < size && word[i] != 0; ++i) {
    if (FoldAscii(text[i]) != word[i]) {
      return false;
    }
  }
  return i == size && word[i] == 0;
}

// Windows maps these names to devices whatever extension follows them
// ("nul.txt" is the null device too), and drops spaces before the extension
// ("NUL .txt").
bool IsDeviceName(const char* name, std::size_t size) noexcept {
  std::size_t stem = 0;
  while (stem < size && name[stem] != '.') {
    ++stem;
  }
  while (stem > 0 && name[stem - 1] == ' ') {
    --stem;
  }
  static constexpr const char* kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* device : kDevices) {
    if (EqualsFolded(name, stem, device)) {
      return true;
    }
  }
  if (stem == 4 && (EqualsFolded(name, 3, "COM") || EqualsFolded(name, 3, "LPT"))) {
    const auto digit = static_cast<std::uint8_t>(name[3]);
    return (digit >= '0' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
  }
  return false;
}

} // namespace

NameFault FileNameFault(const char* name, std::size_t size) noexcept {
  if (size == 0) {
    return NameFault::Empty;
  }
  if (size > kMaxEntryName) {
    return NameFault::TooLong;
  }
  if (name[0] == '.' && (size == 1 || (size == 2 && name[1] == '.'))) {
    return NameFault::FolderReference;
  }
  for (std::size_t i = 0; i < size; ++i) {
    const char c = name[i];
    if (static_cast<std::uint8_t>(c) < 0x20) {
      return NameFault::ControlCharacter;
    }
    if (c == '\\' || c == '/') {
      return NameFault::Separator;
    }
    if (c == ':') {
      return NameFault::Colon;
    }
    if (c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*') {
      return NameFault::ForbiddenCharacter;
    }
  }
  if (name[size - 1] == '.' || name[size - 1] == ' ') {
    return NameFault::TrailingDotOrSpace;
  }
  return IsDeviceName(name, size) ? NameFault::DeviceName : NameFault::None;
}

const char* NameFaultText(NameFault fault) noexcept {
  switch (fault) {
  case NameFault::None: return "is a bare file name";
  case NameFault::Empty: return "is empty";
  case NameFault::TooLong: return "is longer than 255 bytes";
  case NameFault::FolderReference: return "is a folder reference";
  case NameFault::ControlCharacter: return "contains a control character";
  case NameFault::Separator: return "contains a path separator";
  case NameFault::Colon: return "contains a drive or stream colon";
  case NameFault::ForbiddenCharacter: return "contains a character Windows does not allow in file names";
  case NameFault::TrailingDotOrSpace: return "ends in a dot or a space";
  case NameFault::DeviceName: return "is a reserved device name";
  }
  return "breaks the name rules";
}

} // namespace se
