// sepack's sixteen-bytes-a-step CRC gives exactly se::Crc32's values: the
// checksum records that sepack writes and checks are the launcher's, so one
// differing bit would make every SE file fail its check.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string_view>
#include <vector>

#include "sefile/SEFile.hpp"
#include "sepack/Crc32.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (std::uint8_t& b : out) {
    b = static_cast<std::uint8_t>(rng());
  }
  return out;
}

// A seed that differs from run to run, printed so that a failure can be
// run again with it.
unsigned PrintedSeed() {
  const unsigned seed = std::random_device()();
  std::printf("Crc32Test seed: %u\n", seed);
  return seed;
}

struct KnownValue {
  std::string_view Bytes;
  std::uint32_t Crc;
};

TEST(FastCrc32, GivesTheZipCrcOfKnownInputs) {
  // "123456789" is the CRC's published check value; the others are the
  // values zip writes for these texts, across the step of sixteen bytes.
  const KnownValue cases[] = {
      {"", 0x00000000U},
      {"a", 0xE8B7BE43U},
      {"abc", 0x352441C2U},
      {"123456789", 0xCBF43926U},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339U},
      {std::string_view("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 32), 0x190A55ADU},
  };
  const sepack::FastCrc32 fast;
  const se::Crc32 table;
  for (const KnownValue& c : cases) {
    SCOPED_TRACE(testing::Message() << "input of " << c.Bytes.size() << " bytes");
    EXPECT_EQ(fast.Update(0, c.Bytes.data(), c.Bytes.size()), c.Crc);
    EXPECT_EQ(table.Update(0, c.Bytes.data(), c.Bytes.size()), c.Crc);
  }
}

TEST(FastCrc32, NoBytesLeaveTheValueAsItWas) {
  const sepack::FastCrc32 fast;
  const std::uint8_t byte = 0;
  for (const std::uint32_t crc : {0x00000000U, 0xCBF43926U, 0xFFFFFFFFU}) {
    EXPECT_EQ(fast.Update(crc, &byte, 0), crc);
  }
}

// Every length up to four steps and a tail, from every start address modulo
// 8, so the word loads never rely on alignment and every tail length is run.
TEST(FastCrc32, EqualsTheByteTableAtEveryLengthAndAlignment) {
  const unsigned seed = PrintedSeed();
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  const Bytes buffer = RandomBytes(64 + 8, seed);
  const sepack::FastCrc32 fast;
  const se::Crc32 table;
  for (std::size_t start = 0; start < 8; ++start) {
    for (std::size_t size = 0; size <= 64; ++size) {
      const std::uint8_t* p = buffer.data() + start;
      ASSERT_EQ(fast.Update(0, p, size), table.Update(0, p, size)) << "start " << start << ", " << size << " bytes";
      // Continuing from a value other than 0 as well.
      ASSERT_EQ(fast.Update(0x12345678U, p, size), table.Update(0x12345678U, p, size))
          << "start " << start << ", " << size << " bytes, continued";
    }
  }
}

// Update in pieces, as the packer calls it per read, equals one Update over
// the whole, and either CRC can continue the other's value.
TEST(FastCrc32, ContinuesAcrossAnySplit) {
  const unsigned seed = PrintedSeed();
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  const Bytes data = RandomBytes(5000, seed);
  const sepack::FastCrc32 fast;
  const se::Crc32 table;
  const std::uint32_t whole = table.Update(0, data.data(), data.size());
  ASSERT_EQ(fast.Update(0, data.data(), data.size()), whole);

  std::vector<std::vector<std::size_t>> splits = {
      {0}, {1}, {15}, {16}, {17}, {4999}, {5000}, {1, 2, 3, 4, 5}, {7, 23, 24, 40, 41, 1000, 4096},
  };
  std::mt19937 rng(seed);
  for (int i = 0; i < 20; ++i) {
    std::vector<std::size_t> cuts;
    for (std::size_t at = rng() % 64; at < data.size(); at += 1 + rng() % 700) {
      cuts.push_back(at);
    }
    splits.push_back(cuts);
  }
  for (const std::vector<std::size_t>& cuts : splits) {
    std::uint32_t pieces = 0;
    std::uint32_t mixed = 0;
    std::size_t from = 0;
    for (std::size_t k = 0; k <= cuts.size(); ++k) {
      const std::size_t to = k < cuts.size() ? cuts[k] : data.size();
      pieces = fast.Update(pieces, data.data() + from, to - from);
      mixed = k % 2 == 0 ? fast.Update(mixed, data.data() + from, to - from)
                         : table.Update(mixed, data.data() + from, to - from);
      from = to;
    }
    EXPECT_EQ(pieces, whole) << cuts.size() << " cuts, the first at " << cuts.front();
    EXPECT_EQ(mixed, whole) << cuts.size() << " cuts, the first at " << cuts.front() << ", taken in turn";
  }
}

TEST(FastCrc32, GivesTheEntryChecksumOfTheRecord) {
  const unsigned seed = PrintedSeed();
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  const Bytes data = RandomBytes(3000, seed);
  const std::string_view name = "setup.exe";
  EXPECT_EQ(se::EntryChecksum(sepack::FastCrc32(), name.data(), name.size(), data.data(), data.size()),
            se::EntryChecksum(se::Crc32(), name.data(), name.size(), data.data(), data.size()));
}

} // namespace
