// What threaded packing does with one file, for the cost model: the
// one-thread pack time, then for each thread count the wall time, how the
// boundaries went (joined, or computed again in sequence), the positions the
// calling thread searched itself, and its busy and waiting time. Checks that
// every block equals the one-thread block.
//
// Usage: split_stats FILE [THREADS...]   (default threads: 2)
// Environment: SEGMENT, WARMUP (bytes; 0 or unset: the defaults).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "lzh/decode/BlockDecode.hpp"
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
  const double t1 = Seconds(start);
  std::printf("%s: %d bytes, one thread %.3f s (%.1f MB/s, cpu %.3f s), block %zu bytes\n", argv[1], size, t1,
              size / t1 / 1e6, CpuSeconds() - cpu, one.Size());
  int status = 0;
  for (int a = 2; a < argc || a == 2; ++a) {
    lzh::PackThreads how;
    how.Threads = a < argc ? static_cast<unsigned>(std::atoi(argv[a])) : 2;
    how.SegmentBytes = FromEnv("SEGMENT");
    how.WarmUpBytes = FromEnv("WARMUP");
    se::TMemoryStream many;
    lzh::PackStats st;
    start = std::chrono::steady_clock::now();
    cpu = CpuSeconds();
    const bool ok = lzh::PackBlockThreaded(input.data(), size, many, how, nullptr, 0, &st);
    const double tn = Seconds(start);
    const double cpuN = CpuSeconds() - cpu;
    const bool same = ok && many.Size() == one.Size() && std::memcmp(many.Memory(), one.Memory(), one.Size()) == 0;
    status |= same ? 0 : 1;
    std::printf(
        "  -j %u: %.3f s (%.2fx, cpu %.3f s), %zu stretches, %zu joined, %zu passed in sequence, %lld positions "
        "searched by the caller (%.1f%%), caller busy %.3f s + waiting %.3f s, %s\n",
        how.Threads, tn, t1 / tn, cpuN, st.Segments, st.Joined, st.Overrun,
        static_cast<long long>(st.SequentialPositions), 100.0 * st.SequentialPositions / (size > 0 ? size : 1),
        st.CallerSeconds - st.CallerWaitSeconds, st.CallerWaitSeconds, same ? "same block" : "DIFFERENT BLOCK");
  }
  return status;
}
