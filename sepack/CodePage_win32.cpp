// The code page conversions through the system's own tables. No best-fit
// characters: a character that a code page lacks fails instead of turning
// into a look-alike (the caller checks the round trip as well).
#include <windows.h>

#include "sepack/CodePage.hpp"

namespace sepack::detail {

namespace {

bool ToWide(std::string_view bytes, unsigned codePage, std::wstring& wide) {
  if (bytes.empty()) {
    wide.clear();
    return true;
  }
  const int size = static_cast<int>(bytes.size());
  const int n = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
  if (n <= 0) {
    return false;
  }
  wide.resize(static_cast<std::size_t>(n));
  return MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), size, wide.data(), n) == n;
}

bool FromWide(const std::wstring& wide, unsigned codePage, std::string& out) {
  out.clear();
  if (wide.empty()) {
    return true;
  }
  const int size = static_cast<int>(wide.size());
  // UTF-8 takes neither flags nor a default character.
  const bool utf8 = codePage == CP_UTF8;
  const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  BOOL usedDefault = FALSE;
  BOOL* used = utf8 ? nullptr : &usedDefault;
  const int n = WideCharToMultiByte(codePage, flags, wide.data(), size, nullptr, 0, nullptr, used);
  if (n <= 0 || usedDefault) {
    return false;
  }
  out.resize(static_cast<std::size_t>(n));
  return WideCharToMultiByte(codePage, flags, wide.data(), size, out.data(), n, nullptr, used) == n && !usedDefault;
}

} // namespace

bool ConvertFromUtf8(std::string_view utf8, unsigned codePage, std::string& out) {
  std::wstring wide;
  return ToWide(utf8, CP_UTF8, wide) && FromWide(wide, codePage, out);
}

bool ConvertToUtf8(std::string_view bytes, unsigned codePage, std::string& out) {
  std::wstring wide;
  return ToWide(bytes, codePage, wide) && FromWide(wide, CP_UTF8, out);
}

} // namespace sepack::detail
