// Every SHA-256 transform the build has, on the same inputs: the raw
// compression of runs of blocks against libcrypto's and against each other,
// and whole SHA-256 and HMAC-SHA256 digests computed through the context
// operations with each transform forced in turn, against libcrypto, over
// one table of keys, lengths and ways of cutting the data into pieces.  A
// transform that this CPU cannot run is skipped, and the skip says so;
// keyhash_dispatch_test fails when that skip is the probe's mistake.

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "every_transform.h"
#include "keyhash.h"
#include "pair.h"
#include "reference_digest.h"
#include "test_bytes.h"
#include "transform.h"

namespace {

using keyhash_impl::transform_impl;
using keyhash_impl::u32;
using vornkit::test::all_transforms;
using vornkit::test::Chain;
using vornkit::test::chain_for;
using vornkit::test::EveryTransform;
using vornkit::test::libcrypto_blocks;
using Digest = std::array<unsigned char, 32>;
using vornkit::test::hex;
using vornkit::test::Key;
using vornkit::test::library_hex;
using vornkit::test::reference_hex;

// The shared pattern as raw bytes.
std::vector<unsigned char> pattern(size_t n, unsigned seed) {
  const std::string s = vornkit::test::pattern(n, seed);
  return {s.begin(), s.end()};
}

// Runs of every length from 0 to 1000 blocks, against libcrypto's
// compression and against every other transform this CPU runs.  The short
// runs, where a transform's handling of odd counts and of its first and
// last blocks shows, start at each of sixteen alignments; the longer ones
// at one each, in turn.
TEST_P(EveryTransform, BlocksMatchLibcryptoAndTheOthers) {
  const transform_impl *t = GetParam();
  const std::vector<unsigned char> data = pattern(1000 * 64 + 16, 1);
  unsigned seed = 0;
  for (size_t nblocks = 0; nblocks <= 1000; nblocks++) {
    const size_t first_offset = nblocks < 34 ? 0 : nblocks % 16;
    const size_t last_offset = nblocks < 34 ? 15 : nblocks % 16;
    for (size_t offset = first_offset; offset <= last_offset; offset++) {
      SCOPED_TRACE(::testing::Message() << nblocks << " blocks at offset " << offset);
      const Chain h = chain_for(seed++);
      const unsigned char *p = data.data() + offset;

      Chain c = h;
      t->blocks(c.data(), p, nblocks);
      EXPECT_EQ(c, libcrypto_blocks(h, p, nblocks));

      for (const transform_impl &other : keyhash_impl::transforms()) {
        if (&other == t || !other.supported()) continue;
        Chain o = h;
        other.blocks(o.data(), p, nblocks);
        EXPECT_EQ(c, o) << "differs from " << other.name;
      }
    }
  }
}

// The pair form, where the transform has one: two chaining values advanced
// together over runs of every length from 0 to 1000 blocks, each against
// libcrypto's compression of its own message.  The short runs start at
// every pair of sixteen alignments, the longer ones at one pair each.
TEST_P(EveryTransform, PairFormMatchesLibcrypto) {
  const transform_impl *t = GetParam();
  if (t->blocks2 == nullptr) GTEST_SKIP() << "transform \"" << t->name << "\" has no pair form";
  const std::vector<unsigned char> data_a = pattern(1000 * 64 + 16, 2);
  const std::vector<unsigned char> data_b = pattern(1000 * 64 + 16, 3);
  unsigned seed = 500;
  for (size_t nblocks = 0; nblocks <= 1000; nblocks++) {
    const size_t pairs = nblocks < 34 ? 256 : 1;
    for (size_t k = 0; k < pairs; k++) {
      const size_t offset_a = nblocks < 34 ? k / 16 : nblocks % 16;
      const size_t offset_b = nblocks < 34 ? k % 16 : (nblocks * 7 + 3) % 16;
      SCOPED_TRACE(::testing::Message()
                   << nblocks << " blocks at offsets " << offset_a << " and " << offset_b);
      const Chain h_a = chain_for(seed++), h_b = chain_for(seed++);
      const unsigned char *p_a = data_a.data() + offset_a, *p_b = data_b.data() + offset_b;
      Chain a = h_a, b = h_b;
      t->blocks2(a.data(), p_a, b.data(), p_b, nblocks);
      EXPECT_EQ(a, libcrypto_blocks(h_a, p_a, nblocks));
      EXPECT_EQ(b, libcrypto_blocks(h_b, p_b, nblocks));
    }
  }
  // Both messages the same bytes, from the same chaining value.
  Chain a = chain_for(1), b = chain_for(1);
  t->blocks2(a.data(), data_a.data(), b.data(), data_a.data(), 5);
  EXPECT_EQ(a, libcrypto_blocks(chain_for(1), data_a.data(), 5));
  EXPECT_EQ(b, a);
}

// Two contexts fed together (update_pair) under every transform, the pair
// form's or the one-message form in turn, for the pairings of lengths of
// pair_cases(): both digests against libcrypto's, after one more pair of
// short pieces fed together.
TEST_P(EveryTransform, UpdatePairMatchesLibcrypto) {
  const std::string data_a = vornkit::test::pattern(vornkit::test::pair_case_bytes, 4);
  const std::string data_b = vornkit::test::pattern(vornkit::test::pair_case_bytes, 5);
  const std::string prefixes = vornkit::test::pattern(64, 6), more = vornkit::test::pattern(200, 7);
  const std::string key_a = "first key", key_b = vornkit::test::pattern(70, 8);
  std::string failed;
  for (const vornkit::test::PairCase &c : vornkit::test::pair_cases()) {
    keyhash_context_t a = _vorn_keyhash_new(key_a.data(), key_a.size());
    keyhash_context_t b = _vorn_keyhash_new(key_b.data(), key_b.size());
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    _vorn_keyhash_update(a, prefixes.data(), c.prefix_a);
    _vorn_keyhash_update(b, prefixes.data(), c.prefix_b);
    keyhash_impl::update_pair(a, data_a.data() + c.offset_a, c.length_a, b,
                              data_b.data() + c.offset_b, c.length_b);
    keyhash_impl::update_pair(a, more.data(), 70, b, more.data() + 70, 130);
    const std::string got_a = hex(_vorn_keyhash_finalize(a, nullptr), 32);
    const std::string got_b = hex(_vorn_keyhash_finalize(b, nullptr), 32);
    _vorn_keyhash_release(a);
    _vorn_keyhash_release(b);
    const std::string want_a =
        reference_hex(key_a, prefixes.substr(0, c.prefix_a) +
                                 data_a.substr(c.offset_a, c.length_a) + more.substr(0, 70));
    const std::string want_b =
        reference_hex(key_b, prefixes.substr(0, c.prefix_b) +
                                 data_b.substr(c.offset_b, c.length_b) + more.substr(70, 130));
    if (got_a != want_a || got_b != want_b) {
      failed = ::testing::PrintToString(std::vector<size_t>{c.prefix_a, c.length_a, c.offset_a,
                                                            c.prefix_b, c.length_b, c.offset_b});
      break;
    }
  }
  EXPECT_EQ(failed, "") << "first failing case: prefix, length and offset of a, then of b";
}

// Blocks of all-zero and all-one bytes, whose schedules hold the extreme
// words.
TEST_P(EveryTransform, ExtremeBlocks) {
  const transform_impl *t = GetParam();
  for (unsigned char fill : {0x00, 0xff, 0x80, 0x7f}) {
    SCOPED_TRACE(static_cast<int>(fill));
    const std::vector<unsigned char> data(3 * 64, fill);
    for (const Chain &h : {Chain{}, Chain{~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u}, chain_for(99)}) {
      Chain c = h;
      t->blocks(c.data(), data.data(), 3);
      EXPECT_EQ(c, libcrypto_blocks(h, data.data(), 3));
    }
  }
}

std::vector<size_t> lengths_up_to(size_t last, std::initializer_list<size_t> more = {}) {
  std::vector<size_t> v;
  for (size_t n = 0; n <= last; n++) v.push_back(n);
  v.insert(v.end(), more);
  return v;
}

// SHA-256 and HMAC-SHA256 through the context operations against
// libcrypto.  Each row: the keys, the data lengths and the ways of cutting
// the data into update calls (none: all at once).  The lengths cover the
// boundaries of the padding (55/56 bytes into a block), of blocks, of
// page-sized pieces and of runs long enough for every transform's inner
// loop; the keys take each path of the key block (none,
// empty, shorter than a block, exactly one, longer and hashed first).
struct DigestRow {
  const char *what;
  std::vector<Key> keys;
  std::vector<size_t> lengths;
  std::vector<std::vector<size_t>> pieces;
};

std::vector<Key> keys_of_every_length(size_t last) {
  std::vector<Key> keys;
  for (size_t n = 0; n <= last; n++)
    keys.push_back(vornkit::test::pattern(n, 1000 + static_cast<unsigned>(n)));
  return keys;
}

const std::vector<DigestRow> &digest_rows() {
  static const std::vector<DigestRow> rows = {
      {"every key length, short data",
       keys_of_every_length(200),
       lengths_up_to(200, {247, 248, 255, 256, 257, 511, 512, 513, 1000, 4095, 4096, 4097}),
       {{}}},
      {"each kind of key, up to five blocks",
       {std::nullopt, "", vornkit::test::pattern(3, 2), vornkit::test::pattern(64, 3),
        vornkit::test::pattern(65, 4), vornkit::test::pattern(131, 5)},
       lengths_up_to(300),
       {{}}},
      {"plain SHA-256 up to seventeen blocks", {std::nullopt}, lengths_up_to(1100), {{}}},
      {"long messages",
       {std::nullopt, "", vornkit::test::pattern(65, 4)},
       {4095, 4096, 4097, 32767, 32768, 65536, 100001, 262144, 262145, (1 << 20) + 17},
       {{}}},
      {"cut into pieces",
       {std::nullopt, "", vornkit::test::pattern(20, 8), vornkit::test::pattern(100, 3)},
       {0, 1, 55, 56, 63, 64, 65, 119, 120, 128, 129, 1000, 3001, 20000},
       {{1},
        {63, 1},
        {64},
        {65},
        {1000},
        {4096},
        {0, 7, 0, 57},
        {55, 9, 120, 3},
        {127, 129, 1, 64, 2},
        {1, 127},
        {7, 640, 3},
        {129, 5000}}},
  };
  return rows;
}

// The first case of a row that differs, described; "" when none does.
// One report per row: a broken transform fails most cases.
std::string first_mismatch(const DigestRow &row, const std::string &all) {
  for (size_t n : row.lengths) {
    const std::string data = all.substr(0, n);
    for (const Key &key : row.keys) {
      const std::string want = reference_hex(key, data);
      for (const std::vector<size_t> &pieces : row.pieces) {
        const std::string got = library_hex(key, data, pieces);
        if (got != want)
          return "length " + std::to_string(n) + ", key " +
                 (key ? std::to_string(key->size()) + " bytes" : std::string("none")) +
                 ", first piece " + std::to_string(pieces.empty() ? n : pieces[0]) + ": got " +
                 got + ", want " + want;
      }
    }
  }
  return "";
}

TEST_P(EveryTransform, DigestsMatchLibcrypto) {
  const std::string all = vornkit::test::pattern((1 << 20) + 17, 6);
  for (const DigestRow &row : digest_rows()) EXPECT_EQ(first_mismatch(row, all), "") << row.what;
}

INSTANTIATE_TEST_SUITE_P(Transforms, EveryTransform, ::testing::ValuesIn(all_transforms()),
                         vornkit::test::transform_test_name);

// One context may even see the transform change between updates: every
// transform continues the same chaining value.
TEST(TransformTable, SwitchingMidMessage) {
  const std::vector<unsigned char> data = pattern(64 * 40 + 9, 9);
  keyhash_context_t hd = _vorn_keyhash_new("k", 1);
  ASSERT_NE(hd, nullptr);
  size_t pos = 0;
  for (int round = 0; pos < data.size(); round++) {
    for (const transform_impl &t : keyhash_impl::transforms()) {
      if (!t.supported()) continue;
      ASSERT_TRUE(keyhash_impl::select_transform(t.name));
      const size_t n = std::min<size_t>(64 * 3 + 5, data.size() - pos);
      _vorn_keyhash_update(hd, data.data() + pos, n);
      pos += n;
    }
  }
  keyhash_impl::select_transform(nullptr);
  const unsigned char *digest = _vorn_keyhash_finalize(hd, nullptr);
  ASSERT_NE(digest, nullptr);
  EXPECT_EQ(hex(digest, 32), reference_hex("k", std::string(data.begin(), data.end())));
  _vorn_keyhash_release(hd);
}

}  // namespace
