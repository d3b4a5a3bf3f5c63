// Every SHA-256 transform the build has, on the same inputs: the raw
// compression of runs of blocks against libcrypto's and against each other,
// and whole SHA-256 and HMAC-SHA256 digests computed through the context
// operations with each transform forced in turn, against libcrypto.  A
// transform that this CPU cannot run is skipped, and the skip says so.

// SHA256_Transform, the one libcrypto call that compresses a block into a
// given chaining value, is deprecated in OpenSSL 3.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "keyhash.h"
#include "keyhash_context_internal.h"
#include "keyhash_transform.h"
#include "test_bytes.h"

namespace {

using keyhash_impl::transform_impl;
using Digest = std::array<unsigned char, 32>;
using vornkit::test::hex;

// The shared pattern as raw bytes.
std::vector<unsigned char> pattern(size_t n, unsigned seed) {
  const std::string s = vornkit::test::pattern(n, seed);
  return {s.begin(), s.end()};
}

std::array<u32, 8> chain_of(const keyhash_context &c) {
  return {c.h0, c.h1, c.h2, c.h3, c.h4, c.h5, c.h6, c.h7};
}

// A context record with every byte set, and the given chaining value.
keyhash_context record_with_chain(const std::array<u32, 8> &h) {
  keyhash_context c;
  std::memset(&c, 0xa5, sizeof c);
  c.h0 = h[0], c.h1 = h[1], c.h2 = h[2], c.h3 = h[3];
  c.h4 = h[4], c.h5 = h[5], c.h6 = h[6], c.h7 = h[7];
  return c;
}

std::array<u32, 8> chain_for(unsigned seed) {
  const std::vector<unsigned char> b = pattern(32, seed);
  std::array<u32, 8> h;
  for (int i = 0; i < 8; i++) std::memcpy(&h[i], b.data() + 4 * i, 4);
  return h;
}

// libcrypto's compression, block by block, from the same chaining value.
std::array<u32, 8> libcrypto_blocks(const std::array<u32, 8> &h, const unsigned char *data,
                                    size_t nblocks) {
  SHA256_CTX ref;
  SHA256_Init(&ref);
  for (int i = 0; i < 8; i++) ref.h[i] = h[i];
  for (size_t b = 0; b < nblocks; b++) SHA256_Transform(&ref, data + 64 * b);
  std::array<u32, 8> out;
  for (int i = 0; i < 8; i++) out[i] = ref.h[i];
  return out;
}

std::string reference(const std::optional<std::vector<unsigned char>> &key,
                      const std::vector<unsigned char> &data) {
  Digest out{};
  if (!key) {
    SHA256(data.data(), data.size(), out.data());
  } else {
    unsigned int len = 0;
    static const unsigned char empty = 0;
    HMAC(EVP_sha256(), key->empty() ? &empty : key->data(), static_cast<int>(key->size()),
         data.data(), data.size(), out.data(), &len);
  }
  return hex(out.data(), out.size());
}

// The digest through the context operations, data fed in pieces of the
// given sizes, taken in turn (none: all at once).
std::string keyhash(const std::optional<std::vector<unsigned char>> &key,
                    const std::vector<unsigned char> &data,
                    const std::vector<size_t> &pieces = {}) {
  // An empty key still needs a non-null pointer: null means plain SHA-256.
  static const unsigned char empty = 0;
  keyhash_context_t hd = !key           ? _vorn_keyhash_new(nullptr, 0)
                         : key->empty() ? _vorn_keyhash_new(&empty, 0)
                                        : _vorn_keyhash_new(key->data(), key->size());
  EXPECT_NE(hd, nullptr);
  if (hd == nullptr) return {};
  size_t pos = 0;
  for (size_t i = 0; pos < data.size(); i++) {
    size_t n = pieces.empty() ? data.size() : pieces[i % pieces.size()];
    n = std::min(n, data.size() - pos);
    _vorn_keyhash_update(hd, data.data() + pos, n);
    pos += n;
  }
  const unsigned char *digest = _vorn_keyhash_finalize(hd, nullptr);
  std::string out = digest != nullptr ? hex(digest, 32) : std::string();
  _vorn_keyhash_release(hd);
  return out;
}

std::vector<const transform_impl *> all_transforms() {
  std::vector<const transform_impl *> v;
  for (const transform_impl &t : keyhash_impl::transforms()) v.push_back(&t);
  return v;
}

std::string test_name(const ::testing::TestParamInfo<const transform_impl *> &info) {
  std::string s = info.param->name;
  for (char &c : s)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return s;
}

// Each test of this suite runs once per transform of the build, with that
// transform forced for the whole library; afterwards the automatic choice
// is back.
class EveryTransform : public ::testing::TestWithParam<const transform_impl *> {
 protected:
  void SetUp() override {
    const transform_impl *t = GetParam();
    if (!t->supported())
      GTEST_SKIP() << "transform \"" << t->name << "\" not tested: it needs " << t->needs
                   << ", which this CPU does not report";
    ASSERT_TRUE(keyhash_impl::select_transform(t->name));
    ASSERT_EQ(&keyhash_impl::current_transform(), t);
  }
  void TearDown() override { keyhash_impl::select_transform(nullptr); }
};

// Runs of 0 to 1000 blocks from every alignment, against libcrypto's
// compression and against the portable transform, the reference; only
// h0 to h7 of the record may change.
TEST_P(EveryTransform, BlocksMatchLibcryptoAndPortable) {
  const transform_impl *t = GetParam();
  const std::vector<unsigned char> data = pattern(1000 * 64 + 16, 1);
  unsigned seed = 0;
  for (size_t nblocks : {0, 1, 2, 3, 4, 5, 7, 8, 15, 16, 17, 31, 64, 100, 1000}) {
    for (size_t offset : {0, 1, 3, 4, 8, 15}) {
      SCOPED_TRACE(::testing::Message() << nblocks << " blocks at offset " << offset);
      const std::array<u32, 8> h = chain_for(seed++);
      const unsigned char *p = data.data() + offset;

      keyhash_context c = record_with_chain(h);
      t->blocks(&c, p, nblocks);
      EXPECT_EQ(chain_of(c), libcrypto_blocks(h, p, nblocks));

      keyhash_context portable = record_with_chain(h);
      keyhash_impl::portable_blocks(&portable, p, nblocks);
      EXPECT_EQ(chain_of(c), chain_of(portable));

      // Everything past the chaining value is as it was.
      const keyhash_context untouched = record_with_chain(h);
      EXPECT_EQ(c.nblocks, untouched.nblocks);
      EXPECT_EQ(c.nblocks_high, untouched.nblocks_high);
      EXPECT_EQ(c.count, untouched.count);
      EXPECT_EQ(c.finalized, untouched.finalized);
      EXPECT_EQ(c.use_hmac, untouched.use_hmac);
      EXPECT_EQ(c.outer_done, untouched.outer_done);
      EXPECT_EQ(std::memcmp(c.buf, untouched.buf, sizeof c.buf), 0);
      EXPECT_EQ(std::memcmp(c.opad, untouched.opad, sizeof c.opad), 0);
    }
  }
}

// Blocks of all-zero and all-one bytes, whose schedules hold the extreme
// words.
TEST_P(EveryTransform, ExtremeBlocks) {
  const transform_impl *t = GetParam();
  for (unsigned char fill : {0x00, 0xff, 0x80, 0x7f}) {
    SCOPED_TRACE(static_cast<int>(fill));
    const std::vector<unsigned char> data(3 * 64, fill);
    for (const std::array<u32, 8> &h :
         {std::array<u32, 8>{}, std::array<u32, 8>{~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u},
          chain_for(99)}) {
      keyhash_context c = record_with_chain(h);
      t->blocks(&c, data.data(), 3);
      EXPECT_EQ(chain_of(c), libcrypto_blocks(h, data.data(), 3));
    }
  }
}

// SHA-256 and HMAC-SHA256 of every length from 0 to 300 and of longer
// messages around block and read-size boundaries, with keys of the lengths
// that take each path of the key block.
TEST_P(EveryTransform, DigestsMatchLibcrypto) {
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 300; n++) lengths.push_back(n);
  for (size_t n : {447, 448, 511, 512, 513, 1000, 4095, 4096, 4097, 32767, 32768, 65536, 100001,
                   262144, 262145, (1 << 20) + 17})
    lengths.push_back(n);
  const std::vector<std::optional<std::vector<unsigned char>>> keys = {
      std::nullopt,   std::vector<unsigned char>{}, pattern(3, 2), pattern(64, 3), pattern(65, 4),
      pattern(131, 5)};
  const std::vector<unsigned char> all = pattern((1 << 20) + 17, 6);
  for (size_t n : lengths) {
    const std::vector<unsigned char> data(all.begin(), all.begin() + static_cast<long>(n));
    for (size_t k = 0; k < keys.size(); k++) {
      // The long messages with two of the keys only, to keep the run short.
      if (n > 300 && k != 0 && k != 4) continue;
      SCOPED_TRACE(::testing::Message() << "length " << n << " key " << k);
      EXPECT_EQ(keyhash(keys[k], data), reference(keys[k], data));
    }
  }
}

// The same digest whatever the pieces: partial blocks before, between and
// after runs of whole blocks.
TEST_P(EveryTransform, PiecesGiveTheSameDigest) {
  const std::vector<unsigned char> data = pattern(20000, 7);
  const std::vector<unsigned char> key = pattern(20, 8);
  const std::string want = reference(key, data);
  for (const std::vector<size_t> &pieces : std::vector<std::vector<size_t>>{
           {1}, {63, 1}, {64}, {65}, {1, 127}, {1000}, {4096}, {7, 640, 3}, {129, 5000}}) {
    SCOPED_TRACE(::testing::Message() << "first piece " << pieces[0]);
    EXPECT_EQ(keyhash(key, data, pieces), want);
  }
}

INSTANTIATE_TEST_SUITE_P(Transforms, EveryTransform, ::testing::ValuesIn(all_transforms()),
                         test_name);

// The table: best first, the portable transform last and runnable
// everywhere, and the fast path present exactly when the build has it.
TEST(TransformTable, Layout) {
  const auto table = keyhash_impl::transforms();
  ASSERT_FALSE(table.empty());
  EXPECT_STREQ(table.back().name, "portable");
  EXPECT_TRUE(table.back().supported());
  EXPECT_EQ(table.back().blocks, &keyhash_impl::portable_blocks);
  bool has_sha_ni = false, has_arm_sha2 = false;
  for (const transform_impl &t : table) {
    has_sha_ni = has_sha_ni || std::strcmp(t.name, "sha-ni") == 0;
    has_arm_sha2 = has_arm_sha2 || std::strcmp(t.name, "arm-sha2") == 0;
  }
  EXPECT_EQ(has_sha_ni, KEYHASH_HAVE_SHA_NI == 1);
  EXPECT_EQ(has_arm_sha2, KEYHASH_HAVE_ARM_SHA2 == 1);
#if (defined(__x86_64__) || defined(__i386__)) && !defined(VORNKIT_PORTABLE_ONLY)
  EXPECT_TRUE(has_sha_ni) << "an x86 build without VORNKIT_PORTABLE_ONLY carries the fast path";
#endif
}

// Unless told otherwise the library uses the first transform the CPU runs.
TEST(TransformTable, AutomaticChoice) {
  const transform_impl *first = nullptr;
  for (const transform_impl &t : keyhash_impl::transforms())
    if (first == nullptr && t.supported()) first = &t;
  EXPECT_EQ(&keyhash_impl::best_transform(), first);
  EXPECT_EQ(&keyhash_impl::current_transform(), first);
  std::string line = "transforms of this build:";
  for (const transform_impl &t : keyhash_impl::transforms())
    line += std::string(" ") + t.name + (t.supported() ? "" : " (not supported by this CPU)");
  line += std::string("; in use: ") + keyhash_impl::current_transform().name;
  std::printf("%s\n", line.c_str());
  ::testing::Test::RecordProperty("transform", keyhash_impl::current_transform().name);
}

TEST(TransformTable, Selection) {
  EXPECT_FALSE(keyhash_impl::select_transform("no-such-transform"));
  EXPECT_EQ(&keyhash_impl::current_transform(), &keyhash_impl::best_transform());
  for (const transform_impl &t : keyhash_impl::transforms()) {
    SCOPED_TRACE(t.name);
    EXPECT_EQ(keyhash_impl::select_transform(t.name), t.supported());
    if (t.supported()) {
      EXPECT_EQ(&keyhash_impl::current_transform(), &t);
    }
  }
  EXPECT_TRUE(keyhash_impl::select_transform(nullptr));
  EXPECT_EQ(&keyhash_impl::current_transform(), &keyhash_impl::best_transform());
}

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
  EXPECT_EQ(hex(digest, 32), reference(std::vector<unsigned char>{'k'}, data));
  _vorn_keyhash_release(hd);
}

}  // namespace
