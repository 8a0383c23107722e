// The code page conversions through iconv (glibc's tables, "CPnnn").
#include <iconv.h>

#include <cerrno>

#include "sepack/CodePage.hpp"

namespace sepack::detail {

namespace {

// Runs one whole conversion; false on a character without counterpart, an
// incomplete sequence at the end, or a code page iconv does not know.
bool Convert(const char* to, const char* from, std::string_view in, std::string& out) {
  out.clear();
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    return false;
  }
  char buffer[256];
  char* inPtr = const_cast<char*>(in.data());
  std::size_t inLeft = in.size();
  bool ok = true;
  // After the input, a call without input flushes what a stateful converter
  // (1258 combines letters and accents) still holds.
  for (bool flushing = false;;) {
    char* outPtr = buffer;
    std::size_t outLeft = sizeof buffer;
    const std::size_t result =
        flushing ? iconv(cd, nullptr, nullptr, &outPtr, &outLeft) : iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    out.append(buffer, sizeof buffer - outLeft);
    if (result == static_cast<std::size_t>(-1)) {
      if (errno == E2BIG) {
        continue;
      }
      ok = false;
      break;
    }
    if (flushing) {
      break;
    }
    flushing = true;
  }
  iconv_close(cd);
  return ok;
}

std::string Name(unsigned codePage) { return "CP" + std::to_string(codePage); }

} // namespace

bool ConvertFromUtf8(std::string_view utf8, unsigned codePage, std::string& out) {
  return Convert(Name(codePage).c_str(), "UTF-8", utf8, out);
}

bool ConvertToUtf8(std::string_view bytes, unsigned codePage, std::string& out) {
  return Convert("UTF-8", Name(codePage).c_str(), bytes, out);
}

} // namespace sepack::detail
