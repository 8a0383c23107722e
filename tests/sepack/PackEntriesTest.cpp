// Packing entries reads every input once, streams large ones, and refuses an
// input that gives fewer or more bytes than it held when it was checked,
// leaving no output file behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "rtl/MemoryStream.hpp"
#include "sefile/SEFile.hpp"
#include "sefile/SEWriter.hpp"
#include "sepack/CompressBlock.hpp"
#include "sepack/FileIO.hpp"
#include "sepack/PackEntries.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes Sample(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = static_cast<std::uint8_t>(i % 97 < 60 ? 'a' + (i / 97 + rng() % 3) % 26 : rng());
  }
  return out;
}

class TempFolder {
public:
  TempFolder() {
    path_ = fs::temp_directory_path() / ("sepack-pack-" + std::to_string(std::random_device()()));
    fs::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  [[nodiscard]] std::string File(const std::string& name, const Bytes& bytes) const {
    const fs::path p = path_ / name;
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return p.string();
  }
  [[nodiscard]] std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(path_)) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  [[nodiscard]] std::string Path(const std::string& name) const { return (path_ / name).string(); }

private:
  fs::path path_;
};

// Collects the blocks and checksums in the order they are handed on.
class Collect final : public sepack::EntryBlockSink {
public:
  void BeginBlock(std::size_t index) override {
    Order.push_back(index);
    Blocks.emplace_back();
  }
  void BlockBytes(std::span<const std::uint8_t> bytes) override {
    Blocks.back().insert(Blocks.back().end(), bytes.begin(), bytes.end());
  }
  void EndBlock(std::size_t, std::uint32_t crc) override { Crcs.push_back(crc); }
  std::vector<std::size_t> Order;
  std::vector<Bytes> Blocks;
  std::vector<std::uint32_t> Crcs;
};

Bytes WholeBlock(const Bytes& input) {
  se::TMemoryStream out;
  sepack::CompressBlock(input, out);
  return {out.Memory(), out.Memory() + out.Size()};
}

// Small entries side by side and large ones streamed: every thread count
// hands on the one-thread blocks and the CRCs of name and contents, in order.
TEST(PackEntries, BlocksAndChecksumsInEntryOrderForEveryThreadCount) {
  TempFolder folder;
  const std::vector<Bytes> inputs = {Sample(0, 1), Sample(300000, 2), Sample((std::size_t{4} << 20) + 3, 3),
                                     Sample(4097, 4), Sample(1, 5)};
  std::vector<sepack::EntryFile> files;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const std::string name = "e" + std::to_string(i);
    files.push_back({name, folder.File(name, inputs[i]), static_cast<std::int64_t>(inputs[i].size())});
  }
  const se::Crc32 crc;
  for (const unsigned threads : {1U, 2U, 3U}) {
    SCOPED_TRACE(threads);
    sepack::ProgressBar progress(0, false);
    Collect sink;
    sepack::PackEntries(files, threads, progress, sink);
    ASSERT_EQ(sink.Order, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      EXPECT_EQ(sink.Blocks[i], WholeBlock(inputs[i])) << "entry " << i;
      EXPECT_EQ(sink.Crcs[i],
                se::EntryChecksum(crc, files[i].Name.data(), files[i].Name.size(), inputs[i].data(), inputs[i].size()));
    }
  }
}

// An input that gives fewer or more bytes than its size when checked (as a
// file that shrinks or grows between the check and the packing does) is
// refused, small or large, on one thread or several; the output file that
// was being written is gone.
TEST(PackEntries, InputOfAnotherSizeIsRefusedAndNothingIsLeft) {
  TempFolder folder;
  const Bytes small = Sample(200000, 7);
  // Long repeats: a large input that codes quickly.
  Bytes large = Sample(5000, 8);
  large.resize((std::size_t{4} << 20) + 11);
  for (std::size_t i = 5000; i < large.size(); ++i) {
    large[i] = large[i - 5000];
  }
  const std::string smallPath = folder.File("small", small);
  const std::string largePath = folder.File("large", large);
  const auto before = folder.Names();
  for (const bool isLarge : {false, true}) {
    const std::int64_t real = static_cast<std::int64_t>((isLarge ? large : small).size());
    for (const std::int64_t claimed : {real - 1, real + 1, real + 70000}) {
      for (const unsigned threads : {1U, 2U}) {
        SCOPED_TRACE(std::string(isLarge ? "large" : "small") + " claimed " + std::to_string(claimed) + " on " +
                     std::to_string(threads));
        const std::vector<sepack::EntryFile> files = {{"a", smallPath, static_cast<std::int64_t>(small.size())},
                                                      {"b", isLarge ? largePath : smallPath, claimed}};
        try {
          sepack::io::OutputFile out(folder.Path("out.se"));
          se::SEWriter writer(out);
          writer.WriteImage(Bytes(64, 'M'));
          writer.ReserveChecksums(2);
          writer.BeginPayload(2);
          class Write final : public sepack::EntryBlockSink {
          public:
            explicit Write(se::SEWriter& w) : w_(w) {}
            void BeginBlock(std::size_t i) override { w_.BeginEntry(i == 0 ? "a" : "b"); }
            void BlockBytes(std::span<const std::uint8_t> bytes) override { w_.EntryBytes(bytes); }
            void EndBlock(std::size_t, std::uint32_t) override { w_.EndEntry(); }

          private:
            se::SEWriter& w_;
          } sink(writer);
          sepack::ProgressBar progress(0, false);
          sepack::PackEntries(files, threads, progress, sink);
          ADD_FAILURE() << "packed without complaint";
        } catch (const sepack::Failure& e) {
          EXPECT_EQ(std::string(e.what()), (isLarge ? largePath : smallPath) + ": changed while it was being packed");
        }
        EXPECT_EQ(folder.Names(), before);
      }
    }
  }
}

} // namespace
