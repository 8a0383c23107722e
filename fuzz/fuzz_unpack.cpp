// Property: decoding any block, however damaged, stays inside the block, ends,
// and produces between the stored size and the stored size + 59 bytes (the
// longest match minus one: a match is always copied whole, even past the end).
// The block is also decoded through the general TBlockProc entry (one callback
// call per byte, as any caller may drive the coder) and through CheckBlock;
// every route must give the same bytes as the codec object's Decompress.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "fuzz/fuzz_check.hpp"
#include "fuzz/fuzz_support.hpp"
#include "lzh/codec/lzh.hpp"
#include "lzh/codec/lzh_U1.hpp"
#include "lzh/common/BlockFormat.hpp"
#include "rtl/MemoryStream.hpp"

namespace {

// Stored sizes beyond this only make the fuzzer spend its time writing out
// what zero bits decode to. 64 KiB still lets an input run the model past its
// first rebuild (the root's count reaches 0x8000 after 32768 symbols).
constexpr std::int32_t kMaxStoredSize = 1 << 16;
// Nor is an input let claim more than 48 bytes per bitstream byte (and one
// item), the most an encoder-made block can carry, beyond a first 4 KiB:
// past that, too, the decoder only runs on zero bits, and the time an input
// takes would no longer follow its length. The first 4 KiB keep short
// blocks that run out of bits long before their size in reach.
constexpr std::int64_t kFreeClaim = 4096;
std::int64_t MaxClaim(std::size_t size) {
  const std::int64_t byStream = 48 * (static_cast<std::int64_t>(size) - 4) + 60;
  return std::min<std::int64_t>(std::max(byStream, kFreeClaim), kMaxStoredSize);
}
constexpr std::int64_t kMaxOverrun = lzh::MaxMatch - 1;

std::int32_t StoredSize(const std::uint8_t* block, std::size_t size) {
  return static_cast<std::int32_t>(fuzz::SizeField(block, size));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size >= 4 && StoredSize(data, size) > MaxClaim(size)) {
    return -1; // keep such inputs out of the corpus
  }
  // An exact-size heap copy: any read past the block's end hits ASan's redzone.
  const std::unique_ptr<std::uint8_t[]> block = fuzz::ExactCopy(data, size);
  const auto blockSize = static_cast<std::int32_t>(size);

  se::TMemoryStream out;
  lzh::TCustom_lzh codec;
  fuzz::Attach(codec, block.get(), blockSize, out);
  const bool decoded = codec.Decompress();

  if (size <= 4) {
    FUZZ_CHECK(!decoded && out.Size() == 0, "a block of 4 bytes or fewer is refused with an empty output");
    return 0;
  }
  FUZZ_CHECK(decoded, "Decompress of a block of 5 bytes or more succeeds");
  const std::int32_t stored = StoredSize(block.get(), size);
  const auto produced = static_cast<std::int64_t>(out.Size());
  if (stored <= 0) {
    FUZZ_CHECK(produced == 0, "a stored size of 0 or below produces nothing");
  } else {
    FUZZ_CHECK(produced >= stored, "the decoder stops only once the stored size is reached");
    FUZZ_CHECK(produced <= stored + kMaxOverrun, "the output exceeds the stored size by at most 59 bytes");
  }

  // The same block through the general callback entry of the coder.
  se::TMemoryStream viaCallbacks;
  lzh::TCustom_lzh driver;
  fuzz::Attach(driver, block.get(), blockSize, viaCallbacks);
  lzh::UnpackData(stored, lzh::TBlockProc::Bind<lzh::TCustom_lzh, &lzh::TCustom_lzh::ReadBlock>(driver),
                  lzh::TBlockProc::Bind<lzh::TCustom_lzh, &lzh::TCustom_lzh::WriteBlock>(driver));
  FUZZ_CHECK(fuzz::SameBytes(out, viaCallbacks), "the callback entry decodes to the same bytes as Decompress");

  // And through the fingerprint check that sepack test uses. It refuses up
  // front a size field that no encoder-made block can carry (the encoder
  // spends at least 10 bits on 60 bytes); everything else it decodes alike.
  se::TMemoryStream checked;
  const lzh::BlockCheck check = lzh::CheckBlock(block.get(), blockSize, checked);
  const std::int64_t maxEncoderOutput = lzh::MaxExpandedSize(blockSize);
  FUZZ_CHECK(check.Decoded || stored < 0 || stored > maxEncoderOutput,
             "CheckBlock decodes every block whose size field an encoder-made block can carry");
  if (check.Decoded) {
    FUZZ_CHECK(check.StoredSize == stored, "CheckBlock reads the same size field");
    FUZZ_CHECK(check.Produced == produced && fuzz::SameBytes(out, checked), "CheckBlock decodes to the same bytes");
    FUZZ_CHECK(!check.Sound || (check.Produced == stored && check.BitsUsed <= 8 * (std::int64_t{blockSize} - 4)),
               "a sound block yields exactly its stored size from the bits before the size field");
  }
  return 0;
}
