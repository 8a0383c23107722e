// What threaded packing does with one file, for the cost model: the
// one-thread pack time, then for each thread count the wall time, how the
// boundaries went (joined, or computed again in sequence), the positions the
// calling thread searched itself, and its busy and waiting time. Checks that
// every block equals the one-thread block.
//
// With STREAM=1 the input goes through PackStream and PackStreamThreaded (as
// sepack compress packs a file) instead of PackBlock and PackBlockThreaded. Besides the wall
// times, which mean something only on an idle machine, it prints figures
// that load does not change: the CPU time of the whole process against one
// thread's, and the calling thread's own CPU time; the wall speed-up
// on N cores that they bound is one-thread CPU / max(CPU / N, calling
// thread's CPU), for -j N.
//
// Usage: split_stats FILE [THREADS...]   (default threads: 2)
// Environment: SEGMENT, WARMUP (bytes; 0 or unset: the defaults), STREAM.
#include <sys/resource.h>
#include <time.h>

#include <algorithm>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "lzh/decode/BlockDecode.hpp"
#include "lzh/encode/PackStream.hpp"
#include "lzh/threaded/ThreadedPack.hpp"
#include "rtl/MemoryStream.hpp"

namespace {

// CPU time of the whole process so far (all threads), user + system.
double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// CPU time of the calling thread so far.
double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The input in pieces of up to 64 KiB, as a file is read.
class BufferSource final : public lzh::PackSource {
public:
  explicit BufferSource(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
  std::int32_t Read(std::uint8_t* buffer, std::int32_t count) override {
    const auto n = std::min<std::size_t>({static_cast<std::size_t>(count), bytes_.size() - at_, std::size_t{64} << 10});
    std::memcpy(buffer, bytes_.data() + at_, n);
    at_ += n;
    return static_cast<std::int32_t>(n);
  }

private:
  const std::vector<std::uint8_t>& bytes_;
  std::size_t at_ = 0;
};

class BufferSink final : public lzh::PackSink {
public:
  void Write(const std::uint8_t* bytes, std::size_t count) override { out.insert(out.end(), bytes, bytes + count); }
  std::vector<std::uint8_t> out;
};

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

std::size_t FromEnv(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? static_cast<std::size_t>(std::strtoull(v, nullptr, 10)) : 0;
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: split_stats FILE [THREADS...]\n");
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  const std::vector<std::uint8_t> input((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const auto size = static_cast<std::int32_t>(input.size());

  lzh::Workspace ws;
  se::TMemoryStream one;
  auto start = std::chrono::steady_clock::now();
  double cpu = CpuSeconds();
  if (!lzh::PackBlock(ws, input.data(), size, one)) {
    return 1;
  }
  double t1 = Seconds(start);
  double cpu1 = CpuSeconds() - cpu;
  const bool stream = FromEnv("STREAM") != 0;
  if (stream) {
    // The one-thread figures to compare with: PackStream's.
    BufferSource source(input);
    BufferSink sink;
    start = std::chrono::steady_clock::now();
    cpu = CpuSeconds();
    if (lzh::PackStream(ws, source, size, sink) != lzh::PackOutcome::Ok) {
      return 1;
    }
    t1 = Seconds(start);
    cpu1 = CpuSeconds() - cpu;
  }
  std::printf("%s: %d bytes, one thread %.3f s (%.1f MB/s, cpu %.3f s), block %zu bytes%s\n", argv[1], size, t1,
              size / t1 / 1e6, cpu1, one.Size(), stream ? ", threaded runs streamed" : "");
  int status = 0;
  for (int a = 2; a < argc || a == 2; ++a) {
    lzh::PackThreads how;
    how.Threads = a < argc ? static_cast<unsigned>(std::atoi(argv[a])) : 2;
    how.SegmentBytes = FromEnv("SEGMENT");
    how.WarmUpBytes = FromEnv("WARMUP");
    lzh::PackStats st;
    start = std::chrono::steady_clock::now();
    cpu = CpuSeconds();
    const double callerCpu0 = ThreadCpuSeconds();
    bool same = false;
    if (stream) {
      BufferSource source(input);
      BufferSink sink;
      const bool ok = lzh::PackStreamThreaded(source, size, sink, how, nullptr, 0, &st) == lzh::PackOutcome::Ok;
      same = ok && sink.out.size() == one.Size() && std::memcmp(sink.out.data(), one.Memory(), one.Size()) == 0;
    } else {
      se::TMemoryStream many;
      const bool ok = lzh::PackBlockThreaded(input.data(), size, many, how, nullptr, 0, &st);
      same = ok && many.Size() == one.Size() && std::memcmp(many.Memory(), one.Memory(), one.Size()) == 0;
    }
    const double tn = Seconds(start);
    const double cpuN = CpuSeconds() - cpu;
    const double callerCpu = ThreadCpuSeconds() - callerCpu0;
    status |= same ? 0 : 1;
    std::printf(
        "  -j %u: %.3f s (%.2fx), %zu stretches, %zu joined, %zu passed in sequence, %lld positions "
        "searched by the caller (%.1f%%) + %.1f%% parsed in its own stretches, caller busy %.3f s + waiting %.3f s, "
        "%s\n"
        "        cpu %.3f s (%.3fx one thread's), caller cpu %.3f s (%.1f%% of one thread's): bound on %u cores "
        "%.2fx\n",
        how.Threads, tn, t1 / tn, st.Segments, st.Joined, st.Overrun, static_cast<long long>(st.SequentialPositions),
        100.0 * st.SequentialPositions / (size > 0 ? size : 1), 100.0 * st.CallerPositions / (size > 0 ? size : 1),
        st.CallerSeconds - st.CallerWaitSeconds, st.CallerWaitSeconds, same ? "same block" : "DIFFERENT BLOCK", cpuN,
        cpuN / cpu1, callerCpu, 100.0 * callerCpu / cpu1, how.Threads, cpu1 / std::max(cpuN / how.Threads, callerCpu));
  }
  return status;
}
