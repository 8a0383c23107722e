// Workspaces: each coding call works on its own workspace only, so any number
// of them pack and unpack at once on different threads and give the same
// bytes as one at a time. (The threaded case also runs under ThreadSanitizer:
// the tsan preset.)
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "TestSupport.hpp"
#include "lzh/codec/lzh_U1.hpp"
#include "lzh/decode/BlockDecode.hpp"
#include "lzh/encode/BlockEncode.hpp"

namespace {

using namespace lzhtest;
using se::TMemoryStream;

Bytes Contents(const TMemoryStream& s) { return Bytes(s.Memory(), s.Memory() + s.Size()); }

// Inputs of different kinds and sizes, so that the threads' runs differ in
// length and in the paths they take (rebuilds, long matches, literals).
std::vector<Bytes> MixedInputs() {
  std::vector<Bytes> inputs;
  std::mt19937 rng(42);
  const std::string words[] = {"setup ", "install ", "folder ", "file ", "\r\n", "0123 "};
  for (std::size_t n : {20000U, 45000U, 9000U, 30000U}) {
    Bytes text;
    while (text.size() < n) {
      const std::string& w = words[rng() % std::size(words)];
      text.insert(text.end(), w.begin(), w.end());
    }
    inputs.push_back(std::move(text));
  }
  Bytes noise(15000);
  for (auto& b : noise) {
    b = static_cast<std::uint8_t>(rng());
  }
  inputs.push_back(std::move(noise));
  inputs.push_back(Bytes(40000, 0x00));
  inputs.push_back(Bytes{});
  Bytes counter;
  for (std::uint32_t i = 0; counter.size() < 20000; ++i) {
    for (int shift = 24; shift >= 0; shift -= 8) {
      counter.push_back(static_cast<std::uint8_t>(i >> shift));
    }
  }
  inputs.push_back(std::move(counter));
  return inputs;
}

struct Result {
  Bytes block;
  Bytes unpacked;
  Bytes expanded; // through the chunk expander
  bool sound = false;
};

struct Collect final : lzh::ChunkTarget {
  void Put(const std::uint8_t* bytes, std::size_t count) override { out.insert(out.end(), bytes, bytes + count); }
  Bytes out;
};

// Packs, unpacks, expands and checks input on ws, as one thread's work.
Result RunAll(lzh::Workspace& ws, const Bytes& input) {
  Result r;
  TMemoryStream block;
  EXPECT_TRUE(lzh::PackBlock(ws, input.data(), static_cast<std::int32_t>(input.size()), block));
  r.block = Contents(block);
  TMemoryStream out;
  EXPECT_TRUE(lzh::UnpackBlock(ws, r.block.data(), static_cast<std::int32_t>(r.block.size()), out));
  r.unpacked = Contents(out);
  Collect target;
  EXPECT_TRUE(lzh::ExpandBlock(ws, r.block.data(), static_cast<std::int32_t>(r.block.size()), target));
  r.expanded = std::move(target.out);
  TMemoryStream checked;
  r.sound = lzh::CheckBlock(ws, r.block.data(), static_cast<std::int32_t>(r.block.size()), checked).Sound;
  return r;
}

TEST(WorkspaceTest, ThreadsCodingAtOnceGiveTheBytesOfOneAtATime) {
  const std::vector<Bytes> inputs = MixedInputs();
  std::vector<Result> alone;
  for (const Bytes& input : inputs) {
    lzh::Workspace ws;
    alone.push_back(RunAll(ws, input));
    EXPECT_EQ(alone.back().block, CompressBlock(input)) << "workspace and codec object differ";
  }
  // Every thread runs every input on one workspace, each starting at a
  // different one, so different inputs are being coded at the same time.
  const std::size_t threads = 4;
  std::vector<std::vector<Result>> together(threads);
  {
    std::vector<std::thread> running;
    for (std::size_t t = 0; t < threads; ++t) {
      running.emplace_back([&, t] {
        lzh::Workspace ws;
        for (std::size_t k = 0; k < inputs.size(); ++k) {
          together[t].push_back(RunAll(ws, inputs[(2 * t + k) % inputs.size()]));
        }
      });
    }
    for (std::thread& th : running) {
      th.join();
    }
  }
  for (std::size_t t = 0; t < threads; ++t) {
    for (std::size_t k = 0; k < together[t].size(); ++k) {
      const std::size_t i = (2 * t + k) % inputs.size();
      const Result& r = together[t][k];
      EXPECT_EQ(r.block, alone[i].block) << "thread " << t << ", input " << i;
      EXPECT_TRUE(r.unpacked == inputs[i]) << "thread " << t << ", input " << i;
      EXPECT_TRUE(r.expanded == inputs[i]) << "thread " << t << ", input " << i;
      EXPECT_TRUE(r.sound) << "thread " << t << ", input " << i;
    }
  }
}

// A workspace obtains its seven tables through its own memory manager, in
// order, with exact sizes, and gives back what it obtained when a request fails.
struct Counting {
  static inline std::vector<std::size_t> sizes;
  static inline int failAt = 0;
  static inline int live = 0;
  static void* Get(std::size_t size) {
    sizes.push_back(size);
    if (static_cast<int>(sizes.size()) == failAt) {
      return nullptr;
    }
    ++live;
    return std::malloc(size);
  }
  static bool Free(void* p) {
    --live;
    std::free(p);
    return true;
  }
};

TEST(WorkspaceTest, OwnMemoryManagerSeesTheRequestsOfOneCall) {
  const Bytes input = FromString("abcabcabc and a few more bytes of abcabc");
  for (int failAt = 0; failAt <= 7; ++failAt) {
    Counting::sizes.clear();
    Counting::failAt = failAt;
    lzh::Workspace ws({Counting::Get, Counting::Free});
    TMemoryStream block;
    const bool packed = lzh::PackBlock(ws, input.data(), static_cast<std::int32_t>(input.size()), block);
    EXPECT_EQ(packed, failAt == 0) << failAt;
    EXPECT_EQ(Counting::live, 0) << failAt;
    if (failAt == 0) {
      EXPECT_EQ(Counting::sizes, (std::vector<std::size_t>{8194, 8194, 8706, 4155, 1256, 1882, 1254}));
      EXPECT_EQ(Contents(block), CompressBlock(input));
    } else {
      EXPECT_EQ(Counting::sizes.size(), static_cast<std::size_t>(failAt));
      EXPECT_EQ(block.Size(), 0U);
    }
  }
}

// Packing reports progress per 64 KiB of input, never per byte: falling
// figures, ending at 0 once.
std::vector<std::int32_t>* gReports = nullptr;
void Report(std::int32_t remaining, std::uintptr_t data) {
  EXPECT_EQ(data, 0xBEEFU);
  gReports->push_back(remaining);
}

TEST(WorkspaceTest, PackingReportsProgressPerChunk) {
  for (const std::size_t n : {0U, 1U, 65536U, 65537U, 300000U}) {
    Bytes input(n);
    std::mt19937 rng(static_cast<unsigned>(n));
    for (auto& b : input) {
      b = static_cast<std::uint8_t>("abcd"[rng() % 4]);
    }
    std::vector<std::int32_t> reports;
    gReports = &reports;
    lzh::Workspace ws;
    TMemoryStream block;
    ASSERT_TRUE(lzh::PackBlock(ws, input.data(), static_cast<std::int32_t>(n), block, Report, 0xBEEF));
    EXPECT_EQ(Contents(block), CompressBlock(input)) << n;
    ASSERT_FALSE(reports.empty()) << n;
    EXPECT_EQ(reports.back(), 0) << n;
    EXPECT_LE(reports.size(), n / 65536 + 2) << n;
    for (std::size_t k = 1; k < reports.size(); ++k) {
      EXPECT_LT(reports[k], reports[k - 1]) << n << ", report " << k;
    }
  }
}

} // namespace
