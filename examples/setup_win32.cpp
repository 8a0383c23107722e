// The demo installer: the program an SE file starts after expanding its
// entries. It only shows where it runs from and ends with exit code 0, which
// the launcher passes on as its own.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  char folder[MAX_PATH] = "?";
  GetCurrentDirectoryA(MAX_PATH, folder);
  char text[MAX_PATH + 200];
  wsprintfA(text,
            "Hello from the demo installer.\n\nThis is setup.exe, started by the SE launcher from its work "
            "folder:\n%s\n\nreadme.txt lies beside it. The folder is removed when you press OK.",
            folder);
  MessageBoxA(nullptr, text, "Demo setup", MB_OK | MB_ICONINFORMATION);
  return 0;
}
