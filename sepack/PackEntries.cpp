#include "sepack/PackEntries.hpp"

#include <deque>
#include <exception>
#include <memory>

#include "lzh/ThreadedPack.hpp"
#include "lzh/Threads.hpp"
#include "rtl/MemoryStream.hpp"
#include "sepack/FileIO.hpp"
#include "sepack/PackBlock.hpp"

namespace sepack {

namespace {

// A file at least this large is packed on all threads by itself; smaller
// ones go one per thread. Below it a file is too short to split well.
constexpr std::size_t kLargeEntry = std::size_t{4} << 20;

struct TSlot {
  std::size_t Index = 0;
  io::TFileBytes Input;
  se::TMemoryStream Block;
  std::exception_ptr Error;
  bool Done = false;
};

class TPool {
public:
  explicit TPool(unsigned threads) : threads_(threads) {
    for (lzh::threads::Thread& t : threads_) {
      if (t.Start(&Entry, this)) {
        ++started_;
      }
    }
  }
  TPool(const TPool&) = delete;
  TPool& operator=(const TPool&) = delete;
  ~TPool() {
    {
      lzh::threads::Lock lock(mutex_);
      stop_ = true;
    }
    changed_.NotifyAll();
    for (lzh::threads::Thread& t : threads_) {
      t.Join();
    }
  }

  [[nodiscard]] unsigned Started() const noexcept { return started_; }

  void Add(TSlot& slot) {
    {
      lzh::threads::Lock lock(mutex_);
      queue_.push_back(&slot);
    }
    changed_.NotifyAll();
  }

  void WaitDone(const TSlot& slot) {
    lzh::threads::Lock lock(mutex_);
    while (!slot.Done) {
      changed_.Wait(mutex_);
    }
  }

private:
  static void Entry(void* self) { static_cast<TPool*>(self)->Loop(); }

  void Loop() {
    for (;;) {
      TSlot* slot = nullptr;
      {
        lzh::threads::Lock lock(mutex_);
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
      } catch (...) {
        slot->Error = std::current_exception();
      }
      {
        lzh::threads::Lock lock(mutex_);
        slot->Done = true;
      }
      changed_.NotifyAll();
    }
  }

  std::vector<lzh::threads::Thread> threads_;
  unsigned started_ = 0;
  lzh::threads::Mutex mutex_;
  lzh::threads::Condition changed_;
  std::deque<TSlot*> queue_;
  bool stop_ = false;
};

} // namespace

void PackEntries(const std::vector<TEntryFile>& files, unsigned threads, TProgress& progress,
                 const TEntryBlockSink& sink) {
  const unsigned count = threads != 0 ? threads : lzh::CoreCount();
  if (count <= 1) {
    se::TMemoryStream block;
    for (std::size_t i = 0; i < files.size(); ++i) {
      const io::TFileBytes bytes = io::ReadWholeFile(files[i].Path);
      progress.BeginPart("packing " + files[i].Name, static_cast<std::int64_t>(bytes.size()));
      CompressBlock(bytes, block, progress.Procedure(), progress.Data(), 1);
      sink(i, bytes, {block.Memory(), block.Size()});
    }
    return;
  }
  // Small files: read here in order, packed by the pool, handed on in order
  // (at most `count` in memory). Large files: packed here on every thread
  // once the small ones before them are out.
  std::deque<std::unique_ptr<TSlot>> flight;
  TPool pool(count);
  auto handOn = [&](TSlot& slot) {
    pool.WaitDone(slot);
    if (slot.Error) {
      std::rethrow_exception(slot.Error);
    }
    progress.BeginPart("packing " + files[slot.Index].Name, static_cast<std::int64_t>(slot.Input.size()));
    if (const lzh::TLZHProgress report = progress.Procedure()) {
      report(0, progress.Data());
    }
    sink(slot.Index, slot.Input, {slot.Block.Memory(), slot.Block.Size()});
  };
  se::TMemoryStream block;
  for (std::size_t i = 0; i < files.size(); ++i) {
    io::TFileBytes bytes = io::ReadWholeFile(files[i].Path);
    if (bytes.size() >= kLargeEntry || pool.Started() == 0) {
      for (; !flight.empty(); flight.pop_front()) {
        handOn(*flight.front());
      }
      progress.BeginPart("packing " + files[i].Name, static_cast<std::int64_t>(bytes.size()));
      CompressBlock(bytes, block, progress.Procedure(), progress.Data(), count);
      sink(i, bytes, {block.Memory(), block.Size()});
      continue;
    }
    if (flight.size() >= count) {
      handOn(*flight.front());
      flight.pop_front();
    }
    auto slot = std::make_unique<TSlot>();
    slot->Index = i;
    slot->Input = std::move(bytes);
    pool.Add(*slot);
    flight.push_back(std::move(slot));
  }
  for (; !flight.empty(); flight.pop_front()) {
    handOn(*flight.front());
  }
}

} // namespace sepack
