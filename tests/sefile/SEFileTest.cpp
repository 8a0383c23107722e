#include "sefile/SEFile.hpp"

#include "sefile/EntryName.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <random>
#include <string>

#include "tests/sefile/SEBuilder.hpp"

namespace {

using se::NameFault;
using se::SEFault;
using setest::Block;
using setest::Entry;
using setest::LE32;
using setest::MemoryReader;
using setest::SE;

SE Demo() {
  SE se;
  se.entries = {{"setup.exe", Block("MZ pretend installer"), {}, {}}, {"readme.txt", Block("read me\r\n"), {}, {}}};
  se.prompt = "Install the demo?";
  return se;
}

SEFault Validate(const std::string& bytes, se::TSETrailer* out = nullptr) {
  MemoryReader reader(bytes);
  se::TSETrailer trailer;
  const SEFault fault = se::ValidateSEFile(reader, trailer);
  EXPECT_LE(reader.furthest, static_cast<std::int64_t>(bytes.size()));
  if (out != nullptr) {
    *out = trailer;
  }
  return fault;
}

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
       std::string& b = se.entries[1].block;
       b.replace(b.size() - 4, 4, LE32(48 * (static_cast<std::int32_t>(b.size()) - 4) + 60));
     }},
    {"negative_expanded_size", SEFault::None,
     [](SE& se) {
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
       se.entries[1].block += "xxxx";
       se.entryCount = 3;
     }},
    {"name_into_trailer", SEFault::EntryOutside,
     [](SE& se) {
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
       std::string& b = se.entries[0].block;
       b.replace(b.size() - 4, 4, LE32(48 * (static_cast<std::int32_t>(b.size()) - 4) + 61));
     }},
    {"expanded_size_max", SEFault::SizeImpossible,
     [](SE& se) {
       std::string& b = se.entries[0].block;
       b.replace(b.size() - 4, 4, LE32(INT_MAX));
     }},
};

class Limits : public testing::TestWithParam<Case> {};

TEST_P(Limits, ReaderAnswers) {
  SE se = Demo();
  GetParam().change(se);
  const SEFault fault = Validate(se.Bytes());
  EXPECT_EQ(fault, GetParam().fault) << se::SEFaultText(fault);
}

INSTANTIATE_TEST_SUITE_P(SEFile, Limits, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

TEST(SEFile, SmallestFileIsSixteenBytes) {
  const std::string sig = "\x2E\x22\x6B\x3D";
  EXPECT_EQ(Validate(LE32(0) + LE32(4) + LE32(0) + sig), SEFault::None);
  EXPECT_EQ(Validate(LE32(4) + LE32(0) + sig), SEFault::TrailerTruncated);
  EXPECT_EQ(Validate(sig), SEFault::TrailerTruncated);
}

TEST(SEFile, NotSignedNorSignatureIsNotValid) {
  EXPECT_EQ(Validate("MZ just an image"), SEFault::NoSignature);
  EXPECT_EQ(Validate(""), SEFault::NoSignature);
  EXPECT_EQ(Validate("\x2E\x22\x6B"), SEFault::NoSignature);
}

TEST(SEFile, TrailerFieldsCountFromTheEnd) {
  SE se = Demo();
  const std::string bytes = se.Bytes();
  se::TSETrailer t;
  ASSERT_EQ(Validate(bytes, &t), SEFault::None);
  const auto s = static_cast<std::int64_t>(bytes.size());
  EXPECT_EQ(t.End, s);
  EXPECT_EQ(t.PromptSize, 17);
  EXPECT_EQ(t.PromptPos, s - 8 - 17);
  EXPECT_EQ(t.PayloadSizePos, s - 12 - 17);
  EXPECT_EQ(t.PayloadPos, static_cast<std::int64_t>(se.image.size()));
  EXPECT_EQ(t.EntryCount, 2);
}

TEST(SEFile, WalkGivesEachEntryInFileOrder) {
  SE se = Demo();
  MemoryReader reader(se.Bytes());
  se::TSETrailer t;
  ASSERT_EQ(se::ReadTrailer(reader, reader.Size(), t), SEFault::None);
  se::TSEEntryWalk walk(reader, t);
  se::TSEEntry e;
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
  EXPECT_FALSE(walk.Next(e));
  EXPECT_EQ(walk.Fault(), SEFault::None);
  EXPECT_EQ(walk.Slack(), 0);
}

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

// A PE image whose security directory names a certificate table appended
// after the SE data, with the zero padding signing tools add.
std::string Signed(const std::string& seData, int padding, std::uint16_t magic = 0x10B, std::int64_t tableSizeDelta = 0,
                   char padByte = 0) {
  std::string pe(512, '\0');
  pe[0] = 'M';
  pe[1] = 'Z';
  pe.replace(0x3C, 4, LE32(0x80));
  pe.replace(0x80, 4, std::string("PE\0\0", 4));
  const std::size_t coff = 0x84;
  const std::uint16_t optionalSize = magic == 0x10B ? 224 : 240;
  pe[coff + 16] = static_cast<char>(optionalSize & 0xFF);
  pe[coff + 17] = static_cast<char>(optionalSize >> 8);
  const std::size_t opt = coff + 20;
  pe[opt] = static_cast<char>(magic & 0xFF);
  pe[opt + 1] = static_cast<char>(magic >> 8);
  const std::size_t count = opt + (magic == 0x10B ? 92 : 108);
  pe.replace(count, 4, LE32(16));
  std::string file = seData;
  file.replace(0, pe.size(), pe);
  file += std::string(static_cast<std::size_t>(padding), padByte);
  const std::string table = LE32(24) + std::string("\x00\x02\x02\x00", 4) + std::string(16, 'C');
  const auto start = static_cast<std::int32_t>(file.size());
  file.replace(count + 4 + 4 * 8, 8, LE32(start) + LE32(static_cast<std::int32_t>(table.size() + tableSizeDelta)));
  return file + table;
}

SE DemoWithPEImage() {
  SE se = Demo();
  se.image = std::string(512, 'I');
  return se;
}

TEST(SEFile, SignedPackageEndsBeforeCertificateTable) {
  for (std::uint16_t magic : {std::uint16_t{0x10B}, std::uint16_t{0x20B}}) {
    for (int padding = 0; padding <= 7; ++padding) {
      const std::string se = DemoWithPEImage().Bytes();
      const std::string file = Signed(se, padding, magic);
      MemoryReader reader(file);
      std::int64_t end = 0;
      ASSERT_TRUE(se::FindSEEnd(reader, end)) << "padding " << padding;
      EXPECT_EQ(end, static_cast<std::int64_t>(se.size()));
      se::TSETrailer t;
      EXPECT_EQ(se::ValidateSEFile(reader, t), SEFault::None);
      EXPECT_EQ(t.EntryCount, 2);
    }
  }
}

// Everything the reader reads of a signed file, apart from the last four
// bytes it tests first, lies before the certificate table.
class RangeReader final : public se::TPositionedReader {
public:
  explicit RangeReader(std::string bytes, std::int64_t table) : inner_(std::move(bytes)), table_(table) {}
  std::int64_t Size() override { return inner_.Size(); }
  std::int32_t ReadAt(std::int64_t pos, void* buffer, std::int32_t count) override {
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
  RangeReader reader(file, static_cast<std::int64_t>(se.size()) + 3);
  se::TSETrailer t;
  EXPECT_EQ(se::ValidateSEFile(reader, t), SEFault::None);
}

TEST(SEFile, CertificateTableMustEndTheFileAndPaddingMustBeZero) {
  const std::string se = DemoWithPEImage().Bytes();
  EXPECT_EQ(Validate(Signed(se, 0, 0x10B, -1)), SEFault::NoSignature);
  EXPECT_EQ(Validate(Signed(se, 0, 0x10B, +1)), SEFault::NoSignature);
  EXPECT_EQ(Validate(Signed(se, 4, 0x10B, 0, 'x')), SEFault::NoSignature);
  EXPECT_EQ(Validate(Signed(se, 8)), SEFault::NoSignature); // more than alignment can explain
  EXPECT_EQ(Validate(Signed(se, 0, 0x107)), SEFault::NoSignature);
}

// Random damage to a sound file: the reader answers without reading outside
// the file (MemoryReader fails the test otherwise) and without hanging.
TEST(SEFile, RandomDamageNeverReadsOutside) {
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
    se::TSETrailer t;
    (void)se::ValidateSEFile(reader, t);
    ASSERT_LT(reader.reads, 200);
  }
}

} // namespace
