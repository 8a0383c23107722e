// Property: whatever the input, Compress makes a block that ends in the input's
// size, that Decompress turns back into exactly the input, and that carries the
// fingerprint of an encoder-made block (CheckBlock calls it sound). The general
// TBlockProc entry of the encoder (one callback call per byte) must write the
// same bitstream as the codec object's inlined route.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz/fuzz_check.hpp"
#include "lzh/lzh.hpp"
#include "lzh/lzh_U1.hpp"
#include "rtl/MemoryStream.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Exact-size heap copies, so that ASan catches any read past either buffer.
  std::unique_ptr<std::uint8_t[]> input(new std::uint8_t[size == 0 ? 1 : size]);
  if (size != 0) {
    std::memcpy(input.get(), data, size);
  }
  const auto inputSize = static_cast<std::int32_t>(size);

  se::TMemoryStream packed;
  lzh::TCustom_lzh packer;
  packer.FInBuf = input.get();
  packer.FInSize = inputSize;
  packer.FOutStream = &packed;
  FUZZ_CHECK(packer.Compress(), "Compress succeeds");
  FUZZ_CHECK(packed.Size() >= 4, "the block holds at least the size field");
  const std::size_t blockSize = packed.Size();
  std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[blockSize]);
  std::memcpy(block.get(), packed.Memory(), blockSize);
  const std::uint8_t* sizeField = block.get() + blockSize - 4;
  const std::uint32_t stored =
      static_cast<std::uint32_t>(sizeField[0]) | static_cast<std::uint32_t>(sizeField[1]) << 8 |
      static_cast<std::uint32_t>(sizeField[2]) << 16 | static_cast<std::uint32_t>(sizeField[3]) << 24;
  FUZZ_CHECK(stored == size, "the size field holds the input size");

  // The general callback entry must write the same bitstream.
  se::TMemoryStream viaCallbacks;
  lzh::TCustom_lzh driver;
  driver.FInBuf = input.get();
  driver.FInSize = inputSize;
  driver.FOutStream = &viaCallbacks;
  const std::int32_t taken =
      lzh::PackData(lzh::TBlockProc::Bind<lzh::TCustom_lzh, &lzh::TCustom_lzh::ReadBlock>(driver),
                    lzh::TBlockProc::Bind<lzh::TCustom_lzh, &lzh::TCustom_lzh::WriteBlock>(driver));
  FUZZ_CHECK(taken == inputSize, "PackData takes every input byte");
  FUZZ_CHECK(viaCallbacks.Size() == blockSize - 4 &&
                 (viaCallbacks.Size() == 0 || std::memcmp(viaCallbacks.Memory(), block.get(), blockSize - 4) == 0),
             "the callback entry writes the same bitstream as Compress");

  se::TMemoryStream unpacked;
  lzh::TCustom_lzh unpacker;
  unpacker.FInBuf = block.get();
  unpacker.FInSize = static_cast<std::int32_t>(blockSize);
  unpacker.FOutStream = &unpacked;
  FUZZ_CHECK(unpacker.Decompress(), "Decompress succeeds");
  FUZZ_CHECK(unpacked.Size() == size && (size == 0 || std::memcmp(unpacked.Memory(), input.get(), size) == 0),
             "Decompress gives the input back byte for byte");

  se::TMemoryStream checked;
  const lzh::TBlockCheck check = lzh::CheckBlock(block.get(), static_cast<std::int32_t>(blockSize), checked);
  FUZZ_CHECK(check.Decoded && check.Sound, "an encoder-made block carries the fingerprint");
  return 0;
}
