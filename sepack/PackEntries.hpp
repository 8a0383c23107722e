#pragma once
// Packing the entries of an SE file on several threads: small files side by
// side, one per thread; a large file on all threads at once. The blocks are
// handed on in entry order, and each is the block that one thread makes, so
// the SE file is the same for every thread count.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "sepack/Progress.hpp"

namespace sepack {

struct TEntryFile {
  std::string Name; // for the progress label
  std::string Path;
};

// Receives entry `index`'s input bytes and its block, in entry order.
using TEntryBlockSink =
    std::function<void(std::size_t index, std::span<const std::uint8_t> input, std::span<const std::uint8_t> block)>;

// Reads and packs every file (threads: 0 for one per core), at most about
// `threads` files in memory at once. An error of reading or packing (or of
// sink) is raised on the calling thread, for the first entry in order that
// has one, after the other threads have stopped.
void PackEntries(const std::vector<TEntryFile>& files, unsigned threads, TProgress& progress,
                 const TEntryBlockSink& sink);

} // namespace sepack
