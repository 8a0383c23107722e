// Entries above the large-entry size are expanded straight into their file:
// the block read a piece at a time, the output written in chunks, never held
// whole, with the same bytes on disk and the same verdicts as the in-memory
// way. The size is lowered here so that small fixtures take that way.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "fuzz/fuzz_launcher.hpp"
#include "launcher/Extractor_U1.hpp"
#include "lzh/decode/BlockDecode.hpp"
#include "rtl/Exception.hpp"
#include "tests/launcher/FakePlatform.hpp"
#include "tests/launcher/LauncherSupport.hpp"
#include "tests/lzh/TestSupport.hpp"
#include "tests/sefile/SEBuilder.hpp"

namespace {

using setest::Block;
using setest::FakePlatform;
using setest::SE;
using Calls = std::vector<std::string>;

const std::string kDir = "C:\\TEMP\\se_0\\";

// Text-like bytes with matches from every distance, some 600 KB: more than
// two output chunks and nine input windows.
std::string Payload(std::size_t n, unsigned seed) { return lzhtest::Varied<std::string>(n, seed, 4095); }

using RunResult = setest::RunEnd;

RunResult RunWith(FakePlatform& fake, const SE& se, std::int64_t largeEntry) {
  fake.answers = {se::kIdYes};
  fake.SetOwnFile(se.Bytes());
  se::TExtractor extractor(fake);
  extractor.largeEntry = largeEntry;
  RunResult out;
  setest::RunToEnd(extractor, out);
  EXPECT_FALSE(fake.readOutside);
  EXPECT_EQ(fake.OpenWrites(), 0U) << "a file was left open";
  return out;
}

// A large block (above the size) and a small block that expands to above it
// are both streamed into their files; the small entry keeps its one save.
TEST(LargeEntry, StreamedInChunksWithTheSameBytes) {
  const std::string big = Payload(600000, 1);
  const std::string zeros(300000, '\0'); // a block of a few KB
  for (const bool checksums : {false, true}) {
    SE se;
    se.entries = {
        {"setup.exe", Block("MZ setup"), {}, {}}, {"big.dat", Block(big), {}, {}}, {"zeros.bin", Block(zeros), {}, {}}};
    se.checksums = checksums;
    ASSERT_LT(se.entries[2].block.size(), 50000U);
    FakePlatform fake;
    std::map<std::string, std::string> seen;
    fake.setup = [&seen](FakePlatform& f, const std::string&) {
      for (const auto& [path, node] : f.fs) {
        if (path.rfind(kDir, 0) == 0) {
          seen[path.substr(kDir.size())] = node.data;
        }
      }
      return 0U;
    };
    const RunResult run = RunWith(fake, se, 50000);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(seen["big.dat"], big);
    EXPECT_EQ(seen["zeros.bin"], zeros);
    EXPECT_EQ(seen["setup.exe"], "MZ setup");
    EXPECT_EQ(fake.CallsOf({"SaveToFile"}), (Calls{"SaveToFile " + kDir + "setup.exe 8"}));
    const Calls opens = fake.CallsOf({"OpenWrite", "CloseWrite"});
    EXPECT_EQ(opens, (Calls{"OpenWrite " + kDir + "big.dat", "CloseWrite " + kDir + "big.dat",
                            "OpenWrite " + kDir + "zeros.bin", "CloseWrite " + kDir + "zeros.bin"}));
    // In chunks, none of them the whole file.
    EXPECT_GE(fake.CallsOf({"Write"}).size(), 4U);
    EXPECT_LE(fake.largestWrite, lzh::kExpandChunk);
  }
}

// The in-memory way and the streamed way agree on damaged blocks: the run
// fails with "Error extracting files" and removes everything; the streamed
// file held what the block decoded to while the run went on.
TEST(LargeEntry, DamagedOrMismatchedBlockStillFails) {
  const std::string big = Payload(400000, 2);
  SE sound;
  sound.entries = {{"setup.exe", Block("MZ setup"), {}, {}}, {"big.dat", Block(big), {}, {}}};
  struct Case {
    const char* what;
    std::function<void(SE&)> damage;
  };
  const Case cases[] = {
      {"flipped bit", [](SE& se) { se.entries[1].block[1000] ^= 0x10; }},
      {"size field one more",
       [](SE& se) {
         std::string& b = se.entries[1].block;
         b.replace(b.size() - 4, 4, setest::LE32(static_cast<std::int32_t>(400001)));
       }},
      {"checksum of other bytes",
       [&big](SE& se) {
         // The record is taken from this file, the blocks from the sound one.
         se.checksums = true;
         std::string changed = big;
         changed[123456] ^= 1;
         se.entries[1].block = Block(changed);
       }},
  };
  for (const Case& c : cases) {
    for (const std::int64_t largeEntry : {std::int64_t{50000}, se::kLargeEntry}) {
      SE se = sound;
      c.damage(se);
      std::string bytes = se.Bytes();
      if (std::string(c.what) == "checksum of other bytes") {
        // The sound file with a sound record whose entry CRCs are this
        // file's.
        SE back = sound;
        back.image += SE::ChecksumRecord(se.EntryChecksums(), sound.TrailerChecksum());
        bytes = back.Bytes();
      }
      FakePlatform fake;
      fake.answers = {se::kIdYes};
      fake.SetOwnFile(bytes);
      se::TExtractor extractor(fake);
      extractor.largeEntry = largeEntry;
      EXPECT_EQ(extractor.Run(), se::kExitExtractFailed) << c.what << " " << largeEntry;
      EXPECT_EQ(fake.CallsOf({"RunAndWait"}).size(), 0U) << c.what;
      EXPECT_FALSE(fake.Exists("C:\\TEMP\\se_0")) << c.what;
      EXPECT_EQ(fake.OpenWrites(), 0U);
      if (largeEntry == 50000) {
        EXPECT_EQ(fake.CallsOf({"OpenWrite"}), (Calls{"OpenWrite " + kDir + "big.dat"})) << c.what;
      }
    }
  }
}

// A full disk or a file that cannot be created ends the run through the
// top-level report; the open file is closed so that the folder goes.
TEST(LargeEntry, WriteFailuresCloseTheFileAndRemoveTheFolder) {
  SE se;
  se.entries = {{"setup.exe", Block("MZ setup"), {}, {}}, {"big.dat", Block(Payload(300000, 3)), {}, {}}};
  for (const bool full : {true, false}) {
    FakePlatform fake;
    (full ? fake.diskFull : fake.unwritable) = {kDir + "big.dat"};
    const RunResult run = RunWith(fake, se, 50000);
    ASSERT_TRUE(run.raised);
    EXPECT_EQ(run.kind, full ? se::ErrorKind::WriteError : se::ErrorKind::FCreateError);
    EXPECT_FALSE(fake.Exists("C:\\TEMP\\se_0"));
  }
}

// The launcher fuzz target's seeds, run with its lowered size, reach both
// ways of expanding an entry: saved whole, and streamed into its file (in
// successful runs, where the streamed files are the installer's).
TEST(LargeEntry, FuzzSeedsReachTheStreamedWay) {
  std::size_t streamed = 0;
  std::size_t saved = 0;
  std::size_t streamedInSuccess = 0;
  for (const auto& seed : std::filesystem::directory_iterator(SE_FUZZ_LAUNCHER_CORPUS)) {
    std::ifstream in(seed.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    FakePlatform fake;
    fake.answers = {se::kIdYes};
    fake.SetOwnFile(bytes);
    se::TExtractor extractor(fake);
    extractor.largeEntry = fuzz::kLauncherLargeEntry;
    RunResult end;
    setest::RunToEnd(extractor, end);
    const std::size_t opened = fake.CallsOf({"OpenWrite"}).size();
    streamed += opened;
    saved += fake.CallsOf({"SaveToFile"}).size();
    if (!end.raised && end.exitCode == 0) {
      streamedInSuccess += opened;
    }
  }
  EXPECT_GT(streamed, 0U);
  EXPECT_GT(saved, 0U);
  EXPECT_GT(streamedInSuccess, 0U);
}

} // namespace
