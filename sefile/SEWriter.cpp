/*
 * Builds a package in a ByteSink strictly from front to back: launcher image, optional checksum
 * record, entry count, entries, trailer. Put is the single path for appended bytes and keeps size_
 * equal to the current end, so each position remembered for later is a copy of size_. Positions of
 * -1 mean "not reached yet" and serve as the state that the order checks test. Two things are
 * patched afterwards through WriteAt, which leaves size_ alone: a streamed entry's block size in
 * EndEntry and the checksum record in Finish.
 */
#include "sefile/SEWriter.hpp"

#include "lzh/common/BlockFormat.hpp"

namespace se {

namespace {

std::span<const std::uint8_t> Bytes(std::string_view text) noexcept {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The trailer's fixed part that follows the last entry: P, L and the signature.
constexpr std::int64_t kTrailerFixed = 12;

} // namespace

// The default for sinks that can only append. A package made with WriteEntry alone and no checksum
// record never gets here.
void ByteSink::WriteAt(std::int64_t, std::span<const std::uint8_t>) {
  throw SEWriteError("this output cannot be written out of order");
}

void VectorSink::WriteAt(std::int64_t position, std::span<const std::uint8_t> bytes) {
  // The sign is tested before the cast: -1 as an unsigned size plus a 4-byte write would wrap to 3
  // and pass the second test.
  if (position < 0 || static_cast<std::size_t>(position) + bytes.size() > Bytes.size()) {
    throw SEWriteError("a write out of order beyond what was written");
  }
  std::copy(bytes.begin(), bytes.end(), Bytes.begin() + position);
}

void SEWriter::Reserve(std::int64_t more, std::int64_t stillToCome) const {
  // stillToCome is the least that must follow these bytes, so a file that could no longer be
  // completed is refused early. A total of exactly kMaxSEFileSize passes.
  if (size_ + more + stillToCome > kMaxSEFileSize) {
    throw SEWriteError("the SE file would reach 2 GiB, more than its 32-bit positions can address");
  }
}

void SEWriter::Put(std::span<const std::uint8_t> bytes) {
  if (!bytes.empty()) {
    sink_.Write(bytes);
    // Counted only after the sink has accepted the bytes; when Write raises, size_ stays as it
    // was.
    size_ += static_cast<std::int64_t>(bytes.size());
  }
}

void SEWriter::PutInt32(std::int32_t value) {
  std::uint8_t bytes[4];
  PutLE32(bytes, value);
  Put(bytes);
}

void SEWriter::WriteImage(std::span<const std::uint8_t> image) {
  if (imageWritten_ || payloadStart_ >= 0) {
    throw SEWriteError("the launcher image must be written once, first");
  }
  Reserve(static_cast<std::int64_t>(image.size()), kMinSETail);
  // Set apart from size_, so an empty image also counts as written.
  imageWritten_ = true;
  Put(image);
}

void SEWriter::ReserveChecksums(std::int32_t count) {
  if (!imageWritten_ || payloadStart_ >= 0 || checksums_ >= 0 || count < 0) {
    throw SEWriteError("the checksum record goes once between the launcher image and the payload");
  }
  const std::int64_t size = ChecksumRecordSize(count);
  Reserve(size, kMinSETail);
  // Taken before Put moves size_ past the record; Finish writes back to this position.
  checksumsAt_ = size_;
  checksums_ = count;
  // Zeros until Finish writes the record: a file cut short before that
  // holds no magic, so it reads as a file without a record.
  Put(std::vector<std::uint8_t>(static_cast<std::size_t>(size)));
}

void SEWriter::WriteChecksums(std::span<const std::uint32_t> crcs) {
  // Tested before the cast below, which would otherwise change the count.
  if (crcs.size() > static_cast<std::size_t>(INT32_MAX)) {
    throw SEWriteError("the checksum record goes once between the launcher image and the payload");
  }
  ReserveChecksums(static_cast<std::int32_t>(crcs.size()));
  PatchChecksums(crcs);
}

void SEWriter::PatchChecksums(std::span<const std::uint32_t> crcs) {
  if (checksumsAt_ < 0 || finished_ || static_cast<std::int64_t>(crcs.size()) != checksums_) {
    throw SEWriteError("the checksums must fill the record reserved for them");
  }
  // A copy, because nothing reaches the sink until Finish and the caller's span may be gone by
  // then.
  crcs_.assign(crcs.begin(), crcs.end());
  // An empty crcs_ cannot stand for "not given", since a record for 0 entries is valid.
  crcsGiven_ = true;
}

void SEWriter::BeginPayload(std::int32_t count) {
  if (payloadStart_ >= 0 || count < 0) {
    throw SEWriteError("the entry count must be written once and must not be negative");
  }
  if (checksums_ >= 0 && checksums_ != count) {
    throw SEWriteError("the entry count differs from the number of checksums");
  }
  Reserve(4, kTrailerFixed);
  // The position of N itself, not of the first entry, because the trailer's payload size includes
  // these 4 bytes.
  payloadStart_ = size_;
  announced_ = count;
  PutInt32(count);
}

void SEWriter::WriteEntry(std::string_view name, std::span<const std::uint8_t> block) {
  // Also refuses an entry before BeginPayload, after Finish, or while a streamed entry is still
  // open.
  if (payloadStart_ < 0 || finished_ || written_ >= announced_ || entryAt_ >= 0) {
    throw SEWriteError("more entries than the entry count announced");
  }
  if (name.empty()) {
    throw SEWriteError("an entry name must have at least one byte");
  }
  if (block.size() < static_cast<std::size_t>(lzh::kMinBlockBytes)) {
    throw SEWriteError("an LZH block has at least 5 bytes");
  }
  // Checked in 64 bits before anything is written, so the 32-bit fields below
  // cannot wrap.
  Reserve(EntrySize(name.size(), block.size()), kTrailerFixed);
  PutInt32(static_cast<std::int32_t>(block.size()));
  PutInt32(static_cast<std::int32_t>(name.size()));
  Put(Bytes(name));
  Put(block);
  ++written_;
}

void SEWriter::BeginEntry(std::string_view name) {
  if (payloadStart_ < 0 || finished_ || written_ >= announced_ || entryAt_ >= 0) {
    throw SEWriteError("more entries than the entry count announced");
  }
  if (name.empty()) {
    throw SEWriteError("an entry name must have at least one byte");
  }
  // The block's length is not known yet, so the smallest one is assumed; EntryBytes checks each
  // chunk as it comes.
  Reserve(EntrySize(name.size(), 5), kTrailerFixed);
  entryAt_ = size_;
  // A placeholder for the block size, which EndEntry overwrites at entryAt_.
  PutInt32(0);
  PutInt32(static_cast<std::int32_t>(name.size()));
  Put(Bytes(name));
  entryBlockAt_ = size_;
}

void SEWriter::EntryBytes(std::span<const std::uint8_t> bytes) {
  if (entryAt_ < 0) {
    throw SEWriteError("block bytes outside an entry");
  }
  Reserve(static_cast<std::int64_t>(bytes.size()), kTrailerFixed);
  Put(bytes);
}

void SEWriter::EndEntry() {
  if (entryAt_ < 0) {
    throw SEWriteError("no entry to end");
  }
  // With entryAt_ at 1000 and a 3-byte name, the block starts at 1011; if size_ is now 1031, the
  // block has 20 bytes.
  const std::int64_t block = size_ - entryBlockAt_;
  if (block < lzh::kMinBlockBytes) {
    throw SEWriteError("an LZH block has at least 5 bytes");
  }
  std::uint8_t field[4];
  PutLE32(field, static_cast<std::int32_t>(block));
  sink_.WriteAt(entryAt_, field);
  // Closes the entry; until then WriteEntry, BeginEntry and Finish all refuse.
  entryAt_ = -1;
  ++written_;
}

void SEWriter::Finish(std::string_view prompt) {
  if (payloadStart_ < 0 || finished_ || written_ != announced_ || entryAt_ >= 0) {
    throw SEWriteError("fewer entries than the entry count announced");
  }
  // Must come before the trailer goes out, or a finished file would keep zeros where its record
  // belongs.
  if (checksumsAt_ >= 0 && !crcsGiven_) {
    throw SEWriteError("the reserved checksum record was never given its checksums");
  }
  // The record's bytes are already in size_ since ReserveChecksums, so nothing is still to come.
  Reserve(kTrailerFixed + static_cast<std::int64_t>(prompt.size()), 0);
  // P counts from N up to the payload size field itself.
  std::vector<std::uint8_t> trailer(12 + prompt.size());
  // The offsets shift with the prompt: for 5 bytes of text, P is at 0, the text at 4, L at 9 and
  // the signature at 13, 17 bytes in all.
  PutLE32(trailer.data(), static_cast<std::int32_t>(size_ - payloadStart_));
  std::copy(prompt.begin(), prompt.end(), trailer.begin() + 4);
  PutLE32(trailer.data() + 4 + prompt.size(), static_cast<std::int32_t>(prompt.size()));
  PutLE32(trailer.data() + 8 + prompt.size(), static_cast<std::int32_t>(SESignature));
  Put(trailer);
  finished_ = true;
  if (checksumsAt_ >= 0) {
    // The record, now that the trailer that it covers is known.
    std::vector<std::uint8_t> record(static_cast<std::size_t>(ChecksumRecordSize(checksums_)));
    PutChecksumRecord(record.data(), crcs_.data(), static_cast<std::int32_t>(checksums_),
                      Crc32().Update(0, trailer.data(), trailer.size()));
    sink_.WriteAt(checksumsAt_, record);
  }
}

} // namespace se
