#pragma once
// The launcher's one window on the operating system.
//
// Every service the launcher uses goes through this class, and nothing else
// in the launcher names an operating-system call. CMake links exactly one
// implementation into a program: Win32Platform.cpp (the Windows API),
// PosixPlatform.cpp (Linux and friends); the unit tests use a scripted fake
// that records every call. The launcher is built without exceptions, so no
// operation raises: each reports failure in its result, and the caller
// decides.
//
// Paths are 8-bit text in the system's code page, zero-terminated.
#include <cstddef>
#include <cstdint>

namespace se {

// Message box buttons, icons and answers, with their Windows values.
inline constexpr unsigned kMbOk = 0x0;
inline constexpr unsigned kMbYesNo = 0x4;
inline constexpr unsigned kMbIconQuestion = 0x20;
inline constexpr unsigned kMbIconStop = 0x10;
inline constexpr unsigned kMbIconWarning = 0x30;
inline constexpr unsigned kMbTaskModal = 0x2000;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;

// Attribute bits of a listed folder entry, with their Windows values.
inline constexpr std::uint32_t kAttrFolder = 0x10;
inline constexpr std::uint32_t kAttrReparsePoint = 0x400; // symbolic link or junction

// A file opened by OpenOwnFile or OpenWrite; -1 when none.
using FileHandle = std::intptr_t;
inline constexpr FileHandle kNoFile = -1;

// A folder listing started by FindFirst; -1 when none.
using FindHandle = std::intptr_t;
inline constexpr FindHandle kNoFind = -1;

// A folder held open by OpenFolder while it is emptied; -1 when none.
using FolderHandle = std::intptr_t;
inline constexpr FolderHandle kNoFolder = -1;

// What tells one folder from every other while it exists: the volume and
// the file's number on it (POSIX: st_dev and st_ino; Windows: the volume
// serial number and the file index).
struct FolderId {
  std::uint64_t Volume;
  std::uint64_t File;
  [[nodiscard]] bool operator==(const FolderId&) const = default;
};

// One entry of a folder listing.
struct FindEntry {
  // The entry's name, without its folder: as the system spells it on POSIX
  // (255 bytes at most), UTF-8 on Windows (up to 255 UTF-16 units, each at
  // most 3 bytes), so that every name a listing gives can be named again.
  char Name[768];
  std::uint32_t Attributes; // kAttrFolder, kAttrReparsePoint and others
};

// Outcome of OpenOwnFile.
enum class OwnFile : std::uint8_t {
  Opened,      // the file is open
  CannotOpen,  // no file could be opened
  NotTheImage, // the file at the program's path is not the one that runs
};

// Outcome of SaveToFile.
enum class SaveResult : std::uint8_t { Ok, CannotCreate, CannotWrite };

class Platform {
public:
  // Limits the program's own DLL search to the system folder, where the
  // system offers that; a DLL planted beside the program then never loads.
  // Returns nothing; on systems without the service it does nothing.
  virtual void RestrictDllSearch() = 0;

  // Writes the full path of the running program into buffer (size bytes,
  // zero-terminated). Returns false when it does not fit or is unknown.
  [[nodiscard]] virtual bool OwnPath(char* buffer, std::size_t size) = 0;

  // Where the running program's image is loaded; the top-level error report
  // prints code addresses relative to it.
  [[nodiscard]] virtual std::uintptr_t ImageBase() = 0;

  // Opens the running program's own file for reading, letting others read
  // and write it meanwhile (where anyone may write a running program's file
  // at all), and writes the path that it opened into path (size bytes,
  // zero-terminated) for messages. The file opened is the very one that the
  // program was started from, never another that has taken its path since:
  // POSIX opens the running image itself (/proc/self/exe, no path looked
  // up; where /proc is not mounted, CannotOpen); Windows opens the path
  // that the program was started from and then checks that the file opened
  // is the one mapped as the running image, and gives NotTheImage (the file
  // closed again) when it is another.
  [[nodiscard]] virtual OwnFile OpenOwnFile(FileHandle& file, char* path, std::size_t size) = 0;
  // The file's size in bytes; -1 when it cannot be taken.
  [[nodiscard]] virtual std::int64_t FileSize(FileHandle file) = 0;
  // Moves the file's position to pos bytes from its start. Returns false on
  // failure.
  virtual bool Seek(FileHandle file, std::int64_t pos) = 0;
  // Reads up to count bytes at the position, moves it on by the number read
  // and returns that number (short at the end of the file, 0 on failure).
  [[nodiscard]] virtual std::int32_t Read(FileHandle file, void* buffer, std::int32_t count) = 0;
  virtual void Close(FileHandle file) = 0;

  // Plays the warning sound of the given type (kMbIconWarning).
  virtual void Beep(unsigned type) = 0;
  // Shows a modal message box with no owner and returns the button pressed
  // (kIdYes, ...; 0 when it could not be shown).
  virtual int ShowBox(const char* text, const char* caption, unsigned flags) = 0;

  // The current time of day in UTC, in milliseconds since midnight
  // (0 to 86,399,999).
  [[nodiscard]] virtual std::uint32_t MillisecondsOfDay() = 0;

  // Writes the user's temporary folder, ending in a separator and
  // zero-terminated, into buffer (at least 301 bytes). Returns false when
  // there is none or it does not fit.
  [[nodiscard]] virtual bool TempPath(char* buffer) = 0;

  // The character that joins a folder and a name ('\\' or '/').
  [[nodiscard]] virtual char Separator() = 0;

  // Creates a new folder that only the user can use where the system has
  // such a notion. Returns false when it exists already or cannot be made;
  // an existing folder is never taken over.
  //
  // POSIX: the requests to end the process that a terminal, a shell or a
  // service manager sends (SIGHUP, SIGINT, SIGQUIT, SIGTERM) no longer end
  // it where it stands from here on, which would leave the folder behind.
  // Each is recorded instead, and the next call of CreateFolder,
  // SaveToFile, OpenWrite, Write or RunAndWait runs the registered cleanup
  // (RunRaiseCleanup: the removal of the work folder) and ends the process
  // with exit code 128 + the signal's number. A signal that the process was
  // started with ignored stays ignored. While RunAndWait waits, see there.
  // (Windows sends a program without a console no such requests.)
  [[nodiscard]] virtual bool CreateFolder(const char* path) = 0;

  // Creates the file (or empties an existing one) with no sharing, writes
  // size bytes from data (none when size is 0) and closes it.
  [[nodiscard]] virtual SaveResult SaveToFile(const char* path, const void* data, std::size_t size) = 0;

  // The same file, written a piece at a time (for files too large to be
  // held in memory whole): OpenWrite creates it (or empties an existing
  // one) with no sharing, as SaveToFile does, and returns kNoFile when it
  // cannot; Write appends size bytes and returns false when not all of them
  // could be written; CloseWrite closes it and returns false when that
  // reports a failed write. Every opened file is closed with CloseWrite.
  [[nodiscard]] virtual FileHandle OpenWrite(const char* path) = 0;
  [[nodiscard]] virtual bool Write(FileHandle file, const void* data, std::size_t size) = 0;
  [[nodiscard]] virtual bool CloseWrite(FileHandle file) = 0;

  // Starts the program at path with no arguments, the folder cwd as its
  // current folder, the launcher's environment and inherited handles, shown
  // normally, and waits without a time limit until it and every process it
  // started, at any depth, have ended (where the system lets the launcher
  // follow them; else until the program itself ends). Returns false when it
  // could not be started; else true with the program's own exit code
  // (POSIX: 128 + the signal's number when a signal ended it).
  //
  // POSIX: while it waits, SIGINT and SIGQUIT, which a terminal sends to
  // the program as well, are ignored, as system() does, and SIGTERM and
  // SIGHUP are passed on to the program; the wait for it goes on, and a
  // stop request (see CreateFolder) that came meanwhile then ends the wait
  // for the processes it left running. The program starts with the
  // dispositions of those four signals that this process was started with,
  // and with SIGCHLD at its default whatever this one inherited: a program
  // that waits for its children needs that, and so does this one, to learn
  // the program's exit code.
  [[nodiscard]] virtual bool RunAndWait(const char* path, const char* cwd, std::uint32_t& exitCode) = 0;

  // Fills value from the system's unpredictable (cryptographic) random
  // source. Returns false when that cannot be read.
  [[nodiscard]] virtual bool Random(std::uint32_t& value) = 0;

  // The removal of the work folder walks it through held folders, so that
  // nothing done meanwhile (by a process that the installer left running)
  // can turn the walk towards a folder outside it:
  //
  // Opens the folder name inside the held folder parent, or the folder at
  // the full path name when parent is kNoFolder, and holds it until
  // CloseFolder. The name ".." opens the folder that holds parent now (the
  // walk checks by its FolderId that it is the one it came from). Never
  // follows a link: when the entry is a symbolic link, a junction or
  // anything other than a folder, returns kNoFolder (also when it cannot be
  // opened). While it is held, the folder cannot be renamed or
  // replaced under the walk (Windows: it is open without delete sharing) or
  // the walk names its entries only relative to it (POSIX: a descriptor).
  // Where folders carry permissions, the folder itself is made writable for
  // its owner through that handle so that its entries can be removed.
  [[nodiscard]] virtual FolderHandle OpenFolder(FolderHandle parent, const char* name) = 0;
  virtual void CloseFolder(FolderHandle folder) = 0;
  // The held folder's identity. Returns false when it cannot be taken.
  [[nodiscard]] virtual bool GetFolderId(FolderHandle folder, FolderId& id) = 0;

  // Lists the held folder, every entry included ("." and ".." too).
  // FindFirst returns kNoFind when the listing cannot start; FindNext
  // returns false when there are no more entries. Symbolic links and
  // junctions carry kAttrReparsePoint and are reported as what they are,
  // never as what they point to.
  [[nodiscard]] virtual FindHandle FindFirst(FolderHandle folder, FindEntry& entry) = 0;
  [[nodiscard]] virtual bool FindNext(FindHandle find, FindEntry& entry) = 0;
  virtual void FindClose(FindHandle find) = 0;

  // Removes the entry of the held folder parent that a listing reported:
  // a link itself (never what it points to), an empty folder, or a file,
  // cleared of read-only, hidden and system marks first where files carry
  // them (Windows). The mode of a file is never changed on POSIX: unlinking
  // does not need it, and a hard link shares it with a file elsewhere.
  // Returns false when the entry stays.
  virtual bool RemoveEntry(FolderHandle parent, const FindEntry& entry) = 0;
  // Removes the empty folder at path (never a link). Result ignored.
  virtual void RemoveFolder(const char* path) = 0;

  // Ends the process at once with the given exit code.
  [[noreturn]] virtual void Exit(int code) = 0;

protected:
  Platform() = default;
  ~Platform() = default;
  Platform(const Platform&) = default;
  Platform& operator=(const Platform&) = default;

  // SaveToFile for a platform whose save is OpenWrite, Write and CloseWrite
  // in turn. Self is the platform's own (final) class, so those calls go to
  // it directly.
  template <class Self>
  [[nodiscard]] static SaveResult SaveThroughWrites(Self& self, const char* path, const void* data, std::size_t size) {
    const FileHandle file = self.OpenWrite(path);
    if (file == kNoFile) {
      return SaveResult::CannotCreate;
    }
    const bool written = self.Write(file, data, size);
    return self.CloseWrite(file) && written ? SaveResult::Ok : SaveResult::CannotWrite;
  }
};

// The implementation linked into this program.
[[nodiscard]] Platform& SystemPlatform() noexcept;

} // namespace se
