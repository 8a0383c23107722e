/* Starts a program as a user's click does and, before it runs a single
 * instruction of its own, renames it away (to PROGRAM.started, where it
 * goes on running from) and another file onto its path: what someone racing
 * the start of a package does to have another one installed in its place.
 * Then lets it run, waits for it and exits with its exit code.
 *
 *   swap_start OTHER PROGRAM
 *
 * Exit codes of its own: 90 the program could not be started, 91 the files
 * could not be swapped (the program is then ended unrun). */
#include <windows.h>

#include <stdio.h>

int main(int argc, char** argv) {
  STARTUPINFOA startup;
  PROCESS_INFORMATION info;
  char moved[MAX_PATH];
  DWORD code = 0;
  if (argc != 3) {
    return 2;
  }
  memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  if (!CreateProcessA(argv[2], NULL, NULL, NULL, FALSE, CREATE_SUSPENDED, NULL, NULL, &startup, &info)) {
    return 90;
  }
  snprintf(moved, sizeof moved, "%s.started", argv[2]);
  if (!MoveFileA(argv[2], moved) || !MoveFileA(argv[1], argv[2])) {
    TerminateProcess(info.hProcess, 91);
    return 91;
  }
  ResumeThread(info.hThread);
  WaitForSingleObject(info.hProcess, INFINITE);
  GetExitCodeProcess(info.hProcess, &code);
  return (int)code;
}
