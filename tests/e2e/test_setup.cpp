/* The installer that end-to-end tests pack as setup.exe. It records what it
 * saw into the file named by SE_E2E_REPORT (one "key=value" line each):
 *
 *   cwd=<current folder>
 *   cmdline=<its command line>
 *   package_r=1             the SE file could be opened for reading meanwhile
 *   package_rw=0|1          ... and for writing (Windows only)
 *   file=<name>:<size>      one line per entry of the current folder
 *   opened=<size>|-1        the file that SE_E2E_OPEN names, opened by that
 *                           (Unicode) name (Windows only)
 *
 * then leaves behind read-only, hidden and system files and nested folders
 * for the launcher's cleanup, and exits with SE_E2E_EXIT (default 0).
 *
 * With SE_E2E_WAIT set (POSIX) it then creates that file and sleeps for a
 * minute, so that a test can signal it (or the launcher) meanwhile.
 *
 * With SE_E2E_HANDOVER set it behaves like a bootstrapper: it starts a
 * second process and ends at once. That process waits a while, then reads
 * every file in the (inherited) current folder and writes to the file named
 * by SE_E2E_HANDOVER one line per file and a verdict:
 *
 *   file=<name>:<size>:<FNV-1a of its bytes, 8 hex digits>
 *   verdict=good|bad      good: at least one file, each read whole
 *
 * Built twice: with MinGW as a Windows GUI program (a console program would
 * get a console host process that keeps the work folder busy after it
 * ends), and natively. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

static void put(FILE* out, const char* key, const char* value) { fprintf(out, "%s=%s\n", key, value); }

/* Reads the file whole; its size and FNV-1a hash. Returns 0 when it cannot
 * be opened or read. */
static int read_whole(const char* name, unsigned long* size, unsigned long* hash) {
  FILE* f = fopen(name, "rb");
  unsigned char buf[4096];
  size_t n;
  unsigned long h = 2166136261UL;
  *size = 0;
  if (f == NULL) {
    return 0;
  }
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
    for (size_t i = 0; i < n; ++i) {
      h = ((h ^ buf[i]) * 16777619UL) & 0xFFFFFFFFUL;
    }
    *size += (unsigned long)n;
  }
  n = (size_t)ferror(f);
  fclose(f);
  *hash = h;
  return n == 0;
}

/* The second process of a handing-over installer: after a pause (long
 * enough for a launcher that waits only for its own child to delete the
 * folder) it reads every file of the folder and reports. */
static int check_folder_later(const char* verdict) {
  int files = 0;
  int bad = 0;
  FILE* out;
#ifdef _WIN32
  Sleep(1500);
#else
  usleep(1500 * 1000);
#endif
  out = fopen(verdict, "w");
  if (out == NULL) {
    return 98;
  }
#ifdef _WIN32
  {
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA("*", &data);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
          unsigned long size, hash = 0;
          const int ok = read_whole(data.cFileName, &size, &hash) && size == data.nFileSizeLow;
          fprintf(out, "file=%s:%lu:%08lx\n", data.cFileName, size, hash);
          ++files;
          bad += !ok;
        }
      } while (FindNextFileA(find, &data));
      FindClose(find);
    }
  }
#else
  {
    DIR* dir = opendir(".");
    struct dirent* d;
    while (dir != NULL && (d = readdir(dir)) != NULL) {
      struct stat st;
      if (lstat(d->d_name, &st) == 0 && S_ISREG(st.st_mode)) {
        unsigned long size, hash = 0;
        const int ok = read_whole(d->d_name, &size, &hash) && size == (unsigned long)st.st_size;
        fprintf(out, "file=%s:%lu:%08lx\n", d->d_name, size, hash);
        ++files;
        bad += !ok;
      }
    }
    if (dir != NULL) {
      closedir(dir);
    }
  }
#endif
  fprintf(out, "verdict=%s\n", files > 0 && bad == 0 ? "good" : "bad");
  fclose(out);
  return 0;
}

/* Starts the second process (this program again, with the word "handover")
 * and does not wait for it. */
static void hand_over(const char* verdict) {
#ifdef _WIN32
  char self[MAX_PATH];
  char cmd[MAX_PATH + 16];
  STARTUPINFOA si;
  PROCESS_INFORMATION pi;
  (void)verdict;
  GetModuleFileNameA(NULL, self, sizeof self);
  snprintf(cmd, sizeof cmd, "\"%s\" handover", self);
  memset(&si, 0, sizeof si);
  si.cb = sizeof si;
  if (CreateProcessA(self, cmd, NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) {
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
#else
  if (fork() == 0) {
    _exit(check_folder_later(verdict));
  }
#endif
}

static void make_file(const char* path, const char* text) {
  FILE* f = fopen(path, "wb");
  if (f != NULL) {
    fputs(text, f);
    fclose(f);
  }
}

int main(int argc, char** argv) {
  const char* report = getenv("SE_E2E_REPORT");
  const char* package = getenv("SE_E2E_PACKAGE");
  const char* code = getenv("SE_E2E_EXIT");
  const char* handover = getenv("SE_E2E_HANDOVER");
  FILE* out;
  char cwd[1024];
#ifdef _WIN32
  if (argc == 2 && strcmp(argv[1], "handover") == 0 && handover != NULL) {
    return check_folder_later(handover);
  }
#endif
  out = report != NULL ? fopen(report, "w") : NULL;
  if (out == NULL) {
    return 99;
  }
#ifdef _WIN32
  GetCurrentDirectoryA(sizeof cwd, cwd);
  put(out, "cwd", cwd);
  put(out, "cmdline", GetCommandLineA());
  if (package != NULL) {
    /* Read and write sharing, as the launcher grants; a running program's
     * file cannot be opened for writing on Windows whatever the sharing. */
    const DWORD modes[2] = {GENERIC_READ, GENERIC_READ | GENERIC_WRITE};
    const char* keys[2] = {"package_r", "package_rw"};
    for (int i = 0; i < 2; ++i) {
      HANDLE h = CreateFileA(package, modes[i], FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, NULL);
      put(out, keys[i], h != INVALID_HANDLE_VALUE ? "1" : "0");
      if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
      }
    }
  }
  {
    /* The name as the user would type it: the launcher, which creates the
     * files through the ANSI functions, must have stored it so. */
    wchar_t name[MAX_PATH];
    if (GetEnvironmentVariableW(L"SE_E2E_OPEN", name, MAX_PATH) > 0) {
      HANDLE h = CreateFileW(name, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
      fprintf(out, "opened=%ld\n", h != INVALID_HANDLE_VALUE ? (long)GetFileSize(h, NULL) : -1L);
      if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
      }
    }
  }
  {
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA("*", &data);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        if (strcmp(data.cFileName, ".") != 0 && strcmp(data.cFileName, "..") != 0) {
          fprintf(out, "file=%s:%lu\n", data.cFileName, (unsigned long)data.nFileSizeLow);
        }
      } while (FindNextFileA(find, &data));
      FindClose(find);
    }
  }
  make_file("left_readonly.txt", "r");
  SetFileAttributesA("left_readonly.txt", FILE_ATTRIBUTE_READONLY);
  make_file("left_hidden_system.dat", "hs");
  SetFileAttributesA("left_hidden_system.dat", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  CreateDirectoryA("left_dir", NULL);
  CreateDirectoryA("left_dir\\nested", NULL);
  make_file("left_dir\\nested\\deep.txt", "d");
  SetFileAttributesA("left_dir\\nested\\deep.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
  SetFileAttributesA("left_dir", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
#else
  if (getcwd(cwd, sizeof cwd) == NULL) {
    cwd[0] = 0;
  }
  put(out, "cwd", cwd);
  fputs("cmdline=", out);
  for (int i = 0; i < argc; ++i) {
    fprintf(out, i == 0 ? "%s" : " %s", argv[i]);
  }
  fputs("\n", out);
  if (package != NULL) {
    /* Linux never lets a running program's file be opened for writing
     * (ETXTBSY), so here the test can only show that it stays readable. */
    int fd = open(package, O_RDONLY);
    put(out, "package_r", fd >= 0 ? "1" : "0");
    if (fd >= 0) {
      close(fd);
    }
  }
  {
    DIR* dir = opendir(".");
    struct dirent* d;
    while (dir != NULL && (d = readdir(dir)) != NULL) {
      struct stat st;
      if (strcmp(d->d_name, ".") != 0 && strcmp(d->d_name, "..") != 0 && lstat(d->d_name, &st) == 0) {
        fprintf(out, "file=%s:%lu\n", d->d_name, (unsigned long)st.st_size);
      }
    }
    if (dir != NULL) {
      closedir(dir);
    }
  }
  make_file("left_readonly.txt", "r");
  chmod("left_readonly.txt", 0400);
  make_file(".left_hidden", "h");
  mkdir("left_dir", 0700);
  mkdir("left_dir/nested", 0700);
  make_file("left_dir/nested/deep.txt", "d");
  chmod("left_dir/nested/deep.txt", 0400);
  {
    /* A link out of the work folder: the cleanup must remove the link and
     * leave what it points to alone. */
    const char* outside = getenv("SE_E2E_OUTSIDE");
    if (outside != NULL) {
      if (symlink(outside, "left_link") != 0) {
        fputs("symlink failed\n", out);
      }
    }
  }
#endif
  fclose(out);
  if (handover != NULL) {
    hand_over(handover);
  }
#ifndef _WIN32
  {
    const char* wait = getenv("SE_E2E_WAIT");
    if (wait != NULL) {
      make_file(wait, "waiting");
      sleep(60);
    }
  }
#endif
  return code != NULL ? atoi(code) : 0;
}
