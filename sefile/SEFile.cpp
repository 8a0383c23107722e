#include "sefile/SEFile.hpp"

#include "lzh/common/BlockFormat.hpp"
#include "sefile/EntryName.hpp"

namespace se {

namespace {

// Reads exactly four bytes at pos as a little-endian value. Returns false on
// a short read.
bool ReadLE32At(PositionedReader& file, std::int64_t pos, std::int32_t& value) {
  std::uint8_t bytes[4];
  if (pos < 0 || file.ReadAt(pos, bytes, 4) != 4) {
    return false;
  }
  value = GetLE32(bytes);
  return true;
}

std::uint16_t GetLE16(const std::uint8_t* p) noexcept { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

std::uint32_t GetU32(const std::uint8_t* p) noexcept { return static_cast<std::uint32_t>(GetLE32(p)); }

constexpr std::uint8_t kSignatureBytes[4] = {0x2E, 0x22, 0x6B, 0x3D};

bool IsSignature(const std::uint8_t* p) noexcept {
  return p[0] == kSignatureBytes[0] && p[1] == kSignatureBytes[1] && p[2] == kSignatureBytes[2] &&
         p[3] == kSignatureBytes[3];
}

// Where the certificate table of a signed PE file starts, when the file's own
// header names one that ends the file exactly; 0 when it does not. Only the
// DOS header, the PE signature, the COFF header and the optional header up to
// the security directory are read, and all of them must lie before the table.
std::int64_t CertificateTableStart(PositionedReader& file, std::int64_t size) {
  std::uint8_t dos[64];
  if (file.ReadAt(0, dos, 64) != 64 || dos[0] != 'M' || dos[1] != 'Z') {
    return 0;
  }
  const std::int64_t pe = GetLE32(dos + 0x3C);
  if (pe < 0) {
    return 0;
  }
  // PE signature (4) + COFF header (20) + optional header magic (2).
  std::uint8_t head[26];
  if (file.ReadAt(pe, head, 26) != 26 || head[0] != 'P' || head[1] != 'E' || head[2] != 0 || head[3] != 0) {
    return 0;
  }
  const std::uint16_t optionalSize = GetLE16(head + 20);
  const std::uint16_t magic = GetLE16(head + 24);
  // Offsets inside the optional header of NumberOfRvaAndSizes and of the
  // first data directory: PE32 and PE32+ differ only by the wider image base
  // and stack/heap fields.
  std::int64_t countOffset;
  if (magic == 0x10B) {
    countOffset = 92;
  } else if (magic == 0x20B) {
    countOffset = 108;
  } else {
    return 0;
  }
  constexpr int kSecurityDirectory = 4;
  const std::int64_t dirEnd = countOffset + 4 + (kSecurityDirectory + 1) * 8;
  if (optionalSize < dirEnd) {
    return 0;
  }
  const std::int64_t optional = pe + 24;
  std::int32_t count = 0;
  if (!ReadLE32At(file, optional + countOffset, count) || static_cast<std::uint32_t>(count) <= kSecurityDirectory) {
    return 0;
  }
  std::uint8_t dir[8];
  if (file.ReadAt(optional + countOffset + 4 + kSecurityDirectory * 8, dir, 8) != 8) {
    return 0;
  }
  // For this one directory the "address" is a file offset, not an RVA.
  const std::int64_t start = GetU32(dir);
  const std::int64_t length = GetU32(dir + 4);
  // A table holds at least one WIN_CERTIFICATE header (8 bytes), ends the
  // file exactly, and lies after everything read above.
  if (length < 8 || start + length != size || start < optional + dirEnd) {
    return 0;
  }
  return start;
}

// Continues sum over the bytes from from to to, read in pieces. Returns false
// when they cannot all be read.
bool CrcRange(PositionedReader& file, const Crc32& crc, std::int64_t from, std::int64_t to, std::uint32_t& sum) {
  std::uint8_t piece[2048];
  // Every position lies below 2^31, so the length fits in 32 bits.
  for (auto left = static_cast<std::int32_t>(to - from); left > 0;) {
    const std::int32_t want = left < static_cast<std::int32_t>(sizeof piece) ? left : sizeof piece;
    if (file.ReadAt(from, piece, want) != want) {
      return false;
    }
    sum = crc.Update(sum, piece, static_cast<std::size_t>(want));
    from += want;
    left -= want;
  }
  return true;
}

// Steps the entry count: counts of 0 or below mean no entries.
std::int32_t EntriesToRead(std::int32_t count) noexcept { return count > 0 ? count : 0; }

} // namespace

const char* SEFaultText(SEFault fault) noexcept {
  switch (fault) {
  case SEFault::None: return "no fault";
  case SEFault::NoSignature: return "the file does not end in the SE signature";
  case SEFault::TrailerTruncated: return "the file is too short to hold an SE trailer";
  case SEFault::PromptOutside: return "the prompt size reaches outside the file";
  case SEFault::PayloadOutside: return "the payload size puts the payload outside the file";
  case SEFault::EntryCountTooLarge: return "the entry count is larger than the entries present";
  case SEFault::EntryOutside: return "an entry runs into the trailer";
  case SEFault::NameSizeInvalid: return "an entry has a name size of 0 or below";
  case SEFault::BlockSizeInvalid: return "an entry has a block size of 0 or below";
  case SEFault::NameUnsafe: return "an entry name is not a bare file name";
  case SEFault::SizeImpossible: return "an entry's expanded size is larger than its block can hold";
  case SEFault::ChecksumsDamaged: return "the checksum record is damaged or does not fit the payload";
  case SEFault::PlantedInTable:
    return "the certificate table of the signed file ends in the SE signature: a package was added inside it";
  case SEFault::ChecksumsMissing: return "the launcher is marked as carrying a checksum record, and none is there";
  case SEFault::ChecksumsUnknown:
    return "the launcher is marked as carrying a checksum record, and the record is not of the version it names";
  case SEFault::TrailerChanged: return "the prompt or the trailer differs from what the checksum record holds";
  }
  return "unknown fault";
}

bool FindSEEnd(PositionedReader& file, std::int64_t& end, SEFault* fault) {
  if (fault != nullptr) {
    *fault = SEFault::NoSignature;
  }
  const std::int64_t size = file.Size();
  if (size < 4) {
    return false;
  }
  std::uint8_t last[4];
  if (file.ReadAt(size - 4, last, 4) != 4) {
    return false;
  }
  const std::int64_t table = CertificateTableStart(file, size);
  if (table == 0) {
    if (!IsSignature(last)) {
      return false;
    }
    end = size;
    return true;
  }
  // A signed file: Authenticode hashes everything before the certificate
  // table and nothing inside it, and Windows accepts a table with bytes
  // added behind the signer's blob. So the SE data must end before the
  // table. A table that itself ends in the SE signature had a package
  // planted into it (signing tools end it with their blob and zero padding):
  // a reader that took the file's last four bytes would run that package, so
  // the file is refused as a whole.
  if (IsSignature(last)) {
    if (fault != nullptr) {
      *fault = SEFault::PlantedInTable;
    }
    return false;
  }
  // Signing tools align the table to 8 bytes with zero padding, so the
  // signature ends up to 7 bytes before the table. The signature's own bytes
  // are not zero, so the first match going backwards is the only one.
  constexpr int kMaxPadding = 7;
  std::uint8_t tail[4 + kMaxPadding];
  const std::int64_t want = table < static_cast<std::int64_t>(sizeof tail) ? table : sizeof tail;
  const std::int64_t from = table - want;
  if (file.ReadAt(from, tail, static_cast<std::int32_t>(want)) != want) {
    return false;
  }
  for (std::int64_t pad = 0; pad <= kMaxPadding && pad + 4 <= want; ++pad) {
    const std::int64_t sigAt = want - pad - 4; // index in tail
    if (IsSignature(tail + sigAt)) {
      end = table - pad;
      return true;
    }
    if (tail[want - pad - 1] != 0) {
      return false; // a padding byte that is not zero: no signature before the table
    }
  }
  return false;
}

SEFault ReadTrailer(PositionedReader& file, std::int64_t end, SETrailer& trailer) {
  trailer = SETrailer{};
  trailer.End = end;
  // N, P, L and the signature: the smallest possible trailer and payload.
  if (end < 16) {
    return SEFault::TrailerTruncated;
  }
  if (!ReadLE32At(file, end - 8, trailer.PromptSize)) {
    return SEFault::TrailerTruncated;
  }
  trailer.PromptLength = trailer.PromptSize > 0 ? trailer.PromptSize : 0;
  if (trailer.PromptLength > end - 16) {
    return SEFault::PromptOutside;
  }
  trailer.PromptPos = end - 8 - trailer.PromptLength;
  trailer.PayloadSizePos = trailer.PromptPos - 4;
  if (!ReadLE32At(file, trailer.PayloadSizePos, trailer.PayloadSize)) {
    return SEFault::TrailerTruncated;
  }
  // The payload holds at least its entry count and lies inside the file.
  if (trailer.PayloadSize < 4 || trailer.PayloadSize > trailer.PayloadSizePos) {
    return SEFault::PayloadOutside;
  }
  trailer.PayloadPos = trailer.PayloadSizePos - trailer.PayloadSize;
  if (!ReadLE32At(file, trailer.PayloadPos, trailer.EntryCount)) {
    return SEFault::PayloadOutside;
  }
  return SEFault::None;
}

SEEntryWalk::SEEntryWalk(PositionedReader& file, const SETrailer& trailer) noexcept
    : file_(file), trailer_(trailer), pos_(trailer.PayloadPos + 4), left_(EntriesToRead(trailer.EntryCount)) {}

bool SEEntryWalk::Next(SEEntry& entry) {
  if (stopped_ || left_ <= 0) {
    return false;
  }
  const std::int64_t payloadEnd = trailer_.PayloadSizePos;
  stopped_ = true; // until this entry proves sound
  if (pos_ >= payloadEnd) {
    fault_ = SEFault::EntryCountTooLarge;
    return false;
  }
  std::uint8_t head[8];
  if (pos_ + 8 > payloadEnd || file_.ReadAt(pos_, head, 8) != 8) {
    fault_ = SEFault::EntryOutside;
    return false;
  }
  entry = SEEntry{};
  entry.Pos = pos_;
  entry.BlockSize = GetLE32(head);
  entry.NameSize = GetLE32(head + 4);
  if (entry.NameSize <= 0) {
    fault_ = SEFault::NameSizeInvalid;
    return false;
  }
  if (entry.BlockSize <= 0) {
    fault_ = SEFault::BlockSizeInvalid;
    return false;
  }
  entry.NamePos = pos_ + 8;
  entry.BlockPos = entry.NamePos + entry.NameSize;
  if (entry.BlockPos > payloadEnd) {
    fault_ = SEFault::EntryOutside;
    return false;
  }
  entry.BlockEnd = entry.BlockPos + entry.BlockSize;
  if (entry.BlockEnd > trailer_.End) {
    // Its copy will come up short; nothing after it can be reached.
    entry.PastEnd = true;
    return true;
  }
  if (entry.BlockEnd > payloadEnd) {
    fault_ = SEFault::EntryOutside;
    return false;
  }
  if (entry.BlockSize >= lzh::kMinBlockBytes && !ReadLE32At(file_, entry.BlockEnd - 4, entry.ExpandedSize)) {
    fault_ = SEFault::EntryOutside;
    return false;
  }
  pos_ = entry.BlockEnd;
  --left_;
  stopped_ = false;
  return true;
}

bool CheckEntryName(PositionedReader& file, const SEEntry& entry) {
  // The file is named by the bytes before the first zero byte. A name that
  // has none within its first kMaxEntryName + 1 bytes is too long whatever
  // follows, so no more than that is ever read.
  char name[kMaxEntryName + 1];
  const std::int32_t want =
      entry.NameSize < static_cast<std::int32_t>(sizeof name) ? entry.NameSize : static_cast<std::int32_t>(sizeof name);
  if (want < 0 || file.ReadAt(entry.NamePos, name, want) != want) {
    return false;
  }
  std::size_t length = 0;
  while (length < static_cast<std::size_t>(want) && name[length] != 0) {
    ++length;
  }
  return FileNameFault(name, length) == NameFault::None;
}

SEFault ValidateSEFile(PositionedReader& file, SETrailer& trailer, const RecordMark& mark) {
  std::int64_t end = 0;
  SEFault noEnd = SEFault::NoSignature;
  if (!FindSEEnd(file, end, &noEnd)) {
    trailer = SETrailer{};
    return noEnd;
  }
  const SEFault fault = ReadTrailer(file, end, trailer);
  if (fault != SEFault::None) {
    return fault;
  }
  SEEntryWalk walk(file, trailer);
  SEEntry entry;
  while (walk.Next(entry)) {
    if (!CheckEntryName(file, entry)) {
      return SEFault::NameUnsafe;
    }
    // A size field that no block of its size can hold refuses the whole
    // file up front; the block's other faults fail its entry alone.
    if (!entry.PastEnd && lzh::SizeBeyondBlock(entry.BlockSize, entry.ExpandedSize)) {
      return SEFault::SizeImpossible;
    }
  }
  if (walk.Fault() != SEFault::None) {
    return walk.Fault();
  }
  SEChecksumRecord sums;
  switch (FindChecksums(file, trailer, sums)) {
  case SEChecksums::Damaged: return SEFault::ChecksumsDamaged;
  case SEChecksums::TrailerChanged: return SEFault::TrailerChanged;
  case SEChecksums::Absent:
    // A marked package was made with a record: without one, its entries
    // could not be checked.
    return mark.Carries != 0 ? SEFault::ChecksumsMissing : SEFault::None;
  case SEChecksums::Unknown:
  case SEChecksums::Present: break;
  }
  // A marked package holds a record of the version its mark names, which
  // is one this launcher reads: any other is damage, or a record swapped in.
  return mark.Carries != 0 && sums.Version != mark.Carries ? SEFault::ChecksumsUnknown : SEFault::None;
}

Crc32::Crc32() noexcept {
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) {
      c = (c >> 1) ^ (0xEDB88320U & (0U - (c & 1U)));
    }
    table_[i] = c;
  }
}

std::uint32_t Crc32::Update(std::uint32_t crc, const void* data, std::size_t size) const noexcept {
  const auto* p = static_cast<const std::uint8_t*>(data);
  crc = ~crc;
  for (std::size_t i = 0; i < size; ++i) {
    crc = table_[(crc ^ p[i]) & 0xFFU] ^ (crc >> 8);
  }
  return ~crc;
}

void PutChecksumRecord(std::uint8_t* out, const std::uint32_t* crcs, std::int32_t count, std::uint32_t trailerCrc,
                       std::int32_t version) noexcept {
  const std::int64_t size = ChecksumRecordSize(count, version);
  PutLE32(out, count);
  for (std::int32_t i = 0; i < count; ++i) {
    PutLE32(out + 4 + 4 * i, static_cast<std::int32_t>(crcs[i]));
  }
  std::uint8_t* tail = out + size - kChecksumTailSize;
  if (version >= 2) {
    PutLE32(tail - 4, static_cast<std::int32_t>(trailerCrc));
  }
  PutLE32(tail, static_cast<std::int32_t>(size));
  PutLE32(tail + 4, version);
  const Crc32 crc;
  PutLE32(tail + 8, static_cast<std::int32_t>(crc.Update(0, out, static_cast<std::size_t>(size - 12))));
  for (int i = 0; i < 8; ++i) {
    tail[12 + i] = kChecksumMagic[i];
  }
}

SEChecksums FindChecksums(PositionedReader& file, const SETrailer& trailer, SEChecksumRecord& sums) {
  const std::int64_t payload = trailer.PayloadPos;
  // The tail and the 4 bytes before it (the trailer CRC in version 2): no
  // record is shorter than that.
  std::uint8_t bytes[4 + kChecksumTailSize];
  if (payload < static_cast<std::int64_t>(sizeof bytes) ||
      file.ReadAt(payload - static_cast<std::int64_t>(sizeof bytes), bytes, sizeof bytes) != sizeof bytes) {
    return SEChecksums::Absent;
  }
  const std::uint8_t* tail = bytes + 4;
  // A magic with one or two bytes changed is a damaged record, not a
  // missing one: more than a stray bit has to hit it to lose it.
  int wrong = 0;
  for (int i = 0; i < 8; ++i) {
    wrong += tail[12 + i] != kChecksumMagic[i] ? 1 : 0;
  }
  if (wrong > 2) {
    return SEChecksums::Absent;
  }
  const std::int64_t size = GetLE32(tail);
  const std::int32_t version = GetLE32(tail + 4);
  const std::int32_t count = EntriesToRead(trailer.EntryCount);
  // The size follows from N (a bound for later versions) and is checked
  // before any byte of the record is read, so a damaged size costs nothing.
  const bool sizeFits = version == 1 || version == 2
                            ? size == ChecksumRecordSize(count, version)
                            : size >= kChecksumTailSize && size <= MaxChecksumRecordSize(count);
  if (wrong != 0 || version <= 0 || !sizeFits || size > payload) {
    return SEChecksums::Damaged;
  }
  const std::int64_t start = payload - size;
  const Crc32 crc;
  std::uint32_t sum = 0;
  if (!CrcRange(file, crc, start, payload - 12, sum) || sum != GetU32(tail + 8)) {
    return SEChecksums::Damaged;
  }
  sums.Start = start;
  sums.Version = version;
  if (version > 2) {
    return SEChecksums::Unknown;
  }
  std::int32_t stored = 0;
  if (!ReadLE32At(file, start, stored) || stored != count) {
    return SEChecksums::Damaged;
  }
  // Version 2 covers the trailer too: P, the prompt, L and the signature.
  sum = 0;
  if (version >= 2 && (!CrcRange(file, crc, trailer.PayloadSizePos, trailer.End, sum) || sum != GetU32(bytes))) {
    return SEChecksums::TrailerChanged;
  }
  sums.Pos = start + 4;
  sums.Count = count;
  return SEChecksums::Present;
}

bool ReadEntryChecksum(PositionedReader& file, const SEChecksumRecord& sums, std::int32_t index, std::uint32_t& crc) {
  std::int32_t value = 0;
  if (index < 0 || index >= sums.Count || !ReadLE32At(file, sums.Pos + 4 * static_cast<std::int64_t>(index), value)) {
    return false;
  }
  crc = static_cast<std::uint32_t>(value);
  return true;
}

std::int64_t FindRecordMarkTag(const std::uint8_t* bytes, std::size_t size, std::size_t* count) noexcept {
  std::int64_t first = -1;
  std::size_t found = 0;
  for (std::size_t i = 0; i + sizeof kRecordMarkTag <= size; ++i) {
    std::size_t same = 0;
    while (same < sizeof kRecordMarkTag && bytes[i + same] == kRecordMarkTag[same]) {
      ++same;
    }
    if (same < sizeof kRecordMarkTag) {
      continue;
    }
    if (found++ == 0) {
      first = static_cast<std::int64_t>(i);
      if (count == nullptr) {
        break;
      }
    }
  }
  if (count != nullptr) {
    *count = found;
  }
  return first;
}

std::int64_t FindRecordMark(PositionedReader& file, std::int64_t end, RecordMark& mark) {
  const std::int64_t limit = end < kRecordMarkWindow ? end : kRecordMarkWindow;
  // Windows overlap by a mark's size less one byte, so a tag across their
  // border is still seen whole.
  std::uint8_t window[8192];
  for (std::int64_t pos = 0; pos + kRecordMarkSize <= limit; pos += sizeof window - (kRecordMarkSize - 1)) {
    const std::int64_t left = limit - pos;
    const auto want = static_cast<std::int32_t>(left < static_cast<std::int64_t>(sizeof window) ? left : sizeof window);
    if (file.ReadAt(pos, window, want) != want) {
      return -1;
    }
    // Only a whole mark counts: the tag must leave room for its 4 bytes.
    const std::int64_t at = FindRecordMarkTag(window, static_cast<std::size_t>(want));
    if (at >= 0 && at + kRecordMarkSize <= want) {
      mark = ReadRecordMark(window + at);
      return pos + at;
    }
  }
  return -1;
}

} // namespace se
