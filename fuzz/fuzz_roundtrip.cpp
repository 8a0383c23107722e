// Property: whatever the input, Compress makes a block that ends in the input's
// size, that Decompress turns back into exactly the input, and that carries the
// fingerprint of an encoder-made block (CheckBlock calls it sound). The general
// TBlockProc entry of the encoder (one callback call per byte) must write the
// same bitstream as the codec object's inlined route.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fuzz/fuzz_check.hpp"
#include "fuzz/fuzz_support.hpp"
#include "lzh/codec/lzh.hpp"
#include "lzh/codec/lzh_U1.hpp"
#include "rtl/MemoryStream.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Exact-size heap copies, so that ASan catches any read past either buffer.
  const std::unique_ptr<std::uint8_t[]> input = fuzz::ExactCopy(data, size);
  const auto inputSize = static_cast<std::int32_t>(size);

  se::TMemoryStream packed;
  lzh::TCustom_lzh packer;
  fuzz::Attach(packer, input.get(), inputSize, packed);
  FUZZ_CHECK(packer.Compress(), "Compress succeeds");
  FUZZ_CHECK(packed.Size() >= 4, "the block holds at least the size field");
  const std::size_t blockSize = packed.Size();
  const std::unique_ptr<std::uint8_t[]> block = fuzz::ExactCopy(packed.Memory(), blockSize);
  FUZZ_CHECK(fuzz::SizeField(block.get(), blockSize) == size, "the size field holds the input size");

  // The general callback entry must write the same bitstream.
  se::TMemoryStream viaCallbacks;
  lzh::TCustom_lzh driver;
  fuzz::Attach(driver, input.get(), inputSize, viaCallbacks);
  const std::int32_t taken =
      lzh::PackData(lzh::TBlockProc::Bind<lzh::TCustom_lzh, &lzh::TCustom_lzh::ReadBlock>(driver),
                    lzh::TBlockProc::Bind<lzh::TCustom_lzh, &lzh::TCustom_lzh::WriteBlock>(driver));
  FUZZ_CHECK(taken == inputSize, "PackData takes every input byte");
  FUZZ_CHECK(fuzz::SameBytes(viaCallbacks, block.get(), blockSize - 4),
             "the callback entry writes the same bitstream as Compress");

  se::TMemoryStream unpacked;
  lzh::TCustom_lzh unpacker;
  fuzz::Attach(unpacker, block.get(), static_cast<std::int32_t>(blockSize), unpacked);
  FUZZ_CHECK(unpacker.Decompress(), "Decompress succeeds");
  FUZZ_CHECK(fuzz::SameBytes(unpacked, input.get(), size), "Decompress gives the input back byte for byte");

  se::TMemoryStream checked;
  const lzh::BlockCheck check = lzh::CheckBlock(block.get(), static_cast<std::int32_t>(blockSize), checked);
  FUZZ_CHECK(check.Decoded && check.Sound, "an encoder-made block carries the fingerprint");
  return 0;
}
