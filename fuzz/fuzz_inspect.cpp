// Property: whatever file sepack is given to inspect, list, list --json,
// test and extract end with a result or one clear error (never a crash, a
// hang or a sanitizer report); extract writes only plain files straight
// into its folder; and a file that test passes, extract expands whole.
// The commands run in-process on the input in memory (as the file
// "input.se"); extract writes into a private temporary folder. Their
// standard output is thrown away.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "fuzz/fuzz_check.hpp"
#include "sepack/Commands.hpp"
#include "sepack/SEInput.hpp"

namespace {

// Files above this take the fuzzer's time without reaching any other code:
// every size in the layout is checked against the file's own size, and a
// block expands to at most 48 times its size.
constexpr std::size_t kMaxFile = 1 << 16;

std::string g_folder; // the private folder, holding out/ during a run

// Runs a command as main.cpp does: an error that stops it is exit code 1.
template <class Command>
int Guarded(Command command) {
  try {
    return command();
  } catch (const std::exception&) {
    return 1;
  }
}

// Empties and removes the extraction folder; returns how many plain files
// it held. Anything else in it (a folder, a link) breaks the property.
int ClearOut(const std::string& out) {
  DIR* dir = opendir(out.c_str());
  if (dir == nullptr) {
    return 0;
  }
  int files = 0;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") {
      continue;
    }
    std::string path = out;
    path += '/';
    path += name;
    struct stat st {};
    FUZZ_CHECK(lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode), "extract writes only plain files");
    unlink(path.c_str());
    ++files;
  }
  closedir(dir);
  rmdir(out.c_str());
  return files;
}

// Nothing but the extraction folder appears in the private folder: no entry
// name reaches outside out/.
void CheckFolder() {
  DIR* dir = opendir(g_folder.c_str());
  FUZZ_CHECK(dir != nullptr, "the private folder stays");
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    FUZZ_CHECK(name == "." || name == ".." || name == "out", "extract writes nothing outside its folder");
  }
  closedir(dir);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* temp = std::getenv("TMPDIR");
  std::string pattern = std::string(temp != nullptr && *temp != '\0' ? temp : "/tmp") + "/fuzz_inspect.XXXXXX";
  FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr, "a private temporary folder can be made");
  g_folder = pattern;
  std::atexit([] {
    ClearOut(g_folder + "/out");
    rmdir(g_folder.c_str());
  });
  // The listings are not looked at; their errors on standard error are few.
  FUZZ_CHECK(std::freopen("/dev/null", "w", stdout) != nullptr, "standard output can be thrown away");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxFile) {
    return -1;
  }
  const std::string out = g_folder + "/out";
  sepack::SEInput input("input.se", {data, size});

  sepack::ListOptions list;
  Guarded([&] { return sepack::RunList(list, input); });
  list.Format = sepack::ListFormat::Json;
  Guarded([&] { return sepack::RunList(list, input); });

  const sepack::TestOptions test;
  const int tested = Guarded([&] { return sepack::RunTest(test, input); });

  sepack::ExtractOptions extract;
  extract.Folder = out;
  const int extracted = Guarded([&] { return sepack::RunExtract(extract, input); });
  std::fflush(stdout);
  CheckFolder();
  ClearOut(out);
  FUZZ_CHECK(tested != 0 || extracted == 0, "a file that test passes, extract expands whole");
  return 0;
}
