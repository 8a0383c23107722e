// The writer lays files out so that the launcher's reader finds every field
// by counting back from the end, and refuses what the layout cannot hold.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <string>
#include <vector>

#include "sefile/SEFile.hpp"
#include "sefile/SEWriter.hpp"
#include "tests/sefile/ReservedMemory.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The reader's view of a byte vector.
class MemoryFile final : public se::PositionedReader {
public:
  explicit MemoryFile(const Bytes& bytes) : bytes_(bytes) {}
  std::int64_t Size() override { return static_cast<std::int64_t>(bytes_.size()); }
  std::int32_t ReadAt(std::int64_t pos, void* buffer, std::int32_t count) override {
    if (pos >= Size()) {
      return 0;
    }
    const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(count, Size() - pos));
    std::memcpy(buffer, bytes_.data() + pos, static_cast<std::size_t>(n));
    return n;
  }

private:
  const Bytes& bytes_;
};

std::int32_t Le32(const Bytes& bytes, std::size_t at) { return se::GetLE32(bytes.data() + at); }

Bytes Filled(std::size_t size, std::uint8_t value) { return Bytes(size, value); }

// The two-entry example: setup.exe in a 200-byte block, readme.txt in a
// 60-byte block, an 18-byte prompt; every field at its documented position.
TEST(SEWriter, LaysOutTheTwoEntryExampleByteForByte) {
  const Bytes image = Filled(1000, 0x4D);
  Bytes setupBlock = Filled(200, 0xAA);
  Bytes readmeBlock = Filled(60, 0xBB);
  const std::string prompt = "Install the demo? ";
  ASSERT_EQ(prompt.size(), 18U);

  se::VectorSink sink;
  se::SEWriter writer(sink);
  writer.WriteImage(image);
  writer.BeginPayload(2);
  writer.WriteEntry("setup.exe", setupBlock);
  writer.WriteEntry("readme.txt", readmeBlock);
  writer.Finish(prompt);

  const Bytes& f = sink.Bytes;
  const std::size_t b = image.size();
  ASSERT_EQ(f.size(), b + 329);
  EXPECT_EQ(writer.Size(), static_cast<std::int64_t>(f.size()));
  EXPECT_TRUE(std::equal(image.begin(), image.end(), f.begin()));
  EXPECT_EQ(Le32(f, b), 2);
  EXPECT_EQ(Le32(f, b + 4), 200);
  EXPECT_EQ(Le32(f, b + 8), 9);
  EXPECT_EQ(std::string(f.begin() + b + 12, f.begin() + b + 21), "setup.exe");
  EXPECT_EQ(f[b + 21], 0xAA);
  EXPECT_EQ(f[b + 220], 0xAA);
  EXPECT_EQ(Le32(f, b + 221), 60);
  EXPECT_EQ(Le32(f, b + 225), 10);
  EXPECT_EQ(std::string(f.begin() + b + 229, f.begin() + b + 239), "readme.txt");
  EXPECT_EQ(f[b + 239], 0xBB);
  EXPECT_EQ(f[b + 298], 0xBB);
  EXPECT_EQ(Bytes(f.begin() + b + 299, f.begin() + b + 303), (Bytes{0x2B, 0x01, 0x00, 0x00}));
  EXPECT_EQ(std::string(f.begin() + b + 303, f.begin() + b + 321), prompt);
  EXPECT_EQ(Bytes(f.begin() + b + 321, f.begin() + b + 325), (Bytes{0x12, 0x00, 0x00, 0x00}));
  EXPECT_EQ(Bytes(f.begin() + b + 325, f.end()), (Bytes{0x2E, 0x22, 0x6B, 0x3D}));

  // The launcher's reader finds the same fields.
  MemoryFile file(f);
  se::SETrailer trailer;
  ASSERT_EQ(se::ReadTrailer(file, static_cast<std::int64_t>(f.size()), trailer), se::SEFault::None);
  EXPECT_EQ(trailer.PromptSize, 18);
  EXPECT_EQ(trailer.PayloadSize, 299);
  EXPECT_EQ(trailer.PayloadPos, static_cast<std::int64_t>(b));
  EXPECT_EQ(trailer.EntryCount, 2);
  se::SEEntryWalk walk(file, trailer);
  se::SEEntry entry;
  ASSERT_TRUE(walk.Next(entry));
  EXPECT_EQ(entry.BlockPos, static_cast<std::int64_t>(b + 21));
  ASSERT_TRUE(walk.Next(entry));
  EXPECT_EQ(entry.BlockPos, static_cast<std::int64_t>(b + 239));
  EXPECT_FALSE(walk.Next(entry));
  EXPECT_EQ(walk.Fault(), se::SEFault::None);
  EXPECT_EQ(walk.Slack(), 0);
}

TEST(SEWriter, SmallestFileEndsInSixteenBytes) {
  se::VectorSink sink;
  se::SEWriter writer(sink);
  writer.WriteImage(Filled(3, 1));
  writer.BeginPayload(0);
  writer.Finish("");
  EXPECT_EQ(sink.Bytes, (Bytes{1, 1, 1, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0x2E, 0x22, 0x6B, 0x3D}));
}

TEST(SEWriter, RefusesWhatTheLayoutCannotHold) {
  const Bytes block = Filled(5, 0);
  struct Case {
    const char* what;
    void (*run)(se::SEWriter&, const Bytes&);
  };
  const Case cases[] = {
      {"negative entry count", [](se::SEWriter& w, const Bytes&) { w.BeginPayload(-1); }},
      {"entry before the count", [](se::SEWriter& w, const Bytes& b) { w.WriteEntry("a", b); }},
      {"empty name",
       [](se::SEWriter& w, const Bytes& b) {
         w.BeginPayload(1);
         w.WriteEntry("", b);
       }},
      {"block under 5 bytes",
       [](se::SEWriter& w, const Bytes& b) {
         w.BeginPayload(1);
         w.WriteEntry("a", std::span(b).first(4));
       }},
      {"more entries than announced",
       [](se::SEWriter& w, const Bytes& b) {
         w.BeginPayload(1);
         w.WriteEntry("a", b);
         w.WriteEntry("b", b);
       }},
      {"fewer entries than announced",
       [](se::SEWriter& w, const Bytes& b) {
         w.BeginPayload(2);
         w.WriteEntry("a", b);
         w.Finish("");
       }},
      {"image after the payload",
       [](se::SEWriter& w, const Bytes& b) {
         w.BeginPayload(0);
         w.WriteImage(b);
       }},
  };
  for (const Case& c : cases) {
    se::VectorSink sink;
    se::SEWriter writer(sink);
    EXPECT_THROW(c.run(writer, block), se::SEWriteError) << c.what;
  }
}

// A sink that only counts, so a file near 2 GiB costs no memory.
class CountingSink final : public se::ByteSink {
public:
  void Write(std::span<const std::uint8_t> bytes) override { count += bytes.size(); }
  std::uint64_t count = 0;
};

TEST(SEWriter, WholeFileStaysUnderTwoGiB) {
  constexpr std::int64_t kMax = 0x7FFFFFFF; // largest position a 32-bit signed field holds
  tests::ReservedMemory memory(std::size_t{1} << 31);
  ASSERT_NE(memory.base, MAP_FAILED);

  // Exactly at the limit: image + N + one entry (8 + 1 + 5) + P + L + signature.
  {
    CountingSink sink;
    se::SEWriter writer(sink);
    writer.WriteImage(memory.Span(static_cast<std::size_t>(kMax - 4 - 14 - 12)));
    writer.BeginPayload(1);
    writer.WriteEntry("a", memory.Span(5));
    writer.Finish("");
    EXPECT_EQ(sink.count, static_cast<std::uint64_t>(kMax));
  }
  // One byte more, in the image, a block, or the prompt: refused before any
  // byte of the offending part is written.
  {
    CountingSink sink;
    se::SEWriter writer(sink);
    writer.WriteImage(memory.Span(static_cast<std::size_t>(kMax - 4 - 14 - 12)));
    writer.BeginPayload(1);
    const std::uint64_t before = sink.count;
    EXPECT_THROW(writer.WriteEntry("a", memory.Span(6)), se::SEWriteError);
    EXPECT_EQ(sink.count, before);
  }
  {
    CountingSink sink;
    se::SEWriter writer(sink);
    writer.WriteImage(memory.Span(static_cast<std::size_t>(kMax - 4 - 14 - 12)));
    writer.BeginPayload(1);
    writer.WriteEntry("a", memory.Span(5));
    EXPECT_THROW(writer.Finish("?"), se::SEWriteError);
  }
  {
    CountingSink sink;
    se::SEWriter writer(sink);
    EXPECT_THROW(writer.WriteImage(memory.Span(static_cast<std::size_t>(kMax - 15))), se::SEWriteError);
    EXPECT_EQ(sink.count, 0U);
  }
}

} // namespace

namespace {

// A packer that streams its entries writes the same file as one that has
// every block whole: the block sizes and the checksum record are filled in
// where they stand.
TEST(SEWriter, StreamedEntriesGiveTheSameFile) {
  const Bytes image = Filled(300, 'M');
  const Bytes first = Filled(70000, 1);
  const Bytes second = Filled(5, 2);
  const std::vector<std::uint32_t> crcs = {0x11223344U, 0xA5A5A5A5U};

  se::VectorSink whole;
  se::SEWriter a(whole);
  a.WriteImage(image);
  a.WriteChecksums(crcs);
  a.BeginPayload(2);
  a.WriteEntry("setup.exe", first);
  a.WriteEntry("b", second);
  a.Finish("Install?");

  se::VectorSink streamed;
  se::SEWriter b(streamed);
  b.WriteImage(image);
  b.ReserveChecksums(2);
  b.BeginPayload(2);
  b.BeginEntry("setup.exe");
  for (std::size_t at = 0; at < first.size(); at += 4096) {
    b.EntryBytes(std::span(first).subspan(at, std::min<std::size_t>(4096, first.size() - at)));
  }
  b.EndEntry();
  b.BeginEntry("b");
  b.EntryBytes(second);
  b.EndEntry();
  b.PatchChecksums(crcs);
  b.Finish("Install?");

  EXPECT_EQ(streamed.Bytes, whole.Bytes);
  EXPECT_EQ(b.Size(), a.Size());
}

TEST(SEWriter, StreamedEntriesKeepTheLayoutsRules) {
  se::VectorSink sink;
  se::SEWriter w(sink);
  w.WriteImage(Filled(10, 'M'));
  w.ReserveChecksums(1);
  EXPECT_THROW(w.PatchChecksums(std::vector<std::uint32_t>(2)), se::SEWriteError);
  w.BeginPayload(1);
  EXPECT_THROW(w.EntryBytes(Filled(5, 0)), se::SEWriteError); // no entry begun
  EXPECT_THROW(w.BeginEntry(""), se::SEWriteError);
  w.BeginEntry("a");
  w.EntryBytes(Filled(4, 0));
  EXPECT_THROW(w.EndEntry(), se::SEWriteError); // a block has at least 5 bytes
  w.EntryBytes(Filled(1, 0));
  EXPECT_THROW(w.Finish(""), se::SEWriteError); // the entry is still open
  w.EndEntry();
  EXPECT_THROW(w.BeginEntry("b"), se::SEWriteError); // more than announced
  EXPECT_THROW(w.Finish(""), se::SEWriteError);      // the reserved record has no checksums yet
  w.PatchChecksums(std::vector<std::uint32_t>(1));
  w.Finish("");
}

} // namespace
