// What threaded packing does with one file, for the cost model: the
// one-thread pack time, then for each thread count the wall time, how the
// boundaries went (joined, or computed again in sequence), the positions the
// calling thread searched itself, and its busy and waiting time. Checks that
// every block equals the one-thread block.
//
// With STREAM=1 the input goes through PackStream and PackStreamThreaded (as
// sepack compress packs a file) instead of PackBlock and PackBlockThreaded.
// Besides the wall times, which mean something only on an idle machine, it
// prints figures that load changes much less: the CPU time of the whole
// process against one thread's, and the calling thread's own CPU time; the
// wall speed-up on N cores that they bound is one-thread CPU / max(CPU / N,
// calling thread's CPU), for -j N.
//
// Usage: split_stats FILE [THREADS...]   (default threads: 2)
// Environment: SEGMENT, WARMUP (bytes; 0 or unset: the defaults), STREAM,
// PAIRS (one-thread and threaded runs in alternation, default 1; the ratios
// printed are the medians of the pairs').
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
  if (!lzh::PackBlock(ws, input.data(), size, one)) {
    return 1;
  }
  const bool stream = FromEnv("STREAM") != 0;
  const std::size_t pairs = std::max<std::size_t>(1, FromEnv("PAIRS"));
  // One thread: PackBlock, or PackStream for streamed runs. Wall and CPU.
  const auto oneThread = [&](double& cpu1) {
    const auto start = std::chrono::steady_clock::now();
    const double cpu = CpuSeconds();
    bool ok = false;
    if (stream) {
      BufferSource source(input);
      BufferSink sink;
      ok = lzh::PackStream(ws, source, size, sink) == lzh::PackOutcome::Ok;
    } else {
      se::TMemoryStream block;
      ok = lzh::PackBlock(ws, input.data(), size, block);
    }
    cpu1 = CpuSeconds() - cpu;
    return ok ? Seconds(start) : -1.0;
  };
  double cpu1 = 0;
  const double t1 = oneThread(cpu1);
  if (t1 < 0) {
    return 1;
  }
  std::printf("%s: %d bytes, one thread %.3f s (%.1f MB/s, cpu %.3f s), block %zu bytes%s; medians of %zu pairs\n",
              argv[1], size, t1, size / t1 / 1e6, cpu1, one.Size(), stream ? ", streamed" : "", pairs);
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  int status = 0;
  for (int a = 2; a < argc || a == 2; ++a) {
    lzh::PackThreads how;
    how.Threads = a < argc ? static_cast<unsigned>(std::atoi(argv[a])) : 2;
    how.SegmentBytes = FromEnv("SEGMENT");
    how.WarmUpBytes = FromEnv("WARMUP");
    lzh::PackStats st;
    std::vector<double> wall;
    std::vector<double> cpuShare;
    std::vector<double> callerShare;
    for (std::size_t pair = 0; pair < pairs; ++pair) {
      double cpuOne = 0;
      const double tOne = oneThread(cpuOne);
      const auto start = std::chrono::steady_clock::now();
      const double cpu = CpuSeconds();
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
      wall.push_back(tOne / Seconds(start));
      cpuShare.push_back((CpuSeconds() - cpu) / cpuOne);
      callerShare.push_back((ThreadCpuSeconds() - callerCpu0) / cpuOne);
      if (!same) {
        std::printf("  -j %u: DIFFERENT BLOCK\n", how.Threads);
        status = 1;
      }
    }
    const double cpuN = median(cpuShare);
    const double caller = median(callerShare);
    std::printf("  -j %u: wall %.2fx, %zu stretches, %zu joined, %zu passed in sequence, %lld positions "
                "searched by the caller (%.1f%%) + %.1f%% parsed in its own stretches, caller waited %.3f s\n"
                "        %.1f%% followed keeping the trees that differed, %zu stretches ended with some\n"
                "        cpu %.3fx one thread's, caller cpu %.1f%% of one thread's: bound on %u cores %.2fx\n",
                how.Threads, median(wall), st.Segments, st.Joined, st.Overrun,
                static_cast<long long>(st.SequentialPositions), 100.0 * st.SequentialPositions / (size > 0 ? size : 1),
                100.0 * st.CallerPositions / (size > 0 ? size : 1), st.CallerWaitSeconds,
                100.0 * st.FollowedPositions / (size > 0 ? size : 1), st.Merged, cpuN, 100.0 * caller, how.Threads,
                1.0 / std::max(cpuN / how.Threads, caller));
  }
  return status;
}
