#pragma once
// Runtime errors shared by the codec, the SE-file reader and the launcher.
//
// Every cold failure goes through Raise(). What Raise() does is chosen at
// link time: programs built with C++ exceptions (sepack, the tests) link
// ErrorsThrow.cpp, which throws se::Exception of the kind; the
// launcher, built without exceptions, links its own definition, which shows
// the top-level error report and ends the process. Hot paths never call it.

namespace se {

enum class ErrorKind : unsigned char {
  OutOfMemory,  // a buffer for a prompt or a name could not be obtained
  ReadError,    // a stream copy ran past the end of its source
  StreamError,  // a memory stream could not grow
  FOpenError,   // a file could not be opened
  FCreateError, // a file could not be created
  WriteError,   // a file could not be written in full
  LzhError,     // the coder's working tables could not be obtained or released
  FormatError,  // an SE file breaks the layout's limits
};

// The class name that the top-level error report prints for a kind
// ("EReadError", "ElzhException", ...).
[[nodiscard]] const char* ErrorKindName(ErrorKind kind) noexcept;

// Raises an error of the given kind; message is copied before it returns
// control to anything else. Never returns.
[[noreturn]] void Raise(ErrorKind kind, const char* message);

// The one action that Raise runs before it reports or throws an error that
// ends the run: the launcher registers the removal of its work folder here,
// so no error leaves a half-written folder behind. A later call replaces
// the action; null clears it. (ElzhException, which the codec object
// catches, never runs it.)
using RaiseCleanupProc = void (*)(void* context);
void SetRaiseCleanup(RaiseCleanupProc proc, void* context) noexcept;
// Runs the registered action, if any, once: it is cleared first, so an error
// raised inside it does not run it again.
void RunRaiseCleanup() noexcept;

// Registers an action for as long as it is in scope.
class RaiseCleanupScope {
public:
  RaiseCleanupScope(RaiseCleanupProc proc, void* context) noexcept { SetRaiseCleanup(proc, context); }
  ~RaiseCleanupScope() { SetRaiseCleanup(nullptr, nullptr); }
  RaiseCleanupScope(const RaiseCleanupScope&) = delete;
  RaiseCleanupScope& operator=(const RaiseCleanupScope&) = delete;
};

// The fixed message texts.
inline constexpr const char* kMsgOutOfMemory = "Out of memory";
inline constexpr const char* kMsgStreamRead = "Stream read error";
inline constexpr const char* kMsgStreamWrite = "Stream write error";
inline constexpr const char* kMsgStreamGrow = "Out of memory while expanding memory stream";

} // namespace se
