/*
 * Computes the same digest by two independent routes, so that a test can compare the hex strings.
 * One route hands libcrypto the whole message in a single call, the other drives a keyhash context
 * from creation through updates to release. In both, the presence of a key, not its length,
 * chooses HMAC over plain SHA-256.
 */
#include "reference_digest.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "keyhash.h"
#include "test_bytes.h"

namespace vornkit::test {

std::string reference_digest(const Key &key, const std::string &data) {
  unsigned char out[32];
  auto bytes = reinterpret_cast<const unsigned char *>(data.data());
  if (!key) {
    SHA256(bytes, data.size(), out);
  } else {
    unsigned int len = 0;
    // An empty key still needs a valid pointer for libcrypto.
    HMAC(EVP_sha256(), key->empty() ? "" : key->data(), static_cast<int>(key->size()), bytes,
         data.size(), out, &len);
    EXPECT_EQ(len, 32u);
  }
  return std::string(reinterpret_cast<const char *>(out), sizeof out);
}

std::string reference_hex(const Key &key, const std::string &data) {
  const std::string d = reference_digest(key, data);
  return hex(reinterpret_cast<const unsigned char *>(d.data()), d.size());
}

std::string library_hex(const Key &key, const std::string &data,
                        const std::vector<size_t> &pieces) {
  // A key, even an empty one, is a non-null pointer: null means plain SHA-256.
  keyhash_context_t hd = key ? _vorn_keyhash_new(key->empty() ? "" : key->data(), key->size())
                             : _vorn_keyhash_new(nullptr, 0);
  EXPECT_NE(hd, nullptr);
  // EXPECT_NE records the failure but does not return, so the null handle is stopped here.
  if (hd == nullptr) return {};
  size_t pos = 0;
  // With pieces {3, 5}, ten bytes go in as 3, 5 and 2. At least one size must be nonzero, or pos
  // never advances.
  for (size_t i = 0; pos < data.size(); i++) {
    size_t n = pieces.empty() ? data.size() : pieces[i % pieces.size()];
    n = std::min(n, data.size() - pos);
    _vorn_keyhash_update(hd, data.data() + pos, n);
    pos += n;
  }
  size_t dlen = 0;
  const unsigned char *digest = _vorn_keyhash_finalize(hd, &dlen);
  EXPECT_NE(digest, nullptr);
  EXPECT_EQ(dlen, 32u);
  std::string out = digest != nullptr ? hex(digest, 32) : std::string();
  _vorn_keyhash_release(hd);
  return out;
}

}  // namespace vornkit::test
