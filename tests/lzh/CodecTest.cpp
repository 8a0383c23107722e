// The codec object: blocks with their size trailer, the memory fast paths
// against the callback contract, progress, failures of the memory manager
// and of callbacks, and the block fingerprint.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <stdexcept>

#include "TestSupport.hpp"
#include "lzh/codec/SECompress.hpp"
#include "lzh/codec/lzh.hpp"
#include "lzh/codec/lzh_U1.hpp"

namespace {

using namespace lzhtest;
using lzh::TCustom_lzh;
using se::TMemoryStream;

// Gives the same bytes for the same n and seed on each run, since mt19937 is fully specified.
// About one byte in seven is arbitrary; the others come from the 11 characters of the literal, so
// the data holds repeats to match as well as bytes that compress badly.
Bytes Random(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (auto& b : out) {
    b = static_cast<std::uint8_t>(rng() % 7 == 0 ? rng() : "setup text "[rng() % 11]);
  }
  return out;
}

Bytes Contents(const TMemoryStream& s) { return Bytes(s.Memory(), s.Memory() + s.Size()); }

void Fill(TMemoryStream& s, const Bytes& bytes) {
  // Without the Clear, a shorter text would leave the tail of the longer one before it, and the
  // size checks would see it.
  s.Clear();
  s.Write(bytes.data(), bytes.size());
}

// RecordProgress receives only a number as its context, so it finds its list through this pointer.
// RunCodec points it at its own result before the codec starts; it must not be used once that run
// is over.
std::vector<std::int32_t>* gProgress = nullptr;
void RecordProgress(std::int32_t remaining, std::uintptr_t data) {
  // The codec has to hand FProgressData back unchanged; RunCodec sets this same value.
  EXPECT_EQ(data, 0xC0DEU);
  gProgress->push_back(remaining);
}

// Runs the codec object three ways: the memory fast path, with a progress
// procedure (reads through ReadBlock), and through the TBlockProc entries
// bound to ReadBlock/WriteBlock. All must agree, bytes and fields.
struct CodecRun {
  bool ok;
  Bytes out;
  std::int32_t inPos;
  std::int32_t remaining;
  // The remaining count reported at each call, in order; stays empty for Path::Fast, which sets no
  // procedure.
  std::vector<std::int32_t> progress;
};
enum class Path { Fast, Progress, Callbacks };

CodecRun RunCodec(const Bytes& input, bool compress, Path path) {
  TMemoryStream out;
  TCustom_lzh codec;
  codec.FInBuf = input.data();
  codec.FInSize = static_cast<std::int32_t>(input.size());
  codec.FOutStream = &out;
  CodecRun run{};
  gProgress = &run.progress;
  // The callback path gets the procedure too: its reads go through ReadBlock, which reports them,
  // so its list can be compared with that of Path::Progress.
  if (path != Path::Fast) {
    codec.FOnProgress = RecordProgress;
    codec.FProgressData = 0xC0DE;
  }
  if (path == Path::Callbacks) {
    const auto source = lzh::TBlockProc::Bind<TCustom_lzh, &TCustom_lzh::ReadBlock>(codec);
    const auto sink = lzh::TBlockProc::Bind<TCustom_lzh, &TCustom_lzh::WriteBlock>(codec);
    if (compress) {
      const std::int32_t n = lzh::PackData(source, sink);
      // PackData writes the bitstream alone, whereas Compress also appends the size. Adding the
      // four bytes here makes the outputs comparable byte for byte.
      out.Write(&n, 4); // little-endian hosts only, as the tests run
    } else {
      // UnpackData takes the size as an argument, so it is read from the block's last four bytes
      // first. The input must therefore be at least four bytes long.
      std::int32_t size;
      std::memcpy(&size, input.data() + input.size() - 4, 4);
      lzh::UnpackData(size, source, sink);
    }
    // PackData and UnpackData report failure by throwing, so getting here means success.
    run.ok = true;
  } else {
    run.ok = compress ? codec.Compress() : codec.Decompress();
  }
  run.out = Contents(out);
  run.inPos = codec.FInPos;
  run.remaining = codec.FRemaining;
  EXPECT_EQ(out.Position(), out.Size());
  return run;
}

TEST(CodecTest, BlocksCarryTheirSize) {
  for (std::size_t n : {0U, 1U, 2U, 118U, 119U, 120U, 4096U, 100000U}) {
    const Bytes input = Random(n, static_cast<unsigned>(n));
    const Bytes block = CompressBlock(input);
    // The least a block can be is one byte of bitstream and the four of the size; this also keeps
    // the read from the end within the block.
    ASSERT_GE(block.size(), 5U);
    std::uint32_t size;
    std::memcpy(&size, block.data() + block.size() - 4, 4);
    EXPECT_EQ(size, n);
    const Decoded back = DecompressBlock(block);
    EXPECT_TRUE(back.ok);
    EXPECT_EQ(back.bytes, input) << n;
  }
  EXPECT_EQ(ToHex(CompressBlock({})), "C6 00 00 00 00 00");
}

// The fast path skips the callbacks, so it has to leave the same bytes and also the same FInPos
// and FRemaining as if each byte had been fetched through ReadBlock. Blocks from the fast path
// feed all three ways of decompressing.
TEST(CodecTest, FastPathsKeepTheCallbackContract) {
  for (std::size_t n : {0U, 1U, 61U, 3000U, 40000U}) {
    const Bytes input = Random(n, static_cast<unsigned>(n) + 5);
    const CodecRun fast = RunCodec(input, true, Path::Fast);
    const CodecRun progress = RunCodec(input, true, Path::Progress);
    const CodecRun callbacks = RunCodec(input, true, Path::Callbacks);
    EXPECT_EQ(fast.out, callbacks.out) << n;
    EXPECT_EQ(progress.out, callbacks.out) << n;
    EXPECT_EQ(progress.progress, callbacks.progress) << n;
    EXPECT_EQ(fast.inPos, callbacks.inPos);
    EXPECT_EQ(fast.remaining, callbacks.remaining);

    const CodecRun dfast = RunCodec(fast.out, false, Path::Fast);
    const CodecRun dprogress = RunCodec(fast.out, false, Path::Progress);
    const CodecRun dcallbacks = RunCodec(fast.out, false, Path::Callbacks);
    EXPECT_EQ(dfast.out, input) << n;
    EXPECT_EQ(dprogress.out, input) << n;
    EXPECT_EQ(dcallbacks.out, input) << n;
    EXPECT_EQ(dprogress.progress, dcallbacks.progress) << n;
    EXPECT_EQ(dfast.inPos, dcallbacks.inPos) << n;
    EXPECT_EQ(dfast.remaining, dcallbacks.remaining) << n;
    if (n > 0) {
      // The decoder fetched the first size byte and nothing after it.
      EXPECT_EQ(dfast.inPos, static_cast<std::int32_t>(fast.out.size()) - 3) << n;
    }
  }
}

TEST(CodecTest, CompressReportsEveryByteThenTheEnd) {
  const Bytes input = Random(300, 1);
  const CodecRun run = RunCodec(input, true, Path::Progress);
  // There must be at least one report beyond the input's bytes, from a read that finds the end. It
  // also keeps the indexing below within the list.
  ASSERT_GT(run.progress.size(), input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    // The count is taken after the byte is consumed: for 300 bytes the first report is 299 and the
    // report for the last byte is 0.
    ASSERT_EQ(run.progress[i], static_cast<std::int32_t>(input.size() - 1 - i));
  }
  for (std::size_t i = input.size(); i < run.progress.size(); ++i) {
    EXPECT_EQ(run.progress[i], 0);
  }
}

TEST(CodecTest, ShortOrMissingBlocks) {
  TMemoryStream out;
  TCustom_lzh codec;
  const Bytes data = FromHex("C6 00 00 00 00 00");
  codec.FInBuf = data.data();
  codec.FOutStream = &out;
  // Up to four bytes there is no room for a bitstream byte in front of the size, so Decompress
  // must refuse. The stream is refilled each round to show that the refusal also empties it.
  for (std::int32_t size = 0; size <= 4; ++size) {
    Fill(out, FromString("stale"));
    codec.FInSize = size;
    EXPECT_FALSE(codec.Decompress()) << size;
    EXPECT_EQ(out.Size(), 0U) << size;
  }
  // No output stream: false, and the read position stays as it was.
  codec.FOutStream = nullptr;
  // The six bytes are a complete block, so the absent stream is the only reason left to fail. The
  // two odd values below would show any write to the position fields.
  codec.FInSize = 6;
  codec.FInPos = 123;
  codec.FRemaining = 456;
  EXPECT_FALSE(codec.Decompress());
  EXPECT_FALSE(codec.Compress());
  EXPECT_EQ(codec.FInPos, 123);
  EXPECT_EQ(codec.FRemaining, 456);
}

TEST(CodecTest, NonPositiveSizeFieldGivesEmptyOutput) {
  // The last four bytes are a signed little-endian size: 0, then 00 00 00 80 for -2147483648, then
  // FF FF FF FF for -1. Decompress accepts each as an empty result, whatever bitstream stands in
  // front, while CheckBlock is stricter about a negative size.
  for (const char* block : {"C6 00 00 00 00 00", "FF FF 00 00 00 80", "12 FF FF FF FF"}) {
    const Decoded d = DecompressBlock(FromHex(block));
    EXPECT_TRUE(d.ok) << block;
    EXPECT_TRUE(d.bytes.empty()) << block;
  }
}

// A progress procedure that throws ends Decompress; the output stream keeps
// every byte produced until then, exactly what a callback sink has received
// when its source throws at the same call (also past the first 4096 bytes,
// where matches copy from the output itself).
TEST(CodecTest, DecompressStoppedByProgressKeepsEveryProducedByte) {
  const Bytes input = Random(20000, 9);
  const Bytes block = CompressBlock(input);
  // The codec fetches a byte per call, so the block must outlast the largest stopAt or the
  // procedure would not get to throw.
  ASSERT_GT(block.size(), 9000U);
  for (std::size_t stopAt : {1U, 900U, 4000U, 9000U}) {
    struct Stop {
      std::size_t left;
    } stop{stopAt};
    TMemoryStream out;
    TCustom_lzh codec;
    codec.FInBuf = block.data();
    codec.FInSize = static_cast<std::int32_t>(block.size());
    codec.FOutStream = &out;
    // The counter travels as an integer and is cast back in the procedure; stop has to outlive the
    // Decompress call.
    codec.FProgressData = reinterpret_cast<std::uintptr_t>(&stop);
    codec.FOnProgress = [](std::int32_t, std::uintptr_t data) {
      auto* s = reinterpret_cast<Stop*>(data);
      // Counts down to the throw: with stopAt 900, 899 calls return and the 900th throws.
      if (--s->left == 0) {
        throw std::runtime_error("stop");
      }
    };
    EXPECT_THROW((void)codec.Decompress(), std::runtime_error) << stopAt;

    // Plays the part of ReadBlock with its progress call: the byte is handed over first, and only
    // then does the countdown throw. With the two steps swapped, the two runs would no longer stop
    // at the same point.
    struct Source {
      const Bytes* bytes;
      std::size_t pos;
      std::size_t left;
      void Read(std::uint8_t* buffer, std::uint16_t, std::uint16_t& actual) {
        actual = 0;
        if (pos < bytes->size()) {
          *buffer = (*bytes)[pos++];
          actual = 1;
        }
        if (--left == 0) {
          throw std::runtime_error("stop");
        }
      }
    } source{&block, 0, stopAt};
    VectorSink sink;
    EXPECT_THROW(lzh::UnpackData(static_cast<std::int32_t>(input.size()),
                                 lzh::TBlockProc::Bind<Source, &Source::Read>(source), sink.Proc()),
                 std::runtime_error);
    EXPECT_EQ(Contents(out), sink.bytes) << stopAt;
    // Agreement between the two runs is not enough, so what was produced must also be a true
    // beginning of the input.
    EXPECT_EQ(sink.bytes, Bytes(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(sink.bytes.size())));
  }
}

TEST(CodecTest, RepeatedDecompressAndExpand) {
  const Bytes input = Random(5000, 9);
  const Bytes block = CompressBlock(input);
  TMemoryStream in;
  TMemoryStream out;
  Fill(in, block);
  // Expand has to read the whole block wherever the stream stands, and it leaves the input at
  // position 0.
  in.SetPosition(3);
  lzh::TSECompress front;
  EXPECT_TRUE(front.Expand(in, out));
  EXPECT_EQ(in.Position(), 0U);
  EXPECT_EQ(Contents(out), input);
  EXPECT_EQ(out.Position(), input.size());
  // The second call reuses both streams: the output must be replaced, not appended to.
  EXPECT_TRUE(front.Expand(in, out));
  EXPECT_EQ(Contents(out), input);
}

// ---------------------------------------------------------------------------
// Memory manager failures

struct CountingManager {
  static inline int failAt = 0; // fail the n-th request (1-based), 0: never
  static inline bool failFree = false;
  static inline int requests = 0;
  static inline std::vector<std::size_t> sizes;
  // Blocks granted and not yet released, with their sizes. An empty map means nothing leaked.
  static inline std::map<void*, std::size_t> live;

  static void* Get(std::size_t size) {
    // Counted and logged before the refusal, so a refused request shows up in requests and sizes
    // but not in live.
    ++requests;
    sizes.push_back(size);
    if (requests == failAt) {
      return nullptr;
    }
    void* p = std::malloc(size);
    live[p] = size;
    return p;
  }
  static bool Free(void* p) {
    // With failFree set, the test short-circuits before the erase, so the block stays in live and
    // can still be released later. A pointer that was not granted, or was released already, is
    // refused as well.
    if (failFree || live.erase(p) == 0) {
      return false;
    }
    std::free(p);
    return true;
  }
  // Leaves live alone on purpose: blocks still held must remain known so that they can be released
  // or found as leaks.
  static void Reset(int failAtRequest, bool failRelease) {
    failAt = failAtRequest;
    failFree = failRelease;
    requests = 0;
    sizes.clear();
  }
};

class MemoryManagerTest : public ::testing::Test {
protected:
  void SetUp() override {
    CountingManager::Reset(0, false);
    lzh::SetMemoryManager({CountingManager::Get, CountingManager::Free});
  }
  void TearDown() override {
    // The order matters: releases must work again before FreeTables, and the tables must go back
    // through this manager before it is taken out, or live would keep their entries.
    CountingManager::failFree = false;
    lzh::FreeTables(); // whatever a failed release left behind
    lzh::SetMemoryManager({});
    EXPECT_TRUE(CountingManager::live.empty());
    // Runs only over what leaked, so that one failing test does not make the next ones fail too.
    for (auto& [p, size] : CountingManager::live) {
      std::free(p);
    }
    CountingManager::live.clear();
  }
};

TEST_F(MemoryManagerTest, TablesAreRequestedInOrderWithExactSizes) {
  lzh::AllocTables();
  // Seven requests, in this order. The loop over k in the next test relies on the same number, so
  // a change to the tables touches both.
  EXPECT_EQ(CountingManager::sizes, (std::vector<std::size_t>{8194, 8194, 8706, 4155, 1256, 1882, 1254}));
  lzh::FreeTables();
}

TEST_F(MemoryManagerTest, AnyFailedRequestGivesTheAllocationText) {
  const Bytes input = Random(100, 2);
  const Bytes block = CompressBlock(input);
  // Refuses each request in turn. With k = 3, two blocks are granted and the third refused; the
  // count must stop at 3 and both granted blocks must have been released.
  for (int k = 1; k <= 7; ++k) {
    CountingManager::Reset(k, false);
    try {
      PackStream(input);
      ADD_FAILURE() << "no exception at request " << k;
    } catch (const lzh::ElzhException& e) {
      EXPECT_STREQ(e.what(), lzh::kMsgAllocTables);
    }
    EXPECT_EQ(CountingManager::requests, k); // later requests not made
    EXPECT_TRUE(CountingManager::live.empty()) << "leak after failure at request " << k;

    // The counter has already reached k, so without a reset no later request would be refused.
    CountingManager::Reset(k, false);
    TMemoryStream out;
    Fill(out, FromString("old"));
    TCustom_lzh codec;
    codec.FInBuf = block.data();
    codec.FInSize = static_cast<std::int32_t>(block.size());
    codec.FOutStream = &out;
    // Where PackStream lets the exception out, the codec object turns it into false and drops the
    // old output.
    EXPECT_FALSE(codec.Decompress());
    EXPECT_EQ(out.Size(), 0U);
    CountingManager::Reset(k, false);
    EXPECT_FALSE(codec.Compress());
    EXPECT_EQ(out.Size(), 0U);
  }
}

TEST_F(MemoryManagerTest, FailedReleaseGivesTheReleaseText) {
  const Bytes input = Random(1000, 4);
  CountingManager::Reset(0, true);
  EXPECT_THROW(
      {
        try {
          UnpackStream(PackStream({}), 0);
        } catch (const lzh::ElzhException& e) {
          EXPECT_STREQ(e.what(), lzh::kMsgFreeTables);
          // Rethrown so that the text is checked here and the type by the surrounding
          // EXPECT_THROW.
          throw;
        }
      },
      lzh::ElzhException);
  lzh::SetMemoryManager({CountingManager::Get, CountingManager::Free});
  // The tables are still held after the refused release; they can only be given back once releases
  // work again.
  CountingManager::failFree = false;
  lzh::FreeTables();

  // The codec object turns it into false; the stream keeps the whole
  // bitstream, without the size.
  const Bytes block = CompressBlock(input);
  CountingManager::Reset(0, true);
  TMemoryStream out;
  TCustom_lzh codec;
  codec.FInBuf = input.data();
  codec.FInSize = static_cast<std::int32_t>(input.size());
  codec.FOutStream = &out;
  EXPECT_FALSE(codec.Compress());
  // The size is missing because the release fails before it is appended; the expected bytes are
  // thus the sound block less its last four.
  EXPECT_EQ(Contents(out), Bytes(block.begin(), block.end() - 4));
}

TEST_F(MemoryManagerTest, CallbackExceptionsPassThroughWithTablesReleased) {
  struct Failing {
    std::size_t left;
    void Read(std::uint8_t* buffer, std::uint16_t, std::uint16_t& actual) {
      // With left at 50, fifty reads deliver a byte and the fifty-first throws.
      if (left-- == 0) {
        throw std::runtime_error("source broke");
      }
      *buffer = 'x';
      actual = 1;
    }
    void Write(std::uint8_t*, std::uint16_t, std::uint16_t&) { throw std::runtime_error("sink broke"); }
  };
  Failing f{50};
  const auto source = lzh::TBlockProc::Bind<Failing, &Failing::Read>(f);
  const auto sink = lzh::TBlockProc::Bind<Failing, &Failing::Write>(f);
  // The temporary VectorSink lives until the end of the full expression, which covers the whole
  // PackData call.
  EXPECT_THROW(lzh::PackData(source, VectorSink().Proc()), std::runtime_error);
  EXPECT_TRUE(CountingManager::live.empty());
  // The throwing read decremented left past zero, wrapping it to its largest value, so it is set
  // anew before the next use.
  f.left = 1000;
  EXPECT_THROW(lzh::UnpackData(10, source, sink), std::runtime_error);
  EXPECT_TRUE(CountingManager::live.empty());
}

// ---------------------------------------------------------------------------
// Fingerprint

TEST(CheckBlockTest, EncoderBlocksAreSound) {
  for (std::size_t n : {0U, 1U, 7U, 119U, 5000U, 80000U}) {
    const Bytes input = Random(n, static_cast<unsigned>(n) + 77);
    const Bytes block = CompressBlock(input);
    TMemoryStream out;
    // CheckBlock both judges the block and leaves the decoded bytes in out.
    const lzh::BlockCheck check = lzh::CheckBlock(block.data(), static_cast<std::int32_t>(block.size()), out);
    EXPECT_TRUE(check.Sound) << n;
    EXPECT_EQ(Contents(out), input) << n;
  }
}

TEST(CheckBlockTest, DamagedBlocksAreNotSound) {
  Bytes good = CompressBlock(Random(3000, 5));
  ASSERT_GT(good.size(), 4U);
  // Puts another size behind the intact bitstream, whose true size is 3000. A negative size wraps
  // in the cast: -5 is stored as FB FF FF FF.
  auto withSize = [&](std::int64_t size) {
    return WithSize(Bytes(good.begin(), good.end() - 4), static_cast<std::uint32_t>(size));
  };
  Bytes extraByte = good;
  // Goes between bitstream and size, so the size is still read correctly and only the surplus byte
  // can give the block away.
  extraByte.insert(extraByte.end() - 4, 0x00);
  Bytes flipped = good;
  flipped[flipped.size() / 2] ^= 0x10;
  struct Case {
    const char* name;
    Bytes block;
  };
  // Several of these would pass Decompress, such as the negative size. CheckBlock must also reject
  // set padding bits and surplus bytes. The truncated case loses its first 100 bytes, so its size
  // field stays intact.
  const Case cases[] = {
      {"too short", FromHex("C6 00 00 00")},
      {"empty input with a padding bit set", FromHex("C6 01 00 00 00 00")},
      {"empty input with a byte too many", FromHex("C6 00 00 00 00 00 00")},
      {"size one too small", withSize(2999)},
      {"size one too large", withSize(3001)},
      {"negative size", withSize(-5)},
      {"size beyond what the block can hold", withSize(0x7FFFFFFF)},
      {"a byte inserted before the size", extraByte},
      {"truncated stream", Bytes(good.begin() + 100, good.end())},
      {"bit flipped", flipped},
  };
  for (const Case& c : cases) {
    TMemoryStream out;
    // Only the verdict is tested; what a damaged block leaves in out is not laid down here.
    EXPECT_FALSE(lzh::CheckBlock(c.block.data(), static_cast<std::int32_t>(c.block.size()), out).Sound) << c.name;
  }
}

} // namespace
