#pragma once
// TExtractor: the launcher's one run over its own program file.
//
//   own file opened -> signature and layout checked -> question answered
//   -> work folder made -> entries expanded -> setup.exe run and awaited
//   -> own file closed and work folder removed
//
// Steps that fail in the ordinary course return false and Run decides what
// to show. Errors of files, streams and memory go through se::Raise, which in
// the launcher shows the top-level error report and ends the process; once
// the work folder exists, Raise first removes it (Run registers the removal),
// so no way out leaves a half-written installer in the temporary folder.
//
// The class is built into the launcher without exceptions and without the
// standard library's containers, so it keeps its strings in plain buffers.
#include <cstddef>
#include <cstdint>

#include "platform/Platform.hpp"
#include "sefile/SEFile.hpp"

namespace se {

// The launcher's exit codes.
enum ExitCode : int {
  kExitDeclined = 0,        // the user answered No
  kExitReport = 1,          // the top-level error report was shown
  kExitNotValid = 2,        // "Not a valid SE file"
  kExitExtractFailed = 3,   // "Error extracting files"
  kExitSetupNotStarted = 4, // setup.exe could not be started
  // Otherwise: setup.exe's own exit code.
};

inline constexpr const char* kMsgNotValid = "Not a valid SE file";
inline constexpr const char* kMsgExtractFailed = "Error extracting files";
inline constexpr const char* kMsgInstall = "Install?";
inline constexpr const char* kCaptionQuestion = "SE";
inline constexpr const char* kCaptionError = "SE error";
inline constexpr unsigned kQuestionFlags = kMbYesNo | kMbIconQuestion; // 0x24

// Entries whose block or expanded size is above this many bytes are
// expanded straight into their file through bounded windows (the block read
// from the own file a piece at a time, the output written a chunk at a time),
// so that memory does not grow with an entry's size. Smaller ones are
// expanded in memory and saved in one write, as always. At this size the
// in-memory way holds at most a block and an output of 16 MiB each.
inline constexpr std::int64_t kLargeEntry = std::int64_t{16} << 20;

// The removal of the work folder holds at most this many of its folders
// open at a time, however deep they are nested.
inline constexpr std::size_t kHeldLevels = 16;

// How often MakeWorkFolder draws a new name when the drawn folder exists.
inline constexpr int kWorkFolderTries = 100;

// The generator of work-folder numbers: one 32-bit state, seeded with the
// milliseconds of the day. Advances seed (seed * 134775813 + 1, modulo 2^32)
// and returns a number from 0 to 2,147,483,646: the upper half of
// seed * 2147483647.
[[nodiscard]] std::uint32_t NextWorkNumber(std::uint32_t& seed) noexcept;

// Writes prefix + "se_" + number in decimal into out (zero-terminated) and
// returns the length, or 0 when it does not fit in size bytes.
[[nodiscard]] std::size_t FormatWorkFolder(char* out, std::size_t size, const char* prefix,
                                           std::uint32_t number) noexcept;

// A read-only stream over a file through the platform, with a position. Its
// end can be pulled in (SetLimit): the launcher counts every position of a
// signed package from the end of the SE data, and never reads past it.
class TFileStream final : public PositionedReader {
public:
  explicit TFileStream(Platform& platform) noexcept : platform_(platform) {}

  // Opens the running program's own file (see Platform::OpenOwnFile) and
  // writes the path it opened into path (size bytes) for messages.
  [[nodiscard]] OwnFile OpenOwnFile(char* path, std::size_t size);
  // Closes the file; the stream can no longer be read.
  void Free();
  [[nodiscard]] bool IsOpen() const noexcept { return file_ != kNoFile; }

  // Makes end the stream's size: nothing at or after it is read.
  void SetLimit(std::int64_t end) noexcept;

  // The size in bytes (the limit, once set).
  [[nodiscard]] std::int64_t Size() override { return limit_; }
  // Moves the position; positions outside 0..Size() read nothing.
  void SetPosition(std::int64_t pos);
  // Reads up to count bytes at the position and moves it on; returns the
  // number read (short at the end).
  [[nodiscard]] std::int32_t Read(void* buffer, std::int32_t count);
  [[nodiscard]] std::int32_t ReadAt(std::int64_t pos, void* buffer, std::int32_t count) override;
  [[nodiscard]] std::int64_t Position() const noexcept { return pos_; }
  // Bytes from the position to the end (0 when the position is outside).
  [[nodiscard]] std::int64_t Remaining() const noexcept { return pos_ >= 0 && pos_ < limit_ ? limit_ - pos_ : 0; }

private:
  Platform& platform_;
  FileHandle file_ = kNoFile;
  std::int64_t limit_ = 0;
  std::int64_t pos_ = 0;
};

class TExtractor {
public:
  explicit TExtractor(Platform& platform) noexcept : FStream(platform), platform_(platform) {}
  TExtractor(const TExtractor&) = delete;
  TExtractor& operator=(const TExtractor&) = delete;

  // The whole run. Returns the process exit code (see ExitCode).
  [[nodiscard]] int Run();

  // True when the file ends in the SE signature (a signed file: just before
  // the certificate table that its PE header names, never inside it); pulls
  // FStream's end in to the end of the SE data.
  [[nodiscard]] bool CheckSignature();
  // True when every field of the layout lies inside the file, every entry
  // name is a bare file name, and the checksum record is what mark asks for
  // and matches the layout and prompt (ValidateSEFile); fault_ tells why not.
  [[nodiscard]] bool CheckLayout();
  // Asks the packaged question (or "Install?"), as CheckLayout found it. True
  // only for Yes. Sets FPromptSize. Raises OutOfMemory when the prompt's buffer cannot be had.
  [[nodiscard]] bool ConfirmInstall();
  // Draws a name, creates the folder exclusively and sets FWorkDir; draws
  // again, from the platform's random source, when it exists. Raises
  // FCreateError when no folder can be made.
  void MakeWorkFolder();
  // Expands every entry into the work folder. False when some entry's
  // expansion failed: its block failed its fingerprint or its CRC did not
  // match the checksum record (every entry is still written, a failed one
  // empty). Raises ReadError for a
  // block past the end of the file, FCreateError/WriteError for files that
  // cannot be written, StreamError/OutOfMemory when memory runs out.
  [[nodiscard]] bool ExtractFiles();
  // Starts setup.exe from the work folder and waits for it. False when it
  // could not be started; else true with setupExitCode_ set.
  [[nodiscard]] bool RunSetup();
  // Deletes the work folder and everything in it. Never fails; what cannot
  // be deleted stays. Run registers it with Raise once the folder exists.
  void RemoveWorkFolder();
  // Empties the folder at path at every depth, holding at most
  // kHeldLevels folders open at a time. Links are removed, never followed.
  void DeleteTree(const char* path);

  TFileStream FStream;
  std::int32_t FPromptSize = 0;
  // Temporary folder (up to 298 characters), "se_" and ten digits.
  char FWorkDir[320] = {};
  std::uint32_t setupExitCode_ = 0;
  SEFault fault_ = SEFault::None;
  // Entries above this size take the bounded way (kLargeEntry; tests lower it).
  std::int64_t largeEntry = kLargeEntry;
  // The launcher image's record mark, as loaded: the program entry reads it
  // from its own copy, tests set it.
  RecordMark mark;

private:
  Platform& platform_;
  // The trailer as CheckLayout read and checked it.
  SETrailer trailer_;
  // The file that a large entry is being expanded into; RemoveWorkFolder closes it
  // first when an error ends the run meanwhile.
  FileHandle outFile_ = kNoFile;
};

} // namespace se
