#pragma once
// sepack's command line: every command and option with its help text,
// defined once. main.cpp parses with it; the manual page's generator
// (ManPage.cpp) reads the same definitions, so `sepack COMMAND --help` and
// sepack(1) always list the same options. A new option is added here, with
// its help text, and appears in both.
#include "CLI/CLI.hpp"
#include "sepack/Options.hpp"

namespace sepack {

enum class Command { Compress, Decompress, Create, List, Test, Extract };

class CommandLine {
public:
  CommandLine();
  CommandLine(const CommandLine&) = delete;
  CommandLine& operator=(const CommandLine&) = delete;

  // The definitions, for parsing (App().parse) and for the generator.
  [[nodiscard]] CLI::App& App() noexcept { return app_; }

  // After App().parse() returned: the command named, with the options of
  // that command filled in below.
  [[nodiscard]] Command Chosen();

  CodecOptions Codec;
  CreateOptions Create;
  ListOptions List;
  TestOptions Test;
  ExtractOptions Extract;

private:
  CLI::App app_;
  CLI::App* compress_ = nullptr;
  CLI::App* decompress_ = nullptr;
  CLI::App* create_ = nullptr;
  CLI::App* list_ = nullptr;
  CLI::App* test_ = nullptr;
  bool decompressForce_ = false;
  bool createForce_ = false;
  bool createNoSetup_ = false;
  bool listJson_ = false;
  bool testNoSetup_ = false;
  bool extractForce_ = false;
};

} // namespace sepack
