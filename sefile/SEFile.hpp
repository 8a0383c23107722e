#pragma once
// The one reader of the SE file layout, shared by the launcher and sepack
// (its writer, for sepack and the tests, is SEWriter.hpp).
//
// An SE file is the launcher image, the payload and the trailer, in this
// order; every field is found by counting back from the end:
//
//   [image][N][entry]...[entry][P][prompt: L' bytes][L][signature 2E 22 6B 3D]
//   entry = [C][K][name: K bytes][LZH block: C bytes]
//
// All integers are 32-bit little-endian signed. "The end" is normally the file
// size; for a signed package (an Authenticode certificate table appended
// after the trailer) it is where the trailer ends, just before the table and
// its alignment padding. Every position here is computed in 64 bits, and
// every read is bounded by the end, so no value in the file can make the
// reader look outside it.
//
// The code is built twice: normally (se_sefile) and for the launcher
// (se_sefile_lite: no exceptions, no RTTI, no standard containers). It never
// allocates and never raises.
#include <cstddef>
#include <cstdint>

#include "rtl/LittleEndian.hpp"

namespace se {

// The four bytes that end every SE file, read as a little-endian value.
inline constexpr std::uint32_t SESignature = 0x3D6B222E;
// Every position is a 32-bit signed value: an SE file is at most 2^31 - 1
// bytes.
inline constexpr std::int64_t kMaxSEFileSize = 0x7FFFFFFF;
// The trailer and payload of a file without entries: N, P, L, signature.
inline constexpr std::int64_t kMinSETail = 16;

// Random access to the bytes of a file. The launcher implements it over its
// own program file, sepack over any file it inspects.
class PositionedReader {
public:
  // Returns the size of the file in bytes.
  [[nodiscard]] virtual std::int64_t Size() = 0;
  // Reads up to count bytes starting at pos into buffer and returns the
  // number read: fewer than count (down to 0) at the end of the file or when
  // the file cannot be read. pos is never negative.
  [[nodiscard]] virtual std::int32_t ReadAt(std::int64_t pos, void* buffer, std::int32_t count) = 0;

protected:
  PositionedReader() = default;
  ~PositionedReader() = default;
  PositionedReader(const PositionedReader&) = default;
  PositionedReader& operator=(const PositionedReader&) = default;
};

// Why a file is not a readable SE file. Each value has one fixed meaning and
// one text (SEFaultText).
enum class SEFault : std::uint8_t {
  None,               // readable
  NoSignature,        // the file does not end in the signature (a signed one: not right before its certificate table)
  TrailerTruncated,   // the file is too short to hold a trailer and an entry count
  PromptOutside,      // the prompt size reaches before the start of the file
  PayloadOutside,     // the payload size is below 4 or puts the payload before the start of the file
  EntryCountTooLarge, // the entry count promises more entries than the payload holds
  EntryOutside,       // an entry's header, name or block runs into the trailer
  NameSizeInvalid,    // a name size of 0 or below
  BlockSizeInvalid,   // a block size of 0 or below
  NameUnsafe,         // a name that breaks the name rules (sefile/EntryName.hpp): folder part, device, ...
  SizeImpossible,     // a block's expanded size is more than a block of its size can encode
  ChecksumsDamaged,   // a checksum record whose own CRC fails or that does not fit the payload
  PlantedInTable,     // a signed file's certificate table ends in the signature: a package added inside it
  ChecksumsMissing,   // the launcher's mark says the package carries a checksum record, and none is there
  ChecksumsUnknown,   // the launcher's mark says the package carries a record, and it is of a version it cannot read
  TrailerChanged,     // the trailer (payload size, prompt, prompt size) differs from what the record holds
};

// A short English text for a fault, without a trailing full stop
// ("the entry count is larger than the entries present"). Never null.
[[nodiscard]] const char* SEFaultText(SEFault fault) noexcept;

// The trailer of an SE file, located from its end.
struct SETrailer {
  std::int64_t End = 0;            // the position just after the signature
  std::int32_t PromptSize = 0;     // L as stored (0 or negative: no prompt)
  std::int32_t PromptLength = 0;   // L': L when positive, else 0
  std::int64_t PromptPos = 0;      // End - 8 - L'
  std::int64_t PayloadSizePos = 0; // End - 12 - L': where P is stored, and where the payload ends
  std::int32_t PayloadSize = 0;    // P
  std::int64_t PayloadPos = 0;     // B = End - 12 - L' - P: where N is stored
  std::int32_t EntryCount = 0;     // N as stored (0 or negative: no entries)
};

// One entry of the payload, as its header describes it.
struct SEEntry {
  std::int64_t Pos = 0;       // E: its first byte
  std::int32_t BlockSize = 0; // C
  std::int32_t NameSize = 0;  // K
  std::int64_t NamePos = 0;   // E + 8
  std::int64_t BlockPos = 0;  // E + 8 + K
  std::int64_t BlockEnd = 0;  // E + 8 + K + C: where the next entry starts
  // The block's last four bytes (its expanded size) when the block holds at
  // least five bytes and lies inside the file; else 0.
  std::int32_t ExpandedSize = 0;
  // True when the block runs past the end: the entry cannot be copied, and
  // nothing after it can be read.
  bool PastEnd = false;
};

// Finds the end of the SE data. When the file's own PE header has a
// certificate table (security directory) that ends the file exactly, the SE
// data must end just before the table, after at most 7 zero bytes of
// alignment padding; nothing inside the table counts, and a table whose last
// four bytes are the signature (a package planted into it) makes the file
// invalid. Otherwise the SE data ends with the file, whose last four bytes
// must be the signature. Returns false (end untouched) when no end is found,
// and then tells why in *fault when fault is given.
[[nodiscard]] bool FindSEEnd(PositionedReader& file, std::int64_t& end, SEFault* fault = nullptr);

// Reads L, P and N back from end and checks that the prompt and the payload
// lie inside the file. Returns SEFault::None and fills trailer, or the first
// fault found (trailer then holds what was read so far).
[[nodiscard]] SEFault ReadTrailer(PositionedReader& file, std::int64_t end, SETrailer& trailer);

// Walks the entries of a payload in file order, checking each header as it
// goes. Use: SEEntryWalk walk(file, trailer); while (walk.Next(e) && ...).
class SEEntryWalk {
public:
  SEEntryWalk(PositionedReader& file, const SETrailer& trailer) noexcept;

  // Reads the next entry's header into entry. Returns false when there is no
  // further entry (all N read, or the previous entry ran past the end) or
  // when the header is broken; Fault() then tells which (None at the end).
  // An entry whose block runs past the end is returned with PastEnd set; it
  // is the last one.
  [[nodiscard]] bool Next(SEEntry& entry);

  [[nodiscard]] SEFault Fault() const noexcept { return fault_; }
  // Bytes between the end of the last entry read and the payload size field
  // (0 in a well-formed file). Meaningful once Next has returned false with
  // no fault.
  [[nodiscard]] std::int64_t Slack() const noexcept { return trailer_.PayloadSizePos - pos_; }

private:
  PositionedReader& file_;
  SETrailer trailer_;
  std::int64_t pos_;
  std::int32_t left_;
  bool stopped_ = false;
  SEFault fault_ = SEFault::None;
};

// Reads an entry's name and checks the file name it gives (its bytes up to
// the first zero byte) with FileNameFault (sefile/EntryName.hpp); at most
// kMaxEntryName + 1 bytes are read. Returns false when it breaks a rule or
// cannot be read.
[[nodiscard]] bool CheckEntryName(PositionedReader& file, const SEEntry& entry);

// The whole check that runs before anything is shown or extracted: the
// signature (with FindSEEnd), the trailer, every entry header, every name,
// every stored expanded size of a block inside the file, and the checksum
// record (FindChecksums) with the launcher's record mark (RecordMark below):
// a damaged record refuses every file; a marked file is refused without a
// sound record of the version its mark names; a record of version 2 or later
// must also match the file's trailer (and so its prompt). A block that runs past the
// end of the file is not refused here: its entry fails when it is copied
// ("Stream read error"), as do blocks of 1 to 4 bytes when they are
// expanded. Returns None and fills trailer when the file is readable.
struct RecordMark;
[[nodiscard]] SEFault ValidateSEFile(PositionedReader& file, SETrailer& trailer, const RecordMark& mark);

// ---- Checksum record --------------------------------------------------------
//
// The layout has no checksum, but no launcher reads the bytes between its
// image and the payload, so sepack create puts a checksum record there,
// ending exactly at B, where a reader finds it by stepping back. Version 2,
// which create writes:
//
//   [N][CRC of entry 1]...[CRC of entry N][trailer CRC][S][version][record CRC][magic: 8 bytes] B
//
// Version 1 (older files; still read and verified as before) has no
// trailer CRC:
//
//   [N][CRC of entry 1]...[CRC of entry N][S][version][record CRC][magic: 8 bytes] B
//
// N is the number of entries (the payload's count, 0 when that is 0 or
// below); an entry's CRC covers its K name bytes and then its expanded
// bytes; the trailer CRC covers the trailer: P, the prompt, L and the
// signature (N is the record's own first field, and a changed C or K moves
// every block after it). S is the size of the whole record (28 + 4 * N
// for version 2, 24 + 4 * N for version 1); the record CRC covers every byte
// of the record before it. The tail from S to the magic keeps this form in
// every version, and no version's record is larger than
// MaxChecksumRecordSize(N), so a record of a later version is still found
// and checked whole (its contents are not understood). S is checked against
// N before any CRC is taken, so a damaged S costs one read. A magic with one
// or two bytes changed is a damaged record, not a missing one. Version 0 or
// below is damage. All CRCs are CRC-32 (the polynomial of zip and PNG,
// reflected, 0xEDB88320).

inline constexpr std::uint8_t kChecksumMagic[8] = {'S', 'E', '-', 'C', 'R', 'C', '3', '2'};
inline constexpr std::int32_t kChecksumVersion = 2;   // the version written
inline constexpr std::int32_t kChecksumTailSize = 20; // S, version, record CRC, magic

// The size of a record of version 1 or 2 for count entries.
[[nodiscard]] constexpr std::int64_t ChecksumRecordSize(std::int32_t count,
                                                        std::int32_t version = kChecksumVersion) noexcept {
  return 4 + 4 * static_cast<std::int64_t>(count) + (version >= 2 ? 4 : 0) + kChecksumTailSize;
}

// The bound on a record of any version for count entries: 4 KiB and 64
// bytes per entry.
[[nodiscard]] constexpr std::int64_t MaxChecksumRecordSize(std::int32_t count) noexcept {
  return 4096 + 64 * static_cast<std::int64_t>(count);
}

// CRC-32 with its 256-entry table built when the object is made (1 KB of
// memory, none of it in the program file).
class Crc32 {
public:
  Crc32() noexcept;
  // The CRC of the bytes so far (0 before the first) continued over size
  // more bytes.
  [[nodiscard]] std::uint32_t Update(std::uint32_t crc, const void* data, std::size_t size) const noexcept;

private:
  std::uint32_t table_[256];
};

// An entry's CRC as the record holds it: over its name bytes, then its
// expanded bytes. Crc: Crc32, or any CRC-32 with its Update (sepack's
// faster one).
template <class Crc>
[[nodiscard]] inline std::uint32_t EntryChecksum(const Crc& crc, const void* name, std::size_t nameSize,
                                                 const void* data, std::size_t dataSize) noexcept {
  return crc.Update(crc.Update(0, name, nameSize), data, dataSize);
}

// Writes a record of the given version (1 or 2) for count entry CRCs into
// out, which holds ChecksumRecordSize(count, version) bytes. trailerCrc is
// stored by version 2 only.
void PutChecksumRecord(std::uint8_t* out, const std::uint32_t* crcs, std::int32_t count, std::uint32_t trailerCrc,
                       std::int32_t version = kChecksumVersion) noexcept;

enum class SEChecksums : std::uint8_t {
  Absent,         // no record before the payload
  Present,        // a sound record of version 1 or 2 with one CRC per entry
  Unknown,        // a sound record of a later version: nothing to verify against
  Damaged,        // a record whose own CRC fails, whose size is not what N gives,
                  // whose version is 0 or below, or whose magic is off by a byte or two
  TrailerChanged, // a sound record of version 2 whose trailer CRC the file's trailer does not give
};

struct SEChecksumRecord {
  std::int64_t Start = 0;   // the record's first byte (it ends at B)
  std::int64_t Pos = 0;     // where the CRC of the first entry is stored
  std::int32_t Count = 0;   // the number of entry CRCs
  std::int32_t Version = 0; // as stored
};

// Steps back from the payload's start for a checksum record and checks it
// whole: its size against N before anything else, then its own CRC, then
// (version 2) the trailer's CRC. Fills sums when it returns Present (Start
// and Version alone for Unknown and TrailerChanged; Pos stays 0 unless
// Present). Reads at most MaxChecksumRecordSize(N) bytes before B, and the
// trailer.
[[nodiscard]] SEChecksums FindChecksums(PositionedReader& file, const SETrailer& trailer, SEChecksumRecord& sums);

// Reads the CRC of the entry at index (0 for the first) of a present record.
[[nodiscard]] bool ReadEntryChecksum(PositionedReader& file, const SEChecksumRecord& sums, std::int32_t index,
                                     std::uint32_t& crc);

// ---- Record mark ------------------------------------------------------------
//
// A file without a record cannot be told from one whose record was lost, so
// the launcher image carries a mark that sepack create sets in the copy that
// heads each package it writes:
//
//   [tag: 12 bytes][reads: 16 bits][carries: 16 bits]
//
// reads is the highest record version the launcher verifies (set when it is
// built); carries is 0 in the launcher as built, and create sets it to the
// version of the record it writes. A launcher whose carries is not 0 refuses
// its file unless a sound record of exactly that version is there. The
// launcher reads its own loaded copy of the mark (which is what the file
// held); sepack finds it in a file by its tag, the first one in the file's
// first kRecordMarkWindow bytes (the image comes first, and a stub holds
// the tag once). Files of other packagers carry no mark and run as always.

inline constexpr std::uint8_t kRecordMarkTag[12] = {0x8F, 'S', 'E', '-', 'R', 'E', 'C', 'O', 'R', 'D', 0x0D, 0x0A};
inline constexpr std::int32_t kRecordMarkSize = 16;
inline constexpr std::int64_t kRecordMarkWindow = std::int64_t{16} << 20;

struct RecordMark {
  std::uint16_t Reads = 0;   // the highest record version the launcher verifies
  std::uint16_t Carries = 0; // 0: unmarked; else the record version the package carries
};

// The mark's 16 bytes as a launcher is built with them.
struct RecordMarkBytes {
  std::uint8_t Bytes[kRecordMarkSize];
};
[[nodiscard]] constexpr RecordMarkBytes BuiltRecordMark() noexcept {
  RecordMarkBytes mark{};
  for (int i = 0; i < 12; ++i) {
    mark.Bytes[i] = kRecordMarkTag[i];
  }
  mark.Bytes[12] = static_cast<std::uint8_t>(kChecksumVersion);
  mark.Bytes[13] = static_cast<std::uint8_t>(kChecksumVersion >> 8);
  return mark;
}

// The mark's fields from its 16 bytes (volatile: the launcher's own copy,
// which the compiler must read as loaded).
[[nodiscard]] inline RecordMark ReadRecordMark(const volatile std::uint8_t* bytes) noexcept {
  RecordMark mark;
  mark.Reads = static_cast<std::uint16_t>(bytes[12] | bytes[13] << 8);
  mark.Carries = static_cast<std::uint16_t>(bytes[14] | bytes[15] << 8);
  return mark;
}

// Where the tag lies in bytes: the offset of its first occurrence, or -1;
// count (optional) receives the number of occurrences.
[[nodiscard]] std::int64_t FindRecordMarkTag(const std::uint8_t* bytes, std::size_t size,
                                             std::size_t* count = nullptr) noexcept;

// Finds the mark of the launcher that heads file: the first tag in its
// first kRecordMarkWindow bytes (fewer when end comes sooner). Returns its
// position and fills mark, or -1 (mark untouched) when there is none.
[[nodiscard]] std::int64_t FindRecordMark(PositionedReader& file, std::int64_t end, RecordMark& mark);

} // namespace se
