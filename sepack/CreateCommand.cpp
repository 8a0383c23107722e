// sepack create: a launcher stub, the inputs as entries, and the trailer.
//
// Every check that can refuse the package runs before the output is opened,
// and the output is written under a temporary name beside OUT and renamed at
// the end, so a refusal or a failure halfway leaves nothing behind. Nothing
// varies between runs (no time stamps, no ordering by the file system), so
// the same inputs always give the same bytes.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "rtl/MemoryStream.hpp"
#include "sefile/SEFile.hpp"
#include "sefile/SEWriter.hpp"
#include "sepack/CodePage.hpp"
#include "sepack/Commands.hpp"
#include "sepack/EntryNameRules.hpp"
#include "sepack/EntryNameSet.hpp"
#include "sepack/FileIO.hpp"
#include "sepack/PackEntries.hpp"
#include "sepack/Progress.hpp"
#include "sepack/Text.hpp"
#include "sepack/WindowsResources.hpp"

namespace sepack {

namespace {

constexpr const char* kDefaultStubName = "selaunch.exe";
constexpr const char* kNativeStubName = "selaunch";

struct InputFile {
  std::string Name;  // the entry name, as stored (in the package's code page)
  std::string Given; // the entry name as given (UTF-8), for messages
  std::string Path;  // where its bytes come from
  std::int64_t Size = 0;
};

// INPUT is NAME=PATH or a PATH whose base name is the entry name. The name
// ends at the first '=', so a PATH may contain '=' (write NAME=PATH then)
// but a NAME cannot.
InputFile ParseInput(const std::string& argument) {
  InputFile input;
  const std::size_t equals = argument.find('=');
  if (equals == std::string::npos) {
    input.Path = argument;
    input.Name = io::BaseName(argument);
  } else {
    input.Name = argument.substr(0, equals);
    input.Path = argument.substr(equals + 1);
  }
  if (input.Path.empty()) {
    throw Failure("'" + argument + "': no file given (write NAME=PATH or PATH)");
  }
  return input;
}

// The size of the regular file at path, which must fit in one entry.
std::int64_t InputSize(const std::string& path) {
  os::File file;
  if (!file.OpenRead(path)) {
    throw Failure(path + ": " + file.Error());
  }
  if (os::Kind(path) != os::FileKind::Regular) {
    throw Failure(path + ": is not a regular file");
  }
  const std::int64_t size = file.Size();
  if (size < 0) {
    throw Failure(path + ": " + file.Error());
  }
  if (size > lzh::kMaxBlockInput) {
    throw Failure(path + ": is larger than " + std::to_string(lzh::kMaxBlockInput) +
                  " bytes, the largest entry that every reader can expand");
  }
  return size;
}

std::vector<InputFile> CheckedInputs(const CreateOptions& options) {
  std::vector<InputFile> inputs;
  EntryNameSet names;
  for (const std::string& argument : options.Inputs) {
    InputFile input = ParseInput(argument);
    // Before the name: a folder given as "payload/" or "payload\" has an
    // empty base name, and the folder is what is wrong.
    if (os::Kind(input.Path) == os::FileKind::Directory) {
      throw Failure(input.Path + ": is a folder; the launcher creates no folders, so give its files one by one");
    }
    input.Given = input.Name;
    // The rules apply to the bytes the launcher gets, as it applies them.
    input.Name = EncodeText(input.Given, options.CodePage, "entry name '" + Printable(input.Given) + "'");
    if (const char* problem = EntryNameProblem(input.Name)) {
      // A character may become a byte the rules refuse (0x5C, the
      // backslash, ends many a two-byte character of code page 932).
      const std::string stored = EntryNameProblem(input.Given) == nullptr
                                     ? " once stored in code page " + std::to_string(options.CodePage)
                                     : "";
      throw Failure("entry name '" + Printable(input.Given) + "' " + problem + stored +
                    "; the launcher could not create it as a file (rename it with NAME=PATH)");
    }
    if (input.Name.size() > kMaxUsualWorkName) {
      const std::string problem =
          "entry name '" + Printable(input.Name) + "' is " + std::to_string(input.Name.size()) +
          " bytes long: in a usual temporary folder (C:\\Users\\<20-character user name>\\AppData\\Local\\Temp\\se_"
          "4294967295\\) its path would pass MAX_PATH (260), and the launcher could not create it; names up to " +
          std::to_string(kMaxUsualWorkName) + " bytes are safe";
      if (options.Overwrite == OverwriteMode::No) {
        throw Failure(problem + " (--force packs it anyway)");
      }
      std::fprintf(stderr, "sepack: warning: %s\n", problem.c_str());
    }
    if (const auto earlier = names.Add(input.Name, inputs.size())) {
      throw Failure("entry names '" + Printable(inputs[*earlier].Given) + "' and '" + Printable(input.Given) +
                    "' name the same file on Windows");
    }
    input.Size = InputSize(input.Path);
    inputs.push_back(std::move(input));
  }
  if (options.RequireSetup == RequireSetupMode::Yes) {
    bool found = false;
    for (const InputFile& input : inputs) {
      found = found || SameEntryName(input.Name, kSetupName);
    }
    if (!found) {
      throw Failure("no entry named setup.exe: the launcher would have nothing to start "
                    "(add one, e.g. setup.exe=PATH, or use --no-setup)");
    }
  }
  return inputs;
}

// The folders a sepack run without --stub looks in for its stub, in order:
// its own folder (a build's dist/, the unpacked Windows zip), then
// ../lib/sepack beside it (an installed tree: /usr/bin/sepack with
// /usr/lib/sepack/selaunch.exe; sepack/CMakeLists.txt installs the stubs
// there). self is the program's own full path, symbolic links resolved.
std::vector<std::string> StubFolders(const std::string& self) {
  const std::string folder = io::ParentFolder(self);
  return {folder, io::JoinPath(io::JoinPath(io::ParentFolder(folder), "lib"), "sepack")};
}

// The first of name in the folders that exists, or "".
std::string FindInFolders(const std::vector<std::string>& folders, const char* name) {
  for (const std::string& folder : folders) {
    std::string path = io::JoinPath(folder, name);
    if (os::Kind(path) != os::FileKind::Missing) {
      return path;
    }
  }
  return {};
}

std::string StubPath(const CreateOptions& options) {
  if (options.Stub) {
    return *options.Stub;
  }
  const std::string self = os::ProgramPath();
  if (self.empty()) {
    throw Failure("cannot tell where sepack is installed, so cannot find selaunch.exe; give --stub FILE");
  }
  const std::vector<std::string> folders = StubFolders(self);
  std::string stub = FindInFolders(folders, kDefaultStubName);
  if (stub.empty()) {
    // The Windows launcher is the default even beside a native sepack: an
    // SE file is a Windows installer unless asked otherwise. Say how to ask.
    std::string tried;
    for (std::size_t i = 0; i < folders.size(); ++i) {
      tried += (i == 0 ? "" : i + 1 == folders.size() ? " and " : ", ") + io::JoinPath(folders[i], kDefaultStubName);
    }
    const std::string native = FindInFolders(folders, kNativeStubName);
    const std::string hint = native.empty() ? "" : "; --stub " + native + " makes a package for this system";
    throw Failure("no launcher stub: looked for " + tried + " (build the win32 preset, or give --stub FILE" + hint +
                  ")");
  }
  return stub;
}

// The prompt as stored: in the package's code page, line breaks as CR LF.
// A prompt file's final line
// break is dropped (text files end in one; the box would show an empty last
// line). A zero byte is refused: the box would show only the text before it.
std::string StoredPrompt(const CreateOptions& options) {
  std::string text;
  if (options.PromptFile) {
    const io::FileBytes bytes = io::ReadWholeFile(*options.PromptFile);
    text.assign(bytes.begin(), bytes.end());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
      text.pop_back();
    }
  } else if (options.Prompt) {
    text = *options.Prompt;
  }
  if (text.find('\0') != std::string::npos) {
    throw Failure("the prompt contains a zero byte; the launcher would show only the text before it");
  }
  return EncodeText(PromptWithCrLf(text), options.CodePage, "the prompt");
}

// The launcher stub as it heads the package: its record mark set to the
// version of the checksum record that follows it, so that its launcher and
// sepack refuse the package once that record is lost or damaged; and its
// PE checksum, which the appended payload makes wrong in any case, cleared
// (0: not set, which Windows accepts for programs; signing tools set it).
// A stub without a mark (another launcher) is used as it is, with a
// warning: its packages cannot tell a lost record from none.
std::vector<std::uint8_t> MarkedStub(std::vector<std::uint8_t> stub, const std::string& stubPath) {
  std::size_t count = 0;
  const std::int64_t at = se::FindRecordMarkTag(stub.data(), stub.size(), &count);
  if (count == 0) {
    std::fprintf(stderr, "sepack: warning: the launcher stub carries no record mark: its launcher cannot tell a "
                         "package whose checksum record is lost from one made without\n");
    return stub;
  }
  if (count > 1) {
    throw Failure(stubPath + ": holds the record mark " + std::to_string(count) +
                  " times; the one its launcher reads cannot be told");
  }
  if (at + se::kRecordMarkSize > static_cast<std::int64_t>(stub.size()) ||
      at + se::kRecordMarkSize > se::kRecordMarkWindow) {
    throw Failure(stubPath + ": its record mark is cut short or lies past the first " +
                  std::to_string(se::kRecordMarkWindow >> 20) + " MiB, where readers look for it");
  }
  std::uint8_t* mark = stub.data() + at;
  if (se::ReadRecordMark(mark).Reads < se::kChecksumVersion) {
    throw Failure(stubPath + ": its launcher reads checksum records up to version " +
                  std::to_string(se::ReadRecordMark(mark).Reads) + ", older than the version " +
                  std::to_string(se::kChecksumVersion) + " that sepack writes");
  }
  mark[14] = static_cast<std::uint8_t>(se::kChecksumVersion);
  mark[15] = static_cast<std::uint8_t>(se::kChecksumVersion >> 8);
  // The PE checksum field: at the same place in PE32 and PE32+ headers.
  if (stub.size() >= 64 && stub[0] == 'M' && stub[1] == 'Z') {
    const std::int64_t pe = se::GetLE32(stub.data() + 0x3C);
    constexpr std::int64_t kChecksumField = 4 + 20 + 64;
    if (pe > 0 && pe + kChecksumField + 4 <= static_cast<std::int64_t>(stub.size()) &&
        std::memcmp(stub.data() + pe, "PE\0\0", 4) == 0) {
      se::PutLE32(stub.data() + pe + kChecksumField, 0);
    }
  }
  return stub;
}

// Writes the packed entries as they come and keeps their CRCs.
class EntryWriter final : public EntryBlockSink {
public:
  EntryWriter(se::SEWriter& writer, const std::vector<InputFile>& inputs, std::vector<std::uint32_t>& crcs) noexcept
      : writer_(writer), inputs_(inputs), crcs_(crcs) {}

  void BeginBlock(std::size_t index) override { writer_.BeginEntry(inputs_[index].Name); }
  void BlockBytes(std::span<const std::uint8_t> bytes) override { writer_.EntryBytes(bytes); }
  void EndBlock(std::size_t index, std::uint32_t crc) override {
    writer_.EndEntry();
    crcs_[index] = crc;
  }

private:
  se::SEWriter& writer_;
  const std::vector<InputFile>& inputs_;
  std::vector<std::uint32_t>& crcs_;
};

} // namespace

int RunCreate(const CreateOptions& options) {
  const std::vector<InputFile> inputs = CheckedInputs(options);
  if (inputs.size() > 0x7FFFFFFF) {
    throw Failure("too many inputs");
  }
  if (os::Kind(options.Output) == os::FileKind::Directory) {
    throw Failure(options.Output + ": is a folder");
  }
  // LinkKind: a dangling symbolic link counts as existing too.
  if (os::LinkKind(options.Output) != os::FileKind::Missing && options.Overwrite == OverwriteMode::No) {
    throw Failure(options.Output + ": already exists (use --force to overwrite it)");
  }
  const std::string stubPath = StubPath(options);
  const io::FileBytes stubFile = io::ReadWholeFile(stubPath);
  if (stubFile.empty()) {
    throw Failure(stubPath + ": is empty; the stub must be the launcher program");
  }
  const std::string prompt = StoredPrompt(options);
  const ResourceEdits edits{options.Icon, options.VersionInfo, options.ExecutionLevel};
  // The mark is set last, in the stub as it is finally written.
  const std::vector<std::uint8_t> stub = MarkedStub(EditedStub(stubFile, edits, stubPath), stubPath);

  std::int64_t total = 0;
  for (const InputFile& input : inputs) {
    total += input.Size;
  }
  ProgressBar progress(total, os::StderrIsTerminal());

  // The checksum record stands before the payload: its place is kept, and
  // it is filled in at the end with the CRCs taken while the entries were
  // packed (so each input is read once) and the trailer's CRC.
  io::OutputFile out(options.Output, io::FileMode::Program);
  se::SEWriter writer(out);
  writer.WriteImage(stub);
  writer.ReserveChecksums(static_cast<std::int32_t>(inputs.size()));
  writer.BeginPayload(static_cast<std::int32_t>(inputs.size()));
  std::vector<EntryFile> files;
  files.reserve(inputs.size());
  for (const InputFile& input : inputs) {
    files.push_back({input.Name, input.Path, input.Size});
  }
  std::vector<std::uint32_t> crcs(inputs.size());
  EntryWriter entries(writer, inputs, crcs);
  PackEntries(files, options.Threads, progress, entries);
  writer.PatchChecksums(crcs);
  writer.Finish(prompt);
  progress.Finish();
  out.Commit(options.Overwrite == OverwriteMode::Yes ? io::Replace::Yes : io::Replace::No, io::Sync::Yes);

  std::printf("%s: %lld %s, %lld bytes (launcher %lld, packed from %lld bytes)\n", Printable(options.Output).c_str(),
              static_cast<long long>(inputs.size()), inputs.size() == 1 ? "entry" : "entries",
              static_cast<long long>(writer.Size()), static_cast<long long>(stub.size()),
              static_cast<long long>(total));
  return 0;
}

} // namespace sepack
