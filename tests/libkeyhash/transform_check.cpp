// Every SHA-256 transform of the build, checked without GoogleTest or
// libcrypto, so that it also runs where neither is at hand: a cross build
// started under an emulator.  Each transform the CPU runs is forced in turn
// and must give the published SHA-256 and HMAC-SHA256 answers, the recorded
// digests of the shared test pattern (lengths 0 to 300 and around block and
// read-size boundaries, each key path), the same digest whatever the
// pieces, and the portable transform's chaining value for runs of 0 to
// 1000 blocks from every alignment.  The recorded digests come from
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
#include "context_internal.h"
#include "transform.h"
#include "test_bytes.h"

namespace {

using keyhash_impl::transform_impl;
using vornkit::test::hex;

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

struct known_answer {
  const char *what;
  bool keyed;
  std::string key;
  std::string data;
  const char *want;
};

// FIPS 180-4's examples (the NIST example values) and the cases of
// RFC 4231 with whole digests.
std::vector<known_answer> published_answers() {
  const std::string ab56 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  const std::string ab112 =
      "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlm"
      "nopqrsmnopqrstnopqrstu";
  const std::string key131(131, '\xaa');
  return {
      {"SHA-256 of nothing", false, "", "",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"SHA-256 of abc", false, "", "abc",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"SHA-256 of the 56-byte message", false, "", ab56,
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"SHA-256 of the 112-byte message", false, "", ab112,
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {"SHA-256 of a million a", false, "", std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {"RFC 4231 case 1", true, std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"RFC 4231 case 2", true, "Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"RFC 4231 case 3", true, std::string(20, '\xaa'), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {"RFC 4231 case 4", true,
       "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15"
       "\x16\x17\x18\x19",
       std::string(50, '\xcd'), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {"RFC 4231 case 6", true, key131, "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"RFC 4231 case 7", true, key131,
       "This is a test using a larger than block-size key and a larger than block-size data. The "
       "key needs to be hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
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
  const std::string b = vornkit::test::pattern(32, seed + 100);
  std::array<u32, 8> h;
  for (int i = 0; i < 8; i++) std::memcpy(&h[i], b.data() + 4 * i, 4);
  return h;
}

// Compresses nblocks blocks at data with t and with the portable transform
// from the chaining value h: the same chaining value, and nothing else of
// the record touched.
void compare_blocks(const transform_impl &t, const std::array<u32, 8> &h,
                    const unsigned char *data, size_t nblocks, const std::string &what) {
  keyhash_context c = record_with_chain(h);
  t.blocks(&c, data, nblocks);
  keyhash_context portable = record_with_chain(h);
  keyhash_impl::portable_blocks(&portable, data, nblocks);
  check(chain_of(c) == chain_of(portable), t, what + ": chaining value differs from portable");
  const keyhash_context untouched = record_with_chain(h);
  check(std::memcmp(&c.nblocks, &untouched.nblocks,
                    sizeof c - offsetof(keyhash_context, nblocks)) == 0,
        t, what + ": touched the record past the chaining value");
}

void check_transform(const transform_impl &t) {
  for (const known_answer &a : published_answers())
    check(digest(a.keyed ? &a.key : nullptr, a.data) == a.want, t, a.what);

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
  const std::string runs = vornkit::test::pattern(1000 * 64 + 16, 1);
  const auto *base = reinterpret_cast<const unsigned char *>(runs.data());
  for (size_t n = 0; n <= 1000; n++)
    compare_blocks(t, chain_for(static_cast<unsigned>(n)), base + n % 16, n,
                   std::to_string(n) + " blocks at offset " + std::to_string(n % 16));
  for (size_t n : {1, 2, 3, 4, 5, 17, 64})
    for (size_t offset = 0; offset < 16; offset++)
      compare_blocks(t, chain_for(static_cast<unsigned>(1000 + 16 * n + offset)), base + offset,
                     n, std::to_string(n) + " blocks at offset " + std::to_string(offset));

  // Blocks of one byte value, whose schedules hold the extreme words, from
  // the extreme chaining values.
  for (unsigned char fill : {0x00, 0xff, 0x80, 0x7f}) {
    const std::vector<unsigned char> block(3 * 64, fill);
    for (const std::array<u32, 8> &h :
         {std::array<u32, 8>{}, std::array<u32, 8>{~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u}})
      compare_blocks(t, h, block.data(), 3, "3 blocks of byte " + std::to_string(fill));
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
