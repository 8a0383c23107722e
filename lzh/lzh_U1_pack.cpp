// TCustom_lzh::Compress, in a file of its own so that a program that only
// unpacks (the launcher) can link lzh_U1_nopack.cpp instead and carry no
// encoder.
#include "lzh/Encoder.hpp"
#include "lzh/MemoryIO.hpp"
#include "lzh/lzh.hpp"
#include "lzh/lzh_U1.hpp"

namespace lzh {

namespace {

// Reads through ReadBlock, so FInPos, FRemaining and the progress calls
// follow every byte.
struct ReadBlockSource {
  TCustom_lzh& codec;
  LZH_INLINE bool Fetch(std::uint8_t& byte) {
    std::uint16_t actual = 0;
    codec.ReadBlock(&byte, 1, actual);
    return actual != 0;
  }
};

} // namespace

bool TCustom_lzh::Compress() {
  if (FOutStream == nullptr) {
    return false;
  }
  FOutStream->Clear();
  FInPos = 0;
  FRemaining = 0;
  const std::int32_t inSize = FInSize > 0 ? FInSize : 0;
  Workspace& ws = UnitWorkspace();
  if (FOnProgress == nullptr) {
    const bool packed = PackBlock(ws, FInBuf, inSize, *FOutStream);
    FInPos = inSize;
    FRemaining = FInSize - FInPos;
    return packed;
  }
  core::PackResult result{};
  {
    memio::CheckedStreamSink out(*FOutStream, static_cast<std::size_t>(inSize) / 2 + 256);
    ReadBlockSource in{*this};
    result = core::Pack(ws, in, out);
  }
  if (result.status != Status::Ok) {
    return false;
  }
  std::uint8_t field[kSizeFieldBytes];
  WriteSizeField(field, result.count);
  FOutStream->SetPosition(FOutStream->Size());
  FOutStream->Write(field, sizeof field);
  return true;
}

} // namespace lzh
