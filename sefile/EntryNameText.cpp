// The texts of the name faults, kept apart from the rules: only sepack
// shows them, and the launcher's build leaves this file out.
#include "sefile/EntryName.hpp"

namespace se {

const char* NameFaultText(NameFault fault) noexcept {
  switch (fault) {
  case NameFault::None: return "is a bare file name";
  case NameFault::Empty: return "is empty";
  case NameFault::TooLong: return "is longer than 255 bytes";
  case NameFault::FolderReference: return "is a folder reference";
  case NameFault::ControlCharacter: return "contains a control character";
  case NameFault::Separator: return "contains a path separator";
  case NameFault::Colon: return "contains a drive or stream colon";
  case NameFault::ForbiddenCharacter: return "contains a character Windows does not allow in file names";
  case NameFault::TrailingDotOrSpace: return "ends in a dot or a space";
  case NameFault::DeviceName: return "is a reserved device name";
  }
  return "breaks the name rules";
}

} // namespace se
