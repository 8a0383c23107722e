// TExtractor driven through the scripted platform: the four ways through,
// the exit codes, the exact texts, captions, flags and order of the calls,
// the work-folder names, and the cleanup.
#include "launcher/Extractor_U1.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "launcher/ErrorReport.hpp"
#include "rtl/Exception.hpp"
#include "tests/launcher/FakePlatform.hpp"
#include "tests/launcher/LauncherSupport.hpp"
#include "tests/sefile/SEBuilder.hpp"

namespace {

using setest::Block;
using setest::Demo;
using setest::FakePlatform;
using setest::kReadmeBytes;
using setest::kSetupBytes;
using setest::SE;
using setest::TempContents;
using Calls = std::vector<std::string>;

using Outcome = setest::RunEnd;

Outcome RunOn(FakePlatform& fake, const SE& se) {
  fake.SetOwnFile(se.Bytes());
  se::TExtractor extractor(fake);
  Outcome out;
  setest::RunToEnd(extractor, out);
  EXPECT_FALSE(fake.readOutside) << "the run read outside its own file";
  return out;
}

constexpr int kYes = se::kIdYes;

TEST(Extractor, NotValidShowsWarningAndCreatesNothing) {
  FakePlatform fake;
  fake.SetOwnFile("MZ launcher image without a package");
  se::TExtractor extractor(fake);
  EXPECT_EQ(extractor.Run(), 2);
  EXPECT_EQ(fake.CallsOf({"Beep", "ShowBox", "Close", "CreateFolder", "MillisecondsOfDay"}),
            (Calls{"Beep 48", "ShowBox Not a valid SE file|SE error|0", "Close C:\\pkg\\demo_setup.exe"}));
}

TEST(Extractor, FileRenamedOntoTheOwnPathIsNeverShownOrInstalled) {
  // The package at the path is sound, but it is not the image that runs:
  // someone renamed it there after the start. Its question is never asked.
  FakePlatform fake;
  fake.answers = {kYes};
  fake.ownFileReplaced = true;
  SE evil = Demo();
  evil.prompt = "EVIL";
  const Outcome out = RunOn(fake, evil);
  EXPECT_EQ(out.exitCode, 2);
  EXPECT_EQ(fake.CallsOf({"Beep", "ShowBox", "CreateFolder", "RunAndWait"}),
            (Calls{"Beep 48", "ShowBox Not a valid SE file|SE error|0"}));
  EXPECT_FALSE(fake.ownFileOpen);
  EXPECT_TRUE(TempContents(fake).empty());
}

TEST(Extractor, RefusedLayoutIsNotValidBeforeTheQuestion) {
  // A folder part, and names that Windows would open as a device or store
  // under another name than the one given.
  for (const char* name : {"..\\evil.dll", "CON", "nul.txt", "COM1", "lpt3.log", "CONOUT$", "conin$.dat", "COM\xB2",
                           "readme.txt.", "readme.txt ", "a<b", "a\"b", "a|b", "a?b", "a*b", "a\x1B[2J"}) {
    FakePlatform fake;
    fake.answers = {kYes};
    SE se = Demo();
    se.entries[1].name = name;
    const Outcome out = RunOn(fake, se);
    EXPECT_EQ(out.exitCode, 2) << name;
    EXPECT_EQ(fake.CallsOf({"Beep", "ShowBox", "Close", "CreateFolder", "SaveToFile"}),
              (Calls{"Beep 48", "ShowBox Not a valid SE file|SE error|0", "Close C:\\pkg\\demo_setup.exe"}))
        << name;
    EXPECT_TRUE(TempContents(fake).empty()) << name;
  }
}

TEST(Extractor, DeclinedCreatesNothing) {
  FakePlatform fake;
  fake.answers = {se::kIdNo};
  const Outcome out = RunOn(fake, Demo());
  EXPECT_EQ(out.exitCode, 0);
  EXPECT_EQ(fake.CallsOf({"Beep", "ShowBox", "Close", "CreateFolder", "MillisecondsOfDay"}),
            (Calls{"ShowBox Install the demo?|SE|24", "Close C:\\pkg\\demo_setup.exe"}));
}

TEST(Extractor, SuccessRunsSetupThenClosesThenRemovesEverything) {
  FakePlatform fake;
  fake.answers = {kYes};
  fake.clock = 0;
  std::string seenCwd;
  std::string seenSetup;
  std::string seenReadme;
  fake.setup = [&](FakePlatform& fs, const std::string& cwd) -> std::uint32_t {
    seenCwd = cwd;
    seenSetup = fs.fs[cwd + "\\setup.exe"].data;
    seenReadme = fs.fs[cwd + "\\readme.txt"].data;
    // Leftovers the cleanup must remove: marked files and nested folders.
    fs.fs[cwd + "\\ro.txt"].attributes = 0x01;
    fs.fs[cwd + "\\hidden.sys"].attributes = 0x02 | 0x04;
    fs.fs[cwd + "\\sub"].folder = true;
    fs.fs[cwd + "\\sub"].attributes = 0x02 | 0x20 | 0x2000;
    fs.fs[cwd + "\\sub\\deep"].folder = true;
    fs.fs[cwd + "\\sub\\deep\\x.bin"].attributes = 0x01;
    return 7;
  };
  const Outcome out = RunOn(fake, Demo());
  EXPECT_EQ(out.exitCode, 7) << out.message;
  EXPECT_EQ(seenCwd, "C:\\TEMP\\se_0");
  EXPECT_EQ(seenSetup, kSetupBytes);
  EXPECT_EQ(seenReadme, kReadmeBytes);
  EXPECT_TRUE(fake.ownFileOpenDuringSetup);
  EXPECT_EQ(fake.CallsOf({"Beep", "ShowBox", "CreateFolder", "SaveToFile", "RunAndWait", "Close"}),
            (Calls{"ShowBox Install the demo?|SE|24", "CreateFolder C:\\TEMP\\se_0",
                   "SaveToFile C:\\TEMP\\se_0\\setup.exe " + std::to_string(kSetupBytes.size()),
                   "SaveToFile C:\\TEMP\\se_0\\readme.txt " + std::to_string(kReadmeBytes.size()),
                   "RunAndWait C:\\TEMP\\se_0\\setup.exe C:\\TEMP\\se_0", "Close C:\\pkg\\demo_setup.exe"}));
  EXPECT_EQ(fake.calls.back(), "RemoveFolder C:\\TEMP\\se_0");
  EXPECT_TRUE(TempContents(fake).empty());
  // Every folder held for the walk is let go again.
  EXPECT_EQ(fake.HeldFolders(), 0u);
}

TEST(Extractor, SubfolderIsEmptiedAndRemovedBeforeTheNextEntry) {
  FakePlatform fake;
  fake.answers = {kYes};
  fake.setup = [](FakePlatform& fs, const std::string& cwd) -> std::uint32_t {
    fs.fs[cwd + "\\a"].folder = true;
    fs.fs[cwd + "\\a\\f"];
    return 0;
  };
  (void)RunOn(fake, Demo());
  // The walk holds each folder while it empties it, and names every entry
  // from the held folder; back from the subfolder, it lists its folder anew
  // and removes the emptied subfolder first.
  const Calls removal = fake.CallsOf({"OpenFolder", "FindFirst", "CloseFolder", "RemoveEntry", "RemoveFolder"});
  EXPECT_EQ(
      removal,
      (Calls{"OpenFolder C:\\TEMP\\se_0", "FindFirst C:\\TEMP\\se_0", "OpenFolder C:\\TEMP\\se_0\\a",
             "FindFirst C:\\TEMP\\se_0\\a", "RemoveEntry C:\\TEMP\\se_0\\a\\f", "CloseFolder C:\\TEMP\\se_0\\a",
             "FindFirst C:\\TEMP\\se_0", "RemoveEntry C:\\TEMP\\se_0\\a", "RemoveEntry C:\\TEMP\\se_0\\readme.txt",
             "RemoveEntry C:\\TEMP\\se_0\\setup.exe", "CloseFolder C:\\TEMP\\se_0", "RemoveFolder C:\\TEMP\\se_0"}));
}

TEST(Extractor, FolderSwappedForALinkAfterTheListingIsNotEntered) {
  // A process that the installer left running replaces a listed subfolder
  // with a junction to a folder elsewhere just before the walk descends.
  FakePlatform fake;
  fake.answers = {kYes};
  fake.fs["C:\\precious"].folder = true;
  fake.fs["C:\\precious\\thesis.doc"].data = "years of work";
  fake.setup = [](FakePlatform& fs, const std::string& cwd) -> std::uint32_t {
    fs.fs[cwd + "\\sub"].folder = true;
    fs.fs[cwd + "\\sub\\x"];
    return 0;
  };
  fake.beforeOpenFolder = [](FakePlatform& fs, const std::string& path) {
    if (path == "C:\\TEMP\\se_0\\sub") {
      fs.fs.erase(path + "\\x");
      fs.fs[path].link = true; // now points to C:\\precious
    }
  };
  (void)RunOn(fake, Demo());
  EXPECT_EQ(fake.fs["C:\\precious\\thesis.doc"].data, "years of work");
  EXPECT_TRUE(fake.CallsOf({"FindFirst C:\\TEMP\\se_0\\sub"}).empty());
  EXPECT_EQ(fake.CallsOf({"RemoveEntry C:\\TEMP\\se_0\\sub"}), (Calls{"RemoveEntry C:\\TEMP\\se_0\\sub"}));
  EXPECT_TRUE(TempContents(fake).empty());
}

// A chain of `levels` folders "d" under the work folder, with a file in
// each; returns the deepest folder's path.
std::string MakeChain(FakePlatform& fs, const std::string& cwd, int levels) {
  std::string path = cwd;
  for (int i = 0; i < levels; ++i) {
    path += "\\d";
    fs.fs[path].folder = true;
    fs.fs[path + "\\f"];
  }
  return path;
}

TEST(Extractor, DeepTreeIsRemovedHoldingABoundedNumberOfFolders) {
  // Deeper than the walk holds, and with folders beside the chain at two
  // depths, so that folders are let go and opened again on the way up.
  for (const int levels : {1, static_cast<int>(se::kHeldLevels), static_cast<int>(se::kHeldLevels) + 1, 200}) {
    FakePlatform fake;
    fake.answers = {kYes};
    fake.setup = [levels](FakePlatform& fs, const std::string& cwd) -> std::uint32_t {
      MakeChain(fs, cwd, levels);
      fs.fs[cwd + "\\e"].folder = true;
      fs.fs[cwd + "\\e\\g"];
      fs.fs[cwd + "\\d\\e"].folder = true;
      return 0;
    };
    (void)RunOn(fake, Demo());
    EXPECT_TRUE(TempContents(fake).empty()) << levels;
    EXPECT_LE(fake.mostHeld, se::kHeldLevels + 1) << levels;
    EXPECT_EQ(fake.HeldFolders(), 0u) << levels;
    // Every folder is opened once on the way down (levels "d", two "e" and
    // the work folder), and once more (as "..") where it was let go: all
    // that were more than kHeldLevels above the deepest.
    const auto lettingGo = static_cast<std::size_t>(std::max(0, levels + 1 - static_cast<int>(se::kHeldLevels)));
    EXPECT_EQ(fake.CallsOf({"OpenFolder"}).size(), static_cast<std::size_t>(levels) + 3 + lettingGo) << levels;
  }
}

TEST(Extractor, FolderReplacedWhileLetGoEndsTheWalkThere) {
  // While the walk is far below, a folder above it that it has let go is
  // replaced by another one of the same name (moved in from elsewhere):
  // coming back up, the walk does not take it for the one it left.
  FakePlatform fake;
  fake.answers = {kYes};
  std::string deepest;
  fake.setup = [&deepest](FakePlatform& fs, const std::string& cwd) -> std::uint32_t {
    deepest = MakeChain(fs, cwd, 40);
    return 0;
  };
  const std::string replaced = "C:\\TEMP\\se_0\\d\\d";
  fake.beforeOpenFolder = [&](FakePlatform& fs, const std::string& path) {
    if (path == deepest) {
      setest::Node other = fs.fs[replaced];
      other.id = setest::NextNodeId();
      fs.fs[replaced] = other;
      fs.fs[replaced + "\\other"].data = "not the installer's";
    }
  };
  (void)RunOn(fake, Demo());
  EXPECT_EQ(fake.fs[replaced + "\\other"].data, "not the installer's");
  EXPECT_TRUE(fake.Exists(replaced + "\\d")); // the walk stopped below it
  EXPECT_FALSE(fake.Exists(deepest));
  EXPECT_EQ(fake.HeldFolders(), 0u);
}

TEST(Extractor, ExtractionFailureShowsErrorRemovesFolderThenCloses) {
  for (const std::string tiny : {"\x01", "ab", "abc", "abcd"}) {
    FakePlatform fake;
    fake.answers = {kYes};
    SE se = Demo();
    se.entries.insert(se.entries.begin(), {"tiny.dat", tiny, {}, {}});
    const Outcome out = RunOn(fake, se);
    EXPECT_EQ(out.exitCode, 3) << tiny.size();
    const Calls tail = fake.CallsOf({"Beep", "ShowBox", "RunAndWait", "Close", "RemoveFolder C:\\TEMP\\se_0"});
    EXPECT_EQ(tail, (Calls{"ShowBox Install the demo?|SE|24", "Beep 48", "ShowBox Error extracting files|SE error|0",
                           "RemoveFolder C:\\TEMP\\se_0", "Close C:\\pkg\\demo_setup.exe"}));
    // Every entry was still written, the failed one as an empty file.
    EXPECT_EQ(fake.CallsOf({"SaveToFile"}).size(), 3u);
    EXPECT_TRUE(TempContents(fake).empty());
  }
}

TEST(Extractor, NoSetupIsSilentAndExitsFour) {
  for (const bool empty : {false, true}) {
    FakePlatform fake;
    fake.answers = {kYes};
    SE se = Demo();
    if (empty) {
      se.entries.clear();
    } else {
      se.entries.erase(se.entries.begin());
    }
    const Outcome out = RunOn(fake, se);
    EXPECT_EQ(out.exitCode, 4);
    EXPECT_EQ(fake.CallsOf({"ShowBox", "Beep"}), (Calls{"ShowBox Install the demo?|SE|24"}));
    EXPECT_TRUE(TempContents(fake).empty());
  }
}

TEST(Extractor, BlockPastEndOfFileRaisesReadErrorAndRemovesTheFolder) {
  // Just past the end, and a size no file of this package could fill (no
  // memory is set aside for it: the copy fails first).
  for (const std::int32_t blockSize : {0, INT32_MAX}) {
    FakePlatform fake;
    fake.answers = {kYes};
    SE se = Demo();
    se.entries[1].blockSize = blockSize == 0 ? static_cast<std::int32_t>(se.entries[1].block.size()) + 100 : blockSize;
    const Outcome out = RunOn(fake, se);
    ASSERT_TRUE(out.raised);
    EXPECT_EQ(out.kind, se::ErrorKind::ReadError);
    EXPECT_EQ(out.message, "Stream read error");
    // setup.exe was written before the error; it goes with the folder.
    EXPECT_EQ(fake.CallsOf({"SaveToFile"}).size(), 1u);
    EXPECT_TRUE(TempContents(fake).empty());
    EXPECT_EQ(fake.calls.back(), "RemoveFolder C:\\TEMP\\se_0");
  }
}

TEST(Extractor, WriteOrCreateFailureRemovesWhatWasWritten) {
  const std::string dir = "C:\\TEMP\\se_0\\";
  const std::string setupSave = "SaveToFile " + dir + "setup.exe " + std::to_string(kSetupBytes.size());
  const std::string readmeSave = "SaveToFile " + dir + "readme.txt " + std::to_string(kReadmeBytes.size());
  struct FailCase {
    const char* name;
    std::function<void(FakePlatform&)> setup;
    se::ErrorKind kind;
    Calls removal; // after the two writes
  };
  const FailCase cases[] = {
      {"disk full",
       [&](FakePlatform& f) { f.diskFull = {dir + "readme.txt"}; },
       se::ErrorKind::WriteError,
       {"RemoveEntry " + dir + "readme.txt", "RemoveEntry " + dir + "setup.exe", "RemoveFolder C:\\TEMP\\se_0"}},
      {"cannot create",
       [&](FakePlatform& f) { f.unwritable = {dir + "readme.txt"}; },
       se::ErrorKind::FCreateError,
       {"RemoveEntry " + dir + "setup.exe", "RemoveFolder C:\\TEMP\\se_0"}},
  };
  for (const FailCase& c : cases) {
    FakePlatform fake;
    fake.answers = {kYes};
    c.setup(fake);
    const Outcome out = RunOn(fake, Demo());
    ASSERT_TRUE(out.raised) << c.name;
    EXPECT_EQ(out.kind, c.kind) << c.name;
    Calls want{setupSave, readmeSave};
    want.insert(want.end(), c.removal.begin(), c.removal.end());
    EXPECT_EQ(fake.CallsOf({"SaveToFile", "RemoveEntry", "RemoveFolder", "RunAndWait"}), want) << c.name;
    EXPECT_TRUE(TempContents(fake).empty()) << c.name;
    EXPECT_EQ(fake.HeldFolders(), 0u) << c.name;
  }
}

TEST(Extractor, PromptsReachTheBoxAsStored) {
  struct PromptCase {
    std::string stored;
    std::optional<std::int32_t> size;
    std::string shown;
  };
  const PromptCase cases[] = {
      {"Install?\r\nSecond line", {}, "ShowBox Install?\r\nSecond line|SE|24"},
      {std::string("Before\0after", 12), {}, "ShowBox Before|SE|24"},
      {"", -7, "ShowBox Install?|SE|24"},
      {"", 0, "ShowBox Install?|SE|24"},
  };
  for (const PromptCase& c : cases) {
    FakePlatform fake;
    fake.answers = {kYes};
    SE se = Demo();
    se.prompt = c.stored;
    se.promptSize = c.size;
    const Outcome out = RunOn(fake, se);
    EXPECT_EQ(out.exitCode, 0);
    EXPECT_EQ(fake.CallsOf({"ShowBox"}), (Calls{c.shown}));
    // The payload was found: setup.exe ran.
    EXPECT_EQ(fake.CallsOf({"RunAndWait"}).size(), 1u);
  }
}

TEST(Extractor, LaterEntryOfOneNameWinsAndZeroByteEndsTheName) {
  FakePlatform fake;
  fake.answers = {kYes};
  SE se = Demo();
  se.entries.push_back({"notes.txt", Block("first"), {}, {}});
  se.entries.push_back({std::string("notes.txt\0ignored", 17), Block("second"), {}, {}});
  std::string seen;
  fake.setup = [&](FakePlatform& fs, const std::string& cwd) -> std::uint32_t {
    seen = fs.fs[cwd + "\\notes.txt"].data;
    return 0;
  };
  (void)RunOn(fake, se);
  EXPECT_EQ(seen, "second");
}

TEST(Extractor, WorkFolderNamesFollowTheClock) {
  const std::pair<std::uint32_t, const char*> cases[] = {
      {0, "CreateFolder C:\\TEMP\\se_0"}, {43200000, "CreateFolder C:\\TEMP\\se_810283776"}, // 12:00:00.000
  };
  for (const auto& [clock, want] : cases) {
    FakePlatform fake;
    fake.answers = {kYes};
    fake.clock = clock;
    (void)RunOn(fake, Demo());
    EXPECT_EQ(fake.CallsOf({"CreateFolder"}), (Calls{want}));
  }
}

TEST(Extractor, GeneratorSteps) {
  std::uint32_t seed = 43200000;
  EXPECT_EQ(se::NextWorkNumber(seed), 810283776u);
  EXPECT_EQ(seed, 1620567553u);
  seed = 0xFFFFFFFF;
  (void)se::NextWorkNumber(seed);
  EXPECT_EQ(seed, 0xFFFFFFFFu * 134775813u + 1u);
  char name[32];
  EXPECT_EQ(se::FormatWorkFolder(name, sizeof name, "T\\", 2147483646u), 15u);
  EXPECT_STREQ(name, "T\\se_2147483646");
  EXPECT_EQ(se::FormatWorkFolder(name, 15, "T\\", 2147483646u), 0u);
}

TEST(Extractor, ExistingFolderOfTheDrawnNameIsNeverUsed) {
  FakePlatform fake;
  fake.answers = {kYes};
  fake.randoms = {0x12345678};
  fake.fs["C:\\TEMP\\se_0"].folder = true;
  fake.fs["C:\\TEMP\\se_0\\someone_elses.txt"].data = "keep";
  std::uint32_t seed = 0x12345678;
  const std::string second = "C:\\TEMP\\se_" + std::to_string(se::NextWorkNumber(seed));
  const Outcome out = RunOn(fake, Demo());
  EXPECT_EQ(out.exitCode, 0);
  EXPECT_EQ(fake.CallsOf({"CreateFolder"}), (Calls{"CreateFolder C:\\TEMP\\se_0", "CreateFolder " + second}));
  EXPECT_EQ(fake.CallsOf({"RunAndWait"}), (Calls{"RunAndWait " + second + "\\setup.exe " + second}));
  EXPECT_EQ(fake.fs["C:\\TEMP\\se_0\\someone_elses.txt"].data, "keep");
  EXPECT_EQ(TempContents(fake), (std::vector<std::string>{"C:\\TEMP\\se_0", "C:\\TEMP\\se_0\\someone_elses.txt"}));
}

TEST(Extractor, NamesMadeInAdvanceCannotBlockTheRun) {
  // Someone fills the temporary folder with every name that the clock's
  // generator would give at this time of day: the draws after the first
  // come from the random source, and the run goes ahead.
  FakePlatform fake;
  fake.answers = {kYes};
  fake.clock = 43200000;
  std::uint32_t seed = fake.clock;
  for (int i = 0; i < se::kWorkFolderTries; ++i) {
    fake.fs["C:\\TEMP\\se_" + std::to_string(se::NextWorkNumber(seed))].folder = true;
  }
  fake.randoms = {0, 7};
  seed = 7; // the second random value; the first one draws the taken se_0
  fake.fs["C:\\TEMP\\se_0"].folder = true;
  const std::string used = "C:\\TEMP\\se_" + std::to_string(se::NextWorkNumber(seed));
  const Outcome out = RunOn(fake, Demo());
  EXPECT_EQ(out.exitCode, 0) << out.message;
  EXPECT_EQ(fake.CallsOf({"CreateFolder", "Random"}),
            (Calls{"CreateFolder C:\\TEMP\\se_810283776", "Random", "CreateFolder C:\\TEMP\\se_0", "Random",
                   "CreateFolder " + used}));
  EXPECT_EQ(fake.CallsOf({"RunAndWait"}), (Calls{"RunAndWait " + used + "\\setup.exe " + used}));
}

TEST(Extractor, NoFreeFolderNameRaisesAfterBoundedDraws) {
  FakePlatform fake;
  fake.answers = {kYes};
  std::uint32_t seed = 0;
  for (int i = 0; i < se::kWorkFolderTries; ++i) {
    fake.fs["C:\\TEMP\\se_" + std::to_string(se::NextWorkNumber(seed))].folder = true;
  }
  const Outcome out = RunOn(fake, Demo());
  ASSERT_TRUE(out.raised);
  EXPECT_EQ(out.kind, se::ErrorKind::FCreateError);
  EXPECT_EQ(fake.CallsOf({"CreateFolder"}).size(), static_cast<std::size_t>(se::kWorkFolderTries));
  EXPECT_TRUE(fake.CallsOf({"SaveToFile", "RemoveFile", "RemoveFolder"}).empty());
}

TEST(Extractor, FailuresRaiseTheirErrors) {
  struct FailCase {
    const char* name;
    std::function<void(FakePlatform&)> setup;
    se::ErrorKind kind;
    std::string message;
  };
  const FailCase cases[] = {
      {"own file missing", [](FakePlatform& f) { f.ownPath = "C:\\pkg\\gone.exe"; }, se::ErrorKind::FOpenError,
       "Cannot open file C:\\pkg\\gone.exe"},
      {"output file cannot be created", [](FakePlatform& f) { f.unwritable = {"C:\\TEMP\\se_0\\readme.txt"}; },
       se::ErrorKind::FCreateError, "Cannot create file C:\\TEMP\\se_0\\readme.txt"},
      {"no temporary folder", [](FakePlatform& f) { f.tempOk = false; }, se::ErrorKind::FCreateError,
       "Cannot create folder: the temporary folder is unknown or too long"},
  };
  for (const FailCase& c : cases) {
    FakePlatform fake;
    fake.answers = {kYes};
    c.setup(fake);
    SE se = Demo();
    fake.fs["C:\\pkg\\demo_setup.exe"].data = se.Bytes();
    se::TExtractor extractor(fake);
    try {
      (void)extractor.Run();
      ADD_FAILURE() << c.name << ": no error";
    } catch (const se::Exception& e) {
      EXPECT_EQ(e.Kind(), c.kind) << c.name;
      EXPECT_EQ(std::string(e.what()), c.message) << c.name;
    }
  }
}

TEST(Extractor, CleanupRemovesLinksWithoutFollowingThem) {
  FakePlatform fake;
  fake.answers = {kYes};
  fake.fs["C:\\precious"].folder = true;
  fake.fs["C:\\precious\\thesis.doc"].data = "years of work";
  fake.setup = [](FakePlatform& fs, const std::string& cwd) -> std::uint32_t {
    setest::Node& dirLink = fs.fs[cwd + "\\junction"];
    dirLink.folder = true;
    dirLink.link = true;
    fs.fs[cwd + "\\filelink"].link = true;
    return 0;
  };
  (void)RunOn(fake, Demo());
  EXPECT_EQ(fake.fs["C:\\precious\\thesis.doc"].data, "years of work");
  EXPECT_TRUE(fake.CallsOf({"FindFirst C:\\TEMP\\se_0\\junction", "OpenFolder C:\\TEMP\\se_0\\junction"}).empty());
  const Calls links = fake.CallsOf({"RemoveEntry C:\\TEMP\\se_0\\junction", "RemoveEntry C:\\TEMP\\se_0\\filelink"});
  EXPECT_EQ(links, (Calls{"RemoveEntry C:\\TEMP\\se_0\\filelink", "RemoveEntry C:\\TEMP\\se_0\\junction"}));
  EXPECT_TRUE(TempContents(fake).empty());
}

// ---- the top-level error report ---------------------------------------------

// The class name each kind prints as (the names lie in one text, one after
// another, so a name out of place shows here), and the one for a value
// outside the kinds.
TEST(ErrorReport, KindNames) {
  const std::vector<std::pair<se::ErrorKind, std::string>> cases = {
      {se::ErrorKind::OutOfMemory, "EOutOfMemory"},   {se::ErrorKind::ReadError, "EReadError"},
      {se::ErrorKind::StreamError, "EStreamError"},   {se::ErrorKind::FOpenError, "EFOpenError"},
      {se::ErrorKind::FCreateError, "EFCreateError"}, {se::ErrorKind::WriteError, "EWriteError"},
      {se::ErrorKind::LzhError, "ElzhException"},     {se::ErrorKind::FormatError, "EFormatError"},
      {static_cast<se::ErrorKind>(8), "Exception"},   {static_cast<se::ErrorKind>(255), "Exception"},
  };
  for (const auto& [kind, name] : cases) {
    EXPECT_EQ(se::ErrorKindName(kind), name) << static_cast<int>(kind);
  }
}

TEST(ErrorReport, Format) {
  char text[se::kReportMaxLength + 1];
  se::FormatErrorReport(text, "EReadError", "demo.exe", 0x1A2F, "Stream read error");
  EXPECT_STREQ(text, "Exception EReadError in module demo.exe at 00001A2F.\nStream read error.");
  se::FormatErrorReport(text, "EFOpenError", "x.exe", 0xDEADBEEF, "Ends in a stop.");
  EXPECT_STREQ(text, "Exception EFOpenError in module x.exe at DEADBEEF.\nEnds in a stop.");
  se::FormatErrorReport(text, "EOutOfMemory", "x.exe", 0, "");
  EXPECT_STREQ(text, "Exception EOutOfMemory in module x.exe at 00000000.\n");
  const std::string longPath(2000, 'p');
  EXPECT_EQ(se::FormatErrorReport(text, "EFCreateError", "x.exe", 0, ("Cannot create file " + longPath).c_str()),
            1024u);
  EXPECT_EQ(std::string(text).size(), 1024u);
  EXPECT_EQ(std::string(se::FileNamePart("C:\\pkg\\demo.exe")), "demo.exe");
  EXPECT_EQ(std::string(se::FileNamePart("/home/u/demo")), "demo");
}

} // namespace
