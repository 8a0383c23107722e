// Speed and ratio of the LZH codec object on the benchmark corpus, beside zlib
// level 6 on the same bytes in the same run.
//
// The counter "MB" is the rate in MB/s (10^6 bytes per second of CPU time) of
// uncompressed data, for packing and unpacking alike, so the two directions
// and the two codecs compare directly. "ratio" is the compressed size over
// the original size (smaller is better).
//
// The corpus folder is bench/corpus (bench/make_corpus.sh makes it); set
// SE_BENCH_CORPUS to use another. Exits 1 when no corpus file can be read.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lzh/codec/lzh_U1.hpp"
#include "rtl/MemoryStream.hpp"
#include "tests/lzh/CodecRun.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The cases: the real corpus whole and by kind, the table and the large text,
// then synthetic.
constexpr const char* kCases[] = {"all",    "windows",    "text",    "elf",      "table", "docs",
                                  "random", "repetitive", "counter", "textlike", "zeros"};

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return {};
  }
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One LZH block of data, made by the codec object; aborts if it fails.
Bytes Pack(const Bytes& data) {
  lzhtest::Coded packed = lzhtest::RunCodec(data, true);
  if (!packed.ok) {
    std::fprintf(stderr, "bench_lzh: Compress failed\n");
    std::exit(1);
  }
  return std::move(packed.bytes);
}

void Report(benchmark::State& state, std::size_t original, std::size_t compressed) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * original));
  state.counters["MB"] = benchmark::Counter(
      static_cast<double>(original) * static_cast<double>(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
  state.counters["ratio"] = static_cast<double>(compressed) / static_cast<double>(original);
}

void LzhPack(benchmark::State& state, const Bytes* data) {
  se::TMemoryStream out;
  lzh::TCustom_lzh codec;
  lzhtest::Attach(codec, data->data(), data->size(), out);
  for (auto _ : state) {
    if (!codec.Compress()) {
      state.SkipWithError("Compress failed");
      return;
    }
    benchmark::DoNotOptimize(out.Memory());
  }
  Report(state, data->size(), out.Size());
}

void LzhUnpack(benchmark::State& state, const Bytes* data) {
  const Bytes block = Pack(*data);
  se::TMemoryStream out;
  lzh::TCustom_lzh codec;
  lzhtest::Attach(codec, block.data(), block.size(), out);
  for (auto _ : state) {
    if (!codec.Decompress()) {
      state.SkipWithError("Decompress failed");
      return;
    }
    benchmark::DoNotOptimize(out.Memory());
  }
  // A benchmark of wrong output is worthless: check the last run's bytes.
  if (out.Size() != data->size() || (out.Size() != 0 && std::memcmp(out.Memory(), data->data(), out.Size()) != 0)) {
    state.SkipWithError("Decompress did not give the input back");
    return;
  }
  Report(state, data->size(), block.size());
}

void ZlibCompress(benchmark::State& state, const Bytes* data) {
  Bytes out(compressBound(static_cast<uLong>(data->size())));
  uLongf size = 0;
  for (auto _ : state) {
    size = static_cast<uLongf>(out.size());
    if (compress2(out.data(), &size, data->data(), static_cast<uLong>(data->size()), 6) != Z_OK) {
      state.SkipWithError("compress2 failed");
      return;
    }
    benchmark::DoNotOptimize(out.data());
  }
  Report(state, data->size(), size);
}

void ZlibUncompress(benchmark::State& state, const Bytes* data) {
  Bytes packed(compressBound(static_cast<uLong>(data->size())));
  uLongf packedSize = static_cast<uLongf>(packed.size());
  if (compress2(packed.data(), &packedSize, data->data(), static_cast<uLong>(data->size()), 6) != Z_OK) {
    state.SkipWithError("compress2 failed");
    return;
  }
  Bytes out(data->size() + 1);
  for (auto _ : state) {
    uLongf size = static_cast<uLongf>(out.size());
    if (uncompress(out.data(), &size, packed.data(), packedSize) != Z_OK) {
      state.SkipWithError("uncompress failed");
      return;
    }
    benchmark::DoNotOptimize(out.data());
  }
  Report(state, data->size(), packedSize);
}

} // namespace

int main(int argc, char** argv) {
  const char* dirEnv = std::getenv("SE_BENCH_CORPUS");
  const std::string dir = dirEnv != nullptr ? dirEnv : SE_BENCH_CORPUS_DIR;
  // The inputs live until the end of main; the benchmarks hold pointers to them.
  static std::vector<std::pair<std::string, Bytes>> inputs;
  for (const char* name : kCases) {
    Bytes data = ReadFile(dir + "/" + name + ".bin");
    if (!data.empty()) {
      inputs.emplace_back(name, std::move(data));
    }
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "bench_lzh: no corpus in %s; run bench/make_corpus.sh first\n", dir.c_str());
    return 1;
  }
  for (const auto& [name, data] : inputs) {
    const Bytes* p = &data;
    benchmark::RegisterBenchmark(("lzh_pack/" + name).c_str(), LzhPack, p)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("lzh_unpack/" + name).c_str(), LzhUnpack, p)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("zlib6_compress/" + name).c_str(), ZlibCompress, p)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("zlib_uncompress/" + name).c_str(), ZlibUncompress, p)->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
