// Packing one input on several threads, byte for byte as the one-thread
// encoder packs it, from a buffer or from a source read a piece at a time.
//
// Why this can be exact. The encoder's stream is fixed by two things: the
// match that the trees give at each item start, and the parse, which takes
// the match at x (or a literal) and goes on at x + length. The trees do not
// depend on the parse: for every input position the encoder removes the key
// that leaves the ring and inserts the new one (encode::Parser::Run:
// one Remove and one Insert or InsertQuiet per position, item or not). Recorded
// and quiet insertions leave the same tree (the quiet shortcut of Extremes
// hangs a key exactly where the walk would), and the ring at position x holds
// the input's last 4096 bytes. So the trees at x, and the match they give at
// x, are a function of the input alone, and so is the parse once it is known
// at one item start. What else the encoder reads of the finder depends on the
// position only: the lookahead n (which shortens a match near the end) and
// the ring byte of a literal. The match result carried from one insertion to
// the next (MatchPos is not reset when nothing matches) is read only after a
// recorded insertion found a match of 3 or more, which sets it. The extremes'
// hint of where the latest key went differs between two finders with equal
// trees, but it only decides whether a walk is skipped, never where a key
// goes; so only the trees (TreeImage) need to agree.
//
// Why workers parse instead of recording the match at every position: a
// recorded insertion must walk, where most positions inside an item are
// inserted quietly, and on sorted data (counters, tables) the quiet insertion
// skips the walk altogether, several times cheaper. A worker that parses does
// exactly the one-thread encoder's work, and keeps one item per item instead
// of one record per byte. The price is that a worker's results count only
// once its parse meets the true one, which greedy parses driven by the same
// matches do within a few items (not inside long periodic runs, where the
// calling thread then simply goes on).
//
// The plan. The input is cut into stretches. A worker takes a stretch
// [begin, end): it starts cold (empty trees, ring filled from the input) a
// warm-up before begin, parses greedily from begin as if an item started
// there, keeps the items, and keeps images of its trees at checkpoints in the
// stretch. Its results are exact from the point where its trees equal the true
// ones and its parse meets the true parse.
//
// The calling thread parses and codes. It parses the first stretch itself
// (which starts exactly as the encoder does), coding as it goes, and then
// goes on with the true parse into the next stretch, to the worker's first
// checkpoint C, where it compares its trees with the worker's image, tree by
// tree (the 256 trees never touch each other). The trees that agree make
// the same moves from C on in both finders. The length of every match does
// not depend on a tree's shape at all, only on the keys in it, which are the
// same in both (the ring's last 4096 bytes): so once the true parse has an
// item start x > C that is also one of the worker's item starts, the two
// parses have the same items from x on, but for which of several equally
// long matches a tree that differs gives. From x the calling thread codes
// the worker's items. Where trees still differ it follows the worker's
// parse with its own finder, keeping up only those trees (on a program
// the tree of zeros agrees last: a third of the finder's work), takes
// the match from them at the item starts that fall into them, and drops
// each from the checkpoint where it agrees. At the stretch's end it takes
// over that worker's finder, which stands at the true state but for the
// trees still kept (those it takes from its own), and goes on in the same
// way. Where the two parses never meet in the stretch (long periodic runs),
// the calling thread simply goes on in sequence past it (that worker's
// results are dropped): correctness never depends on agreement, only speed
// does.
//
// Why the calling thread parses stretches of its own. Coding a stretch's
// items takes about a tenth of the time that parsing it takes. A calling
// thread that only coded would wait most of the time, and with a worker on
// every core it would take time from them besides. So it is one of the
// parsing threads (-j N starts N - 1 workers): in each round of stretches
// it parses one of its own (the first of the round, where it stands after
// the last round anyway) while the workers parse theirs, and codes theirs
// after it.
//
// Memory: a worker's items (3 bytes each, at most one per input byte) and
// images (about 16 KiB each, some 40 per stretch) live until they are coded;
// at most threads + 2 stretches beyond the one being coded are started.
//
// The input. Every finder reads it through views. A worker reads only its
// stretch's view: the stretch itself, the warm-up and ring behind it, and the
// lookahead of its last items past its end (kViewAfter). The calling
// thread's finder, which goes on across stretches, moves to the next view
// when it runs off the end of one, so the view of one of its own stretches
// holds only what the views around it do not. For a
// buffer the views point into it. For a source, the calling thread reads
// each view into memory of its own, in order, as far as the window of
// stretches that workers may take reaches: a worker's stretch may start once
// its warm-up is in, and the worker waits for the rest only if it gets there
// first (the read takes a small part of the warm-up's time). A view
// goes back once the calling thread is two stretches beyond it and no worker
// reads it, so memory stays bounded whatever the input's size.
#include "lzh/threaded/ThreadedPack.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <new>
#include <vector>

#include "lzh/encode/BitOutput.hpp"
#include "lzh/encode/Encoder.hpp"
#include "lzh/encode/MemorySource.hpp"
#include "lzh/encode/PackStream.hpp"
#include "lzh/encode/StreamIO.hpp"
#include "lzh/threaded/SegmentFinder.hpp"
#include "rtl/Threads.hpp"

namespace lzh {

unsigned CoreCount() noexcept { return se::threads::CoreCount(); }

namespace {

using threaded::InputView;
using threaded::Item;
using threaded::ItemLength;
using threaded::ItemLow;
using threaded::SegmentFinder;
using threaded::TreeImage;

// The default stretches' length, and the least (an input shorter than two
// is packed on one thread). Trees that a cold start fills agree with the
// true ones within a few hundred KiB on most inputs: shorter stretches would
// leave much of each to the calling thread.
constexpr std::size_t kTargetSegment = std::size_t{6} << 20;
constexpr std::size_t kMinDefaultSegment = std::size_t{1} << 20;
constexpr std::size_t kBytesPerThread = std::size_t{2} << 20;
// How much longer the last stretch of the last round is than its first.
constexpr double kLastRise = 0.25;
// What the calling thread does besides its own stretches, per input byte,
// as a share of the one-thread coder's time on the same input (parse and
// code): it codes every item, reads every stretch's view and keeps up the
// trees that still differ where it joins a worker. Coding costs more on
// programs than on text, and the share of text bytes in an input tells them
// apart: parsing into a buffer and coding it apart, coding took 8.0% on
// text.bin and docs.bin, 7.5% on table.bin (all text), 13.0% on windows.bin
// and elf.bin (37-39% text) and 11.8% on all.bin (53%). Reading costs about
// 2% (1.1 ms per MB against 65 ms per MB packed). The two shares below are
// not those measured but what balances the threads (the calling thread as
// busy as the worker, split_stats, 5 to 7 pairs): they take in as well
// that a worker's parse costs 0.84 (elf.bin) to 0.98 (text.bin) of the
// one-thread coder per byte of its stretch, where 0.92 would be the
// measured coding share alone, and that parts of an input cost more per
// byte than others. No share of text bytes fits every corpus: elf.bin and
// windows.bin, both 37-39% text, balance at 0.17 and 0.155. In whole
// sepack runs, where the calling thread also reads the input into fresh
// memory, it ended last on every one-round corpus with the shares 0.01
// lower (by when each thread ended: elf.bin 3-9 ms after the worker,
// text.bin 4, windows.bin 4-8, table.bin 30, docs.bin 7-35); 0.01 more
// gives the worker about 1.2% more of the input. Only all.bin, whose first
// worker's stretch costs more per byte than the calling thread's, ends
// with the calling thread waiting, and loses about 1%. Since keys inside
// items are inserted from their neighbours (a faster parse, elf.bin 9%),
// elf.bin has ended with the calling thread waiting for the worker's last
// items, and the programs' share is 0.02 lower again: elf.bin 1.0-1.8% and
// windows.bin 1.5% faster (21-41 pairs), all.bin and table.bin unchanged,
// 0.02 higher 0.6-1.2% slower. Only text.bin still ends with the calling
// thread last, but a higher text share that helps it (4% at 0.105) costs
// table.bin 3%.
constexpr double kCodingShareText = 0.066;
constexpr double kCodingShareOther = 0.19;
constexpr double kReadShare = 0.02;
// Without PackThreads::TextShare, the text share is taken from this many
// bytes: of a buffer, in kTextPieces pieces spread across it (TextPieceAt);
// of a streamed input, its first bytes, the part it has at hand before the
// plan (which may speak for the whole less well: all.bin begins with its
// programs).
constexpr std::size_t kTextSample = kTextPieces * kTextPiece;
// sepack compress samples the file across. Planned from its first 256 KiB
// alone (programs), all.bin was 2% slower. (The sample is 64 KiB now.)
// Beyond two threads the plan does as well with a flat 0.1 as with any
// share (all.bin at -j 4: 0.07 and 0.1 within the noise, 0.16 11% slower;
// windows.bin at -j 8 likewise), so the text share counts on two threads
// only.
constexpr double kCallerShareMany = 0.1;
// The calling thread's first stretch, to a worker's, at least.
constexpr double kLeastFirst = 0.25;
// The default warm-up is a sixteenth of the shortest stretch, within these
// bounds. Trees that a cold start fills agree with the true ones some
// 250 KiB on (text, documentation), 380 KiB on (a program) or 600 KiB on
// (tables, sorted records), the trees of the most frequent bytes last. What
// the warm-up does not cover, the calling thread keeps up itself, alone,
// for every worker's stretch in turn, while each worker pays for its own
// warm-up in parallel: so the warm-up errs on the long side, the more so
// the more workers there are. On two threads a stretch shorter than
// 8 MiB gets less than 512 KiB, down to 192 KiB, less than a program's
// trees need to agree: what a shorter warm-up leaves is not a tree that never
// agrees but one that agrees a little later, kept up by the calling
// thread alone (on elf.bin the calling thread followed 3.4% of the input
// from 384 or 256 KiB, 4.3% from 192, 5.5% from 128; on two other
// programs of 3.8 and 4.7 MB, 4.0% and 0% from 384 KiB or from theirs),
// while the warm-up costs the worker every tree. Whole sepack runs on
// elf.bin, -j 2 against -j 1, alternated: 1.70x from 384 KiB, 1.74x from
// 256, 1.76x from 192; 128 was no better than 192. A sixteenth of the
// stretch instead of an eighth packed text.bin 1.2% faster (192 KiB
// instead of 350), table.bin 2.2% (425 instead of 512) and docs.bin 0.4%
// (290 instead of 512), following 2.9%, 2.2% and 1.3% of the input
// instead of 3.3%, 1.7% and 1.8%.
constexpr std::size_t kLeastWarmUp = std::size_t{192} << 10;
constexpr std::size_t kMaxWarmUp = std::size_t{512} << 10;
constexpr std::size_t kWarmUpMany = std::size_t{768} << 10; // beyond two threads

// Only the trees of first bytes that make up at least 1/kEarlyShareInverse
// of the warm-up fill from its start; the others fill from kNearWarmUp
// before the stretch. The trees of rarer bytes agree sooner, and one that
// has not agreed at the stretch costs the calling thread only its own
// share of the finder's work (CodeAll). Per tree, from cold starts 64 KiB
// before a boundary of elf.bin, every tree agreed within 4 KiB of it but
// those of 0x00 (a fifth of the bytes), 0x48, 0x8B and 0xFF (after 120,
// 76, 8 and 12 KiB); the tree of 0x00 agreed only from starts 208 to
// 328 KiB back or more. With 1/32 and 192 KiB (the trees of seven bytes
// filled from the start on elf.bin), the warm-up took a worker 16-17 ms on
// elf.bin, 21 on text.bin and 31 on table.bin; with 1/10 and 64 KiB, 7, 9
// and 10 ms in-process, but the calling thread then kept up trees over
// 135, 273 and 216 KiB and ended 3-18 ms after the worker. With 1/16 it
// keeps them up over 59, 152 and 192 KiB and the warm-ups take 11, 11 and
// 16 ms in a whole sepack run (with the insertions from a neighbour that
// Parser::SkipTo makes).
constexpr std::size_t kEarlyShareInverse = 16;
constexpr std::size_t kNearWarmUp = std::size_t{64} << 10;
// What a warm-up costs a worker, to parsing as many bytes: 0.29 (table.bin)
// to 0.87 (docs.bin, whose runs of spaces make the tree of the space
// costly), 0.34 on elf.bin and 0.41 on text.bin.
constexpr double kWarmUpCost = 0.45;

// The default plan's warm-up before a worker's stretch of `length` bytes.
std::size_t DefaultWarmUp(double length, unsigned threads) {
  if (threads > 2) {
    return kWarmUpMany;
  }
  return std::clamp(static_cast<std::size_t>(length / 16), kLeastWarmUp, kMaxWarmUp);
}

// Boundaries passed in sequence in a row after which the workers stop
// (CodeAll).
constexpr std::size_t kPassesBeforeAlone = 2;
// Items are handed on in batches of this many.
constexpr std::size_t kPublishEvery = 16384;

enum class SegState : unsigned char { Pending, Running, Done, Dropped, Failed, Caller };
enum class RunResult : unsigned char { Done, Abandoned, NoMemory };

// What a view holds beyond its stretch [begin, end): before it, the ring
// and warm-up of a cold start; after it, the lookahead of a parse that stops
// at the first item start at or past end (the last item starts before end
// and reaches at most 60 past it, and the lookahead another 60), with room
// to spare.
constexpr std::int64_t kViewAfter = 4 * MaxMatch;

struct Segment {
  std::int64_t begin = 0;
  std::int64_t end = 0;
  InputView view;                        // set by the calling thread before the stretch may start
  std::unique_ptr<std::uint8_t[]> owned; // the view's bytes, when read from a source
  // Where the view's bytes in memory end: a worker's stretch may start once
  // its warm-up is in, while the calling thread reads the rest.
  std::atomic<std::int64_t> ready{0};
  std::vector<std::int64_t> checks; // checkpoint positions, rising, inside (begin, end)

  // Written by the worker, read by the coder once published.
  threaded::ItemBuffer items;
  std::unique_ptr<TreeImage[]> images;
  std::atomic<std::size_t> itemCount{0};
  std::atomic<std::size_t> imageCount{0};
  Workspace ws;
  SegmentFinder finder; // where the worker stopped: the first item start at or past end
  bool endsInput = false;
  bool caller = false; // parsed by the calling thread (never by a worker)

  // Under the shared mutex (drop is also read without it, as a hint).
  SegState state = SegState::Pending;
  std::atomic<bool> drop{false}; // the coder no longer needs it

  Segment() = default;
  Segment(const Segment&) = delete;
  Segment& operator=(const Segment&) = delete;
  ~Segment() { (void)Release(); }

  // Gives back the items, images and tables; false when the tables could not
  // be released.
  bool Release() noexcept {
    items.Release();
    images.reset();
    return ws.ReleaseTables();
  }
};

// Checkpoints: dense near the start, where agreement usually comes, then
// growing by an eighth, so a late agreement costs at most an eighth more.
std::vector<std::int64_t> Checkpoints(std::int64_t begin, std::int64_t end) {
  std::vector<std::int64_t> checks;
  const std::int64_t minStep = std::clamp<std::int64_t>((end - begin) / 16, 256, 4096);
  for (std::int64_t d = MaxMatch + 4; begin + d + MaxMatch < end; d += std::max(minStep, d / 8)) {
    checks.push_back(begin + d);
  }
  return checks;
}

class Job {
public:
  // The input is input[0..size) when input is not null, else what source
  // serves.
  Job(const std::uint8_t* input, PackSource* source, std::int64_t size, const PackThreads& how, unsigned workers,
      const std::vector<std::int64_t>& starts, const std::vector<bool>& caller, std::size_t warmUp)
      : input_(input), source_(source), size_(size), memory_(how.Memory), warmUp_(static_cast<std::int64_t>(warmUp)),
        fullWindow_(workers + 2), window_(fullWindow_), threads_(workers - 1) {
    segments_.reserve(starts.size());
    for (std::size_t k = 0; k < starts.size(); ++k) {
      auto seg = std::make_unique<Segment>();
      seg->begin = starts[k];
      seg->end = k + 1 == starts.size() ? size : starts[k + 1];
      seg->caller = k == 0 || caller[k];
      if (seg->caller) {
        seg->state = SegState::Caller;
      } else {
        seg->checks = Checkpoints(seg->begin, seg->end);
      }
      seg->ws.memory = memory_;
      segments_.push_back(std::move(seg));
    }
    // A worker's view holds its warm-up and ring before its stretch and the
    // lookahead after it. The calling thread's finder goes on from one view
    // into the next, so the view of one of its own stretches holds only the
    // bytes that the views around it do not (its stretch's tail is in the
    // next worker's view, as that one's warm-up).
    const std::int64_t before = warmUp_ + common::kFirstWrite;
    for (const auto& seg : segments_) {
      if (!seg->caller) {
        seg->view.from = std::max<std::int64_t>(0, seg->begin - before);
        seg->view.to = std::min(size_, seg->end + kViewAfter);
      }
    }
    for (std::size_t k = 0; k < segments_.size(); ++k) {
      Segment& seg = *segments_[k];
      if (seg.caller) {
        const Segment* const after = k + 1 < segments_.size() ? segments_[k + 1].get() : nullptr;
        seg.view.from = k == 0 ? 0 : segments_[k - 1]->view.to;
        seg.view.to = after != nullptr && !after->caller ? after->view.from : std::min(size_, seg.end + kViewAfter);
        seg.view.to = std::max(seg.view.from, seg.view.to);
      }
    }
  }
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  ~Job() { StopWorkers(); }

  // Starts the workers; false when not one could be started.
  bool StartWorkers() {
    for (se::threads::Thread& t : threads_) {
      if (!t.Start(&WorkerEntry, this)) {
        break;
      }
      ++started_;
    }
    return started_ > 0;
  }

  void StopWorkers() noexcept {
    stopFlag_.store(true, std::memory_order_relaxed);
    {
      se::threads::Lock lock(mutex_);
      stop_ = true;
    }
    changed_.NotifyAll();
    for (se::threads::Thread& t : threads_) {
      t.Join();
    }
  }

  [[nodiscard]] std::size_t SegmentCount() const noexcept { return segments_.size(); }
  [[nodiscard]] std::int64_t Size() const noexcept { return size_; }
  [[nodiscard]] Segment& At(std::size_t k) noexcept { return *segments_[k]; }

  // The coder needs segment k from now on: later ones may start up to the
  // window (their input is read first), earlier ones are no longer needed.
  void SetFrontier(std::size_t k) {
    const std::size_t want = std::min(segments_.size(), k + fullWindow_);
    // After a failed load the job has failed: nothing more is read. A
    // worker's stretch may start as soon as its warm-up is in (Load), while
    // the rest of the window is still read.
    while (loading_ < want && !Failed() && Load(*segments_[loading_])) {
      ++loading_;
    }
    {
      se::threads::Lock lock(mutex_);
      frontier_ = k;
      loaded_ = loading_;
      FreeViewsLocked();
    }
    changed_.NotifyAll();
  }

  // The calling thread's finder has read all of its view before position p
  // (< the input's size): a view that holds p, of the stretch that holds p
  // or of one next to it (a worker's view begins inside the stretch before
  // it, and that of the calling thread's own stretch where the one before
  // ends).
  bool NextView(std::int64_t p, InputView& view) {
    const auto after =
        std::upper_bound(segments_.begin(), segments_.end(), p,
                         [](std::int64_t at, const std::unique_ptr<Segment>& seg) { return at < seg->begin; });
    const auto k = static_cast<std::size_t>(after - segments_.begin()) - 1;
    for (std::size_t m = std::min(k + 2, loading_); m > 0 && m + 1 >= k; --m) {
      const InputView& next = At(m - 1).view;
      if (next.from <= p && p < next.to) {
        view = next;
        return true;
      }
    }
    Fail(); // not reached: the window is read ahead of the coder
    return false;
  }

  // Why the job failed.
  [[nodiscard]] PackOutcome Outcome() {
    se::threads::Lock lock(mutex_);
    return short_ ? PackOutcome::InputShort : failed_ ? PackOutcome::NoMemory : PackOutcome::Ok;
  }

  // Where the coder has just passed a segment in sequence, the next ones
  // will likely be passed too: then only the one it compares with runs, so
  // that work that may be thrown away does not take the coder's core. A join
  // opens the whole window again.
  void Narrow(bool narrow) {
    {
      se::threads::Lock lock(mutex_);
      window_ = narrow ? 1 : fullWindow_;
    }
    changed_.NotifyAll();
  }

  // Marks segment k as no longer needed: a worker on it stops early, and
  // its memory goes back as soon as no thread uses it.
  void Drop(std::size_t k) {
    Segment& seg = At(k);
    se::threads::Lock lock(mutex_);
    seg.drop.store(true, std::memory_order_relaxed);
    if (seg.state == SegState::Pending) {
      seg.state = SegState::Dropped;
    } else if (seg.state == SegState::Done) {
      seg.state = SegState::Dropped;
      NoteRelease(seg.Release());
    }
  }

  [[nodiscard]] bool IsDone(const Segment& seg) {
    se::threads::Lock lock(mutex_);
    return seg.state == SegState::Done;
  }

  // Gives back every segment's memory; false when a table release failed
  // here or earlier.
  bool ReleaseAll() {
    se::threads::Lock lock(mutex_);
    for (auto& seg : segments_) {
      NoteRelease(seg->Release());
    }
    return releasedAll_;
  }

  void NoteRelease(bool released) noexcept { releasedAll_ = releasedAll_ && released; }

  // Waits until ready() holds (checked under the lock) or the job failed.
  template <class Ready>
  bool WaitFor(Ready&& ready) {
    se::threads::Lock lock(mutex_);
    if (!failed_ && !ready()) {
      const auto start = std::chrono::steady_clock::now();
      SleepLocked(ready);
      waited_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    return !failed_;
  }

  [[nodiscard]] double Waited() const noexcept { return waited_; }

  // Waits until segment k has published more than `have` items or finished;
  // returns the published count (0 with failed() set on failure).
  std::size_t WaitItems(Segment& seg, std::size_t have) {
    std::size_t count = seg.itemCount.load(std::memory_order_acquire);
    if (count > have) {
      return count;
    }
    WaitFor([&] {
      count = seg.itemCount.load(std::memory_order_acquire);
      return count > have || seg.state == SegState::Done;
    });
    return seg.itemCount.load(std::memory_order_acquire);
  }

  [[nodiscard]] bool Failed() {
    se::threads::Lock lock(mutex_);
    return failed_;
  }

private:
  void Fail(bool shortInput = false) {
    {
      se::threads::Lock lock(mutex_);
      failed_ = true;
      short_ = short_ || shortInput;
    }
    changed_.NotifyAll();
  }

  // Makes segment seg's view, on the calling thread; false (the job failed)
  // when memory is short or the source ends early.
  bool Load(Segment& seg) {
    InputView& view = seg.view;
    if (input_ != nullptr) {
      view.data = input_ + view.from;
      seg.ready.store(view.to, std::memory_order_relaxed);
      OfferLoading(seg);
      return true;
    }
    const auto bytes = static_cast<std::size_t>(view.to - view.from);
    seg.owned.reset(new (std::nothrow) std::uint8_t[bytes]);
    if (seg.owned == nullptr) {
      Fail();
      return false;
    }
    view.data = seg.owned.get();
    // The start may overlap views before, which are still held (a worker's
    // warm-up); the rest is new input.
    std::int64_t have = view.from;
    for (std::size_t m = 0; m < loading_ && have < std::min(sourceAt_, view.to); ++m) {
      const InputView& prior = At(m).view;
      if (prior.from <= have && have < prior.to) {
        const std::int64_t upTo = std::min(prior.to, view.to);
        std::memcpy(seg.owned.get() + (have - view.from), prior.data + (have - prior.from),
                    static_cast<std::size_t>(upTo - have));
        have = upTo;
      }
    }
    if (have < std::min(sourceAt_, view.to) || have > sourceAt_) {
      Fail(); // not reached: the views in order leave no gap
      return false;
    }
    const auto readTo = [&](std::int64_t upTo) {
      const std::int64_t want = upTo - have;
      if (encode::ReadFully(*source_, seg.owned.get() + (have - view.from), want) != want) {
        Fail(true);
        return false;
      }
      have = upTo;
      sourceAt_ = std::max(sourceAt_, have);
      seg.ready.store(have, std::memory_order_release);
      return true;
    };
    // A worker's warm-up reads up to 60 bytes past its stretch's start: the
    // stretch may start once those are in, and the rest is read in a small
    // part of the warm-up's time.
    if (!seg.caller && !readTo(std::clamp(seg.begin + kViewAfter, have, view.to))) {
      return false;
    }
    OfferLoading(seg);
    if (!readTo(view.to)) {
      return false;
    }
    Publish();
    return true;
  }

  // Lets the workers take seg, the segment being loaded, when it is a
  // worker's.
  void OfferLoading(const Segment& seg) {
    if (seg.caller) {
      return;
    }
    {
      se::threads::Lock lock(mutex_);
      loaded_ = loading_ + 1;
    }
    changed_.NotifyAll();
  }

  // Gives back the views that neither the calling thread nor a worker reads
  // any more: those two or more stretches behind the frontier (the calling
  // thread's finder is then past them), once no worker runs on them.
  void FreeViewsLocked() {
    while (viewsFreed_ + 1 < frontier_ && segments_[viewsFreed_]->state != SegState::Running) {
      Segment& seg = *segments_[viewsFreed_];
      seg.owned.reset();
      seg.view = InputView{};
      ++viewsFreed_;
    }
  }

  static void WorkerEntry(void* self) { static_cast<Job*>(self)->WorkerLoop(); }

  void WorkerLoop() {
    for (;;) {
      Segment* seg = nullptr;
      {
        se::threads::Lock lock(mutex_);
        for (;;) {
          if (stop_ || failed_) {
            return;
          }
          while (next_ < segments_.size() && segments_[next_]->state != SegState::Pending) {
            ++next_;
          }
          if (next_ >= segments_.size()) {
            return;
          }
          if (next_ < std::min(frontier_ + window_, loaded_)) {
            seg = segments_[next_].get();
            seg->state = SegState::Running;
            ++next_;
            break;
          }
          changed_.Wait(mutex_);
        }
      }
      RunResult result = RunResult::NoMemory;
      try {
        result = RunSegment(*seg);
      } catch (...) { // memory for items or images
        result = RunResult::NoMemory;
      }
      {
        // Running out of memory fails the call even where the results would
        // not have been needed, so that it never depends on timing.
        se::threads::Lock lock(mutex_);
        if (result == RunResult::NoMemory) {
          seg->state = SegState::Failed;
          failed_ = true;
          NoteRelease(seg->Release());
        } else if (result == RunResult::Abandoned || seg->drop.load(std::memory_order_relaxed) || stop_) {
          seg->state = SegState::Dropped;
          NoteRelease(seg->Release());
        } else {
          seg->state = SegState::Done;
        }
        FreeViewsLocked();
      }
      changed_.NotifyAll();
    }
  }

  // Wakes a thread that waits for what was just published: the calling
  // thread for items or an image, a worker for the rest of its view. A
  // wake-up costs far more than the check: the woken thread is often moved
  // onto the worker's core, and one in 4096 items made the workers parse a
  // fifth slower.
  void Publish() {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (waiting_.load(std::memory_order_relaxed) == 0) {
      return;
    }
    { se::threads::Lock lock(mutex_); }
    changed_.NotifyAll();
  }

  // Waits until seg's view holds position p; false when the job failed
  // first.
  bool WaitReady(const Segment& seg, std::int64_t p) {
    if (seg.ready.load(std::memory_order_acquire) > p) {
      return true;
    }
    se::threads::Lock lock(mutex_);
    SleepLocked([&] { return stop_ || seg.ready.load(std::memory_order_acquire) > p; });
    return seg.ready.load(std::memory_order_acquire) > p;
  }

  // Sleeps, with the mutex held, until ready() holds or the job failed.
  // Publish wakes sleepers only while there are some; the fences order this
  // count against what is published.
  template <class Ready>
  void SleepLocked(Ready&& ready) {
    waiting_.fetch_add(1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    while (!failed_ && !ready()) {
      changed_.Wait(mutex_);
    }
    waiting_.fetch_sub(1, std::memory_order_relaxed);
  }

  [[nodiscard]] bool Abandoned(const Segment& seg) const noexcept {
    return seg.drop.load(std::memory_order_relaxed) || stopFlag_.load(std::memory_order_relaxed);
  }

  // Parses one segment.
  RunResult RunSegment(Segment& seg) {
    if (Abandoned(seg)) {
      return RunResult::Abandoned;
    }
    if (!seg.ws.AcquireTables()) {
      return RunResult::NoMemory;
    }
    const auto capacity = static_cast<std::size_t>(seg.end - seg.begin);
    const bool haveItems = seg.items.Allocate(capacity);
    if (!seg.checks.empty()) {
      seg.images.reset(new (std::nothrow) TreeImage[seg.checks.size()]);
    }
    if (!haveItems || (!seg.checks.empty() && seg.images == nullptr)) {
      return RunResult::NoMemory;
    }
    SegmentFinder& f = seg.finder;
    const std::int64_t cold = std::max<std::int64_t>(seg.begin - warmUp_, kColdMin);
    InputView inMemory = seg.view;
    inMemory.to = seg.ready.load(std::memory_order_acquire);
    f.StartCold(seg.ws.tables, inMemory, size_, cold);
    // (Not `near`: Windows' headers define it away.)
    const std::int64_t lateFrom = seg.begin - static_cast<std::int64_t>(kNearWarmUp);
    if (lateFrom > cold) {
      // The trees of frequent first bytes take longest to agree, and most
      // of the warm-up's work: the other trees fill from lateFrom on.
      std::size_t count[256] = {};
      const std::uint8_t* const bytes = seg.view.data + (cold - seg.view.from);
      const auto span = static_cast<std::size_t>(seg.begin - cold);
      for (std::size_t k = 0; k < span; ++k) {
        ++count[bytes[k]];
      }
      bool early[256];
      for (unsigned b = 0; b < 256; ++b) {
        early[b] = count[b] * kEarlyShareInverse >= span;
      }
      f.WarmToSparse(lateFrom, seg.begin, early);
    } else {
      f.WarmTo(seg.begin);
    }
    bool outside = false; // not reached: the view holds all that the parse reads
    bool starved = false; // the job failed while the rest of the view was read
    threaded::ItemBuffer& items = seg.items;
    std::size_t count = 0;
    std::size_t nextImage = 0;
    std::int64_t nextCheck = seg.checks.empty() ? -1 : seg.checks[0];
    bool abandoned = false;
    const Tables& t = seg.ws.tables;
    const bool ended = f.Run(
        [&](unsigned length, unsigned low) {
          items.Put(count++, threaded::MakeItem(length, low));
          if (count % kPublishEvery == 0) {
            seg.itemCount.store(count, std::memory_order_release);
            Publish();
            abandoned = Abandoned(seg);
          }
        },
        [&](std::int64_t x) {
          if (x == nextCheck) {
            threaded::TakeImage(t, seg.images[nextImage]);
            ++nextImage;
            nextCheck = nextImage < seg.checks.size() ? seg.checks[nextImage] : -1;
            seg.imageCount.store(nextImage, std::memory_order_release);
            Publish();
          }
        },
        [&](std::int64_t x) { return x >= seg.end || abandoned; },
        [&](std::int64_t p, InputView& view) {
          outside = p >= seg.view.to;
          starved = !outside && !WaitReady(seg, p);
          if (outside || starved) {
            return false;
          }
          view.to = seg.ready.load(std::memory_order_acquire);
          return true;
        });
    if (outside) {
      return RunResult::NoMemory;
    }
    if (abandoned || starved) {
      return RunResult::Abandoned;
    }
    seg.endsInput = ended;
    seg.itemCount.store(count, std::memory_order_release);
    return RunResult::Done;
  }

  using Tables = common::Tables;
  static constexpr std::int64_t kColdMin = RingSize - MaxMatch;

  const std::uint8_t* input_;
  PackSource* source_;
  std::int64_t size_;
  MemoryManager memory_;
  std::int64_t warmUp_;
  std::size_t fullWindow_; // segments that may start from the one the coder needs on
  std::size_t window_;     // the same, now (under the mutex)
  std::vector<std::unique_ptr<Segment>> segments_;
  std::vector<se::threads::Thread> threads_;
  unsigned started_ = 0;

  se::threads::Mutex mutex_;
  se::threads::Condition changed_;
  bool stop_ = false;
  std::atomic<bool> stopFlag_{false};
  std::atomic<unsigned> waiting_{0}; // threads in WaitFor or WaitReady
  bool failed_ = false;
  bool short_ = false; // the source ended before the size
  bool releasedAll_ = true;
  double waited_ = 0; // seconds the coder waited
  std::size_t next_ = 0;
  std::size_t frontier_ = 0;
  std::size_t loaded_ = 0;     // segments whose views workers may read (under the mutex)
  std::size_t loading_ = 0;    // the same, on the calling thread
  std::int64_t sourceAt_ = 0;  // the source's bytes read into views
  std::size_t viewsFreed_ = 0; // segments before this one hold no view
};

// The calling thread's coder: the items in order, with the progress reports
// of the one-thread encoder. That one's source reports as the parse asks
// for bytes, and the parse asks for up to 60 bytes past where it stands: so
// the reports come as each item takes the parse on.
template <class Sink>
class CallerCoder {
public:
  CallerCoder(const common::Tables& t, Sink& sink, const encode::PackProgress& progress)
      : coder_(t, sink), progress_(progress) {
    progress_.Asked(MaxMatch); // the set-up
  }

  LZH_INLINE void Code(unsigned length, unsigned low) {
    coder_.Code(length, low);
    next_ += length;
    progress_.Asked(next_ + MaxMatch);
  }

  void Finish() { coder_.Finish(); }

private:
  encode::ItemCoder<Sink> coder_;
  encode::PackProgress progress_;
  std::int64_t next_ = 0; // where the next item starts
};

// The calling thread's part: go through the stretches in order with the
// true parse, coding as it goes. Its own stretches (the first among them) it
// parses itself; into a worker's stretch it goes on until its trees and parse
// meet the worker's, codes the worker's items from there, and takes over the
// worker's finder at the end.
template <class Sink>
bool CodeAll(Job& job, const common::Tables& t, Sink& sink, const encode::PackProgress& progress, PackStats& stats) {
  CallerCoder<Sink> coder(t, sink, progress);
  // Workers' stretches passed in sequence one after another; at
  // kPassesBeforeAlone the input is taken to be one where workers do not
  // join (long runs, or trees that agree late): the workers stop and the
  // calling thread goes on alone, without comparing trees, as the one-thread
  // coder would.
  std::size_t passesInRow = 0;
  bool alone = false;
  TreeImage scratch;
  job.SetFrontier(0);
  Segment& start = job.At(0);
  if (job.Failed() || !start.ws.AcquireTables()) {
    return false;
  }
  start.finder.StartExact(start.ws.tables, start.view, job.Size());
  // The true parse's finder and its tables.
  SegmentFinder* chain = &start.finder;
  Workspace* chainWs = &start.ws;
  for (std::size_t j = 0; j < job.SegmentCount(); ++j) {
    Segment& next = job.At(j);
    job.SetFrontier(j);
    if (job.Failed()) {
      return false; // the input ended early, or memory is short
    }
    std::size_t check = 0;
    std::int64_t comparedAt = -1; // the checkpoint where the trees were first compared
    // The trees that differed there from the worker's, and still do.
    bool kept[256] = {};
    bool keptAny = false;
    std::size_t cursor = 0;              // next item of `next` not yet passed
    std::int64_t cursorPos = next.begin; // its start
    bool joined = false;
    bool failed = false;
    const std::int64_t from = chain->Position();
    const auto nextView = [&](std::int64_t p, InputView& view) {
      failed = failed || !job.NextView(p, view);
      return !failed;
    };
    // Compares the trees at next.checks[check] with the worker's image
    // there and marks in differ the first bytes of those that differ; false
    // when there is no image to compare with: the worker ended before it, or
    // the job failed (failed is then set).
    const auto compareTrees = [&](bool* differ) {
      if (!job.WaitFor([&] {
            return next.imageCount.load(std::memory_order_acquire) > check || next.state == SegState::Done;
          })) {
        failed = true;
        return false;
      }
      if (next.imageCount.load(std::memory_order_acquire) <= check) {
        return false;
      }
      threaded::TakeImage(chain->TablesInUse(), scratch);
      threaded::DifferingTrees(scratch, next.images[check], chain->TablesInUse().ring, differ);
      return true;
    };
    if (next.caller) {
      // Its own stretch: a loop as lean as the one-thread encoder's, without
      // the comparisons of the one below.
      const bool ended = chain->Run([&](unsigned length, unsigned low) { coder.Code(length, low); },
                                    [](std::int64_t) {}, [&](std::int64_t x) { return x >= next.end; }, nextView);
      stats.CallerPositions += chain->Position() - from;
      if (failed) {
        return false;
      }
      if (ended) {
        coder.Finish();
        return true;
      }
      continue;
    }
    const bool ended =
        chain->Run([&](unsigned length, unsigned low) { coder.Code(length, low); },
                   [&](std::int64_t x) {
                     if (alone || comparedAt >= 0 || check >= next.checks.size() || x != next.checks[check]) {
                       return;
                     }
                     if (compareTrees(kept)) {
                       keptAny = std::find(kept, kept + 256, true) != kept + 256;
                       comparedAt = x;
                     }
                     ++check;
                   },
                   [&](std::int64_t x) {
                     if (failed || x >= next.end) {
                       return true;
                     }
                     if (comparedAt < 0 || x <= comparedAt) {
                       return false;
                     }
                     // Both parses are now driven by matches of the same lengths:
                     // they have the same items from the first item start they
                     // share.
                     while (cursorPos < x) {
                       std::size_t count = next.itemCount.load(std::memory_order_acquire);
                       if (cursor >= count) {
                         count = job.WaitItems(next, cursor);
                         if (job.Failed()) {
                           failed = true;
                           return true;
                         }
                         if (cursor >= count) {
                           return false; // the worker ended before x: no join in this segment
                         }
                       }
                       cursorPos += ItemLength(next.items[cursor]);
                       ++cursor;
                     }
                     joined = cursorPos == x;
                     return joined;
                   },
                   nextView);
    stats.SequentialPositions += chain->Position() - from;
    if (failed) {
      return false;
    }
    if (ended) {
      coder.Finish();
      return true;
    }
    if (!joined) {
      // Past the whole of `next` without joining it: its work is not needed.
      ++stats.Overrun;
      job.Drop(j);
      job.Narrow(true);
      if (!alone && ++passesInRow >= kPassesBeforeAlone) {
        job.StopWorkers();
        alone = true;
        stats.Sequential = true;
      }
      continue;
    }
    passesInRow = 0;
    ++stats.Joined;
    job.Narrow(false);
    if (!keptAny) {
      job.NoteRelease(chainWs->ReleaseTables());
    }
    // Where trees still differ, the calling thread follows the worker's parse
    // with its finder, keeping up only those trees, and drops each one from
    // the checkpoint where it agrees with the worker's.
    const std::int64_t joinedAt = chain->Position();
    const auto followAt = [&](std::int64_t x) {
      if (check >= next.checks.size() || x != next.checks[check]) {
        return;
      }
      bool differ[256];
      if (!compareTrees(differ)) {
        ++check;
        return;
      }
      keptAny = false;
      for (unsigned b = 0; b < 256; ++b) {
        kept[b] = kept[b] && differ[b];
        keptAny = keptAny || kept[b];
      }
      if (!keptAny) {
        stats.FollowedPositions += x - joinedAt;
      }
      ++check;
    };
    // Code the rest of the worker's items as they come.
    for (std::size_t i = cursor;;) {
      const std::size_t count = job.WaitItems(next, i);
      if (job.Failed()) {
        return false;
      }
      if (keptAny && i < count) {
        i += chain->Follow(
            count - i,
            [&](std::size_t k, unsigned& length, unsigned& low) {
              length = ItemLength(next.items[i + k]);
              low = ItemLow(next.items[i + k]);
            },
            kept, [&](unsigned length, unsigned low) { coder.Code(length, low); }, followAt, [&] { return !keptAny; },
            nextView);
        if (failed || (keptAny && i != count)) {
          return false; // the job failed (a differing length is ruled out: see Follow)
        }
      }
      for (; i < count; ++i) {
        coder.Code(ItemLength(next.items[i]), ItemLow(next.items[i]));
      }
      if (job.IsDone(next) && next.itemCount.load(std::memory_order_acquire) == i) {
        break;
      }
    }
    next.items.Release();
    next.images.reset();
    if (keptAny) {
      stats.FollowedPositions += chain->Position() - joinedAt;
    }
    if (next.endsInput) {
      coder.Finish();
      return true;
    }
    // Its finder stands at the true state at its end, but for the trees
    // that still differed: those come from the calling thread's finder,
    // which has followed it there.
    if (keptAny) {
      if (chain->Position() != next.finder.Position()) {
        return false; // not reached: both stand at the first item start at or past the end
      }
      next.finder.AdoptTrees(*chain, kept);
      ++stats.Merged;
      job.NoteRelease(chainWs->ReleaseTables());
    }
    chain = &next.finder;
    chainWs = &next.ws;
  }
  return false; // not reached: the last stretch ends the input
}

// How one call splits its input: the stretches' starts (the first is 0)
// and the warm-up before every one after the first.
struct Plan {
  unsigned workers;
  std::vector<std::int64_t> starts;
  std::vector<bool> caller; // which stretches the calling thread parses
  std::size_t warmUp;
  bool split;
};

// What one stretch in flight may cost at most: its view (a streamed input's
// copy, a warm-up and a lookahead more), its items (one per input byte at
// worst), its tree images and its workspace's tables.
std::size_t StretchCost(std::size_t segment) {
  std::size_t tables = 0;
  for (const std::size_t bytes : kTableBytes) {
    tables += bytes;
  }
  return segment * (1 + threaded::ItemBuffer::kItemBytes) + (std::size_t{20} << 10) +
         Checkpoints(0, static_cast<std::int64_t>(segment)).size() * sizeof(TreeImage) + tables;
}

// The workers that a plan may use: no more than there are stretches (each
// worker takes a stretch at a time), and no more than the memory budget
// holds, with the window of workers + 3 stretches in flight. At least 1.
unsigned BoundWorkers(unsigned asked, std::uint64_t stretches, std::size_t longest, std::size_t budget) {
  const std::uint64_t held = std::max<std::uint64_t>(budget / StretchCost(longest), 4);
  return static_cast<unsigned>(std::max<std::uint64_t>(1, std::min({std::uint64_t{asked}, stretches, held - 3})));
}

// Stretches of `length` from the start, the last one taking the rest.
std::vector<std::int64_t> EvenStarts(std::int64_t size, std::int64_t length) {
  std::vector<std::int64_t> starts{0};
  while (starts.back() + 2 * length <= size) {
    starts.push_back(starts.back() + length);
  }
  return starts;
}

// The default plan, for `threads` parsing threads: the calling thread and
// threads - 1 workers. Per input byte, with c = `coding` (CallerShare) of
// the one-thread coder's time: a worker parses (1 - c) its stretch L and its
// warm-up W before it; the calling thread parses and codes a stretch of its
// own (1 per byte, the first of the round) and codes and reads the workers'
// (c per byte). Both are busy alike when its stretch is
// own * L = (1 - c)(L + kWarmUpCost * W) - workers * c * L. A worker's
// stretch is about `target` long (at least kMinDefaultSegment): long ones
// keep the cost of trees that agree late small. The calling thread can take
// a worker's items only once the stretch before has ended, so in the last
// round each worker's stretch is longer than the one before (the last by
// kLastRise more than the first): the calling thread joins the last one
// while it still runs and codes its items as they come, instead of all of
// them after every worker has ended.
void BalancedPlan(std::int64_t size, unsigned threads, std::size_t target, double coding, Plan& plan) {
  const auto workers = static_cast<double>(threads - 1);
  // The calling thread's stretch, to a worker's of `length`.
  const auto ownFor = [&](double length) {
    const double warm = kWarmUpCost * static_cast<double>(DefaultWarmUp(length, threads)) / length;
    return std::max(0.0, (1.0 + warm) * (1.0 - coding) - coding * workers);
  };
  double own = ownFor(static_cast<double>(target));
  double first = std::max(own, kLeastFirst);
  const double bytes = static_cast<double>(size);
  const auto perWorker = [&](std::int64_t rounds) {
    return bytes / (static_cast<double>(rounds) * (own + workers) + (first - own));
  };
  auto rounds = std::max<std::int64_t>(1, std::llround(perWorker(1) / static_cast<double>(target)));
  while (rounds > 1 && perWorker(rounds) < static_cast<double>(kMinDefaultSegment)) {
    --rounds;
  }
  own = ownFor(perWorker(rounds));
  first = std::max(own, kLeastFirst);
  std::vector<double> weight;
  for (std::int64_t r = 0; r < rounds; ++r) {
    const double mine = r == 0 ? first : own;
    if (mine > 0) {
      weight.push_back(-mine); // negative: the calling thread's
    }
    for (unsigned w = 0; w + 1 < threads; ++w) {
      const double rise = r + 1 == rounds && threads > 2 ? kLastRise * w / (workers - 1) : 0.0;
      weight.push_back(1.0 + rise);
    }
  }
  double total = 0;
  for (const double w : weight) {
    total += std::abs(w);
  }
  plan.starts.assign(1, 0);
  plan.caller.assign(1, true);
  double at = 0;
  for (std::size_t k = 0; k + 1 < weight.size(); ++k) {
    at += std::abs(weight[k]);
    plan.starts.push_back(static_cast<std::int64_t>(bytes * at / total));
    plan.caller.push_back(weight[k + 1] < 0);
  }
}

// The text bytes in bytes[0..count).
std::size_t TextBytes(const std::uint8_t* bytes, std::size_t count) noexcept {
  std::size_t text = 0;
  for (std::size_t k = 0; k < count; ++k) {
    const unsigned b = bytes[k];
    text += (b >= 0x20 && b < 0x7F) || b == '\t' || b == '\n' || b == '\r' ? 1U : 0U;
  }
  return text;
}

// The text share of a buffer, from kTextPieces pieces spread across it.
double SpreadTextShare(const std::uint8_t* input, std::size_t size) noexcept {
  if (size <= kTextSample) {
    return TextByteShare(input, size);
  }
  std::size_t text = 0;
  for (std::size_t k = 0; k < kTextPieces; ++k) {
    text += TextBytes(input + TextPieceAt(size, k), kTextPiece);
  }
  return static_cast<double>(text) / static_cast<double>(kTextSample);
}

// The calling thread's share besides its own stretches (see kReadShare),
// on `threads` threads, for an input whose sample has textShare text bytes.
double CallerShare(unsigned threads, double textShare) noexcept {
  if (threads > 2) {
    return kCallerShareMany;
  }
  return kCodingShareText + (kCodingShareOther - kCodingShareText) * (1.0 - textShare) + kReadShare;
}

Plan MakePlan(std::int64_t inSize, const PackThreads& how, double textShare) {
  Plan plan{};
  const unsigned asked = how.Threads != 0 ? how.Threads : CoreCount();
  const std::size_t budget = how.MemoryBudget != 0 ? how.MemoryBudget : kDefaultMemoryBudget;
  if (how.SegmentBytes != 0) {
    const std::size_t length = std::max(how.SegmentBytes, kMinSegmentBytes);
    plan.starts = EvenStarts(inSize, static_cast<std::int64_t>(length));
    plan.caller.assign(plan.starts.size(), false);
    plan.workers = BoundWorkers(asked, plan.starts.size(), length, budget);
  } else {
    // A stretch of the balanced plan is at most about 1.5 x its target
    // (rounding, and the last round's rise): the target shrinks until the
    // memory budget holds workers + 3 such stretches in flight.
    // Beyond two threads, each has at least kBytesPerThread to parse: on
    // shorter stretches the joins cost more than another thread gains.
    const std::uint64_t threadsFit =
        std::max<std::uint64_t>(static_cast<std::uint64_t>(inSize) / kMinDefaultSegment >= 2 ? 2 : 1,
                                static_cast<std::uint64_t>(inSize) / kBytesPerThread);
    unsigned workers = BoundWorkers(asked, threadsFit, kMinDefaultSegment * 3 / 2, budget);
    std::size_t target = kTargetSegment;
    while (target > kMinDefaultSegment && (workers + 3) * StretchCost(target * 3 / 2) > budget) {
      target = std::max(kMinDefaultSegment, target - target / 4);
    }
    plan.workers =
        BoundWorkers(workers, static_cast<std::uint64_t>(inSize) / kMinDefaultSegment, target * 3 / 2, budget);
    BalancedPlan(inSize, plan.workers, target, CallerShare(plan.workers, textShare), plan);
  }
  // Every worker's stretch has a whole ring of input behind its cold start:
  // the warm-up fits into the stretch before it. By default it grows with
  // the workers' stretches: DefaultWarmUp in the default plan, which its
  // balance counts on; with SegmentBytes, an eighth of the shortest stretch,
  // kDefaultWarmUp to kMaxWarmUp.
  const auto length = [&](std::size_t k) {
    return (k + 1 < plan.starts.size() ? plan.starts[k + 1] : inSize) - plan.starts[k];
  };
  std::int64_t shortest = inSize; // of the workers' stretches
  std::int64_t room = inSize;     // the shortest stretch before a worker's
  for (std::size_t k = 1; k < plan.starts.size(); ++k) {
    if (!plan.caller[k]) {
      shortest = std::min(shortest, length(k));
      room = std::min(room, length(k - 1));
    }
  }
  std::size_t warmUp = how.WarmUpBytes;
  if (warmUp == 0) {
    warmUp = how.SegmentBytes != 0 ? std::clamp(static_cast<std::size_t>(shortest) / 8, kDefaultWarmUp, kMaxWarmUp)
                                   : DefaultWarmUp(static_cast<double>(shortest), plan.workers);
  }
  plan.warmUp = std::clamp<std::size_t>(
      warmUp, RingSize - MaxMatch, static_cast<std::size_t>(std::max<std::int64_t>(room, 2 * RingSize)) - RingSize);
  plan.split = plan.workers > 1 && plan.starts.size() >= 2;
  return plan;
}

// Codes the job's items into sink (all but the size field). Ok, or why not.
template <class Sink>
PackOutcome CodeJob(Job& job, Sink& sink, std::int64_t inSize, const PackThreads& how, TLZHProgress progress,
                    std::uintptr_t progressData, PackStats& st) {
  Workspace coderWs(how.Memory);
  if (!coderWs.AcquireTables()) {
    return PackOutcome::NoMemory;
  }
  bool ok = false;
  {
    common::FreeOnUnwind guard(coderWs);
    const auto start = std::chrono::steady_clock::now();
    ok = CodeAll(job, coderWs.tables, sink, encode::PackProgress(progress, progressData, inSize), st);
    st.CallerSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    st.CallerWaitSeconds = job.Waited();
    guard.Disarm();
  }
  job.StopWorkers();
  const PackOutcome outcome = job.Outcome();
  const bool released = job.ReleaseAll() && coderWs.ReleaseTables();
  if (outcome != PackOutcome::Ok) {
    return outcome;
  }
  return ok && released ? PackOutcome::Ok : PackOutcome::NoMemory;
}

// A source whose first bytes can be read ahead, for the plan, and are then
// served again before the rest.
class PrefixedSource final : public PackSource {
public:
  explicit PrefixedSource(PackSource& source) noexcept : source_(source) {}

  // Reads up to count bytes ahead (fewer when the source ends first, none
  // without the memory for them); returns how many.
  std::size_t ReadPrefix(std::size_t count) {
    prefix_.reset(new (std::nothrow) std::uint8_t[count]);
    if (prefix_ == nullptr) {
      return 0;
    }
    held_ = static_cast<std::size_t>(encode::ReadFully(source_, prefix_.get(), static_cast<std::int64_t>(count)));
    return held_;
  }
  [[nodiscard]] const std::uint8_t* Prefix() const noexcept { return prefix_.get(); }

  std::int32_t Read(std::uint8_t* buffer, std::int32_t count) override {
    if (served_ < held_) {
      const std::size_t n = std::min(held_ - served_, static_cast<std::size_t>(count));
      std::memcpy(buffer, prefix_.get() + served_, n);
      served_ += n;
      if (served_ == held_) {
        prefix_.reset();
      }
      return static_cast<std::int32_t>(n);
    }
    return source_.Read(buffer, count);
  }

private:
  PackSource& source_;
  std::unique_ptr<std::uint8_t[]> prefix_;
  std::size_t held_ = 0;
  std::size_t served_ = 0;
};

} // namespace

double TextByteShare(const std::uint8_t* bytes, std::size_t count) noexcept {
  return count == 0 ? 1.0 : static_cast<double>(TextBytes(bytes, count)) / static_cast<double>(count);
}

bool PackBlockThreaded(const std::uint8_t* input, std::int32_t size, se::TMemoryStream& out, const PackThreads& how,
                       TLZHProgress progress, std::uintptr_t progressData, PackStats* stats) {
  PackStats local;
  PackStats& st = stats != nullptr ? *stats : local;
  st = PackStats{};
  const std::int64_t inSize = size > 0 ? size : 0;
  const Plan plan = MakePlan(
      inSize, how, how.TextShare >= 0 ? how.TextShare : SpreadTextShare(input, static_cast<std::size_t>(inSize)));
  if (!plan.split) {
    Workspace ws(how.Memory);
    return PackBlock(ws, input, size, out, progress, progressData);
  }
  Job job(input, nullptr, inSize, how, plan.workers, plan.starts, plan.caller, plan.warmUp);
  if (!job.StartWorkers()) {
    // Not one thread could be started: pack on this one.
    Workspace ws(how.Memory);
    return PackBlock(ws, input, size, out, progress, progressData);
  }
  st.Workers = plan.workers;
  st.Segments = job.SegmentCount();
  out.Clear();
  encode::CheckedStreamSink sink(out, static_cast<std::size_t>(inSize) / 2 + 256);
  if (CodeJob(job, sink, inSize, how, progress, progressData, st) != PackOutcome::Ok) {
    return false;
  }
  encode::PutSizeField(sink, static_cast<std::int32_t>(inSize));
  return true;
}

PackOutcome PackStreamThreaded(PackSource& source, std::int32_t size, PackSink& sink, const PackThreads& how,
                               TLZHProgress progress, std::uintptr_t progressData, PackStats* stats) {
  PackStats local;
  PackStats& st = stats != nullptr ? *stats : local;
  st = PackStats{};
  const std::int64_t inSize = size > 0 ? size : 0;
  // Unless told the text share, the plan looks at the input's first bytes,
  // which are then served again.
  PrefixedSource input(source);
  Plan plan = MakePlan(inSize, how, how.TextShare >= 0 ? how.TextShare : 1.0);
  if (plan.split && how.TextShare < 0) {
    const std::size_t sample = input.ReadPrefix(std::min(static_cast<std::size_t>(inSize), kTextSample));
    plan = MakePlan(inSize, how, TextByteShare(input.Prefix(), sample));
  }
  std::unique_ptr<Job> job;
  if (plan.split) {
    job = std::make_unique<Job>(nullptr, &input, inSize, how, plan.workers, plan.starts, plan.caller, plan.warmUp);
    if (!job->StartWorkers()) {
      job.reset();
    }
  }
  if (job == nullptr) {
    Workspace ws(how.Memory);
    return PackStream(ws, input, size, sink, progress, progressData);
  }
  st.Workers = plan.workers;
  st.Segments = job->SegmentCount();
  encode::ChunkedOutput out(sink);
  const PackOutcome outcome = CodeJob(*job, out, inSize, how, progress, progressData, st);
  if (outcome == PackOutcome::Ok) {
    out.Finish(static_cast<std::int32_t>(inSize));
  }
  return outcome;
}

} // namespace lzh
