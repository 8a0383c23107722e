// sepack: build, inspect, test and unpack SE files (self-extracting
// installers), and pack or unpack single LZH blocks.
//
// This file only turns the command line into an options struct and an exit
// code: 0 success, 1 an error (one "sepack: " line on standard error) or
// damage found by `test`, 2 a usage error.
#include <cstdio>
#include <exception>
#include <new>

#include "CLI/CLI.hpp"
#include "rtl/Exception.hpp"
#include "sefile/SEWriter.hpp"
#include "sepack/CodePage.hpp"
#include "sepack/Commands.hpp"
#include "sepack/FileIO.hpp"
#include "sepack/WindowsResources.hpp"

namespace {

constexpr int kExitError = 1;
constexpr int kExitUsage = 2;

int Fail(const char* message) {
  std::fflush(stdout);
  std::fprintf(stderr, "sepack: %s\n", message);
  return kExitError;
}

// Catches what a command raises and turns it into one line and exit code 1.
template <class Command>
int Guarded(Command command) {
  try {
    return command();
  } catch (const sepack::Failure& e) {
    return Fail(e.what());
  } catch (const se::SEWriteError& e) {
    return Fail(e.what());
  } catch (const se::Exception& e) {
    return Fail(e.what());
  } catch (const std::bad_alloc&) {
    return Fail("out of memory");
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

// --codepage N on the commands that store or read texts.
void AddCodePage(CLI::App* command, unsigned& codePage, const char* what) {
  const CLI::Validator known(
      [](const std::string& text) {
        unsigned long value = 0;
        std::size_t used = 0;
        try {
          value = std::stoul(text, &used);
        } catch (const std::exception&) {
          used = 0;
        }
        if (used != text.size() || text.empty() || !sepack::KnownCodePage(static_cast<unsigned>(value))) {
          return "code page " + text + " is not supported (use one of " + sepack::KnownCodePages() + ")";
        }
        return std::string();
      },
      "N");
  command
      ->add_option("--codepage", codePage,
                   std::string("Windows code page the prompt and entry names ") + what +
                       " (default 1252, Western; 65001 is UTF-8)")
      ->check(known);
}

} // namespace

int main(int argc, char** argv) {
  CLI::App app{"Build, inspect, test and unpack SE files (self-extracting installers for 32-bit Windows).", "sepack"};
  app.require_subcommand(1);
  app.set_version_flag("--version", "sepack " SEPACK_VERSION);
  app.footer("Exit codes: 0 success; 1 error, or damage found by 'test'; 2 usage error.");

  sepack::CodecOptions codec;
  CLI::App* compress = app.add_subcommand("compress", "Pack file IN into one LZH block in OUT (OUT is replaced).");
  compress->add_option("IN", codec.Input, "file to pack (under 2 GiB)")->required();
  compress->add_option("OUT", codec.Output, "LZH block to write")->required();
  compress->add_option("-j,--jobs", codec.Threads, "threads to pack on (default: one per core; the block is the same)")
      ->check(CLI::Range(1U, 1024U));
  CLI::App* decompress = app.add_subcommand("decompress", "Expand the LZH block in IN into OUT (OUT is replaced).");
  decompress->add_option("IN", codec.Input, "LZH block (at least 5 bytes)")->required();
  decompress->add_option("OUT", codec.Output, "file to write")->required();
  bool decompressForce = false;
  decompress->add_flag("-f,--force", decompressForce,
                       "write OUT even from a damaged block (to salvage what it decodes to); exit code still 1");
  decompress->footer(
      "A block is damaged when it does not decode the way the encoder leaves every block: to exactly the size\n"
      "in its last four bytes, using every bit before them, unused bits zero. Then nothing is written (an\n"
      "existing OUT stays as it was) and the exit code is 1; with --force OUT holds what the block decodes to\n"
      "and the exit code is 1 all the same. A size field larger than the block can hold is refused either way.\n\n"
      "Exit codes: 0 success; 1 error or damaged block; 2 usage error.");

  sepack::CreateOptions create;
  bool createForce = false;
  bool createNoSetup = false;
  CLI::App* createCmd = app.add_subcommand("create", "Build an SE file: the launcher stub, then the inputs, packed.");
  createCmd->add_option("-o,--output", create.Output, "SE file to write")->required();
  createCmd->add_option("--stub", create.Stub,
                        "launcher program to put first (default: selaunch.exe in sepack's own folder)");
  CLI::Option* prompt =
      createCmd->add_option("--prompt", create.Prompt, "question the launcher asks (default: \"Install?\")");
  CLI::Option* promptFile =
      createCmd->add_option("--prompt-file", create.PromptFile, "file holding the question (final line break dropped)");
  prompt->excludes(promptFile);
  createCmd->add_flag("-f,--force", createForce, "replace OUT if it exists");
  createCmd->add_option("-j,--jobs", create.Threads, "threads to pack on (default: one per core; the file is the same)")
      ->check(CLI::Range(1U, 1024U));
  createCmd->add_flag("--no-setup", createNoSetup,
                      "allow a package without setup.exe (the launcher then starts nothing)");
  AddCodePage(createCmd, create.CodePage, "are stored in, for the machines that run the package");
  createCmd->add_option("--icon", create.Icon, "icon file (.ico) that Explorer shows for the package");
  createCmd
      ->add_option("--version-info", create.VersionInfo,
                   "KEY=VALUE for the version information Windows shows (repeatable; FileVersion and "
                   "ProductVersion as a.b.c.d)")
      ->allow_extra_args(false); // one value each time, so INPUTs may follow
  createCmd->add_option("--execution-level", create.ExecutionLevel, "rights the package asks for (default asInvoker)")
      ->check(CLI::IsMember(sepack::ExecutionLevels()));
  createCmd->footer(
      "Entry names must be file names Windows can create in one folder (no folder part or drive, not . or\n"
      "..; no <>:\"/\\|?*, control characters or zero bytes; no trailing dot or space; not CON, NUL, COM1 and\n"
      "the like), distinct ignoring case, and one of them setup.exe. A NAME cannot contain '='. The prompt's\n"
      "line breaks are stored as CR LF. The prompt and the names are given in UTF-8 and stored in the\n"
      "code page of --codepage; a character it cannot hold is refused. --icon, --version-info and\n"
      "--execution-level change the launcher copy's resources (the launcher's code stays the same);\n"
      "version keys: Comments, CompanyName, FileDescription, FileVersion, InternalName, LegalCopyright,\n"
      "LegalTrademarks, OriginalFilename, PrivateBuild, ProductName, ProductVersion, SpecialBuild.\n"
      "The same inputs and options always give the same bytes.\n\n"
      "Exit codes: 0 success; 1 error (nothing is written); 2 usage error.");
  createCmd
      ->add_option("INPUT", create.Inputs,
                   "PATH (entry named by its base name) or NAME=PATH, in the order the launcher extracts them")
      ->required();

  sepack::ListOptions list;
  bool listJson = false;
  CLI::App* listCmd = app.add_subcommand("list", "Show an SE file's launcher size, prompt and entries.");
  listCmd->add_option("FILE", list.File, "SE file")->required();
  listCmd->add_flag("--json", listJson, "print JSON");
  AddCodePage(listCmd, list.CodePage, "are read in");
  listCmd->footer("ratio: the stored size as a percentage of the expanded size.");

  sepack::TestOptions test;
  bool testNoSetup = false;
  CLI::App* testCmd = app.add_subcommand("test", "Check an SE file's layout and expand every entry.");
  testCmd->add_option("FILE", test.File, "SE file")->required();
  testCmd->add_flag("--no-setup", testNoSetup, "do not require an entry named setup.exe");
  AddCodePage(testCmd, test.CodePage, "are read in");

  sepack::ExtractOptions extract;
  bool extractForce = false;
  CLI::App* extractCmd = app.add_subcommand("extract", "Expand an SE file's entries into a folder; runs nothing.");
  extractCmd->add_option("FILE", extract.File, "SE file")->required();
  extractCmd->add_option("-C,--directory", extract.Folder, "folder to expand into (default: the current folder)");
  extractCmd->add_flag("-f,--force", extractForce, "replace files that already exist");
  AddCodePage(extractCmd, extract.CodePage, "are read in");

  // CLI11 takes the arguments as argv; these are their UTF-8 forms.
  const std::vector<std::string> arguments = sepack::platform::Utf8Arguments(argc, argv);
  std::vector<char*> utf8Argv;
  for (const std::string& argument : arguments) {
    utf8Argv.push_back(const_cast<char*>(argument.c_str()));
  }
  utf8Argv.push_back(nullptr);
  argc = static_cast<int>(arguments.size());
  argv = utf8Argv.data();
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // CLI11 reports an unknown command as a missing one; name it instead.
    if (argc > 1 && argv[1][0] != '-' && app.get_subcommands().empty()) {
      std::fprintf(stderr, "sepack: unknown command '%s' (see 'sepack --help')\n", argv[1]);
    } else {
      std::fprintf(stderr, "sepack: %s (see 'sepack --help')\n", e.what());
    }
    return kExitUsage;
  }

  codec.KeepDamaged = decompressForce ? sepack::KeepDamagedMode::Yes : sepack::KeepDamagedMode::No;
  create.Overwrite = createForce ? sepack::OverwriteMode::Yes : sepack::OverwriteMode::No;
  create.RequireSetup = createNoSetup ? sepack::RequireSetupMode::No : sepack::RequireSetupMode::Yes;
  list.Format = listJson ? sepack::ListFormat::Json : sepack::ListFormat::Text;
  test.RequireSetup = testNoSetup ? sepack::RequireSetupMode::No : sepack::RequireSetupMode::Yes;
  extract.Overwrite = extractForce ? sepack::OverwriteMode::Yes : sepack::OverwriteMode::No;

  if (compress->parsed()) {
    return Guarded([&] { return sepack::RunCompress(codec); });
  }
  if (decompress->parsed()) {
    return Guarded([&] { return sepack::RunDecompress(codec); });
  }
  if (createCmd->parsed()) {
    return Guarded([&] { return sepack::RunCreate(create); });
  }
  if (listCmd->parsed()) {
    return Guarded([&] { return sepack::RunList(list); });
  }
  if (testCmd->parsed()) {
    return Guarded([&] { return sepack::RunTest(test); });
  }
  return Guarded([&] { return sepack::RunExtract(extract); });
}
