// sepack compress / decompress: one file to one LZH block and back.
#include "lzh/lzh_U1.hpp"
#include "lzh/lzh_expand.hpp"
#include "rtl/MemoryStream.hpp"
#include "sefile/SEFile.hpp"
#include "sepack/Commands.hpp"
#include "sepack/FileIO.hpp"
#include "sepack/Progress.hpp"
#include "sepack/SEWriter.hpp"

namespace sepack {

namespace {

// Writes the stream's bytes to path, replacing it; the file appears only
// once complete. A benchmark's scratch output needs no fsync.
void SaveStream(const se::TMemoryStream& stream, const std::string& path) {
  io::TOutputFile out(path);
  out.Write({stream.Memory(), stream.Size()});
  out.Commit(io::TReplace::Yes, io::TSync::No);
}

class FileTarget final : public lzh::TChunkTarget {
public:
  explicit FileTarget(io::TOutputFile& file) : file_(file) {}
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
  const io::TFileBytes block = io::ReadWholeFile(options.Input);
  const auto blockSize = static_cast<std::int32_t>(block.size());
  if (blockSize < 5) {
    throw TFailure(options.Input + ": not an LZH block: " + std::to_string(blockSize) +
                   " bytes, and a block has at least 5 (its bitstream and a 4-byte size)");
  }
  // The decoder trusts the size field and would produce that many bytes from
  // any bits at all; no block this short can honestly claim more.
  const std::int32_t stored = se::GetLE32(block.data() + blockSize - 4);
  if (stored > se::MaxExpandedSize(blockSize)) {
    throw TFailure(options.Input + ": damaged LZH block: its size field says " + std::to_string(stored) +
                   " bytes, more than a block of " + std::to_string(blockSize) + " bytes can hold");
  }
  TProgress progress(blockSize, platform::StderrIsTerminal());
  progress.BeginPart("expanding " + io::BaseName(options.Input), blockSize);
  // The output goes to the file as it is produced: holding tens of megabytes
  // first would only cost memory and page faults.
  io::TOutputFile out(options.Output);
  FileTarget target{out};
  if (!lzh::ExpandBlock(block.data(), blockSize, target, progress.Procedure(), progress.Data())) {
    throw TFailure(options.Input + ": the coder could not obtain or release its working tables (out of memory)");
  }
  progress.Finish();
  out.Commit(io::TReplace::Yes, io::TSync::No);
  return 0;
}

} // namespace sepack
