// libFuzzer target: the hashing library's context operations on arbitrary
// keys and data, the data cut at arbitrary points into update calls.
//
// Input: one mode byte, two bytes of key length, the key, one byte giving
// the number of cut lengths, the cut lengths (two bytes each), and the data.
// For every SHA-256 transform that the build has and the CPU runs, the
// digest from one update call, the digest from the cut updates (with null
// and empty updates between them, as the mode asks) and the whole-file
// digest must all equal libcrypto's HMAC-SHA256 (or SHA-256, for a null
// key); a second finalize must return the same bytes at the same place, and
// updates after finalizing must change nothing.  With mode bit 16, two
// contexts are also fed the data together, one in the cut lengths and one
// in the same lengths from the second on, and both must give that digest.

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "keyhash.h"

#if __has_include("transform.h")
#include "transform.h"

namespace {

// Every transform this build has that this CPU runs.
std::vector<const char *> runnable_transforms() {
  std::vector<const char *> names;
  for (const auto &t : keyhash_impl::transforms())
    if (t.supported()) names.push_back(t.name);
  return names;
}

bool use_transform(const char *name) { return keyhash_impl::select_transform(name); }

}  // namespace

#include "pair.h"
#define KEYHASH_FUZZ_PAIRS 1
#else
namespace {

// A build with its one transform.
std::vector<const char *> runnable_transforms() { return {"built-in"}; }
bool use_transform(const char *) { return true; }

}  // namespace
#define KEYHASH_FUZZ_PAIRS 0
#endif

namespace {

using Digest = std::string;  // 32 bytes

std::string hex(const std::string &s) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

[[noreturn]] void fail(const char *transform, const std::string &what, const Digest &got,
                       const Digest &want) {
  std::fprintf(stderr, "keyhash_fuzz: transform %s: %s\n  got  %s\n  want %s\n", transform,
               what.c_str(), hex(got).c_str(), hex(want).c_str());
  std::abort();
}

// Reads the input front to back; past the end it yields zeros.
struct Reader {
  const uint8_t *p;
  size_t n;
  unsigned byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  std::string take(size_t k) {
    k = std::min(k, n);
    std::string s(reinterpret_cast<const char *>(p), k);
    p += k;
    n -= k;
    return s;
  }
};

Digest reference(bool null_key, const std::string &key, const std::string &data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  const auto *bytes = reinterpret_cast<const unsigned char *>(data.data());
  if (null_key)
    EVP_Digest(bytes, data.size(), md, &len, EVP_sha256(), nullptr);
  else
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), bytes, data.size(), md, &len);
  return Digest(reinterpret_cast<char *>(md), len);
}

// Finalizes `hd`, checks that finalizing again and updating afterwards
// change nothing, releases it and returns the digest.
Digest finish(keyhash_context_t hd, const char *transform, const std::string &data) {
  size_t dlen = 0;
  const unsigned char *d = _vorn_keyhash_finalize(hd, &dlen);
  if (d == nullptr || dlen != 32) {
    std::fprintf(stderr, "keyhash_fuzz: transform %s: finalize failed\n", transform);
    std::abort();
  }
  const Digest digest(reinterpret_cast<const char *>(d), dlen);
  _vorn_keyhash_update(hd, data.data(), data.size());
  _vorn_keyhash_update(hd, nullptr, 0);
  const unsigned char *again = _vorn_keyhash_finalize(hd, nullptr);
  if (again != d || Digest(reinterpret_cast<const char *>(again), 32) != digest)
    fail(transform, "finalize after finalize differs",
         Digest(reinterpret_cast<const char *>(again), 32), digest);
  _vorn_keyhash_release(hd);
  return digest;
}

const std::vector<const char *> &transforms() {
  static const std::vector<const char *> names = [] {
    std::vector<const char *> n = runnable_transforms();
    std::fprintf(stderr, "keyhash_fuzz: transforms:");
    for (const char *t : n) std::fprintf(stderr, " %s", t);
    std::fprintf(stderr, "\n");
    return n;
  }();
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
  Reader in{input, size};
  const unsigned mode = in.byte();
  const bool null_key = mode & 1;       // plain SHA-256
  const bool flushes = mode & 2;        // a null update after every piece
  const bool empty_pieces = mode & 4;   // an empty update after every piece
  const bool whole_file = mode & 8;     // also through _vorn_keyhash_file
  const bool fed_in_pairs = mode & 16;  // also two contexts fed together
  const size_t keylen = in.byte() | (in.byte() << 8);
  const std::string key = in.take(keylen);
  std::vector<size_t> cuts(in.byte() % 16);
  for (auto &c : cuts) c = in.byte() | (in.byte() << 8);
  const std::string data = in.take(in.n);
  const void *key_arg = null_key ? nullptr : key.data();

  const Digest want = reference(null_key, key, data);

  int file_fd = -1;
  std::string file_path;
  if (whole_file) {
    file_fd = memfd_create("keyhash-fuzz", 0);
    if (file_fd < 0 ||
        write(file_fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) {
      std::perror("keyhash_fuzz: memfd");
      std::abort();
    }
    file_path = "/proc/self/fd/" + std::to_string(file_fd);
  }

  for (const char *t : transforms()) {
    if (!use_transform(t)) {
      std::fprintf(stderr, "keyhash_fuzz: cannot select transform %s\n", t);
      std::abort();
    }

    keyhash_context_t one = _vorn_keyhash_new(key_arg, key.size());
    if (one == nullptr) std::abort();
    _vorn_keyhash_update(one, data.data(), data.size());
    const Digest single = finish(one, t, data);
    if (single != want) fail(t, "one update differs from libcrypto", single, want);

    keyhash_context_t cut = _vorn_keyhash_new(key_arg, key.size());
    if (cut == nullptr) std::abort();
    size_t at = 0;
    for (size_t i = 0; at < data.size(); ++i) {
      // A cut of 0 counts as 1, so that the loop always moves on; empty
      // updates come from the mode.
      const size_t len =
          cuts.empty() ? data.size()
                       : std::min(std::max<size_t>(cuts[i % cuts.size()], 1), data.size() - at);
      _vorn_keyhash_update(cut, data.data() + at, len);
      at += len;
      if (flushes) _vorn_keyhash_update(cut, nullptr, 12345);
      if (empty_pieces) _vorn_keyhash_update(cut, data.data(), 0);
    }
    const Digest pieces = finish(cut, t, data);
    if (pieces != want) fail(t, "cut updates differ from libcrypto", pieces, want);

#if KEYHASH_FUZZ_PAIRS
    if (fed_in_pairs) {
      keyhash_context_t a = _vorn_keyhash_new(key_arg, key.size());
      keyhash_context_t b = _vorn_keyhash_new(key_arg, key.size());
      if (a == nullptr || b == nullptr) std::abort();
      size_t at_a = 0, at_b = 0;
      for (size_t i = 0; at_a < data.size() || at_b < data.size(); ++i) {
        const auto next = [&](size_t at, size_t k) {
          return cuts.empty()
                     ? data.size() - at
                     : std::min(std::max<size_t>(cuts[k % cuts.size()], 1), data.size() - at);
        };
        const size_t len_a = next(at_a, i), len_b = next(at_b, i + 1);
        keyhash_impl::update_pair(a, data.data() + at_a, len_a, b, data.data() + at_b, len_b);
        at_a += len_a;
        at_b += len_b;
      }
      const Digest paired_a = finish(a, t, data), paired_b = finish(b, t, data);
      if (paired_a != want) fail(t, "first of a pair differs from libcrypto", paired_a, want);
      if (paired_b != want) fail(t, "second of a pair differs from libcrypto", paired_b, want);
    }
#endif

    if (whole_file) {
      unsigned char result[40];
      std::memset(result, 0xee, sizeof result);
      if (_vorn_keyhash_file(result, sizeof result, file_path.c_str(), key_arg, key.size()) != 32) {
        std::perror("keyhash_fuzz: _vorn_keyhash_file");
        std::abort();
      }
      const Digest from_file(reinterpret_cast<char *>(result), 32);
      if (from_file != want) fail(t, "file digest differs from libcrypto", from_file, want);
      for (size_t i = 32; i < sizeof result; ++i)
        if (result[i] != 0xee) fail(t, "file digest wrote past 32 bytes", from_file, want);
    }
  }
  if (file_fd >= 0) close(file_fd);
  use_transform(nullptr);
  return 0;
}
