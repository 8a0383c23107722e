// Packing a streamed input must give exactly the block that PackBlock makes
// of the same bytes, on one thread and on several, however the source cuts
// its input; a source that ends before its size is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lzh/decode/BlockDecode.hpp"
#include "lzh/encode/BlockEncode.hpp"
#include "lzh/encode/PackStream.hpp"
#include "lzh/threaded/ThreadedPack.hpp"
#include "rtl/MemoryStream.hpp"
#include "tests/lzh/TestSupport.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Text with repeats near and far, and stretches of noise: matches of every
// length and distance, and literals.
Bytes Sample(std::size_t n, unsigned seed) {
  static const char* const kWords[] = {"setup ", "the ", "archive ", "of ", "entries ", "\r\n", "ring ", "tree "};
  std::mt19937 rng(seed);
  Bytes out;
  while (out.size() < n) {
    const unsigned pick = rng() % 8;
    if (pick == 0 && out.size() > 5000) {
      const std::size_t from = out.size() - 1 - rng() % 5000;
      const std::size_t len = 3 + rng() % 80;
      for (std::size_t k = 0; k < len; ++k) {
        out.push_back(out[from + k]);
      }
    } else if (pick == 1) {
      for (unsigned k = rng() % 64; k > 0; --k) {
        out.push_back(static_cast<std::uint8_t>(rng()));
      }
    } else {
      const char* w = kWords[rng() % std::size(kWords)];
      out.insert(out.end(), w, w + std::strlen(w));
    }
  }
  out.resize(n);
  return out;
}

// Serves a buffer in pieces of changing length (1 byte up to about 10 KiB),
// possibly fewer bytes than it claims; counts what it was asked for.
class PieceSource final : public lzh::PackSource {
public:
  explicit PieceSource(const Bytes& bytes, std::size_t serve) : bytes_(bytes), serve_(serve) {}
  std::int32_t Read(std::uint8_t* buffer, std::int32_t count) override {
    EXPECT_GE(count, 1);
    const std::size_t piece =
        std::min<std::size_t>({static_cast<std::size_t>(count), serve_ - pos_, 1 + rng_() % 10007});
    std::memcpy(buffer, bytes_.data() + pos_, piece);
    pos_ += piece;
    return static_cast<std::int32_t>(piece);
  }
  [[nodiscard]] std::size_t Served() const noexcept { return pos_; }

private:
  const Bytes& bytes_;
  std::size_t serve_;
  std::size_t pos_ = 0;
  std::mt19937 rng_{7};
};

class CollectSink final : public lzh::PackSink {
public:
  void Write(const std::uint8_t* bytes, std::size_t count) override {
    EXPECT_GE(count, 1U);
    EXPECT_LE(count, lzh::kPackChunk);
    Bytes.insert(Bytes.end(), bytes, bytes + count);
  }
  std::vector<std::uint8_t> Bytes;
};

struct StreamCase {
  std::size_t size;
  unsigned threads;
};

std::string CaseName(const testing::TestParamInfo<StreamCase>& info) {
  return std::to_string(info.param.size) + "_bytes_on_" + std::to_string(info.param.threads);
}

class StreamPack : public testing::TestWithParam<StreamCase> {};

// Stretches of the minimum length, so that inputs of a few hundred KiB are
// cut into many and the views slide many times.
lzh::PackThreads SmallStretches(unsigned threads) {
  lzh::PackThreads how;
  how.Threads = threads;
  how.SegmentBytes = lzh::kMinSegmentBytes;
  return how;
}

TEST_P(StreamPack, SameBlockAsInMemory) {
  const auto [size, threads] = GetParam();
  const Bytes input = Sample(size, static_cast<unsigned>(size));
  const Bytes expected = lzhtest::PackOnWorkspace(input);
  {
    PieceSource source(input, input.size());
    CollectSink sink;
    lzh::Workspace ws;
    ASSERT_EQ(lzh::PackStream(ws, source, static_cast<std::int32_t>(size), sink), lzh::PackOutcome::Ok);
    EXPECT_EQ(sink.Bytes, expected) << "one thread";
    EXPECT_EQ(source.Served(), size);
  }
  for (const lzh::PackThreads& how : {SmallStretches(threads), lzh::PackThreads{threads}}) {
    PieceSource source(input, input.size());
    CollectSink sink;
    lzh::PackStats stats;
    ASSERT_EQ(lzh::PackStreamThreaded(source, static_cast<std::int32_t>(size), sink, how, nullptr, 0, &stats),
              lzh::PackOutcome::Ok);
    EXPECT_EQ(sink.Bytes, expected) << "stretches of " << how.SegmentBytes << ", " << stats.Segments << " of them";
    EXPECT_EQ(source.Served(), size);
  }
}

// The reports that a progress procedure hears: the same figures from every
// packing path, however the source cuts its input and however many threads
// pack it (the calling thread reports for the threaded ones).
using Reports = std::vector<std::int32_t>;
void Record(std::int32_t remaining, std::uintptr_t data) { reinterpret_cast<Reports*>(data)->push_back(remaining); }
std::uintptr_t To(Reports& reports) { return reinterpret_cast<std::uintptr_t>(&reports); }

TEST_P(StreamPack, ReportsTheProgressOfPackBlock) {
  const auto [size, threads] = GetParam();
  const Bytes input = Sample(size, static_cast<unsigned>(size));
  Reports expected;
  {
    lzh::Workspace ws;
    se::TMemoryStream out;
    ASSERT_TRUE(lzh::PackBlock(ws, input.data(), static_cast<std::int32_t>(size), out, Record, To(expected)));
  }
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(expected.front(), static_cast<std::int32_t>(size));
  EXPECT_EQ(expected.back(), 0);
  {
    PieceSource source(input, input.size());
    CollectSink sink;
    lzh::Workspace ws;
    Reports seen;
    ASSERT_EQ(lzh::PackStream(ws, source, static_cast<std::int32_t>(size), sink, Record, To(seen)),
              lzh::PackOutcome::Ok);
    EXPECT_EQ(seen, expected) << "one thread";
  }
  for (const lzh::PackThreads& how : {SmallStretches(threads), lzh::PackThreads{threads}}) {
    PieceSource source(input, input.size());
    CollectSink sink;
    lzh::PackStats stats;
    Reports seen;
    ASSERT_EQ(lzh::PackStreamThreaded(source, static_cast<std::int32_t>(size), sink, how, Record, To(seen), &stats),
              lzh::PackOutcome::Ok);
    EXPECT_EQ(seen, expected) << "streamed, stretches of " << how.SegmentBytes << ", " << stats.Segments;
    se::TMemoryStream out;
    seen.clear();
    ASSERT_TRUE(
        lzh::PackBlockThreaded(input.data(), static_cast<std::int32_t>(size), out, how, Record, To(seen), &stats));
    EXPECT_EQ(seen, expected) << "in memory, stretches of " << how.SegmentBytes << ", " << stats.Segments;
  }
}

constexpr std::size_t kSeg = lzh::kMinSegmentBytes;
INSTANTIATE_TEST_SUITE_P(Sizes, StreamPack,
                         testing::Values(StreamCase{0, 2}, StreamCase{1, 2}, StreamCase{59, 2}, StreamCase{60, 2},
                                         StreamCase{4095, 2}, StreamCase{4096, 2}, StreamCase{4097, 2},
                                         StreamCase{4155, 2}, StreamCase{2 * kSeg - 1, 2}, StreamCase{2 * kSeg, 2},
                                         StreamCase{2 * kSeg + 1, 2}, StreamCase{3 * kSeg + 60, 3},
                                         StreamCase{5 * kSeg + 240, 2}, StreamCase{64 * kSeg + 4097, 2},
                                         StreamCase{64 * kSeg + 4097, 4}, StreamCase{(std::size_t{3} << 20) + 7, 2},
                                         StreamCase{(std::size_t{3} << 20) + 7, 3}),
                         CaseName);

// A source that ends before its size: refused, whether the end falls in the
// first stretch or a later one, on one thread or several.
TEST(StreamPackRefusal, SourceEndingBeforeItsSizeIsRefused) {
  const Bytes input = Sample(20 * kSeg, 3);
  for (const std::size_t serve : {std::size_t{0}, std::size_t{100}, kSeg + 5, 11 * kSeg, input.size() - 1}) {
    for (const unsigned threads : {1U, 2U, 4U}) {
      SCOPED_TRACE("serves " + std::to_string(serve) + " on " + std::to_string(threads));
      PieceSource source(input, serve);
      CollectSink sink;
      EXPECT_EQ(lzh::PackStreamThreaded(source, static_cast<std::int32_t>(input.size()), sink, SmallStretches(threads)),
                lzh::PackOutcome::InputShort);
      EXPECT_EQ(source.Served(), serve);
    }
  }
}

// The default plan on a long input: on two threads, rounds in which the
// calling thread parses a stretch of its own after coding a worker's, with a
// long run of zeros across a boundary, on two and three threads, with a
// memory budget that keeps the stretches short. And a source that ends early
// inside a later round.
TEST(StreamPackRefusal, DefaultPlanOverSeveralRoundsEqualsOneThread) {
  Bytes input = Sample(std::size_t{16} << 20, 8);
  std::fill(input.begin() + (std::size_t{6} << 20), input.begin() + (std::size_t{11} << 20), std::uint8_t{0});
  const Bytes expected = lzhtest::PackOnWorkspace(input);
  for (const unsigned threads : {2U, 3U}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    lzh::PackThreads how;
    how.Threads = threads;
    how.MemoryBudget = std::size_t{128} << 20; // shorter stretches: several rounds
    PieceSource source(input, input.size());
    CollectSink sink;
    lzh::PackStats stats;
    ASSERT_EQ(lzh::PackStreamThreaded(source, static_cast<std::int32_t>(input.size()), sink, how, nullptr, 0, &stats),
              lzh::PackOutcome::Ok);
    EXPECT_EQ(sink.Bytes, expected);
    EXPECT_GE(stats.Workers, 2U);
    EXPECT_GE(stats.Segments, 2U * stats.Workers);
    EXPECT_GT(stats.CallerPositions, std::int64_t{1} << 20);
    PieceSource shorter(input, input.size() - (std::size_t{3} << 20));
    CollectSink cut;
    EXPECT_EQ(lzh::PackStreamThreaded(shorter, static_cast<std::int32_t>(input.size()), cut, how),
              lzh::PackOutcome::InputShort);
  }
}

// A worker's stretch starts once its warm-up is read, before the rest of its
// view: with a source that takes its time over every piece, the workers get
// to the end of what is read and wait for it, and the block is still the
// one-thread block; a source that then ends early is still refused.
TEST(StreamPackRefusal, WorkersWaitForTheRestOfTheirViews) {
  class Slow final : public lzh::PackSource {
  public:
    Slow(const Bytes& bytes, std::size_t serve) : inner_(bytes, serve) {}
    std::int32_t Read(std::uint8_t* buffer, std::int32_t count) override {
      std::this_thread::sleep_for(std::chrono::microseconds(300));
      return inner_.Read(buffer, std::min(count, 2000));
    }

  private:
    PieceSource inner_;
  };
  const Bytes input = Sample(48 * kSeg, 11);
  const Bytes expected = lzhtest::PackOnWorkspace(input);
  for (const unsigned threads : {2U, 4U}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    lzh::PackThreads how = SmallStretches(threads);
    how.TextShare = 0.5; // no look at the first bytes before the plan: all comes slowly
    Slow source(input, input.size());
    CollectSink sink;
    lzh::PackStats stats;
    ASSERT_EQ(lzh::PackStreamThreaded(source, static_cast<std::int32_t>(input.size()), sink, how, nullptr, 0, &stats),
              lzh::PackOutcome::Ok);
    EXPECT_EQ(sink.Bytes, expected);
    EXPECT_GT(stats.Joined, 0U);
    Slow shorter(input, 30 * kSeg + 100);
    CollectSink cut;
    EXPECT_EQ(lzh::PackStreamThreaded(shorter, static_cast<std::int32_t>(input.size()), cut, how),
              lzh::PackOutcome::InputShort);
  }
}

// Only as many bytes as the size are asked for; the rest is the caller's.
TEST(StreamPackRefusal, NeverAsksBeyondTheSize) {
  const Bytes input = Sample(12 * kSeg, 5);
  const Bytes head(input.begin(), input.begin() + 9 * kSeg + 17);
  const Bytes expected = lzhtest::PackOnWorkspace(head);
  for (const unsigned threads : {1U, 2U}) {
    PieceSource source(input, input.size());
    CollectSink sink;
    ASSERT_EQ(lzh::PackStreamThreaded(source, static_cast<std::int32_t>(head.size()), sink, SmallStretches(threads)),
              lzh::PackOutcome::Ok);
    EXPECT_EQ(source.Served(), head.size());
    EXPECT_EQ(sink.Bytes, expected);
  }
}

// An exception from the source passes through, with the workers stopped:
// early, while the plan looks at the first bytes, and late, while workers
// parse stretches already read.
TEST(StreamPackRefusal, SourceExceptionPassesThrough) {
  class Throwing final : public lzh::PackSource {
  public:
    explicit Throwing(std::size_t good) noexcept : good_(good) {}
    // Serves good_ bytes, however they are asked for, then fails.
    std::int32_t Read(std::uint8_t* buffer, std::int32_t count) override {
      if (served_ >= good_) {
        throw std::runtime_error("read failed");
      }
      const std::size_t n = std::min(static_cast<std::size_t>(count), good_ - served_);
      std::memset(buffer, 'a' + static_cast<int>(served_ % 7), n);
      served_ += n;
      return static_cast<std::int32_t>(n);
    }

  private:
    std::size_t good_;
    std::size_t served_ = 0;
  };
  for (const std::size_t good : {3 * kSeg, 96 * kSeg}) {
    for (const unsigned threads : {1U, 2U}) {
      Throwing source(good);
      CollectSink sink;
      EXPECT_THROW(
          (void)lzh::PackStreamThreaded(source, static_cast<std::int32_t>(128 * kSeg), sink, SmallStretches(threads)),
          std::runtime_error)
          << good << " bytes good, " << threads << " threads";
    }
  }
}

} // namespace
