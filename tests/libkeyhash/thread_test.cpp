// The library's first use from several threads at once, for
// ThreadSanitizer: the threads start together, so they race to read
// VORNKIT_KEYHASH_TRANSFORM, to ask the CPU and to store the choice, and
// each hashes with contexts of its own, one at a time or two fed together.  Every digest must be
// right and the sanitizer must see no data race.  A plain program (no test framework, whose
// uninstrumented code would be in the way): it prints what failed and exits with status 1.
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
#include "pair.h"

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

keyhash_context_t context_for(const Case &c) {
  keyhash_context_t hd =
      c.key.empty() ? _vorn_keyhash_new(nullptr, 0) : _vorn_keyhash_new(c.key.data(), c.key.size());
  if (hd == nullptr) failures.fetch_add(1);
  return hd;
}

// Finishes hd, checks its digest against c's and releases it.
void check_and_release(keyhash_context_t hd, const Case &c, int id) {
  const unsigned char *got = _vorn_keyhash_finalize(hd, nullptr);
  if (got == nullptr || std::memcmp(got, c.want, 32) != 0) {
    std::fprintf(stderr, "thread %d: wrong digest for a %zu-byte key, %zu bytes of data\n", id,
                 c.key.size(), c.data.size());
    failures.fetch_add(1);
  }
  _vorn_keyhash_release(hd);
}

// The next piece of c from pos on: its length, 0 past the end.
size_t piece_at(const Case &c, size_t pos, size_t piece) {
  return pos < c.data.size() ? std::min(piece, c.data.size() - pos) : 0;
}

// Odd threads hash their cases two at a time, fed together, so that the
// first use of the pair entry races with that of the one-message entry.
void hash_all(const std::vector<Case> &cases, int id) {
  const bool pairs = id % 2 == 1;
  // Every thread arrives before any goes on, so the first compressions
  // of all of them come as close together as they can.
  // The contexts are made before, so that the first thing after the start
  // is a compression.
  const std::string block(64, static_cast<char>(id));
  keyhash_context_t first = _vorn_keyhash_new(nullptr, 0);
  keyhash_context_t second = _vorn_keyhash_new(nullptr, 0);
  waiting.fetch_sub(1);
  while (waiting.load() > 0) {
  }
  if (first == nullptr || second == nullptr) {
    failures.fetch_add(1);
  } else if (pairs) {
    keyhash_impl::update_pair(first, block.data(), block.size(), second, block.data(),
                              block.size());
  } else {
    _vorn_keyhash_update(first, block.data(), block.size());
  }
  _vorn_keyhash_release(first);
  _vorn_keyhash_release(second);
  for (int round = 0; round < 4; round++) {
    for (size_t i = 0; i < cases.size(); i += pairs ? 2 : 1) {
      // Each thread starts at a different case and cuts the data into
      // different pieces.
      const Case &c = cases[(i + static_cast<size_t>(id)) % cases.size()];
      const Case &d = cases[(i + 1 + static_cast<size_t>(id)) % cases.size()];
      const size_t piece = 1 + static_cast<size_t>(id * 97 + round * 1031);
      keyhash_context_t hc = context_for(c);
      keyhash_context_t hd = pairs ? context_for(d) : nullptr;
      if (hc == nullptr || (pairs && hd == nullptr)) {
        _vorn_keyhash_release(hc);
        _vorn_keyhash_release(hd);
        continue;
      }
      const size_t longest = pairs ? std::max(c.data.size(), d.data.size()) : c.data.size();
      for (size_t pos = 0; pos < longest; pos += piece) {
        if (pairs)
          keyhash_impl::update_pair(
              hc, c.data.data() + std::min(pos, c.data.size()), piece_at(c, pos, piece), hd,
              d.data.data() + std::min(pos, d.data.size()), piece_at(d, pos, piece));
        else
          _vorn_keyhash_update(hc, c.data.data() + pos, piece_at(c, pos, piece));
      }
      check_and_release(hc, c, id);
      if (pairs) check_and_release(hd, d, id);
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
  std::printf("%d threads, %zu digests each, half of them fed in pairs: all right\n", thread_count,
              4 * cases.size());
  return 0;
}
