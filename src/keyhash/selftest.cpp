// keyhash's self-test (see selftest.h): the RFC 4231 known answers and the
// loop that checks the hashing operations against a table of them.  The
// tool refuses to run on code that gets these wrong.
#include "selftest.h"

#include <cstring>

#include "keyhash.h"

namespace {

// 131 bytes of 0xaa, shared by the two long-key cases.
const char key_aa131[] =
    "\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa"
    "\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa"
    "\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa"
    "\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa"
    "\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa"
    "\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa"
    "\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa"
    "\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa"
    "\xaa\xaa\xaa";

}  // namespace

// Each row is a label, the message, the key and the full 32-byte HMAC. Message and key are stored
// without lengths and measured with strlen, so neither may contain a zero byte: "Jefe" counts as
// 4, key_aa131 as 131. The keys fall on both sides of SHA-256's 64-byte block: those of 4, 20 and
// 25 bytes are padded, while the 131-byte one is hashed down first. The row with a null label must
// stay last, since it ends the loop in selftest_run.
const selftest_record selftest_table[selftest_table_size] = {
    {"data-28 key-4",
     "what do ya want for nothing?",
     "Jefe",
     {0x5b, 0xdc, 0xc1, 0x46, 0xbf, 0x60, 0x75, 0x4e, 0x6a, 0x04, 0x24,
      0x26, 0x08, 0x95, 0x75, 0xc7, 0x5a, 0x00, 0x3f, 0x08, 0x9d, 0x27,
      0x39, 0x83, 0x9d, 0xec, 0x58, 0xb9, 0x64, 0xec, 0x38, 0x43}},
    {"data-8 key-20",
     "Hi There",
     "\x0b\x0b\x0b\x0b\x0b\x0b\x0b\x0b\x0b\x0b\x0b\x0b\x0b\x0b\x0b\x0b\x0b\x0b\x0b\x0b",
     {0xb0, 0x34, 0x4c, 0x61, 0xd8, 0xdb, 0x38, 0x53, 0x5c, 0xa8, 0xaf,
      0xce, 0xaf, 0x0b, 0xf1, 0x2b, 0x88, 0x1d, 0xc2, 0x00, 0xc9, 0x83,
      0x3d, 0xa7, 0x26, 0xe9, 0x37, 0x6c, 0x2e, 0x32, 0xcf, 0xf7}},
    {"data-50 key-20",
     "\xdd\xdd\xdd\xdd\xdd\xdd\xdd\xdd\xdd\xdd\xdd\xdd\xdd\xdd\xdd\xdd\xdd"
     "\xdd\xdd\xdd\xdd\xdd\xdd\xdd\xdd\xdd\xdd\xdd\xdd\xdd\xdd\xdd\xdd\xdd"
     "\xdd\xdd\xdd\xdd\xdd\xdd\xdd\xdd\xdd\xdd\xdd\xdd\xdd\xdd\xdd\xdd",
     "\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa",
     {0x77, 0x3e, 0xa9, 0x1e, 0x36, 0x80, 0x0e, 0x46, 0x85, 0x4d, 0xb8,
      0xeb, 0xd0, 0x91, 0x81, 0xa7, 0x29, 0x59, 0x09, 0x8b, 0x3e, 0xf8,
      0xc1, 0x22, 0xd9, 0x63, 0x55, 0x14, 0xce, 0xd5, 0x65, 0xfe}},
    {"data-50 key-25",
     "\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd"
     "\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd"
     "\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd",
     "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d"
     "\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19",
     {0x82, 0x55, 0x8a, 0x38, 0x9a, 0x44, 0x3c, 0x0e, 0xa4, 0xcc, 0x81,
      0x98, 0x99, 0xf2, 0x08, 0x3a, 0x85, 0xf0, 0xfa, 0xa3, 0xe5, 0x78,
      0xf8, 0x07, 0x7a, 0x2e, 0x3f, 0xf4, 0x67, 0x29, 0x66, 0x5b}},
    {"data-54 key-131",
     "Test Using Larger Than Block-Size Key - Hash Key First",
     key_aa131,
     {0x60, 0xe4, 0x31, 0x59, 0x1e, 0xe0, 0xb6, 0x7f, 0x0d, 0x8a, 0x26,
      0xaa, 0xcb, 0xf5, 0xb7, 0x7f, 0x8e, 0x0b, 0xc6, 0x21, 0x37, 0x28,
      0xc5, 0x14, 0x05, 0x46, 0x04, 0x0f, 0x0e, 0xe3, 0x7f, 0x54}},
    {"data-152 key-131",
     "This is a test using a larger than block-size key and a larger than block-size data. "
     "The key needs to be hashed before being used by the HMAC algorithm.",
     key_aa131,
     {0x9b, 0x09, 0xff, 0xa7, 0x1b, 0x94, 0x2f, 0xcb, 0x27, 0x63, 0x5f,
      0xbc, 0xd5, 0xb0, 0xe9, 0x44, 0xbf, 0xdc, 0x63, 0x64, 0x4f, 0x07,
      0x13, 0x93, 0x8a, 0x7f, 0x51, 0x53, 0x5c, 0x3a, 0x35, 0xe2}},
    {nullptr, nullptr, nullptr, {}},
};

// Walks tv up to the row whose desc is null and stops at the first mismatch. Returns 0 when every
// row before that matched, which includes a table holding nothing but the end row, and -1
// otherwise. A context that could not be allocated gives the same -1 as a wrong digest.
int selftest_run(const selftest_record *tv) {
  for (int tvidx = 0; tv[tvidx].desc != nullptr; tvidx++) {
    // A fresh context for each row, as the key is fixed when the context is made.
    keyhash_context_t hmachd = _vorn_keyhash_new(tv[tvidx].key, std::strlen(tv[tvidx].key));
    if (hmachd == nullptr) return -1;
    _vorn_keyhash_update(hmachd, tv[tvidx].data, std::strlen(tv[tvidx].data));
    size_t dlen;
    const unsigned char *digest = _vorn_keyhash_finalize(hmachd, &dlen);
    // The order of the tests matters: dlen is looked at only once finalize has returned a digest,
    // and 32 bytes are compared only once dlen says that many are there.
    const bool ok =
        digest != nullptr && dlen == 32 && std::memcmp(digest, tv[tvidx].expect, 32) == 0;
    // Released after the comparison, which still reads digest, and before the return below, so
    // that a mismatch does not leak the context.
    _vorn_keyhash_release(hmachd);
    if (!ok) return -1;
  }
  return 0;
}

int selftest() { return selftest_run(selftest_table); }
