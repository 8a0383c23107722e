/*
 * Checks a compressed block by decoding it and puts the decoder's verdict into words, with an
 * empty string meaning the block is sound. One path takes a block already in memory, the other
 * streams it from a file through a forward-reading source and passes the expanded bytes to a
 * target. Both refuse an oversized block while its length is still 64-bit, then narrow the length
 * for the coder and turn the resulting check into text. A failed file read is no verdict on the
 * block, so it leaves as an exception instead.
 */
#include "sepack/ExpandChecked.hpp"

#include "lzh/codec/lzh.hpp"
#include "lzh/codec/lzh_U1.hpp"
#include "lzh/common/BlockFormat.hpp"
#include "lzh/decode/BlockDecode.hpp"
#include "sefile/SEFile.hpp"
#include "sepack/FileIO.hpp"

namespace sepack {

namespace {

// Serves the block at pos in the file a piece at a time, reporting the
// bytes not yet read after each piece.
class ReaderSource final : public lzh::BlockSource {
public:
  ReaderSource(se::PositionedReader& file, std::int64_t pos, std::int32_t blockSize, lzh::TLZHProgress progress,
               std::uintptr_t progressData) noexcept
      : file_(file), pos_(pos), left_(blockSize), progress_(progress), progressData_(progressData) {}
  std::int32_t Read(std::uint8_t* buffer, std::int32_t count) override {
    const std::int32_t n = file_.ReadAt(pos_, buffer, count);
    // A short read counts as failure too. The message names the first byte not obtained, and a
    // negative result adds nothing to the position.
    if (n != count) {
      throw Failure("the file cannot be read at byte " + std::to_string(pos_ + (n > 0 ? n : 0)));
    }
    pos_ += n;
    left_ -= n;
    // Runs after left_ is lowered, so a first piece of 40 from a 100-byte block reports 60.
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

// The verdict on a block longer than the coder's 32-bit lengths reach.
lzh::BlockCheck TooLong() noexcept {
  // Only Fault is filled in, because the TooLong text uses no other field of the check.
  lzh::BlockCheck check;
  check.Fault = lzh::BlockFault::TooLong;
  return check;
}

} // namespace

std::string DamageText(const lzh::BlockCheck& check, std::int64_t blockSize) {
  using lzh::BlockFault;
  const std::int32_t stored = check.StoredSize;
  const std::int64_t streamBytes = blockSize - lzh::kSizeFieldBytes;
  // Rounds up to whole bytes: 17 bits used give (17 + 7) / 8 = 3.
  const std::int64_t bytesUsed = (check.BitsUsed + 7) / 8;
  switch (check.Fault) {
  case BlockFault::None: return {};
  case BlockFault::TooShort:
    return "its block has " + std::to_string(blockSize) +
           " bytes; a block has at least 5 (its bitstream and a 4-byte size)";
  case BlockFault::TooLong: return "its block is 2 GiB or larger";
  case BlockFault::SizeNegative: return "its size field is negative (" + std::to_string(stored) + ")";
  case BlockFault::SizeBeyondBlock:
    return "its size field says " + std::to_string(stored) + " bytes, more than a block of " +
           std::to_string(blockSize) + " bytes can hold";
  case BlockFault::SizeBeyondReaders:
    return "its size field says " + std::to_string(stored) + " bytes, more than any reader can expand (" +
           std::to_string(lzh::kMaxBlockInput) + ")";
  case BlockFault::NoTables: return "the coder could not expand it (out of memory)";
  case BlockFault::WrongSize:
    if (stored == 0) {
      return "its size field says 0 bytes, but its bitstream starts with a match, not the one literal an empty "
             "input is coded as";
    }
    return "it decodes to " + std::to_string(check.Produced) + " bytes, not the " + std::to_string(stored) +
           " its size field says";
  // For a 14-byte block the bitstream has 10 bytes; 83 bits used make 11, so the note about the
  // size field is added.
  case BlockFault::StreamLength:
    return "its bitstream has " + std::to_string(streamBytes) + " bytes, but decoding uses " +
           std::to_string(bytesUsed) + (bytesUsed > streamBytes ? " (it runs into the size field)" : "");
  case BlockFault::StrayBits: return "the unused bits of its last bitstream byte are not zero";
  }
  // Reached only when Fault holds a value that no case above handles.
  return "it is damaged";
}

std::string ExpandChecked(std::span<const std::uint8_t> block, se::TMemoryStream& out) {
  // Emptied before the size check, so a refused block leaves no earlier contents behind.
  out.Clear();
  const auto blockSize = static_cast<std::int64_t>(block.size());
  if (blockSize > lzh::kMaxBlockBytes) {
    return DamageText(TooLong(), blockSize);
  }
  const lzh::BlockCheck check = lzh::CheckBlock(block.data(), static_cast<std::int32_t>(blockSize), out);
  return DamageText(check, blockSize);
}

std::string ExpandCheckedFrom(se::PositionedReader& file, std::int64_t pos, std::int64_t blockSize,
                              lzh::ChunkTarget& target, lzh::TLZHProgress progress, std::uintptr_t progressData) {
  if (blockSize > lzh::kMaxBlockBytes) {
    return DamageText(TooLong(), blockSize);
  }
  std::int32_t stored = 0;
  // In a shorter block the field's offset could fall before pos, so nothing is read and stored
  // stays 0.
  if (blockSize >= lzh::kMinBlockBytes) {
    std::uint8_t field[lzh::kSizeFieldBytes];
    // The size field ends the block, so it is fetched ahead of the stream: with pos 1000 and 50
    // bytes it starts at 1046.
    if (file.ReadAt(pos + blockSize - lzh::kSizeFieldBytes, field, lzh::kSizeFieldBytes) != lzh::kSizeFieldBytes) {
      throw Failure("the file cannot be read at byte " + std::to_string(pos + blockSize - lzh::kSizeFieldBytes));
    }
    stored = lzh::ReadSizeField(field, lzh::kSizeFieldBytes);
  }
  const auto size = static_cast<std::int32_t>(blockSize);
  ReaderSource source(file, pos, size, progress, progressData);
  lzh::Workspace ws(lzh::UnitWorkspace().memory);
  // The target receives bytes before the verdict is known, so a caller must discard them when the
  // returned text is not empty.
  return DamageText(lzh::ExpandCheckedBlock(ws, source, size, stored, target), blockSize);
}

} // namespace sepack
