#pragma once
// sepack's I/O layer: whole-file reads with the format's size limit, output
// files that appear under their final name only when complete, and path
// helpers. Every failure is a Failure whose message reads well after
// "sepack: ".
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "sefile/SEWriter.hpp"
#include "sepack/OS.hpp"

namespace sepack {

// An error that ends a command with exit code 1. what() is one line.
class Failure : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

namespace io {

using os::FileMode;
using os::Replace;
using os::Sync;

// Files must stay under 2 GiB: block and SE-file positions are 32-bit signed.
inline constexpr std::int64_t kMaxFileSize = se::kMaxSEFileSize;

// An allocator that leaves new bytes uninitialised: a file's contents are
// about to overwrite them, and zero-filling tens of megabytes first is a
// measurable share of a whole decompress.
template <class T>
struct NoInitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = NoInitAllocator<U>;
  };
  using std::allocator<T>::allocator;
  // Only the construction without a value is changed; any other goes the
  // standard way.
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
};

// A whole file's bytes.
using FileBytes = std::vector<std::uint8_t, NoInitAllocator<std::uint8_t>>;

// Reads the whole regular file at path. Raises Failure "PATH: reason" when
// it is missing, unreadable, a folder or other non-file, or 2 GiB or larger.
[[nodiscard]] FileBytes ReadWholeFile(const std::string& path);

// Opens the regular file at path for reading as ReadWholeFile does, with the
// same refusals, and returns its size.
std::int64_t OpenWholeFile(const std::string& path, os::File& file);

// The last component of path ("a/b.txt" -> "b.txt", on Windows also
// "C:b.txt" -> "b.txt"); path itself without separators or root.
[[nodiscard]] std::string BaseName(const std::string& path);
// The folder part of path, "." when it has none; a root stays whole ("/" of
// "/a", "C:\\" of "C:\\a").
[[nodiscard]] std::string ParentFolder(const std::string& path);
// folder + separator + name.
[[nodiscard]] std::string JoinPath(const std::string& folder, const std::string& name);
// Creates path and its missing parents, never a root (a drive or share that
// is missing is reported with path). Raises Failure when one cannot be
// created or a part exists and is not a folder.
void MakeFolders(const std::string& path);

// A file written under a temporary name in the target's folder and moved to
// the target by Commit, so the target never holds a partial file. Without a
// Commit (an error, an exception) the destructor removes the temporary file.
class OutputFile final : public se::ByteSink {
public:
  // Creates the temporary file. Raises Failure when the folder does not
  // exist or is not writable.
  explicit OutputFile(std::string target, FileMode mode = FileMode::Data);
  ~OutputFile() override;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Appends bytes. Raises Failure "PATH: reason" (disk full, I/O error).
  void Write(std::span<const std::uint8_t> bytes) override;
  // Overwrites bytes already written; the next Write appends again. Raises
  // as Write does.
  void WriteAt(std::int64_t position, std::span<const std::uint8_t> bytes) override;

  // Closes the file and moves it to the target. With Replace::No an
  // existing target is left alone and Failure "PATH already exists" is
  // raised. Raises Failure for any other failure; the temporary file is
  // then removed.
  void Commit(Replace replace, Sync sync);

  [[nodiscard]] const std::string& Target() const noexcept { return target_; }

private:
  std::string target_;
  std::string temp_;
  os::File file_;
  std::int64_t size_ = 0; // bytes written
  bool committed_ = false;
};

} // namespace io
} // namespace sepack
