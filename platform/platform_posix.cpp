// The launcher's services on POSIX systems. The user is asked on the
// controlling terminal (/dev/tty); without one every question counts as No
// and messages go to standard error. The work folder is private (mode 0700)
// and the removal looks at links with lstat, so it removes them instead of
// following them.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "platform/Platform.hpp"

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

bool JoinInto(char* out, std::size_t size, const char* folder, const char* name) {
  const std::size_t a = strlen(folder);
  const std::size_t b = strlen(name);
  if (a + 1 + b + 1 > size) {
    return false;
  }
  memcpy(out, folder, a);
  out[a] = '/';
  memcpy(out + a + 1, name, b + 1);
  return true;
}

// A listing: the open folder and the folder's path, for lstat of each entry.
struct Listing {
  DIR* dir;
  char path[4096];
};

bool NextEntry(Listing& listing, FindEntry& entry) {
  for (;;) {
    errno = 0;
    const dirent* d = readdir(listing.dir);
    if (d == nullptr) {
      return false;
    }
    const std::size_t n = strlen(d->d_name);
    if (n >= sizeof entry.Name) {
      continue; // cannot be named in the listing's record; stays behind
    }
    memcpy(entry.Name, d->d_name, n + 1);
    entry.Attributes = 0;
    char full[4096 + 260];
    struct stat st;
    if (JoinInto(full, sizeof full, listing.path, d->d_name) && lstat(full, &st) == 0) {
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

  FileHandle OpenRead(const char* path) override {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    return fd < 0 ? kNoFile : fd;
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
      // No one to ask: a question counts as No; a message still reaches the log.
      if (!question) {
        WriteText(2, caption);
        WriteText(2, ": ");
        WriteText(2, text);
        WriteText(2, "\n");
      }
      return question ? kIdNo : 0;
    }
    WriteText(tty, caption);
    WriteText(tty, ": ");
    WriteText(tty, text);
    WriteText(tty, question ? " [y/N] " : " [press Enter] ");
    char answer[64];
    std::size_t n = 0;
    for (;;) {
      char c;
      const ssize_t r = read(tty, &c, 1);
      if (r < 0 && errno == EINTR) {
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
    const auto ms = static_cast<std::uint64_t>(now.tv_sec % 86400) * 1000 + static_cast<std::uint64_t>(now.tv_nsec / 1000000);
    return static_cast<std::uint32_t>(ms);
  }

  bool TempPath(char* buffer) override {
    const char* dir = getenv("TMPDIR");
    if (dir == nullptr || dir[0] == 0) {
      dir = "/tmp";
    }
    const std::size_t n = strlen(dir);
    // The same room as on Windows: 298 characters and the separator.
    if (n > 297) {
      return false;
    }
    memcpy(buffer, dir, n);
    std::size_t end = n;
    if (buffer[end - 1] != '/') {
      buffer[end++] = '/';
    }
    buffer[end] = 0;
    return true;
  }

  char Separator() override { return '/'; }

  bool CreateFolder(const char* path) override { return mkdir(path, 0700) == 0; }

  SaveResult SaveToFile(const char* path, const void* data, std::size_t size) override {
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      return SaveResult::CannotCreate;
    }
    const auto* p = static_cast<const char*>(data);
    SaveResult result = SaveResult::Ok;
    while (size > 0) {
      const ssize_t n = write(fd, p, size);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        result = SaveResult::CannotWrite;
        break;
      }
      p += n;
      size -= static_cast<std::size_t>(n);
    }
    if (close(fd) != 0 && result == SaveResult::Ok) {
      result = SaveResult::CannotWrite;
    }
    return result;
  }

  bool RunAndWait(const char* path, const char* cwd, std::uint32_t& exitCode) override {
    // The packaged installer arrives as plain bytes: make it runnable.
    struct stat st;
    if (lstat(path, &st) != 0 || !S_ISREG(st.st_mode)) {
      return false;
    }
    chmod(path, (st.st_mode & 07777) | S_IXUSR);
    BecomeReaper();
    // A close-on-exec pipe tells the parent whether exec succeeded: it sees
    // the child's errno on failure and end-of-file on success.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
      return false;
    }
    const pid_t child = fork();
    if (child < 0) {
      close(report[0]);
      close(report[1]);
      return false;
    }
    if (child == 0) {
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
    close(report[1]);
    int err = 0;
    ssize_t got;
    do {
      got = read(report[0], &err, sizeof err);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    // Every process of the installer's tree ends as a child of this one (see
    // BecomeReaper), so waiting for any child until none is left waits for
    // the whole tree; the installer's own status is the one passed on.
    int status = 0;
    for (;;) {
      int one = 0;
      const pid_t done = wait(&one);
      if (done == child) {
        status = one;
      } else if (done < 0 && errno != EINTR) {
        break; // ECHILD: the last one has ended
      }
    }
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

  FindHandle FindFirst(const char* folder, FindEntry& entry) override {
    const std::size_t n = strlen(folder);
    if (n >= sizeof(Listing::path)) {
      return kNoFind;
    }
    auto* listing = static_cast<Listing*>(malloc(sizeof(Listing)));
    if (listing == nullptr) {
      return kNoFind;
    }
    listing->dir = opendir(folder);
    if (listing->dir == nullptr) {
      free(listing);
      return kNoFind;
    }
    memcpy(listing->path, folder, n + 1);
    if (!NextEntry(*listing, entry)) {
      closedir(listing->dir);
      free(listing);
      return kNoFind;
    }
    return reinterpret_cast<FindHandle>(listing);
  }

  bool FindNext(FindHandle find, FindEntry& entry) override {
    return NextEntry(*reinterpret_cast<Listing*>(find), entry);
  }

  void FindClose(FindHandle find) override {
    auto* listing = reinterpret_cast<Listing*>(find);
    closedir(listing->dir);
    free(listing);
  }

  void SetNormalAttributes(const char* path) override {
    // The nearest thing to clearing read-only: the owner may read and write.
    // Only ever called for plain files (never links), so chmod does not
    // reach through to anything outside the folder.
    chmod(path, S_IRUSR | S_IWUSR);
  }

  void RemoveFile(const char* path) override { unlink(path); }

  void RemoveFolder(const char* path) override {
    // A link to a folder is a file here: rmdir refuses it, unlink removes
    // the link itself.
    struct stat st;
    if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
      unlink(path);
      return;
    }
    rmdir(path);
  }

  void Exit(int code) override { _exit(code); }
};

PosixPlatform gPlatform;

} // namespace

Platform& SystemPlatform() noexcept { return gPlatform; }

} // namespace se
