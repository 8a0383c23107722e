// The demo installer for the native launcher: the program an SE file starts
// after expanding its entries. It prints where it runs from and the readme
// beside it, and ends with exit code 0, which the launcher passes on.
#include <unistd.h>

#include <cstdio>

int main() {
  char folder[4096] = "?";
  if (getcwd(folder, sizeof folder) == nullptr) {
    folder[0] = '?';
    folder[1] = '\0';
  }
  std::printf("Hello from the demo installer.\n\nThis is setup.exe, started by the SE launcher from its work "
              "folder:\n%s\n\nreadme.txt beside it says:\n\n",
              folder);
  if (std::FILE* readme = std::fopen("readme.txt", "rb")) {
    char buffer[512];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, readme)) > 0) {
      std::fwrite(buffer, 1, n, stdout);
    }
    std::fclose(readme);
  }
  std::printf("\nThe work folder is removed when this program ends.\n");
  return 0;
}
