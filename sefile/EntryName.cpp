#include "sefile/EntryName.hpp"

namespace se {

namespace {

// Windows maps these names to devices whatever extension follows them
// ("nul.txt" is the null device too), and drops spaces before the extension
// ("NUL .txt"). A '#' stands for the port digit: 0 to 9, or the superscript
// 1, 2 or 3 (bytes B9, B2, B3 of the ANSI code page). Letters match in either
// case (bit 0x20); so would '$' and control character 0x04, which the
// caller has refused before.
bool IsDeviceName(const char* name, std::size_t size) noexcept {
  std::size_t stem = 0;
  while (stem < size && name[stem] != '.') {
    ++stem;
  }
  while (stem > 0 && name[stem - 1] == ' ') {
    --stem;
  }
  static constexpr const char* kDevices[] = {"CON", "PRN", "AUX", "NUL", "COM#", "LPT#", "CONIN$", "CONOUT$"};
  for (const char* device : kDevices) {
    std::size_t i = 0;
    for (; i < stem && device[i] != 0; ++i) {
      const auto c = static_cast<std::uint8_t>(name[i]);
      const bool same = device[i] == '#' ? (c >= '0' && c <= '9') || c == 0xB9 || c == 0xB2 || c == 0xB3
                                         : (c | 0x20u) == (static_cast<std::uint8_t>(device[i]) | 0x20u);
      if (!same) {
        break;
      }
    }
    if (i == stem && device[i] == 0) {
      return true;
    }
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
    if (static_cast<std::uint8_t>(name[i]) < 0x20) {
      return NameFault::ControlCharacter;
    }
    // Separators, the drive or stream colon, then the other refused ones.
    static constexpr char kRefused[] = "\\/:<>\"|?*";
    for (std::size_t k = 0; kRefused[k] != 0; ++k) {
      if (name[i] == kRefused[k]) {
        return k < 2 ? NameFault::Separator : k == 2 ? NameFault::Colon : NameFault::ForbiddenCharacter;
      }
    }
  }
  if (name[size - 1] == '.' || name[size - 1] == ' ') {
    return NameFault::TrailingDotOrSpace;
  }
  return IsDeviceName(name, size) ? NameFault::DeviceName : NameFault::None;
}

} // namespace se
