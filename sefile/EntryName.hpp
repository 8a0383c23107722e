#pragma once
// The one set of rules for entry names, shared by the launcher (which refuses
// a package whose names break them) and sepack (which refuses to pack such
// names and reports them when it inspects a file).
//
// The launcher creates each entry as a file of that name directly in its
// work folder and creates no folders, so a name must be something Windows
// accepts as one bare file name there, and nothing that Windows would turn
// into a device or another file's name. Built into the launcher too: no
// exceptions, no allocation.
#include <cstddef>
#include <cstdint>

namespace se {

// Longest name Windows accepts for one path component (NTFS, FAT32 long
// names).
inline constexpr std::size_t kMaxEntryName = 255;

// Which rule a file name breaks. Each value has one fixed text
// (NameFaultText).
enum class NameFault : std::uint8_t {
  None,
  Empty,              // no bytes at all
  TooLong,            // more than kMaxEntryName bytes
  FolderReference,    // "." or "..": the work folder or its parent
  ControlCharacter,   // a byte below 0x20 (the zero byte included)
  Separator,          // '\\' or '/': a folder part
  Colon,              // ':': a drive or an alternate data stream
  ForbiddenCharacter, // one of < > " | ? *
  TrailingDotOrSpace, // Windows drops them, so the file would get another name
  DeviceName,         // CON, PRN, AUX, NUL, COM0-9, LPT0-9, CONIN$, CONOUT$
};

// Checks the size bytes at name as one file name in the work folder.
// Returns None when Windows would create it as a plain file of exactly that
// name; else the first rule broken. Device names count in any case, with
// or without an extension ("nul.txt", "Com1 .log"), and with the
// superscript digits 1, 2 and 3 (bytes B9, B2, B3 of the ANSI code page)
// that Windows also maps to COM and LPT ports. Bytes 0x80 and above are
// otherwise allowed: what they mean depends on the code page.
[[nodiscard]] NameFault FileNameFault(const char* name, std::size_t size) noexcept;

// A short English text for a fault, to follow "its name"
// ("contains a path separator"). Never null.
[[nodiscard]] const char* NameFaultText(NameFault fault) noexcept;

} // namespace se
