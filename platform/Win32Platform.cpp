// The launcher's services on Windows: the ANSI Win32 API, called with the
// exact flags and values the launcher's behaviour depends on.
#include <windows.h>

#include <ntsecapi.h> // RtlGenRandom (SystemFunction036 of advapi32)

#include <cstdlib>

#include "platform/Platform.hpp"

// Whether two views are of one file: the first an image, the second a file
// mapped as data. STATUS_SUCCESS (0) when they are. Exported by ntdll.dll,
// not declared by the tool chain's headers.
extern "C" LONG WINAPI NtAreMappedFilesTheSame(PVOID image, PVOID file);

// The running image's first byte (its DOS header), placed by the linker:
// where the image is loaded.
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace se {
namespace {

// LOAD_LIBRARY_SEARCH_SYSTEM32; SetDefaultDllDirectories exists from Windows 8
// (and 7 with KB2533623) on, so it is looked up at run time.
constexpr DWORD kSearchSystem32 = 0x00000800;
using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);

// A folder held open while it is emptied, with its full path in the long
// form ("\\?\C:\...", "\\?\UNC\server\share\..."), which the wide
// functions take past MAX_PATH, so a tree nested beyond it goes too. The
// handle allows no delete sharing, so neither this folder nor, through the
// held chain above it, any folder on its path can be renamed, removed or
// replaced by a link until it is closed, and paths built on it keep naming
// what was opened.
struct HeldFolder {
  HANDLE handle;
  FolderId id;
  wchar_t* path; // malloc'd
};

HeldFolder* AsHeld(FolderHandle folder) { return reinterpret_cast<HeldFolder*>(folder); }

// A malloc'd wide path, or null when it cannot be made: with a folder, its
// path and name (UTF-8, as listings give names), or its path without its
// last part for ".."; without one, the full path name (ANSI) in its long
// form.
wchar_t* WidePath(const HeldFolder* folder, const char* name) {
  const bool up = folder != nullptr && name[0] == '.' && name[1] == '.' && name[2] == 0;
  const UINT codePage = folder != nullptr ? CP_UTF8 : CP_ACP;
  // What goes before name: the folder's path and a separator, or the long
  // form's prefix, whole for a share ("\\server\share" becomes
  // "\\?\UNC\server\share"), its first four characters for a drive.
  const wchar_t* start = L"\\\\?\\UNC";
  int head = 0;
  if (folder != nullptr) {
    start = folder->path;
    while (start[head] != 0) {
      ++head;
    }
    ++head;
  } else if (name[0] == '\\' && name[1] == '\\' && name[2] != '?') {
    head = 7;
    ++name;
  } else if (name[0] != 0 && name[1] == ':') {
    head = 4;
  }
  const int length = up ? 1 : MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, name, -1, nullptr, 0);
  auto* out = length > 0 ? static_cast<wchar_t*>(std::malloc(static_cast<std::size_t>(head + length) * sizeof(wchar_t)))
                         : nullptr;
  if (out == nullptr) {
    return nullptr;
  }
  // A folder's path comes with its terminator, where the separator goes.
  for (int i = 0; i < head; ++i) {
    out[i] = start[i];
  }
  if (up) {
    wchar_t* cut = out + head - 1;
    while (cut > out && *cut != L'\\') {
      --cut;
    }
    *cut = 0;
  } else {
    if (folder != nullptr) {
      out[head - 1] = L'\\';
    }
    MultiByteToWideChar(codePage, 0, name, -1, out + head, length);
  }
  return out;
}

void CopyFindData(const WIN32_FIND_DATAW& data, FindEntry& entry) {
  // 255 UTF-16 units at most: it always fits.
  if (WideCharToMultiByte(CP_UTF8, 0, data.cFileName, -1, entry.Name, sizeof entry.Name, nullptr, nullptr) == 0) {
    entry.Name[0] = '.'; // cannot be named: passed over
    entry.Name[1] = 0;
  }
  entry.Attributes = data.dwFileAttributes;
}

class Win32Platform final : public Platform {
public:
  constexpr Win32Platform() = default;

  void RestrictDllSearch() override {
    // The system adds ".dll" to a module name without an extension.
    HMODULE kernel = GetModuleHandleA("kernel32");
    if (kernel == nullptr) {
      return;
    }
    auto set = reinterpret_cast<SetDefaultDllDirectoriesFn>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
    if (set != nullptr) {
      set(kSearchSystem32);
    }
  }

  bool OwnPath(char* buffer, std::size_t size) override {
    // 261 characters: MAX_PATH and its terminator.
    const DWORD capacity = size < 261 ? static_cast<DWORD>(size) : 261;
    const DWORD n = GetModuleFileNameA(nullptr, buffer, capacity);
    return n > 0 && n < capacity;
  }

  std::uintptr_t ImageBase() override { return reinterpret_cast<std::uintptr_t>(&__ImageBase); }

  OwnFile OpenOwnFile(FileHandle& file, char* path, std::size_t size) override {
    if (!OwnPath(path, size)) {
      return OwnFile::CannotOpen;
    }
    // Share mode 3: others (the installer among them) may read and write the
    // file while the launcher holds it (the system refuses every write-open
    // of a running program's file anyway). No delete sharing: while it is
    // held, the file cannot be renamed or replaced.
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      return OwnFile::CannotOpen;
    }
    file = reinterpret_cast<FileHandle>(h);
    // The path was looked up again, so another file may have been renamed
    // onto it since the start. The system tells whether a view of the file
    // opened and the loaded image are views of one file.
    bool same = false;
    HANDLE mapping = CreateFileMappingA(h, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping != nullptr) {
      void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 1);
      if (view != nullptr) {
        same = NtAreMappedFilesTheSame(&__ImageBase, view) == 0;
        UnmapViewOfFile(view);
      }
      CloseHandle(mapping);
    }
    if (!same) {
      CloseHandle(h);
      return OwnFile::NotTheImage;
    }
    return OwnFile::Opened;
  }

  std::int64_t FileSize(FileHandle file) override {
    LARGE_INTEGER size;
    return GetFileSizeEx(reinterpret_cast<HANDLE>(file), &size) ? size.QuadPart : -1;
  }

  bool Seek(FileHandle file, std::int64_t pos) override {
    LARGE_INTEGER to;
    to.QuadPart = pos;
    return SetFilePointerEx(reinterpret_cast<HANDLE>(file), to, nullptr, FILE_BEGIN) != FALSE;
  }

  std::int32_t Read(FileHandle file, void* buffer, std::int32_t count) override {
    if (count <= 0) {
      return 0;
    }
    DWORD done = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(file), buffer, static_cast<DWORD>(count), &done, nullptr)) {
      return 0;
    }
    return static_cast<std::int32_t>(done);
  }

  void Close(FileHandle file) override { CloseHandle(reinterpret_cast<HANDLE>(file)); }

  void Beep(unsigned type) override { MessageBeep(type); }

  int ShowBox(const char* text, const char* caption, unsigned flags) override {
    return MessageBoxA(nullptr, text, caption, flags);
  }

  std::uint32_t MillisecondsOfDay() override {
    SYSTEMTIME t;
    GetSystemTime(&t);
    return ((static_cast<std::uint32_t>(t.wHour) * 60 + t.wMinute) * 60 + t.wSecond) * 1000 + t.wMilliseconds;
  }

  bool TempPath(char* buffer) override {
    // A 299-character limit into a buffer of 301: a longer path does not fit
    // and the call returns the length it would need instead.
    const DWORD n = GetTempPathA(299, buffer);
    buffer[300] = 0;
    return n > 0 && n < 299;
  }

  char Separator() override { return '\\'; }

  bool CreateFolder(const char* path) override {
    // Fails with ERROR_ALREADY_EXISTS for an existing folder (or file), so a
    // folder that someone else made is never taken over.
    return CreateDirectoryA(path, nullptr) != FALSE;
  }

  SaveResult SaveToFile(const char* path, const void* data, std::size_t size) override {
    return SaveThroughWrites(*this, path, data, size);
  }

  FileHandle OpenWrite(const char* path) override {
    HANDLE h =
        CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    return h == INVALID_HANDLE_VALUE ? kNoFile : reinterpret_cast<FileHandle>(h);
  }

  bool Write(FileHandle file, const void* data, std::size_t size) override {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
      const DWORD piece = size > 0x10000000 ? 0x10000000 : static_cast<DWORD>(size);
      DWORD done = 0;
      if (!WriteFile(reinterpret_cast<HANDLE>(file), p, piece, &done, nullptr) || done != piece) {
        return false;
      }
      p += piece;
      size -= piece;
    }
    return true;
  }

  bool CloseWrite(FileHandle file) override { return CloseHandle(reinterpret_cast<HANDLE>(file)) != 0; }

  bool RunAndWait(const char* path, const char* cwd, std::uint32_t& exitCode) override {
    STARTUPINFOA startup;
    ZeroMemory(&startup, sizeof startup);
    static_assert(sizeof(void*) != 4 || sizeof(STARTUPINFOA) == 68, "the 32-bit record is 68 bytes");
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOW;
    PROCESS_INFORMATION info;
    ZeroMemory(&info, sizeof info);
    // No command line: the system passes the application path as the
    // installer's only command-line word. Handles are inherited (all bits
    // set, as the launcher has always passed TRUE). Suspended: the installer
    // runs no instruction, and so starts no process, before it is in the job.
    if (!CreateProcessA(path, nullptr, nullptr, nullptr, static_cast<BOOL>(0xFFFFFFFF),
                        NORMAL_PRIORITY_CLASS | CREATE_SUSPENDED, nullptr, cwd, &startup, &info)) {
      return false;
    }
    // Many installers hand over to a second process and end at once: the
    // job holds every process that the installer starts, at any depth, and
    // its completion port tells when the last of them has ended. Where no
    // job can be made or joined (the launcher runs in a job that forbids
    // it), only the installer's own process is awaited.
    HANDLE job = CreateJobObjectA(nullptr, nullptr);
    HANDLE port = nullptr;
    if (job != nullptr) {
      port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
      JOBOBJECT_ASSOCIATE_COMPLETION_PORT link = {job, port};
      // A process that asks to leave the job may (it is then not awaited);
      // without this its start would fail.
      JOBOBJECT_BASIC_LIMIT_INFORMATION limits;
      ZeroMemory(&limits, sizeof limits);
      limits.LimitFlags = JOB_OBJECT_LIMIT_BREAKAWAY_OK;
      SetInformationJobObject(job, JobObjectBasicLimitInformation, &limits, sizeof limits);
      if (port == nullptr ||
          !SetInformationJobObject(job, JobObjectAssociateCompletionPortInformation, &link, sizeof link) ||
          !AssignProcessToJobObject(job, info.hProcess)) {
        if (port != nullptr) {
          CloseHandle(port);
          port = nullptr;
        }
        CloseHandle(job);
      }
    }
    ResumeThread(info.hThread);
    CloseHandle(info.hThread);
    if (port != nullptr) {
      DWORD message = 0;
      ULONG_PTR key = 0;
      LPOVERLAPPED detail = nullptr;
      while (GetQueuedCompletionStatus(port, &message, &key, &detail, INFINITE) &&
             message != JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO) {
      }
      CloseHandle(port);
      CloseHandle(job);
    }
    // Ended by now when the job reported; its exit code is the one passed on.
    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = 0;
    if (!GetExitCodeProcess(info.hProcess, &code)) {
      code = 0;
    }
    CloseHandle(info.hProcess);
    exitCode = code;
    return true;
  }

  bool Random(std::uint32_t& value) override { return RtlGenRandom(&value, sizeof value) != FALSE; }

  FolderHandle OpenFolder(FolderHandle parent, const char* name) override {
    auto* held = static_cast<HeldFolder*>(std::malloc(sizeof(HeldFolder)));
    if (held == nullptr) {
      return kNoFolder;
    }
    held->path = WidePath(parent != kNoFolder ? AsHeld(parent) : nullptr, name);
    if (held->path != nullptr) {
      // The link itself, never its target; no delete sharing.
      held->handle = CreateFileW(held->path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
      BY_HANDLE_FILE_INFORMATION info;
      if (held->handle != INVALID_HANDLE_VALUE) {
        if (GetFileInformationByHandle(held->handle, &info) &&
            (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ==
                FILE_ATTRIBUTE_DIRECTORY) {
          held->id = {info.dwVolumeSerialNumber,
                      (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
          return reinterpret_cast<FolderHandle>(held);
        }
        CloseHandle(held->handle);
      }
    }
    std::free(held->path);
    std::free(held);
    return kNoFolder;
  }

  void CloseFolder(FolderHandle folder) override {
    CloseHandle(AsHeld(folder)->handle);
    std::free(AsHeld(folder)->path);
    std::free(AsHeld(folder));
  }

  bool GetFolderId(FolderHandle folder, FolderId& id) override {
    id = AsHeld(folder)->id;
    return true;
  }

  FindHandle FindFirst(FolderHandle folder, FindEntry& entry) override {
    // folder + "\\*": every entry, whatever its attributes.
    wchar_t* pattern = WidePath(AsHeld(folder), "*");
    if (pattern == nullptr) {
      return kNoFind;
    }
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW(pattern, &data);
    std::free(pattern);
    if (h == INVALID_HANDLE_VALUE) {
      return kNoFind;
    }
    CopyFindData(data, entry);
    return reinterpret_cast<FindHandle>(h);
  }

  bool FindNext(FindHandle find, FindEntry& entry) override {
    WIN32_FIND_DATAW data;
    if (!FindNextFileW(reinterpret_cast<HANDLE>(find), &data)) {
      return false;
    }
    CopyFindData(data, entry);
    return true;
  }

  void FindClose(FindHandle find) override { ::FindClose(reinterpret_cast<HANDLE>(find)); }

  bool RemoveEntry(FolderHandle parent, const FindEntry& entry) override {
    wchar_t* path = WidePath(AsHeld(parent), entry.Name);
    if (path == nullptr) {
      return false;
    }
    // A junction or a link to a folder is removed as a folder: the link
    // goes, its target stays. A link to a file keeps the marks, which
    // belong to its target.
    BOOL removed = FALSE;
    if ((entry.Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      removed = RemoveDirectoryW(path);
    } else {
      if ((entry.Attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL);
      }
      removed = DeleteFileW(path);
    }
    std::free(path);
    return removed != FALSE;
  }

  void RemoveFolder(const char* path) override {
    // By its long form, as the removal walk opened it.
    wchar_t* wide = WidePath(nullptr, path);
    if (wide != nullptr) {
      RemoveDirectoryW(wide);
      std::free(wide);
    }
  }

  void Exit(int code) override { ExitProcess(static_cast<UINT>(code)); }
};

// Const, so that it lies with the read-only data (the Windows launcher then
// has no writable data section, 512 bytes less); it has no state, so no
// call through the reference below changes it.
const Win32Platform gPlatform;

} // namespace

Platform& SystemPlatform() noexcept { return const_cast<Win32Platform&>(gPlatform); }

} // namespace se
