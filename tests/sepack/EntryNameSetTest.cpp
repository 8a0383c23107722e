// Finding names that are the same file on Windows among many entries: the
// set must agree with SameEntryName pair by pair, name the first earlier
// twin, and cope with as many entries as a package can hold.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sepack/EntryNameRules.hpp"
#include "sepack/EntryNameSet.hpp"

namespace {

using namespace std::string_literals;

TEST(EntryNameSet, AgreesWithSameEntryNameOnEveryPair) {
  const std::vector<std::string> names = {
      "setup.exe", "SETUP.EXE", "Setup.Exe", "setup.ex", "setup.exe ", "readme.txt", "README.TXT", "\xE9.txt",
      "\xC9.txt",  "a\0b"s,     "a\0B"s,     "a",        "A",          "[",          "{",          "@",
      "`",         "z",         "Z",         "_",        "\x7F",       "\xFF"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    for (std::size_t j = 0; j < names.size(); ++j) {
      if (i == j) {
        continue;
      }
      sepack::EntryNameSet set;
      EXPECT_FALSE(set.Add(names[i], 0).has_value());
      const auto twin = set.Add(names[j], 1);
      EXPECT_EQ(twin.has_value(), sepack::SameEntryName(names[i], names[j]))
          << "\"" << names[i] << "\" then \"" << names[j] << "\"";
    }
  }
}

TEST(EntryNameSet, NamesTheFirstEarlierTwin) {
  sepack::EntryNameSet set;
  EXPECT_EQ(set.Add("readme.txt", 0), std::nullopt);
  EXPECT_EQ(set.Add("setup.exe", 1), std::nullopt);
  EXPECT_EQ(set.Add("README.txt", 2), 0U);
  EXPECT_EQ(set.Add("readme.TXT", 3), 0U);
  EXPECT_EQ(set.Add("Setup.exe", 4), 1U);
  EXPECT_EQ(set.Add("other", 5), std::nullopt);
}

// As many distinct names as a 2 MB package holds, then each again in the
// other case: every one of the second round finds its twin.
TEST(EntryNameSet, HoldsHundredsOfThousandsOfNames) {
  constexpr std::size_t kCount = 100000;
  const auto name = [](std::size_t i, bool upper) {
    std::string out;
    for (int k = 0; k < 4; ++k) {
      const auto digit = static_cast<char>(i % 26);
      out.insert(out.begin(), static_cast<char>((upper ? 'A' : 'a') + digit));
      i /= 26;
    }
    return out;
  };
  sepack::EntryNameSet set;
  for (std::size_t i = 0; i < kCount; ++i) {
    ASSERT_EQ(set.Add(name(i, false), i), std::nullopt) << i;
  }
  for (std::size_t i = 0; i < kCount; ++i) {
    ASSERT_EQ(set.Add(name(i, true), kCount + i), i) << i;
  }
}

} // namespace
