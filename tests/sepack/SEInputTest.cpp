// Reading an SE file for inspection: through the read window of a file and
// from memory, every read gives the file's own bytes, wherever it starts and
// however long it is, and ends short only at the end of the file.
#include "sepack/SEInput.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sepack/FileIO.hpp"

namespace {

std::vector<std::uint8_t> Pattern(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  std::uint32_t x = 12345;
  for (auto& b : bytes) {
    x = x * 1103515245U + 12345U;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return bytes;
}

struct Read {
  std::int64_t pos;
  std::int32_t count;
};

// Reads that start, end and cross the window's edges (64 KiB), that are
// larger than it, that run past the end, and that go back to earlier bytes.
const std::vector<Read> kReads = {{0, 4},      {65532, 8},      {65536, 4},     {10, 65536},     {65535, 1},
                                  {131070, 5}, {100, 200000},   {199990, 20},   {200000, 4},     {199999, 1},
                                  {5, 3},      {140000, 65536}, {65536, 65536}, {70000, 131072}, {0, 200000},
                                  {123456, 1}, {64, 65473},     {3, 1}};

void CheckReads(sepack::SEInput& input, const std::vector<std::uint8_t>& bytes) {
  const auto size = static_cast<std::int64_t>(bytes.size());
  ASSERT_EQ(input.Size(), size);
  for (const Read& r : kReads) {
    std::vector<std::uint8_t> got(static_cast<std::size_t>(r.count), 0xEE);
    const std::int32_t n = input.ReadAt(r.pos, got.data(), r.count);
    const std::int64_t want = r.pos >= size ? 0 : std::min<std::int64_t>(r.count, size - r.pos);
    ASSERT_EQ(n, want) << "at " << r.pos << ", " << r.count << " bytes";
    for (std::int32_t i = 0; i < n; ++i) {
      ASSERT_EQ(got[static_cast<std::size_t>(i)], bytes[static_cast<std::size_t>(r.pos + i)])
          << "at " << r.pos << " + " << i;
    }
  }
  EXPECT_EQ(input.ReadExactly(65530, 12), std::vector<std::uint8_t>(bytes.begin() + 65530, bytes.begin() + 65542));
  EXPECT_THROW((void)input.ReadExactly(size - 2, 3), sepack::Failure);
}

TEST(SEInput, ReadsFromAFileGiveItsBytes) {
  const std::vector<std::uint8_t> bytes = Pattern(200000);
  const std::string path = testing::TempDir() + "seinput-test.bin";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  ASSERT_EQ(std::fclose(f), 0);
  {
    sepack::SEInput input(path);
    CheckReads(input, bytes);
  }
  std::remove(path.c_str());
}

TEST(SEInput, ReadsFromMemoryGiveItsBytes) {
  const std::vector<std::uint8_t> bytes = Pattern(200000);
  sepack::SEInput input("in memory", bytes);
  CheckReads(input, bytes);
}

} // namespace
