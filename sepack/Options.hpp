#pragma once
// What the command line asked for, one struct per command. main.cpp fills
// them from the arguments; Commands.cpp carries them out. Nothing here knows
// about argument syntax, and nothing in Commands.cpp knows about CLI11.
#include <optional>
#include <string>
#include <vector>

namespace sepack {

enum class TOverwrite { No, Yes };
enum class TRequireSetup { Yes, No };
enum class TListFormat { Text, Json };
enum class TKeepDamaged { No, Yes };

// compress IN OUT / decompress IN OUT [--force]
struct TCodecOptions {
  std::string Input;
  std::string Output;
  TKeepDamaged KeepDamaged = TKeepDamaged::No; // decompress: write what a damaged block decodes to
  unsigned Threads = 0;                        // compress -j N: 0 for one per core
};

// create -o OUT [--stub FILE] [--prompt TEXT | --prompt-file FILE] [--force] [--no-setup] INPUT...
struct TCreateOptions {
  std::string Output;
  std::optional<std::string> Stub;       // default: selaunch.exe beside sepack
  std::optional<std::string> Prompt;     // the question's text as given
  std::optional<std::string> PromptFile; // or a file holding it
  TOverwrite Overwrite = TOverwrite::No;
  TRequireSetup RequireSetup = TRequireSetup::Yes;
  std::vector<std::string> Inputs; // PATH or NAME=PATH, in entry order
  unsigned Threads = 0;            // -j N: 0 for one per core
};

// list FILE [--json]
struct TListOptions {
  std::string File;
  TListFormat Format = TListFormat::Text;
};

// test FILE [--no-setup]
struct TTestOptions {
  std::string File;
  TRequireSetup RequireSetup = TRequireSetup::Yes;
};

// extract FILE [-C DIR] [--force]
struct TExtractOptions {
  std::string File;
  std::string Folder = ".";
  TOverwrite Overwrite = TOverwrite::No;
};

} // namespace sepack
