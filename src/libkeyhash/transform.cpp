// Which SHA-256 compression the library runs: the table of the transforms
// this build has, the CPU probes, and the choice, made once and cached.
#include "transform.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>

#include "lanes.h"

#if KEYHASH_HAVE_X86_TRANSFORMS
#include <cpuid.h>
#endif
#if KEYHASH_HAVE_ARM_SHA2
#include <sys/auxv.h>
#endif

namespace keyhash_impl {

namespace {

bool always() { return true; }

#if KEYHASH_HAVE_X86_TRANSFORMS
// The CPU's words, read once (CPUID is slow under a hypervisor).  No
// function-local static: the library is also linked into C programs, which
// do not bring the C++ runtime's guard functions.  Threads that race here
// store the same words; the flag is set after them.
std::atomic<unsigned> cpu_leaf1_ecx{0}, cpu_leaf7_ebx{0}, cpu_xcr0{0};
std::atomic<bool> cpu_read{false};

x86_cpu this_cpu() {
  if (!cpu_read.load(std::memory_order_acquire)) {
    const x86_cpu cpu = read_x86_cpu();
    cpu_leaf1_ecx.store(cpu.leaf1_ecx, std::memory_order_relaxed);
    cpu_leaf7_ebx.store(cpu.leaf7_ebx, std::memory_order_relaxed);
    cpu_xcr0.store(cpu.xcr0, std::memory_order_relaxed);
    cpu_read.store(true, std::memory_order_release);
    return cpu;
  }
  return {cpu_leaf1_ecx.load(std::memory_order_relaxed),
          cpu_leaf7_ebx.load(std::memory_order_relaxed), cpu_xcr0.load(std::memory_order_relaxed)};
}

bool sha_ni_supported() { return sha_ni_runs(this_cpu()); }
bool avx2_supported() { return avx2_runs(this_cpu()); }
bool avx512_supported() { return avx512_runs(this_cpu()); }
bool ssse3_supported() { return ssse3_runs(this_cpu()); }

// CPUID leaf 1 ECX: bit 9 SSSE3, bit 19 SSE4.1, bit 27 OSXSAVE, bit 28 AVX;
// leaf 7 (subleaf 0) EBX: bit 3 BMI1, bit 5 AVX2, bit 8 BMI2, bit 16
// AVX-512F, bit 29 SHA, bit 30 AVX-512BW.
constexpr unsigned ssse3_bit = 1u << 9, sse41_bit = 1u << 19, osxsave_bit = 1u << 27,
                   avx_bit = 1u << 28;
constexpr unsigned bmi1_bit = 1u << 3, avx2_bit = 1u << 5, bmi2_bit = 1u << 8,
                   avx512f_bit = 1u << 16, sha_bit = 1u << 29, avx512bw_bit = 1u << 30;
// XCR0 bit 1: the system saves the XMM registers, bit 2: the upper halves
// of the YMM registers; bits 5 to 7: the opmask registers, the upper halves
// of ZMM0 to ZMM15 and the whole of ZMM16 to ZMM31.
constexpr unsigned xmm_ymm_state = (1u << 1) | (1u << 2);
constexpr unsigned zmm_state = (1u << 5) | (1u << 6) | (1u << 7);

bool all(unsigned word, unsigned bits) { return (word & bits) == bits; }
#endif

#if KEYHASH_HAVE_ARM_SHA2
// The kernel's hardware capabilities: the SHA-2 instructions, and Advanced
// SIMD for the vector loads and additions around them.  getauxval reads a
// table the process already holds, so there is nothing to cache.
bool arm_sha2_supported() {
  const unsigned long hwcap = getauxval(AT_HWCAP);
  return (hwcap & HWCAP_SHA2) != 0 && (hwcap & HWCAP_ASIMD) != 0;
}
#endif

// A pair form as a lane form of width 2.
template <blocks2_fn pair>
void pair_lanes(u32 *const h[], const unsigned char *const data[], size_t nblocks) {
  pair(h[0], data[0], h[1], data[1], nblocks);
}

// The kernel lists avx only when it saves the YMM registers, so "avx"
// stands for the XCR0 check of the AVX2 probe; it lists avx512f and
// avx512bw only when it saves the ZMM and opmask registers.  fewest_lanes:
// below it, the lanes left empty cost more than one message at a time
// (bench/sha256_bench.cpp measures both).
constexpr transform_impl table[] = {
#if KEYHASH_HAVE_X86_TRANSFORMS
    {"sha-ni", "the x86 SHA extensions with SSE4.1 and SSSE3", "sha_ni sse4_1 ssse3", sha_ni_blocks,
     sha_ni_blocks2, 2, pair_lanes<sha_ni_blocks2>, 2, sha_ni_supported},
    {"avx512",
     "AVX-512F and AVX-512BW with what avx2 needs, with the ZMM and opmask registers enabled",
     "avx512f avx512bw avx2 bmi1 bmi2 avx", avx512_blocks, nullptr, 16, avx512_lanes, 4,
     avx512_supported},
    {"avx2", "AVX2, BMI1 and BMI2, with the YMM registers enabled", "avx2 bmi1 bmi2 avx",
     avx2_blocks, nullptr, 8, avx2_lanes, 3, avx2_supported},
    {"ssse3", "SSSE3", "ssse3", ssse3_blocks, nullptr, 4, ssse3_lanes, 3, ssse3_supported},
#endif
#if KEYHASH_HAVE_ARM_SHA2
    {"arm-sha2", "the Armv8 SHA-2 instructions with Advanced SIMD", "sha2 asimd", arm_sha2_blocks,
     arm_sha2_blocks2, 2, pair_lanes<arm_sha2_blocks2>, 2, arm_sha2_supported},
#endif
    {"portable", "nothing", "", portable_blocks, nullptr, 1, nullptr, 1, always},
};

// The variable that names the transform to use instead of the best one.
constexpr const char *transform_variable = "VORNKIT_KEYHASH_TRANSFORM";

// The entry called name, if this build has it and the CPU runs it.
const transform_impl *runnable_named(const char *name) {
  for (const transform_impl &t : table)
    if (std::strcmp(t.name, name) == 0) return t.supported() ? &t : nullptr;
  return nullptr;
}

// The automatic choice: the transform the variable names, when this build
// has it and the CPU runs it, else the best one.  A name that does not fit
// is passed over quietly, so that one setting serves every machine.
const transform_impl &automatic_choice() {
  const char *name = std::getenv(transform_variable);
  if (name != nullptr) {
    if (const transform_impl *t = runnable_named(name)) return *t;
  }
  return best_transform();
}

// The first compression resolves the choice and stores it; later ones load
// it with a plain read.
void resolve_and_compress(u32 h[8], const unsigned char *data, size_t nblocks);
void resolve_and_compress2(u32 h_a[8], const unsigned char *data_a, u32 h_b[8],
                           const unsigned char *data_b, size_t nblocks);

// The automatic choice once made (null before), and the transform in use
// when a test has selected one (null: the automatic choice).
std::atomic<const transform_impl *> resolved{nullptr};
std::atomic<const transform_impl *> selected{nullptr};
// The lane form that choose_for_many_messages found faster than that of
// the transform in use, and the fewest messages for which it beats the
// latter's; null and 0 while there is none.
std::atomic<const transform_impl *> many_lanes{nullptr};
std::atomic<size_t> many_fewest{0};
std::atomic<blocks_fn> current_blocks{resolve_and_compress};
std::atomic<blocks2_fn> current_blocks2{resolve_and_compress2};

// The variable and the CPU are asked on first use only.  Threads that race
// here all reach the same answer; the first to store it wins and the others
// take its answer, so every thread uses one transform from then on.
const transform_impl &resolved_choice() {
  const transform_impl *t = resolved.load(std::memory_order_acquire);
  if (t == nullptr) {
    const transform_impl *mine = &automatic_choice();
    if (resolved.compare_exchange_strong(t, mine, std::memory_order_acq_rel)) t = mine;
  }
  return *t;
}

// The pair form of a transform that has none: its one-message form on
// each message in turn.
void one_after_the_other(u32 h_a[8], const unsigned char *data_a, u32 h_b[8],
                         const unsigned char *data_b, size_t nblocks) {
  compress_blocks(h_a, data_a, nblocks);
  compress_blocks(h_b, data_b, nblocks);
}

// Makes t the transform that compress_blocks and compress_blocks2 call.
const transform_impl &install(const transform_impl &t) {
  current_blocks.store(t.blocks, std::memory_order_relaxed);
  current_blocks2.store(t.blocks2 != nullptr ? t.blocks2 : one_after_the_other,
                        std::memory_order_relaxed);
  return t;
}

void resolve_and_compress(u32 h[8], const unsigned char *data, size_t nblocks) {
  install(current_transform()).blocks(h, data, nblocks);
}

void resolve_and_compress2(u32 h_a[8], const unsigned char *data_a, u32 h_b[8],
                           const unsigned char *data_b, size_t nblocks) {
  install(current_transform());
  current_blocks2.load(std::memory_order_relaxed)(h_a, data_a, h_b, data_b, nblocks);
}

// The lane forms' speed on this CPU, for choose_for_many_messages: each
// one compresses the same 16 KiB (in the first-level cache) spread over
// its lanes, and the least time of five turns, taken in alternation with
// the other, is its figure.  About a tenth of a millisecond in all.
constexpr size_t trial_blocks = 256;
constexpr int trial_turns = 5;
const unsigned char trial_bytes[trial_blocks * 64] = {};

long long now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

long long trial_ns(const transform_impl &t) {
  u32 chains[max_lanes][8] = {};
  u32 *h[max_lanes];
  const unsigned char *data[max_lanes];
  const size_t per_lane = trial_blocks / t.width;
  for (size_t i = 0; i < t.width; i++) {
    h[i] = chains[i];
    data[i] = trial_bytes + 64 * per_lane * i;
  }
  const long long start = now_ns();
  t.lanes(h, data, per_lane);
  return now_ns() - start;
}

// Of first and the runnable transform with a lane form that the table
// lists next to it, the one whose lane form takes least time for the same
// bytes, and that time; first when the other does not beat its own, or
// when it has none.  The table lists the paths best first, and of two
// vector lane forms a CPU runs, the earlier is the wider on a superset of
// the other's instructions: only the first other one can win.
struct trial_result {
  const transform_impl *t;
  long long ns;        // the winner's
  long long first_ns;  // first's
};
trial_result faster_for_many(const transform_impl &first) {
  if (first.lanes == nullptr) return {&first, 0, 0};
  const transform_impl *candidates[2] = {&first, nullptr};
  long long best_ns[2];
  size_t n = 1;
  for (const transform_impl &t : table)
    if (&t != &first && t.lanes != nullptr && t.supported()) {
      candidates[n++] = &t;
      break;
    }
  if (n < 2) return {&first, 0, 0};
  for (size_t i = 0; i < n; i++) best_ns[i] = LLONG_MAX;
  for (int turn = 0; turn < trial_turns; turn++)
    for (size_t i = 0; i < n; i++) best_ns[i] = std::min(best_ns[i], trial_ns(*candidates[i]));
  size_t best = 0;
  for (size_t i = 1; i < n; i++)
    if (best_ns[i] < best_ns[best]) best = i;
  return {candidates[best], best_ns[best], best_ns[0]};
}

// Compresses count messages through t's lane form, in groups as wide as
// it takes; a group narrower than fewest goes on through the one-message
// form instead (narrow, when given, for the lane form of the transform in use).
void lanes_through(const transform_impl &t, size_t fewest, const transform_impl *narrow,
                   u32 *const h[], const unsigned char *const data[], size_t count,
                   size_t nblocks) {
  for (size_t done = 0; done < count; done += t.width) {
    const size_t n = std::min(count - done, t.width);
    if (n < fewest || t.lanes == nullptr) {
      if (narrow != nullptr)
        lanes_through(*narrow, narrow->fewest_lanes, nullptr, h + done, data + done, n, nblocks);
      else
        for (size_t i = done; i < done + n; i++) compress_blocks(h[i], data[i], nblocks);
      continue;
    }
    // Lanes without a message of their own compress the first one's blocks
    // into a state nobody reads.
    u32 spare[max_lanes][8] = {};
    u32 *lane_h[max_lanes];
    const unsigned char *lane_data[max_lanes];
    for (size_t i = 0; i < t.width; i++) {
      lane_h[i] = i < n ? h[done + i] : spare[i];
      lane_data[i] = i < n ? data[done + i] : data[done];
    }
    t.lanes(lane_h, lane_data, nblocks);
  }
}

}  // namespace

#if KEYHASH_HAVE_X86_TRANSFORMS
x86_cpu read_x86_cpu() {
  x86_cpu cpu{0, 0, 0};
  unsigned eax, ebx, ecx, edx;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return cpu;
  cpu.leaf1_ecx = ecx;
  // Without OSXSAVE, XGETBV itself would fault.
  if (all(ecx, osxsave_bit)) {
    unsigned xcr0_high;
    __asm__ volatile("xgetbv" : "=a"(cpu.xcr0), "=d"(xcr0_high) : "c"(0));
  }
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0) cpu.leaf7_ebx = ebx;
  return cpu;
}

// The SHA extensions work on XMM registers only, whose state every x86-64
// system saves; the AVX2 transform needs the system to save the YMM
// registers as well, which it says through OSXSAVE and XCR0.
bool sha_ni_runs(const x86_cpu &cpu) {
  return all(cpu.leaf7_ebx, sha_bit) && all(cpu.leaf1_ecx, sse41_bit | ssse3_bit);
}

bool avx2_runs(const x86_cpu &cpu) {
  return all(cpu.leaf1_ecx, osxsave_bit | avx_bit) && all(cpu.xcr0, xmm_ymm_state) &&
         all(cpu.leaf7_ebx, avx2_bit | bmi1_bit | bmi2_bit);
}

// The AVX-512 path's one-message form is the AVX2 one, so it needs all
// that one needs as well.
bool avx512_runs(const x86_cpu &cpu) {
  return avx2_runs(cpu) && all(cpu.xcr0, zmm_state) &&
         all(cpu.leaf7_ebx, avx512f_bit | avx512bw_bit);
}

bool ssse3_runs(const x86_cpu &cpu) { return all(cpu.leaf1_ecx, ssse3_bit); }
#endif

std::span<const transform_impl> transforms() { return table; }

// The first supported entry; the probes cache their answers.
const transform_impl &best_transform() {
  for (const transform_impl &t : table)
    if (t.supported()) return t;
  return table[std::size(table) - 1];
}

const transform_impl &current_transform() {
  const transform_impl *t = selected.load(std::memory_order_relaxed);
  return t != nullptr ? *t : resolved_choice();
}

bool select_transform(const char *name) {
  const transform_impl *chosen = nullptr;
  if (name != nullptr) {
    chosen = runnable_named(name);
    if (chosen == nullptr) return false;
  }
  selected.store(chosen, std::memory_order_relaxed);
  many_lanes.store(nullptr, std::memory_order_release);
  install(current_transform());
  return true;
}

void compress_blocks(u32 h[8], const unsigned char *data, size_t nblocks) {
  current_blocks.load(std::memory_order_relaxed)(h, data, nblocks);
}

size_t lane_width() { return lanes_in_use().t->width; }

// The one-message form stays that of the automatic choice; the other's
// lane form takes a group where it beats the first's for as many
// messages: k of its width lanes do k / width of its trial's work in its
// trial's time.
void choose_for_many_messages() {
  if (selected.load(std::memory_order_relaxed) != nullptr) return;
  const char *name = std::getenv(transform_variable);
  if (name != nullptr && runnable_named(name) != nullptr) return;
  const transform_impl &first = resolved_choice();
  if (many_lanes.load(std::memory_order_acquire) != nullptr) return;
  const trial_result faster = faster_for_many(first);
  if (faster.t == &first) return;
  const long long width = static_cast<long long>(faster.t->width);
  const long long fewest = (width * faster.ns + faster.first_ns - 1) / faster.first_ns;
  many_fewest.store(static_cast<size_t>(std::clamp<long long>(fewest, 2, width)),
                    std::memory_order_relaxed);
  many_lanes.store(faster.t, std::memory_order_release);
}

lane_choice lanes_in_use() {
  const transform_impl &t = current_transform();
  const transform_impl *many = many_lanes.load(std::memory_order_acquire);
  if (many == nullptr) return {&t, t.fewest_lanes, t.fewest_lanes};
  const size_t fewest = many_fewest.load(std::memory_order_relaxed);
  return {many, fewest, t.lanes != nullptr ? std::min(fewest, t.fewest_lanes) : fewest};
}

void compress_lanes(u32 *const h[], const unsigned char *const data[], size_t count,
                    size_t nblocks) {
  // Whatever the caller grouped for: the choice may have changed since.
  const transform_impl &t = current_transform();
  const transform_impl *many = many_lanes.load(std::memory_order_acquire);
  if (many == nullptr)
    lanes_through(t, t.fewest_lanes, nullptr, h, data, count, nblocks);
  else
    lanes_through(*many, many_fewest.load(std::memory_order_relaxed),
                  t.lanes != nullptr ? &t : nullptr, h, data, count, nblocks);
}

void compress_blocks2(u32 h_a[8], const unsigned char *data_a, u32 h_b[8],
                      const unsigned char *data_b, size_t nblocks) {
  current_blocks2.load(std::memory_order_relaxed)(h_a, data_a, h_b, data_b, nblocks);
}

}  // namespace keyhash_impl
