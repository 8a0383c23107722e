#pragma once
// A scripted platform for driving TExtractor in unit tests. It keeps a small
// file system in memory (the own program file, the temporary folder and what
// the run writes), answers questions from a script, runs a scripted
// "setup.exe", and records every call in order as one line of text:
//
//   Beep 48
//   ShowBox Not a valid SE file|SE error|0
//   CreateFolder C:\TEMP\se_0
//   SaveToFile C:\TEMP\se_0\setup.exe 20
//   OpenFolder C:\TEMP\se_0
//   RemoveEntry C:\TEMP\se_0\setup.exe
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Platform.hpp"

namespace setest {

struct ExitCalled {
  int code;
};

// Each node gets its own number when it is made; a node moved to another
// path (copied in the map) keeps it, as a folder keeps its identity.
inline std::uint64_t NextNodeId() {
  static std::uint64_t next = 0;
  return ++next;
}

struct Node {
  std::uint64_t id = NextNodeId();
  bool folder = false;
  bool link = false;
  std::uint32_t attributes = 0;
  std::string data;
};

class FakePlatform final : public se::Platform {
public:
  // The file system: full paths ('\\' separated) to nodes.
  std::map<std::string, Node> fs;
  std::vector<std::string> calls;
  std::deque<int> answers; // ShowBox results for questions; No when empty
  std::uint32_t clock = 0; // MillisecondsOfDay
  std::string ownPath = "C:\\pkg\\demo_setup.exe";
  std::string tempPath = "C:\\TEMP\\";
  bool tempOk = true;
  std::vector<std::string> unwritable; // paths SaveToFile cannot create
  std::vector<std::string> diskFull;   // paths SaveToFile creates but cannot fill (half is written)
  std::deque<std::uint32_t> randoms;   // Random's values; the source fails when empty
  // Runs before each OpenFolder with its full path: lets a test change the
  // file system between the listing and the descent.
  std::function<void(FakePlatform&, const std::string& path)> beforeOpenFolder;
  // Runs in place of setup.exe; returns its exit code. Unset: setup.exe
  // starts when it exists and exits with 0.
  std::function<std::uint32_t(FakePlatform&, const std::string& cwd)> setup;
  bool ownFileReplaced = false;
  bool ownFileOpen = false;
  bool ownFileOpenDuringSetup = false;
  std::int64_t furthestRead = 0;
  bool readOutside = false;

  FakePlatform() { fs["C:\\TEMP"].folder = true; }

  void SetOwnFile(const std::string& bytes) { fs[ownPath].data = bytes; }

  [[nodiscard]] bool Exists(const std::string& path) const { return fs.count(path) != 0; }

  // The calls whose line starts with one of the given words, in order.
  [[nodiscard]] std::vector<std::string> CallsOf(std::initializer_list<const char*> words) const {
    std::vector<std::string> out;
    for (const std::string& c : calls) {
      for (const char* w : words) {
        if (c.rfind(std::string(w) + " ", 0) == 0 || c == w) {
          out.push_back(c);
          break;
        }
      }
    }
    return out;
  }

  void RestrictDllSearch() override { calls.emplace_back("RestrictDllSearch"); }

  bool OwnPath(char* buffer, std::size_t size) override {
    if (ownPath.size() + 1 > size) {
      return false;
    }
    std::memcpy(buffer, ownPath.c_str(), ownPath.size() + 1);
    return true;
  }

  std::uintptr_t ImageBase() override { return 0; }

  // The own file is whatever ownPath names, unless a file has been renamed
  // onto that path since the start (ownFileReplaced): then, as the Windows
  // check does, the file at the path is refused as not the running image.
  se::OwnFile OpenOwnFile(se::FileHandle& file, char* path, std::size_t size) override {
    calls.push_back("OpenOwnFile " + ownPath);
    if (ownPath.size() + 1 <= size) {
      std::memcpy(path, ownPath.c_str(), ownPath.size() + 1);
    }
    auto it = fs.find(ownPath);
    if (it == fs.end() || it->second.folder) {
      return se::OwnFile::CannotOpen;
    }
    if (ownFileReplaced) {
      return se::OwnFile::NotTheImage;
    }
    files_.push_back({ownPath, 0});
    ownFileOpen = true;
    file = static_cast<se::FileHandle>(files_.size() - 1);
    return se::OwnFile::Opened;
  }
  std::int64_t FileSize(se::FileHandle file) override {
    return static_cast<std::int64_t>(fs[files_.at(static_cast<std::size_t>(file)).path].data.size());
  }
  bool Seek(se::FileHandle file, std::int64_t pos) override {
    files_.at(static_cast<std::size_t>(file)).pos = pos;
    return true;
  }
  std::int32_t Read(se::FileHandle file, void* buffer, std::int32_t count) override {
    Open& f = files_.at(static_cast<std::size_t>(file));
    const std::string& data = fs[f.path].data;
    const auto size = static_cast<std::int64_t>(data.size());
    if (f.pos < 0 || f.pos + count > size) {
      readOutside = true;
    }
    if (f.pos < 0 || f.pos >= size || count <= 0) {
      return 0;
    }
    const std::int64_t n = std::min<std::int64_t>(count, size - f.pos);
    std::memcpy(buffer, data.data() + f.pos, static_cast<std::size_t>(n));
    f.pos += n;
    furthestRead = std::max(furthestRead, f.pos);
    return static_cast<std::int32_t>(n);
  }
  void Close(se::FileHandle file) override {
    calls.emplace_back("Close " + files_.at(static_cast<std::size_t>(file)).path);
    if (files_.at(static_cast<std::size_t>(file)).path == ownPath) {
      ownFileOpen = false;
    }
  }

  void Beep(unsigned type) override { calls.push_back("Beep " + std::to_string(type)); }

  int ShowBox(const char* text, const char* caption, unsigned flags) override {
    std::ostringstream line;
    line << "ShowBox " << text << "|" << caption << "|" << std::hex << flags;
    calls.push_back(line.str());
    if ((flags & 0xF) != se::kMbYesNo) {
      return 1;
    }
    if (answers.empty()) {
      return se::kIdNo;
    }
    const int answer = answers.front();
    answers.pop_front();
    return answer;
  }

  std::uint32_t MillisecondsOfDay() override {
    calls.emplace_back("MillisecondsOfDay");
    return clock;
  }

  bool TempPath(char* buffer) override {
    if (!tempOk) {
      return false;
    }
    std::memcpy(buffer, tempPath.c_str(), tempPath.size() + 1);
    return true;
  }

  char Separator() override { return '\\'; }

  bool CreateFolder(const char* path) override {
    calls.push_back(std::string("CreateFolder ") + path);
    if (Exists(path) || !Exists(Parent(path))) {
      return false;
    }
    fs[path].folder = true;
    return true;
  }

  se::SaveResult SaveToFile(const char* path, const void* data, std::size_t size) override {
    calls.push_back(std::string("SaveToFile ") + path + " " + std::to_string(size));
    for (const std::string& u : unwritable) {
      if (u == path) {
        return se::SaveResult::CannotCreate;
      }
    }
    if (!Exists(Parent(path)) || !fs[Parent(path)].folder || (Exists(path) && fs[path].folder)) {
      return se::SaveResult::CannotCreate;
    }
    const bool full = std::find(diskFull.begin(), diskFull.end(), path) != diskFull.end();
    fs[path].data.assign(static_cast<const char*>(data), full ? size / 2 : size);
    return full ? se::SaveResult::CannotWrite : se::SaveResult::Ok;
  }

  // Files written a piece at a time carry handles from kWriteHandles on.
  static constexpr se::FileHandle kWriteHandles = 1000;

  se::FileHandle OpenWrite(const char* path) override {
    calls.push_back(std::string("OpenWrite ") + path);
    for (const std::string& u : unwritable) {
      if (u == path) {
        return se::kNoFile;
      }
    }
    if (!Exists(Parent(path)) || !fs[Parent(path)].folder || (Exists(path) && fs[path].folder)) {
      return se::kNoFile;
    }
    fs[path].data.clear();
    writing_.push_back(path);
    return kWriteHandles + static_cast<se::FileHandle>(writing_.size() - 1);
  }

  bool Write(se::FileHandle file, const void* data, std::size_t size) override {
    const std::string& path = writing_.at(static_cast<std::size_t>(file - kWriteHandles));
    calls.push_back("Write " + path + " " + std::to_string(size));
    largestWrite = std::max(largestWrite, size);
    // A full disk takes half of the first piece it cannot hold.
    const bool full = std::find(diskFull.begin(), diskFull.end(), path) != diskFull.end();
    fs[path].data.append(static_cast<const char*>(data), full ? size / 2 : size);
    return !full;
  }

  bool CloseWrite(se::FileHandle file) override {
    std::string& path = writing_.at(static_cast<std::size_t>(file - kWriteHandles));
    calls.push_back("CloseWrite " + path);
    path.clear();
    return true;
  }

  // The files that OpenWrite opened and CloseWrite has not closed.
  [[nodiscard]] std::size_t OpenWrites() const {
    return static_cast<std::size_t>(
        std::count_if(writing_.begin(), writing_.end(), [](const std::string& p) { return !p.empty(); }));
  }
  std::size_t largestWrite = 0;

  bool RunAndWait(const char* path, const char* cwd, std::uint32_t& exitCode) override {
    calls.push_back(std::string("RunAndWait ") + path + " " + cwd);
    if (!Exists(path) || fs[path].folder) {
      return false;
    }
    ownFileOpenDuringSetup = ownFileOpen;
    exitCode = setup ? setup(*this, cwd) : 0;
    return true;
  }

  bool Random(std::uint32_t& value) override {
    calls.emplace_back("Random");
    if (randoms.empty()) {
      return false;
    }
    value = randoms.front();
    randoms.pop_front();
    return true;
  }

  // A held folder is its index in held_; its path is fixed when it is
  // opened, as a real handle's folder is.
  se::FolderHandle OpenFolder(se::FolderHandle parent, const char* name) override {
    const std::string path = parent == se::kNoFolder     ? std::string(name)
                             : std::string(name) == ".." ? Parent(HeldPath(parent))
                                                         : HeldPath(parent) + "\\" + name;
    calls.push_back("OpenFolder " + path);
    if (beforeOpenFolder) {
      beforeOpenFolder(*this, path);
    }
    // Never through a link, never anything but a folder.
    if (!Exists(path) || !fs[path].folder || fs[path].link) {
      return se::kNoFolder;
    }
    held_.push_back({path, true});
    mostHeld = std::max(mostHeld, HeldFolders());
    return static_cast<se::FolderHandle>(held_.size() - 1);
  }
  void CloseFolder(se::FolderHandle folder) override {
    calls.push_back("CloseFolder " + HeldPath(folder));
    held_.at(static_cast<std::size_t>(folder)).open = false;
  }
  bool GetFolderId(se::FolderHandle folder, se::FolderId& id) override {
    const auto it = fs.find(HeldPath(folder));
    if (it == fs.end()) {
      return false;
    }
    id = {1, it->second.id};
    return true;
  }
  // The most folders held at one time so far.
  std::size_t mostHeld = 0;
  [[nodiscard]] std::size_t HeldFolders() const {
    return static_cast<std::size_t>(std::count_if(held_.begin(), held_.end(), [](const Held& h) { return h.open; }));
  }

  se::FindHandle FindFirst(se::FolderHandle folderHandle, se::FindEntry& entry) override {
    const std::string folder = HeldPath(folderHandle);
    calls.push_back("FindFirst " + folder);
    if (!Exists(folder) || !fs[folder].folder || fs[folder].link) {
      return se::kNoFind;
    }
    Listing listing{{".", ".."}, {se::kAttrFolder, se::kAttrFolder}, 0};
    const std::string prefix = folder + "\\";
    for (const auto& [p, node] : fs) {
      if (p.rfind(prefix, 0) == 0 && p.find('\\', prefix.size()) == std::string::npos) {
        listing.names.push_back(p.substr(prefix.size()));
        std::uint32_t attr = node.attributes;
        if (node.folder) {
          attr |= se::kAttrFolder;
        }
        if (node.link) {
          attr |= se::kAttrReparsePoint;
        }
        listing.attrs.push_back(attr);
      }
    }
    listings_.push_back(listing);
    const auto h = static_cast<se::FindHandle>(listings_.size() - 1);
    (void)FindNext(h, entry);
    return h;
  }
  bool FindNext(se::FindHandle find, se::FindEntry& entry) override {
    Listing& l = listings_.at(static_cast<std::size_t>(find));
    if (l.next >= l.names.size()) {
      return false;
    }
    std::strncpy(entry.Name, l.names[l.next].c_str(), sizeof entry.Name - 1);
    entry.Name[sizeof entry.Name - 1] = 0;
    entry.Attributes = l.attrs[l.next];
    ++l.next;
    return true;
  }
  void FindClose(se::FindHandle find) override { calls.push_back("FindClose " + std::to_string(find)); }

  // As on Windows: a link goes itself, a folder only when empty, a file
  // after its read-only mark is cleared.
  bool RemoveEntry(se::FolderHandle parent, const se::FindEntry& entry) override {
    const std::string path = HeldPath(parent) + "\\" + entry.Name;
    calls.push_back("RemoveEntry " + path);
    auto it = fs.find(path);
    if (it == fs.end()) {
      return false;
    }
    if (it->second.link || !it->second.folder) {
      fs.erase(it);
      return true;
    }
    return (entry.Attributes & se::kAttrFolder) != 0 && RemoveFolderNode(path);
  }
  void RemoveFolder(const char* path) override {
    calls.push_back(std::string("RemoveFolder ") + path);
    auto it = fs.find(path);
    if (it != fs.end() && it->second.folder && !it->second.link) {
      RemoveFolderNode(path);
    }
  }

  void Exit(int code) override { throw ExitCalled{code}; }

  static std::string Parent(const std::string& path) {
    const auto at = path.rfind('\\');
    return at == std::string::npos ? std::string() : path.substr(0, at);
  }

private:
  struct Held {
    std::string path;
    bool open;
  };
  [[nodiscard]] std::string HeldPath(se::FolderHandle folder) const {
    const Held& h = held_.at(static_cast<std::size_t>(folder));
    if (!h.open) {
      throw std::logic_error("folder used after CloseFolder: " + h.path);
    }
    return h.path;
  }
  bool RemoveFolderNode(const std::string& path) {
    const std::string prefix = path + "\\";
    for (const auto& [p, node] : fs) {
      if (p.rfind(prefix, 0) == 0) {
        return false; // not empty
      }
    }
    return fs.erase(path) != 0;
  }
  std::vector<Held> held_;
  struct Open {
    std::string path;
    std::int64_t pos;
  };
  struct Listing {
    std::vector<std::string> names;
    std::vector<std::uint32_t> attrs;
    std::size_t next;
  };
  std::vector<Open> files_;
  std::vector<std::string> writing_; // by write handle; emptied when closed
  std::vector<Listing> listings_;
};

} // namespace setest
