#pragma once
// The sepack commands. Each returns the process exit code (0 success, 1 when
// the work was done but found faults, as `test` does) and raises Failure,
// se::SEWriteError or se::Exception for an error that stops it; main.cpp prints
// those as one "sepack: " line and exits with 1. Nothing is left behind by a
// command that fails: outputs appear only when complete.
#include "sepack/Options.hpp"

namespace sepack {

class SEInput;

// Packs the file into one LZH block.
int RunCompress(const CodecOptions& options);
// Expands an LZH block file; refuses blocks under 5 bytes and blocks whose
// size field is more than any block of their size can encode. A block that
// fails the encoder's fingerprint (damaged) raises Failure; its output is
// written only with KeepDamagedMode::Yes, and the command fails all the same.
int RunDecompress(const CodecOptions& options);
// Builds an SE file from a launcher stub and the inputs.
int RunCreate(const CreateOptions& options);
// Shows an SE file's stub size, prompt and entries.
int RunList(const ListOptions& options);
// Checks an SE file's layout and expands every entry through a bounded window. Returns 0
// when all is sound, 1 when anything is damaged (each damage reported).
int RunTest(const TestOptions& options);
// Expands the entries of an SE file into a folder. Returns 1 when a damaged
// entry was skipped.
int RunExtract(const ExtractOptions& options);

// The same three on an SE file already opened (or held in memory); they
// ignore options.File.
int RunList(const ListOptions& options, SEInput& input);
int RunTest(const TestOptions& options, SEInput& input);
int RunExtract(const ExtractOptions& options, SEInput& input);

} // namespace sepack
