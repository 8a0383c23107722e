// sepack list / test / extract: reading an SE file with the launcher's own
// reader (sefile/), so sepack refuses exactly what the launcher refuses.
#include <cstdio>
#include <optional>

#include "rtl/MemoryStream.hpp"
#include "sepack/CodePage.hpp"
#include "sepack/Commands.hpp"
#include "sepack/Crc32.hpp"
#include "sepack/EntryNameRules.hpp"
#include "sepack/EntryNameSet.hpp"
#include "sepack/ExpandChecked.hpp"
#include "sepack/FileIO.hpp"
#include "sepack/Progress.hpp"
#include "sepack/SEInput.hpp"
#include "sepack/Text.hpp"

namespace sepack {

namespace {

// Names longer than this are read only this far: that is enough to show
// them and to know they are too long, and a hostile name size cannot make
// us hold a huge buffer.
constexpr std::int64_t kNameReadLimit = 4096;

struct EntryView {
  se::SEEntry Header;
  std::string Name; // up to kNameReadLimit bytes, as stored
  bool NameCut = false;
  std::string Text;       // the name read in the code page asked for, UTF-8
  bool TextExact = false; // false: some bytes are no character there
};

std::string ReadName(SEInput& input, const se::SEEntry& entry, bool& cut) {
  const std::int64_t size = entry.NameSize < kNameReadLimit ? entry.NameSize : kNameReadLimit;
  cut = entry.NameSize > size;
  const std::vector<std::uint8_t> bytes = input.ReadExactly(entry.NamePos, size);
  return {bytes.begin(), bytes.end()};
}

std::string ShownName(const EntryView& entry) { return Printable(entry.Text) + (entry.NameCut ? "..." : ""); }

std::string Describe(std::size_t index, const EntryView& entry) {
  return "entry #" + std::to_string(index + 1) + " (" + ShownName(entry) + ")";
}

// Walks every entry header, reading each name. Raises Failure "Not a valid
// SE file" when a header is broken. slack (optional) receives the bytes
// between the last entry read and the payload size field.
std::vector<EntryView> ReadEntries(SEInput& input, const se::SETrailer& trailer, unsigned codePage,
                                   std::int64_t* slack = nullptr) {
  std::vector<EntryView> entries;
  se::SEEntryWalk walk(input, trailer);
  se::SEEntry header;
  while (walk.Next(header)) {
    EntryView view{header, {}, false, {}, false};
    view.Name = ReadName(input, header, view.NameCut);
    view.Text = DecodeText(view.Name, codePage, view.TextExact);
    entries.push_back(std::move(view));
  }
  if (walk.Fault() != se::SEFault::None) {
    throw Failure(NotValidMessage(input.Path(), walk.Fault()));
  }
  if (slack != nullptr) {
    *slack = walk.Slack();
  }
  return entries;
}

// `list` shows a prompt up to this many bytes and says how many more there
// are: a prompt may be as large as the file, and showing it must not cost
// memory in proportion.
constexpr std::int32_t kPromptShowLimit = 64 * 1024;

// The prompt's first kPromptShowLimit bytes at most, read in the code page
// asked for, as UTF-8.
struct PromptView {
  std::string Text;
  std::int64_t Cut = 0; // bytes not read
};

PromptView Prompt(SEInput& input, const se::SETrailer& trailer, unsigned codePage) {
  const std::int32_t size = trailer.PromptLength < kPromptShowLimit ? trailer.PromptLength : kPromptShowLimit;
  const std::vector<std::uint8_t> bytes = input.ReadExactly(trailer.PromptPos, size);
  bool exact = false;
  return {DecodeText({reinterpret_cast<const char*>(bytes.data()), bytes.size()}, codePage, exact),
          trailer.PromptLength - size};
}

// The prompt as shown by `list`: one output line per line of the box, and
// a last line that counts the bytes left out.
void PrintPromptLines(const PromptView& prompt) {
  std::size_t start = 0;
  bool first = true;
  for (;;) {
    const std::size_t end = prompt.Text.find("\r\n", start);
    const std::string_view line =
        std::string_view(prompt.Text).substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::printf("%s%s\n", first ? "prompt    " : "          ", Printable(line).c_str());
    first = false;
    if (end == std::string::npos) {
      break;
    }
    start = end + 2;
  }
  if (prompt.Cut > 0) {
    std::printf("          ... (%lld more bytes)\n", static_cast<long long>(prompt.Cut));
  }
}

// The file's checksum record (sefile/SEFile.hpp), as the commands use it.
struct PayloadChecksums {
  se::SEChecksums State = se::SEChecksums::Absent;
  se::SEChecksumRecord Record;
  FastCrc32 Crc;
};

void FindChecksums(SEInput& input, const se::SETrailer& trailer, PayloadChecksums& sums) {
  sums.State = se::FindChecksums(input, trailer, sums.Record);
}

// Where the launcher image ends: at the checksum record, or at B.
std::int64_t ImageSize(const se::SETrailer& trailer, const PayloadChecksums& sums) {
  const bool found = sums.State == se::SEChecksums::Present || sums.State == se::SEChecksums::Unknown ||
                     sums.State == se::SEChecksums::TrailerChanged;
  return found ? sums.Record.Start : trailer.PayloadPos;
}

const char* ChecksumsName(se::SEChecksums state) {
  switch (state) {
  case se::SEChecksums::Present: return "crc32";
  case se::SEChecksums::Unknown: return "unknown version";
  case se::SEChecksums::Damaged: return "damaged";
  case se::SEChecksums::TrailerChanged: return "trailer changed";
  case se::SEChecksums::Absent: break;
  }
  return "none";
}

// What the verdict says about the checksums: plainly, when damage in the
// entries could have passed the test unseen.
std::string ChecksumsVerdict(const PayloadChecksums& sums) {
  switch (sums.State) {
  case se::SEChecksums::Present:
    return sums.Record.Version >= 2 ? "checksums match"
                                    : "checksums match; an older record, which does not cover the prompt";
  case se::SEChecksums::Unknown: return "checksums of a later version, not verified: damage in the entries can pass";
  case se::SEChecksums::Damaged: return "checksum record damaged";
  case se::SEChecksums::TrailerChanged: return "the prompt or trailer differs from the checksum record";
  case se::SEChecksums::Absent: break;
  }
  return "no checksums: damage in the entries can pass";
}

// The launcher's record mark as list shows it.
const char* MarkName(SEInput& input) {
  if (!input.HasMark()) {
    return "none";
  }
  return input.Mark().Carries != 0 ? "set" : "not set";
}

void ListText(SEInput& input, const se::SETrailer& trailer, const std::vector<EntryView>& entries,
              const PayloadChecksums& sums, unsigned codePage) {
  std::printf("file      %s (%lld bytes)\n", Printable(input.Path()).c_str(), static_cast<long long>(input.Size()));
  std::printf("launcher  %lld bytes\n", static_cast<long long>(ImageSize(trailer, sums)));
  switch (sums.State) {
  case se::SEChecksums::Present:
    if (sums.Record.Version >= 2) {
      std::printf("checksums CRC-32 of every entry's name and bytes, and of the trailer and prompt\n");
    } else {
      std::printf("checksums CRC-32 of every entry's name and bytes (version 1: not the trailer and prompt)\n");
    }
    break;
  case se::SEChecksums::Unknown: std::printf("checksums a record of a later version (not read)\n"); break;
  case se::SEChecksums::Damaged: std::printf("checksums damaged record\n"); break;
  case se::SEChecksums::TrailerChanged: std::printf("checksums the prompt or trailer differs from the record\n"); break;
  case se::SEChecksums::Absent: std::printf("checksums none\n"); break;
  }
  if (!input.HasMark()) {
    std::printf("mark      none (a lost checksum record cannot be told from none)\n");
  } else if (input.Mark().Carries != 0) {
    std::printf("mark      set: the launcher refuses the file without a sound version-%d record\n",
                static_cast<int>(input.Mark().Carries));
  } else {
    std::printf("mark      not set (a lost checksum record cannot be told from none)\n");
  }
  if (trailer.End != input.Size()) {
    std::printf("signed    %lld bytes of certificate table after the trailer\n",
                static_cast<long long>(input.Size() - trailer.End));
  }
  if (trailer.PromptLength > 0) {
    PrintPromptLines(Prompt(input, trailer, codePage));
  } else {
    std::printf("prompt    (none; the launcher asks \"Install?\")\n");
  }
  std::printf("entries   %lld\n", static_cast<long long>(entries.size()));
  if (entries.empty()) {
    return;
  }
  std::printf("%12s %12s %7s  %s\n", "stored", "expanded", "ratio", "name");
  std::int64_t stored = 0;
  std::int64_t expanded = 0;
  for (const EntryView& entry : entries) {
    std::printf("%12lld %12lld %7s  %s\n", static_cast<long long>(entry.Header.BlockSize),
                static_cast<long long>(entry.Header.ExpandedSize),
                Ratio(entry.Header.BlockSize, entry.Header.ExpandedSize).c_str(), ShownName(entry).c_str());
    stored += entry.Header.BlockSize;
    expanded += entry.Header.ExpandedSize;
  }
  std::printf("%12lld %12lld %7s  (total)\n", static_cast<long long>(stored), static_cast<long long>(expanded),
              Ratio(stored, expanded).c_str());
}

void ListJson(SEInput& input, const se::SETrailer& trailer, const std::vector<EntryView>& entries,
              const PayloadChecksums& sums, unsigned codePage) {
  std::printf("{\n  \"file\": %s,\n  \"size\": %lld,\n  \"launcher_size\": %lld,\n  \"signed_table_size\": %lld,\n",
              JsonString(input.Path()).c_str(), static_cast<long long>(input.Size()),
              static_cast<long long>(ImageSize(trailer, sums)), static_cast<long long>(input.Size() - trailer.End));
  std::printf("  \"checksums\": \"%s\",\n", ChecksumsName(sums.State));
  if (sums.State == se::SEChecksums::Present || sums.State == se::SEChecksums::Unknown) {
    std::printf("  \"checksum_version\": %d,\n", static_cast<int>(sums.Record.Version));
  } else {
    std::printf("  \"checksum_version\": null,\n");
  }
  std::printf("  \"record_mark\": \"%s\",\n", MarkName(input));
  if (trailer.PromptLength > 0) {
    const PromptView prompt = Prompt(input, trailer, codePage);
    std::printf("  \"prompt\": %s,\n", JsonString(prompt.Text).c_str());
    std::printf("  \"prompt_truncated\": %s,\n", prompt.Cut > 0 ? "true" : "false");
  } else {
    std::printf("  \"prompt\": null,\n  \"prompt_truncated\": false,\n");
  }
  std::printf("  \"prompt_size\": %lld,\n", static_cast<long long>(trailer.PromptLength));
  std::printf("  \"entries\": [");
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const EntryView& entry = entries[i];
    std::printf("%s\n    {\"name\": %s, \"name_truncated\": %s, \"stored_size\": %lld, \"expanded_size\": %lld}",
                i == 0 ? "" : ",", JsonString(entry.Text).c_str(), entry.NameCut ? "true" : "false",
                static_cast<long long>(entry.Header.BlockSize), static_cast<long long>(entry.Header.ExpandedSize));
  }
  std::printf("%s]\n}\n", entries.empty() ? "" : "\n  ");
}

// For every entry, the first earlier entry whose name is the same file on
// Windows, if any.
std::vector<std::optional<std::size_t>> EarlierTwins(const std::vector<EntryView>& entries) {
  std::vector<std::optional<std::size_t>> twins(entries.size());
  EntryNameSet names;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    twins[i] = names.Add(entries[i].Name, i);
  }
  return twins;
}

// What is wrong with an entry's name as a file in the work folder, including
// a clash with an earlier entry (twin, from EarlierTwins); nullopt when
// nothing.
std::optional<std::string> NameProblem(const EntryView& entry, std::optional<std::size_t> twin) {
  if (entry.NameCut) {
    return std::string("its name is longer than 255 bytes");
  }
  if (const char* problem = EntryNameProblem(entry.Name)) {
    return std::string("its name ") + problem;
  }
  if (twin) {
    return "its name is the same file as entry #" + std::to_string(*twin + 1) + "'s on Windows";
  }
  return std::nullopt;
}

// What keeps an entry's file from being created under its name read in the
// code page: the file must be named by the whole name, and that must still be
// one bare file name here. extract refuses such an entry, and test names it,
// so that a file test passes is one that extract expands whole.
std::optional<std::string> TextNameProblem(const EntryView& entry, unsigned codePage) {
  if (!entry.TextExact) {
    return "its name is not text in code page " + std::to_string(codePage) + " (give the package's --codepage)";
  }
  if (const char* problem = EntryNameProblem(entry.Text)) {
    return "its name read in code page " + std::to_string(codePage) + " " + problem;
  }
  return std::nullopt;
}

bool HasSetup(const std::vector<EntryView>& entries) {
  for (const EntryView& entry : entries) {
    if (SameEntryName(entry.Name, kSetupName)) {
      return true;
    }
  }
  return false;
}

std::int64_t TotalBlockBytes(const std::vector<EntryView>& entries) {
  std::int64_t total = 0;
  for (const EntryView& entry : entries) {
    total += entry.Header.BlockSize;
  }
  return total;
}

// Continues an entry's CRC over its expanded bytes as they come, and hands
// them on to the entry's file when there is one.
class EntryTarget final : public lzh::ChunkTarget {
public:
  EntryTarget(const FastCrc32& crc, std::uint32_t start, io::OutputFile* file) noexcept
      : crc_(crc), value_(start), file_(file) {}
  void Put(const std::uint8_t* bytes, std::size_t count) override {
    value_ = crc_.Update(value_, bytes, count);
    if (file_ != nullptr) {
      file_->Write({bytes, count});
    }
  }
  [[nodiscard]] std::uint32_t Crc() const noexcept { return value_; }

private:
  const FastCrc32& crc_;
  std::uint32_t value_;
  io::OutputFile* file_;
};

// The CRC of the entry's name, where its CRC in the record starts.
std::uint32_t NameCrc(SEInput& input, const PayloadChecksums& sums, const EntryView& entry) {
  if (sums.State != se::SEChecksums::Present) {
    return 0;
  }
  const std::vector<std::uint8_t> name = input.ReadExactly(entry.Header.NamePos, entry.Header.NameSize);
  return sums.Crc.Update(0, name.data(), name.size());
}

// "" when the entry at index matches its CRC in the record, or there is no
// record to match; got is the CRC of its name and expanded bytes.
std::string ChecksumProblem(SEInput& input, PayloadChecksums& sums, std::size_t index, std::uint32_t got) {
  if (sums.State != se::SEChecksums::Present) {
    return {};
  }
  std::uint32_t want = 0;
  if (!se::ReadEntryChecksum(input, sums.Record, static_cast<std::int32_t>(index), want)) {
    return "its checksum cannot be read";
  }
  if (got == want) {
    return {};
  }
  char text[96];
  std::snprintf(text, sizeof text, "its name and bytes give the CRC %08X, the checksum record says %08X", got, want);
  return text;
}

// Expands the entry's block through bounded windows into file (none: the
// bytes are only checked) and checks its fingerprint, then its CRC; "" when
// both hold.
std::string ExpandEntry(SEInput& input, PayloadChecksums& sums, std::size_t index, const EntryView& entry,
                        ProgressBar& progress, io::OutputFile* file) {
  EntryTarget target(sums.Crc, NameCrc(input, sums, entry), file);
  std::string problem = ExpandCheckedFrom(input, entry.Header.BlockPos, entry.Header.BlockSize, target,
                                          progress.Procedure(), progress.Data());
  if (problem.empty()) {
    problem = ChecksumProblem(input, sums, index, target.Crc());
  }
  return problem;
}

// Everything about the file as a whole that test reports as a layout
// problem; extract refuses a file that has any.
std::vector<std::string> LayoutProblems(SEInput& input, const se::SETrailer& trailer,
                                        const std::vector<EntryView>& entries, std::int64_t slack,
                                        RequireSetupMode requireSetup) {
  std::vector<std::string> problems;
  // What the launcher itself would refuse before asking anything.
  se::SETrailer checked;
  if (const se::SEFault fault = se::ValidateSEFile(input, checked, input.Mark()); fault != se::SEFault::None) {
    problems.push_back(std::string("the launcher refuses the whole file: ") + se::SEFaultText(fault));
  }
  if (trailer.PromptSize < 0) {
    problems.push_back("the prompt size is negative (" + std::to_string(trailer.PromptSize) + ")");
  }
  if (trailer.EntryCount < 0) {
    problems.push_back("the entry count is negative (" + std::to_string(trailer.EntryCount) + ")");
  }
  if (requireSetup == RequireSetupMode::Yes && !HasSetup(entries)) {
    problems.emplace_back("no entry is named setup.exe: the launcher would start nothing (--no-setup accepts that)");
  }
  if (!entries.empty() && entries.back().Header.PastEnd) {
    problems.emplace_back("entries after the one that runs past the end cannot be read");
  } else if (slack != 0) {
    problems.push_back(std::to_string(slack) + " bytes lie between the last entry and the payload size field");
  }
  return problems;
}

} // namespace

int RunList(const ListOptions& options, SEInput& input) {
  const se::SETrailer trailer = input.Validate();
  const std::vector<EntryView> entries = ReadEntries(input, trailer, options.CodePage);
  PayloadChecksums sums;
  FindChecksums(input, trailer, sums);
  if (options.Format == ListFormat::Json) {
    ListJson(input, trailer, entries, sums, options.CodePage);
  } else {
    ListText(input, trailer, entries, sums, options.CodePage);
  }
  return 0;
}

int RunTest(const TestOptions& options, SEInput& input) {
  // The trailer and the entry headers must be readable at all; past that,
  // every fault is reported and the walk goes on.
  std::int64_t end = 0;
  se::SEFault noEnd = se::SEFault::NoSignature;
  if (!se::FindSEEnd(input, end, &noEnd)) {
    throw Failure(NotValidMessage(input.Path(), noEnd));
  }
  se::SETrailer trailer;
  if (const se::SEFault fault = se::ReadTrailer(input, end, trailer); fault != se::SEFault::None) {
    throw Failure(NotValidMessage(input.Path(), fault));
  }
  std::int64_t slack = 0;
  const std::vector<EntryView> entries = ReadEntries(input, trailer, options.CodePage, &slack);

  const std::vector<std::string> problems = LayoutProblems(input, trailer, entries, slack, options.RequireSetup);
  PayloadChecksums sums;
  FindChecksums(input, trailer, sums);

  const std::vector<std::optional<std::size_t>> twins = EarlierTwins(entries);
  ProgressBar progress(TotalBlockBytes(entries), os::StderrIsTerminal());
  std::size_t damaged = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const EntryView& entry = entries[i];
    std::string problem;
    if (entry.Header.PastEnd) {
      problem = "its block runs past the end of the file (the launcher stops with \"Stream read error\")";
    } else if (const auto nameProblem = NameProblem(entry, twins[i])) {
      problem = *nameProblem;
    } else if (const auto textProblem = TextNameProblem(entry, options.CodePage)) {
      problem = *textProblem;
    } else {
      progress.BeginPart("testing " + Printable(entry.Text), entry.Header.BlockSize);
      problem = ExpandEntry(input, sums, i, entry, progress, nullptr);
    }
    progress.Finish();
    if (problem.empty()) {
      std::printf("ok       %s\n", ShownName(entry).c_str());
    } else {
      std::printf("DAMAGED  %s: %s\n", ShownName(entry).c_str(), problem.c_str());
      ++damaged;
    }
  }
  for (const std::string& problem : problems) {
    std::printf("PROBLEM  %s\n", problem.c_str());
  }
  if (damaged == 0 && problems.empty()) {
    std::printf("%s: OK (%lld %s, %s)\n", Printable(input.Path()).c_str(), static_cast<long long>(entries.size()),
                entries.size() == 1 ? "entry" : "entries", ChecksumsVerdict(sums).c_str());
    return 0;
  }
  std::string summary;
  if (damaged > 0) {
    summary = std::to_string(damaged) + (damaged == 1 ? " damaged entry" : " damaged entries");
  }
  if (!problems.empty()) {
    summary += (summary.empty() ? "" : ", ") + std::to_string(problems.size()) +
               (problems.size() == 1 ? " layout problem" : " layout problems");
  }
  if (sums.State == se::SEChecksums::Absent || sums.State == se::SEChecksums::Unknown) {
    summary += " (" + ChecksumsVerdict(sums) + ")";
  }
  std::fprintf(stderr, "sepack: %s: %s\n", Printable(input.Path()).c_str(), summary.c_str());
  return 1;
}

int RunExtract(const ExtractOptions& options, SEInput& input) {
  const se::SETrailer trailer = input.Validate();
  std::int64_t slack = 0;
  const std::vector<EntryView> entries = ReadEntries(input, trailer, options.CodePage, &slack);

  // Everything that would stop the extraction halfway, and every layout
  // problem that test reports, is refused first, so a refused package
  // writes nothing at all.
  const std::vector<std::optional<std::size_t>> twins = EarlierTwins(entries);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].Header.PastEnd) {
      throw Failure(input.Path() + ": " + Describe(i, entries[i]) +
                    ": Stream read error (its block runs past the end of the file); nothing extracted");
    }
    if (const auto problem = NameProblem(entries[i], twins[i])) {
      throw Failure(input.Path() + ": " + Describe(i, entries[i]) + ": " + *problem + "; nothing extracted");
    }
    if (const auto problem = TextNameProblem(entries[i], options.CodePage)) {
      throw Failure(input.Path() + ": " + Describe(i, entries[i]) + ": " + *problem + "; nothing extracted");
    }
  }
  const std::vector<std::string> problems = LayoutProblems(input, trailer, entries, slack, RequireSetupMode::No);
  if (!problems.empty()) {
    throw Failure(input.Path() + ": " + problems.front() + "; nothing extracted");
  }
  PayloadChecksums sums;
  FindChecksums(input, trailer, sums);
  if (sums.State != se::SEChecksums::Present) {
    std::fprintf(stderr, "sepack: %s: %s (only the block fingerprints are checked)\n", Printable(input.Path()).c_str(),
                 ChecksumsVerdict(sums).c_str());
  }
  for (const EntryView& entry : entries) {
    const std::string target = io::JoinPath(options.Folder, entry.Text);
    const os::FileKind kind = os::LinkKind(target);
    if (kind == os::FileKind::Directory) {
      throw Failure(target + ": is a folder; nothing extracted");
    }
    if (kind != os::FileKind::Missing && options.Overwrite == OverwriteMode::No) {
      throw Failure(target + ": already exists (use --force to overwrite it); nothing extracted");
    }
  }
  io::MakeFolders(options.Folder);

  ProgressBar progress(TotalBlockBytes(entries), os::StderrIsTerminal());
  std::size_t damaged = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const EntryView& entry = entries[i];
    progress.BeginPart("expanding " + Printable(entry.Text), entry.Header.BlockSize);
    // The name is a bare file name (checked above), so the file and its
    // temporary twin are both created directly in the folder; the rename
    // replaces a symbolic link of that name rather than writing through it.
    // The bytes go into the temporary file as they are expanded; a damaged
    // entry's temporary file is removed, never committed.
    io::OutputFile file(io::JoinPath(options.Folder, entry.Text));
    const std::string problem = ExpandEntry(input, sums, i, entry, progress, &file);
    progress.Finish();
    if (!problem.empty()) {
      std::fprintf(stderr, "sepack: %s: %s is damaged: %s; not extracted\n", Printable(input.Path()).c_str(),
                   Describe(i, entry).c_str(), problem.c_str());
      ++damaged;
      continue;
    }
    file.Commit(options.Overwrite == OverwriteMode::Yes ? io::Replace::Yes : io::Replace::No, io::Sync::No);
  }
  if (damaged > 0) {
    std::fprintf(stderr, "sepack: %s: %lld damaged %s not extracted\n", Printable(input.Path()).c_str(),
                 static_cast<long long>(damaged), damaged == 1 ? "entry" : "entries");
    return 1;
  }
  return 0;
}

int RunList(const ListOptions& options) {
  SEInput input(options.File);
  return RunList(options, input);
}

int RunTest(const TestOptions& options) {
  SEInput input(options.File);
  return RunTest(options, input);
}

int RunExtract(const ExtractOptions& options) {
  SEInput input(options.File);
  return RunExtract(options, input);
}

} // namespace sepack
