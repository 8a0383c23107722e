#pragma once
// What the launcher tests share: the demo package (setup.exe and a readme
// behind the question "Install the demo?"), a run of the launcher to its
// end, and a look into the scripted platform's temporary folder.
#include <string>
#include <vector>

#include "launcher/Extractor_U1.hpp"
#include "rtl/Exception.hpp"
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

// How a run of the launcher ended: its exit code, or the error that ended it.
struct RunEnd {
  int exitCode = -1;
  bool raised = false;
  se::ErrorKind kind{};
  std::string message;
};

// Runs the launcher and records in end how the run ended.
inline void RunToEnd(se::TExtractor& extractor, RunEnd& end) {
  try {
    end.exitCode = extractor.Run();
  } catch (const se::Exception& e) {
    end.raised = true;
    end.kind = e.Kind();
    end.message = e.what();
  }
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
