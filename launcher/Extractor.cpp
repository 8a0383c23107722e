// The launcher's program entry and its top-level error report.
//
// The launcher is built without C++ exceptions: an error raised anywhere in
// the run (a file that cannot be opened or created, a short read, memory
// exhaustion) lands in se::Raise below, which removes the work folder (the
// one registered cleanup), shows the report and ends the process with exit
// code 1.
#include "launcher/ErrorReport.hpp"
#include "launcher/Extractor_U1.hpp"
#include "platform/Platform.hpp"
#include "rtl/Errors.hpp"

namespace se {

void Raise(ErrorKind kind, const char* message) {
  // The caller's return address: the code location that raised the error.
  const auto where = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  // The work folder and what the run wrote into it go before the report.
  RunRaiseCleanup();
  Platform& platform = SystemPlatform();
  char own[4096];
  const char* module = platform.OwnPath(own, sizeof own) ? FileNamePart(own) : "";
  char text[kReportMaxLength + 1];
  FormatErrorReport(text, ErrorKindName(kind), module, static_cast<std::uint32_t>(where - platform.ImageBase()),
                    message);
  platform.ShowBox(text, kCaptionReport, kReportFlags);
  platform.Exit(kExitReport);
  __builtin_unreachable(); // Exit does not return, whatever the override says
}

} // namespace se

// A pure virtual call cannot happen here (every platform object is
// complete); defining the hook keeps the runtime's terminate machinery, and
// its size, out of the launcher.
extern "C" void __cxa_pure_virtual() { se::SystemPlatform().Exit(se::kExitReport); }

namespace {

// The record mark (sefile/SEFile.hpp): sepack create finds it by its tag in
// the copy of this image that heads a package, and sets it there when it
// writes a checksum record. The image is loaded from the package, so this
// object holds what the package's copy holds; it is read through a volatile
// pointer, because its value is not the one it is built with (the object
// itself is not volatile, so that it lies with the read-only data: a
// section of its own would cost the Windows launcher 512 bytes). constinit:
// it must be in the image as bytes, never made by start-up code (there is
// none in the Windows build).
constinit const se::RecordMarkBytes kRecordMark = se::BuiltRecordMark();

// Creates the one TExtractor, runs it and returns the exit code.
int LauncherMain() {
  se::Platform& platform = se::SystemPlatform();
  // Before anything can load a DLL: never from the folder the SE file was
  // downloaded to.
  platform.RestrictDllSearch();
  se::TExtractor extractor(platform);
  extractor.mark.Carries = se::ReadRecordMark(static_cast<const volatile std::uint8_t*>(kRecordMark.Bytes)).Carries;
  return extractor.Run();
}

} // namespace

int main() { return LauncherMain(); }

// The Windows build's process entry (linked with -nostartfiles -e): the
// launcher needs none of the C runtime's start-up work (no arguments, no
// static constructors, no stdio), and leaving it out keeps the program
// small. It never returns: the platform ends the process.
extern "C" void SeStartup() { se::SystemPlatform().Exit(LauncherMain()); }
