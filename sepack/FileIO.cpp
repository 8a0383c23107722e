#include "sepack/FileIO.hpp"

#include <chrono>
#include <cstring>
#include <random>

#include "rtl/LargePages.hpp"

namespace sepack::io {

namespace {

[[noreturn]] void Fail(const std::string& path, const std::string& reason) { throw Failure(path + ": " + reason); }

std::size_t LastSeparator(const std::string& path) { return path.find_last_of(os::PathSeparators()); }

// Where the last component of path starts: after the last separator or the
// root, whichever is later.
std::size_t LastComponent(const std::string& path) {
  const std::size_t at = LastSeparator(path);
  const std::size_t root = os::RootLength(path);
  return at != std::string::npos && at + 1 > root ? at + 1 : root;
}

// ".sepack-" and six random lower-case letters or digits (36^6 names): lower
// case only, so that no two of them are one name on a case-blind file system.
std::string TempName(std::mt19937& random) {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string name = ".sepack-";
  for (int i = 0; i < 6; ++i) {
    name += kDigits[random() % 36U];
  }
  return name;
}

} // namespace

std::int64_t OpenWholeFile(const std::string& path, os::File& file) {
  if (os::Kind(path) == os::FileKind::Directory) {
    Fail(path, "is a folder, not a file");
  }
  // Pipes and devices are refused by OpenRead, before any read waits on them.
  if (!file.OpenRead(path)) {
    Fail(path, file.Error());
  }
  const std::int64_t size = file.Size();
  if (size < 0) {
    Fail(path, file.Error());
  }
  if (size > kMaxFileSize) {
    Fail(path, "is 2 GiB or larger; sepack handles files under 2 GiB");
  }
  return size;
}

FileBytes ReadWholeFile(const std::string& path) {
  os::File file;
  const std::int64_t size = OpenWholeFile(path, file);
  FileBytes bytes;
  try {
    bytes.resize(static_cast<std::size_t>(size));
  } catch (const std::bad_alloc&) {
    Fail(path, "not enough memory to read it");
  }
  se::AdviseLargePages(bytes.data(), bytes.size());
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::int64_t n = file.Read(bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      Fail(path, file.Error());
    }
    if (n == 0) {
      Fail(path, "file shrank while it was read");
    }
    done += static_cast<std::size_t>(n);
  }
  return bytes;
}

std::string BaseName(const std::string& path) { return path.substr(LastComponent(path)); }

std::string ParentFolder(const std::string& path) {
  const std::size_t start = LastComponent(path);
  const std::size_t root = os::RootLength(path);
  if (start == 0) {
    return ".";
  }
  if (start <= root) {
    return path.substr(0, root); // the root folder, or a drive's current one
  }
  return path.substr(0, start - 1);
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) {
    return name;
  }
  // After a separator, or after a drive alone ("C:", that drive's current
  // folder), the name follows directly.
  if (std::strchr(os::PathSeparators(), folder.back()) != nullptr ||
      (folder.back() == ':' && os::RootLength(folder) == folder.size())) {
    return folder + name;
  }
  return folder + os::PathSeparators()[0] + name;
}

void MakeFolders(const std::string& path) {
  const std::size_t root = os::RootLength(path);
  if (path.size() <= root || os::Kind(path) == os::FileKind::Directory) {
    return;
  }
  const std::size_t at = LastSeparator(path);
  if (at != std::string::npos && at > root) {
    MakeFolders(path.substr(0, at));
  }
  std::string error;
  if (!os::MakeFolder(path, error)) {
    Fail(path, error);
  }
}

OutputFile::OutputFile(std::string target, FileMode mode) : target_(std::move(target)) {
  // The temporary file lives beside the target so that the final rename
  // stays within one file system. Its name starts with a dot and says whose
  // it is, in case an interrupted run leaves it behind. It is short and of
  // fixed length, not derived from the target's name: a target name may
  // already take the 255 bytes that one path component allows.
  const std::string folder = ParentFolder(target_);
  std::random_device device;
  std::mt19937 random(device() ^
                      static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string candidate = JoinPath(folder, TempName(random));
    if (file_.CreateNew(candidate, mode)) {
      temp_ = candidate;
      os::RemoveOnInterrupt(temp_);
      return;
    }
    if (os::LinkKind(candidate) == os::FileKind::Missing) {
      break; // not a name clash: the folder is missing or not writable
    }
  }
  Fail(target_, "cannot create a file in " + folder + ": " + file_.Error());
}

OutputFile::~OutputFile() {
  if (!committed_ && !temp_.empty()) {
    file_.Close();
    os::RemoveFile(temp_);
    os::ForgetOnInterrupt();
  }
}

void OutputFile::Write(std::span<const std::uint8_t> bytes) {
  if (!file_.WriteAll(bytes.data(), bytes.size())) {
    Fail(target_, "cannot write: " + file_.Error());
  }
  size_ += static_cast<std::int64_t>(bytes.size());
}

void OutputFile::WriteAt(std::int64_t position, std::span<const std::uint8_t> bytes) {
  if (position < 0 || position + static_cast<std::int64_t>(bytes.size()) > size_) {
    Fail(target_, "cannot write: a position beyond what was written");
  }
  if (!file_.Seek(position) || !file_.WriteAll(bytes.data(), bytes.size()) || !file_.Seek(size_)) {
    Fail(target_, "cannot write: " + file_.Error());
  }
}

void OutputFile::Commit(Replace replace, Sync sync) {
  if (!file_.Close(sync)) {
    Fail(target_, "cannot write: " + file_.Error());
  }
  std::string error;
  if (!os::Rename(temp_, target_, replace, error)) {
    if (error == "exists") {
      Fail(target_, "already exists (use --force to overwrite it)");
    }
    Fail(target_, error);
  }
  committed_ = true;
  os::ForgetOnInterrupt();
}

} // namespace sepack::io
