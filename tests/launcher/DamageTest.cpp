// What the launcher does with damage that the layout check cannot see: a
// block that fails its fingerprint, and an entry whose CRC differs from the
// checksum record. Either is a failed extraction: "Error extracting files",
// exit code 3, nothing of the damaged entry written, the folder removed,
// setup.exe never started.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "launcher/Extractor_U1.hpp"
#include "lzh/codec/lzh_U1.hpp"
#include "rtl/Exception.hpp"
#include "tests/launcher/FakePlatform.hpp"
#include "tests/launcher/LauncherSupport.hpp"
#include "tests/sefile/SEBuilder.hpp"

namespace {

using setest::Block;
using setest::Demo;
using setest::FakePlatform;
using setest::kReadmeBytes;
using setest::SE;
using Calls = std::vector<std::string>;

// How one run ended, and whether setup.exe ran.
struct Outcome : setest::RunEnd {
  bool setupRan = false;
};

// carries: the launcher's record mark (0: not set, as in other packagers'
// files; else the record version sepack create wrote).
Outcome RunOn(const std::string& bytes, FakePlatform& fake, std::uint16_t carries = 0) {
  fake.answers = {se::kIdYes};
  fake.SetOwnFile(bytes);
  Outcome out;
  if (!fake.setup) {
    fake.setup = [&out](FakePlatform&, const std::string&) -> std::uint32_t {
      out.setupRan = true;
      return 0;
    };
  }
  se::TExtractor extractor(fake);
  extractor.mark.Carries = carries;
  setest::RunToEnd(extractor, out);
  return out;
}

bool TempIsEmpty(const FakePlatform& fake) { return setest::TempContents(fake).empty(); }

void SetSizeField(std::string& block, std::int32_t size) {
  se::PutLE32(reinterpret_cast<std::uint8_t*>(block.data()) + block.size() - 4, size);
}

bool Sound(const std::string& block) {
  se::TMemoryStream out;
  return lzh::CheckBlock(reinterpret_cast<const std::uint8_t*>(block.data()), static_cast<std::int32_t>(block.size()),
                         out)
      .Sound;
}

// The first single-bit flip of the bitstream that the coder decodes without
// a word but the fingerprint catches.
std::string FlippedButDecodable(const std::string& good) {
  for (std::size_t bit = 0; bit < (good.size() - 4) * 8; ++bit) {
    std::string block = good;
    block[bit / 8] = static_cast<char>(block[bit / 8] ^ (0x80 >> (bit % 8)));
    se::TMemoryStream out;
    const lzh::BlockCheck check = lzh::CheckBlock(reinterpret_cast<const std::uint8_t*>(block.data()),
                                                  static_cast<std::int32_t>(block.size()), out);
    if (check.Decoded && !check.Sound) {
      return block;
    }
  }
  ADD_FAILURE() << "no flip found";
  return good;
}

// Whatever the encoder makes passes, the empty file's block included, and
// the files hold exactly the packed bytes.
TEST(ExtractorDamage, EncoderBlocksPassWithAndWithoutChecksums) {
  std::string random(5000, '\0');
  std::uint32_t state = 1;
  for (char& c : random) {
    state = state * 1103515245U + 12345U;
    c = static_cast<char>(state >> 24);
  }
  const std::vector<std::pair<std::string, std::string>> files = {
      {"empty.dat", ""}, {"one.txt", "a"}, {"repeat.txt", std::string(3000, 'r')}, {"random.bin", random}};
  for (const bool checksums : {false, true}) {
    SE se = Demo(checksums);
    for (const auto& [name, data] : files) {
      se.entries.push_back({name, Block(data), {}, {}});
    }
    FakePlatform fake;
    std::vector<std::string> seen;
    fake.setup = [&](FakePlatform& fs, const std::string& cwd) -> std::uint32_t {
      for (const auto& [name, data] : files) {
        seen.push_back(fs.fs[cwd + "\\" + name].data);
      }
      return 0;
    };
    EXPECT_EQ(RunOn(se.Bytes(), fake).exitCode, 0);
    ASSERT_EQ(seen.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
      EXPECT_EQ(seen[i], files[i].second) << files[i].first;
    }
  }
}

TEST(ExtractorDamage, BlockFailingItsFingerprintFailsTheExtraction) {
  const std::string good = Block(kReadmeBytes);
  std::string sizePlus = good;
  SetSizeField(sizePlus, static_cast<std::int32_t>(kReadmeBytes.size()) + 1);
  std::string extraByte = good;
  extraByte.insert(extraByte.size() - 4, 1, '\0');
  const std::pair<const char*, std::string> cases[] = {
      {"size field one more", sizePlus},
      {"zero byte added to the bitstream", extraByte},
      {"one flipped bit", FlippedButDecodable(good)},
  };
  for (const auto& [name, block] : cases) {
    for (const bool checksums : {false, true}) {
      SE se = Demo(checksums);
      se.entries[1].block = block;
      ASSERT_FALSE(Sound(block)) << name;
      FakePlatform fake;
      const Outcome out = RunOn(se.Bytes(), fake);
      EXPECT_EQ(out.exitCode, 3) << name;
      EXPECT_FALSE(out.setupRan) << name;
      EXPECT_EQ(fake.CallsOf({"ShowBox", "RunAndWait", "SaveToFile C:\\TEMP\\se_0\\readme.txt"}),
                (Calls{"ShowBox Install the demo?|SE|24", "SaveToFile C:\\TEMP\\se_0\\readme.txt 0",
                       "ShowBox Error extracting files|SE error|0"}))
          << name;
      EXPECT_TRUE(TempIsEmpty(fake)) << name;
    }
  }
}

TEST(ExtractorDamage, EntryWhoseChecksumDiffersFailsTheExtraction) {
  SE se = Demo(false);
  std::vector<std::uint32_t> crcs = se.EntryChecksums();
  for (std::size_t wrong = 0; wrong < crcs.size(); ++wrong) {
    std::vector<std::uint32_t> changed = crcs;
    changed[wrong] ^= 1U << 20;
    SE withRecord = se;
    withRecord.image += SE::ChecksumRecord(changed, se.TrailerChecksum());
    FakePlatform fake;
    const Outcome out = RunOn(withRecord.Bytes(), fake);
    EXPECT_EQ(out.exitCode, 3) << wrong;
    EXPECT_FALSE(out.setupRan);
    EXPECT_EQ(fake.CallsOf({"Beep", "ShowBox Error"}), (Calls{"Beep 48", "ShowBox Error extracting files|SE error|0"}));
    EXPECT_TRUE(TempIsEmpty(fake));
  }
  // The record as sepack writes it: the run succeeds.
  se.checksums = true;
  FakePlatform fake;
  fake.setup = [](FakePlatform& fs, const std::string& cwd) -> std::uint32_t {
    return fs.fs[cwd + "\\readme.txt"].data == kReadmeBytes ? 9 : 1;
  };
  EXPECT_EQ(RunOn(se.Bytes(), fake).exitCode, 9);
}

// A signed package with a second package planted into its certificate
// table (the signature still holds on Windows): refused before the question.
TEST(ExtractorDamage, PackagePlantedIntoCertificateTableIsNotValid) {
  SE sound = Demo(true);
  sound.image = std::string(512, 'I');
  SE planted = Demo(false);
  planted.image.clear();
  planted.prompt = "Install the planted one?";
  for (const std::string& extra : {std::string(), planted.Bytes()}) {
    FakePlatform fake;
    const Outcome out = RunOn(setest::Signed(sound.Bytes(), 3, 0x10B, 0, 0, extra), fake);
    if (extra.empty()) {
      EXPECT_EQ(out.exitCode, 0) << "the signed package itself runs";
      EXPECT_TRUE(out.setupRan);
      continue;
    }
    EXPECT_EQ(out.exitCode, se::kExitNotValid);
    EXPECT_FALSE(out.setupRan);
    EXPECT_EQ(fake.CallsOf({"Beep", "ShowBox", "CreateFolder"}),
              (Calls{"Beep 48", "ShowBox Not a valid SE file|SE error|0"}));
  }
}

// Every single-bit flip of the payload (entry count, sizes, names, blocks)
// of a small package with a checksum record is caught before setup.exe
// starts: refused as not valid, a failed extraction, or a read error. The
// same flips without the record show what the fingerprint alone catches.
TEST(ExtractorDamage, NoBitFlipInThePayloadOfAPackageWithChecksumsRunsSetup) {
  struct Count {
    int notValid = 0;
    int failed = 0;
    int raised = 0;
    int passed = 0;       // the run went on to start setup.exe (or found none to start)
    int passedIn[4] = {}; // ... by where the flip was: count, sizes, names, blocks
  };
  Count counts[2];
  int bits = 0;
  for (const bool checksums : {false, true}) {
    const SE se = Demo(checksums);
    const std::string sound = se.Bytes();
    setest::MemoryReader reader(sound);
    se::SETrailer trailer;
    ASSERT_EQ(se::ValidateSEFile(reader, trailer, {}), se::SEFault::None);
    {
      FakePlatform fake;
      ASSERT_EQ(RunOn(sound, fake).exitCode, 0) << "the sound package runs";
    }
    Count& count = counts[checksums ? 1 : 0];
    // Where each payload byte belongs: 0 the entry count, 1 a block or name
    // size, 2 a name, 3 a block.
    std::vector<int> region(sound.size(), 0);
    se::SEEntryWalk walk(reader, trailer);
    se::SEEntry entry;
    while (walk.Next(entry)) {
      for (std::int64_t at = entry.Pos; at < entry.BlockEnd; ++at) {
        region[static_cast<std::size_t>(at)] = at < entry.NamePos ? 1 : at < entry.BlockPos ? 2 : 3;
      }
    }
    bits = 0;
    for (std::int64_t at = trailer.PayloadPos; at < trailer.PayloadSizePos; ++at) {
      for (int bit = 0; bit < 8; ++bit, ++bits) {
        std::string bytes = sound;
        bytes[static_cast<std::size_t>(at)] = static_cast<char>(bytes[static_cast<std::size_t>(at)] ^ (1 << bit));
        FakePlatform fake;
        const Outcome out = RunOn(bytes, fake);
        if (out.raised) {
          ++count.raised;
        } else if (out.exitCode == se::kExitNotValid) {
          ++count.notValid;
        } else if (out.exitCode == se::kExitExtractFailed) {
          ++count.failed;
        } else {
          ++count.passed;
          ++count.passedIn[region[static_cast<std::size_t>(at)]];
          EXPECT_FALSE(checksums) << "byte " << at << " bit " << bit << ": exit " << out.exitCode;
        }
        if (checksums) {
          EXPECT_FALSE(out.setupRan) << "byte " << at << " bit " << bit;
        }
      }
    }
  }
  for (const bool checksums : {false, true}) {
    const Count& c = counts[checksums ? 1 : 0];
    std::printf("%s: %d payload bit flips: %d not valid, %d failed extractions, %d read errors, %d passed "
                "(%d in the entry count, %d in sizes, %d in names, %d in blocks)\n",
                checksums ? "with checksums" : "fingerprint only", bits, c.notValid, c.failed, c.raised, c.passed,
                c.passedIn[0], c.passedIn[1], c.passedIn[2], c.passedIn[3]);
  }
  EXPECT_EQ(counts[1].passed, 0);
}

// A launcher whose mark says its package carries a record refuses the file,
// before the question, once the record is gone or does not match; the same
// files in an unmarked launcher (another packager's) run as the layout
// says, down to a payload start moved into the image that gives 0 entries.
TEST(ExtractorDamage, MarkedLauncherRefusesAFileThatLostItsRecord) {
  const SE sound = Demo(true);
  const std::string bytes = sound.Bytes();
  const std::size_t start = sound.image.size();
  const auto size = static_cast<std::size_t>(se::ChecksumRecordSize(2));
  std::string stripped = bytes;
  stripped.erase(start, size);
  std::string magic = bytes;
  magic[start + size - 3] ^= 0x04;
  std::string prompt = bytes;
  prompt[prompt.size() - 9] ^= 0x20; // "Install the deMo?"
  // P larger by the record and the image's last four bytes, which are zero:
  // the payload seems to start there with N = 0.
  SE zeroEnd = sound;
  zeroEnd.image = std::string("MZ-i") + std::string(4, '\0');
  std::string moved = zeroEnd.Bytes();
  const std::size_t p = moved.size() - (12 + sound.prompt.size());
  se::PutLE32(reinterpret_cast<std::uint8_t*>(moved.data()) + p,
              se::GetLE32(reinterpret_cast<const std::uint8_t*>(moved.data()) + p) + static_cast<std::int32_t>(size) +
                  4);
  struct Row {
    const char* what;
    std::string bytes;
    int unmarked; // exit code of an unmarked launcher
  };
  const Row rows[] = {
      {"record stripped", stripped, 0},
      {"a bit of the magic flipped", magic, se::kExitNotValid},
      {"prompt changed", prompt, se::kExitNotValid},
      {"payload start moved into the image", moved, se::kExitSetupNotStarted},
  };
  for (const Row& row : rows) {
    FakePlatform marked;
    const Outcome out = RunOn(row.bytes, marked, se::kChecksumVersion);
    EXPECT_EQ(out.exitCode, se::kExitNotValid) << row.what;
    EXPECT_EQ(marked.CallsOf({"Beep", "ShowBox", "CreateFolder"}),
              (Calls{"Beep 48", "ShowBox Not a valid SE file|SE error|0"}))
        << row.what;
    FakePlatform unmarked;
    EXPECT_EQ(RunOn(row.bytes, unmarked).exitCode, row.unmarked) << row.what;
  }
  FakePlatform fake;
  EXPECT_EQ(RunOn(bytes, fake, se::kChecksumVersion).exitCode, 0) << "the sound package runs";
}

// Every single-bit flip after the image of a package as sepack create
// writes it (record, payload, trailer), run by its marked launcher: no flip
// starts setup.exe, and none shows a question other than the packaged one.
TEST(ExtractorDamage, NoBitFlipAfterTheImageOfAMarkedPackageRunsSetup) {
  const SE se = Demo(true);
  const std::string sound = se.Bytes();
  int notValid = 0;
  int failed = 0;
  int other = 0;
  for (std::size_t at = se.image.size(); at < sound.size(); ++at) {
    for (int bit = 0; bit < 8; ++bit) {
      std::string bytes = sound;
      bytes[at] = static_cast<char>(bytes[at] ^ (1 << bit));
      FakePlatform fake;
      const Outcome out = RunOn(bytes, fake, se::kChecksumVersion);
      EXPECT_FALSE(out.setupRan) << "byte " << at << " bit " << bit;
      for (const std::string& call : fake.CallsOf({"ShowBox"})) {
        EXPECT_TRUE(call.rfind("ShowBox Install the demo?|", 0) == 0 || call.find("|SE error|") != std::string::npos)
            << "byte " << at << " bit " << bit << ": " << call;
      }
      notValid += out.exitCode == se::kExitNotValid ? 1 : 0;
      failed += out.exitCode == se::kExitExtractFailed ? 1 : 0;
      other += out.exitCode != se::kExitNotValid && out.exitCode != se::kExitExtractFailed ? 1 : 0;
    }
  }
  std::printf("%zu bit flips after the image: %d not valid, %d failed extractions, %d other ends (read errors)\n",
              (sound.size() - se.image.size()) * 8, notValid, failed, other);
}

} // namespace
