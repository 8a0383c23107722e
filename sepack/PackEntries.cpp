#include "sepack/PackEntries.hpp"

#include <algorithm>
#include <deque>
#include <exception>
#include <memory>
#include <vector>

#include "lzh/threaded/ThreadedPack.hpp"
#include "rtl/MemoryStream.hpp"
#include "rtl/Threads.hpp"
#include "sefile/SEFile.hpp"
#include "sepack/CompressBlock.hpp"
#include "sepack/Crc32.hpp"
#include "sepack/FileIO.hpp"

namespace sepack {

namespace {

// A file at least this large is packed on all threads by itself, streamed;
// smaller ones go one per thread, whole. Below it a file is too short to
// split well.
constexpr std::int64_t kLargeEntry = std::int64_t{4} << 20;

[[noreturn]] void Changed(const std::string& path) { throw Failure(path + ": changed while it was being packed"); }

// Serves an open file to the coder and, when asked to, takes its CRC on the
// way.
class FileSource final : public lzh::PackSource {
public:
  FileSource(os::File& file, const std::string& path, bool checksum, std::uint32_t crc) noexcept
      : file_(file), path_(path), checksum_(checksum), crc_(crc) {}

  std::int32_t Read(std::uint8_t* buffer, std::int32_t count) override {
    const std::int64_t n = file_.Read(buffer, static_cast<std::size_t>(count));
    if (n < 0) {
      throw Failure(path_ + ": " + file_.Error());
    }
    if (checksum_) {
      crc_ = table_.Update(crc_, buffer, static_cast<std::size_t>(n));
    }
    return static_cast<std::int32_t>(n);
  }

  [[nodiscard]] std::uint32_t Crc() const noexcept { return crc_; }

  // Raises when the file has more bytes than were packed.
  void CheckEnded() {
    std::uint8_t probe;
    if (file_.Read(&probe, 1) != 0) {
      Changed(path_);
    }
  }

private:
  os::File& file_;
  const std::string& path_;
  FastCrc32 table_;
  bool checksum_;
  std::uint32_t crc_;
};

// The share of text bytes in the file (lzh::TextByteShare), from the pieces
// that the packer would take of it in memory (lzh::TextPieceAt), for the
// plan of a threaded pack; negative when the file is short enough for the
// packer's own look at its start, or a piece could not be read. Leaves the
// file at its start.
double SampleTextShare(os::File& file, const std::string& path, std::int64_t size) {
  const auto bytes = static_cast<std::uint64_t>(size);
  if (bytes <= lzh::kTextPieces * lzh::kTextPiece) {
    return -1.0;
  }
  const std::unique_ptr<std::uint8_t[]> sample(new std::uint8_t[lzh::kTextPieces * lzh::kTextPiece]);
  std::size_t got = 0;
  bool whole = true;
  for (std::size_t k = 0; k < lzh::kTextPieces && whole; ++k) {
    whole = file.Seek(static_cast<std::int64_t>(lzh::TextPieceAt(bytes, k)));
    for (std::size_t want = lzh::kTextPiece; whole && want > 0;) {
      const std::int64_t n = file.Read(sample.get() + got, want);
      whole = n > 0;
      got += whole ? static_cast<std::size_t>(n) : 0;
      want -= whole ? static_cast<std::size_t>(n) : want;
    }
  }
  if (!file.Seek(0)) {
    throw Failure(path + ": " + file.Error());
  }
  return whole ? lzh::TextByteShare(sample.get(), got) : -1.0;
}

// Hands the block on to the entry sink as it comes.
class BlockForward final : public lzh::PackSink {
public:
  explicit BlockForward(EntryBlockSink& sink) noexcept : sink_(sink) {}
  void Write(const std::uint8_t* bytes, std::size_t count) override { sink_.BlockBytes({bytes, count}); }

private:
  EntryBlockSink& sink_;
};

// The whole of a small file, exactly size bytes, and its checksum.
io::FileBytes ReadEntry(const EntryFile& entry, std::uint32_t& crc) {
  os::File file;
  (void)io::OpenWholeFile(entry.Path, file);
  io::FileBytes bytes(static_cast<std::size_t>(entry.Size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::int64_t n = file.Read(bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      throw Failure(entry.Path + ": " + file.Error());
    }
    if (n == 0) {
      Changed(entry.Path);
    }
    done += static_cast<std::size_t>(n);
  }
  std::uint8_t probe;
  if (file.Read(&probe, 1) != 0) {
    Changed(entry.Path);
  }
  crc = se::EntryChecksum(FastCrc32(), entry.Name.data(), entry.Name.size(), bytes.data(), bytes.size());
  return bytes;
}

struct PackSlot {
  std::size_t Index = 0;
  std::uint32_t Crc = 0;
  io::FileBytes Input;
  se::TMemoryStream Block;
  std::exception_ptr Error;
  bool Done = false;
};

class PackPool {
public:
  explicit PackPool(unsigned threads) : threads_(threads) {
    for (se::threads::Thread& t : threads_) {
      if (t.Start(&Entry, this)) {
        ++started_;
      }
    }
  }
  PackPool(const PackPool&) = delete;
  PackPool& operator=(const PackPool&) = delete;
  ~PackPool() {
    {
      se::threads::Lock lock(mutex_);
      stop_ = true;
    }
    changed_.NotifyAll();
    for (se::threads::Thread& t : threads_) {
      t.Join();
    }
  }

  [[nodiscard]] unsigned Started() const noexcept { return started_; }

  void Add(PackSlot& slot) {
    {
      se::threads::Lock lock(mutex_);
      queue_.push_back(&slot);
    }
    changed_.NotifyAll();
  }

  void WaitDone(const PackSlot& slot) {
    se::threads::Lock lock(mutex_);
    while (!slot.Done) {
      changed_.Wait(mutex_);
    }
  }

private:
  static void Entry(void* self) { static_cast<PackPool*>(self)->Loop(); }

  void Loop() {
    for (;;) {
      PackSlot* slot = nullptr;
      {
        se::threads::Lock lock(mutex_);
        while (!stop_ && queue_.empty()) {
          changed_.Wait(mutex_);
        }
        if (stop_) {
          return;
        }
        slot = queue_.front();
        queue_.pop_front();
      }
      try {
        CompressBlock(slot->Input, slot->Block, nullptr, 0, 1);
        // The input is not needed any more; only the block waits its turn.
        io::FileBytes().swap(slot->Input);
      } catch (...) {
        slot->Error = std::current_exception();
      }
      {
        se::threads::Lock lock(mutex_);
        slot->Done = true;
      }
      changed_.NotifyAll();
    }
  }

  std::vector<se::threads::Thread> threads_;
  unsigned started_ = 0;
  se::threads::Mutex mutex_;
  se::threads::Condition changed_;
  std::deque<PackSlot*> queue_;
  bool stop_ = false;
};

} // namespace

std::uint32_t PackFile(const std::string& path, std::int64_t size, const std::string_view* crcName, unsigned threads,
                       lzh::TLZHProgress progress, std::uintptr_t progressData, lzh::PackSink& sink) {
  RequirePackable(size);
  os::File file;
  (void)io::OpenWholeFile(path, file);
  const FastCrc32 crc;
  FileSource source(file, path, crcName != nullptr,
                    crcName != nullptr ? crc.Update(0, crcName->data(), crcName->size()) : 0);
  lzh::PackThreads how;
  how.Threads = threads;
  if (threads != 1) {
    how.TextShare = SampleTextShare(file, path, size);
  }
  const lzh::PackOutcome outcome =
      lzh::PackStreamThreaded(source, static_cast<std::int32_t>(size), sink, how, progress, progressData);
  if (outcome == lzh::PackOutcome::InputShort) {
    Changed(path);
  }
  if (outcome != lzh::PackOutcome::Ok) {
    RaiseCoderOutOfMemory();
  }
  source.CheckEnded();
  return source.Crc();
}

void PackEntries(const std::vector<EntryFile>& files, unsigned threads, ProgressBar& progress, EntryBlockSink& sink) {
  const unsigned count = threads != 0 ? threads : lzh::CoreCount();
  BlockForward forward(sink);
  // Streams file i on `on` threads.
  auto packStreamed = [&](std::size_t i, unsigned on) {
    const EntryFile& file = files[i];
    progress.BeginPart("packing " + file.Name, file.Size);
    sink.BeginBlock(i);
    const std::string_view name = file.Name;
    const std::uint32_t crc = PackFile(file.Path, file.Size, &name, on, progress.Procedure(), progress.Data(), forward);
    sink.EndBlock(i, crc);
  };
  if (count <= 1) {
    for (std::size_t i = 0; i < files.size(); ++i) {
      packStreamed(i, 1);
    }
    return;
  }
  // Small files: read here in order, packed by the pool, handed on in order
  // (at most one per pool thread in memory). Large files: streamed here on
  // every thread once the small ones before them are out. The pool has no
  // more threads than small files, nor more than the coder's memory budget
  // holds of them (each in memory whole with its block: kLargeEntry twice).
  std::size_t small = 0;
  for (const EntryFile& file : files) {
    small += file.Size < kLargeEntry ? 1 : 0;
  }
  const auto poolSize = static_cast<unsigned>(std::max<std::size_t>(
      1,
      std::min({std::size_t{count}, small, lzh::kDefaultMemoryBudget / (2 * static_cast<std::size_t>(kLargeEntry))})));
  std::deque<std::unique_ptr<PackSlot>> flight;
  PackPool pool(poolSize);
  auto handOn = [&](PackSlot& slot) {
    pool.WaitDone(slot);
    if (slot.Error) {
      std::rethrow_exception(slot.Error);
    }
    progress.BeginPart("packing " + files[slot.Index].Name, files[slot.Index].Size);
    if (const lzh::TLZHProgress report = progress.Procedure()) {
      report(0, progress.Data());
    }
    sink.BeginBlock(slot.Index);
    sink.BlockBytes({slot.Block.Memory(), slot.Block.Size()});
    sink.EndBlock(slot.Index, slot.Crc);
  };
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (files[i].Size >= kLargeEntry || pool.Started() == 0) {
      for (; !flight.empty(); flight.pop_front()) {
        handOn(*flight.front());
      }
      packStreamed(i, count);
      continue;
    }
    if (flight.size() >= poolSize) {
      handOn(*flight.front());
      flight.pop_front();
    }
    auto slot = std::make_unique<PackSlot>();
    slot->Index = i;
    slot->Input = ReadEntry(files[i], slot->Crc);
    pool.Add(*slot);
    flight.push_back(std::move(slot));
  }
  for (; !flight.empty(); flight.pop_front()) {
    handOn(*flight.front());
  }
}

} // namespace sepack
