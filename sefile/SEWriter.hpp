#pragma once
// Writing an SE file, the mirror of the reader in SEFile.hpp: the launcher image, then the payload (entry count and
// entries), then the trailer (payload size, prompt text, prompt size,
// signature). Everything the launcher reads is found by counting back from
// the end of the file, so the writer appends, in one pass. Only a packer that
// streams its entries goes back: to fill in a block's size once the block is
// out, and the checksum record once every entry's CRC is known.
//
// The writer enforces the layout's structural limits (entry count kept,
// names of at least one byte, blocks of at least 5 bytes, the whole file
// under 2 GiB); which names are acceptable is the caller's business (see
// EntryName.hpp), so tests can still build deliberately odd files with it.
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "sefile/SEFile.hpp"

namespace se {

// Raised by the writer when a file would break the layout's limits. The
// message reads well after "sepack: ".
class SEWriteError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Where the writer's bytes go. Write raises (any exception) when the bytes
// cannot be stored; the writer then stops and the exception passes on.
class ByteSink {
public:
  virtual ~ByteSink() = default;
  virtual void Write(std::span<const std::uint8_t> bytes) = 0;
  // Overwrites bytes already written, from position on (the next Write still
  // appends). Only the streamed entries and the reserved checksum record use
  // it; a sink that cannot go back raises.
  virtual void WriteAt(std::int64_t position, std::span<const std::uint8_t> bytes);
};

// A sink that keeps everything in memory (tests, small files).
class VectorSink final : public ByteSink {
public:
  void Write(std::span<const std::uint8_t> bytes) override { Bytes.insert(Bytes.end(), bytes.begin(), bytes.end()); }
  void WriteAt(std::int64_t position, std::span<const std::uint8_t> bytes) override;
  std::vector<std::uint8_t> Bytes;
};

class SEWriter {
public:
  explicit SEWriter(ByteSink& sink) noexcept : sink_(sink) {}

  // Writes the launcher image. Call once, first. Raises SEWriteError when
  // the image alone leaves no room for a trailer under 2 GiB.
  void WriteImage(std::span<const std::uint8_t> image);

  // Keeps the place of the checksum record (sefile/SEFile.hpp) between the
  // image and the payload, for the entries to come, one CRC each
  // (se::EntryChecksum): Finish writes it (the sink must support WriteAt),
  // once the trailer that it covers is known. Optional; when written,
  // BeginPayload must announce as many entries. Raises SEWriteError when
  // called out of turn or the file would reach 2 GiB.
  void WriteChecksums(std::span<const std::uint32_t> crcs);

  // The same for a packer that learns the CRCs as it packs: ReserveChecksums
  // keeps the place, PatchChecksums (before Finish) gives the CRCs. Raise
  // as WriteChecksums does; PatchChecksums raises SEWriteError when no
  // record was reserved or the count differs.
  void ReserveChecksums(std::int32_t count);
  void PatchChecksums(std::span<const std::uint32_t> crcs);

  // Writes the entry count N; exactly N WriteEntry calls must follow. Raises
  // SEWriteError for a negative count, a count that differs from the
  // checksum record's, or when called twice.
  void BeginPayload(std::int32_t count);

  // Writes one entry: block size, name size, name, block. Raises
  // SEWriteError for an empty name, a block under 5 bytes, more entries than
  // announced, or a file that would reach 2 GiB (counting the 12 trailer
  // bytes still to come).
  void WriteEntry(std::string_view name, std::span<const std::uint8_t> block);

  // WriteEntry for a block that comes a chunk at a time: BeginEntry writes
  // the entry's head with the block size still open, EntryBytes appends the
  // block's bytes, EndEntry fills in the block size (the sink must support
  // WriteAt). Raises as WriteEntry does, for the 2 GiB limit as soon as a
  // chunk would reach it.
  void BeginEntry(std::string_view name);
  void EntryBytes(std::span<const std::uint8_t> bytes);
  void EndEntry();

  // Writes the trailer: payload size, the prompt's bytes (none for an empty
  // prompt), the prompt size, the signature; then the checksum record, when
  // one was reserved. Raises SEWriteError when fewer entries were written
  // than announced or the file would reach 2 GiB.
  void Finish(std::string_view prompt);

  // Bytes written so far.
  [[nodiscard]] std::int64_t Size() const noexcept { return size_; }

  // Bytes that the entry would add to the file: 8 + name + block.
  [[nodiscard]] static std::int64_t EntrySize(std::size_t nameSize, std::size_t blockSize) noexcept {
    return 8 + static_cast<std::int64_t>(nameSize) + static_cast<std::int64_t>(blockSize);
  }

private:
  void Put(std::span<const std::uint8_t> bytes);
  void PutInt32(std::int32_t value);
  void Reserve(std::int64_t more, std::int64_t stillToCome) const;

  ByteSink& sink_;
  std::int64_t size_ = 0;
  std::int64_t payloadStart_ = -1;  // position of N, once written
  std::int64_t checksums_ = -1;     // entries the checksum record covers, once written
  std::int64_t checksumsAt_ = -1;   // position of the reserved checksum record
  std::vector<std::uint32_t> crcs_; // its entry CRCs, once given
  bool crcsGiven_ = false;
  std::int64_t entryAt_ = -1;      // position of an open streamed entry's block size
  std::int64_t entryBlockAt_ = -1; // and of its block's first byte
  std::int32_t announced_ = 0;
  std::int32_t written_ = 0;
  bool imageWritten_ = false;
  bool finished_ = false;
};

} // namespace se
