#pragma once
// What the command line asked for, one struct per command. main.cpp fills
// them from the arguments; Commands.cpp carries them out. Nothing here knows
// about argument syntax, and nothing in Commands.cpp knows about CLI11.
#include <optional>
#include <string>
#include <vector>

namespace sepack {

enum class OverwriteMode { No, Yes };
enum class RequireSetupMode { Yes, No };
enum class ListFormat { Text, Json };
enum class KeepDamagedMode { No, Yes };

// compress IN OUT / decompress IN OUT [--force]
struct CodecOptions {
  std::string Input;
  std::string Output;
  KeepDamagedMode KeepDamaged = KeepDamagedMode::No; // decompress: write what a damaged block decodes to
  unsigned Threads = 0;                              // compress -j N: 0 for one per core
};

// create -o OUT [--stub FILE] [--prompt TEXT | --prompt-file FILE] [--force] [--no-setup]
//        [--codepage N] [--icon FILE] [--version-info KEY=VALUE]... [--execution-level LEVEL] INPUT...
struct CreateOptions {
  std::string Output;
  std::optional<std::string> Stub;       // default: selaunch.exe beside sepack
  std::optional<std::string> Prompt;     // the question's text as given
  std::optional<std::string> PromptFile; // or a file holding it
  OverwriteMode Overwrite = OverwriteMode::No;
  RequireSetupMode RequireSetup = RequireSetupMode::Yes;
  std::vector<std::string> Inputs;           // PATH or NAME=PATH, in entry order
  unsigned Threads = 0;                      // -j N: 0 for one per core
  unsigned CodePage = 1252;                  // what the prompt and the names are stored in
  std::optional<std::string> Icon;           // an .ico file for the package
  std::vector<std::string> VersionInfo;      // KEY=VALUE, in order
  std::optional<std::string> ExecutionLevel; // for the manifest
};

// list FILE [--json] [--codepage N]
struct ListOptions {
  std::string File;
  ListFormat Format = ListFormat::Text;
  unsigned CodePage = 1252; // what the texts are read in
};

// test FILE [--no-setup] [--codepage N]
struct TestOptions {
  std::string File;
  RequireSetupMode RequireSetup = RequireSetupMode::Yes;
  unsigned CodePage = 1252;
};

// extract FILE [-C DIR] [--force] [--codepage N]
struct ExtractOptions {
  std::string File;
  std::string Folder = ".";
  OverwriteMode Overwrite = OverwriteMode::No;
  unsigned CodePage = 1252;
};

} // namespace sepack
