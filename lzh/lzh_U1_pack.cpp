// TCustom_lzh::Compress, in a file of its own so that a program that only
// unpacks (the launcher) can link lzh_U1_nopack.cpp instead and carry no
// encoder.
#include "lzh/lzh_U1.hpp"

#include "lzh/lzh_memory.hpp"

namespace lzh {

using namespace memio;

bool TCustom_lzh::Compress() {
  if (FOutStream == nullptr) {
    return false;
  }
  FOutStream->Clear();
  FInPos = 0;
  FRemaining = 0;
  const std::int32_t inSize = std::max(FInSize, std::int32_t{0});
  core::PackResult result{};
  {
    CheckedStreamSink out(*FOutStream, static_cast<std::size_t>(inSize) / 2 + 256);
    if (FOnProgress != nullptr) {
      ProgressSource in{*this};
      result = core::Pack(in, out);
    } else {
      MemorySource in{FInBuf, FInBuf + inSize};
      result = core::Pack(in, out);
      FInPos = inSize;
      FRemaining = FInSize - FInPos;
    }
  }
  if (result.status != core::Status::Ok) {
    return false;
  }
  FOutStream->SetPosition(FOutStream->Size());
  const auto count = static_cast<std::uint32_t>(result.count);
  const std::uint8_t size[4] = {static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(count >> 8),
                                static_cast<std::uint8_t>(count >> 16), static_cast<std::uint8_t>(count >> 24)};
  FOutStream->Write(size, sizeof size);
  return true;
}

} // namespace lzh
