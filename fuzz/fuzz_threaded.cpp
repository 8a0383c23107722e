// Property: packing on several threads gives exactly the block that one thread
// makes. The fuzzer's bytes choose the thread count, the stretch length and
// the warm-up, and are grown into an input long enough to be split (up to
// 96 KiB): tiled as they are, tiled with a rising count mixed in (trees that
// agree late or never), or tiled with a seeded mutation every few bytes.
// The same input streamed (served in pieces whose lengths the seed picks)
// must give the same block too.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_check.hpp"
#include "lzh/decode/BlockDecode.hpp"
#include "lzh/threaded/ThreadedPack.hpp"
#include "rtl/MemoryStream.hpp"

namespace {

// Serves the input in pieces of 1 to 4096 bytes, lengths taken from the seed.
class PieceSource final : public lzh::PackSource {
public:
  PieceSource(const std::vector<std::uint8_t>& input, const std::uint8_t* seed, std::size_t seedSize) noexcept
      : input_(input), seed_(seed), seedSize_(seedSize) {}
  std::int32_t Read(std::uint8_t* buffer, std::int32_t count) override {
    std::size_t piece = 1 + (seedSize_ == 0 ? 4095 : (seed_[turn_++ % seedSize_] * 16U) % 4096);
    piece = std::min({piece, static_cast<std::size_t>(count), input_.size() - pos_});
    std::memcpy(buffer, input_.data() + pos_, piece);
    pos_ += piece;
    return static_cast<std::int32_t>(piece);
  }

private:
  const std::vector<std::uint8_t>& input_;
  const std::uint8_t* seed_;
  std::size_t seedSize_;
  std::size_t pos_ = 0;
  std::size_t turn_ = 0;
};

class CollectSink final : public lzh::PackSink {
public:
  void Write(const std::uint8_t* bytes, std::size_t count) override { Bytes.insert(Bytes.end(), bytes, bytes + count); }
  std::vector<std::uint8_t> Bytes;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) {
    return 0;
  }
  const unsigned threads = 2 + data[0] % 3;
  const std::size_t segment = lzh::kMinSegmentBytes + std::size_t{data[1]} % 16 * 1024;
  const std::size_t warmUp = data[2] % 2 == 0 ? 0 : 4036 + std::size_t{data[2]} * 40; // kept within the stretch
  const unsigned mode = data[3] % 3;
  const std::size_t length = 2 * segment + std::size_t{data[3]} / 3 * 700;
  const std::uint8_t* seed = data + 4;
  std::size_t seedSize = size - 4;
  if (seedSize > 4096) {
    seedSize = 4096;
  }
  std::vector<std::uint8_t> input(length);
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint8_t b = seedSize == 0 ? 0 : seed[i % seedSize];
    switch (mode) {
    case 0: input[i] = b; break;
    case 1: input[i] = static_cast<std::uint8_t>(b + (seedSize == 0 ? i : i / seedSize) * (i % 4 == 3)); break;
    default:
      state = state * 1103515245U + 12345U;
      input[i] = (state >> 16) % 61 == 0 ? static_cast<std::uint8_t>(state >> 24) : b;
      break;
    }
  }
  const auto n = static_cast<std::int32_t>(input.size());

  lzh::Workspace ws;
  se::TMemoryStream one;
  FUZZ_CHECK(lzh::PackBlock(ws, input.data(), n, one), "the one-thread pack succeeds");

  lzh::PackThreads how;
  how.Threads = threads;
  how.SegmentBytes = segment;
  how.WarmUpBytes = warmUp;
  se::TMemoryStream many;
  lzh::PackStats stats;
  FUZZ_CHECK(lzh::PackBlockThreaded(input.data(), n, many, how, nullptr, 0, &stats), "the threaded pack succeeds");
  // As many workers as asked, or as there are stretches when fewer.
  FUZZ_CHECK(stats.Segments >= 2 && stats.Workers == std::min<std::size_t>(threads, stats.Segments),
             "the input was split");
  FUZZ_CHECK(many.Size() == one.Size() && std::memcmp(many.Memory(), one.Memory(), one.Size()) == 0,
             "the threaded block equals the one-thread block byte for byte");

  PieceSource source(input, seed, seedSize);
  CollectSink streamed;
  FUZZ_CHECK(lzh::PackStreamThreaded(source, n, streamed, how, nullptr, 0, &stats) == lzh::PackOutcome::Ok,
             "the streamed pack succeeds");
  FUZZ_CHECK(stats.Segments >= 2 && stats.Workers == std::min<std::size_t>(threads, stats.Segments),
             "the streamed input was split");
  FUZZ_CHECK(streamed.Bytes.size() == one.Size() && std::memcmp(streamed.Bytes.data(), one.Memory(), one.Size()) == 0,
             "the streamed block equals the one-thread block byte for byte");
  return 0;
}
