// The key prepared once: contexts made one after another, or at once on
// several threads, under keys that differ in length, in one byte only, or
// by being no key at all, each give their own key's HMAC, whatever key was
// prepared before them.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "keyhash.h"
#include "reference_digest.h"
#include "test_bytes.h"

namespace {

using vornkit::test::hex;
using vornkit::test::Key;
using vornkit::test::reference_hex;

std::string digest(const Key &key, const std::string &data) {
  keyhash_context_t hd =
      key ? _vorn_keyhash_new(key->data(), key->size()) : _vorn_keyhash_new(nullptr, 0);
  if (hd == nullptr) return "(no context)";
  _vorn_keyhash_update(hd, data.data(), data.size());
  const unsigned char *d = _vorn_keyhash_finalize(hd, nullptr);
  std::string s = d != nullptr ? hex(d, 32) : "(no digest)";
  _vorn_keyhash_release(hd);
  return s;
}

// Neighbours of each other: one byte apart at the start, the end or the
// middle, one byte longer, a prefix, the empty key and no key, and keys
// around the longest that is kept and around a block.
std::vector<Key> neighbour_keys() {
  const std::string base = vornkit::test::pattern(300, 77);
  std::vector<Key> keys = {std::nullopt, std::string(), std::string(1, '\0')};
  for (size_t n : {1u, 2u, 63u, 64u, 65u, 255u, 256u, 257u, 300u}) {
    const std::string k = base.substr(0, n);
    keys.push_back(k);
    std::string first = k, last = k, middle = k;
    first[0] ^= 1;
    last[n - 1] ^= 0x80;
    middle[n / 2] ^= 0x10;
    keys.push_back(first);
    keys.push_back(last);
    keys.push_back(middle);
  }
  return keys;
}

TEST(PreparedKey, EachContextHasItsOwnKey) {
  const std::vector<Key> keys = neighbour_keys();
  const std::string data = vornkit::test::pattern(200, 78);
  // Every key after every other, and each twice in a row.
  for (const Key &a : keys) {
    for (const Key &b : keys) {
      ASSERT_EQ(digest(a, data), reference_hex(a, data));
      ASSERT_EQ(digest(b, data), reference_hex(b, data));
      ASSERT_EQ(digest(b, data), reference_hex(b, data));
    }
  }
}

// Threads making contexts under different keys at once: run under
// ThreadSanitizer too.
TEST(PreparedKey, ThreadsWithDifferentKeys) {
  const std::vector<Key> keys = neighbour_keys();
  const std::string data = vornkit::test::pattern(130, 79);
  std::vector<std::string> want;
  for (const Key &k : keys) want.push_back(reference_hex(k, data));
  std::vector<int> wrong(4, 0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < wrong.size(); t++)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; round++)
        for (size_t i = 0; i < keys.size(); i++) {
          const size_t k = (i * (t + 1) + round) % keys.size();
          if (digest(keys[k], data) != want[k]) wrong[t]++;
        }
    });
  for (std::thread &th : threads) th.join();
  for (size_t t = 0; t < wrong.size(); t++) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

}  // namespace
