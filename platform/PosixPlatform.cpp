// The launcher's services on POSIX systems. The user is asked on the
// controlling terminal (/dev/tty); without one every question counts as No,
// which standard error is told, and messages go there too; control
// characters in a text reach neither raw. The own file is the running image
// itself (/proc/self/exe). The work folder is private (mode 0700), and its
// removal walks it by folder descriptors (openat with O_NOFOLLOW, fstatat,
// unlinkat), so no path is ever looked up again from the top and no link is
// followed. Signals that ask the process to end are caught, once there is a
// work folder to remove, by a handler that only records them (and passes
// them on to the installer while it runs): all the work is done outside it.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/types.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "platform/Platform.hpp"
#include "rtl/Errors.hpp"
#include "rtl/TerminalText.hpp"

extern "C" char __executable_start; // provided by the GNU linkers: the image's first byte

namespace se {
namespace {

void WriteAll(int fd, const char* text, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, text, size);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return;
    }
    text += n;
    size -= static_cast<std::size_t>(n);
  }
}

void WriteText(int fd, const char* text) { WriteAll(fd, text, strlen(text)); }

// Writes text for a terminal: a line break (LF, or CR LF as the packager
// stores it) starts a new line, a tab stays, and every other character that
// UnsafeTextLength names (C0 controls, DEL, C1 controls and bidirectional
// formatting characters in their UTF-8 form) is shown as \xHH per byte, so
// a prompt or a name cannot move the cursor, retitle the window, send the
// terminal an escape sequence or reorder what it shows.
void WriteEscaped(int fd, const char* text) {
  char out[256];
  std::size_t n = 0;
  const char* end = text + strlen(text);
  for (const char* p = text; p < end;) {
    if (n + 16 > sizeof out) {
      WriteAll(fd, out, n);
      n = 0;
    }
    if (*p == '\r' && p + 1 < end && p[1] == '\n') {
      ++p;
      continue;
    }
    const std::size_t unsafe = *p == '\n' || *p == '\t' ? 0 : UnsafeTextLength(p, end);
    if (unsafe == 0) {
      out[n++] = *p++;
      continue;
    }
    for (std::size_t i = 0; i < unsafe; ++i, n += 4) {
      EscapeByte(out + n, static_cast<unsigned char>(*p++));
    }
  }
  WriteAll(fd, out, n);
}

// A held folder is its open directory stream: dirfd() gives the descriptor
// that every step inside it is taken relative to, and one descriptor per
// level is all the walk keeps open.
DIR* AsDir(FolderHandle folder) { return reinterpret_cast<DIR*>(folder); }

// Opens the folder name relative to the descriptor at for reading, never
// through a link. A folder that its owner may not read (mode 0, say) is
// first taken without reading (O_PATH), given its owner's access through
// /proc/self/fd (which names that very folder, whatever happens to its name
// meanwhile), and then opened for reading through that same descriptor.
int OpenFolderAt(int at, const char* name) {
  const int fd = openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0 || errno != EACCES) {
    return fd;
  }
  const int held = openat(at, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (held < 0) {
    return -1;
  }
  char self[32] = "/proc/self/fd/";
  std::size_t end = strlen(self);
  char digits[12];
  std::size_t nd = 0;
  for (auto v = static_cast<unsigned>(held); nd == 0 || v != 0; v /= 10) {
    digits[nd++] = static_cast<char>('0' + v % 10);
  }
  while (nd > 0) {
    self[end++] = digits[--nd];
  }
  self[end] = 0;
  int opened = -1;
  if (chmod(self, S_IRWXU) == 0) {
    opened = openat(held, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  close(held);
  return opened;
}

bool NextEntry(DIR* dir, FindEntry& entry) {
  for (;;) {
    const dirent* d = readdir(dir);
    if (d == nullptr) {
      return false;
    }
    const std::size_t n = strlen(d->d_name);
    if (n >= sizeof entry.Name) {
      continue; // cannot be named in the listing's record; stays behind
    }
    memcpy(entry.Name, d->d_name, n + 1);
    entry.Attributes = 0;
    struct stat st;
    if (fstatat(dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISLNK(st.st_mode)) {
        entry.Attributes = kAttrReparsePoint;
      } else if (S_ISDIR(st.st_mode)) {
        entry.Attributes = kAttrFolder;
      }
    }
    return true;
  }
}

// Makes this process the one that inherits the orphans among its
// descendants, instead of init: an installer that starts a second process
// and ends at once leaves that process (and, in turn, its own children) to
// the launcher, which can then wait for it. This reaches every descendant,
// also those that move to a process group or session of their own (the
// usual way of detaching), which a wait for the installer's process group
// would miss. Out of reach are only processes that some other service starts
// on the installer's behalf (a service manager, a scheduler): they are no
// descendants. Linux only; elsewhere the installer's own process is awaited.
void BecomeReaper() {
#if defined(PR_SET_CHILD_SUBREAPER)
  prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
#endif
}

// The requests to end the process that are caught, and what the process
// was started with for each (restored in the installer's process).
constexpr int kStopSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};
constexpr std::size_t kStopSignalCount = sizeof kStopSignals / sizeof kStopSignals[0];
struct sigaction gInherited[kStopSignalCount];
bool gCatching = false;
// Shared with the handler: the first request's signal (0: none), and the
// installer while RunAndWait waits for it (its process id; -1 once it has
// ended and the processes it left are awaited; 0 outside RunAndWait).
volatile sig_atomic_t gStopSignal = 0;
volatile sig_atomic_t gWaitingFor = 0;

// Async-signal-safe: reads and writes the two flags and calls kill().
extern "C" void OnStopRequest(int signal) {
  const pid_t child = gWaitingFor;
  if (child != 0 && (signal == SIGINT || signal == SIGQUIT)) {
    return; // the terminal sends it to the installer too; the installer decides
  }
  if (child > 0) {
    kill(child, signal);
  }
  if (gStopSignal == 0) {
    gStopSignal = signal;
  }
}

// From the work folder's creation on: the handler takes the stop signals
// (those the process was not started with ignored).
void CatchStopRequests() {
  if (gCatching) {
    return;
  }
  gCatching = true;
  struct sigaction on;
  memset(&on, 0, sizeof on);
  on.sa_handler = OnStopRequest;
  sigfillset(&on.sa_mask);
  // No SA_RESTART: a wait is interrupted, so that the request is seen.
  for (std::size_t i = 0; i < kStopSignalCount; ++i) {
    sigaction(kStopSignals[i], nullptr, &gInherited[i]);
    if (gInherited[i].sa_handler != SIG_IGN) {
      sigaction(kStopSignals[i], &on, nullptr);
    }
  }
}

// Ends the process, after the registered cleanup, when a stop request has
// come; else returns.
void StopIfRequested() {
  const int signal = gStopSignal;
  if (signal != 0) {
    RunRaiseCleanup();
    _exit(128 + signal);
  }
}

// Blocks the stop signals, keeping the previous mask in old.
void BlockStopSignals(sigset_t& old) {
  sigset_t block;
  sigemptyset(&block);
  for (const int signal : kStopSignals) {
    sigaddset(&block, signal);
  }
  sigprocmask(SIG_BLOCK, &block, &old);
}

class PosixPlatform final : public Platform {
public:
  constexpr PosixPlatform() = default;

  void RestrictDllSearch() override {
    // Shared objects are found through the loader's fixed paths here; the
    // program's own folder is never searched.
  }

  bool OwnPath(char* buffer, std::size_t size) override {
    if (size < 2) {
      return false;
    }
    const ssize_t n = readlink("/proc/self/exe", buffer, size - 1);
    if (n <= 0 || static_cast<std::size_t>(n) >= size - 1) {
      return false;
    }
    buffer[n] = 0;
    return true;
  }

  std::uintptr_t ImageBase() override { return reinterpret_cast<std::uintptr_t>(&__executable_start); }

  OwnFile OpenOwnFile(FileHandle& file, char* path, std::size_t size) override {
    // The running image itself, through the process's own link to it: no
    // path is looked up, so a file renamed onto the program's path since the
    // start is never what opens. Without /proc nothing opens, and the run
    // ends with the error report naming this path; falling back to a path
    // would bring the race back.
    static constexpr char kSelf[] = "/proc/self/exe";
    if (size >= sizeof kSelf) {
      memcpy(path, kSelf, sizeof kSelf);
    }
    const int fd = open(kSelf, O_RDONLY | O_CLOEXEC);
    file = fd < 0 ? kNoFile : fd;
    return fd < 0 ? OwnFile::CannotOpen : OwnFile::Opened;
  }

  std::int64_t FileSize(FileHandle file) override {
    struct stat st;
    if (fstat(static_cast<int>(file), &st) != 0) {
      return -1;
    }
    return st.st_size;
  }

  bool Seek(FileHandle file, std::int64_t pos) override {
    return lseek(static_cast<int>(file), static_cast<off_t>(pos), SEEK_SET) == static_cast<off_t>(pos);
  }

  std::int32_t Read(FileHandle file, void* buffer, std::int32_t count) override {
    std::int32_t done = 0;
    auto* p = static_cast<char*>(buffer);
    while (done < count) {
      const ssize_t n = read(static_cast<int>(file), p + done, static_cast<std::size_t>(count - done));
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        break;
      }
      done += static_cast<std::int32_t>(n);
    }
    return done;
  }

  void Close(FileHandle file) override { close(static_cast<int>(file)); }

  void Beep(unsigned /*type*/) override {
    const int tty = open("/dev/tty", O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (tty >= 0) {
      WriteAll(tty, "\a", 1);
      close(tty);
    }
  }

  int ShowBox(const char* text, const char* caption, unsigned flags) override {
    const bool question = (flags & 0xF) == kMbYesNo;
    const int tty = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (tty < 0) {
      // No one to ask (cron, a CI step, a service): a question counts as No,
      // and the log says so, and why; a message still reaches it.
      WriteText(2, caption);
      WriteText(2, ": ");
      WriteEscaped(2, text);
      WriteText(2, "\n");
      if (question) {
        WriteText(2, caption);
        WriteText(2, ": no terminal to ask on (the answer is read from the terminal, not from standard input): "
                     "taken as No, nothing is installed\n");
      }
      return question ? kIdNo : 0;
    }
    WriteText(tty, caption);
    WriteText(tty, ": ");
    WriteEscaped(tty, text);
    WriteText(tty, question ? " [y/N] " : " [press Enter] ");
    char answer[64];
    std::size_t n = 0;
    for (;;) {
      char c;
      const ssize_t r = read(tty, &c, 1);
      if (r < 0 && errno == EINTR && gStopSignal == 0) {
        continue;
      }
      if (r <= 0 || c == '\n' || c == '\r') {
        break;
      }
      if (n < sizeof answer - 1) {
        answer[n++] = c;
      }
    }
    answer[n] = 0;
    close(tty);
    if (!question) {
      return 1; // IDOK
    }
    return (n >= 1 && (answer[0] == 'y' || answer[0] == 'Y')) ? kIdYes : kIdNo;
  }

  std::uint32_t MillisecondsOfDay() override {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    const auto ms =
        static_cast<std::uint64_t>(now.tv_sec % 86400) * 1000 + static_cast<std::uint64_t>(now.tv_nsec / 1000000);
    return static_cast<std::uint32_t>(ms);
  }

  bool TempPath(char* buffer) override {
    const char* dir = getenv("TMPDIR");
    if (dir == nullptr || dir[0] == 0) {
      dir = "/tmp";
    }
    // The same room as on Windows: 298 characters and the separator.
    constexpr std::size_t kRoom = 297;
    std::size_t end = 0;
    if (dir[0] != '/') {
      // A relative folder is taken from the current folder now, once: the
      // installer runs with the work folder as its current folder, and every
      // path handed on must name the same place from there.
      if (getcwd(buffer, kRoom + 1) == nullptr) {
        return false;
      }
      end = strlen(buffer);
      if (end == 0 || buffer[end - 1] != '/') {
        buffer[end++] = '/';
      }
    }
    const std::size_t n = strlen(dir);
    if (end + n > kRoom) {
      return false;
    }
    memcpy(buffer + end, dir, n);
    end += n;
    if (buffer[end - 1] != '/') {
      buffer[end++] = '/';
    }
    buffer[end] = 0;
    return true;
  }

  char Separator() override { return '/'; }

  bool CreateFolder(const char* path) override {
    CatchStopRequests();
    StopIfRequested();
    return mkdir(path, 0700) == 0;
  }

  SaveResult SaveToFile(const char* path, const void* data, std::size_t size) override {
    return SaveThroughWrites(*this, path, data, size);
  }

  FileHandle OpenWrite(const char* path) override {
    StopIfRequested();
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    return fd < 0 ? kNoFile : static_cast<FileHandle>(fd);
  }

  bool Write(FileHandle file, const void* data, std::size_t size) override {
    // Every chunk of a large entry: the extraction stops between chunks.
    StopIfRequested();
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
      const ssize_t n = write(static_cast<int>(file), p, size);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        return false;
      }
      p += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  bool CloseWrite(FileHandle file) override { return close(static_cast<int>(file)) == 0; }

  bool RunAndWait(const char* path, const char* cwd, std::uint32_t& exitCode) override {
    // The packaged installer arrives as plain bytes: make it runnable.
    struct stat st;
    if (lstat(path, &st) != 0 || !S_ISREG(st.st_mode)) {
      return false;
    }
    chmod(path, (st.st_mode & 07777) | S_IXUSR);
    BecomeReaper();
    CatchStopRequests();
    // Started with SIGCHLD ignored (by a daemon or a wrapper), the system
    // would reap the installer itself and its exit code would be lost.
    signal(SIGCHLD, SIG_DFL);
    // A close-on-exec pipe tells the parent whether exec succeeded: it sees
    // the child's errno on failure and end-of-file on success.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
      return false;
    }
    // Until the installer's process id is known to the handler, a stop
    // request waits (blocked); one that came already ends the run here.
    sigset_t mask;
    BlockStopSignals(mask);
    if (gStopSignal != 0) {
      close(report[0]);
      close(report[1]);
      StopIfRequested();
    }
    const pid_t child = fork();
    if (child < 0) {
      sigprocmask(SIG_SETMASK, &mask, nullptr);
      close(report[0]);
      close(report[1]);
      return false;
    }
    if (child == 0) {
      // The installer gets what this process was started with.
      for (std::size_t i = 0; i < kStopSignalCount; ++i) {
        sigaction(kStopSignals[i], &gInherited[i], nullptr);
      }
      sigprocmask(SIG_SETMASK, &mask, nullptr);
      close(report[0]);
      int err = 0;
      if (chdir(cwd) != 0) {
        err = errno;
      } else {
        char* const argv[] = {const_cast<char*>(path), nullptr};
        execv(path, argv);
        err = errno;
      }
      WriteAll(report[1], reinterpret_cast<const char*>(&err), sizeof err);
      _exit(127);
    }
    gWaitingFor = child;
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    close(report[1]);
    int err = 0;
    ssize_t got;
    do {
      got = read(report[0], &err, sizeof err);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    // Every process of the installer's tree ends as a child of this one (see
    // BecomeReaper), so waiting for any child until none is left waits for
    // the whole tree; the installer's own status is the one passed on. Each
    // ended child is looked at before it is reaped, so the installer's
    // process id stays its own (not reused) for as long as the handler may
    // pass a signal on to it.
    int status = 0;
    for (;;) {
      if (gWaitingFor < 0 && gStopSignal != 0) {
        break; // asked to stop: the processes left behind are not awaited
      }
      siginfo_t info;
      info.si_pid = 0;
      if (waitid(P_ALL, 0, &info, WEXITED | WNOWAIT) != 0) {
        if (errno == EINTR) {
          continue;
        }
        break; // ECHILD: the last one has ended
      }
      if (info.si_pid == child) {
        BlockStopSignals(mask);
        gWaitingFor = -1;
        sigprocmask(SIG_SETMASK, &mask, nullptr);
        waitpid(child, &status, 0);
      } else {
        waitpid(info.si_pid, nullptr, 0);
      }
    }
    gWaitingFor = 0;
    if (got > 0) {
      return false;
    }
    if (WIFEXITED(status)) {
      exitCode = static_cast<std::uint32_t>(WEXITSTATUS(status));
    } else if (WIFSIGNALED(status)) {
      exitCode = 128 + static_cast<std::uint32_t>(WTERMSIG(status));
    } else {
      exitCode = 0;
    }
    return true;
  }

  bool Random(std::uint32_t& value) override {
    if (getrandom(&value, sizeof value, 0) == static_cast<ssize_t>(sizeof value)) {
      return true;
    }
    const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      return false;
    }
    const bool ok = read(fd, &value, sizeof value) == static_cast<ssize_t>(sizeof value);
    close(fd);
    return ok;
  }

  FolderHandle OpenFolder(FolderHandle parent, const char* name) override {
    // ".." too is opened relative to the held folder: the folder that holds
    // it now, whatever path led there.
    const int fd = OpenFolderAt(parent == kNoFolder ? AT_FDCWD : dirfd(AsDir(parent)), name);
    if (fd < 0) {
      return kNoFolder;
    }
    // Its entries can be unlinked only when the folder itself is writable
    // and searchable; changed through the descriptor, so it is this folder
    // and no other whose mode changes.
    struct stat st;
    if (fstat(fd, &st) == 0 && (st.st_mode & S_IRWXU) != S_IRWXU) {
      fchmod(fd, (st.st_mode & 07777) | S_IRWXU);
    }
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
      close(fd);
      return kNoFolder;
    }
    return reinterpret_cast<FolderHandle>(dir);
  }

  void CloseFolder(FolderHandle folder) override { closedir(AsDir(folder)); }

  bool GetFolderId(FolderHandle folder, FolderId& id) override {
    struct stat st;
    if (fstat(dirfd(AsDir(folder)), &st) != 0) {
      return false;
    }
    id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    return true;
  }

  FindHandle FindFirst(FolderHandle folder, FindEntry& entry) override {
    DIR* dir = AsDir(folder);
    rewinddir(dir);
    return NextEntry(dir, entry) ? folder : kNoFind;
  }

  bool FindNext(FindHandle find, FindEntry& entry) override { return NextEntry(AsDir(find), entry); }

  void FindClose(FindHandle /*find*/) override {
    // The listing is the held folder's own stream; CloseFolder ends both.
  }

  bool RemoveEntry(FolderHandle parent, const FindEntry& entry) override {
    // A link carries no folder bit here, so it is unlinked itself; a folder
    // that was swapped for a link since it was listed is refused by
    // AT_REMOVEDIR and stays.
    return unlinkat(dirfd(AsDir(parent)), entry.Name, (entry.Attributes & kAttrFolder) != 0 ? AT_REMOVEDIR : 0) == 0;
  }

  void RemoveFolder(const char* path) override { rmdir(path); }

  void Exit(int code) override { _exit(code); }
};

PosixPlatform gPlatform;

} // namespace

Platform& SystemPlatform() noexcept { return gPlatform; }

} // namespace se
