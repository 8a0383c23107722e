// Win32 implementation of sepack's operating-system services (OS.hpp). Paths are UTF-8
// strings, handed to the wide (*W) functions, so any name the file system
// holds can be read and written whatever the ANSI code page.
#include <io.h>
#include <windows.h>

#include <shellapi.h> // after windows.h, whose types it uses

#include <cstdio>
#include <vector>

#include "sepack/OS.hpp"

namespace sepack::os {

namespace {

std::string Utf8(const wchar_t* text, int length);

std::string SystemMessage(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD n =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message =
      n > 0 && text != nullptr ? Utf8(text, static_cast<int>(n)) : "system error " + std::to_string(code);
  LocalFree(text);
  // The system's texts end in ".\r\n"; ours continue on the same line.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.')) {
    message.pop_back();
  }
  return message;
}

// path (UTF-8) for the wide functions; a byte sequence that is no UTF-8
// becomes U+FFFD and so names no existing file.
std::wstring Wide(const std::string& path) {
  if (path.empty()) {
    return {};
  }
  const int size = static_cast<int>(path.size());
  const int n = MultiByteToWideChar(CP_UTF8, 0, path.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) {
    MultiByteToWideChar(CP_UTF8, 0, path.data(), size, wide.data(), n);
  }
  return wide;
}

std::string Utf8(const wchar_t* text, int length) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) {
    WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), n, nullptr, nullptr);
  }
  return out;
}

HANDLE AsHandle(std::intptr_t handle) noexcept { return reinterpret_cast<HANDLE>(handle); }

FileKind KindFromAttributes(DWORD attributes, bool followLinks) noexcept {
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? FileKind::Missing : FileKind::Other;
  }
  if (!followLinks && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return FileKind::Other;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return FileKind::Directory;
  }
  return (attributes & FILE_ATTRIBUTE_DEVICE) != 0 ? FileKind::Other : FileKind::Regular;
}

} // namespace

FileKind Kind(const std::string& path) noexcept {
  return KindFromAttributes(GetFileAttributesW(Wide(path).c_str()), true);
}

FileKind LinkKind(const std::string& path) noexcept {
  return KindFromAttributes(GetFileAttributesW(Wide(path).c_str()), false);
}

File::~File() {
  if (handle_ != -1) {
    CloseHandle(AsHandle(handle_));
  }
}

File::File(File&& other) noexcept : handle_(other.handle_), error_(std::move(other.error_)) { other.handle_ = -1; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (handle_ != -1) {
      CloseHandle(AsHandle(handle_));
    }
    handle_ = other.handle_;
    error_ = std::move(other.error_);
    other.handle_ = -1;
  }
  return *this;
}

void File::Fail() noexcept { error_ = SystemMessage(GetLastError()); }

bool File::OpenRead(const std::string& path) noexcept {
  HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    Fail();
    return false;
  }
  // A pipe or a character device (CON, COM1) would make reads wait or
  // return what a device makes up; only disk files are read.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    error_ = "is not a regular file";
    return false;
  }
  handle_ = reinterpret_cast<std::intptr_t>(h);
  return true;
}

bool File::CreateNew(const std::string& path, FileMode) noexcept {
  // CREATE_NEW fails when anything of that name exists, reparse points too.
  HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    Fail();
    return false;
  }
  handle_ = reinterpret_cast<std::intptr_t>(h);
  return true;
}

bool File::IsOpen() const noexcept { return handle_ != -1; }

std::int64_t File::Size() noexcept {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(AsHandle(handle_), &size)) {
    Fail();
    return -1;
  }
  return size.QuadPart;
}

bool File::Seek(std::int64_t position) noexcept {
  LARGE_INTEGER to{};
  to.QuadPart = position;
  if (!SetFilePointerEx(AsHandle(handle_), to, nullptr, FILE_BEGIN)) {
    Fail();
    return false;
  }
  return true;
}

std::int64_t File::Read(void* buffer, std::size_t count) noexcept {
  // ReadFile takes a 32-bit count; larger reads are simply shorter.
  const DWORD want = count > 0x40000000U ? 0x40000000U : static_cast<DWORD>(count);
  DWORD got = 0;
  if (!ReadFile(AsHandle(handle_), buffer, want, &got, nullptr)) {
    Fail();
    return -1;
  }
  return got;
}

bool File::WriteAll(const void* buffer, std::size_t count) noexcept {
  const auto* p = static_cast<const char*>(buffer);
  while (count > 0) {
    const DWORD chunk = count > 0x40000000U ? 0x40000000U : static_cast<DWORD>(count);
    DWORD written = 0;
    if (!WriteFile(AsHandle(handle_), p, chunk, &written, nullptr) || written == 0) {
      Fail();
      return false;
    }
    p += written;
    count -= written;
  }
  return true;
}

bool File::Close(Sync sync) noexcept {
  if (handle_ == -1) {
    return true;
  }
  HANDLE h = AsHandle(handle_);
  handle_ = -1;
  bool ok = sync == Sync::No || FlushFileBuffers(h) != 0;
  if (!ok) {
    Fail();
  }
  if (!CloseHandle(h) && ok) {
    Fail();
    ok = false;
  }
  return ok;
}

bool RemoveFile(const std::string& path) noexcept { return DeleteFileW(Wide(path).c_str()) != 0; }

bool Rename(const std::string& from, const std::string& to, Replace replace, std::string& error) noexcept {
  // Without MOVEFILE_REPLACE_EXISTING the move fails when the target exists,
  // in one step. MOVEFILE_WRITE_THROUGH returns only once the move is stored.
  DWORD flags = MOVEFILE_WRITE_THROUGH;
  if (replace == Replace::Yes) {
    flags |= MOVEFILE_REPLACE_EXISTING;
  }
  if (!MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), flags)) {
    const DWORD code = GetLastError();
    error = code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS ? "exists" : SystemMessage(code);
    return false;
  }
  return true;
}

bool MakeFolder(const std::string& path, std::string& error) noexcept {
  if (CreateDirectoryW(Wide(path).c_str(), nullptr)) {
    return true;
  }
  const DWORD code = GetLastError();
  if (code == ERROR_ALREADY_EXISTS && Kind(path) == FileKind::Directory) {
    return true;
  }
  error = SystemMessage(code);
  return false;
}

// Asked in UTF-16, so that a path longer than MAX_PATH is whole rather than
// cut short, and given in UTF-8, which spells every folder name.
std::string ProgramPath() {
  std::wstring wide(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, wide.data(), static_cast<DWORD>(wide.size()));
    if (n == 0) {
      return {};
    }
    if (n < wide.size()) {
      wide.resize(n);
      break;
    }
    if (wide.size() >= 32768) { // the longest path Windows has
      return {};
    }
    wide.resize(wide.size() * 2);
  }
  return Utf8(wide.data(), static_cast<int>(wide.size()));
}

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  // The console shows what sepack prints as UTF-8, as it is written.
  SetConsoleOutputCP(CP_UTF8);
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) {
    return {argv, argv + argc};
  }
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) {
    arguments.push_back(Utf8(wide[i], static_cast<int>(wcslen(wide[i]))));
  }
  LocalFree(wide);
  return arguments;
}

bool StderrIsTerminal() noexcept {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

const char* PathSeparators() noexcept { return "\\/"; }

std::size_t RootLength(const std::string& path) noexcept {
  const auto separator = [&path](std::size_t at) { return at < path.size() && (path[at] == '\\' || path[at] == '/'); };
  const bool letter = !path.empty() && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  if (letter && path.size() >= 2 && path[1] == ':') {
    return separator(2) ? 3 : 2;
  }
  if (separator(0) && separator(1)) {
    // \\host\share\: the host and the share name belong to the root.
    std::size_t at = path.find_first_of("\\/", 2);
    if (at != std::string::npos) {
      at = path.find_first_of("\\/", at + 1);
    }
    return at == std::string::npos ? path.size() : at + 1;
  }
  return separator(0) ? 1 : 0;
}

// An interrupted run on Windows leaves its temporary file behind: it is open
// without delete sharing while it is written. Its name marks it as sepack's.
void RemoveOnInterrupt(const std::string&) noexcept {}
void ForgetOnInterrupt() noexcept {}

} // namespace sepack::os
