// The POSIX platform for real, on folders under a fresh temporary folder:
// the removal of a work folder that an installer (or someone racing it) has
// filled with links, hard links, locked folders and deep nesting, and the
// services whose output or paths reach the user or the installer.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "launcher/Extractor_U1.hpp"
#include "platform/Platform.hpp"
#include "rtl/Errors.hpp"

namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A fresh folder with a work folder "se_1" in it and a folder "outside"
// beside it, removed (whatever the test left) at the end.
class PosixRemoval : public testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/se_removal_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    work_ = root_ + "/se_1";
    outside_ = root_ + "/outside";
    ASSERT_EQ(mkdir(work_.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(outside_.c_str(), 0700), 0);
    WriteFile(outside_ + "/precious.txt", "keep");
  }
  void TearDown() override {
    const std::string command = "chmod -R u+rwx '" + root_ + "' 2>/dev/null; rm -rf '" + root_ + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

  // Runs the launcher's removal of work_ through platform.
  void Remove(se::Platform& platform) {
    se::TExtractor extractor(platform);
    ASSERT_LT(work_.size(), sizeof extractor.FWorkDir);
    std::memcpy(extractor.FWorkDir, work_.c_str(), work_.size() + 1);
    extractor.RemoveWorkFolder();
  }
  void Remove() { Remove(se::SystemPlatform()); }

  // Runs prepare and then the removal in a child process (which may give up
  // rights or limits for good); returns its exit code: prepare's when not 0,
  // else 1 when the work folder stayed and 0 when it went; -1 when the
  // child did not exit.
  int RemoveInChild(const std::function<int()>& prepare) {
    const pid_t child = fork();
    if (child == 0) {
      const int failed = prepare();
      if (failed != 0) {
        _exit(failed);
      }
      Remove();
      _exit(Exists(work_) ? 1 : 0);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
      return -1;
    }
    return WEXITSTATUS(status);
  }

  std::string root_;
  std::string work_;
  std::string outside_;
};

TEST_F(PosixRemoval, LinksAreRemovedNeverFollowed) {
  ASSERT_EQ(mkdir((work_ + "/sub").c_str(), 0700), 0);
  ASSERT_EQ(symlink(outside_.c_str(), (work_ + "/to_outside").c_str()), 0);
  ASSERT_EQ(symlink(outside_.c_str(), (work_ + "/sub/to_outside").c_str()), 0);
  ASSERT_EQ(symlink((outside_ + "/precious.txt").c_str(), (work_ + "/sub/file_link").c_str()), 0);
  ASSERT_EQ(symlink("/nonexistent", (work_ + "/dangling").c_str()), 0);
  Remove();
  EXPECT_FALSE(Exists(work_));
  EXPECT_EQ(ReadFile(outside_ + "/precious.txt"), "keep");
}

TEST_F(PosixRemoval, HardLinkToAFileElsewhereKeepsItsMode) {
  const std::string target = outside_ + "/precious.txt";
  ASSERT_EQ(chmod(target.c_str(), 0444), 0);
  ASSERT_EQ(mkdir((work_ + "/sub").c_str(), 0700), 0);
  ASSERT_EQ(link(target.c_str(), (work_ + "/sub/hard").c_str()), 0);
  ASSERT_EQ(link(target.c_str(), (work_ + "/hard").c_str()), 0);
  Remove();
  EXPECT_FALSE(Exists(work_));
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
  EXPECT_EQ(st.st_nlink, 1u);
  EXPECT_EQ(ReadFile(target), "keep");
}

TEST_F(PosixRemoval, LockedFoldersAreEmptiedAsAnOrdinaryUser) {
  // As root no permission stands in the way, so the removal runs in a child
  // that has given up root (when the test runs as root).
  const uid_t nobody = 65534;
  if (geteuid() == 0) {
    ASSERT_EQ(chown(root_.c_str(), nobody, nobody), 0);
    ASSERT_EQ(chown(work_.c_str(), nobody, nobody), 0);
  }
  const int status = RemoveInChild([&] {
    if (geteuid() == 0 && (setgid(nobody) != 0 || setuid(nobody) != 0)) {
      return 10;
    }
    // read-only (r-x), write-only (-wx), no access at all, and a read-only
    // folder inside a folder without access.
    for (const char* folder : {"/ro", "/wo", "/none", "/none/ro"}) {
      if (mkdir((work_ + folder).c_str(), 0700) != 0) {
        return 11;
      }
      WriteFile(work_ + folder + "/file", "x");
    }
    if (chmod((work_ + "/none/ro").c_str(), 0500) != 0 || chmod((work_ + "/ro").c_str(), 0555) != 0 ||
        chmod((work_ + "/wo").c_str(), 0300) != 0 || chmod((work_ + "/none").c_str(), 0) != 0 ||
        chmod((work_ + "/ro/file").c_str(), 0444) != 0) {
      return 12;
    }
    return 0;
  });
  EXPECT_EQ(status, 0) << "1: the work folder stayed; 10-12: setting up failed";
  EXPECT_FALSE(Exists(work_));
}

TEST_F(PosixRemoval, NestingDeeperThanPathMaxIsRemoved) {
  // 40 levels of 200-character names: more than 8,000 characters of path.
  const std::string name(200, 'd');
  int fd = open(work_.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (int level = 0; level < 40; ++level) {
    ASSERT_EQ(mkdirat(fd, name.c_str(), 0700), 0);
    const int inner = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    close(fd);
    ASSERT_GE(inner, 0);
    fd = inner;
  }
  const int file = openat(fd, "bottom.txt", O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(file, 0);
  close(file);
  ASSERT_EQ(symlinkat(outside_.c_str(), fd, "deep_link"), 0);
  close(fd);
  Remove();
  EXPECT_FALSE(Exists(work_));
  EXPECT_EQ(ReadFile(outside_ + "/precious.txt"), "keep");
}

se::FolderId IdOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// Makes a chain of `levels` folders named name below folder, with a file
// in each. Holds two descriptors at most.
void MakeChain(const std::string& folder, const std::string& name, int levels) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (int level = 0; level < levels; ++level) {
    ASSERT_EQ(mkdirat(fd, name.c_str(), 0700), 0);
    const int inner = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    close(fd);
    ASSERT_GE(inner, 0);
    fd = inner;
    const int file = openat(fd, "f", O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(file, 0);
    close(file);
  }
  close(fd);
}

TEST_F(PosixRemoval, NestingDeeperThanTheDescriptorLimitIsRemoved) {
  // 1,000 levels, removed by a process that may hold 24 descriptors (and
  // cannot raise that): the walk holds a bounded number of folders.
  ASSERT_NO_FATAL_FAILURE(MakeChain(work_, "d", 1000));
  const int status = RemoveInChild([] {
    const rlimit limit{24, 24};
    return setrlimit(RLIMIT_NOFILE, &limit) == 0 ? 0 : 10;
  });
  EXPECT_EQ(status, 0) << "1: the work folder stayed";
  EXPECT_FALSE(Exists(work_));
}

// Passes every call on to the real platform, and lets a test act just
// before each OpenFolder. A folder whose identity is fence (a folder outside
// the work folder, where a faulty walk could go) is held back from every
// call but CloseFolder once opened: fenceCrossed records the attempt, and
// nothing there is listed or removed, so that a fault found by the test
// cannot remove what lies outside the test's folder.
class Interposer final : public se::Platform {
public:
  explicit Interposer(se::Platform& real) : real_(real) {}
  std::function<void(se::FolderHandle parent, const char* name)> beforeOpenFolder;
  std::vector<std::string> openedNames;
  std::optional<se::FolderId> fence;
  bool fenceCrossed = false;

  void RestrictDllSearch() override { real_.RestrictDllSearch(); }
  bool OwnPath(char* buffer, std::size_t size) override { return real_.OwnPath(buffer, size); }
  std::uintptr_t ImageBase() override { return real_.ImageBase(); }
  se::OwnFile OpenOwnFile(se::FileHandle& file, char* path, std::size_t size) override {
    return real_.OpenOwnFile(file, path, size);
  }
  std::int64_t FileSize(se::FileHandle file) override { return real_.FileSize(file); }
  bool Seek(se::FileHandle file, std::int64_t pos) override { return real_.Seek(file, pos); }
  std::int32_t Read(se::FileHandle file, void* buffer, std::int32_t count) override {
    return real_.Read(file, buffer, count);
  }
  void Close(se::FileHandle file) override { real_.Close(file); }
  void Beep(unsigned type) override { real_.Beep(type); }
  int ShowBox(const char* text, const char* caption, unsigned flags) override {
    return real_.ShowBox(text, caption, flags);
  }
  std::uint32_t MillisecondsOfDay() override { return real_.MillisecondsOfDay(); }
  bool TempPath(char* buffer) override { return real_.TempPath(buffer); }
  char Separator() override { return real_.Separator(); }
  bool CreateFolder(const char* path) override { return real_.CreateFolder(path); }
  se::SaveResult SaveToFile(const char* path, const void* data, std::size_t size) override {
    return real_.SaveToFile(path, data, size);
  }
  se::FileHandle OpenWrite(const char* path) override { return real_.OpenWrite(path); }
  bool Write(se::FileHandle file, const void* data, std::size_t size) override { return real_.Write(file, data, size); }
  bool CloseWrite(se::FileHandle file) override { return real_.CloseWrite(file); }
  bool RunAndWait(const char* path, const char* cwd, std::uint32_t& exitCode) override {
    return real_.RunAndWait(path, cwd, exitCode);
  }
  bool Random(std::uint32_t& value) override { return real_.Random(value); }
  se::FolderHandle OpenFolder(se::FolderHandle parent, const char* name) override {
    if (beforeOpenFolder) {
      beforeOpenFolder(parent, name);
    }
    openedNames.emplace_back(parent == se::kNoFolder ? "(path)" : name);
    if (Fenced(parent)) {
      return se::kNoFolder;
    }
    const se::FolderHandle folder = real_.OpenFolder(parent, name);
    se::FolderId id{};
    if (folder != se::kNoFolder && fence && real_.GetFolderId(folder, id) && id == *fence) {
      fenced_.insert(folder);
    }
    return folder;
  }
  void CloseFolder(se::FolderHandle folder) override {
    fenced_.erase(folder);
    real_.CloseFolder(folder);
  }
  bool GetFolderId(se::FolderHandle folder, se::FolderId& id) override { return real_.GetFolderId(folder, id); }
  se::FindHandle FindFirst(se::FolderHandle folder, se::FindEntry& entry) override {
    return Fenced(folder) ? se::kNoFind : real_.FindFirst(folder, entry);
  }
  bool FindNext(se::FindHandle find, se::FindEntry& entry) override { return real_.FindNext(find, entry); }
  void FindClose(se::FindHandle find) override { real_.FindClose(find); }
  bool RemoveEntry(se::FolderHandle parent, const se::FindEntry& entry) override {
    return !Fenced(parent) && real_.RemoveEntry(parent, entry);
  }
  void RemoveFolder(const char* path) override { real_.RemoveFolder(path); }
  void Exit(int code) override { real_.Exit(code); }

private:
  bool Fenced(se::FolderHandle folder) {
    const bool fenced = fenced_.count(folder) != 0;
    fenceCrossed = fenceCrossed || fenced;
    return fenced;
  }

  se::Platform& real_;
  std::set<se::FolderHandle> fenced_;
};

TEST_F(PosixRemoval, FolderSwappedForALinkBeforeTheDescentIsNotEntered) {
  // Between the listing (which saw a folder) and the descent, "sub" becomes
  // a link to the outside folder; then, inside the next folder, its parent
  // is moved away and replaced by a link too. Neither swap may lead the
  // walk outside.
  for (const char* folder : {"/sub", "/sub2", "/sub2/inner"}) {
    ASSERT_EQ(mkdir((work_ + folder).c_str(), 0700), 0);
  }
  WriteFile(work_ + "/sub2/inner/file", "x");
  Interposer platform(se::SystemPlatform());
  platform.beforeOpenFolder = [&](se::FolderHandle parent, const char* name) {
    const std::string n = name;
    if (parent != se::kNoFolder && n == "sub") {
      ASSERT_EQ(rename((work_ + "/sub").c_str(), (root_ + "/moved_sub").c_str()), 0);
      ASSERT_EQ(symlink(outside_.c_str(), (work_ + "/sub").c_str()), 0);
    }
    if (n == "inner") {
      ASSERT_EQ(rename((work_ + "/sub2").c_str(), (root_ + "/moved_sub2").c_str()), 0);
      ASSERT_EQ(symlink(outside_.c_str(), (work_ + "/sub2").c_str()), 0);
    }
  };
  Remove(platform);
  EXPECT_EQ(ReadFile(outside_ + "/precious.txt"), "keep");
  EXPECT_TRUE(Exists(outside_ + "/precious.txt"));
  // The moved folder was emptied where it went, through the held
  // descriptor; the link that took its place was never entered.
  EXPECT_FALSE(Exists(root_ + "/moved_sub2/inner"));
  // Only the work folder itself is opened by its path; everything below it
  // by a bare name relative to a held folder.
  ASSERT_FALSE(platform.openedNames.empty());
  EXPECT_EQ(platform.openedNames[0], "(path)");
  for (std::size_t i = 1; i < platform.openedNames.size(); ++i) {
    EXPECT_EQ(platform.openedNames[i].find('/'), std::string::npos) << platform.openedNames[i];
  }
}

TEST_F(PosixRemoval, FolderMovedOutWhileLetGoEndsTheWalk) {
  // Deep in a chain of 40, a folder near the top that the walk has let go
  // is moved out of the work folder, beside "outside". Going back up
  // through "..", the walk reaches the moved folder (it is still the one it
  // left) and then the folder that now holds it, which is not the one it
  // came from: there it stops, and "outside" keeps its file.
  ASSERT_NO_FATAL_FAILURE(MakeChain(work_, "d", 40));
  Interposer platform(se::SystemPlatform());
  platform.fence = IdOf(root_);
  int opened = 0;
  platform.beforeOpenFolder = [&](se::FolderHandle, const char* name) {
    if (std::string(name) == "d" && ++opened == 38) {
      ASSERT_EQ(rename((work_ + "/d/d/d").c_str(), (root_ + "/moved").c_str()), 0);
    }
  };
  Remove(platform);
  EXPECT_FALSE(platform.fenceCrossed) << "the walk went on in the folder that holds the moved one";
  EXPECT_EQ(ReadFile(outside_ + "/precious.txt"), "keep");
  EXPECT_TRUE(Exists(root_ + "/moved"));
  EXPECT_FALSE(Exists(root_ + "/moved/d")); // emptied where it went
  EXPECT_TRUE(Exists(work_ + "/d/d"));      // the walk stopped there
}

// ---- services whose output reaches the user or the installer --------------

TEST(PosixPlatform, RelativeTempFolderBecomesAbsolute) {
  const char* saved = std::getenv("TMPDIR");
  const std::string keep = saved != nullptr ? saved : "";
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  for (const char* relative : {"rel/tmp", "./rel/", "."}) {
    ASSERT_EQ(setenv("TMPDIR", relative, 1), 0);
    char buffer[301];
    ASSERT_TRUE(se::SystemPlatform().TempPath(buffer)) << relative;
    const std::string path = buffer;
    EXPECT_EQ(path.front(), '/') << path;
    EXPECT_EQ(path.back(), '/') << path;
    EXPECT_EQ(path.rfind(std::string(cwd) + "/", 0), 0u) << path;
  }
  ASSERT_EQ(setenv("TMPDIR", "/var/tmp", 1), 0);
  char buffer[301];
  ASSERT_TRUE(se::SystemPlatform().TempPath(buffer));
  EXPECT_STREQ(buffer, "/var/tmp/");
  if (saved != nullptr) {
    setenv("TMPDIR", keep.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}

// What a message box (or, with kMbYesNo, a question) prints when there is
// no terminal to ask on: run in a child without a controlling terminal, its
// standard error caught; the child's exit code is the button returned.
std::string MessageWithoutTerminal(const std::string& text, unsigned flags = se::kMbOk, int* answer = nullptr) {
  int out[2];
  if (pipe(out) != 0) {
    return "pipe failed";
  }
  const pid_t child = fork();
  if (child == 0) {
    setsid(); // no controlling terminal from here on
    dup2(out[1], 2);
    close(out[0]);
    _exit(se::SystemPlatform().ShowBox(text.c_str(), flags == se::kMbOk ? "SE error" : "SE", flags));
  }
  close(out[1]);
  std::string got;
  char buffer[256];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) {
    got.append(buffer, static_cast<std::size_t>(n));
  }
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (answer != nullptr) {
    *answer = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return got;
}

TEST(PosixPlatform, QuestionWithoutTerminalSaysWhyNothingIsInstalled) {
  // cron, a CI step, "echo y | ./package" with no controlling terminal.
  int answer = 0;
  const std::string said = MessageWithoutTerminal("Install the demo?", se::kMbYesNo | se::kMbIconQuestion, &answer);
  EXPECT_EQ(answer, se::kIdNo);
  EXPECT_EQ(said, "SE: Install the demo?\nSE: no terminal to ask on (the answer is read from the terminal, not from "
                  "standard input): taken as No, nothing is installed\n");
}

TEST(PosixPlatform, ControlCharactersReachTheTerminalEscaped) {
  const std::pair<std::string, std::string> cases[] = {
      {"Install?", "SE error: Install?\n"},
      {"Line one\r\nLine two\nthree\tfour", "SE error: Line one\nLine two\nthree\tfour\n"},
      {"red\x1B[31m bell\a cr\rdel\x7F", "SE error: red\\x1B[31m bell\\x07 cr\\x0Ddel\\x7F\n"},
      {"csi \xC2\x9B"
       "2J caf\xC3\xA9",
       "SE error: csi \\xC2\\x9B2J caf\xC3\xA9\n"},
      {"Cannot create file /tmp/se_1/\x1B]0;title\x07", "SE error: Cannot create file /tmp/se_1/\\x1B]0;title\\x07\n"},
      // Bidirectional overrides, isolates and marks would reorder the line.
      {"setup\xE2\x80\xAE"
       "exe.txt",
       "SE error: setup\\xE2\\x80\\xAEexe.txt\n"},
      {"a\xE2\x81\xA6"
       "b\xE2\x81\xA9"
       "c\xE2\x80\x8F"
       "d\xD8\x9C"
       "e",
       "SE error: a\\xE2\\x81\\xA6b\\xE2\\x81\\xA9c\\xE2\\x80\\x8Fd\\xD8\\x9Ce\n"},
      // Their neighbours pass, and so does a cut sequence at the end.
      {"\xE2\x80\xAF\xE2\x81\xA5\xE2\x80\x8D\xE2\x80", "SE error: \xE2\x80\xAF\xE2\x81\xA5\xE2\x80\x8D\xE2\x80\n"},
  };
  for (const auto& [text, shown] : cases) {
    EXPECT_EQ(MessageWithoutTerminal(text), shown);
  }
}

// ---- requests to stop, and the installer's start -----------------------------

// A fresh folder for one test, removed at the end.
class PosixRun : public testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/se_run_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override { ASSERT_EQ(std::system(("rm -rf '" + root_ + "'").c_str()), 0); }

  // A shell script at root_/name with the given body, for RunAndWait.
  std::string Script(const std::string& name, const std::string& body) {
    const std::string path = root_ + "/" + name;
    WriteFile(path, "#!/bin/sh\n" + body + "\n");
    return path;
  }
  std::string root_;
};

// The cleanup that the launcher registers, here: remove the folder made
// and the one file written into it.
std::string gMadeFolder;
void RemoveMadeFolder(void*) {
  unlink((gMadeFolder + "/big.bin").c_str());
  rmdir(gMadeFolder.c_str());
}

TEST_F(PosixRun, StopRequestEndsTheRunAfterTheCleanupAtTheNextStep) {
  // Each request, as it arrives between two steps of the extraction (after
  // the folder is made, between two chunks written), ends the process at
  // the next step with 128 + its number, once the registered cleanup has
  // removed the folder. One that the process was started with ignored
  // (nohup) stays ignored.
  struct Case {
    int signal;
    bool ignoredAtStart;
    int exitCode;
  };
  const Case cases[] = {
      {SIGTERM, false, 143}, {SIGINT, false, 130}, {SIGHUP, false, 129}, {SIGQUIT, false, 131}, {SIGHUP, true, 0}};
  for (const Case& c : cases) {
    gMadeFolder = root_ + "/se_" + std::to_string(c.signal) + (c.ignoredAtStart ? "_ign" : "");
    EXPECT_EXIT(
        {
          if (c.ignoredAtStart) {
            signal(c.signal, SIG_IGN);
          }
          se::Platform& platform = se::SystemPlatform();
          if (!platform.CreateFolder(gMadeFolder.c_str())) {
            _exit(90);
          }
          se::SetRaiseCleanup(RemoveMadeFolder, nullptr);
          const se::FileHandle file = platform.OpenWrite((gMadeFolder + "/big.bin").c_str());
          if (file == se::kNoFile || !platform.Write(file, "chunk", 5)) {
            _exit(91);
          }
          raise(c.signal); // recorded, not acted on in the handler
          (void)platform.Write(file, "chunk", 5);
          (void)platform.CloseWrite(file);
          RemoveMadeFolder(nullptr);
          _exit(0);
        },
        testing::ExitedWithCode(c.exitCode), "")
        << c.signal;
    EXPECT_FALSE(Exists(gMadeFolder)) << c.signal;
  }
}

TEST_F(PosixRun, InstallerExitCodeSurvivesAnIgnoredSigchld) {
  // Started by a daemon or a wrapper with SIGCHLD ignored, the system would
  // reap the installer itself and its code would be lost (read as 0).
  const std::string setup = Script("setup", "exit 7");
  EXPECT_EXIT(
      {
        signal(SIGCHLD, SIG_IGN);
        std::uint32_t code = 0;
        if (!se::SystemPlatform().RunAndWait(setup.c_str(), root_.c_str(), code)) {
          _exit(90);
        }
        _exit(static_cast<int>(code));
      },
      testing::ExitedWithCode(7), "");
}

TEST_F(PosixRun, InstallerStartsWithTheSignalsThisProcessWasStartedWith) {
  // Ignored at the start stays ignored for the installer (nohup, a
  // background job); caught by the launcher is default for it; SIGCHLD is
  // default whatever the launcher inherited. The installer reports the
  // ignored set from its status.
  const std::string seen = root_ + "/ignored";
  const std::string setup = Script("setup", "grep '^SigIgn:' /proc/self/status > '" + seen + "'");
  EXPECT_EXIT(
      {
        signal(SIGHUP, SIG_IGN);
        signal(SIGCHLD, SIG_IGN);
        // What the launcher does from its work folder's creation on.
        if (!se::SystemPlatform().CreateFolder((root_ + "/work").c_str())) {
          _exit(90);
        }
        std::uint32_t code = 0;
        _exit(se::SystemPlatform().RunAndWait(setup.c_str(), root_.c_str(), code) ? static_cast<int>(code) : 91);
      },
      testing::ExitedWithCode(0), "");
  const std::string line = ReadFile(seen);
  ASSERT_EQ(line.rfind("SigIgn:\t", 0), 0U) << line;
  const unsigned long long ignored = std::stoull(line.substr(8), nullptr, 16);
  const auto bit = [](int signal) { return 1ULL << (signal - 1); };
  EXPECT_NE(ignored & bit(SIGHUP), 0U) << line;
  for (const int signal : {SIGINT, SIGQUIT, SIGTERM, SIGCHLD}) {
    EXPECT_EQ(ignored & bit(signal), 0U) << signal << " " << line;
  }
}

TEST(PosixPlatform, RandomSourceGivesUnforeseeableValues) {
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  std::uint32_t c = 0;
  ASSERT_TRUE(se::SystemPlatform().Random(a));
  ASSERT_TRUE(se::SystemPlatform().Random(b));
  ASSERT_TRUE(se::SystemPlatform().Random(c));
  // Three equal 32-bit values from a working source: about 2^-64.
  EXPECT_FALSE(a == b && b == c);
}

} // namespace
