// Property: whatever file the launcher finds as its own, the whole run (the
// SE reader, the question answered Yes, the work folder, every entry
// expanded, setup.exe started, the cleanup) reads nothing outside the file,
// writes nothing but bare file names straight into its work folder, and
// when it returns leaves the temporary folder as it found it. Errors that
// end the run through the top-level report (a block past the end of the
// file, say) are allowed; crashes, hangs and sanitizer reports are not.
// The run goes through the scripted platform of the unit tests, in memory,
// with the size above which entries are streamed lowered into the inputs'
// range (fuzz_launcher.hpp).
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.hpp"
#include "fuzz/fuzz_launcher.hpp"
#include "launcher/Extractor_U1.hpp"
#include "rtl/Exception.hpp"
#include "tests/launcher/FakePlatform.hpp"
#include "tests/sefile/SEBuilder.hpp"

namespace {

// Files above this take the fuzzer's time without reaching any other code:
// every size in the layout is checked against the file's own size, and a
// block expands to at most 48 times its size.
constexpr std::size_t kMaxFile = 1 << 16;

bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxFile) {
    return -1;
  }
  setest::FakePlatform fake;
  fake.SetOwnFile(std::string(reinterpret_cast<const char*>(data), size));
  fake.answers = {se::kIdYes};
  se::TExtractor extractor(fake);
  extractor.largeEntry = fuzz::kLauncherLargeEntry;
  // The launcher's record mark as a real launcher would hold it: the one in
  // its own image, when the input has one (set or not).
  setest::MemoryReader reader(std::string(reinterpret_cast<const char*>(data), size));
  (void)se::FindRecordMark(reader, reader.Size(), extractor.mark);
  bool returned = false;
  int code = -1;
  try {
    code = extractor.Run();
    returned = true;
  } catch (const se::Exception&) {
    // the top-level error report
  } catch (const setest::ExitCalled&) {
    // the process ended on its own
  }
  FUZZ_CHECK(!fake.readOutside, "the run reads only inside its own file");

  const std::string work = extractor.FWorkDir;
  // An entry saved whole ("SaveToFile PATH SIZE") or streamed ("OpenWrite PATH").
  for (const std::string& call : fake.CallsOf({"SaveToFile", "OpenWrite"})) {
    const bool saved = StartsWith(call, "SaveToFile ");
    const std::string path = call.substr(call.find(' ') + 1);
    FUZZ_CHECK(!work.empty() && StartsWith(path, work + "\\"), "files are written only into the work folder");
    const std::string name =
        path.substr(work.size() + 1, saved ? path.rfind(' ') - work.size() - 1 : std::string::npos);
    FUZZ_CHECK(!name.empty() && name.find('\\') == std::string::npos && name.find('/') == std::string::npos &&
                   name.find(':') == std::string::npos && name != "." && name != "..",
               "every file written is a bare file name");
  }
  if (returned) {
    FUZZ_CHECK(fake.OpenWrites() == 0, "every file streamed into is closed");
    // The scripted setup.exe exits with 0, as does a declined run.
    FUZZ_CHECK(code == 0 || code == se::kExitNotValid || code == se::kExitExtractFailed ||
                   code == se::kExitSetupNotStarted,
               "the run ends with one of the launcher's exit codes");
    for (const auto& [path, node] : fake.fs) {
      FUZZ_CHECK(path == "C:\\TEMP" || !StartsWith(path, fake.tempPath),
                 "a run that returns leaves nothing in the temporary folder");
    }
  }
  return 0;
}
