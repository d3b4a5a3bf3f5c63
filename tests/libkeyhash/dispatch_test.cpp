// Which transform the library runs, seen from outside its choice: each
// probe against the CPU flags the kernel reports, and the compression
// watched at the transform functions themselves.  The link wraps every
// transform function (-Wl,--wrap), so the table's references reach a
// counting wrapper here first; nothing is added to the library for it.
// The build derives the list of wrapped functions from the transforms'
// names (transform_list.h).
//
// ctest runs this suite once as it is and once more for each transform
// name with VORNKIT_KEYHASH_TRANSFORM set to it (and to a name no build
// has), so the variable is seen taking effect from the library's first use.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "keyhash.h"
#include "lanes.h"
#include "pair.h"
#include "test_bytes.h"
#include "transform.h"
#include "transform_list.h"

namespace {

std::map<std::string, std::atomic<long>> calls;

void count(const char *name) { calls[name].fetch_add(1, std::memory_order_relaxed); }

}  // namespace

// One wrapper per transform function: counts the call, under the
// transform's name and, for a pair form, the name and " pair", for a wider
// lane form the name and " lanes", then runs the real one.  The real ones
// are weak, since a build has only the transforms of its architecture, and
// few have a pair or lane form; the table refers only to those there are,
// so no other wrapper runs.
#define COUNTING_WRAPPERS(label, symbol, symbol2, symbol3)                                        \
  extern "C"                                                                                      \
      [[gnu::weak]] void __real_##symbol(keyhash_impl::u32 *, const unsigned char *, size_t);     \
  extern "C" void __wrap_##symbol(keyhash_impl::u32 *h, const unsigned char *data,                \
                                  size_t nblocks) {                                               \
    count(label);                                                                                 \
    __real_##symbol(h, data, nblocks);                                                            \
  }                                                                                               \
  extern "C"                                                                                      \
      [[gnu::weak]] void __real_##symbol2(keyhash_impl::u32 *, const unsigned char *,             \
                                          keyhash_impl::u32 *, const unsigned char *, size_t);    \
  extern "C" void __wrap_##symbol2(keyhash_impl::u32 *h_a, const unsigned char *data_a,           \
                                   keyhash_impl::u32 *h_b, const unsigned char *data_b,           \
                                   size_t nblocks) {                                              \
    count(label " pair");                                                                         \
    __real_##symbol2(h_a, data_a, h_b, data_b, nblocks);                                          \
  }                                                                                               \
  extern "C" [[gnu::weak]] void __real_##symbol3(keyhash_impl::u32 *const *,                      \
                                                 const unsigned char *const *, size_t);           \
  extern "C" void __wrap_##symbol3(keyhash_impl::u32 *const *h, const unsigned char *const *data, \
                                   size_t nblocks) {                                              \
    count(label " lanes");                                                                        \
    __real_##symbol3(h, data, nblocks);                                                           \
  }

VORNKIT_FOR_EACH_TRANSFORM(COUNTING_WRAPPERS)

namespace {

using keyhash_impl::transform_impl;

// The flags line of /proc/cpuinfo, as a set; empty where there is none.
std::set<std::string> cpu_flags() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  std::set<std::string> flags;
  while (std::getline(in, line)) {
    if (line.rfind("flags", 0) != 0 && line.rfind("Features", 0) != 0) continue;
    std::istringstream words(line.substr(line.find(':') + 1));
    for (std::string w; words >> w;) flags.insert(w);
    break;
  }
  return flags;
}

// The CPU flags the table says the named transform needs, in the
// kernel's names; nullopt for a name the build does not have.
std::optional<std::vector<std::string>> needed_flags(const std::string &name) {
  for (const transform_impl &t : keyhash_impl::transforms()) {
    if (t.name != name) continue;
    std::istringstream words(t.cpu_flags);
    std::vector<std::string> flags;
    for (std::string w; words >> w;) flags.push_back(w);
    return flags;
  }
  return std::nullopt;
}

// Whether the kernel's flags say this CPU runs the transform; nullopt when
// there are no flags to go by.
std::optional<bool> cpu_runs(const std::string &name) {
  static const std::set<std::string> flags = cpu_flags();
  const std::optional<std::vector<std::string>> need = needed_flags(name);
  if (!need || (flags.empty() && !need->empty())) return std::nullopt;
  for (const std::string &f : *need)
    if (flags.count(f) == 0) return false;
  return true;
}

// Hashes enough to compress a few blocks and returns the calls seen per
// transform.
std::map<std::string, long> calls_while_hashing() {
  for (auto &c : calls) c.second.store(0);
  const std::string data = vornkit::test::pattern(64 * 5 + 3, 1);
  keyhash_context_t hd = _vorn_keyhash_new("key", 3);
  EXPECT_NE(hd, nullptr);
  if (hd != nullptr) {
    _vorn_keyhash_update(hd, data.data(), data.size());
    EXPECT_NE(_vorn_keyhash_finalize(hd, nullptr), nullptr);
    _vorn_keyhash_release(hd);
  }
  std::map<std::string, long> seen;
  for (auto &c : calls)
    if (c.second.load() != 0) seen[c.first] = c.second.load();
  return seen;
}

// Feeds two plain SHA-256 contexts together with several blocks each and
// returns the calls seen per transform, as calls_while_hashing does.
std::map<std::string, long> calls_while_pairing() {
  for (auto &c : calls) c.second.store(0);
  const std::string data_a = vornkit::test::pattern(64 * 5 + 3, 2);
  const std::string data_b = vornkit::test::pattern(64 * 7 + 1, 3);
  keyhash_context_t a = _vorn_keyhash_new(nullptr, 0), b = _vorn_keyhash_new(nullptr, 0);
  EXPECT_NE(a, nullptr);
  EXPECT_NE(b, nullptr);
  if (a != nullptr && b != nullptr)
    keyhash_impl::update_pair(a, data_a.data(), data_a.size(), b, data_b.data(), data_b.size());
  _vorn_keyhash_release(a);
  _vorn_keyhash_release(b);
  std::map<std::string, long> seen;
  for (auto &c : calls)
    if (c.second.load() != 0) seen[c.first] = c.second.load();
  return seen;
}

// What pairing under transform t must reach: its pair form for the five
// blocks the inputs have at once and its one-message form for the two
// more of the longer; without a pair form (or with a lane form that two
// messages do not fill enough) each message goes alone, in one call.
std::map<std::string, long> pairing_calls_of(const transform_impl &t) {
  if (t.blocks2 != nullptr) return {{std::string(t.name) + " pair", 1}, {t.name, 1}};
  return {{t.name, 2}};
}

// Feeds as many plain SHA-256 contexts together as the transform in use
// has lanes and more, 3 to 9 blocks each and 33 in all, and returns the
// calls seen per transform, as calls_while_hashing does.
std::map<std::string, long> calls_while_laning(size_t count) {
  for (auto &c : calls) c.second.store(0);
  std::vector<std::string> data;
  std::vector<keyhash_context_t> contexts;
  std::vector<const void *> buffers;
  std::vector<size_t> lengths;
  for (size_t i = 0; i < count; i++)
    data.push_back(vornkit::test::pattern(64 * (3 + i % 7), 4 + i));
  for (size_t i = 0; i < count; i++) {
    contexts.push_back(_vorn_keyhash_new(nullptr, 0));
    EXPECT_NE(contexts.back(), nullptr);
    buffers.push_back(data[i].data());
    lengths.push_back(data[i].size());
  }
  keyhash_impl::update_lanes(contexts.data(), buffers.data(), lengths.data(), count);
  for (keyhash_context_t c : contexts) _vorn_keyhash_release(c);
  std::map<std::string, long> seen;
  for (auto &c : calls)
    if (c.second.load() != 0) seen[c.first] = c.second.load();
  return seen;
}

// A full group goes through the lane form, and what is left after it in
// narrower groups while they are wide enough, then one message at a time.
// Sixteen contexts of 3 to 9 blocks: a width-16 form runs for 3 blocks,
// then for the 13 with 4 or more, and so on; a width-8 one takes the first
// eight, then the next eight, and so on.
TEST(TransformInUse, LanesGoThroughTheLaneForm) {
  for (const transform_impl &t : keyhash_impl::transforms()) {
    if (t.width <= 2 || !t.supported()) continue;
    SCOPED_TRACE(t.name);
    ASSERT_TRUE(keyhash_impl::select_transform(t.name));
    const std::map<std::string, long> seen = calls_while_laning(keyhash_impl::max_lanes);
    EXPECT_GT(seen.count(std::string(t.name) + " lanes"), 0u);
    for (const auto &[label, n] : seen) EXPECT_EQ(label.rfind(t.name, 0), 0u) << label;
    // Fewer messages than the form is worth: one at a time, never the lanes.
    const std::map<std::string, long> few = calls_while_laning(t.fewest_lanes - 1);
    EXPECT_EQ(few, (std::map<std::string, long>{{t.name, static_cast<long>(t.fewest_lanes - 1)}}));
  }
  EXPECT_TRUE(keyhash_impl::select_transform(nullptr));
}

// The best first: every transform the build has, in this order.
#define TRANSFORM_NAME(label, symbol, symbol2, symbol3) label,
const std::vector<std::string> best_first = {VORNKIT_FOR_EACH_TRANSFORM(TRANSFORM_NAME)};

TEST(TransformTable, BestFirstPortableLast) {
  std::vector<std::string> names;
  for (const transform_impl &t : keyhash_impl::transforms()) names.push_back(t.name);
  std::vector<std::string> ordered;
  for (const std::string &n : best_first)
    if (std::find(names.begin(), names.end(), n) != names.end()) ordered.push_back(n);
  EXPECT_EQ(names, ordered) << "unknown names, repeats or out of order";
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.back(), "portable");
}

// A probe that says no on a CPU that has the instructions costs speed
// silently; one that says yes on a CPU that lacks them crashes.  Either
// fails here, on every machine whose kernel lists the flags.
TEST(TransformProbe, AgreesWithTheKernel) {
  if (!std::ifstream("/proc/cpuinfo")) GTEST_SKIP() << "no /proc/cpuinfo: not Linux";
  for (const transform_impl &t : keyhash_impl::transforms()) {
    SCOPED_TRACE(t.name);
    const std::optional<bool> want = cpu_runs(t.name);
    if (!want) {
      ADD_FAILURE() << "no flags in /proc/cpuinfo to check the probe of " << t.name;
      continue;
    }
    EXPECT_EQ(t.supported(), *want);
  }
}

#if KEYHASH_HAVE_X86_TRANSFORMS
// The decisions of the x86 probes for CPUs of every class, from the words
// CPUID and XGETBV give there: which of sha-ni, avx2, ssse3 and avx512 each
// runs.  The bits: leaf 1 ECX 9 SSSE3, 19 SSE4.1, 27 OSXSAVE, 28 AVX; leaf 7
// EBX 3 BMI1, 5 AVX2, 8 BMI2, 16 AVX-512F, 29 SHA, 30 AVX-512BW; XCR0 1 XMM
// state, 2 YMM state, 5 opmask, 6 upper ZMM halves, 7 ZMM16 to ZMM31.
TEST(TransformProbe, DecidesForEveryCpuClass) {
  constexpr unsigned ssse3 = 1u << 9, sse41 = 1u << 19, osxsave = 1u << 27, avx = 1u << 28;
  constexpr unsigned bmi1 = 1u << 3, avx2 = 1u << 5, bmi2 = 1u << 8, sha = 1u << 29;
  constexpr unsigned sse_level = ssse3 | sse41 | (1u << 0) | (1u << 20) | (1u << 23);
  constexpr unsigned avx_level = sse_level | osxsave | avx;
  constexpr unsigned haswell7 = bmi1 | avx2 | bmi2;
  constexpr unsigned avx512fbw = (1u << 16) | (1u << 30);
  struct {
    const char *cpu;
    keyhash_impl::x86_cpu words;
    bool sha_ni, avx2, ssse3;
    bool avx512 = false;
  } const cases[] = {
      {"no leaf 1 at all", {0, 0, 0}, false, false, false},
      {"SSE3 without SSSE3", {1u << 0, 0, 0}, false, false, false},
      {"SSSE3 only", {ssse3, 0, 0}, false, false, true},
      {"SSE4.2, no AVX", {sse_level, 0, 0}, false, false, true},
      {"AVX without AVX2", {avx_level, 0, 0x7}, false, false, true},
      {"AVX2 and BMI", {avx_level, haswell7, 0x7}, false, true, true},
      {"AVX2 and BMI, YMM state not saved", {avx_level, haswell7, 0x3}, false, false, true},
      {"AVX2 and BMI, x87 and YMM state only", {avx_level, haswell7, 0x5}, false, false, true},
      {"AVX2 and BMI, no OSXSAVE", {sse_level | avx, haswell7, 0}, false, false, true},
      // Without OSXSAVE the XCR0 word means nothing, whatever it holds.
      {"AVX2 and BMI, no OSXSAVE, XCR0 word set",
       {sse_level | avx, haswell7, 0x7},
       false,
       false,
       true},
      {"AVX2 and BMI, AVX bit clear", {sse_level | osxsave, haswell7, 0x7}, false, false, true},
      {"AVX2 without BMI1", {avx_level, avx2 | bmi2, 0x7}, false, false, true},
      {"AVX2 without BMI2", {avx_level, avx2 | bmi1, 0x7}, false, false, true},
      {"BMI without AVX2", {avx_level, bmi1 | bmi2, 0x7}, false, false, true},
      {"SHA, SSE4.1, no AVX", {sse_level, sha, 0}, true, false, true},
      {"SHA without SSE4.1", {ssse3, sha, 0}, false, false, true},
      {"SHA without SSSE3", {sse41, sha, 0}, false, false, false},
      {"everything but SSE4.1", {avx_level & ~sse41, haswell7 | sha, 0x7}, false, true, true},
      {"everything but SSSE3", {avx_level & ~ssse3, haswell7 | sha, 0x7}, false, true, false},
      {"everything", {avx_level, haswell7 | sha, 0x7}, true, true, true},
      {"everything, AVX-512 state too",
       {avx_level, haswell7 | sha | (1u << 16), 0xe7},
       true,
       true,
       true},
      {"AVX-512F and BW", {avx_level, haswell7 | avx512fbw, 0xe7}, false, true, true, true},
      {"AVX-512F and BW with SHA",
       {avx_level, haswell7 | sha | avx512fbw, 0xe7},
       true,
       true,
       true,
       true},
      {"AVX-512F without BW", {avx_level, haswell7 | (1u << 16), 0xe7}, false, true, true, false},
      {"AVX-512BW without F", {avx_level, haswell7 | (1u << 30), 0xe7}, false, true, true, false},
      {"AVX-512, opmask state not saved",
       {avx_level, haswell7 | avx512fbw, 0xc7},
       false,
       true,
       true,
       false},
      {"AVX-512, upper ZMM halves not saved",
       {avx_level, haswell7 | avx512fbw, 0xa7},
       false,
       true,
       true,
       false},
      {"AVX-512, ZMM16 on not saved",
       {avx_level, haswell7 | avx512fbw, 0x67},
       false,
       true,
       true,
       false},
      {"AVX-512 state, YMM state not saved",
       {avx_level, haswell7 | avx512fbw, 0xe3},
       false,
       false,
       true,
       false},
      {"AVX-512F and BW without BMI2",
       {avx_level, avx2 | bmi1 | avx512fbw, 0xe7},
       false,
       false,
       true,
       false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.cpu);
    EXPECT_EQ(keyhash_impl::sha_ni_runs(c.words), c.sha_ni);
    EXPECT_EQ(keyhash_impl::avx2_runs(c.words), c.avx2);
    EXPECT_EQ(keyhash_impl::ssse3_runs(c.words), c.ssse3);
    EXPECT_EQ(keyhash_impl::avx512_runs(c.words), c.avx512);
  }
}
#endif

// The transform the library runs unless told otherwise: the one the
// variable names, where this CPU runs it, else the first of the table the
// CPU runs.  The compression goes through that function and no other.
TEST(TransformInUse, IsTheChoiceAndDoesTheWork) {
  const char *variable = std::getenv("VORNKIT_KEYHASH_TRANSFORM");
  std::string want;
  if (variable != nullptr && cpu_runs(variable).value_or(false)) {
    for (const transform_impl &t : keyhash_impl::transforms())
      if (t.name == std::string(variable)) want = t.name;
  }
  if (want.empty()) {
    for (const transform_impl &t : keyhash_impl::transforms()) {
      if (cpu_runs(t.name).value_or(false)) {
        want = t.name;
        break;
      }
    }
  }
  SCOPED_TRACE(variable != nullptr ? std::string("variable: ") + variable : "no variable");
  // Two messages first, so that the pair entry is the one that makes the
  // choice: the chosen transform's pair form runs where it has one.
  const std::map<std::string, long> paired = calls_while_pairing();
  EXPECT_EQ(paired, pairing_calls_of(keyhash_impl::current_transform()));
  const std::map<std::string, long> seen = calls_while_hashing();
  EXPECT_EQ(keyhash_impl::current_transform().name, want);
  ASSERT_EQ(seen.size(), 1u) << "more than one transform or none compressed";
  EXPECT_EQ(seen.begin()->first, want);
}

// The calls of the transform that _vorn_keyhash_new makes for a key (a
// run of whole blocks is one call).
long compressions_for_new(const std::string &key) {
  for (auto &c : calls) c.second.store(0);
  keyhash_context_t hd = _vorn_keyhash_new(key.data(), key.size());
  EXPECT_NE(hd, nullptr);
  _vorn_keyhash_release(hd);
  long n = 0;
  for (auto &c : calls) n += c.second.load();
  return n;
}

// The key prepared once: a context under the key prepared last compresses
// nothing for it; another key is prepared afresh (its two key blocks, and
// first the blocks of its digest when it is longer than a block) and then
// kept in its place; a key longer than the library keeps, every time.
// Hashing a key of 100, 256 or 257 bytes takes two calls (its whole blocks,
// then the last with the padding), one of 255 bytes three (the padding
// needs a block of its own).
TEST(PreparedKey, TheLastKeyIsNotCompressedAgain) {
  const std::string a = "the first key", b = "the second key";
  const std::string long_key = vornkit::test::pattern(100, 5);
  const std::string too_long = vornkit::test::pattern(257, 6);
  const std::string longest_kept = vornkit::test::pattern(256, 7);
  EXPECT_EQ(compressions_for_new(a), 2);
  EXPECT_EQ(compressions_for_new(a), 0);
  EXPECT_EQ(compressions_for_new(b), 2);
  EXPECT_EQ(compressions_for_new(b), 0);
  EXPECT_EQ(compressions_for_new(a), 2);
  EXPECT_EQ(compressions_for_new(long_key), 2 + 2);
  EXPECT_EQ(compressions_for_new(long_key), 0);
  EXPECT_EQ(compressions_for_new(longest_kept), 2 + 2);
  EXPECT_EQ(compressions_for_new(longest_kept), 0);
  EXPECT_EQ(compressions_for_new(too_long), 2 + 2);
  EXPECT_EQ(compressions_for_new(too_long), 2 + 2);
  // A key too long to keep leaves the kept one in place; one a byte
  // shorter than the kept one is another key.
  EXPECT_EQ(compressions_for_new(longest_kept), 0);
  EXPECT_EQ(compressions_for_new(longest_kept.substr(0, 255)), 3 + 2);
}

// Before many messages the library may move to a faster lane form: to a
// transform this CPU runs that has one, and only from a first choice that
// has one too; never away from one the variable or select_transform named.
TEST(TransformInUse, ManyMessagesKeepAForcedChoice) {
  const char *variable = std::getenv("VORNKIT_KEYHASH_TRANSFORM");
  const transform_impl &first = keyhash_impl::current_transform();
  keyhash_impl::choose_for_many_messages();
  const transform_impl &many = keyhash_impl::current_transform();
  // The one-message form stays; the lane form may change.
  EXPECT_EQ(&many, &first);
  const keyhash_impl::lane_choice lanes = keyhash_impl::lanes_in_use();
  if ((variable != nullptr && cpu_runs(variable).value_or(false)) || first.lanes == nullptr) {
    EXPECT_EQ(lanes.t, &first);
  } else {
    EXPECT_TRUE(lanes.t->supported());
    EXPECT_NE(lanes.t->lanes, nullptr);
  }
  EXPECT_EQ(keyhash_impl::lane_width(), lanes.t->width);
  EXPECT_GE(lanes.fewest, std::min<size_t>(2, lanes.t->width));
  EXPECT_LE(lanes.fewest, lanes.t->width);
  // One message goes through the one-message form in use, and no other.
  const std::map<std::string, long> seen = calls_while_hashing();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen.begin()->first, first.name);
  // A full group goes through the chosen lane form.
  if (lanes.t->width > 2) {
    const std::map<std::string, long> laned = calls_while_laning(keyhash_impl::max_lanes);
    EXPECT_GT(laned.count(std::string(lanes.t->name) + " lanes"), 0u);
  }
  // Fewer messages than it wins for go the first choice's way.
  if (lanes.t != &first && lanes.fewest > 2) {
    const std::map<std::string, long> fewer = calls_while_laning(lanes.fewest - 1);
    EXPECT_EQ(fewer.count(std::string(lanes.t->name) + " lanes"), 0u);
    for (const auto &[label, n] : fewer) EXPECT_EQ(label.rfind(first.name, 0), 0u) << label;
  }
  for (const transform_impl &t : keyhash_impl::transforms()) {
    if (!t.supported()) continue;
    SCOPED_TRACE(t.name);
    ASSERT_TRUE(keyhash_impl::select_transform(t.name));
    keyhash_impl::choose_for_many_messages();
    EXPECT_EQ(&keyhash_impl::current_transform(), &t);
    EXPECT_EQ(keyhash_impl::lanes_in_use().t, &t);
  }
  EXPECT_TRUE(keyhash_impl::select_transform(nullptr));
}

// Forcing a transform reaches its function; one the CPU lacks is refused
// and never called; going back restores the first choice.
TEST(TransformInUse, SelectionReachesTheFunction) {
  const std::string first = keyhash_impl::current_transform().name;
  for (const transform_impl &t : keyhash_impl::transforms()) {
    SCOPED_TRACE(t.name);
    const bool runs = cpu_runs(t.name).value_or(false);
    EXPECT_EQ(keyhash_impl::select_transform(t.name), runs);
    const std::map<std::string, long> seen = calls_while_hashing();
    ASSERT_EQ(seen.size(), 1u);
    if (runs)
      EXPECT_EQ(seen.begin()->first, t.name);
    else
      EXPECT_NE(seen.begin()->first, t.name);
    EXPECT_EQ(calls_while_pairing(), pairing_calls_of(keyhash_impl::current_transform()));
  }
  EXPECT_FALSE(keyhash_impl::select_transform("no-such-transform"));
  EXPECT_FALSE(keyhash_impl::select_transform(""));
  EXPECT_TRUE(keyhash_impl::select_transform(nullptr));
  EXPECT_EQ(keyhash_impl::current_transform().name, first);
  const std::map<std::string, long> seen = calls_while_hashing();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen.begin()->first, first);
}

}  // namespace
