/*
 * Checks the reader that finds a package at the tail of a file by counting back from the end:
 * image, optional checksum record, entry count, entries, payload size, prompt, prompt size,
 * four-byte signature. Most tests take the package description from Demo, change a field, turn it
 * into bytes with Bytes() and pass those to ValidateSEFile through an in-memory reader that tracks
 * how far it was read. Others call the steps singly, and there ReadTrailer has to come first,
 * because the entry walk and FindChecksums both start from the trailer it fills. Signed wraps a
 * finished package as a signed image with a certificate table behind it.
 */
#include "sefile/SEFile.hpp"

#include "sefile/EntryName.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "tests/sefile/SEBuilder.hpp"

namespace {

using se::NameFault;
using se::SEFault;
using SEChecksumsResult = se::SEChecksums;
using setest::Block;
using setest::Entry;
using setest::LE32;
using setest::MemoryReader;
using setest::SE;
using setest::Signed;

// The base that the cases vary. The two empty braces leave an entry's own size fields unset, so
// that the sizes written follow the real name and block; a case that wants a false size sets
// nameSize or blockSize by hand. The prompt is 17 bytes long, a number that
// TrailerFieldsCountFromTheEnd relies on.
SE Demo() {
  SE se;
  se.entries = {{"setup.exe", Block("MZ pretend installer"), {}, {}}, {"readme.txt", Block("read me\r\n"), {}, {}}};
  se.prompt = "Install the demo?";
  return se;
}

// Runs the full validation and, on each call, also checks that no read went past the last byte, so
// every test that uses it tests the bounds as well. The default of 0 for markCarries stands for a
// launcher that does not claim a checksum record, which makes a missing record acceptable. The
// trailer is copied out whatever the verdict, so it means something only after SEFault::None.
SEFault Validate(const std::string& bytes, se::SETrailer* out = nullptr, std::uint16_t markCarries = 0) {
  MemoryReader reader(bytes);
  se::SETrailer trailer;
  se::RecordMark mark;
  mark.Reads = se::kChecksumVersion;
  mark.Carries = markCarries;
  const SEFault fault = se::ValidateSEFile(reader, trailer, mark);
  // furthest may equal the size, since a read that ends exactly at the end of the file is in
  // bounds.
  EXPECT_LE(reader.furthest, static_cast<std::int64_t>(bytes.size()));
  if (out != nullptr) {
    *out = trailer;
  }
  return fault;
}

// One row of the table: change edits a fresh Demo in place before it is turned into bytes, and
// fault is the exact verdict expected, not just that there is one.
struct Case {
  const char* name;
  SEFault fault;
  std::function<void(SE&)> change;
};

// Each case changes the demo package in one way; the name says what the
// reader must answer.
const Case kCases[] = {
    // Readable: the launcher's table of limits keeps these results.
    {"well_formed", SEFault::None, [](SE&) {}},
    {"no_prompt", SEFault::None, [](SE& se) { se.prompt.clear(); }},
    {"negative_prompt_size_means_none", SEFault::None,
     [](SE& se) {
       // The prompt has to be emptied too. A negative size is read as 0, so the reader expects the
       // payload size directly before the prompt size; 17 prompt bytes left there would be taken
       // for that field.
       se.prompt.clear();
       se.promptSize = -5;
     }},
    {"no_entries", SEFault::None, [](SE& se) { se.entries.clear(); }},
    {"negative_entry_count_means_none", SEFault::None, [](SE& se) { se.entryCount = -1; }},
    {"block_of_1_byte_fails_later_at_expansion", SEFault::None, [](SE& se) { se.entries[1].block = "\x01"; }},
    {"block_of_4_bytes_fails_later_at_expansion", SEFault::None, [](SE& se) { se.entries[1].block = "abcd"; }},
    {"block_past_end_of_file_fails_later_at_copy", SEFault::None,
     [](SE& se) { se.entries[1].blockSize = static_cast<std::int32_t>(se.entries[1].block.size()) + 1000; }},
    {"two_entries_one_name", SEFault::None, [](SE& se) { se.entries[1].name = "setup.exe"; }},
    {"name_with_zero_byte_inside", SEFault::None, [](SE& se) { se.entries[1].name = std::string("abcd\0/..", 8); }},
    {"bytes_between_image_and_payload", SEFault::None, [](SE& se) { se.image += std::string(100, 'x'); }},
    {"expanded_size_at_the_encoder_bound", SEFault::None,
     [](SE& se) {
       // The last four bytes of a block hold its expanded size. The largest value accepted is 48 *
       // (block size - 4) + 60: a block of 24 bytes may claim 48 * 20 + 60 = 1020 bytes. The case
       // expanded_size_beyond_encoder_bound claims one byte more and is refused.
       std::string& b = se.entries[1].block;
       b.replace(b.size() - 4, 4, LE32(48 * (static_cast<std::int32_t>(b.size()) - 4) + 60));
     }},
    {"negative_expanded_size", SEFault::None,
     [](SE& se) {
       // A negative claim lies below the upper bound and passes here, so code that later uses the
       // expanded size cannot take it to be zero or more.
       std::string& b = se.entries[1].block;
       b.replace(b.size() - 4, 4, LE32(-1));
     }},

    // Refused before anything is shown.
    {"prompt_larger_than_file", SEFault::PromptOutside, [](SE& se) { se.promptSize = 100000; }},
    {"prompt_size_max", SEFault::PromptOutside, [](SE& se) { se.promptSize = INT_MAX; }},
    {"payload_size_max", SEFault::PayloadOutside, [](SE& se) { se.payloadSize = INT_MAX; }},
    {"payload_size_negative", SEFault::PayloadOutside, [](SE& se) { se.payloadSize = -4; }},
    {"payload_size_below_entry_count", SEFault::PayloadOutside, [](SE& se) { se.payloadSize = 3; }},
    {"payload_before_start_of_file", SEFault::PayloadOutside,
     [](SE& se) { se.payloadSize = static_cast<std::int32_t>(se.Bytes().size()); }},
    {"entry_count_one_too_many", SEFault::EntryCountTooLarge, [](SE& se) { se.entryCount = 3; }},
    {"entry_count_max", SEFault::EntryCountTooLarge, [](SE& se) { se.entryCount = INT_MAX; }},
    {"entry_header_into_trailer", SEFault::EntryOutside,
     [](SE& se) {
       // Four stray bytes after the last block: a third header would start
       // inside the payload and run into the payload size field.
       se.entries[1].blockSize = static_cast<std::int32_t>(se.entries[1].block.size());
       // blockSize is fixed before this line; otherwise the written size would grow with the block
       // and take in the four bytes. Without the stray bytes a count of 3 gives EntryCountTooLarge
       // instead, as in entry_count_one_too_many.
       se.entries[1].block += "xxxx";
       se.entryCount = 3;
     }},
    {"name_into_trailer", SEFault::EntryOutside,
     [](SE& se) {
       // This entry is the last one, so its name and block reach exactly to the end of the
       // payload. Four more bytes make the name claim the whole payload size field as well.
       se.entries[1].nameSize = static_cast<std::int32_t>(se.entries[1].name.size() + se.entries[1].block.size()) + 4;
     }},
    {"block_into_trailer", SEFault::EntryOutside,
     [](SE& se) { se.entries[1].blockSize = static_cast<std::int32_t>(se.entries[1].block.size()) + 4; }},
    {"name_size_0", SEFault::NameSizeInvalid, [](SE& se) { se.entries[0].nameSize = 0; }},
    {"name_size_negative", SEFault::NameSizeInvalid, [](SE& se) { se.entries[0].nameSize = -1; }},
    {"name_size_min", SEFault::NameSizeInvalid, [](SE& se) { se.entries[0].nameSize = INT_MIN; }},
    {"block_size_0", SEFault::BlockSizeInvalid, [](SE& se) { se.entries[0].blockSize = 0; }},
    {"block_size_negative", SEFault::BlockSizeInvalid, [](SE& se) { se.entries[0].blockSize = -8; }},
    {"name_dot_dot", SEFault::NameUnsafe, [](SE& se) { se.entries[1].name = ".."; }},
    {"name_dot", SEFault::NameUnsafe, [](SE& se) { se.entries[1].name = "."; }},
    {"name_dots_and_spaces", SEFault::NameUnsafe, [](SE& se) { se.entries[1].name = ". .."; }},
    {"name_parent_folder_part", SEFault::NameUnsafe, [](SE& se) { se.entries[1].name = "..\\evil.dll"; }},
    {"name_folder_part_slash", SEFault::NameUnsafe, [](SE& se) { se.entries[1].name = "sub/setup.exe"; }},
    {"name_absolute", SEFault::NameUnsafe, [](SE& se) { se.entries[1].name = "\\Windows\\x.dll"; }},
    {"name_drive", SEFault::NameUnsafe, [](SE& se) { se.entries[1].name = "C:x.dll"; }},
    {"name_stream", SEFault::NameUnsafe, [](SE& se) { se.entries[1].name = "readme.txt:hidden"; }},
    {"name_empty_before_zero_byte", SEFault::NameUnsafe, [](SE& se) { se.entries[1].name = std::string("\0abc", 4); }},
    {"name_dot_dot_before_zero_byte", SEFault::NameUnsafe,
     [](SE& se) { se.entries[1].name = std::string("..\0abc", 6); }},
    {"name_device", SEFault::NameUnsafe, [](SE& se) { se.entries[1].name = "CON"; }},
    {"name_device_with_extension", SEFault::NameUnsafe, [](SE& se) { se.entries[1].name = "com1.txt"; }},
    {"name_device_before_zero_byte", SEFault::NameUnsafe,
     [](SE& se) { se.entries[1].name = std::string("NUL\0.txt", 8); }},
    {"name_console_output", SEFault::NameUnsafe, [](SE& se) { se.entries[1].name = "CONOUT$"; }},
    {"name_trailing_dot", SEFault::NameUnsafe, [](SE& se) { se.entries[1].name = "readme.txt."; }},
    {"name_trailing_space", SEFault::NameUnsafe, [](SE& se) { se.entries[1].name = "readme.txt "; }},
    {"name_forbidden_character", SEFault::NameUnsafe, [](SE& se) { se.entries[1].name = "read|me.txt"; }},
    {"name_control_character", SEFault::NameUnsafe, [](SE& se) { se.entries[1].name = "read\x1Bme.txt"; }},
    {"name_long_after_zero_byte", SEFault::None,
     [](SE& se) { se.entries[1].name = "readme.txt" + std::string(1, '\0') + std::string(1000, '/'); }},
    {"name_too_long", SEFault::NameUnsafe, [](SE& se) { se.entries[1].name = std::string(256, 'n'); }},
    {"expanded_size_beyond_encoder_bound", SEFault::SizeImpossible,
     [](SE& se) {
       // One above the bound worked out for expanded_size_at_the_encoder_bound: 61 in place of 60.
       std::string& b = se.entries[0].block;
       b.replace(b.size() - 4, 4, LE32(48 * (static_cast<std::int32_t>(b.size()) - 4) + 61));
     }},
    {"expanded_size_max", SEFault::SizeImpossible,
     [](SE& se) {
       // The bound for this small block lies far below INT_MAX, so the claim is refused from the
       // block size alone, with nothing expanded.
       std::string& b = se.entries[0].block;
       b.replace(b.size() - 4, 4, LE32(INT_MAX));
     }},
};

class Limits : public testing::TestWithParam<Case> {};

// Each case gets its own Demo, so changes cannot add up. Bytes() runs after the change, which lets
// the sizes that were not set by hand follow the edited contents.
TEST_P(Limits, ReaderAnswers) {
  SE se = Demo();
  GetParam().change(se);
  const SEFault fault = Validate(se.Bytes());
  EXPECT_EQ(fault, GetParam().fault) << se::SEFaultText(fault);
}

// The case name becomes part of the test name, so gtest needs it to be unique and made of letters,
// digits and underscores only.
INSTANTIATE_TEST_SUITE_P(SEFile, Limits, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

// The 16 bytes are an entry count of 0, a payload size of 4, a prompt size of 0 and the signature.
// The payload size counts the entry count field itself, which is why it is 4 and not 0 when there
// are no entries. With a signature but fewer than 16 bytes the verdict is TrailerTruncated, which
// sets such a file apart from one that has no signature at all.
TEST(SEFile, SmallestFileIsSixteenBytes) {
  const std::string sig = "\x2E\x22\x6B\x3D";
  EXPECT_EQ(Validate(LE32(0) + LE32(4) + LE32(0) + sig), SEFault::None);
  EXPECT_EQ(Validate(LE32(4) + LE32(0) + sig), SEFault::TrailerTruncated);
  EXPECT_EQ(Validate(sig), SEFault::TrailerTruncated);
}

// The empty file and the three-byte one are too short to hold a signature. Both have to give
// NoSignature, without a read at a negative position.
TEST(SEFile, NotSignedNorSignatureIsNotValid) {
  EXPECT_EQ(Validate("MZ just an image"), SEFault::NoSignature);
  EXPECT_EQ(Validate(""), SEFault::NoSignature);
  EXPECT_EQ(Validate("\x2E\x22\x6B"), SEFault::NoSignature);
}

// Traced back from the size s: 4 bytes of signature and 4 of prompt size put the end of the prompt
// at s - 8, its 17 bytes begin at s - 25, and the payload size takes the 4 bytes before that, at s
// - 29. The demo has no checksum record, so the payload starts right where the image ends.
TEST(SEFile, TrailerFieldsCountFromTheEnd) {
  SE se = Demo();
  const std::string bytes = se.Bytes();
  se::SETrailer t;
  ASSERT_EQ(Validate(bytes, &t), SEFault::None);
  const auto s = static_cast<std::int64_t>(bytes.size());
  EXPECT_EQ(t.End, s);
  EXPECT_EQ(t.PromptSize, 17);
  EXPECT_EQ(t.PromptPos, s - 8 - 17);
  EXPECT_EQ(t.PayloadSizePos, s - 12 - 17);
  EXPECT_EQ(t.PayloadPos, static_cast<std::int64_t>(se.image.size()));
  EXPECT_EQ(t.EntryCount, 2);
}

// An entry is a block size, a name size, the name and the block, so the block starts 8 bytes plus
// the name size after the entry: for setup.exe, 9 bytes long, at pos + 17. Each BlockEnd is the
// start of the next entry.
TEST(SEFile, WalkGivesEachEntryInFileOrder) {
  SE se = Demo();
  MemoryReader reader(se.Bytes());
  se::SETrailer t;
  ASSERT_EQ(se::ReadTrailer(reader, reader.Size(), t), SEFault::None);
  se::SEEntryWalk walk(reader, t);
  se::SEEntry e;
  // The first entry follows the four-byte entry count at the start of the payload.
  std::int64_t pos = static_cast<std::int64_t>(se.image.size()) + 4;
  for (const Entry& want : se.entries) {
    ASSERT_TRUE(walk.Next(e));
    EXPECT_EQ(e.Pos, pos);
    EXPECT_EQ(e.NameSize, static_cast<std::int32_t>(want.name.size()));
    EXPECT_EQ(e.BlockSize, static_cast<std::int32_t>(want.block.size()));
    EXPECT_EQ(e.BlockPos, pos + 8 + e.NameSize);
    EXPECT_EQ(e.ExpandedSize,
              se::GetLE32(reinterpret_cast<const std::uint8_t*>(want.block.data()) + want.block.size() - 4));
    pos = e.BlockEnd;
  }
  // Next returns false both at the end and on a fault, so a caller has to ask Fault() to tell them
  // apart. Slack() of 0 means that the last block ends exactly where the payload size field
  // begins.
  EXPECT_FALSE(walk.Next(e));
  EXPECT_EQ(walk.Fault(), SEFault::None);
  EXPECT_EQ(walk.Slack(), 0);
}

// FileNameFault judges all the bytes it is given, so a zero byte inside is a control character
// here. Package validation judges only the part before the first zero: "abcd\0/.." passes the
// table above, while "..\0abc" is refused. Device names match without regard to case and by the
// part before the dot, spaces at its end ignored, so "Com1 .log" is refused; the match has to be
// whole, so COM10 and CONSOLE are allowed.
TEST(SEFile, SafeNamesAreBareFileNames) {
  const std::pair<std::string, NameFault> cases[] = {
      {"setup.exe", NameFault::None},
      {"..a", NameFault::None},
      {".hidden", NameFault::None},
      {"CONSOLE", NameFault::None},
      {"COM10", NameFault::None},
      {"nul_", NameFault::None},
      {std::string(255, 'x'), NameFault::None},
      {"", NameFault::Empty},
      {std::string(256, 'x'), NameFault::TooLong},
      {"..", NameFault::FolderReference},
      {"a/b", NameFault::Separator},
      {"a\\b", NameFault::Separator},
      {"C:x", NameFault::Colon},
      {"a?b", NameFault::ForbiddenCharacter},
      {"a\x1B[2Jb", NameFault::ControlCharacter},
      {std::string("a\0b", 3), NameFault::ControlCharacter},
      {"setup.exe.", NameFault::TrailingDotOrSpace},
      {"setup.exe ", NameFault::TrailingDotOrSpace},
      {"CON", NameFault::DeviceName},
      {"nul.txt", NameFault::DeviceName},
      {"Com1 .log", NameFault::DeviceName},
      {"lpt9", NameFault::DeviceName},
      {"conout$", NameFault::DeviceName},
      {"CONIN$.x", NameFault::DeviceName},
      {"COM\xB9", NameFault::DeviceName},
      {"lpt\xB3.dat", NameFault::DeviceName},
  };
  for (const auto& [name, fault] : cases) {
    EXPECT_EQ(se::FileNameFault(name.data(), name.size()), fault) << name;
  }
}

// ---- signed packages -------------------------------------------------------

SE DemoWithPEImage() {
  SE se = Demo();
  // The size is relied on below: SignatureOnlyInsideCertificateTableIsNotValid cuts the image off
  // again with substr(512).
  se.image = std::string(512, 'I');
  return se;
}

// The end reported is that of the package, before the zero padding. Certificate tables are aligned
// to 8 bytes, so at most 7 bytes of padding can be explained. All eight values have to pass
// although only one of them aligns the table for a given package size: the reader goes by the
// number of zeros, not by the table's position. The signature's last byte is not zero, so skipping
// zeros cannot eat into the package. The two magics are those of PE32 and PE32+, whose headers
// keep the table's position at different offsets.
TEST(SEFile, SignedPackageEndsBeforeCertificateTable) {
  for (std::uint16_t magic : {std::uint16_t{0x10B}, std::uint16_t{0x20B}}) {
    for (int padding = 0; padding <= 7; ++padding) {
      const std::string se = DemoWithPEImage().Bytes();
      const std::string file = Signed(se, padding, magic);
      MemoryReader reader(file);
      std::int64_t end = 0;
      ASSERT_TRUE(se::FindSEEnd(reader, end)) << "padding " << padding;
      EXPECT_EQ(end, static_cast<std::int64_t>(se.size()));
      se::SETrailer t;
      EXPECT_EQ(se::ValidateSEFile(reader, t, {}), SEFault::None);
      EXPECT_EQ(t.EntryCount, 2);
    }
  }
}

// Everything the reader reads of a signed file, apart from the last four
// bytes it tests first, lies before the certificate table.
class RangeReader final : public se::PositionedReader {
public:
  explicit RangeReader(std::string bytes, std::int64_t table) : inner_(std::move(bytes)), table_(table) {}
  std::int64_t Size() override { return inner_.Size(); }
  std::int32_t ReadAt(std::int64_t pos, void* buffer, std::int32_t count) override {
    // A read may end exactly at table_; one byte more is a failure. The exemption goes by position
    // alone, for the signature test at size - 4. The read is still carried out after a failure, so
    // that one run reports every stray read.
    if (pos + count > table_ && pos != inner_.Size() - 4) {
      ADD_FAILURE() << "read of " << count << " bytes at " << pos << " reaches the certificate table at " << table_;
    }
    return inner_.ReadAt(pos, buffer, count);
  }

private:
  MemoryReader inner_;
  std::int64_t table_;
};

TEST(SEFile, SignedPackageReadsNothingInTheTable) {
  const std::string se = DemoWithPEImage().Bytes();
  const std::string file = Signed(se, 3);
  // The 3 is the padding handed to Signed: the table starts that far behind the package.
  RangeReader reader(file, static_cast<std::int64_t>(se.size()) + 3);
  se::SETrailer t;
  EXPECT_EQ(se::ValidateSEFile(reader, t, {}), SEFault::None);
}

// Each line breaks one condition: a table that ends one byte before or after the end of the file,
// padding that is not zero, too much padding, and a magic that is neither of the two known ones.
// The reader then treats the file as unsigned, and as its last four bytes are not the signature,
// the verdict is NoSignature.
TEST(SEFile, CertificateTableMustEndTheFileAndPaddingMustBeZero) {
  const std::string se = DemoWithPEImage().Bytes();
  EXPECT_EQ(Validate(Signed(se, 0, 0x10B, -1)), SEFault::NoSignature);
  EXPECT_EQ(Validate(Signed(se, 0, 0x10B, +1)), SEFault::NoSignature);
  EXPECT_EQ(Validate(Signed(se, 4, 0x10B, 0, 'x')), SEFault::NoSignature);
  EXPECT_EQ(Validate(Signed(se, 8)), SEFault::NoSignature); // more than alignment can explain
  EXPECT_EQ(Validate(Signed(se, 0, 0x107)), SEFault::NoSignature);
}

// A second package planted into the certificate table of a signed one: the
// signature still verifies on Windows, but the SE data must end where the
// table begins, so the file is refused rather than run with either package.
TEST(SEFile, PackagePlantedIntoCertificateTableIsRefused) {
  SE planted = Demo();
  // Without an image the planted bytes are bare package data, as they would lie at the end of the
  // table.
  planted.image.clear();
  planted.entries[0].block = Block("MZ planted installer");
  planted.prompt = "Install the planted one?";
  const std::string plantedBytes = planted.Bytes();
  const std::string se = DemoWithPEImage().Bytes();
  for (int padding : {0, 5}) {
    const std::string file = Signed(se, padding, 0x10B, 0, 0, plantedBytes);
    std::int64_t end = -1;
    MemoryReader reader(file);
    EXPECT_FALSE(se::FindSEEnd(reader, end)) << "padding " << padding;
    // On failure FindSEEnd leaves the output as it was, so a caller must look at the result before
    // using end.
    EXPECT_EQ(end, -1);
    EXPECT_EQ(Validate(file), SEFault::PlantedInTable);
  }
  // Planted bytes that do not end in the signature change nothing: the
  // package before the table is the one read.
  se::SETrailer t;
  EXPECT_EQ(Validate(Signed(se, 3, 0x10B, 0, 0, plantedBytes + "zz"), &t), SEFault::None);
  EXPECT_EQ(t.End, static_cast<std::int64_t>(se.size()));
}

// A table that ends in the signature while the data before it does not: the
// trailer would lie inside the table, which is never read as SE data.
TEST(SEFile, SignatureOnlyInsideCertificateTableIsNotValid) {
  std::string image(600, 'I');
  // substr(512) drops the image of the demo, leaving only payload and trailer to go into the
  // table.
  const std::string file = Signed(image, 0, 0x10B, 0, 0, DemoWithPEImage().Bytes().substr(512));
  EXPECT_EQ(Validate(file), SEFault::PlantedInTable);
  // Even the four signature bytes alone behind the signer's blob.
  EXPECT_EQ(Validate(Signed(image, 0, 0x20B, 0, 0, std::string("\x2E\x22\x6B\x3D", 4))), SEFault::PlantedInTable);
}

// ---- the checksum record ---------------------------------------------------

TEST(SEFile, Crc32IsTheZipCrc) {
  const se::Crc32 crc;
  EXPECT_EQ(crc.Update(0, "123456789", 9), 0xCBF43926U);
  EXPECT_EQ(crc.Update(crc.Update(0, "1234", 4), "56789", 5), 0xCBF43926U);
  EXPECT_EQ(crc.Update(0, "", 0), 0U);
}

// Stops at what FindChecksums says of the record, before the record mark turns that into a
// verdict. The trailer is read with the whole file size as its end, so this works only for
// unsigned packages, and the bytes passed in need a readable trailer.
SEChecksumsResult Checksums(const std::string& bytes, se::SEChecksumRecord* sums = nullptr) {
  MemoryReader reader(bytes);
  se::SETrailer trailer;
  EXPECT_EQ(se::ReadTrailer(reader, reader.Size(), trailer), SEFault::None);
  se::SEChecksumRecord found;
  const se::SEChecksums state = se::FindChecksums(reader, trailer, found);
  if (sums != nullptr) {
    *sums = found;
  }
  return state;
}

// The record sits between image and payload, and its list of entry CRCs begins 4 bytes in. An
// index equal to Count is refused rather than read from whatever follows the list.
TEST(SEFile, ChecksumRecordIsFoundBeforeThePayload) {
  SE se = Demo();
  se.checksums = true;
  const std::string bytes = se.Bytes();
  se::SEChecksumRecord sums;
  ASSERT_EQ(Checksums(bytes, &sums), se::SEChecksums::Present);
  EXPECT_EQ(sums.Count, 2);
  EXPECT_EQ(sums.Version, se::kChecksumVersion);
  EXPECT_EQ(sums.Start, static_cast<std::int64_t>(se.image.size()));
  EXPECT_EQ(sums.Pos, sums.Start + 4);
  MemoryReader reader(bytes);
  const std::vector<std::uint32_t> want = se.EntryChecksums();
  for (std::int32_t i = 0; i < 2; ++i) {
    std::uint32_t crc = 0;
    ASSERT_TRUE(se::ReadEntryChecksum(reader, sums, i, crc));
    EXPECT_EQ(crc, want[static_cast<std::size_t>(i)]);
  }
  std::uint32_t crc = 0;
  EXPECT_FALSE(se::ReadEntryChecksum(reader, sums, 2, crc));
  EXPECT_EQ(Validate(bytes), SEFault::None);
  // Without a record, and with a package of no entries.
  EXPECT_EQ(Checksums(Demo().Bytes()), se::SEChecksums::Absent);
  // The checksums flag is still set, so a record is written even for no entries. Present with a
  // Count of 0 has to stay distinct from Absent.
  se.entries.clear();
  EXPECT_EQ(Checksums(se.Bytes(), &sums), se::SEChecksums::Present);
  EXPECT_EQ(sums.Count, 0);
}

// Every bit of the record, the magic included: a single flip is damage,
// never a record that seems absent.
TEST(SEFile, EveryBitFlipInTheRecordIsDamage) {
  SE se = Demo();
  se.checksums = true;
  const std::string sound = se.Bytes();
  const std::size_t start = se.image.size();
  const auto size = static_cast<std::size_t>(se::ChecksumRecordSize(2));
  for (std::size_t bit = 0; bit < size * 8; ++bit) {
    std::string bytes = sound;
    // bit / 8 picks the byte and bit % 8 the bit in it: bit 13 is bit 5 of the record's second
    // byte.
    bytes[start + bit / 8] = static_cast<char>(bytes[start + bit / 8] ^ (1 << (bit % 8)));
    EXPECT_EQ(Checksums(bytes), se::SEChecksums::Damaged) << "bit " << bit;
    EXPECT_EQ(Validate(bytes), SEFault::ChecksumsDamaged) << "bit " << bit;
  }
}

// Every bit of the trailer (P, prompt, L, signature) of a file as sepack
// create writes it (a version-2 record, a marked launcher): none passes.
// Most break the layout; a changed prompt the record's trailer CRC catches;
// a P or L that moves the payload's start loses the record, which the mark
// does not allow.
TEST(SEFile, EveryBitFlipInTheTrailerIsRefused) {
  SE se = Demo();
  se.checksums = true;
  const std::string sound = se.Bytes();
  // 12 is the payload size, prompt size and signature, 4 bytes each. With the prompt added, this
  // is where the payload size field starts.
  const std::size_t trailer = sound.size() - (12 + se.prompt.size());
  int caughtByCrc = 0;
  for (std::size_t bit = trailer * 8; bit < sound.size() * 8; ++bit) {
    std::string bytes = sound;
    bytes[bit / 8] = static_cast<char>(bytes[bit / 8] ^ (1 << (bit % 8)));
    const SEFault fault = Validate(bytes, nullptr, se::kChecksumVersion);
    EXPECT_NE(fault, SEFault::None) << "bit " << bit;
    caughtByCrc += fault == SEFault::TrailerChanged ? 1 : 0;
  }
  // Each of the 17 * 8 = 136 flips in the prompt leaves the layout intact, so only the trailer CRC
  // can catch it. Flips elsewhere may add to the count, hence a lower bound.
  EXPECT_GE(caughtByCrc, static_cast<int>(se.prompt.size()) * 8);
}

// A version-1 record (files made before the trailer was covered) is still
// read and its entries still checked; a changed prompt passes it, as it
// always did.
TEST(SEFile, OlderRecordIsStillRead) {
  SE se = Demo();
  se.checksums = true;
  se.checksumVersion = 1;
  se::SEChecksumRecord sums;
  ASSERT_EQ(Checksums(se.Bytes(), &sums), se::SEChecksums::Present);
  EXPECT_EQ(sums.Version, 1);
  EXPECT_EQ(sums.Pos, static_cast<std::int64_t>(se.image.size()) + 4);
  std::string bytes = se.Bytes();
  // Behind the prompt come 8 bytes, so size - 9 is its last byte. The flip keeps the length, so
  // every field is still found and only the trailer CRC of a newer record could notice.
  bytes[bytes.size() - 9] ^= 0x20;
  EXPECT_EQ(Validate(bytes), SEFault::None);
}

// The record mark against what lies before the payload: the one verdict
// that the launcher and sepack both give.
TEST(SEFile, MarkDecidesWhetherTheRecordMayBeMissing) {
  const auto withRecord = [](std::int32_t version) {
    SE se = Demo();
    se.checksums = true;
    se.checksumVersion = version;
    return se.Bytes();
  };
  // Builds a record of any version with a correct CRC, so that the verdict depends on version and
  // size and not on damage.
  const auto later = [](std::int32_t version, std::int32_t recordSize) {
    SE se = Demo();
    std::string record(static_cast<std::size_t>(recordSize), 'x');
    // The last 20 bytes are the record size, the version, the record's CRC (4 bytes each) and the
    // 8-byte magic.
    auto* tail = reinterpret_cast<std::uint8_t*>(record.data()) + record.size() - 20;
    se::PutLE32(tail, recordSize);
    se::PutLE32(tail + 4, version);
    // Covers everything before the CRC field, size and version included, so both have to be in
    // place by now. The 12 bytes left out are the CRC itself and the magic.
    se::PutLE32(tail + 8, static_cast<std::int32_t>(se::Crc32().Update(0, record.data(), record.size() - 12)));
    std::memcpy(tail + 12, se::kChecksumMagic, 8);
    se.image += record;
    return se.Bytes();
  };
  const std::string sound = withRecord(2);
  const std::size_t start = Demo().image.size();
  const auto size = static_cast<std::size_t>(se::ChecksumRecordSize(2));
  std::string stripped = sound;
  stripped.erase(start, size);
  std::string gap = sound;
  // The extra byte means that the record no longer ends where the payload starts. It then counts
  // as absent, not damaged, and only a mark that claims a record refuses the file.
  gap.insert(start + size, 1, '\0');
  std::string promptChanged = sound;
  promptChanged[promptChanged.size() - 9] ^= 0x20;
  // Each row is validated twice, with a mark that carries no record and with one that carries
  // version 2. An older or later record passes the first and is unknown to the second; damage is
  // refused by both.
  struct Row {
    const char* what;
    std::string bytes;
    SEFault unmarked;
    SEFault marked; // carries version 2
  };
  const Row rows[] = {
      {"sound record", sound, SEFault::None, SEFault::None},
      {"record stripped", stripped, SEFault::None, SEFault::ChecksumsMissing},
      {"a byte between record and payload", gap, SEFault::None, SEFault::ChecksumsMissing},
      {"prompt changed", promptChanged, SEFault::TrailerChanged, SEFault::TrailerChanged},
      {"older record", withRecord(1), SEFault::None, SEFault::ChecksumsUnknown},
      {"later record", later(3, 40), SEFault::None, SEFault::ChecksumsUnknown},
      {"version 0", later(0, 28 + 8), SEFault::ChecksumsDamaged, SEFault::ChecksumsDamaged},
      {"version -1", later(-1, 28 + 8), SEFault::ChecksumsDamaged, SEFault::ChecksumsDamaged},
      {"later record beyond any version's bound", later(3, 4096 + 64 * 2 + 1), SEFault::ChecksumsDamaged,
       SEFault::ChecksumsDamaged},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(Validate(row.bytes), row.unmarked) << row.what;
    EXPECT_EQ(Validate(row.bytes, nullptr, se::kChecksumVersion), row.marked) << row.what;
  }
  // A mark that names another version than the record holds.
  EXPECT_EQ(Validate(sound, nullptr, 3), SEFault::ChecksumsUnknown);
}

// These records have a correct CRC of their own and stand in the right place. What gives them away
// is a size that does not match the payload's two entries.
TEST(SEFile, RecordMustFitThePayload) {
  SE se = Demo();
  const std::vector<std::uint32_t> crcs = se.EntryChecksums();
  // One CRC too many, or too few: the record was written for another payload.
  for (const std::vector<std::uint32_t>& other :
       {std::vector<std::uint32_t>{crcs[0], crcs[1], 7}, std::vector<std::uint32_t>{crcs[0]}}) {
    SE changed = se;
    changed.image += SE::ChecksumRecord(other);
    EXPECT_EQ(Checksums(changed.Bytes()), se::SEChecksums::Damaged);
    EXPECT_EQ(Validate(changed.Bytes()), SEFault::ChecksumsDamaged);
  }
  // A record size that reaches before the start of the file.
  SE big = se;
  std::string record = SE::ChecksumRecord(crcs);
  se::PutLE32(reinterpret_cast<std::uint8_t*>(record.data()) + record.size() - 20, 1 << 30);
  big.image += record;
  EXPECT_EQ(Checksums(big.Bytes()), se::SEChecksums::Damaged);
}

// A damaged record size is refused from the entry count alone, before any
// CRC work: a size that claims the whole of a large image costs one read.
TEST(SEFile, DamagedRecordSizeIsRefusedBeforeAnyCrc) {
  SE se = Demo();
  se.image = std::string(1 << 20, 'i');
  se.checksums = true;
  std::string bytes = se.Bytes();
  // Position of the record size field, the first of the 20 bytes that end the record. Each round
  // overwrites the same field, so no round depends on the one before.
  const std::size_t tail = se.image.size() + static_cast<std::size_t>(se::ChecksumRecordSize(2)) - 20;
  for (const std::int32_t size : {(1 << 20) - 64, 36 - 4, 36 + 4, se::kChecksumTailSize}) {
    se::PutLE32(reinterpret_cast<std::uint8_t*>(bytes.data()) + tail, size);
    MemoryReader reader(bytes);
    se::SETrailer trailer;
    ASSERT_EQ(se::ReadTrailer(reader, reader.Size(), trailer), SEFault::None);
    se::SEChecksumRecord sums;
    // Taken after ReadTrailer, so that only the reads of FindChecksums are counted.
    const int before = reader.reads;
    EXPECT_EQ(se::FindChecksums(reader, trailer, sums), se::SEChecksums::Damaged) << size;
    EXPECT_EQ(reader.reads - before, 1) << size;
  }
}

// The mark as a launcher is built with it, found in a file by its tag.
TEST(SEFile, RecordMarkIsFoundByItsTag) {
  se::RecordMarkBytes built = se::BuiltRecordMark();
  EXPECT_EQ(se::ReadRecordMark(built.Bytes).Reads, se::kChecksumVersion);
  EXPECT_EQ(se::ReadRecordMark(built.Bytes).Carries, 0);
  // Byte 14 belongs to Carries: after this the mark reads as carrying version 2.
  built.Bytes[14] = 2;
  const std::string mark(reinterpret_cast<const char*>(built.Bytes), sizeof built.Bytes);
  // Across the reader's window borders, and the first of two.
  for (const std::size_t at : {std::size_t{0}, std::size_t{100}, std::size_t{8170}, std::size_t{8177},
                               std::size_t{8190}, std::size_t{20000}}) {
    std::string file(30000, 'z');
    file.replace(at, mark.size(), mark);
    std::string second = mark;
    // The later mark carries 0, so a search that returned it in place of the first would show in
    // Carries as well as in the position.
    second[14] = 0;
    file.replace(25000, second.size(), second);
    MemoryReader reader(file);
    se::RecordMark found;
    EXPECT_EQ(se::FindRecordMark(reader, reader.Size(), found), static_cast<std::int64_t>(at)) << at;
    EXPECT_EQ(found.Carries, 2) << at;
  }
  std::size_t count = 0;
  const std::string twice = "ab" + mark + mark;
  // The first mark is at offset 2, behind "ab". The count takes in the second one directly after
  // it, which lets a caller notice that a tag is not unique.
  EXPECT_EQ(se::FindRecordMarkTag(reinterpret_cast<const std::uint8_t*>(twice.data()), twice.size(), &count), 2);
  EXPECT_EQ(count, 2U);
  // A tag cut short by the end, or a file without one.
  MemoryReader cut(std::string(100, 'z') + mark.substr(0, 14));
  se::RecordMark found;
  EXPECT_EQ(se::FindRecordMark(cut, cut.Size(), found), -1);
  MemoryReader none(Demo().Bytes());
  EXPECT_EQ(se::FindRecordMark(none, none.Size(), found), -1);
}

// Random damage to a sound file: the reader answers without reading outside
// the file (MemoryReader fails the test otherwise) and without hanging.
TEST(SEFile, RandomDamageNeverReadsOutside) {
  // The seed differs on each run and is shown with a failure; put it here as a constant to repeat
  // that run.
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  const std::string sound = Demo().Bytes();
  for (int round = 0; round < 3000; ++round) {
    std::string bytes = sound;
    const int flips = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < flips; ++i) {
      bytes[rng() % bytes.size()] = static_cast<char>(rng());
    }
    MemoryReader reader(bytes);
    se::SETrailer t;
    (void)se::ValidateSEFile(reader, t, {});
    // A damaged entry count may claim billions of entries. The limit on reads shows that the walk
    // stops at the payload's end instead of following the count.
    ASSERT_LT(reader.reads, 200);
  }
}

} // namespace
