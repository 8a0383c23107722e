#pragma once
// The coder's callbacks: TBlockProc, the block callback bound to an object,
// and TLZHProgress, the progress procedure.
#include <cstdint>

namespace lzh {

// A block callback bound to an object. The coder always passes Count = 1 and a
// one-byte buffer. A source writes into Buffer and sets Actual to the number
// of bytes delivered; a sink takes Count bytes from Buffer and sets Actual.
class TBlockProc {
public:
  using Code = void (*)(void* object, std::uint8_t* buffer, std::uint16_t count, std::uint16_t& actual);

  constexpr TBlockProc() noexcept = default;
  constexpr TBlockProc(void* object, Code code) noexcept : object_(object), code_(code) {}

  // Binds a member function of the form void T::M(uint8_t*, uint16_t, uint16_t&).
  template <class T, void (T::*Method)(std::uint8_t*, std::uint16_t, std::uint16_t&)>
  static TBlockProc Bind(T& object) noexcept {
    return TBlockProc(&object, [](void* self, std::uint8_t* buffer, std::uint16_t count, std::uint16_t& actual) {
      (static_cast<T*>(self)->*Method)(buffer, count, actual);
    });
  }

  void operator()(std::uint8_t* buffer, std::uint16_t count, std::uint16_t& actual) const {
    code_(object_, buffer, count, actual);
  }

private:
  void* object_ = nullptr;
  Code code_ = nullptr;
};

// Progress procedure: called with the input bytes not yet read and the
// caller's data.
using TLZHProgress = void (*)(std::int32_t remaining, std::uintptr_t data);

} // namespace lzh
