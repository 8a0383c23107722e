#include "sepack/EntryNameRules.hpp"

#include "sefile/EntryName.hpp"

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

} // namespace

const char* EntryNameProblem(std::string_view name) noexcept {
  // A stored zero byte ends the name for the launcher, which would then
  // write another name than the one given: never packed, always reported.
  if (name.find('\0') != std::string_view::npos) {
    return "contains a zero byte";
  }
  const se::NameFault fault = se::FileNameFault(name.data(), name.size());
  return fault == se::NameFault::None ? nullptr : se::NameFaultText(fault);
}

bool SameEntryName(std::string_view a, std::string_view b) noexcept { return EqualFolded(a, b); }

} // namespace sepack
