#pragma once
// What the launcher tests share: the demo package (setup.exe and a readme
// behind the question "Install the demo?") and a look into the scripted
// platform's temporary folder.
#include <string>
#include <vector>

#include "tests/launcher/FakePlatform.hpp"
#include "tests/sefile/SEBuilder.hpp"

namespace setest {

inline const std::string kSetupBytes = "MZ pretend installer";
inline const std::string kReadmeBytes = "read me\r\nplease\r\n";

inline SE Demo(bool checksums = false) {
  SE se;
  se.entries = {{"setup.exe", Block(kSetupBytes), {}, {}}, {"readme.txt", Block(kReadmeBytes), {}, {}}};
  se.prompt = "Install the demo?";
  se.checksums = checksums;
  return se;
}

// Everything under the temporary folder.
inline std::vector<std::string> TempContents(const FakePlatform& fake) {
  std::vector<std::string> out;
  for (const auto& [path, node] : fake.fs) {
    if (path.rfind(fake.tempPath, 0) == 0) {
      out.push_back(path);
    }
  }
  return out;
}

} // namespace setest
