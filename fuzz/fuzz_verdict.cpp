// Property: every reader gives any block the same verdict. The same bytes go
// to the check in memory (CheckBlock, which the fuzzers and the tests use),
// to the streamed check (ExpandCheckedBlock, the launcher's way, here fed in
// uneven pieces so that its window refills at every kind of boundary), and to
// sepack's test/extract/decompress check, both from memory and from a block
// inside a larger file. All of them must agree on sound or damaged and on
// which fault, decode the same bytes and use the same bits; sepack names a
// fault exactly when the coder finds one.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.hpp"
#include "fuzz/fuzz_support.hpp"
#include "lzh/codec/lzh.hpp"
#include "lzh/codec/lzh_U1.hpp"
#include "lzh/common/BlockFormat.hpp"
#include "lzh/decode/BlockDecode.hpp"
#include "rtl/MemoryStream.hpp"
#include "sepack/ExpandChecked.hpp"
#include "sepack/SEInput.hpp"

namespace {

// As in fuzz_unpack: beyond 48 bytes per bitstream byte (past a first 4 KiB)
// and 64 KiB in all, a size field only has the decoder run on zero bits.
constexpr std::int64_t kFreeClaim = 4096;
constexpr std::int64_t kMaxStoredSize = 1 << 16;
std::int64_t MaxClaim(std::size_t size) {
  const std::int64_t byStream = 48 * (static_cast<std::int64_t>(size) - 4) + 60;
  return std::min(std::max(byStream, kFreeClaim), kMaxStoredSize);
}

// Serves the block in pieces of 1 to 13 bytes, their lengths taken from the
// block's own bytes, and never more than asked for.
class UnevenSource final : public lzh::BlockSource {
public:
  UnevenSource(const std::uint8_t* block, std::int32_t size) noexcept : block_(block), size_(size) {}
  std::int32_t Read(std::uint8_t* buffer, std::int32_t count) override {
    FUZZ_CHECK(count >= 1, "the decoder asks for at least one byte");
    FUZZ_CHECK(served_ + count <= size_ || served_ == size_, "the decoder asks for no byte beyond the block");
    const std::int32_t piece = 1 + block_[(served_ * 7) % size_] % 13;
    const std::int32_t n = std::min({count, piece, size_ - served_});
    std::copy(block_ + served_, block_ + served_ + n, buffer);
    served_ += n;
    return n;
  }

private:
  const std::uint8_t* block_;
  std::int32_t size_;
  std::int32_t served_ = 0;
};

struct Collect final : lzh::ChunkTarget {
  void Put(const std::uint8_t* bytes, std::size_t count) override {
    FUZZ_CHECK(count <= lzh::kExpandChunk, "the streamed check hands on at most one chunk at a time");
    out.insert(out.end(), bytes, bytes + count);
  }
  std::vector<std::uint8_t> out;
};

bool Same(const se::TMemoryStream& stream, const std::vector<std::uint8_t>& bytes) {
  return fuzz::SameBytes(stream, bytes.data(), bytes.size());
}

bool SameVerdict(const lzh::BlockCheck& a, const lzh::BlockCheck& b) {
  return a.Fault == b.Fault && a.Sound == b.Sound && a.Decoded == b.Decoded && a.StoredSize == b.StoredSize &&
         a.Produced == b.Produced && a.BitsUsed == b.BitsUsed;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size >= 4 && static_cast<std::int32_t>(fuzz::SizeField(data, size)) > MaxClaim(size)) {
    return -1; // keep such inputs out of the corpus
  }
  // An exact-size heap copy: any read past the block's end hits ASan's redzone.
  const std::unique_ptr<std::uint8_t[]> block = fuzz::ExactCopy(data, size);
  const auto blockSize = static_cast<std::int32_t>(size);
  const std::int32_t stored = size >= 4 ? static_cast<std::int32_t>(fuzz::SizeField(data, size)) : 0;

  se::TMemoryStream inMemory;
  const lzh::BlockCheck check = lzh::CheckBlock(block.get(), blockSize, inMemory);
  FUZZ_CHECK(check.Sound == (check.Fault == lzh::BlockFault::None), "sound means no fault");

  // The launcher's way: the block a piece at a time, the bytes a chunk at a time.
  if (size > 0) {
    UnevenSource source(block.get(), blockSize);
    Collect target;
    lzh::Workspace ws(lzh::UnitWorkspace().memory);
    const lzh::BlockCheck streamed = lzh::ExpandCheckedBlock(ws, source, blockSize, stored, target);
    FUZZ_CHECK(SameVerdict(check, streamed), "the streamed check gives the verdict of the check in memory");
    FUZZ_CHECK(Same(inMemory, target.out), "the streamed check hands on the bytes the check in memory leaves");
  }

  // sepack test, extract and decompress.
  se::TMemoryStream viaSepack;
  const std::string problem = sepack::ExpandChecked({block.get(), size}, viaSepack);
  FUZZ_CHECK(problem.empty() == check.Sound, "sepack calls a block damaged exactly when the coder does");
  FUZZ_CHECK(fuzz::SameBytes(viaSepack, inMemory), "sepack's check leaves the coder's bytes");

  std::vector<std::uint8_t> file(37, 0xEE);
  file.insert(file.end(), data, data + size);
  file.insert(file.end(), 11, 0xEE);
  sepack::SEInput reader("fuzz.se", file);
  Collect fromFile;
  const std::string fileProblem = sepack::ExpandCheckedFrom(reader, 37, static_cast<std::int64_t>(size), fromFile);
  FUZZ_CHECK(fileProblem == problem, "sepack gives a block in a file the verdict it gives it in memory");
  FUZZ_CHECK(Same(inMemory, fromFile.out), "sepack hands on the same bytes from a file");
  return 0;
}
