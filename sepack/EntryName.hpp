#pragma once
// Rules for entry names. The launcher creates each entry as a file of that
// name directly in its work folder and creates no folders, so a name must be
// something Windows accepts as one bare file name there. The same rules guard
// `sepack create` (refuse to pack) and `sepack extract` / `sepack test`
// (refuse to write, report as damaged).
#include <cstddef>
#include <string_view>

#include "sefile/EntryName.hpp"

namespace sepack {

// Longest name Windows accepts for one path component.
inline constexpr std::size_t kMaxEntryName = se::kMaxEntryName;

// Returns nullptr when name is a bare file name that Windows can create, or a
// short reason (a fixed text such as "contains a path separator") when not:
// a zero byte anywhere, or any rule of se::FileNameFault (sefile/EntryName.hpp,
// the rules the launcher applies): empty, longer than kMaxEntryName, "." or
// "..", a control character, one of <>:"/\|?*, a trailing dot or space, or a
// reserved device name.
[[nodiscard]] const char* EntryNameProblem(std::string_view name) noexcept;

// True when a and b name the same file on Windows: equal after folding ASCII
// letters to one case. (Bytes 0x80 and above are compared as they are: how
// Windows folds them depends on the code page of the machine.)
[[nodiscard]] bool SameEntryName(std::string_view a, std::string_view b) noexcept;

// The name of the file the launcher starts after expanding the entries.
inline constexpr std::string_view kSetupName = "setup.exe";

} // namespace sepack
