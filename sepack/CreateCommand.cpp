// sepack create: a launcher stub, the inputs as entries, and the trailer.
//
// Every check that can refuse the package runs before the output is opened,
// and the output is written under a temporary name beside OUT and renamed at
// the end, so a refusal or a failure halfway leaves nothing behind. Nothing
// varies between runs (no time stamps, no ordering by the file system), so
// the same inputs always give the same bytes.
#include <cstdio>

#include "rtl/MemoryStream.hpp"
#include "sefile/SEFile.hpp"
#include "sefile/SEWriter.hpp"
#include "sepack/Commands.hpp"
#include "sepack/EntryName.hpp"
#include "sepack/EntryNameSet.hpp"
#include "sepack/FileIO.hpp"
#include "sepack/PackEntries.hpp"
#include "sepack/Progress.hpp"
#include "sepack/Text.hpp"

namespace sepack {

namespace {

constexpr const char* kDefaultStubName = "selaunch.exe";
constexpr const char* kNativeStubName = "selaunch";

struct TInput {
  std::string Name; // the entry name, as stored
  std::string Path; // where its bytes come from
  std::int64_t Size = 0;
};

// INPUT is NAME=PATH or a PATH whose base name is the entry name. The name
// ends at the first '=', so a PATH may contain '=' (write NAME=PATH then)
// but a NAME cannot.
TInput ParseInput(const std::string& argument) {
  TInput input;
  const std::size_t equals = argument.find('=');
  if (equals == std::string::npos) {
    input.Path = argument;
    input.Name = io::BaseName(argument);
  } else {
    input.Name = argument.substr(0, equals);
    input.Path = argument.substr(equals + 1);
  }
  if (input.Path.empty()) {
    throw TFailure("'" + argument + "': no file given (write NAME=PATH or PATH)");
  }
  return input;
}

// The size of the regular file at path, which must fit in one entry.
std::int64_t InputSize(const std::string& path) {
  if (platform::Kind(path) == platform::TFileKind::Directory) {
    throw TFailure(path + ": is a folder; the launcher creates no folders, so give its files one by one");
  }
  platform::TFile file;
  if (!file.OpenRead(path)) {
    throw TFailure(path + ": " + file.Error());
  }
  if (platform::Kind(path) != platform::TFileKind::Regular) {
    throw TFailure(path + ": is not a regular file");
  }
  const std::int64_t size = file.Size();
  if (size < 0) {
    throw TFailure(path + ": " + file.Error());
  }
  if (size > lzh::kMaxBlockInput) {
    throw TFailure(path + ": is larger than " + std::to_string(lzh::kMaxBlockInput) +
                   " bytes, the largest entry that every reader can expand");
  }
  return size;
}

std::vector<TInput> CheckedInputs(const TCreateOptions& options) {
  std::vector<TInput> inputs;
  TEntryNameSet names;
  for (const std::string& argument : options.Inputs) {
    TInput input = ParseInput(argument);
    if (const char* problem = EntryNameProblem(input.Name)) {
      throw TFailure("entry name '" + Printable(input.Name) + "' " + problem +
                     "; the launcher could not create it as a file (rename it with NAME=PATH)");
    }
    if (const auto earlier = names.Add(input.Name, inputs.size())) {
      throw TFailure("entry names '" + Printable(inputs[*earlier].Name) + "' and '" + Printable(input.Name) +
                     "' name the same file on Windows");
    }
    input.Size = InputSize(input.Path);
    inputs.push_back(std::move(input));
  }
  if (options.RequireSetup == TRequireSetup::Yes) {
    bool found = false;
    for (const TInput& input : inputs) {
      found = found || SameEntryName(input.Name, kSetupName);
    }
    if (!found) {
      throw TFailure("no entry named setup.exe: the launcher would have nothing to start "
                     "(add one, e.g. setup.exe=PATH, or use --no-setup)");
    }
  }
  return inputs;
}

std::string StubPath(const TCreateOptions& options) {
  if (options.Stub) {
    return *options.Stub;
  }
  const std::string self = platform::ProgramPath();
  if (self.empty()) {
    throw TFailure("cannot tell where sepack is installed, so cannot find selaunch.exe; give --stub FILE");
  }
  const std::string folder = io::ParentFolder(self);
  std::string stub = io::JoinPath(folder, kDefaultStubName);
  if (platform::Kind(stub) == platform::TFileKind::Missing) {
    // The Windows launcher is the default even beside a native sepack: an
    // SE file is a Windows installer unless asked otherwise. Say how to ask.
    const std::string native = io::JoinPath(folder, kNativeStubName);
    const std::string hint = platform::Kind(native) == platform::TFileKind::Regular
                                 ? "; --stub " + native + " makes a package for this system"
                                 : "";
    throw TFailure("no launcher stub: " + stub + " does not exist (build the win32 preset, or give --stub FILE" + hint +
                   ")");
  }
  return stub;
}

// The prompt as stored: line breaks as CR LF. A prompt file's final line
// break is dropped (text files end in one; the box would show an empty last
// line). A zero byte is refused: the box would show only the text before it.
std::string StoredPrompt(const TCreateOptions& options) {
  std::string text;
  if (options.PromptFile) {
    const io::TFileBytes bytes = io::ReadWholeFile(*options.PromptFile);
    text.assign(bytes.begin(), bytes.end());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
      text.pop_back();
    }
  } else if (options.Prompt) {
    text = *options.Prompt;
  }
  if (text.find('\0') != std::string::npos) {
    throw TFailure("the prompt contains a zero byte; the launcher would show only the text before it");
  }
  return PromptWithCrLf(text);
}

// Writes the packed entries as they come and keeps their CRCs.
class TEntryWriter final : public TEntryBlockSink {
public:
  TEntryWriter(se::TSEWriter& writer, const std::vector<TInput>& inputs, std::vector<std::uint32_t>& crcs) noexcept
      : writer_(writer), inputs_(inputs), crcs_(crcs) {}

  void BeginBlock(std::size_t index) override { writer_.BeginEntry(inputs_[index].Name); }
  void BlockBytes(std::span<const std::uint8_t> bytes) override { writer_.EntryBytes(bytes); }
  void EndBlock(std::size_t index, std::uint32_t crc) override {
    writer_.EndEntry();
    crcs_[index] = crc;
  }

private:
  se::TSEWriter& writer_;
  const std::vector<TInput>& inputs_;
  std::vector<std::uint32_t>& crcs_;
};

} // namespace

int RunCreate(const TCreateOptions& options) {
  const std::vector<TInput> inputs = CheckedInputs(options);
  if (inputs.size() > 0x7FFFFFFF) {
    throw TFailure("too many inputs");
  }
  if (platform::Kind(options.Output) == platform::TFileKind::Directory) {
    throw TFailure(options.Output + ": is a folder");
  }
  // LinkKind: a dangling symbolic link counts as existing too.
  if (platform::LinkKind(options.Output) != platform::TFileKind::Missing && options.Overwrite == TOverwrite::No) {
    throw TFailure(options.Output + ": already exists (use --force to overwrite it)");
  }
  const std::string stubPath = StubPath(options);
  const io::TFileBytes stub = io::ReadWholeFile(stubPath);
  if (stub.empty()) {
    throw TFailure(stubPath + ": is empty; the stub must be the launcher program");
  }
  const std::string prompt = StoredPrompt(options);

  std::int64_t total = 0;
  for (const TInput& input : inputs) {
    total += input.Size;
  }
  TProgress progress(total, platform::StderrIsTerminal());

  // The checksum record stands before the payload: its place is kept, and
  // it is filled in at the end with the CRCs taken while the entries were
  // packed, so each input is read once.
  io::TOutputFile out(options.Output, io::TFileMode::Program);
  se::TSEWriter writer(out);
  writer.WriteImage(stub);
  writer.ReserveChecksums(static_cast<std::int32_t>(inputs.size()));
  writer.BeginPayload(static_cast<std::int32_t>(inputs.size()));
  std::vector<TEntryFile> files;
  files.reserve(inputs.size());
  for (const TInput& input : inputs) {
    files.push_back({input.Name, input.Path, input.Size});
  }
  std::vector<std::uint32_t> crcs(inputs.size());
  TEntryWriter entries(writer, inputs, crcs);
  PackEntries(files, options.Threads, progress, entries);
  writer.PatchChecksums(crcs);
  writer.Finish(prompt);
  progress.Finish();
  out.Commit(options.Overwrite == TOverwrite::Yes ? io::TReplace::Yes : io::TReplace::No, io::TSync::Yes);

  std::printf("%s: %lld %s, %lld bytes (launcher %lld, packed from %lld bytes)\n", Printable(options.Output).c_str(),
              static_cast<long long>(inputs.size()), inputs.size() == 1 ? "entry" : "entries",
              static_cast<long long>(writer.Size()), static_cast<long long>(stub.size()),
              static_cast<long long>(total));
  return 0;
}

} // namespace sepack
