// sepack compress / decompress: one file to one LZH block and back.
#include "lzh/BlockFormat.hpp"
#include "lzh/lzh_U1.hpp"
#include "rtl/MemoryStream.hpp"
#include "sefile/SEFile.hpp"
#include "sepack/BlockCheck.hpp"
#include "sepack/Commands.hpp"
#include "sepack/FileIO.hpp"
#include "sepack/PackBlock.hpp"
#include "sepack/Progress.hpp"
#include "sepack/SEInput.hpp"

namespace sepack {

namespace {

// Writes the stream's bytes to path, replacing it; the file appears only
// once complete. A benchmark's scratch output needs no fsync.
void SaveStream(const se::TMemoryStream& stream, const std::string& path) {
  io::TOutputFile out(path);
  out.Write({stream.Memory(), stream.Size()});
  out.Commit(io::TReplace::Yes, io::TSync::No);
}

// Hands expanded bytes on to an output file as they come.
class FileTarget final : public lzh::TChunkTarget {
public:
  explicit FileTarget(io::TOutputFile& file) noexcept : file_(file) {}
  void Put(const std::uint8_t* bytes, std::size_t count) override { file_.Write({bytes, count}); }

private:
  io::TOutputFile& file_;
};

} // namespace

int RunCompress(const TCodecOptions& options) {
  const io::TFileBytes input = io::ReadWholeFile(options.Input);
  TProgress progress(static_cast<std::int64_t>(input.size()), platform::StderrIsTerminal());
  progress.BeginPart("compressing " + io::BaseName(options.Input), static_cast<std::int64_t>(input.size()));
  se::TMemoryStream block;
  CompressBlock(input, block, progress.Procedure(), progress.Data(), options.Threads);
  progress.Finish();
  SaveStream(block, options.Output);
  return 0;
}

int RunDecompress(const TCodecOptions& options) {
  TSEInput input(options.Input);
  const std::int64_t blockSize = input.Size();
  if (blockSize < 5) {
    throw TFailure(options.Input + ": not an LZH block: " + std::to_string(blockSize) +
                   " bytes, and a block has at least 5 (its bitstream and a 4-byte size)");
  }
  // The decoder trusts the size field and would produce that many bytes from
  // any bits at all; no block this short can honestly claim more.
  std::uint8_t field[4];
  if (input.ReadAt(blockSize - 4, field, 4) != 4) {
    throw TFailure(options.Input + ": cannot be read");
  }
  const std::int32_t stored = se::GetLE32(field);
  if (stored > lzh::MaxExpandedSize(blockSize)) {
    throw TFailure(options.Input + ": damaged LZH block: its size field says " + std::to_string(stored) +
                   " bytes, more than a block of " + std::to_string(blockSize) + " bytes can hold");
  }
  // The block carries no checksum; the encoder's fingerprint (exact size,
  // every bitstream bit used, zero padding) is what tells damage. It is
  // known only once the whole block is decoded, so the output goes to a
  // temporary file as it comes, which appears under its name only when the
  // block is sound (or with --force).
  TProgress progress(blockSize, platform::StderrIsTerminal());
  progress.BeginPart("expanding " + io::BaseName(options.Input), blockSize);
  io::TOutputFile out(options.Output);
  FileTarget target(out);
  const std::string problem = ExpandCheckedFrom(input, 0, blockSize, target, progress.Procedure(), progress.Data());
  progress.Finish();
  if (!problem.empty() && options.KeepDamaged == TKeepDamaged::No) {
    throw TFailure(options.Input + ": damaged LZH block: " + problem + "; " + options.Output +
                   " not written (--force writes what it decodes to)");
  }
  out.Commit(io::TReplace::Yes, io::TSync::No);
  if (!problem.empty()) {
    throw TFailure(options.Input + ": damaged LZH block: " + problem + "; " + options.Output +
                   " holds what it decodes to (--force)");
  }
  return 0;
}

} // namespace sepack
