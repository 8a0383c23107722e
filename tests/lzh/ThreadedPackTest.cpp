// Packing on several threads must give exactly the one-thread block, for any
// thread count, stretch length and warm-up, on inputs whose workers join the
// true parse early, late or never.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "lzh/decode/BlockDecode.hpp"
#include "lzh/threaded/ThreadedPack.hpp"
#include "rtl/MemoryStream.hpp"
#include "rtl/Threads.hpp"
#include "tests/lzh/TestSupport.hpp"

#if defined(__linux__)
#include <sched.h>
#endif

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Threaded(const Bytes& input, const lzh::PackThreads& how, lzh::PackStats* stats = nullptr) {
  se::TMemoryStream out;
  EXPECT_TRUE(
      lzh::PackBlockThreaded(input.data(), static_cast<std::int32_t>(input.size()), out, how, nullptr, 0, stats));
  return {out.Memory(), out.Memory() + out.Size()};
}

// Inputs of different character. Text-like and executable-like data join the
// true parse soon; sorted records and counters make trees that agree late or
// never, which must still give the same bytes.
Bytes Words(std::size_t n, unsigned seed) {
  static const char* const kWords[] = {"the ", "packer ",  "of ",  "an ",     "installer ", "ring ",  "tree ", "match ",
                                       "and ", "literal ", "\r\n", "offset ", "code ",      "model ", "bits "};
  std::mt19937 rng(seed);
  Bytes out;
  while (out.size() < n) {
    const char* w = kWords[rng() % std::size(kWords)];
    out.insert(out.end(), w, w + std::strlen(w));
  }
  out.resize(n);
  return out;
}

Bytes Mixed(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes out;
  while (out.size() < n) {
    switch (rng() % 4) {
    case 0: { // a run
      out.insert(out.end(), 1 + rng() % 300, static_cast<std::uint8_t>(rng()));
      break;
    }
    case 1: { // noise
      for (unsigned i = rng() % 200; i > 0; --i) {
        out.push_back(static_cast<std::uint8_t>(rng()));
      }
      break;
    }
    default: { // a copy from somewhere behind, near or far
      if (out.size() > 10) {
        const std::size_t back = 1 + rng() % std::min<std::size_t>(out.size(), 6000);
        const std::size_t len = 3 + rng() % 120;
        for (std::size_t i = 0; i < len; ++i) {
          out.push_back(out[out.size() - back]);
        }
      }
      break;
    }
    }
  }
  out.resize(n);
  return out;
}

Bytes RisingCounter(std::size_t n) {
  Bytes out;
  for (std::uint32_t v = 0; out.size() < n; ++v) {
    for (int s = 24; s >= 0; s -= 8) {
      out.push_back(static_cast<std::uint8_t>(v >> s));
    }
  }
  out.resize(n);
  return out;
}

Bytes SortedRecords(std::size_t n) {
  Bytes out;
  char line[64];
  for (unsigned i = 0; out.size() < n; ++i) {
    const int len =
        std::snprintf(line, sizeof line, "%08u;customer-%06u;EUR;%05u.%02u\n", i * 7, i / 3, (i * 37) % 99991, i % 100);
    out.insert(out.end(), line, line + len);
  }
  out.resize(n);
  return out;
}

Bytes Period(std::size_t n, std::size_t period) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = static_cast<std::uint8_t>("abcdefghijklmnopqrstuvwxyz0123456789"[i % period % 36]);
  }
  return out;
}

struct Case {
  const char* name;
  Bytes input;
};

std::vector<Case> Inputs() {
  return {
      {"words", Words(700000, 1)},
      {"mixed", Mixed(600000, 2)},
      {"rising counter", RisingCounter(500000)},
      {"sorted records", SortedRecords(500000)},
      {"random", lzhtest::Noise(300000, 3)},
      {"zeros", Bytes(400000, 0)},
      {"period 7", Period(300000, 7)},
  };
}

struct Setting {
  unsigned threads;
  std::size_t segment;
  std::size_t warmUp;
};

constexpr Setting kSettings[] = {
    {2, 0, 0},            // defaults: below two default stretches, so one thread
    {2, 64 << 10, 0},     // two workers, 64 KiB stretches
    {3, 24 << 10, 4036},  // shortest warm-up
    {4, 40 << 10, 30000}, // more workers than cores here
    {2, 9000, 4036},      // stretches barely longer than the warm-up
};

TEST(ThreadedPack, SameBlockAsOneThreadForEverySetting) {
  std::size_t joined = 0;
  std::size_t overrun = 0;
  std::int64_t followed = 0;
  std::size_t merged = 0;
  for (const Case& c : Inputs()) {
    const Bytes expected = lzhtest::PackOnWorkspace(c.input);
    for (const Setting& s : kSettings) {
      lzh::PackThreads how;
      how.Threads = s.threads;
      how.SegmentBytes = s.segment;
      how.WarmUpBytes = s.warmUp;
      lzh::PackStats stats;
      const Bytes got = Threaded(c.input, how, &stats);
      EXPECT_TRUE(got == expected) << c.name << ", " << s.threads << " threads, stretch " << s.segment << ", warm-up "
                                   << s.warmUp << ": " << got.size() << " vs " << expected.size() << " bytes";
      // Each boundary is joined, or passed in sequence, or the input ended
      // before the next worker's results could be taken over.
      EXPECT_LE(stats.Joined + stats.Overrun + 1, std::max<std::size_t>(stats.Segments, 1)) << c.name;
      joined += stats.Joined;
      overrun += stats.Overrun;
      followed += stats.FollowedPositions;
      merged += stats.Merged;
    }
  }
  // Both ways across a boundary were taken somewhere in the table.
  EXPECT_GT(joined, 0U);
  EXPECT_GT(overrun, 0U);
  // Short warm-ups leave trees that differ at joins: the calling thread kept
  // them up, and some stretches ended before they agreed, so that the next
  // one went on from trees of both finders.
  EXPECT_GT(followed, 0);
  EXPECT_GT(merged, 0U);
}

TEST(ThreadedPack, LongWarmUpsFillTheTreesOfRareBytesLateAndStillJoin) {
  // A warm-up beyond 192 KiB fills the trees of rare first bytes only near
  // the stretch: text-like and mixed input still agree at the boundaries,
  // and the block is the one-thread block.
  const Case cases[] = {{"words", Words(1300000, 4)}, {"mixed", Mixed(1300000, 5)}};
  for (const Case& c : cases) {
    lzh::PackThreads how;
    how.Threads = 2;
    how.SegmentBytes = 600 << 10;
    how.WarmUpBytes = 400 << 10;
    lzh::PackStats stats;
    EXPECT_TRUE(Threaded(c.input, how, &stats) == lzhtest::PackOnWorkspace(c.input)) << c.name;
    EXPECT_EQ(stats.Segments, 2U) << c.name;
    EXPECT_EQ(stats.Joined, 1U) << c.name;
  }
}

TEST(ThreadedPack, ProgramLikeInputLeavesTheCallingThreadLessToParse) {
  // Coding costs the calling thread more per byte on programs than on text,
  // so the default plan on two threads gives it a shorter stretch of its
  // own when the input is mostly not text; the block stays the one-thread
  // block.
  const std::size_t size = std::size_t{3} << 20;
  const Bytes text = Words(size, 11);
  const Bytes program = Mixed(size, 12);
  lzh::PackThreads how;
  how.Threads = 2;
  lzh::PackStats textStats;
  lzh::PackStats programStats;
  EXPECT_TRUE(Threaded(text, how, &textStats) == lzhtest::PackOnWorkspace(text));
  EXPECT_TRUE(Threaded(program, how, &programStats) == lzhtest::PackOnWorkspace(program));
  ASSERT_EQ(textStats.Segments, 2U);
  ASSERT_EQ(programStats.Segments, 2U);
  const double textOwn = static_cast<double>(textStats.CallerPositions) / static_cast<double>(size);
  const double programOwn = static_cast<double>(programStats.CallerPositions) / static_cast<double>(size);
  EXPECT_LT(programOwn, textOwn - 0.02) << textOwn << " of text, " << programOwn << " of a program";
  // A share the caller knows (a file sampled across) takes the sample's place.
  how.TextShare = 1.0;
  lzh::PackStats toldStats;
  EXPECT_TRUE(Threaded(program, how, &toldStats) == lzhtest::PackOnWorkspace(program));
  const double toldOwn = static_cast<double>(toldStats.CallerPositions) / static_cast<double>(size);
  EXPECT_NEAR(toldOwn, textOwn, 0.001);
}

TEST(ThreadedPack, EdgesOfTheSplit) {
  // Sizes around whole stretches: the last stretch takes the remainder.
  for (const std::size_t size : {std::size_t{16384}, std::size_t{16385}, std::size_t{24575}, std::size_t{40000}}) {
    const Bytes input = Mixed(size, 7);
    lzh::PackThreads how;
    how.Threads = 2;
    how.SegmentBytes = 8192;
    how.WarmUpBytes = 4036;
    EXPECT_TRUE(Threaded(input, how) == lzhtest::PackOnWorkspace(input)) << size;
  }
  // Too small to split, and empty: the one-thread path.
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{100}}) {
    const Bytes input = Mixed(size, 8);
    lzh::PackThreads how;
    how.Threads = 4;
    lzh::PackStats stats;
    EXPECT_TRUE(Threaded(input, how, &stats) == lzhtest::PackOnWorkspace(input)) << size;
    EXPECT_EQ(stats.Workers, 0U);
  }
}

TEST(ThreadedPack, WorkersAreBoundedByTheStretchesAndTheMemoryBudget) {
  // 5 stretches of 8 KiB; each stretch in flight costs well over 40 KiB.
  const Bytes input = Mixed(5 * 8192 + 100, 9);
  const Bytes expected = lzhtest::PackOnWorkspace(input);
  struct Bound {
    unsigned threads;
    std::size_t budget;
    unsigned workers;
  };
  const Bound bounds[] = {
      {64, 0, 5},        // no more workers than stretches
      {1024, 0, 5},      //
      {3, 0, 3},         // fewer asked: as asked
      {64, 1, 0},        // a budget that holds no stretch: one thread
      {64, 2 << 20, 99}, // what the budget holds (3 stretches more in flight)
  };
  for (const Bound& b : bounds) {
    lzh::PackThreads how;
    how.Threads = b.threads;
    how.SegmentBytes = 8192;
    how.WarmUpBytes = 4036;
    how.MemoryBudget = b.budget;
    lzh::PackStats stats;
    EXPECT_TRUE(Threaded(input, how, &stats) == expected) << b.threads << " threads, budget " << b.budget;
    if (b.workers != 99) {
      EXPECT_EQ(stats.Workers, b.workers) << b.threads << " threads, budget " << b.budget;
    } else {
      EXPECT_GT(stats.Workers, 1U);
      EXPECT_LT(stats.Workers, 5U) << "budget " << b.budget;
    }
  }
}

TEST(ThreadedPack, WorkersStopWhereBoundariesAreNotJoined) {
  // In a long run of zeros no worker's parse meets the true one: after two
  // boundaries passed in sequence the calling thread goes on alone. Mixed
  // runs, noise and text join and keep their workers.
  struct JoinCase {
    const char* name;
    Bytes input;
    bool alone;
  };
  const JoinCase cases[] = {{"zeros", Bytes(400000, 0), true}, {"mixed", Mixed(400000, 3), false}};
  for (const JoinCase& c : cases) {
    lzh::PackThreads how;
    how.Threads = 2;
    how.SegmentBytes = 40 << 10;
    lzh::PackStats stats;
    EXPECT_TRUE(Threaded(c.input, how, &stats) == lzhtest::PackOnWorkspace(c.input)) << c.name;
    EXPECT_EQ(stats.Sequential, c.alone) << c.name << ": " << stats.Joined << " joined, " << stats.Overrun
                                         << " passed of " << stats.Segments;
    if (c.alone) {
      EXPECT_GE(stats.Overrun, 2U) << c.name;
      EXPECT_EQ(stats.Joined, 0U) << c.name;
    }
  }
}

#if defined(__linux__)
// A worker is started off its starter's core, so that it does not wait for
// its first turn behind it (a speed matter, measured in bench/), and must
// then run with the starter's affinity, not pinned away from one core.
TEST(ThreadedPack, WorkersRunWithTheirStartersAffinity) {
  struct Seen {
    cpu_set_t affinity;
    int runs = 0;
  };
  cpu_set_t mine;
  ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
  for (int k = 0; k < 4; ++k) {
    Seen seen{};
    {
      se::threads::Thread t;
      ASSERT_TRUE(t.Start(
          [](void* arg) {
            auto* s = static_cast<Seen*>(arg);
            (void)sched_getaffinity(0, sizeof s->affinity, &s->affinity);
            ++s->runs;
          },
          &seen));
    }
    EXPECT_EQ(seen.runs, 1);
    EXPECT_TRUE(CPU_EQUAL(&seen.affinity, &mine));
  }
}
#endif

TEST(ThreadedPack, ProgressCountsDownToZeroOnTheCallingThread) {
  const Bytes input = Words(500000, 4);
  struct Seen {
    std::vector<std::int32_t> remaining;
  } seen;
  lzh::PackThreads how;
  how.Threads = 2;
  how.SegmentBytes = 64 << 10;
  se::TMemoryStream out;
  ASSERT_TRUE(lzh::PackBlockThreaded(
      input.data(), static_cast<std::int32_t>(input.size()), out, how,
      [](std::int32_t remaining, std::uintptr_t data) {
        reinterpret_cast<Seen*>(data)->remaining.push_back(remaining);
      },
      reinterpret_cast<std::uintptr_t>(&seen)));
  ASSERT_GE(seen.remaining.size(), 3U);
  EXPECT_EQ(seen.remaining.front(), static_cast<std::int32_t>(input.size()));
  EXPECT_EQ(seen.remaining.back(), 0);
  for (std::size_t i = 1; i < seen.remaining.size(); ++i) {
    EXPECT_LE(seen.remaining[i], seen.remaining[i - 1]);
  }
}

// A memory manager that refuses the n-th request (counted over all threads)
// and counts the blocks out.
std::atomic<int> gRequests{0};
std::atomic<int> gFailAt{-1};
std::atomic<int> gOut{0};

void* CountingGet(std::size_t size) {
  if (gRequests.fetch_add(1) == gFailAt.load()) {
    return nullptr;
  }
  gOut.fetch_add(1);
  return std::malloc(size);
}
bool CountingFree(void* block) {
  gOut.fetch_sub(1);
  std::free(block);
  return true;
}

TEST(ThreadedPack, ATableRequestRefusedAnywhereFailsTheWholeCall) {
  const Bytes input = Mixed(200000, 5);
  lzh::PackThreads how;
  how.Threads = 3;
  how.SegmentBytes = 32 << 10;
  how.Memory = {&CountingGet, &CountingFree};
  // How many requests a whole run makes (7 per workspace).
  gRequests = 0;
  gFailAt = -1;
  gOut = 0;
  lzh::PackStats stats;
  EXPECT_TRUE(Threaded(input, how, &stats) == lzhtest::PackOnWorkspace(input));
  const int total = gRequests.load();
  EXPECT_EQ(gOut.load(), 0);
  ASSERT_GE(total, 14);
  for (const int failAt : {0, 3, 6, 7, 13, total / 2, total - 1}) {
    gRequests = 0;
    gFailAt = failAt;
    se::TMemoryStream out;
    // Which requests a run makes depends on timing, so the refused one may
    // not be reached; when it is, the call fails, and nothing stays out.
    const bool ok =
        lzh::PackBlockThreaded(input.data(), static_cast<std::int32_t>(input.size()), out, how, nullptr, 0, nullptr);
    const bool refused = gRequests.load() > failAt;
    EXPECT_EQ(ok, !refused) << failAt;
    if (ok) {
      EXPECT_TRUE(Bytes(out.Memory(), out.Memory() + out.Size()) == lzhtest::PackOnWorkspace(input));
    }
    EXPECT_EQ(gOut.load(), 0) << failAt;
  }
  gFailAt = -1;
}

} // namespace
