// Which names sepack accepts as entries: exactly the bare file names that
// Windows can create in the work folder.
#include <gtest/gtest.h>

#include <string>

#include "sepack/EntryNameRules.hpp"
#include "sepack/Text.hpp"

namespace {

using namespace std::string_literals;

struct NameCase {
  std::string name;
  bool accepted;
};

class EntryNameCases : public testing::TestWithParam<NameCase> {};

TEST_P(EntryNameCases, AcceptsExactlyBareWindowsFileNames) {
  const NameCase& c = GetParam();
  const char* problem = sepack::EntryNameProblem(c.name);
  EXPECT_EQ(problem == nullptr, c.accepted) << "name \"" << c.name << "\": " << (problem ? problem : "accepted");
}

INSTANTIATE_TEST_SUITE_P(
    Names, EntryNameCases,
    testing::Values(
        // ordinary names, including ones that look odd but are fine
        NameCase{"setup.exe", true}, NameCase{"a", true}, NameCase{"read me.txt", true}, NameCase{".hidden", true},
        NameCase{"CONSOLE", true}, NameCase{"COM10", true}, NameCase{"nul_", true}, NameCase{"LPT", true},
        NameCase{"caf\xE9.txt", true}, NameCase{std::string(255, 'x'), true},
        // folder references, separators, drive and stream colons
        NameCase{"", false}, NameCase{".", false}, NameCase{"..", false}, NameCase{"a/b", false},
        NameCase{"a\\b", false}, NameCase{"../x", false}, NameCase{"c:x", false}, NameCase{"x:stream", false},
        // characters Windows refuses, control characters and zero bytes
        NameCase{"a<b", false}, NameCase{"a>b", false}, NameCase{"a\"b", false}, NameCase{"a|b", false},
        NameCase{"a?b", false}, NameCase{"a*b", false}, NameCase{"a\x01", false}, NameCase{"tab\there", false},
        NameCase{"a\0b"s, false}, NameCase{"\x1F", false},
        // trailing dot or space (Windows strips them: another file's name)
        NameCase{"a.", false}, NameCase{"a ", false}, NameCase{"...", false}, NameCase{"setup.exe ", false},
        // reserved device names, in any case, with any extension
        NameCase{"CON", false}, NameCase{"con", false}, NameCase{"Nul.txt", false}, NameCase{"aux.tar.gz", false},
        NameCase{"PRN", false}, NameCase{"COM1", false}, NameCase{"lpt9.log", false}, NameCase{"COM0", false},
        NameCase{"nul .txt", false}, NameCase{"CONIN$", false}, NameCase{"conout$.x", false},
        NameCase{"COM\xB9", false}, NameCase{"LPT\xB2.dat", false},
        // longer than one path component may be
        NameCase{std::string(256, 'x'), false}));

TEST(EntryNameRules, SameNameIgnoresAsciiCaseOnly) {
  EXPECT_TRUE(sepack::SameEntryName("Setup.EXE", "setup.exe"));
  EXPECT_TRUE(sepack::SameEntryName("README.txt", "readme.TXT"));
  EXPECT_FALSE(sepack::SameEntryName("a.txt", "b.txt"));
  EXPECT_FALSE(sepack::SameEntryName("a.txt", "a.txt "));
  // How bytes above 0x7F fold depends on the target's code page: not equal.
  EXPECT_FALSE(sepack::SameEntryName("\xE9", "\xC9"));
}

TEST(Prompt, EveryLineBreakIsStoredAsCrLf) {
  EXPECT_EQ(sepack::PromptWithCrLf("Install?"), "Install?");
  EXPECT_EQ(sepack::PromptWithCrLf("a\nb"), "a\r\nb");
  EXPECT_EQ(sepack::PromptWithCrLf("a\r\nb"), "a\r\nb");
  EXPECT_EQ(sepack::PromptWithCrLf("a\rb"), "a\r\nb");
  EXPECT_EQ(sepack::PromptWithCrLf("a\n\nb\n"), "a\r\n\r\nb\r\n");
  EXPECT_EQ(sepack::PromptWithCrLf("\r\n\r"), "\r\n\r\n");
  EXPECT_EQ(sepack::PromptWithCrLf("\n\r"), "\r\n\r\n");
  EXPECT_EQ(sepack::PromptWithCrLf(""), "");
}

} // namespace
