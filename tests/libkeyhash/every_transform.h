// What the suites that run once per transform share: chaining values made
// from the shared pattern, libcrypto's compression to compare with, and a
// fixture that forces each transform of the build in turn (a transform this
// CPU cannot run is skipped, and the skip says so).
#pragma once

// SHA256_Transform, the one libcrypto call that compresses a block into a
// given chaining value, is deprecated in OpenSSL 3.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <openssl/sha.h>

#include <array>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_bytes.h"
#include "transform.h"

namespace vornkit::test {

using Chain = std::array<keyhash_impl::u32, 8>;

inline Chain chain_for(unsigned seed) {
  const std::string b = pattern(32, seed);
  Chain h;
  std::memcpy(h.data(), b.data(), sizeof h);
  return h;
}

// libcrypto's compression, block by block, from the same chaining value.
inline Chain libcrypto_blocks(const Chain &h, const unsigned char *data, size_t nblocks) {
  SHA256_CTX ref;
  SHA256_Init(&ref);
  for (int i = 0; i < 8; i++) ref.h[i] = h[i];
  for (size_t b = 0; b < nblocks; b++) SHA256_Transform(&ref, data + 64 * b);
  Chain out;
  for (int i = 0; i < 8; i++) out[i] = ref.h[i];
  return out;
}

inline std::vector<const keyhash_impl::transform_impl *> all_transforms() {
  std::vector<const keyhash_impl::transform_impl *> v;
  for (const keyhash_impl::transform_impl &t : keyhash_impl::transforms()) v.push_back(&t);
  return v;
}

inline std::string transform_test_name(
    const ::testing::TestParamInfo<const keyhash_impl::transform_impl *> &info) {
  std::string s = info.param->name;
  for (char &c : s)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return s;
}

// Each test of a suite on this fixture runs once per transform of the
// build, with that transform forced for the whole library; afterwards the
// automatic choice is back.
class EveryTransform : public ::testing::TestWithParam<const keyhash_impl::transform_impl *> {
 protected:
  void SetUp() override {
    const keyhash_impl::transform_impl *t = GetParam();
    if (!t->supported())
      GTEST_SKIP() << "transform \"" << t->name << "\" not tested: it needs " << t->needs
                   << ", which this CPU does not report";
    ASSERT_TRUE(keyhash_impl::select_transform(t->name));
    ASSERT_EQ(&keyhash_impl::current_transform(), t);
  }
  void TearDown() override { keyhash_impl::select_transform(nullptr); }
};

}  // namespace vornkit::test
