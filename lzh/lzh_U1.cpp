// The codec object. Compress and Decompress drive the coder's engine with
// memory sources and sinks that inline into its loops; ReadBlock and
// WriteBlock are the same services as block callbacks. With a progress
// procedure set, the input is read through ReadBlock one byte per call, so
// the procedure sees exactly the calls that the callback contract promises.
#include "lzh/lzh_U1.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "lzh/lzh_core.hpp"

namespace lzh {

namespace {

std::int32_t LoadLE32(const std::uint8_t* p) noexcept {
  return static_cast<std::int32_t>(std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
                                   std::uint32_t{p[3]} << 24);
}

// A fresh buffer of many megabytes costs a page fault per 4 KiB page on first
// touch, which for a decoder is a sizeable share of its whole run; where the
// system offers large pages on request, ask for them. Only a hint: nothing
// changes if it is refused.
void AdviseLargePages(std::uint8_t* base, std::size_t capacity) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kLargePage = std::uintptr_t{1} << 21;
  if (base == nullptr || capacity < 2 * kLargePage) {
    return;
  }
  const auto begin = reinterpret_cast<std::uintptr_t>(base);
  const std::uintptr_t first = (begin + kLargePage - 1) & ~(kLargePage - 1);
  const std::uintptr_t last = (begin + capacity) & ~(kLargePage - 1);
  if (last > first) {
    (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  }
#else
  (void)base;
  (void)capacity;
#endif
}

// Collects the coder's output directly in a memory stream's buffer; the
// stream's size is brought up to date when the sink ends (also when an
// exception passes) and whenever the buffer has to grow.
class StreamSink {
public:
  StreamSink(se::TMemoryStream& stream, std::size_t expected) : stream_(stream) {
    stream_.Reserve(expected);
    Refresh();
  }
  StreamSink(const StreamSink&) = delete;
  StreamSink& operator=(const StreamSink&) = delete;
  ~StreamSink() {
    stream_.SetSize(pos_);
    stream_.SetPosition(pos_);
  }

  // Decoder side: room for up to n bytes, then Put without checks.
  LZH_INLINE void Room(unsigned n) {
    if (capacity_ - pos_ < n) {
      Grow(n);
    }
  }
  LZH_INLINE void Put(std::uint8_t byte) noexcept { base_[pos_++] = byte; }

  // Everything produced stays in one buffer, so it can serve as the history.
  static constexpr bool kHistory = true;
  LZH_INLINE std::uint8_t* Cursor() noexcept { return base_ + pos_; }
  LZH_INLINE std::uint8_t* Limit() noexcept { return base_ + capacity_; }
  LZH_INLINE void SetCursor(const std::uint8_t* p) noexcept { pos_ = static_cast<std::size_t>(p - base_); }

  [[nodiscard]] std::size_t Produced() const noexcept { return pos_; }

private:
  LZH_NOINLINE void Grow(std::size_t n) {
    stream_.SetSize(pos_);
    stream_.Reserve(pos_ + n);
    Refresh();
  }
  void Refresh() noexcept {
    base_ = stream_.Memory();
    capacity_ = stream_.Capacity();
    AdviseLargePages(base_, capacity_);
  }

  se::TMemoryStream& stream_;
  std::uint8_t* base_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t pos_ = 0;
};

// Encoder side: every byte checks for room itself.
class CheckedStreamSink : public StreamSink {
public:
  using StreamSink::StreamSink;
  LZH_INLINE void Put(std::uint8_t byte) {
    Room(1);
    StreamSink::Put(byte);
  }
};

struct MemorySource {
  const std::uint8_t* p;
  const std::uint8_t* end;
  LZH_INLINE bool Fetch(std::uint8_t& byte) noexcept {
    if (p == end) {
      return false;
    }
    byte = *p++;
    return true;
  }
};

// Reads through ReadBlock, so FInPos, FRemaining and the progress calls
// follow every byte.
struct ProgressSource {
  TCustom_lzh& codec;
  LZH_INLINE bool Fetch(std::uint8_t& byte) {
    std::uint16_t actual = 0;
    codec.ReadBlock(&byte, 1, actual);
    return actual != 0;
  }
  LZH_INLINE bool operator()(std::uint8_t& byte) {
    std::uint16_t actual = 0;
    codec.ReadBlock(&byte, 1, actual);
    return actual == 1;
  }
};

// Decoded output is at most the stored size plus one match, and the decoder
// wants a little spare room behind its last item; reserve that much,
// but never more than the block could plausibly fill, so that a damaged size
// field does not claim memory up front.
std::size_t ExpectedOutput(std::int32_t stored, std::int32_t blockSize) noexcept {
  if (stored <= 0) {
    return 0;
  }
  const std::size_t plausible = static_cast<std::size_t>(blockSize) * 64 + 4096;
  return std::min(static_cast<std::size_t>(stored) + core::kItemRoom, plausible);
}

} // namespace

void TCustom_lzh::ReadBlock(std::uint8_t* buffer, std::uint16_t count, std::uint16_t& actual) {
  std::int32_t n = count;
  if (n > FInSize - FInPos) {
    n = FInSize - FInPos;
  }
  if (n > 0) {
    std::memcpy(buffer, FInBuf + FInPos, static_cast<std::size_t>(n));
  } else {
    n = 0;
  }
  actual = static_cast<std::uint16_t>(n);
  FInPos += n;
  FRemaining = FInSize - FInPos;
  if (FOnProgress != nullptr) {
    FOnProgress(FRemaining, FProgressData);
  }
}

void TCustom_lzh::WriteBlock(std::uint8_t* buffer, std::uint16_t count, std::uint16_t& actual) {
  FOutStream->Write(buffer, count);
  actual = count;
}

bool TCustom_lzh::Compress() {
  if (FOutStream == nullptr) {
    return false;
  }
  FOutStream->Clear();
  FInPos = 0;
  FRemaining = 0;
  const std::int32_t inSize = std::max(FInSize, std::int32_t{0});
  core::PackResult result{};
  {
    CheckedStreamSink out(*FOutStream, static_cast<std::size_t>(inSize) / 2 + 256);
    if (FOnProgress != nullptr) {
      ProgressSource in{*this};
      result = core::Pack(in, out);
    } else {
      MemorySource in{FInBuf, FInBuf + inSize};
      result = core::Pack(in, out);
      FInPos = inSize;
      FRemaining = FInSize - FInPos;
    }
  }
  if (result.status != core::Status::Ok) {
    return false;
  }
  FOutStream->SetPosition(FOutStream->Size());
  const auto count = static_cast<std::uint32_t>(result.count);
  const std::uint8_t size[4] = {static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(count >> 8),
                                static_cast<std::uint8_t>(count >> 16), static_cast<std::uint8_t>(count >> 24)};
  FOutStream->Write(size, sizeof size);
  return true;
}

bool TCustom_lzh::Decompress() {
  if (FOutStream == nullptr) {
    return false;
  }
  FOutStream->Clear();
  FInPos = 0;
  FRemaining = 0;
  if (FInSize <= 4) {
    return false;
  }
  const std::int32_t stored = LoadLE32(FInBuf + FInSize - 4);
  core::Status status;
  StreamSink out(*FOutStream, ExpectedOutput(stored, FInSize));
  if (FOnProgress != nullptr) {
    ProgressSource in{*this};
    core::LazyBitReader<ProgressSource> bits(in);
    status = core::Unpack(stored, bits, out);
  } else {
    core::WordBitReader bits(FInBuf, static_cast<std::size_t>(FInSize));
    status = core::Unpack(stored, bits, out);
    // The byte-at-a-time reader would have fetched one byte beyond the last
    // one whose bits it used (it refills to 9 bits before every read).
    const std::int64_t used = bits.BitsUsed();
    if (used > 0) {
      FInPos = static_cast<std::int32_t>(std::min<std::int64_t>(FInSize, (used + 15) / 8));
      FRemaining = FInSize - FInPos;
    }
  }
  return status == core::Status::Ok;
}

TBlockCheck CheckBlock(const std::uint8_t* block, std::int32_t blockSize, se::TMemoryStream& out) {
  TBlockCheck check;
  out.Clear();
  if (block == nullptr || blockSize < 5) {
    return check;
  }
  check.StoredSize = LoadLE32(block + blockSize - 4);
  const std::int64_t streamBytes = blockSize - 4;
  // The encoder spends at least 10 bits (a 1-bit length code and a 9-bit
  // offset) on a 60-byte match, so its blocks never expand beyond this; a
  // larger size field is damage, and decoding it would only waste memory.
  const std::int64_t maxExpanded = 48 * streamBytes + 60;
  if (check.StoredSize < 0 || check.StoredSize > maxExpanded) {
    return check;
  }
  // Even an empty input is coded as one literal, so decode one item for it.
  const std::int32_t target = check.StoredSize == 0 ? 1 : check.StoredSize;
  core::WordBitReader bits(block, static_cast<std::size_t>(blockSize));
  core::Status status;
  {
    StreamSink sink(out, ExpectedOutput(target, blockSize));
    status = core::Unpack(target, bits, sink);
    check.Produced = static_cast<std::int64_t>(sink.Produced());
  }
  check.Decoded = status == core::Status::Ok;
  check.BitsUsed = bits.BitsUsed();
  const bool exactSize = check.Produced == target;
  const bool wholeStream = (check.BitsUsed + 7) / 8 == streamBytes;
  bool zeroPadding = true;
  if (wholeStream && check.BitsUsed % 8 != 0) {
    const unsigned freeBits = 8 - static_cast<unsigned>(check.BitsUsed % 8);
    zeroPadding = (block[streamBytes - 1] & ((1U << freeBits) - 1)) == 0;
  }
  if (check.StoredSize == 0) {
    check.Produced = 0;
    out.Clear();
  }
  check.Sound = check.Decoded && exactSize && wholeStream && zeroPadding;
  return check;
}

} // namespace lzh
