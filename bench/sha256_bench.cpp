// The SHA-256 compression alone, for every transform this build has: each
// benchmark compresses a run of 64-byte blocks (in one call, as
// _vorn_keyhash_update does) that stays in the first-level cache, so the
// figure is the transform's own speed, without reads or the HMAC around it.
// Counters: bytes per second, nanoseconds per byte and, where the CPU has a
// time-stamp counter, TSC ticks per byte (a TSC tick is a cycle at the
// CPU's nominal clock, not its boosted one).  The lane forms run the same
// way, every lane its own run of blocks, counted over all the lanes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "lanes.h"
#include "transform.h"

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#define HAVE_TSC 1
#else
#define HAVE_TSC 0
#endif

namespace {

void compress(benchmark::State &state, const keyhash_impl::transform_impl *t) {
  const size_t nblocks = static_cast<size_t>(state.range(0));
  std::vector<unsigned char> data(nblocks * 64);
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<unsigned char>(i * 131 + 7);
  keyhash_impl::u32 h[8] = {0x6a09e667};  // any chaining value will do
#if HAVE_TSC
  const unsigned long long tsc0 = __rdtsc();
#endif
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    t->blocks(h, data.data(), nblocks);
    benchmark::DoNotOptimize(h);
  }
  const auto t1 = std::chrono::steady_clock::now();
#if HAVE_TSC
  const double ticks = static_cast<double>(__rdtsc() - tsc0);
#endif
  const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(data.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["ns/byte"] = std::chrono::duration<double, std::nano>(t1 - t0).count() / bytes;
#if HAVE_TSC
  state.counters["tsc/byte"] = ticks / bytes;
#endif
}

// The lane form: width messages of nblocks blocks each per call, each
// lane its own bytes; the bytes counted are all the lanes'.
void compress_lanes(benchmark::State &state, const keyhash_impl::transform_impl *t) {
  const size_t nblocks = static_cast<size_t>(state.range(0));
  std::vector<unsigned char> data(t->width * nblocks * 64);
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<unsigned char>(i * 131 + 7);
  std::vector<keyhash_impl::u32> chains(8 * t->width, 0x6a09e667);
  keyhash_impl::u32 *h[keyhash_impl::max_lanes];
  const unsigned char *p[keyhash_impl::max_lanes];
  for (size_t i = 0; i < t->width; i++) {
    h[i] = chains.data() + 8 * i;
    p[i] = data.data() + i * nblocks * 64;
  }
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    t->lanes(h, p, nblocks);
    benchmark::DoNotOptimize(chains.data());
  }
  const auto t1 = std::chrono::steady_clock::now();
  const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(data.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["ns/byte"] = std::chrono::duration<double, std::nano>(t1 - t0).count() / bytes;
}

}  // namespace

int main(int argc, char **argv) {
  std::string list;
  for (const keyhash_impl::transform_impl &t : keyhash_impl::transforms()) {
    if (!list.empty()) list += ", ";
    list += t.name;
    if (&t == &keyhash_impl::best_transform()) list += " (the library's choice on this CPU)";
    if (!t.supported()) list += " (not supported by this CPU)";
    if (!t.supported()) {
      std::fprintf(stderr, "skipping transform %s: it needs %s, which this CPU does not report\n",
                   t.name, t.needs);
      continue;
    }
    for (long nblocks : {1L, 16L, 256L}) {
      const std::string name = std::string("sha256_compress/") + t.name;
      benchmark::RegisterBenchmark(name.c_str(), compress, &t)->Arg(nblocks);
    }
    if (t.lanes != nullptr) {
      const std::string name =
          std::string("sha256_lanes/") + t.name + "/x" + std::to_string(t.width);
      for (long nblocks : {16L, 256L})
        benchmark::RegisterBenchmark(name.c_str(), compress_lanes, &t)->Arg(nblocks);
    }
  }
  benchmark::AddCustomContext("transforms", list);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
