#pragma once
// An SE file opened for inspection: the shared reader (sefile/) works on it
// through PositionedReader, and the commands read names, prompts and blocks
// from it with exact, bounded reads.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "sefile/SEFile.hpp"
#include "sepack/OS.hpp"

namespace sepack {

class SEInput final : public se::PositionedReader {
public:
  // Opens path for reading. Raises Failure "PATH: reason" when it cannot be
  // opened, is a folder, or is 2 GiB or larger (no SE file can be).
  explicit SEInput(std::string path);
  // Serves bytes already in memory (which must outlive this object) as the
  // file named path, without touching the file system.
  SEInput(std::string path, std::span<const std::uint8_t> bytes);

  [[nodiscard]] std::int64_t Size() override { return size_; }
  [[nodiscard]] std::int32_t ReadAt(std::int64_t pos, void* buffer, std::int32_t count) override;

  // Reads exactly count bytes at pos. Raises Failure when the file ends
  // sooner or cannot be read. Callers pass only ranges that the reader has
  // found inside the file.
  [[nodiscard]] std::vector<std::uint8_t> ReadExactly(std::int64_t pos, std::int64_t count);

  // Runs the reader's whole check (the same one the launcher runs before it
  // shows anything) and returns the trailer. Raises Failure
  // "PATH: Not a valid SE file (reason)" when the launcher would refuse it.
  [[nodiscard]] se::SETrailer Validate();

  [[nodiscard]] const std::string& Path() const noexcept { return path_; }

  // Lets go of the file before an output replaces it: Windows cannot replace
  // a file that is open, and the output may be this very file. Reads find an
  // empty file afterwards.
  void Close() noexcept;

  // The record mark of the launcher that heads the file (sefile/SEFile.hpp),
  // looked for once; Carries is 0 when there is none.
  [[nodiscard]] const se::RecordMark& Mark();
  // True when the file holds a record mark at all (set or not).
  [[nodiscard]] bool HasMark() {
    (void)Mark();
    return markAt_ >= 0;
  }

private:
  // Reads of up to this many bytes are served from one window of the file
  // read at once: the reader asks for a few bytes at a time (a header, a
  // size field, a name), and one system call for each made a package of
  // many small entries slow to inspect.
  static constexpr std::int64_t kWindow = 64 << 10;

  // Reads up to count bytes at pos straight from the file; returns how many.
  std::int64_t ReadFile(std::int64_t pos, void* buffer, std::size_t count);

  std::string path_;
  os::File file_;
  std::span<const std::uint8_t> memory_; // used instead of file_ when it is not open
  std::int64_t size_ = 0;
  std::vector<std::uint8_t> window_; // the file's bytes from windowPos_ on
  std::int64_t windowPos_ = 0;
  se::RecordMark mark_;
  std::int64_t markAt_ = -1;
  bool markSought_ = false;
};

// "PATH: Not a valid SE file (reason)", the one wording for every refusal.
[[nodiscard]] std::string NotValidMessage(const std::string& path, se::SEFault fault);

} // namespace sepack
