#pragma once
// Finding entry names that are the same file on Windows among many, in time
// linear in their number: a package may hold hundreds of thousands of
// entries, and comparing each name with every earlier one grows with the
// square of that.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace sepack {

// The names seen so far, each under its case-folded form (the same folding
// as SameEntryName) with the position it was first seen at.
class EntryNameSet {
public:
  // Adds name, seen at position index. Returns the position of the first
  // earlier name that is the same file on Windows (the set then keeps that
  // one), or nullopt when there is none.
  std::optional<std::size_t> Add(std::string_view name, std::size_t index);

private:
  std::unordered_map<std::string, std::size_t> first_;
};

} // namespace sepack
