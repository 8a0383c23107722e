// A package that `sepack create` made carries per-entry checksums, so no
// single-bit flip anywhere in its payload (entry count, sizes, names,
// blocks) passes `sepack test` or `sepack extract`.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sefile/SEFile.hpp"
#include "sefile/SEWriter.hpp"
#include "sepack/Commands.hpp"
#include "sepack/FileIO.hpp"
#include "sepack/SEInput.hpp"

namespace {

namespace fs = std::filesystem;

// Builds a small package from two inputs with RunCreate, then flips each bit of its payload in
// turn and runs RunTest and RunExtract on the altered copy. Outcome and ExtractOutcome reduce each
// run to a code from 0 to 2, which the test uses both as its verdict and as an index into its
// tallies. The unaltered copy must pass both commands first, so a later non-zero code comes from
// the flip. Quiet silences the commands only inside short scopes.
void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Sends what the commands print to /dev/null while it lives.
class Quiet {
public:
  Quiet() {
    // Text still buffered belongs to the real output, so it must leave before descriptors 1 and 2
    // are redirected.
    std::fflush(stdout);
    std::fflush(stderr);
    out_ = ::dup(1);
    err_ = ::dup(2);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::close(null);
  }
  ~Quiet() {
    // Flushing before the descriptors are restored sends the commands' leftover text to /dev/null,
    // not the terminal.
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(out_, 1);
    ::dup2(err_, 2);
    ::close(out_);
    ::close(err_);
  }
  // A copy would restore and close the same saved descriptors a second time.
  Quiet(const Quiet&) = delete;
  Quiet& operator=(const Quiet&) = delete;

private:
  int out_;
  int err_;
};

// 0: passed; 1: found damage; 2: refused the file.
int Outcome(int (*command)(const sepack::TestOptions&), const sepack::TestOptions& options) {
  try {
    return command(options) == 0 ? 0 : 1;
  } catch (const sepack::Failure&) {
    return 2;
  }
}

int ExtractOutcome(const sepack::ExtractOptions& options) {
  try {
    return sepack::RunExtract(options) == 0 ? 0 : 1;
  } catch (const sepack::Failure&) {
    return 2;
  }
}

TEST(ChecksumFlips, NoPayloadBitFlipPassesTestOrExtract) {
  // mkdtemp replaces the X's in place, so this must be a writable array.
  char pattern[] = "/tmp/sepack-flips.XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  WriteFile(dir / "stub.exe", "MZ fake launcher image");
  WriteFile(dir / "setup.exe", "MZ pretend installer, pretend installer");
  WriteFile(dir / "readme.txt", "read me\r\nplease\r\n");
  sepack::CreateOptions create;
  create.Output = (dir / "pkg.exe").string();
  create.Stub = (dir / "stub.exe").string();
  create.Prompt = "Install?";
  create.Inputs = {(dir / "setup.exe").string(), (dir / "readme.txt").string()};
  {
    Quiet quiet;
    ASSERT_EQ(sepack::RunCreate(create), 0);
  }
  const std::string sound = ReadFile(dir / "pkg.exe");
  se::SETrailer trailer;
  {
    sepack::SEInput input(create.Output);
    trailer = input.Validate();
    se::SEChecksumRecord sums;
    // Without a checksum record, the flips below would not exercise the checksums.
    ASSERT_EQ(se::FindChecksums(input, trailer, sums), se::SEChecksums::Present);
  }

  const fs::path flipped = dir / "flipped.exe";
  sepack::TestOptions test;
  test.File = flipped.string();
  sepack::ExtractOptions extract;
  extract.File = flipped.string();
  extract.Folder = (dir / "out").string();
  // Every round extracts into the same folder, where files from earlier rounds may remain.
  extract.Overwrite = sepack::OverwriteMode::Yes;
  {
    WriteFile(flipped, sound);
    Quiet quiet;
    ASSERT_EQ(Outcome(sepack::RunTest, test), 0);
    ASSERT_EQ(ExtractOutcome(extract), 0);
  }
  int testCounts[3] = {};
  int extractCounts[3] = {};
  int bits = 0;
  // The range stops before the payload size field, so the trailer stays intact.
  for (std::int64_t at = trailer.PayloadPos; at < trailer.PayloadSizePos; ++at) {
    for (int bit = 0; bit < 8; ++bit, ++bits) {
      std::string bytes = sound;
      // Starting from a fresh copy keeps flips from adding up. With an entry count of 2, bit 0
      // makes it 3 and bit 1 makes it 0.
      bytes[static_cast<std::size_t>(at)] = static_cast<char>(bytes[static_cast<std::size_t>(at)] ^ (1 << bit));
      WriteFile(flipped, bytes);
      int tested = 0;
      int extracted = 0;
      {
        // Ends before the expectations, so their failure messages stay visible.
        Quiet quiet;
        tested = Outcome(sepack::RunTest, test);
        extracted = ExtractOutcome(extract);
      }
      ++testCounts[tested];
      ++extractCounts[extracted];
      EXPECT_NE(tested, 0) << "test passes with byte " << at << " bit " << bit << " flipped";
      EXPECT_NE(extracted, 0) << "extract passes with byte " << at << " bit " << bit << " flipped";
    }
  }
  std::printf("%d payload bit flips: test finds damage in %d, refuses %d, passes %d; "
              "extract finds damage in %d, refuses %d, passes %d\n",
              bits, testCounts[1], testCounts[2], testCounts[0], extractCounts[1], extractCounts[2], extractCounts[0]);
  fs::remove_all(dir);
}

} // namespace
