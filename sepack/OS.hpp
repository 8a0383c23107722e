#pragma once
// The few operating-system services sepack needs, behind one interface.
// OS_posix.cpp and OS_win32.cpp implement it; CMake picks one, so
// the rest of sepack has no #ifdef. Paths are 8-bit strings: UTF-8 on
// Windows (the wide functions take them), the system's bytes on POSIX.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sepack::os {

// What a path names. Kind() follows symbolic links; LinkKind() does not, so a
// dangling link or a link to a folder counts as Other there.
enum class FileKind { Missing, Regular, Directory, Other };

// Whether Close forces the bytes to the disk, and whether Rename may replace.
enum class Sync { No, Yes };
enum class Replace { No, Yes };
// Whether a new file is a program (executable bits on POSIX, as a linker
// would set them: an SE file runs as it is).
enum class FileMode { Data, Program };
[[nodiscard]] FileKind Kind(const std::string& path) noexcept;
[[nodiscard]] FileKind LinkKind(const std::string& path) noexcept;

// A file handle, move-only, closed by the destructor (without a check) or by
// Close() (checked). Every operation returns false / -1 on failure and leaves
// the reason in Error().
class File {
public:
  File() noexcept = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens an existing regular file for reading, shared with other readers
  // and writers. Anything else (a folder, a pipe, a device) is refused
  // without waiting on it, with Error() "is a folder, not a file" or "is not
  // a regular file".
  bool OpenRead(const std::string& path) noexcept;
  // Creates a new file for writing; fails when anything of that name exists
  // (also a dangling symbolic link). On POSIX the file gets mode 0666, or
  // 0777 for a program, less the umask.
  bool CreateNew(const std::string& path, FileMode mode = FileMode::Data) noexcept;

  [[nodiscard]] bool IsOpen() const noexcept;
  // Size in bytes, or -1.
  [[nodiscard]] std::int64_t Size() noexcept;
  // Moves to an absolute position from the start.
  bool Seek(std::int64_t position) noexcept;
  // Reads up to count bytes; returns the number read (0 at the end) or -1.
  std::int64_t Read(void* buffer, std::size_t count) noexcept;
  // Writes all count bytes or fails.
  bool WriteAll(const void* buffer, std::size_t count) noexcept;
  // Closes; with Sync::Yes first forces the bytes to the disk (before a file
  // is renamed into place, so a crash cannot leave an empty file under the
  // final name). False when the data may not have been stored.
  bool Close(Sync sync = Sync::No) noexcept;

  // The reason for the last failure, as the system words it.
  [[nodiscard]] const std::string& Error() const noexcept { return error_; }

private:
  void Fail() noexcept;
  std::intptr_t handle_ = -1;
  std::string error_;
};

// Removes a file (not a folder). Returns false when it could not.
bool RemoveFile(const std::string& path) noexcept;

// Moves from over to. With Replace::No it fails (error "exists") when to
// exists, without a window in which another file could be overwritten where
// the system allows. On failure error holds the reason.
bool Rename(const std::string& from, const std::string& to, Replace replace, std::string& error) noexcept;

// Creates one folder; true also when a folder of that name already exists.
bool MakeFolder(const std::string& path, std::string& error) noexcept;

// The command line's arguments (argv[0] first) as sepack reads them: in
// UTF-8 on Windows, which also has the console show UTF-8 output; as
// given on POSIX.
[[nodiscard]] std::vector<std::string> Utf8Arguments(int argc, char** argv);

// The full path of the running program, or "" when the system cannot tell.
[[nodiscard]] std::string ProgramPath();

// True when standard error is an interactive terminal (or console).
[[nodiscard]] bool StderrIsTerminal() noexcept;

// Characters that separate path components, the one to join with first
// ("/" on POSIX, "\\/" on Windows).
[[nodiscard]] const char* PathSeparators() noexcept;

// The length of path's root, the part that names no folder to create: "/"
// on POSIX; on Windows a drive ("C:", "C:\\"), a share ("\\\\host\\share\\") or
// the current drive's root ("\\"). 0 for a relative path.
[[nodiscard]] std::size_t RootLength(const std::string& path) noexcept;

// Remembers a temporary file to remove if the process is interrupted
// (Ctrl-C, SIGTERM) before Forget is called. One file at a time.
void RemoveOnInterrupt(const std::string& path) noexcept;
void ForgetOnInterrupt() noexcept;

} // namespace sepack::os
