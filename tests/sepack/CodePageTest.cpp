// Texts in code pages: every supported code page stores its own letters as
// Windows does and reads them back, and refuses a character it lacks.
#include <gtest/gtest.h>

#include "sepack/CodePage.hpp"
#include "sepack/FileIO.hpp"

namespace sepack {
namespace {

struct CodePageCase {
  unsigned CodePage;
  const char* Text;   // UTF-8
  const char* Stored; // what Windows stores for it
  const char* Lacks;  // a character the code page has no place for
};

const CodePageCase kCases[] = {
    {874, "สวัสดี", "\xCA\xC7\xD1\xCA\xB4\xD5", "Ä"},
    {932, "日本語", "\x93\xFA\x96\x7B\x8C\xEA", "€"},
    {936, "中文", "\xD6\xD0\xCE\xC4", "ÿ"},
    {949, "한국어", "\xC7\xD1\xB1\xB9\xBE\xEE", "ก"},
    {950, "中文", "\xA4\xA4\xA4\xE5", "Ä"},
    {1250, "Łódź", "\xA3\xF3\x64\x9F", "Я"},
    {1251, "Привет", "\xCF\xF0\xE8\xE2\xE5\xF2", "Ä"},
    {1252, "Über café €", "\xDC\x62\x65\x72\x20\x63\x61\x66\xE9\x20\x80", "Ω"},
    {1253, "Ελλάδα", "\xC5\xEB\xEB\xDC\xE4\xE1", "Я"},
    {1254, "İstanbul ğ", "\xDD\x73\x74\x61\x6E\x62\x75\x6C\x20\xF0", "Я"},
    {1255, "שלום", "\xF9\xEC\xE5\xED", "Я"},
    {1256, "سلام", "\xD3\xE1\xC7\xE3", "Я"},
    {1257, "Ąžuolas", "\xC0\xFE\x75\x6F\x6C\x61\x73", "Я"},
    {1258, "Đà", "\xD0\xE0", "Я"},
    {65001, "Ünïcødé ✓", "Ünïcødé ✓", nullptr},
};

TEST(CodePage, StoresAndReadsBackEachCodePagesLetters) {
  for (const CodePageCase& c : kCases) {
    SCOPED_TRACE(c.CodePage);
    ASSERT_TRUE(KnownCodePage(c.CodePage));
    EXPECT_EQ(EncodeText(c.Text, c.CodePage, "text"), c.Stored);
    bool exact = false;
    EXPECT_EQ(DecodeText(c.Stored, c.CodePage, exact), c.Text);
    EXPECT_TRUE(exact);
    if (c.Lacks != nullptr) {
      EXPECT_THROW((void)EncodeText(std::string("a") + c.Lacks, c.CodePage, "text"), Failure);
    }
  }
}

TEST(CodePage, AsciiIsStoredAsGivenInEveryCodePage) {
  const std::string ascii = "Install setup.exe? [y/n] ~\r\n";
  for (const CodePageCase& c : kCases) {
    EXPECT_EQ(EncodeText(ascii, c.CodePage, "text"), ascii);
  }
}

TEST(CodePage, RefusalNamesTheTextAndTheCharacter) {
  try {
    (void)EncodeText("Prix: 5 €", 932, "the prompt");
    FAIL() << "no refusal";
  } catch (const Failure& e) {
    EXPECT_STREQ(e.what(), "the prompt: the character U+20AC '€' has no place in code page 932 "
                           "(choose another --codepage, or another text)");
  }
  EXPECT_THROW((void)EncodeText("bad \xFF byte", 1252, "the prompt"), Failure);
  EXPECT_THROW((void)EncodeText("cut \xC3", kUtf8CodePage, "the prompt"), Failure);
}

TEST(CodePage, BytesThatAreNoCharacterReadAsReplacements) {
  bool exact = true;
  // 0x81 has no character in 1252; 0x82 alone is a lead byte without its
  // trail byte in 932; 0xFF is no UTF-8.
  EXPECT_EQ(DecodeText("a\x81"
                       "b",
                       1252, exact),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_FALSE(exact);
  EXPECT_EQ(DecodeText("x\x82", 932, exact), "x\xEF\xBF\xBD");
  EXPECT_FALSE(exact);
  EXPECT_EQ(DecodeText("\xFF\xC3\xA9", kUtf8CodePage, exact), "\xEF\xBF\xBD\xC3\xA9");
  EXPECT_FALSE(exact);
}

} // namespace
} // namespace sepack
