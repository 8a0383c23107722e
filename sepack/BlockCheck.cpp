/*
 * Judges whether an LZH block is intact, either from memory or straight from a file. Both routes
 * take the same three steps: the size field is tested on its own, a stored size of 0 is settled by
 * comparing bytes, and anything else is decoded and its counts handed to Verdict. Damage comes
 * back as text that continues a sentence about the block, with "" for a sound one. A short read of
 * the size field or of a piece being decoded raises Failure instead, so an unreadable file is not
 * mistaken for a damaged block.
 */
#include "sepack/BlockCheck.hpp"

#include <algorithm>

#include "lzh/codec/lzh.hpp"
#include "lzh/codec/lzh_U1.hpp"
#include "lzh/decode/BlockDecode.hpp"
#include "sefile/SEFile.hpp"
#include "sepack/FileIO.hpp"

namespace sepack {

namespace {

// What the size field alone tells; "" when it may be sound and the block
// needs decoding.
std::string SizeFieldProblem(std::int64_t blockSize, std::int32_t stored) {
  // Must stay the first test: for blocks this short the callers pass a stored size of 0 that was
  // never read.
  if (blockSize < lzh::kMinBlockBytes) {
    return "its block has " + std::to_string(blockSize) +
           " bytes; a block has at least 5 (its bitstream and a 4-byte size)";
  }
  // Both callers narrow the block size to 32 bits only after this test has passed.
  if (blockSize > se::kMaxSEFileSize) {
    return "its block is 2 GiB or larger";
  }
  if (stored < 0) {
    return "its size field is negative (" + std::to_string(stored) + ")";
  }
  // Refused before decoding, so a damaged size field costs no work. The limit grows with the
  // block, while the next one is fixed.
  if (stored > lzh::MaxExpandedSize(blockSize)) {
    return "its size field says " + std::to_string(stored) + " bytes, more than a block of " +
           std::to_string(blockSize) + " bytes can hold";
  }
  if (stored > lzh::kMaxBlockInput) {
    return "its size field says " + std::to_string(stored) + " bytes, more than any reader can expand (" +
           std::to_string(lzh::kMaxBlockInput) + ")";
  }
  return {};
}

// Nothing to decode for a size field of 0: the block must be the encoder's
// one block for an empty input, byte for byte.
std::string EmptyBlockProblem(std::span<const std::uint8_t> block) {
  // The form with four iterators compares lengths too, so a block that merely starts with these
  // six bytes fails.
  if (!std::equal(block.begin(), block.end(), std::begin(kEmptyInputBlock), std::end(kEmptyInputBlock))) {
    return "its size field says 0 bytes, but it is not the block of an empty file";
  }
  return {};
}

// Which fingerprint condition a decoded block broke; "" when it is sound.
std::string Verdict(const lzh::BlockCheck& check, std::int32_t blockSize, std::int32_t stored) {
  if (check.Sound) {
    return {};
  }
  const std::int64_t streamBytes = blockSize - 4;
  // No output and no bits used means that the coder gave up before it started, so the counts below
  // would say nothing about the block.
  if (!check.Decoded && check.Produced == 0 && check.BitsUsed == 0) {
    return "the coder could not expand it (out of memory)";
  }
  if (check.Produced != stored) {
    return "it decodes to " + std::to_string(check.Produced) + " bytes, not the " + std::to_string(stored) +
           " its size field says";
  }
  // Rounds up to whole bytes: 33 bits use 5 bytes, 32 bits use 4. A 10-byte block has 6 bitstream
  // bytes, so a sound one uses 41 to 48 bits.
  const std::int64_t bytesUsed = (check.BitsUsed + 7) / 8;
  if (bytesUsed != streamBytes) {
    return "its bitstream has " + std::to_string(streamBytes) + " bytes, but decoding uses " +
           std::to_string(bytesUsed) + (bytesUsed > streamBytes ? " (it runs into the size field)" : "");
  }
  // Reached by elimination: the output size and the byte count both agree, which leaves the
  // padding bits.
  return "the unused bits of its last bitstream byte are not zero";
}

// Serves the block at pos in the file a piece at a time, reporting the
// bytes not yet read after each piece.
class ReaderSource final : public lzh::BlockSource {
public:
  ReaderSource(se::PositionedReader& file, std::int64_t pos, std::int32_t blockSize, lzh::TLZHProgress progress,
               std::uintptr_t progressData) noexcept
      : file_(file), pos_(pos), left_(blockSize), progress_(progress), progressData_(progressData) {}
  std::int32_t Read(std::uint8_t* buffer, std::int32_t count) override {
    const std::int32_t n = file_.ReadAt(pos_, buffer, count);
    // A partial piece is never passed on to the decoder. With pos_ at 500 and 40 of 100 bytes
    // read, the message names byte 540; a negative result counts as 0.
    if (n != count) {
      throw Failure("the file cannot be read at byte " + std::to_string(pos_ + (n > 0 ? n : 0)));
    }
    pos_ += n;
    // Starts at the whole block size, including the 4-byte size field, so progress counts down in
    // block bytes and not in expanded bytes.
    left_ -= n;
    if (progress_ != nullptr) {
      progress_(left_, progressData_);
    }
    return n;
  }

private:
  se::PositionedReader& file_;
  std::int64_t pos_;
  std::int32_t left_;
  lzh::TLZHProgress progress_;
  std::uintptr_t progressData_;
};

} // namespace

std::string ExpandChecked(std::span<const std::uint8_t> block, se::TMemoryStream& out) {
  out.Clear();
  // The length test keeps size() - 4 from wrapping below zero. The 0 used for a shorter block is
  // never judged, as SizeFieldProblem returns on the length first.
  const std::int32_t stored = block.size() >= 5 ? se::GetLE32(block.data() + block.size() - 4) : 0;
  if (std::string problem = SizeFieldProblem(static_cast<std::int64_t>(block.size()), stored); !problem.empty()) {
    return problem;
  }
  if (stored == 0) {
    return EmptyBlockProblem(block);
  }
  const auto blockSize = static_cast<std::int32_t>(block.size());
  return Verdict(lzh::CheckBlock(block.data(), blockSize, out), blockSize, stored);
}

std::string ExpandCheckedFrom(se::PositionedReader& file, std::int64_t pos, std::int64_t blockSize,
                              lzh::ChunkTarget& target, lzh::TLZHProgress progress, std::uintptr_t progressData) {
  std::int32_t stored = 0;
  if (blockSize >= 5) {
    std::uint8_t field[4];
    // The size field sits at the block's end, so it is fetched by itself before any of the
    // bitstream is read.
    if (file.ReadAt(pos + blockSize - 4, field, 4) != 4) {
      throw Failure("the file cannot be read at byte " + std::to_string(pos + blockSize - 4));
    }
    stored = se::GetLE32(field);
  }
  if (std::string problem = SizeFieldProblem(blockSize, stored); !problem.empty()) {
    return problem;
  }
  const auto size = static_cast<std::int32_t>(blockSize);
  if (stored == 0) {
    std::uint8_t bytes[sizeof kEmptyInputBlock] = {};
    // A block longer than 6 bytes cannot be the fixed one, so n becomes 0, nothing is read, and
    // the empty span below yields the mismatch text.
    const std::int32_t n = size <= static_cast<std::int32_t>(sizeof bytes) ? size : 0;
    if (n == 0 || file.ReadAt(pos, bytes, n) != n) {
      return EmptyBlockProblem({bytes, 0});
    }
    return EmptyBlockProblem({bytes, static_cast<std::size_t>(n)});
  }
  // Only this path reports progress; blocks settled by their size field return without a call.
  ReaderSource source(file, pos, size, progress, progressData);
  lzh::Workspace ws(lzh::UnitWorkspace().memory);
  return Verdict(lzh::ExpandCheckedBlock(ws, source, size, stored, target), size, stored);
}

} // namespace sepack
