#pragma once
// Packing the entries of an SE file on several threads: small files side by
// side, one per thread; a large file on all threads at once, streamed. The
// blocks are handed on in entry order, a chunk at a time, and each is the
// block that one thread makes, so the SE file is the same for every thread
// count. Every input is read once: its CRC is taken from the bytes packed.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lzh/encode/PackStream.hpp"
#include "sepack/Progress.hpp"

namespace sepack {

struct EntryFile {
  std::string Name; // for the progress label and the entry's checksum
  std::string Path;
  std::int64_t Size = 0; // what it held when it was checked; it must still hold that many bytes
};

// Receives the entries' blocks in entry order: BeginBlock, the block's bytes
// in order, EndBlock with the entry's checksum (se::EntryChecksum of its name
// and the bytes that were packed).
class EntryBlockSink {
public:
  virtual void BeginBlock(std::size_t index) = 0;
  virtual void BlockBytes(std::span<const std::uint8_t> bytes) = 0;
  virtual void EndBlock(std::size_t index, std::uint32_t crc) = 0;

protected:
  EntryBlockSink() = default;
  ~EntryBlockSink() = default;
  EntryBlockSink(const EntryBlockSink&) = default;
  EntryBlockSink& operator=(const EntryBlockSink&) = default;
};

// Reads and packs every file (threads: 0 for one per core). Memory stays
// bounded: at most about `threads` small files (under 4 MiB) and their blocks
// at once, and a large file through the coder's bounded windows. A file that
// gives fewer or more bytes than its Size raises Failure "PATH: changed
// while it was being packed". An error of reading or packing (or of sink) is
// raised on the calling thread, for the first entry in order that has one,
// after the other threads have stopped.
void PackEntries(const std::vector<EntryFile>& files, unsigned threads, ProgressBar& progress, EntryBlockSink& sink);

// Packs the file at path, which held `size` bytes when it was checked, into
// one block for sink, streamed on `threads` threads (0: one per core), and
// returns se::EntryChecksum of *crcName and the bytes packed (0, and no
// checksum taken, when crcName is null: a bare block has none). Raises
// Failure for a file that cannot be read or that changed size ("PATH: changed
// while it was being packed"), SEWriteError for one larger than
// lzh::kMaxBlockInput or when the coder runs out of memory.
std::uint32_t PackFile(const std::string& path, std::int64_t size, const std::string_view* crcName, unsigned threads,
                       lzh::TLZHProgress progress, std::uintptr_t progressData, lzh::PackSink& sink);

} // namespace sepack
