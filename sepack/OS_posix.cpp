// POSIX implementation of sepack's operating-system services (OS.hpp).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "sepack/OS.hpp"

#if defined(__linux__)
#include <sys/syscall.h>
#endif

namespace sepack::os {

namespace {

FileKind KindFromMode(mode_t mode) noexcept {
  if (S_ISREG(mode)) {
    return FileKind::Regular;
  }
  if (S_ISDIR(mode)) {
    return FileKind::Directory;
  }
  return FileKind::Other;
}

std::string ErrnoText(int code) { return std::strerror(code); }

} // namespace

FileKind Kind(const std::string& path) noexcept {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? FileKind::Missing : FileKind::Other;
  }
  return KindFromMode(st.st_mode);
}

FileKind LinkKind(const std::string& path) noexcept {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? FileKind::Missing : FileKind::Other;
  }
  return KindFromMode(st.st_mode);
}

File::~File() {
  if (handle_ >= 0) {
    ::close(static_cast<int>(handle_));
  }
}

File::File(File&& other) noexcept : handle_(other.handle_), error_(std::move(other.error_)) { other.handle_ = -1; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) {
      ::close(static_cast<int>(handle_));
    }
    handle_ = other.handle_;
    error_ = std::move(other.error_);
    other.handle_ = -1;
  }
  return *this;
}

void File::Fail() noexcept { error_ = ErrnoText(errno); }

bool File::OpenRead(const std::string& path) noexcept {
  // Opening a FIFO for reading waits for a writer, possibly forever; with
  // O_NONBLOCK it returns at once, and the open file is then checked to be a
  // regular file (not the path, which could change in between) before
  // reads go back to blocking.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    Fail();
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    Fail();
    ::close(fd);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    error_ = S_ISDIR(st.st_mode) ? "is a folder, not a file" : "is not a regular file";
    ::close(fd);
    return false;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    Fail();
    ::close(fd);
    return false;
  }
  handle_ = fd;
  return true;
}

bool File::CreateNew(const std::string& path, FileMode mode) noexcept {
  // O_EXCL also refuses a symbolic link of that name, dangling or not, so
  // the file is always created where the path says and nowhere else.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode == FileMode::Program ? 0777 : 0666);
  if (fd < 0) {
    Fail();
    return false;
  }
  handle_ = fd;
  return true;
}

bool File::IsOpen() const noexcept { return handle_ >= 0; }

std::int64_t File::Size() noexcept {
  struct stat st {};
  if (::fstat(static_cast<int>(handle_), &st) != 0) {
    Fail();
    return -1;
  }
  return static_cast<std::int64_t>(st.st_size);
}

bool File::Seek(std::int64_t position) noexcept {
  if (::lseek(static_cast<int>(handle_), static_cast<off_t>(position), SEEK_SET) < 0) {
    Fail();
    return false;
  }
  return true;
}

std::int64_t File::Read(void* buffer, std::size_t count) noexcept {
  for (;;) {
    const ssize_t n = ::read(static_cast<int>(handle_), buffer, count);
    if (n >= 0) {
      return n;
    }
    if (errno != EINTR) {
      Fail();
      return -1;
    }
  }
}

bool File::WriteAll(const void* buffer, std::size_t count) noexcept {
  const auto* p = static_cast<const char*>(buffer);
  while (count > 0) {
    const ssize_t n = ::write(static_cast<int>(handle_), p, count);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      Fail();
      return false;
    }
    p += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

bool File::Close(Sync sync) noexcept {
  if (handle_ < 0) {
    return true;
  }
  const int fd = static_cast<int>(handle_);
  handle_ = -1;
  bool ok = sync == Sync::No || ::fsync(fd) == 0 || errno == EINVAL || errno == EROFS;
  if (!ok) {
    Fail();
  }
  if (::close(fd) != 0 && ok) {
    Fail();
    ok = false;
  }
  return ok;
}

bool RemoveFile(const std::string& path) noexcept { return ::unlink(path.c_str()) == 0; }

bool Rename(const std::string& from, const std::string& to, Replace replace, std::string& error) noexcept {
  if (replace == Replace::Yes) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
      error = ErrnoText(errno);
      return false;
    }
    return true;
  }
#if defined(__linux__) && defined(SYS_renameat2)
  // RENAME_NOREPLACE (1): the check and the move are one step.
  if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 1U) == 0) {
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS) {
    error = errno == EEXIST ? "exists" : ErrnoText(errno);
    return false;
  }
#endif
  // File systems without an atomic no-replace move: a hard link fails when
  // the name exists; where links are unsupported, check then move.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return true;
  }
  if (errno == EEXIST) {
    error = "exists";
    return false;
  }
  if (LinkKind(to) != FileKind::Missing) {
    error = "exists";
    return false;
  }
  if (::rename(from.c_str(), to.c_str()) != 0) {
    error = ErrnoText(errno);
    return false;
  }
  return true;
}

bool MakeFolder(const std::string& path, std::string& error) noexcept {
  if (::mkdir(path.c_str(), 0777) == 0) {
    return true;
  }
  const int code = errno;
  if (code == EEXIST && Kind(path) == FileKind::Directory) {
    return true;
  }
  error = ErrnoText(code);
  return false;
}

std::vector<std::string> Utf8Arguments(int argc, char** argv) { return {argv, argv + argc}; }

std::string ProgramPath() {
  char buffer[PATH_MAX + 1];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, PATH_MAX);
  if (n <= 0) {
    return {};
  }
  return std::string(buffer, static_cast<std::size_t>(n));
}

bool StderrIsTerminal() noexcept { return ::isatty(STDERR_FILENO) == 1; }

const char* PathSeparators() noexcept { return "/"; }

std::size_t RootLength(const std::string& path) noexcept { return !path.empty() && path[0] == '/' ? 1 : 0; }

namespace {

// The temporary file to remove on SIGINT/SIGTERM. A fixed buffer, because a
// signal handler may only use async-signal-safe calls (unlink, _exit).
char g_interruptPath[PATH_MAX + 1];
volatile sig_atomic_t g_interruptArmed = 0;

extern "C" void OnInterrupt(int signal) {
  if (g_interruptArmed) {
    ::unlink(g_interruptPath);
  }
  ::_exit(128 + signal);
}

} // namespace

void RemoveOnInterrupt(const std::string& path) noexcept {
  if (path.size() > PATH_MAX) {
    return;
  }
  g_interruptArmed = 0;
  std::memcpy(g_interruptPath, path.c_str(), path.size() + 1);
  g_interruptArmed = 1;
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGHUP, &action, nullptr);
}

void ForgetOnInterrupt() noexcept { g_interruptArmed = 0; }

} // namespace sepack::os
