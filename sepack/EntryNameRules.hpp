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

// Longest name whose file the launcher can create in a usual temporary
// folder without passing MAX_PATH (260 characters with the terminating zero,
// so 259 of path). The launcher creates C:\Users\U\AppData\Local\Temp\ +
// "se_" and its work number (up to 10 digits) + "\" + the name; with the
// longest Windows user name U (20 characters) the folder part is
// 49 + 14 = 63 characters, which leaves 196 for the name. Bytes are counted:
// in a double-byte code page a character takes one or two.
inline constexpr std::size_t kUsualTempFolderPath = 49; // C:\Users\<20 characters>\AppData\Local\Temp\ .
inline constexpr std::size_t kWorkFolderPart = 14;      // se_4294967295\ .
inline constexpr std::size_t kMaxPath = 260;
inline constexpr std::size_t kMaxUsualWorkName = kMaxPath - 1 - kUsualTempFolderPath - kWorkFolderPart;
static_assert(kMaxUsualWorkName == 196);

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
