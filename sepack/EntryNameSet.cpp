#include "sepack/EntryNameSet.hpp"

namespace sepack {

namespace {

// ASCII letters to upper case, every other byte as it is: SameEntryName's
// equality is equality of these forms.
std::string Folded(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return out;
}

} // namespace

std::optional<std::size_t> EntryNameSet::Add(std::string_view name, std::size_t index) {
  const auto [at, added] = first_.try_emplace(Folded(name), index);
  if (added) {
    return std::nullopt;
  }
  return at->second;
}

} // namespace sepack
