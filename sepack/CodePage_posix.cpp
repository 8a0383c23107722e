// The code page conversions through iconv (glibc's tables, "CPnnn").
#include <iconv.h>

#include <cerrno>

#include "sepack/CodePage.hpp"

namespace sepack::detail {

namespace {

// The converter of one direction, opened once per thread and code page:
// opening one costs more than converting a name.
class Converter {
public:
  Converter() = default;
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  ~Converter() { Close(); }

  // The converter, reset to its initial state; nullptr when iconv does not
  // know the code page.
  iconv_t Get(const std::string& to, const std::string& from) {
    if (to != to_ || from != from_) {
      Close();
      cd_ = iconv_open(to.c_str(), from.c_str());
      to_ = to;
      from_ = from;
    }
    if (cd_ == kNone) {
      return nullptr;
    }
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    return cd_;
  }

private:
  static inline const iconv_t kNone = reinterpret_cast<iconv_t>(-1);
  void Close() {
    if (cd_ != kNone) {
      iconv_close(cd_);
    }
    cd_ = kNone;
  }
  iconv_t cd_ = kNone;
  std::string to_;
  std::string from_;
};

// Runs one whole conversion; false on a character without counterpart, an
// incomplete sequence at the end, or a code page iconv does not know.
bool Convert(Converter& converter, const std::string& to, const std::string& from, std::string_view in,
             std::string& out) {
  out.clear();
  iconv_t cd = converter.Get(to, from);
  if (cd == nullptr) {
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
  return ok;
}

std::string Name(unsigned codePage) { return "CP" + std::to_string(codePage); }

} // namespace

bool ConvertFromUtf8(std::string_view utf8, unsigned codePage, std::string& out) {
  thread_local Converter converter;
  return Convert(converter, Name(codePage), "UTF-8", utf8, out);
}

bool ConvertToUtf8(std::string_view bytes, unsigned codePage, std::string& out) {
  thread_local Converter converter;
  return Convert(converter, "UTF-8", Name(codePage), bytes, out);
}

} // namespace sepack::detail
