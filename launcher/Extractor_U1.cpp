#include "launcher/Extractor_U1.hpp"

#include <cstdlib>
#include <cstring>

#include "lzh/common/Params.hpp"
#include "lzh/common/Workspace.hpp"
#include "lzh/decode/BlockDecode.hpp"
#include "rtl/Errors.hpp"
#include "rtl/MemoryStream.hpp"

namespace se {

namespace {

// A malloc'd text, released when it goes out of scope. The launcher has no
// exceptions, but the same code runs in the unit tests, where Raise throws.
class HeapText {
public:
  explicit HeapText(char* text) noexcept : text_(text) {}
  ~HeapText() { std::free(text_); }
  HeapText(const HeapText&) = delete;
  HeapText& operator=(const HeapText&) = delete;
  [[nodiscard]] char* Get() const noexcept { return text_; }

private:
  char* text_;
};

// strlen, written out: one import less on Windows.
std::size_t TextLength(const char* text) noexcept {
  std::size_t n = 0;
  while (text[n] != 0) {
    ++n;
  }
  return n;
}

// A new text of length characters, all zero (and its terminator); null when
// memory is short. calloc, written out: one import less on Windows.
char* ZeroedText(std::size_t length) noexcept {
  auto* text = static_cast<char*>(std::malloc(length + 1));
  if (text != nullptr) {
    for (std::size_t i = 0; i <= length; ++i) {
      text[i] = 0;
    }
  }
  return text;
}

// Returns a new text a + sep + b (sep 0: none); null when memory is short.
char* Join(const char* a, char sep, const char* b) noexcept {
  const std::size_t na = TextLength(a);
  const std::size_t nb = TextLength(b);
  auto* out = static_cast<char*>(std::malloc(na + 1 + nb + 1));
  if (out == nullptr) {
    return nullptr;
  }
  std::memcpy(out, a, na);
  std::size_t at = na;
  if (sep != 0) {
    out[at++] = sep;
  }
  std::memcpy(out + at, b, nb + 1);
  return out;
}

// Raises kind with the message prefix + path ("Cannot create file C:\...").
[[noreturn]] void RaiseWithPath(ErrorKind kind, const char* prefix, const char* path) {
  HeapText message(Join(prefix, 0, path));
  Raise(kind, message.Get() != nullptr ? message.Get() : prefix);
}

// Serves a block a piece at a time: from memory when it is held there, else
// from the own file at its position (the file holds the whole block, as
// checked before). One class for both keeps the launcher small.
class BlockReader final : public lzh::BlockSource {
public:
  BlockReader(TFileStream& stream, const std::uint8_t* memory, std::size_t size) noexcept
      : stream_(stream), p_(memory), left_(size) {}
  std::int32_t Read(std::uint8_t* buffer, std::int32_t count) override {
    if (p_ == nullptr) {
      if (stream_.Read(buffer, count) != count) {
        Raise(ErrorKind::ReadError, kMsgStreamRead);
      }
      return count;
    }
    const std::size_t n = static_cast<std::size_t>(count) < left_ ? static_cast<std::size_t>(count) : left_;
    std::memcpy(buffer, p_, n);
    p_ += n;
    left_ -= n;
    return static_cast<std::int32_t>(n);
  }

private:
  TFileStream& stream_;
  const std::uint8_t* p_;
  std::size_t left_;
};

// Takes expanded bytes: into a memory stream whose room was set aside once
// (memory), or else into a file as they come; continues a CRC over them when
// given a table.
class OutputTarget final : public lzh::ChunkTarget {
public:
  OutputTarget(TMemoryStream* memory, Platform& platform, FileHandle file, const Crc32* table,
               std::uint32_t crc) noexcept
      : memory_(memory), platform_(platform), file_(file), table_(table), crc_(crc) {}
  void Put(const std::uint8_t* bytes, std::size_t count) override {
    if (table_ != nullptr) {
      crc_ = table_->Update(crc_, bytes, count);
    }
    if (memory_ != nullptr) {
      const std::size_t at = memory_->Size();
      memory_->SetSize(at + count);
      std::memcpy(memory_->Memory() + at, bytes, count);
    } else if (!platform_.Write(file_, bytes, count)) {
      Raise(ErrorKind::WriteError, kMsgStreamWrite);
    }
  }
  [[nodiscard]] std::uint32_t Crc() const noexcept { return crc_; }

private:
  TMemoryStream* memory_;
  Platform& platform_;
  FileHandle file_;
  const Crc32* table_;
  std::uint32_t crc_;
};

bool IsDotOrDotDot(const char* name) noexcept {
  return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

} // namespace

std::uint32_t NextWorkNumber(std::uint32_t& seed) noexcept {
  seed = seed * 134775813u + 1u;
  return static_cast<std::uint32_t>((static_cast<std::uint64_t>(seed) * 2147483647u) >> 32);
}

std::size_t FormatWorkFolder(char* out, std::size_t size, const char* prefix, std::uint32_t number) noexcept {
  char digits[10];
  std::size_t nd = 0;
  do {
    digits[nd++] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number != 0);
  const std::size_t np = TextLength(prefix);
  const std::size_t length = np + 3 + nd;
  if (length + 1 > size) {
    return 0;
  }
  std::memcpy(out, prefix, np);
  std::memcpy(out + np, "se_", 3);
  for (std::size_t i = 0; i < nd; ++i) {
    out[np + 3 + i] = digits[nd - 1 - i];
  }
  out[length] = 0;
  return length;
}

// ---- TFileStream ----------------------------------------------------------

OwnFile TFileStream::OpenOwnFile(char* path, std::size_t size) {
  path[0] = 0;
  const OwnFile opened = platform_.OpenOwnFile(file_, path, size);
  if (opened != OwnFile::Opened) {
    file_ = kNoFile;
    return opened;
  }
  limit_ = platform_.FileSize(file_);
  if (limit_ < 0) {
    limit_ = 0;
  }
  pos_ = 0;
  return OwnFile::Opened;
}

void TFileStream::Free() {
  if (file_ != kNoFile) {
    platform_.Close(file_);
    file_ = kNoFile;
  }
}

void TFileStream::SetLimit(std::int64_t end) noexcept {
  if (end >= 0 && end < limit_) {
    limit_ = end;
  }
}

void TFileStream::SetPosition(std::int64_t pos) {
  pos_ = pos;
  if (pos >= 0 && pos <= limit_) {
    platform_.Seek(file_, pos);
  }
}

std::int32_t TFileStream::Read(void* buffer, std::int32_t count) {
  if (pos_ < 0 || pos_ >= limit_ || count <= 0) {
    return 0;
  }
  const std::int64_t left = limit_ - pos_;
  const auto want = static_cast<std::int32_t>(count < left ? count : left);
  const std::int32_t n = platform_.Read(file_, buffer, want);
  pos_ += n;
  return n;
}

std::int32_t TFileStream::ReadAt(std::int64_t pos, void* buffer, std::int32_t count) {
  SetPosition(pos);
  return Read(buffer, count);
}

// ---- TExtractor -----------------------------------------------------------

int TExtractor::Run() {
  // The file that runs, whatever has taken its path since the start: a
  // package swapped in there is never shown or installed.
  char path[4096];
  const OwnFile opened = FStream.OpenOwnFile(path, sizeof path);
  if (opened == OwnFile::CannotOpen) {
    RaiseWithPath(ErrorKind::FOpenError, "Cannot open file ", path);
  }
  // The layout is checked as a whole before the user is asked anything, so
  // a damaged package is refused before any folder or file exists.
  if (opened == OwnFile::NotTheImage || !CheckSignature() || !CheckLayout()) {
    platform_.Beep(kMbIconWarning);
    platform_.ShowBox(kMsgNotValid, kCaptionError, kMbOk);
    FStream.Free();
    return kExitNotValid;
  }
  if (!ConfirmInstall()) {
    FStream.Free();
    return kExitDeclined;
  }
  MakeWorkFolder();
  // From here on every way out removes the work folder: the returns below
  // by RemoveWorkFolder, an error through Raise (and on POSIX a request to
  // stop, see Platform::CreateFolder) by this registration.
  const RaiseCleanupScope cleanup([](void* self) { static_cast<TExtractor*>(self)->RemoveWorkFolder(); }, this);
  if (!ExtractFiles()) {
    platform_.Beep(kMbIconWarning);
    platform_.ShowBox(kMsgExtractFailed, kCaptionError, kMbOk);
    RemoveWorkFolder();
    FStream.Free();
    return kExitExtractFailed;
  }
  const bool started = RunSetup();
  // The own file stays open (shared) while the installer runs, and is closed
  // before the folder goes.
  FStream.Free();
  RemoveWorkFolder();
  return started ? static_cast<int>(setupExitCode_) : kExitSetupNotStarted;
}

bool TExtractor::CheckSignature() {
  std::int64_t end = 0;
  if (!FindSEEnd(FStream, end)) {
    return false;
  }
  FStream.SetLimit(end);
  return true;
}

bool TExtractor::CheckLayout() {
  fault_ = ValidateSEFile(FStream, trailer_, mark);
  return fault_ == SEFault::None;
}

bool TExtractor::ConfirmInstall() {
  // The prompt size and the prompt's place as CheckLayout read them.
  FPromptSize = trailer_.PromptLength;
  if (FPromptSize == 0) {
    return platform_.ShowBox(kMsgInstall, kCaptionQuestion, kQuestionFlags) == kIdYes;
  }
  // CheckLayout has made sure the prompt lies inside the file, so the
  // buffer is never larger than the file.
  const std::int32_t length = FPromptSize;
  HeapText prompt(ZeroedText(static_cast<std::size_t>(length)));
  if (prompt.Get() == nullptr) {
    Raise(ErrorKind::OutOfMemory, kMsgOutOfMemory);
  }
  (void)FStream.ReadAt(trailer_.PromptPos, prompt.Get(), length);
  prompt.Get()[length] = 0;
  return platform_.ShowBox(prompt.Get(), kCaptionQuestion, kQuestionFlags) == kIdYes;
}

void TExtractor::MakeWorkFolder() {
  std::uint32_t seed = platform_.MillisecondsOfDay();
  char temp[301];
  if (!platform_.TempPath(temp)) {
    Raise(ErrorKind::FCreateError, "Cannot create folder: the temporary folder is unknown or too long");
  }
  for (int attempt = 0; attempt < kWorkFolderTries; ++attempt) {
    // The first name follows from the clock alone, so anyone can foresee it
    // (and every later one the generator would give). Once a name is taken,
    // each further draw starts from the system's unpredictable source, so
    // folders made in advance in a shared temporary folder cannot block
    // the run; without that source the generator goes on.
    if (attempt > 0) {
      (void)platform_.Random(seed);
    }
    if (FormatWorkFolder(FWorkDir, sizeof FWorkDir, temp, NextWorkNumber(seed)) == 0) {
      break;
    }
    // Exclusive: a folder of the drawn name that exists already belongs to
    // someone else and is never used.
    if (platform_.CreateFolder(FWorkDir)) {
      return;
    }
  }
  RaiseWithPath(ErrorKind::FCreateError, "Cannot create folder ", FWorkDir);
}

bool TExtractor::ExtractFiles() {
  // The payload as CheckLayout found it sound, walked entry by entry in
  // file order; and the checksum record before it, when sepack wrote one
  // (CheckLayout has refused a damaged one).
  SEChecksumRecord sums;
  const bool checked = FindChecksums(FStream, trailer_, sums) == SEChecksums::Present;
  const Crc32 crc;

  TMemoryStream block;
  TMemoryStream data;
  bool failed = false;
  const char separator = platform_.Separator();
  SEEntryWalk walk(FStream, trailer_);
  SEEntry entry;
  for (std::int32_t i = 0; walk.Next(entry); ++i) {
    block.Clear();
    data.Clear();
    const std::int32_t blockSize = entry.BlockSize;
    const std::int32_t nameSize = entry.NameSize;
    // CheckLayout has bounded both sizes by the file.
    HeapText name(ZeroedText(static_cast<std::size_t>(nameSize)));
    if (name.Get() == nullptr) {
      Raise(ErrorKind::OutOfMemory, kMsgOutOfMemory);
    }
    (void)FStream.ReadAt(entry.NamePos, name.Get(), nameSize);
    name.Get()[nameSize] = 0;
    // The name is taken up to its first zero byte.
    HeapText file(Join(FWorkDir, separator, name.Get()));
    if (file.Get() == nullptr) {
      Raise(ErrorKind::OutOfMemory, kMsgOutOfMemory);
    }

    // CopyFrom: the next blockSize bytes of the file, all of them. A block
    // that runs past the end fails before any memory is set aside for it.
    if (entry.PastEnd) {
      Raise(ErrorKind::ReadError, kMsgStreamRead);
    }
    // The block is expanded and its fingerprint checked in the same one
    // decode, then its CRC (over its name and its expanded bytes) compared
    // when the file has a checksum record. An entry that fails either (or
    // cannot be expanded at all) fails the extraction; the other entries
    // are still written.
    std::uint32_t entryCrc = crc.Update(0, name.Get(), static_cast<std::size_t>(nameSize));
    // A block too large to hold is streamed from the file; a smaller one is
    // copied into memory whole. The walk has read its size field.
    const bool blockLarge = blockSize > largeEntry;
    const std::int32_t stored = entry.ExpandedSize;
    if (blockLarge) {
      FStream.SetPosition(entry.BlockPos);
    } else {
      block.SetSize(static_cast<std::size_t>(blockSize));
      if (FStream.ReadAt(entry.BlockPos, block.Memory(), blockSize) != blockSize) {
        Raise(ErrorKind::ReadError, kMsgStreamRead);
      }
      block.SetPosition(block.Size());
    }
    BlockReader source(FStream, blockLarge ? nullptr : block.Memory(), block.Size());
    // A large output goes straight into its file as it is expanded; a
    // smaller one into memory, its room set aside once from the size field
    // (with the rest of one more match that a damaged block may decode).
    const bool inFile = blockLarge || stored > largeEntry;
    if (inFile) {
      outFile_ = platform_.OpenWrite(file.Get());
      if (outFile_ == kNoFile) {
        RaiseWithPath(ErrorKind::FCreateError, "Cannot create file ", file.Get());
      }
    } else {
      data.Reserve(stored > 0 ? static_cast<std::size_t>(stored) + lzh::MaxMatch : 0);
    }
    OutputTarget target(inFile ? nullptr : &data, platform_, outFile_, checked ? &crc : nullptr, entryCrc);
    lzh::Workspace ws(lzh::UnitWorkspace().memory);
    bool sound = lzh::ExpandCheckedBlock(ws, source, blockSize, stored, target).Sound;
    entryCrc = target.Crc();
    if (inFile) {
      const FileHandle written = outFile_;
      outFile_ = kNoFile;
      if (!platform_.CloseWrite(written)) {
        Raise(ErrorKind::WriteError, kMsgStreamWrite);
      }
    }
    if (sound && checked) {
      std::uint32_t want = 0;
      sound = ReadEntryChecksum(FStream, sums, i, want) && entryCrc == want;
    }
    if (!sound) {
      failed = true;
      // What a failed entry decoded to is not written; a large entry's file
      // keeps what was written while it was expanded.
      data.Clear();
    }
    if (inFile) {
      continue;
    }
    switch (platform_.SaveToFile(file.Get(), data.Memory(), data.Size())) {
    case SaveResult::Ok: break;
    case SaveResult::CannotCreate: RaiseWithPath(ErrorKind::FCreateError, "Cannot create file ", file.Get());
    case SaveResult::CannotWrite: Raise(ErrorKind::WriteError, kMsgStreamWrite);
    }
  }
  // Only a file that changed since CheckLayout could break the walk.
  return !failed && walk.Fault() == SEFault::None;
}

bool TExtractor::RunSetup() {
  HeapText setup(Join(FWorkDir, platform_.Separator(), "setup.exe"));
  if (setup.Get() == nullptr) {
    return false;
  }
  return platform_.RunAndWait(setup.Get(), FWorkDir, setupExitCode_);
}

void TExtractor::RemoveWorkFolder() {
  if (outFile_ != kNoFile) {
    (void)platform_.CloseWrite(outFile_);
    outFile_ = kNoFile;
  }
  DeleteTree(FWorkDir);
  platform_.RemoveFolder(FWorkDir);
}

void TExtractor::DeleteTree(const char* path) {
  // Every step inside a folder is taken from the folder as it was opened,
  // never from a path looked up again. The walk holds the deepest
  // kHeldLevels folders of its way down and lets the ones above go, so it
  // needs that many handles however deep the tree. It lists a folder anew
  // each time it comes back to it from a subfolder (that subfolder is then
  // empty and goes); a folder that it let go it opens again as ".." of the
  // one below, and goes on only when that is the very folder it left (its
  // FolderId): a folder moved elsewhere meanwhile ends the walk there, with
  // the rest left in place. A listing starts with the subfolders dealt
  // with before, in the order they were met, which it passes over after one
  // more try to remove them.
  struct Level {
    FolderHandle Folder; // kNoFolder while let go
    FolderId Id;         // what it was when it was opened
    std::size_t Stayed;  // subfolders dealt with that are still there
  };
  Level* levels = nullptr;
  std::size_t depth = 0;
  std::size_t capacity = 0;
  FolderHandle next = platform_.OpenFolder(kNoFolder, path);
  for (;;) {
    if (next != kNoFolder) {
      if (depth == capacity) {
        capacity = capacity * 2 + 16;
        auto* grown = static_cast<Level*>(std::realloc(levels, capacity * sizeof(Level)));
        if (grown == nullptr) {
          platform_.CloseFolder(next);
          break;
        }
        levels = grown;
      }
      Level& added = levels[depth++];
      added = {next, {}, 0};
      if (!platform_.GetFolderId(next, added.Id)) {
        break;
      }
      if (depth > kHeldLevels) {
        Level& far = levels[depth - 1 - kHeldLevels];
        if (far.Folder != kNoFolder) {
          platform_.CloseFolder(far.Folder);
          far.Folder = kNoFolder;
        }
      }
    }
    if (depth == 0) {
      break;
    }
    Level& level = levels[depth - 1];
    next = kNoFolder;
    std::size_t pass = level.Stayed;
    FindEntry entry;
    const FindHandle find = platform_.FindFirst(level.Folder, entry);
    if (find != kNoFind) {
      do {
        if (IsDotOrDotDot(entry.Name)) {
          continue;
        }
        if ((entry.Attributes & (kAttrFolder | kAttrReparsePoint)) == kAttrFolder) {
          if (pass > 0) {
            --pass;
            level.Stayed -= platform_.RemoveEntry(level.Folder, entry) ? 1 : 0;
            continue;
          }
          // A subfolder is emptied before it goes. OpenFolder refuses a
          // link (also one swapped in since the listing), so the walk never
          // leaves the work folder; such a link is removed itself.
          ++level.Stayed;
          next = platform_.OpenFolder(level.Folder, entry.Name);
          if (next != kNoFolder) {
            continue;
          }
          level.Stayed -= platform_.RemoveEntry(level.Folder, entry) ? 1 : 0;
          continue;
        }
        (void)platform_.RemoveEntry(level.Folder, entry);
      } while (next == kNoFolder && platform_.FindNext(find, entry));
      platform_.FindClose(find);
    }
    if (next != kNoFolder) {
      continue;
    }
    // Emptied (but for what could not go): up, where it goes.
    if (depth > 1 && levels[depth - 2].Folder == kNoFolder) {
      Level& up = levels[depth - 2];
      up.Folder = platform_.OpenFolder(level.Folder, "..");
      FolderId id{};
      if (up.Folder == kNoFolder || !platform_.GetFolderId(up.Folder, id) || !(id == up.Id)) {
        break;
      }
    }
    platform_.CloseFolder(level.Folder);
    --depth;
  }
  while (depth > 0) {
    if (levels[--depth].Folder != kNoFolder) {
      platform_.CloseFolder(levels[depth].Folder);
    }
  }
  std::free(levels);
}

} // namespace se
