// The context operations of keyhash.h and their failure paths: the
// published answers, the key block, the length counter, repeated and
// failing finalization, the file digest and the wiping of released
// contexts.  Agreement with libcrypto over many lengths, keys and ways of
// feeding is one table in transforms_test, run under every transform.

// The low-level SHA256_CTX is the one libcrypto interface that lets a test
// preset the chaining value and bit count.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <openssl/sha.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "context_internal.h"
#include "keyhash.h"
#include "known_answers.h"
#include "pair.h"
#include "reference_digest.h"
#include "run_program.h"
#include "test_bytes.h"

// Allocation hooks (the test links with --wrap=malloc,--wrap=free).  A test
// can make the n-th following malloc fail, and can have every context
// record checked for leftover bytes when it is freed.
extern "C" void *__real_malloc(size_t size);
extern "C" void __real_free(void *ptr);

namespace {

int malloc_fail_countdown = -1;  // -1: never fail

bool watch_contexts = false;
std::vector<void *> watched;
int contexts_freed = 0;
int contexts_freed_dirty = 0;

}  // namespace

extern "C" void *__wrap_malloc(size_t size) {
  if (malloc_fail_countdown >= 0) {
    if (malloc_fail_countdown-- == 0) {
      errno = ENOMEM;
      return nullptr;
    }
  }
  void *p = __real_malloc(size);
  if (watch_contexts && p != nullptr && size == sizeof(keyhash_context)) watched.push_back(p);
  return p;
}

extern "C" void __wrap_free(void *ptr) {
  if (watch_contexts && ptr != nullptr) {
    for (auto it = watched.begin(); it != watched.end(); ++it) {
      if (*it != ptr) continue;
      watched.erase(it);
      contexts_freed++;
      auto bytes = static_cast<const unsigned char *>(ptr);
      for (size_t i = 0; i < sizeof(keyhash_context); i++) {
        if (bytes[i] != 0) {
          contexts_freed_dirty++;
          break;
        }
      }
      break;
    }
  }
  __real_free(ptr);
}

namespace {

using Digest = std::array<unsigned char, 32>;
using vornkit::test::hex;
using vornkit::test::pattern;

// Fails the n-th (from 0) malloc call of the code under test.
struct FailMalloc {
  explicit FailMalloc(int n) { malloc_fail_countdown = n; }
  ~FailMalloc() { malloc_fail_countdown = -1; }
};

std::string unhex(const std::string &hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string hex(const Digest &d) { return hex(d.data(), d.size()); }

Digest to_digest(const std::string &hex_digest) {
  Digest out{};
  const std::string raw = unhex(hex_digest);
  EXPECT_EQ(raw.size(), out.size());
  std::memcpy(out.data(), raw.data(), std::min(raw.size(), out.size()));
  return out;
}

// One context: key (null for plain SHA-256), data fed in pieces of the
// given sizes, taken in turn and repeated; none means all at once.
Digest keyhash(const std::optional<std::string> &key, const std::string &data,
               const std::vector<size_t> &pieces = {}) {
  return to_digest(vornkit::test::library_hex(key, data, pieces));
}

Digest reference(const std::optional<std::string> &key, const std::string &data) {
  return to_digest(vornkit::test::reference_hex(key, data));
}

// The published answers, fed at once and in pieces across block borders.
TEST(KeyhashDigest, KnownAnswers) {
  for (const vornkit_known_answer &a : vornkit_known_answers) {
    SCOPED_TRACE(a.what);
    const std::optional<std::string> key =
        a.keyed ? std::optional<std::string>(vornkit::test::bytes_of(a.key)) : std::nullopt;
    const std::string data = vornkit::test::bytes_of(a.data);
    const std::string want = a.digest;
    EXPECT_EQ(hex(keyhash(key, data)).substr(0, want.size()), want);
    EXPECT_EQ(hex(keyhash(key, data, {1, 63, 64, 65})).substr(0, want.size()), want);
  }
}

// The three kinds of key block: the empty key is all zero (and not plain
// SHA-256), 64 bytes are used as they are, 65 are hashed first, as RFC 2104
// has it.
TEST(KeyhashHmac, KeyBlockForms) {
  const std::string data = "key block";
  EXPECT_NE(keyhash(std::string(), data), keyhash(std::nullopt, data));
  EXPECT_EQ(keyhash(std::string(), data), keyhash(std::string(64, '\0'), data));

  std::string key64 = pattern(64, 7);
  EXPECT_EQ(keyhash(key64, data), reference(key64, data));

  std::string key65 = pattern(65, 8);
  Digest hashed = keyhash(std::nullopt, key65);
  EXPECT_EQ(keyhash(key65, data), keyhash(std::string(hashed.begin(), hashed.end()), data));
  EXPECT_EQ(keyhash(key65, data), reference(key65, data));
}

keyhash_context snapshot(keyhash_context_t hd) {
  keyhash_context copy;
  std::memcpy(&copy, hd, sizeof copy);
  return copy;
}

bool same_state(const keyhash_context &a, const keyhash_context &b) {
  return std::memcmp(a.h, b.h, sizeof a.h) == 0 && a.nblocks == b.nblocks &&
         a.nblocks_high == b.nblocks_high && a.count == b.count && a.finalized == b.finalized &&
         std::memcmp(a.buf, b.buf, static_cast<size_t>(a.count)) == 0;
}

// A null buffer only flushes, whatever length comes with it; an empty piece
// changes nothing.
TEST(KeyhashUpdate, NullBufferAndEmptyPieces) {
  const std::string data = pattern(100, 5);
  keyhash_context_t hd = _vorn_keyhash_new("k", 1);
  ASSERT_NE(hd, nullptr);
  _vorn_keyhash_update(hd, data.data(), 30);
  keyhash_context before = snapshot(hd);
  _vorn_keyhash_update(hd, nullptr, 12345);
  _vorn_keyhash_update(hd, data.data(), 0);
  EXPECT_TRUE(same_state(before, snapshot(hd)));
  _vorn_keyhash_update(hd, nullptr, 0);
  _vorn_keyhash_update(hd, data.data() + 30, 70);
  EXPECT_EQ(hex(_vorn_keyhash_finalize(hd, nullptr), 32), hex(reference("k", data)));
  _vorn_keyhash_release(hd);
}

// Two contexts fed together give what two updates give, also where one
// side has nothing to compress together: a null or empty piece, a
// finalized context, or the same context on both sides.
TEST(KeyhashPair, FedTogetherAsByTwoUpdates) {
  const std::string x = pattern(64 * 9 + 20, 30), y = pattern(64 * 4 + 3, 31);
  struct {
    const char *what;
    bool x_null, finalize_a_first, same_context;
    size_t x_length;
  } const cases[] = {
      {"both with data", false, false, false, x.size()},
      {"first piece empty", false, false, false, 0},
      {"first buffer null", true, false, false, 12345},
      {"first context finalized", false, true, false, x.size()},
      {"one context on both sides", false, false, true, x.size()},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    keyhash_context_t a = _vorn_keyhash_new("a", 1);
    keyhash_context_t b = c.same_context ? a : _vorn_keyhash_new(nullptr, 0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    _vorn_keyhash_update(a, y.data(), 10);
    if (c.finalize_a_first) {
      ASSERT_NE(_vorn_keyhash_finalize(a, nullptr), nullptr);
    }
    keyhash_impl::update_pair(a, c.x_null ? nullptr : x.data(), c.x_length, b, y.data(), y.size());
    const std::string fed_a = c.x_null || c.finalize_a_first ? "" : x.substr(0, c.x_length);
    if (c.same_context) {
      EXPECT_EQ(hex(_vorn_keyhash_finalize(a, nullptr), 32),
                hex(reference("a", y.substr(0, 10) + fed_a + y)));
    } else {
      EXPECT_EQ(hex(_vorn_keyhash_finalize(a, nullptr), 32),
                hex(reference("a", y.substr(0, 10) + fed_a)));
      EXPECT_EQ(hex(_vorn_keyhash_finalize(b, nullptr), 32), hex(reference(std::nullopt, y)));
      _vorn_keyhash_release(b);
    }
    _vorn_keyhash_release(a);
  }
}

// Once finished, a context keeps its digest: more data is ignored and a
// second finalize (plain or HMAC) returns the same bytes at the same place.
TEST(KeyhashFinalize, RepeatedFinalizeAndLateUpdates) {
  for (const std::optional<std::string> &key :
       {std::optional<std::string>(), std::optional<std::string>("secret")}) {
    SCOPED_TRACE(key ? "hmac" : "plain");
    const std::string data = pattern(77, 9);
    keyhash_context_t hd =
        key ? _vorn_keyhash_new(key->data(), key->size()) : _vorn_keyhash_new(nullptr, 0);
    ASSERT_NE(hd, nullptr);
    _vorn_keyhash_update(hd, data.data(), data.size());
    size_t dlen = 0;
    const unsigned char *first = _vorn_keyhash_finalize(hd, &dlen);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(dlen, 32u);
    const std::string want = hex(reference(key, data));
    EXPECT_EQ(hex(first, 32), want);

    keyhash_context before = snapshot(hd);
    _vorn_keyhash_update(hd, data.data(), data.size());
    _vorn_keyhash_update(hd, nullptr, 0);
    EXPECT_TRUE(same_state(before, snapshot(hd)));

    dlen = 0;
    const unsigned char *second = _vorn_keyhash_finalize(hd, &dlen);
    EXPECT_EQ(second, first);
    EXPECT_EQ(dlen, 32u);
    EXPECT_EQ(hex(_vorn_keyhash_finalize(hd, nullptr), 32), want);
    _vorn_keyhash_release(hd);
  }
}

// The message length is kept exact far beyond 2^32 blocks (256 GiB): the
// counters are preset to a long message's, with an arbitrary chaining
// value, and the result is compared with libcrypto given the same state,
// and the length field of the last block is read back from the record.
TEST(KeyhashCounter, LengthFieldPastTwoToTheThirtyTwoBlocks) {
  struct {
    u32 high, low;   // blocks already compressed
    size_t pending;  // bytes fed after the preset
  } const cases[] = {
      {0, 1u << 23, 0},            // 2^29 bytes: bit count exactly 2^32
      {0, 0xffffffff, 63},         // just below the 32-bit counter's wrap
      {0, 0xffffffff, 64},         // the wrap itself: one more block carries
      {0, 0xffffffff, 200},        // carry, then a partial block
      {1, 5, 10},                  // past 2^38 bytes, where one 32-bit word wraps
      {1, 5, 56},                  // ... finishing in two blocks
      {0x12345, 0x6789abcd, 33},   // far out
      {0x7fffff, 0xffffffff, 63},  // 2^61 - 1 bytes: the longest whole-byte message
  };
  const u32 chain[8] = {0x01234567, 0x89abcdef, 0xfedcba98, 0x76543210,
                        0x0f1e2d3c, 0x4b5a6978, 0x8796a5b4, 0xc3d2e1f0};
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "high " << c.high << " low " << c.low << " pending " << c.pending);
    const std::string data = pattern(c.pending, 11);

    keyhash_context_t hd = _vorn_keyhash_new(nullptr, 0);
    ASSERT_NE(hd, nullptr);
    std::memcpy(hd->h, chain, sizeof hd->h);
    hd->nblocks = c.low;
    hd->nblocks_high = c.high;
    _vorn_keyhash_update(hd, data.data(), data.size());
    const unsigned char *digest = _vorn_keyhash_finalize(hd, nullptr);
    ASSERT_NE(digest, nullptr);

    const std::uint64_t blocks = (std::uint64_t{c.high} << 32) | c.low;
    const std::uint64_t bits = blocks * 512 + c.pending * 8;
    std::uint64_t field = 0;
    for (int i = 56; i < 64; i++) field = (field << 8) | hd->buf[i];
    EXPECT_EQ(field, bits);

    SHA256_CTX ref;
    SHA256_Init(&ref);
    for (int i = 0; i < 8; i++) ref.h[i] = chain[i];
    const std::uint64_t bits_before = blocks * 512;
    ref.Nl = static_cast<SHA_LONG>(bits_before);
    ref.Nh = static_cast<SHA_LONG>(bits_before >> 32);
    SHA256_Update(&ref, data.data(), data.size());
    Digest want;
    SHA256_Final(want.data(), &ref);
    EXPECT_EQ(hex(digest, 32), hex(want));
    _vorn_keyhash_release(hd);
  }
}

// Short of memory: whichever allocation fails, the caller gets null and
// ENOMEM, nothing half-made and nothing leaked (the sanitizer build checks
// leaks at exit); once memory suffices, the context works.
TEST(KeyhashAlloc, NewFailsCleanly) {
  for (const std::optional<std::string> &key :
       {std::optional<std::string>(), std::optional<std::string>("k"),
        std::optional<std::string>(pattern(100, 4))}) {
    SCOPED_TRACE(key ? std::to_string(key->size()) + "-byte key" : "no key");
    for (int n = 0;; n++) {
      ASSERT_LT(n, 20) << "still failing";
      keyhash_context_t hd;
      {
        FailMalloc fail(n);
        errno = 0;
        hd = key ? _vorn_keyhash_new(key->data(), key->size()) : _vorn_keyhash_new(nullptr, 0);
        if (hd == nullptr) {
          EXPECT_EQ(errno, ENOMEM);
        }
      }
      if (n == 0) {
        EXPECT_EQ(hd, nullptr) << "a context is made without memory";
      }
      if (hd == nullptr) continue;
      _vorn_keyhash_update(hd, "abc", 3);
      EXPECT_EQ(hex(_vorn_keyhash_finalize(hd, nullptr), 32), hex(reference(key, "abc")));
      _vorn_keyhash_release(hd);
      break;
    }
  }
}

// A failed outer hash leaves the inner hash in the context; asking again
// must finish the HMAC, not hand out the inner hash as if it were one.
TEST(KeyhashAlloc, FinalizeAfterFailedOuterHash) {
  const std::string data = pattern(90, 6);
  keyhash_context_t hd = _vorn_keyhash_new("key", 3);
  ASSERT_NE(hd, nullptr);
  _vorn_keyhash_update(hd, data.data(), data.size());
  size_t dlen = 999;
  {
    FailMalloc fail(0);
    errno = 0;
    EXPECT_EQ(_vorn_keyhash_finalize(hd, &dlen), nullptr);
    EXPECT_EQ(errno, ENOMEM);
  }
  EXPECT_EQ(dlen, 999u);
  const unsigned char *digest = _vorn_keyhash_finalize(hd, &dlen);
  ASSERT_NE(digest, nullptr);
  EXPECT_EQ(dlen, 32u);
  EXPECT_EQ(hex(digest, 32), hex(reference("key", data)));
  EXPECT_EQ(hex(_vorn_keyhash_finalize(hd, nullptr), 32), hex(reference("key", data)));
  _vorn_keyhash_release(hd);
}

// Released contexts are zero when they go back to the allocator: among them
// the scratch context that hashed a long key, whose digest is the HMAC key
// itself, and the one of the outer hash.  Every context-sized block that
// was allocated is freed, and is clean when it is.
TEST(KeyhashRelease, WipesEveryContext) {
  const std::string longkey = pattern(150, 12);
  struct {
    const char *what;
    std::optional<std::string> key;
    std::string data;
  } const cases[] = {
      {"long key", longkey, "data"},
      {"short key", std::string("short"), pattern(70, 1)},
      {"plain", std::nullopt, "plain"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const Digest want = reference(c.key, c.data);
    watch_contexts = true;
    contexts_freed = contexts_freed_dirty = 0;
    const Digest got = keyhash(c.key, c.data);
    watch_contexts = false;
    EXPECT_EQ(hex(got), hex(want));
    EXPECT_GT(contexts_freed, 0);
    EXPECT_EQ(contexts_freed_dirty, 0);
    EXPECT_TRUE(watched.empty()) << watched.size() << " contexts not freed";
    watched.clear();
  }
}

int lowest_free_fd() {
  int fd = dup(0);
  close(fd);
  return fd;
}

class KeyhashFile : public ::testing::Test {
 protected:
  std::string data = pattern(100000, 21);  // several 32768-byte reads
  std::string path = vornkit::test::scratch_file("keyhash-file-data", data);
};

TEST_F(KeyhashFile, WholeFileDigest) {
  for (const std::optional<std::string> &key :
       {std::optional<std::string>(), std::optional<std::string>(pattern(65, 2))}) {
    SCOPED_TRACE(key ? "hmac" : "plain");
    const void *k = key ? key->data() : nullptr;
    const size_t klen = key ? key->size() : 0;
    std::array<unsigned char, 40> result;
    result.fill(0xee);
    EXPECT_EQ(_vorn_keyhash_file(result.data(), 40, path.c_str(), k, klen), 32);
    EXPECT_EQ(hex(result.data(), 32), hex(reference(key, data)));
    EXPECT_EQ(hex(result.data() + 32, 8), "eeeeeeeeeeeeeeee");

    EXPECT_EQ(_vorn_keyhash_file(result.data(), 32, path.c_str(), k, klen), 32);
    EXPECT_EQ(hex(result.data(), 32), hex(reference(key, data)));

    std::string empty = vornkit::test::scratch_file("keyhash-file-empty", "");
    EXPECT_EQ(_vorn_keyhash_file(result.data(), 32, empty.c_str(), k, klen), 32);
    EXPECT_EQ(hex(result.data(), 32), hex(reference(key, "")));
  }
}

TEST_F(KeyhashFile, Failures) {
  const std::string dir = path.substr(0, path.rfind('/'));
  struct {
    size_t resultsize;
    std::string filename;
    int expect_errno;
  } const cases[] = {
      {31, path, EINVAL},
      {0, path, EINVAL},
      {32, dir + "/no-such-file", ENOENT},
      {31, dir + "/no-such-file", ENOENT},  // the open comes first
      {32, dir, EISDIR},                    // opens, then fails to read
  };
  const int fd_before = lowest_free_fd();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.filename + " " + std::to_string(c.resultsize));
    std::array<unsigned char, 32> result;
    result.fill(0xee);
    errno = 0;
    EXPECT_EQ(_vorn_keyhash_file(result.data(), c.resultsize, c.filename.c_str(), "k", 1), -1);
    EXPECT_EQ(errno, c.expect_errno);
    EXPECT_EQ(hex(result.data(), 32), std::string(64, 'e'));
  }
  EXPECT_EQ(lowest_free_fd(), fd_before);
}

// Each allocation in turn fails: -1 with the allocator's errno, the file
// closed and, under the sanitizers, nothing leaked.
TEST_F(KeyhashFile, AllocationFailures) {
  for (const std::string &key : {std::string("k"), pattern(80, 3)}) {
    const int fd_before = lowest_free_fd();
    int failures = 0;
    for (int n = 0;; n++) {
      std::array<unsigned char, 32> result{};
      int rc;
      {
        FailMalloc fail(n);
        errno = 0;
        rc = _vorn_keyhash_file(result.data(), 32, path.c_str(), key.data(), key.size());
      }
      if (rc == 32) {
        EXPECT_EQ(hex(result.data(), 32), hex(reference(key, data)));
        break;
      }
      EXPECT_EQ(rc, -1);
      EXPECT_EQ(errno, ENOMEM);
      ASSERT_LT(++failures, 20) << "still failing";
    }
    EXPECT_GT(failures, 0) << "the file was hashed without memory";
    EXPECT_EQ(lowest_free_fd(), fd_before);
  }
}

}  // namespace
