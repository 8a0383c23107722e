// The definitions of sepack's commands and options (see CommandLine.hpp).
// Value names (FILE, N, DIR) are what --help and the manual page show.
#include "sepack/CommandLine.hpp"

#include "sepack/CodePage.hpp"
#include "sepack/WindowsResources.hpp"

namespace sepack {

namespace {

// --codepage N on the commands that store or read texts.
void AddCodePage(CLI::App* command, unsigned& codePage, const char* what) {
  // CLI11 reads the returned string as the verdict: empty accepts the value, anything else is the
  // error text shown to the user. A refusal therefore ends parsing, and no command runs with an
  // unknown page.
  const CLI::Validator known(
      [](const std::string& text) {
        unsigned long value = 0;
        // std::stoul stops at the first character that is no digit and reports how far it got in
        // used. For "1252x" it returns 1252 with used = 4 while the text has 5 characters, so the
        // comparison below refuses it.
        std::size_t used = 0;
        try {
          value = std::stoul(text, &used);
        } catch (const std::exception&) {
          // Text without a leading number, or with one too large, makes stoul throw. Zero then
          // differs from the length of any text that is not empty, so the test below refuses it
          // too.
          used = 0;
        }
        // The empty text needs its own test, since its length equals the zero left in used.
        if (used != text.size() || text.empty() || !KnownCodePage(static_cast<unsigned>(value))) {
          return "code page " + text + " is not supported (use one of " + KnownCodePages() + ")";
        }
        return std::string();
      },
      "N");
  // CLI11 keeps a reference to codePage and writes to it during parsing, so the variable must
  // outlive the command. When the option is not given, it keeps its initial value. The word in
  // what completes the help sentence, as in "entry names are read in".
  command
      ->add_option("--codepage", codePage,
                   std::string("Windows code page the prompt and entry names ") + what +
                       " (default 1252, Western; 65001 is UTF-8)")
      ->type_name("N")
      ->check(known);
}

} // namespace

// Binds every option to a member of this object by reference; parsing fills them in later. That is
// why the object cannot be copied: a copy's app_ would still write into the original's members.
CommandLine::CommandLine()
    : app_("Build, inspect, test and unpack SE files (self-extracting installers for 32-bit Windows).", "sepack") {
  // Exactly one command must be given. Chosen() relies on this when it takes extract for granted
  // after ruling out the others.
  app_.require_subcommand(1);
  // One syntax on every system: on Windows too an argument starting with '/'
  // is a path (the root of the current drive), not an option.
  app_.allow_windows_style_options(false);
  // SEPACK_VERSION must be a string literal, as it is joined to the text before it by the
  // compiler.
  app_.set_version_flag("--version", "sepack " SEPACK_VERSION);
  app_.footer("Exit codes: 0 success; 1 error, or damage found by 'test'; 2 usage error.");

  // compress and decompress both fill Codec. They cannot disturb each other, because a run names
  // just one command.
  compress_ = app_.add_subcommand("compress", "Pack file IN into one LZH block in OUT (OUT is replaced).");
  compress_->add_option("IN", Codec.Input, "file to pack (under 2 GiB)")->required()->type_name("FILE");
  compress_->add_option("OUT", Codec.Output, "LZH block to write")->required()->type_name("FILE");
  // The range starts at 1, so "-j 0" is a usage error; one thread per core is had by leaving the
  // option out.
  compress_->add_option("-j,--jobs", Codec.Threads, "threads to pack on (default: one per core; the block is the same)")
      ->type_name("N")
      ->check(CLI::Range(1U, 1024U));

  decompress_ = app_.add_subcommand("decompress", "Expand the LZH block in IN into OUT (OUT is replaced).");
  decompress_->add_option("IN", Codec.Input, "LZH block (at least 5 bytes)")->required()->type_name("FILE");
  decompress_->add_option("OUT", Codec.Output, "file to write")->required()->type_name("FILE");
  // Flags go into plain bools, which Chosen() turns into the enums that the commands take.
  decompress_->add_flag("-f,--force", decompressForce_,
                        "write OUT even from a damaged block (to salvage what it decodes to); exit code still 1");
  // This text repeats limits that RunDecompress enforces, such as the refusal of an oversized size
  // field even with --force. A change there needs one here.
  decompress_->footer(
      "A block is damaged when it does not decode the way the encoder leaves every block: to exactly the size\n"
      "in its last four bytes, using every bit before them, unused bits zero. Then nothing is written (an\n"
      "existing OUT stays as it was) and the exit code is 1; with --force OUT holds what the block decodes to\n"
      "and the exit code is 1 all the same. A size field larger than the block can hold is refused either way.\n\n"
      "A block carries no checksum, so this check finds damage that changes the block's length, its size\n"
      "field, or how many bits the decoding uses; it cannot find damage that decodes to other bytes of the\n"
      "same count through the same number of bits (a flipped bit often does: about a third of single-bit\n"
      "flips then decode to wrong bytes with exit code 0). For a checked copy, keep a checksum beside the\n"
      "block, or pack the file with 'create', whose checksum record covers every entry.\n\n"
      "Exit codes: 0 success; 1 error or damaged block; 2 usage error.");

  create_ = app_.add_subcommand("create", "Build an SE file: the launcher stub, then the inputs, packed.");
  create_->add_option("-o,--output", Create.Output, "SE file to write")->required()->type_name("FILE");
  create_
      ->add_option("--stub", Create.Stub,
                   "launcher program to put first (default: selaunch.exe beside sepack, else in ../lib/sepack/)")
      ->type_name("FILE");
  CLI::Option* prompt =
      create_->add_option("--prompt", Create.Prompt, "question the launcher asks (default: \"Install?\")")
          ->type_name("TEXT");
  CLI::Option* promptFile =
      create_->add_option("--prompt-file", Create.PromptFile, "file holding the question (final line break dropped)")
          ->type_name("FILE");
  // Giving both is a usage error. Without this, StoredPrompt would take the file and silently drop
  // the --prompt text.
  prompt->excludes(promptFile);
  // One flag with two effects: both travel as Create.Overwrite, which RunCreate tests for an
  // existing OUT and CheckedInputs for overlong names.
  create_->add_flag("-f,--force", createForce_,
                    "replace OUT if it exists; pack entry names longer than 196 bytes (which pass MAX_PATH in a "
                    "usual temporary folder) with a warning");
  create_->add_option("-j,--jobs", Create.Threads, "threads to pack on (default: one per core; the file is the same)")
      ->type_name("N")
      ->check(CLI::Range(1U, 1024U));
  create_->add_flag("--no-setup", createNoSetup_,
                    "allow a package without setup.exe (the launcher then starts nothing)");
  AddCodePage(create_, Create.CodePage, "are stored in, for the machines that run the package");
  create_->add_option("--icon", Create.Icon, "icon file (.ico) that Explorer shows for the package")->type_name("FILE");
  create_
      ->add_option("--version-info", Create.VersionInfo,
                   "KEY=VALUE for the version information Windows shows (repeatable; FileVersion and "
                   "ProductVersion as a.b.c.d)")
      ->type_name("KEY=VALUE")
      ->allow_extra_args(false); // one value each time, so INPUTs may follow
  create_
      ->add_option("--execution-level", Create.ExecutionLevel,
                   "rights the package asks for: asInvoker (the default), highestAvailable or requireAdministrator")
      ->type_name("LEVEL")
      ->check(CLI::IsMember(ExecutionLevels()));
  // The rules told here are enforced elsewhere, for example the '=' rule in ParseInput, which cuts
  // at the first one: "a=b=c" is entry "a" from path "b=c". Keep the two in step.
  create_->footer(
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
  // A positional list that collects every remaining argument; CheckedInputs and the packing keep
  // its order.
  create_
      ->add_option("INPUT", Create.Inputs,
                   "PATH (entry named by its base name) or NAME=PATH, in the order the launcher extracts them")
      ->required()
      ->type_name("PATH");

  list_ = app_.add_subcommand("list", "Show an SE file's launcher size, prompt and entries.");
  list_->add_option("FILE", List.File, "SE file")->required()->type_name("FILE");
  list_->add_flag("--json", listJson_, "print JSON");
  AddCodePage(list_, List.CodePage, "are read in");
  list_->footer("ratio: the stored size as a percentage of the expanded size.");

  test_ = app_.add_subcommand("test", "Check an SE file's layout and expand every entry.");
  test_->add_option("FILE", Test.File, "SE file")->required()->type_name("FILE");
  test_->add_flag("--no-setup", testNoSetup_, "do not require an entry named setup.exe");
  AddCodePage(test_, Test.CodePage, "are read in");

  // No member holds this command, as Chosen() returns it by elimination; app_ owns the object, so
  // the local pointer may go.
  CLI::App* extract = app_.add_subcommand("extract", "Expand an SE file's entries into a folder; runs nothing.");
  extract->add_option("FILE", Extract.File, "SE file")->required()->type_name("FILE");
  extract->add_option("-C,--directory", Extract.Folder, "folder to expand into (default: the current folder)")
      ->type_name("DIR");
  extract->add_flag("-f,--force", extractForce_, "replace files that already exist");
  AddCodePage(extract, Extract.CodePage, "are read in");
}

// Must run after parsing, since it copies the flags into the option structs; read earlier, those
// enums would miss what the user gave. All structs are set whichever command was named, which is
// harmless because the caller uses one.
Command CommandLine::Chosen() {
  Codec.KeepDamaged = decompressForce_ ? KeepDamagedMode::Yes : KeepDamagedMode::No;
  Create.Overwrite = createForce_ ? OverwriteMode::Yes : OverwriteMode::No;
  // The flag is negative and the option positive, so the sense turns round: --no-setup gives
  // RequireSetupMode::No.
  Create.RequireSetup = createNoSetup_ ? RequireSetupMode::No : RequireSetupMode::Yes;
  List.Format = listJson_ ? ListFormat::Json : ListFormat::Text;
  Test.RequireSetup = testNoSetup_ ? RequireSetupMode::No : RequireSetupMode::Yes;
  Extract.Overwrite = extractForce_ ? OverwriteMode::Yes : OverwriteMode::No;

  if (compress_->parsed()) {
    return Command::Compress;
  }
  if (decompress_->parsed()) {
    return Command::Decompress;
  }
  if (create_->parsed()) {
    return Command::Create;
  }
  if (list_->parsed()) {
    return Command::List;
  }
  if (test_->parsed()) {
    return Command::Test;
  }
  // Only extract is left here. A new command needs its own test above, or it would run as extract.
  return Command::Extract;
}

} // namespace sepack
