// sepack compress / decompress: one file to one LZH block and back.
#include "lzh/codec/lzh_U1.hpp"
#include "lzh/common/BlockFormat.hpp"
#include "rtl/MemoryStream.hpp"
#include "sefile/SEFile.hpp"
#include "sepack/Commands.hpp"
#include "sepack/ExpandChecked.hpp"
#include "sepack/FileIO.hpp"
#include "sepack/PackEntries.hpp"
#include "sepack/Progress.hpp"
#include "sepack/SEInput.hpp"

namespace sepack {

namespace {

// Hands expanded bytes, or a packed block, on to an output file as they come.
class FileTarget final : public lzh::ChunkTarget, public lzh::PackSink {
public:
  explicit FileTarget(io::OutputFile& file) noexcept : file_(file) {}
  void Put(const std::uint8_t* bytes, std::size_t count) override { file_.Write({bytes, count}); }
  void Write(const std::uint8_t* bytes, std::size_t count) override { file_.Write({bytes, count}); }

private:
  io::OutputFile& file_;
};

} // namespace

int RunCompress(const CodecOptions& options) {
  // The input is read and the block written a piece at a time; the file
  // appears under its name only when complete.
  os::File probe;
  const std::int64_t size = io::OpenWholeFile(options.Input, probe);
  probe.Close();
  ProgressBar progress(size, os::StderrIsTerminal());
  progress.BeginPart("compressing " + io::BaseName(options.Input), size);
  io::OutputFile out(options.Output);
  FileTarget target(out);
  (void)PackFile(options.Input, size, nullptr, options.Threads, progress.Procedure(), progress.Data(), target);
  progress.Finish();
  out.Commit(io::Replace::Yes, io::Sync::No);
  return 0;
}

int RunDecompress(const CodecOptions& options) {
  SEInput input(options.Input);
  const std::int64_t blockSize = input.Size();
  if (blockSize < 5) {
    throw Failure(options.Input + ": not an LZH block: " + std::to_string(blockSize) +
                  " bytes, and a block has at least 5 (its bitstream and a 4-byte size)");
  }
  // The decoder trusts the size field and would produce that many bytes from
  // any bits at all; no block this short can honestly claim more, so such a
  // block is refused before anything is written, also with --force.
  std::uint8_t field[4];
  if (input.ReadAt(blockSize - 4, field, 4) != 4) {
    throw Failure(options.Input + ": cannot be read");
  }
  const std::int32_t stored = lzh::ReadSizeField(field, sizeof field);
  if (lzh::SizeBeyondBlock(static_cast<std::int32_t>(blockSize), stored)) { // an SE input is under 2 GiB
    const lzh::BlockCheck check{.StoredSize = stored, .Fault = lzh::BlockFault::SizeBeyondBlock};
    throw Failure(options.Input + ": damaged LZH block: " + DamageText(check, blockSize));
  }
  // The block carries no checksum; the encoder's fingerprint (exact size,
  // every bitstream bit used, zero padding) is what tells damage. It is
  // known only once the whole block is decoded, so the output goes to a
  // temporary file as it comes, which appears under its name only when the
  // block is sound (or with --force).
  ProgressBar progress(blockSize, os::StderrIsTerminal());
  progress.BeginPart("expanding " + io::BaseName(options.Input), blockSize);
  io::OutputFile out(options.Output);
  FileTarget target(out);
  const std::string problem = ExpandCheckedFrom(input, 0, blockSize, target, progress.Procedure(), progress.Data());
  progress.Finish();
  input.Close(); // IN may be OUT
  if (!problem.empty() && options.KeepDamaged == KeepDamagedMode::No) {
    throw Failure(options.Input + ": damaged LZH block: " + problem + "; " + options.Output +
                  " not written (--force writes what it decodes to)");
  }
  out.Commit(io::Replace::Yes, io::Sync::No);
  if (!problem.empty()) {
    throw Failure(options.Input + ": damaged LZH block: " + problem + "; " + options.Output +
                  " holds what it decodes to (--force)");
  }
  return 0;
}

} // namespace sepack
