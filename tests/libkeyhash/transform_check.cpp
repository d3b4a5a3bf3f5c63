// Every SHA-256 transform of the build, checked without GoogleTest or
// libcrypto, so that it also runs where neither is at hand: a cross build
// started under an emulator.  Each transform the CPU runs is forced in turn
// and must give the published SHA-256 and HMAC-SHA256 answers, the recorded
// digests of the shared test pattern (lengths 0 to 300 and around block and
// read-size boundaries, each key path), the same digest whatever the
// pieces, and the portable transform's chaining value for runs of 0 to
// 1000 blocks from every alignment, with the pair form where there is one
// and two contexts fed together, and the lane forms and update_lanes on
// 1 to 16 contexts.  The recorded digests come from
// libcrypto.
//
//   keyhash_transform_check [--expect NAME]
//
// --expect NAME fails the run unless NAME is the transform the library
// chose by itself, before any was forced.  Exit status 0 when every check
// passed, 1 otherwise.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "keyhash.h"
#include "known_answers.h"
#include "lanes.h"
#include "pair.h"
#include "test_bytes.h"
#include "transform.h"

namespace {

using keyhash_impl::max_lanes;
using keyhash_impl::transform_impl;
using keyhash_impl::u32;
using vornkit::test::hex;
using Chain = std::array<u32, 8>;

int failures = 0;
int checks = 0;

void check(bool ok, const transform_impl &t, const std::string &what) {
  checks++;
  if (ok) return;
  failures++;
  std::printf("FAIL: transform %s: %s\n", t.name, what.c_str());
}

// The digest through the context operations: no key for plain SHA-256;
// data fed in pieces of the given sizes, taken in turn (none: all at once).
std::string digest(const std::string *key, const std::string &data,
                   const std::vector<size_t> &pieces = {}) {
  // An empty key still needs a non-null pointer: null means plain SHA-256.
  static const char empty = 0;
  keyhash_context_t hd = key == nullptr ? _vorn_keyhash_new(nullptr, 0)
                         : key->empty() ? _vorn_keyhash_new(&empty, 0)
                                        : _vorn_keyhash_new(key->data(), key->size());
  if (hd == nullptr) return "(no context)";
  size_t pos = 0;
  for (size_t i = 0; pos < data.size(); i++) {
    size_t n = pieces.empty() ? data.size() : pieces[i % pieces.size()];
    n = std::min(n, data.size() - pos);
    _vorn_keyhash_update(hd, data.data() + pos, n);
    pos += n;
  }
  const unsigned char *d = _vorn_keyhash_finalize(hd, nullptr);
  std::string out = d != nullptr ? hex(d, 32) : "(no digest)";
  _vorn_keyhash_release(hd);
  return out;
}

// The lengths whose digests are folded into one recorded answer per key.
std::vector<size_t> folded_lengths() {
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 300; n++) lengths.push_back(n);
  for (size_t n : {447, 448, 511, 512, 513, 1000, 4095, 4096, 4097, 32767, 32768, 65536, 100001,
                   262144, 262145, (1 << 20) + 17})
    lengths.push_back(n);
  return lengths;
}

// The SHA-256, through the library, of the hex digests of the first n
// bytes of pattern 6 for every folded length n, under one key (null: plain
// SHA-256).  One wrong digest changes it.
std::string folded_digest(const std::string *key, const std::string &all) {
  keyhash_context_t fold = _vorn_keyhash_new(nullptr, 0);
  if (fold == nullptr) return "(no context)";
  for (size_t n : folded_lengths()) {
    const std::string d = digest(key, all.substr(0, n));
    _vorn_keyhash_update(fold, d.data(), d.size());
  }
  const unsigned char *d = _vorn_keyhash_finalize(fold, nullptr);
  std::string out = d != nullptr ? hex(d, 32) : "(no digest)";
  _vorn_keyhash_release(fold);
  return out;
}

struct folded_answer {
  int key_length;  // -1: no key (plain SHA-256); else pattern 2 to 5
  unsigned key_seed;
  const char *want;
};

// From libcrypto, on the same pattern bytes.
constexpr folded_answer folded_answers[] = {
    {-1, 0, "91f0ff1f0ebbaa217ea3d1bef3127f5d0e9ec8148598dc233749c92490e3c4da"},
    {0, 0, "89238fda6af25453a04f0ed886a0aa26c9934bafada755aa38f6fb15e1ca4866"},
    {3, 2, "90e979b9ba51252d1478e622ebddb06987e1c2f547e115147939fd44e286e469"},
    {64, 3, "2fc46dc5585dc190366a772b96cd7d9c16d00c3e9b3c54e77e7761e91c51ba9f"},
    {65, 4, "f82a3881fc5950c588d026ae8b061773dbb703fb91aab7ad5f781a5f9cea8202"},
    {131, 5, "237f803f645be2a7fa95af453334a59f520b663028c04ed8f8c462eabe3ad018"},
};

// HMAC-SHA256 of pattern 7 (20000 bytes) under pattern 8 (20 bytes), from
// libcrypto.
constexpr const char *pieces_answer =
    "49727c697a640e25948896c027e3df429a4cdb029f9b58390bc46c3ae293863c";

Chain chain_for(unsigned seed) {
  const std::string b = vornkit::test::pattern(32, seed + 100);
  Chain h;
  for (int i = 0; i < 8; i++) std::memcpy(&h[i], b.data() + 4 * i, 4);
  return h;
}

// Compresses nblocks blocks at data with t and with the portable transform
// from the chaining value h: the same chaining value.
void compare_blocks(const transform_impl &t, const Chain &h, const unsigned char *data,
                    size_t nblocks, const std::string &what) {
  Chain c = h;
  t.blocks(c.data(), data, nblocks);
  Chain portable = h;
  keyhash_impl::portable_blocks(portable.data(), data, nblocks);
  check(c == portable, t, what + ": chaining value differs from portable");
}

// The same for the pair form, where t has one: two chaining values
// advanced together, each the portable transform's for its own message.
void compare_pair(const transform_impl &t, const Chain &h_a, const unsigned char *data_a,
                  const Chain &h_b, const unsigned char *data_b, size_t nblocks,
                  const std::string &what) {
  if (t.blocks2 == nullptr) return;
  Chain a = h_a, b = h_b;
  t.blocks2(a.data(), data_a, b.data(), data_b, nblocks);
  Chain portable_a = h_a, portable_b = h_b;
  keyhash_impl::portable_blocks(portable_a.data(), data_a, nblocks);
  keyhash_impl::portable_blocks(portable_b.data(), data_b, nblocks);
  check(a == portable_a && b == portable_b, t,
        what + ": pair form's chaining values differ from portable");
}

// Two contexts fed together (update_pair), against the same two fed one
// after the other, for the pairings of pair_cases(); the sparse long ones
// only where t has a pair form, to keep the emulated runs short.
void check_update_pair(const transform_impl &t) {
  const std::string data_a = vornkit::test::pattern(vornkit::test::pair_case_bytes, 4);
  const std::string data_b = vornkit::test::pattern(vornkit::test::pair_case_bytes, 5);
  const std::string prefixes = vornkit::test::pattern(64, 6), key = vornkit::test::pattern(70, 8);
  int wrong = 0;
  for (const vornkit::test::PairCase &c : vornkit::test::pair_cases()) {
    if (t.blocks2 == nullptr && std::max(c.length_a, c.length_b) > 71 * 64) continue;
    const std::string message_a =
        prefixes.substr(0, c.prefix_a) + data_a.substr(c.offset_a, c.length_a);
    const std::string message_b =
        prefixes.substr(0, c.prefix_b) + data_b.substr(c.offset_b, c.length_b);
    keyhash_context_t a = _vorn_keyhash_new(nullptr, 0);
    keyhash_context_t b = _vorn_keyhash_new(key.data(), key.size());
    if (a == nullptr || b == nullptr) {
      _vorn_keyhash_release(a);
      _vorn_keyhash_release(b);
      wrong++;
      continue;
    }
    _vorn_keyhash_update(a, prefixes.data(), c.prefix_a);
    _vorn_keyhash_update(b, prefixes.data(), c.prefix_b);
    keyhash_impl::update_pair(a, data_a.data() + c.offset_a, c.length_a, b,
                              data_b.data() + c.offset_b, c.length_b);
    const bool right = hex(_vorn_keyhash_finalize(a, nullptr), 32) == digest(nullptr, message_a) &&
                       hex(_vorn_keyhash_finalize(b, nullptr), 32) == digest(&key, message_b);
    _vorn_keyhash_release(a);
    _vorn_keyhash_release(b);
    if (!right && wrong++ == 0)
      check(false, t,
            "update_pair of " + std::to_string(c.length_a) + " and " + std::to_string(c.length_b) +
                " bytes at offsets " + std::to_string(c.offset_a) + " and " +
                std::to_string(c.offset_b) + " after " + std::to_string(c.prefix_a) + " and " +
                std::to_string(c.prefix_b));
  }
  check(wrong == 0, t, std::to_string(wrong) + " pairings fed together gave wrong digests");
}

// The lane form, where t has one, every lane at its own offset of its own
// bytes from its own chaining value, against the portable transform.
void compare_lanes(const transform_impl &t, size_t nblocks, size_t shift) {
  if (t.lanes == nullptr) return;
  static const std::string bytes = vornkit::test::pattern(max_lanes * (300 * 64 + 64), 9);
  Chain chains[max_lanes], want[max_lanes];
  u32 *h[max_lanes];
  const unsigned char *p[max_lanes];
  for (size_t i = 0; i < t.width; i++) {
    p[i] = reinterpret_cast<const unsigned char *>(bytes.data()) + i * (300 * 64 + 64) +
           (shift + 17 * i) % 64;
    chains[i] = want[i] = chain_for(static_cast<unsigned>(7000 + 31 * nblocks + i));
    keyhash_impl::portable_blocks(want[i].data(), p[i], nblocks);
    h[i] = chains[i].data();
  }
  t.lanes(h, p, nblocks);
  bool same = true;
  for (size_t i = 0; i < t.width; i++) same = same && chains[i] == want[i];
  check(same, t,
        "lane form, " + std::to_string(nblocks) + " blocks from shift " + std::to_string(shift) +
            ": a chaining value differs from portable");
}

// update_lanes on 1 to max_lanes contexts, each lane hashing two messages
// of distinct numbers of blocks (0 to 200) and a few bytes more, the next
// taken as one ends, fed in pieces of their own sizes; against the same
// messages hashed alone.
void check_update_lanes(const transform_impl &t) {
  const std::string bytes = vornkit::test::pattern(201 * 64 + 128, 10);
  const std::string key = vornkit::test::pattern(40, 11);
  int wrong = 0;
  for (size_t count = 1; count <= max_lanes; count++) {
    struct lane {
      std::string message[2];
      size_t piece[2];
      size_t next = 0, fed = 0;
      keyhash_context_t hd = nullptr;
    } lanes[max_lanes];
    for (size_t m = 0; m < 2 * count; m++) {
      lane &l = lanes[m % count];
      const size_t length = 64 * ((m * 211 + count * 37) % 201) + (m * 13 + count) % 64;
      l.message[m / count] = bytes.substr((m * 29 + count) % 64, length);
      l.piece[m / count] = 64 * (1 + (m * 7) % 40) + (m % 3 == 0 ? 0 : (m * 11) % 64);
    }
    for (size_t i = 0; i < count; i++) lanes[i].hd = _vorn_keyhash_new(key.data(), key.size());
    for (;;) {
      keyhash_context_t contexts[max_lanes];
      const void *buffers[max_lanes];
      size_t lengths[max_lanes], of[max_lanes], n = 0;
      for (size_t i = 0; i < count; i++) {
        lane &l = lanes[i];
        if (l.next == 2 || l.hd == nullptr) continue;
        contexts[n] = l.hd;
        buffers[n] = l.message[l.next].data() + l.fed;
        lengths[n] = std::min(l.piece[l.next], l.message[l.next].size() - l.fed);
        of[n++] = i;
      }
      if (n == 0) break;
      keyhash_impl::update_lanes(contexts, buffers, lengths, n);
      for (size_t k = 0; k < n; k++) {
        lane &l = lanes[of[k]];
        l.fed += lengths[k];
        if (l.fed < l.message[l.next].size()) continue;
        if (hex(_vorn_keyhash_finalize(l.hd, nullptr), 32) != digest(&key, l.message[l.next]) &&
            wrong++ == 0)
          check(false, t,
                "update_lanes of " + std::to_string(count) + " lanes: lane " +
                    std::to_string(of[k]) + ", message " + std::to_string(l.next));
        _vorn_keyhash_release(l.hd);
        l.hd = ++l.next < 2 ? _vorn_keyhash_new(key.data(), key.size()) : nullptr;
        l.fed = 0;
      }
    }
  }
  check(wrong == 0, t, std::to_string(wrong) + " messages fed in lanes gave wrong digests");
}

void check_transform(const transform_impl &t) {
  for (const vornkit_known_answer &a : vornkit_known_answers) {
    const std::string key = vornkit::test::bytes_of(a.key);
    const std::string want = a.digest;
    check(
        digest(a.keyed ? &key : nullptr, vornkit::test::bytes_of(a.data)).substr(0, want.size()) ==
            want,
        t, a.what);
  }

  const std::string all = vornkit::test::pattern((1 << 20) + 17, 6);
  for (const folded_answer &a : folded_answers) {
    const std::string key = vornkit::test::pattern(a.key_length < 0 ? 0 : a.key_length, a.key_seed);
    const std::string got = folded_digest(a.key_length < 0 ? nullptr : &key, all);
    check(got == a.want, t,
          "digests of the pattern under key length " + std::to_string(a.key_length) + ": folded " +
              got + ", want " + a.want);
  }

  const std::string data = vornkit::test::pattern(20000, 7);
  const std::string key = vornkit::test::pattern(20, 8);
  for (const std::vector<size_t> &pieces : std::vector<std::vector<size_t>>{
           {}, {1}, {63, 1}, {64}, {65}, {1, 127}, {4096}, {7, 640, 3}, {129, 5000}})
    check(digest(&key, data, pieces) == pieces_answer, t,
          "digest in pieces starting with " + std::to_string(pieces.empty() ? 0 : pieces[0]));

  // Every run length from 0 to 1000 blocks, the offset from the buffer's
  // start turning through 0 to 15; then every offset for a few lengths.
  // The pair form's second message runs at another offset of other bytes.
  const std::string runs = vornkit::test::pattern(1000 * 64 + 16, 1);
  const std::string runs_b = vornkit::test::pattern(1000 * 64 + 16, 2);
  const auto *base = reinterpret_cast<const unsigned char *>(runs.data());
  const auto *base_b = reinterpret_cast<const unsigned char *>(runs_b.data());
  for (size_t n = 0; n <= 1000; n++) {
    const std::string what = std::to_string(n) + " blocks at offset " + std::to_string(n % 16);
    const Chain h = chain_for(static_cast<unsigned>(n));
    compare_blocks(t, h, base + n % 16, n, what);
    compare_pair(t, h, base + n % 16, chain_for(static_cast<unsigned>(n + 5000)),
                 base_b + (n * 7 + 3) % 16, n, what);
  }
  for (size_t n : {1, 2, 3, 4, 5, 17, 64}) {
    for (size_t offset = 0; offset < 16; offset++) {
      const std::string what = std::to_string(n) + " blocks at offset " + std::to_string(offset);
      const Chain h = chain_for(static_cast<unsigned>(1000 + 16 * n + offset));
      compare_blocks(t, h, base + offset, n, what);
      for (size_t offset_b = 0; offset_b < 16; offset_b++)
        compare_pair(t, h, base + offset, chain_for(static_cast<unsigned>(offset_b)),
                     base_b + offset_b, n, what + " and " + std::to_string(offset_b));
    }
  }
  check_update_pair(t);
  for (size_t n = 0; n <= 40; n++)
    for (size_t shift = 0; shift < 64; shift += n < 4 ? 1 : 13) compare_lanes(t, n, shift);
  for (size_t n : {64, 199, 300}) compare_lanes(t, n, n);
  check_update_lanes(t);

  // Blocks of one byte value, whose schedules hold the extreme words, from
  // the extreme chaining values.
  for (unsigned char fill : {0x00, 0xff, 0x80, 0x7f}) {
    const std::vector<unsigned char> block(3 * 64, fill);
    for (const Chain &h : {Chain{}, Chain{~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u}}) {
      compare_blocks(t, h, block.data(), 3, "3 blocks of byte " + std::to_string(fill));
      compare_pair(t, h, block.data(), h, block.data(), 3,
                   "3 blocks of byte " + std::to_string(fill) + ", twice");
    }
  }
}

}  // namespace

int main(int argc, char **argv) {
  const char *expect = nullptr;
  if (argc == 3 && std::strcmp(argv[1], "--expect") == 0) {
    expect = argv[2];
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: keyhash_transform_check [--expect NAME]\n");
    return 2;
  }

  // Before anything is forced: the library's own choice.
  const transform_impl &chosen = keyhash_impl::current_transform();
  std::printf("transforms of this build:");
  for (const transform_impl &t : keyhash_impl::transforms())
    std::printf(" %s%s", t.name, t.supported() ? "" : " (not supported by this CPU)");
  std::printf("; in use: %s\n", chosen.name);
  if (expect != nullptr && std::strcmp(chosen.name, expect) != 0) {
    std::printf("FAIL: the library chose %s, expected %s\n", chosen.name, expect);
    failures++;
  }

  // Before many messages the one-message form stays, and the lanes chosen
  // are a form this CPU runs, used from a count it has lanes for.
  keyhash_impl::choose_for_many_messages();
  const keyhash_impl::lane_choice lanes = keyhash_impl::lanes_in_use();
  checks++;
  if (&keyhash_impl::current_transform() != &chosen || !lanes.t->supported() || lanes.fewest < 1 ||
      lanes.fewest > lanes.t->width) {
    std::printf("FAIL: the choice for many messages: %s, lanes of %s from %zu\n",
                keyhash_impl::current_transform().name, lanes.t->name, lanes.fewest);
    failures++;
  }

  for (const transform_impl &t : keyhash_impl::transforms()) {
    if (!t.supported()) {
      std::printf("transform %s: not checked, it needs %s, which this CPU does not report\n",
                  t.name, t.needs);
      continue;
    }
    if (!keyhash_impl::select_transform(t.name)) {
      check(false, t, "cannot be selected although supported");
      continue;
    }
    const int failures_before = failures, checks_before = checks;
    check_transform(t);
    std::printf("transform %s: %d checks, %d failed\n", t.name, checks - checks_before,
                failures - failures_before);
  }
  keyhash_impl::select_transform(nullptr);

  std::printf("%s\n", failures == 0 ? "all checks passed" : "CHECKS FAILED");
  return failures == 0 ? 0 : 1;
}
