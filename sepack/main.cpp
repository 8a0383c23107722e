// sepack: build, inspect, test and unpack SE files (self-extracting
// installers), and pack or unpack single LZH blocks.
//
// This file only parses the command line (defined in CommandLine.cpp), runs
// the command and turns its outcome into an exit code: 0 success, 1 an error
// (one "sepack: " line on standard error) or damage found by `test`, 2 a
// usage error.
#include <cstdio>
#include <exception>
#include <new>

#include "CLI/CLI.hpp"
#include "rtl/Exception.hpp"
#include "sefile/SEWriter.hpp"
#include "sepack/CommandLine.hpp"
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
  sepack::CommandLine line;
  CLI::App& app = line.App();
  // CLI11 takes the arguments as argv; these are their UTF-8 forms.
  const std::vector<std::string> arguments = sepack::os::Utf8Arguments(argc, argv);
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

  switch (line.Chosen()) {
  case sepack::Command::Compress: return Guarded([&] { return sepack::RunCompress(line.Codec); });
  case sepack::Command::Decompress: return Guarded([&] { return sepack::RunDecompress(line.Codec); });
  case sepack::Command::Create: return Guarded([&] { return sepack::RunCreate(line.Create); });
  case sepack::Command::List: return Guarded([&] { return sepack::RunList(line.List); });
  case sepack::Command::Test: return Guarded([&] { return sepack::RunTest(line.Test); });
  case sepack::Command::Extract: break;
  }
  return Guarded([&] { return sepack::RunExtract(line.Extract); });
}
