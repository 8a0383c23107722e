/* The installer that end-to-end tests pack as setup.exe. It records what it
 * saw into the file named by SE_E2E_REPORT (one "key=value" line each):
 *
 *   cwd=<current folder>
 *   cmdline=<its command line>
 *   package_r=1             the SE file could be opened for reading meanwhile
 *   package_rw=0|1          ... and for writing (Windows only)
 *   file=<name>:<size>      one line per entry of the current folder
 *
 * then leaves behind read-only, hidden and system files and nested folders
 * for the launcher's cleanup, and exits with SE_E2E_EXIT (default 0).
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
  FILE* out = report != NULL ? fopen(report, "w") : NULL;
  char cwd[1024];
  if (out == NULL) {
    return 99;
  }
#ifdef _WIN32
  (void)argc;
  (void)argv;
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
  return code != NULL ? atoi(code) : 0;
}
