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
#include "sepack/Commands.hpp"
#include "sepack/FileIO.hpp"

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
  createCmd->add_flag("-f,--force", createForce,
                      "replace OUT if it exists; pack entry names longer than 196 bytes (which pass MAX_PATH "
                      "in a usual temporary folder) with a warning");
  createCmd->add_option("-j,--jobs", create.Threads, "threads to pack on (default: one per core; the file is the same)")
      ->check(CLI::Range(1U, 1024U));
  createCmd->add_flag("--no-setup", createNoSetup,
                      "allow a package without setup.exe (the launcher then starts nothing)");
  createCmd->footer(
      "Entry names must be file names Windows can create in one folder (no folder part or drive, not . or\n"
      "..; no <>:\"/\\|?*, control characters or zero bytes; no trailing dot or space; not CON, NUL, COM1 and\n"
      "the like), distinct ignoring case, and one of them setup.exe. A NAME cannot contain '='. The prompt's\n"
      "line breaks are stored as CR LF. The same inputs always give the same bytes.\n\n"
      "Exit codes: 0 success; 1 error (nothing is written); 2 usage error.");
  createCmd
      ->add_option("INPUT", create.Inputs,
                   "PATH (entry named by its base name) or NAME=PATH, in the order the launcher extracts them")
      ->required();

  sepack::ListOptions list;
  bool listJson = false;
  CLI::App* listCmd = app.add_subcommand("list", "Show an SE file's launcher size, prompt and entries.");
  listCmd->add_option("FILE", list.File, "SE file")->required();
  listCmd->add_flag("--json", listJson, "print JSON (text bytes 0x80-0xFF as \\u0080-\\u00FF)");
  listCmd->footer("ratio: the stored size as a percentage of the expanded size.");

  sepack::TestOptions test;
  bool testNoSetup = false;
  CLI::App* testCmd = app.add_subcommand("test", "Check an SE file's layout and expand every entry.");
  testCmd->add_option("FILE", test.File, "SE file")->required();
  testCmd->add_flag("--no-setup", testNoSetup, "do not require an entry named setup.exe");

  sepack::ExtractOptions extract;
  bool extractForce = false;
  CLI::App* extractCmd = app.add_subcommand("extract", "Expand an SE file's entries into a folder; runs nothing.");
  extractCmd->add_option("FILE", extract.File, "SE file")->required();
  extractCmd->add_option("-C,--directory", extract.Folder, "folder to expand into (default: the current folder)");
  extractCmd->add_flag("-f,--force", extractForce, "replace files that already exist");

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
