// The library's first use from several threads at once, for
// ThreadSanitizer: the threads start together, so they race to read
// VORNKIT_KEYHASH_TRANSFORM, to ask the CPU and to store the choice, and
// each hashes with contexts of its own.  Every digest must be right and
// the sanitizer must see no data race.  A plain program (no test
// framework, whose uninstrumented code would be in the way): it prints
// what failed and exits with status 1.
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "keyhash.h"

namespace {

constexpr int thread_count = 16;

struct Case {
  std::string key;  // empty: plain SHA-256
  std::string data;
  unsigned char want[32];
};

std::string bytes(size_t n, unsigned seed) {
  std::string s(n, '\0');
  unsigned x = 0x9e3779b9u * (seed + 1);
  for (char &c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// Short and long keys and none, data from empty to many blocks; the
// references come from libcrypto before any thread starts.
std::vector<Case> make_cases() {
  std::vector<Case> cases;
  const std::string keys[] = {"", "k", bytes(64, 1), bytes(100, 2)};
  const size_t lengths[] = {0, 3, 64, 65, 1000, 4096 + 7, 100000};
  unsigned seed = 10;
  for (const std::string &key : keys) {
    for (size_t n : lengths) {
      Case c{key, bytes(n, seed++), {}};
      auto data = reinterpret_cast<const unsigned char *>(c.data.data());
      if (key.empty()) {
        SHA256(data, n, c.want);
      } else {
        unsigned len = 0;
        HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data, n, c.want, &len);
      }
      cases.push_back(c);
    }
  }
  return cases;
}

std::atomic<int> waiting{thread_count};
std::atomic<int> failures{0};

void hash_all(const std::vector<Case> &cases, int id) {
  // Every thread arrives before any goes on, so the first compressions
  // of all of them come as close together as they can.
  // The context is made before, so that the first thing after the start
  // is a compression.
  const std::string block(64, static_cast<char>(id));
  keyhash_context_t first = _vorn_keyhash_new(nullptr, 0);
  waiting.fetch_sub(1);
  while (waiting.load() > 0) {
  }
  if (first == nullptr) {
    failures.fetch_add(1);
  } else {
    _vorn_keyhash_update(first, block.data(), block.size());
    _vorn_keyhash_release(first);
  }
  for (int round = 0; round < 4; round++) {
    for (size_t i = 0; i < cases.size(); i++) {
      // Each thread starts at a different case and cuts the data into
      // different pieces.
      const Case &c = cases[(i + static_cast<size_t>(id)) % cases.size()];
      keyhash_context_t hd =
          c.key.empty() ? _vorn_keyhash_new(nullptr, 0) : _vorn_keyhash_new(c.key.data(), c.key.size());
      if (hd == nullptr) {
        failures.fetch_add(1);
        continue;
      }
      const size_t piece = 1 + static_cast<size_t>(id * 97 + round * 1031);
      for (size_t pos = 0; pos < c.data.size(); pos += piece)
        _vorn_keyhash_update(hd, c.data.data() + pos, std::min(piece, c.data.size() - pos));
      const unsigned char *got = _vorn_keyhash_finalize(hd, nullptr);
      if (got == nullptr || std::memcmp(got, c.want, 32) != 0) {
        std::fprintf(stderr, "thread %d: wrong digest for a %zu-byte key, %zu bytes of data\n", id,
                     c.key.size(), c.data.size());
        failures.fetch_add(1);
      }
      _vorn_keyhash_release(hd);
    }
  }
}

}  // namespace

int main() {
  const std::vector<Case> cases = make_cases();
  std::vector<std::thread> threads;
  for (int id = 0; id < thread_count; id++) threads.emplace_back(hash_all, std::cref(cases), id);
  for (std::thread &t : threads) t.join();
  if (failures.load() != 0) {
    std::fprintf(stderr, "%d wrong digests\n", failures.load());
    return 1;
  }
  std::printf("%d threads, %zu digests each: all right\n", thread_count, 4 * cases.size());
  return 0;
}
