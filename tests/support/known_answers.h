/* The published answers every suite checks the hashing library against:
 * the SHA-256 examples of FIPS 180-4 (as NIST gives them) and the seven
 * HMAC-SHA256 cases of RFC 4231.  Plain C, so that the C test of the
 * public header reads the same table as the C++ suites. */
#ifndef VORNKIT_TEST_KNOWN_ANSWERS_H
#define VORNKIT_TEST_KNOWN_ANSWERS_H

#include <stddef.h>

/* A byte string: the length bytes at text, repeated count times. */
struct vornkit_bytes {
  const char *text;
  size_t length;
  size_t count;
};

struct vornkit_known_answer {
  const char *what;
  int keyed; /* 0: plain SHA-256, and key is unused */
  struct vornkit_bytes key;
  struct vornkit_bytes data;
  /* Lower-case hex; RFC 4231 case 5 gives only the first 128 bits, so a
   * digest is checked as far as this goes. */
  const char *digest;
};

#define VORNKIT_TEXT(s) \
  { s, sizeof(s) - 1, 1 }
#define VORNKIT_REPEAT(s, n) \
  { s, sizeof(s) - 1, n }
#define VORNKIT_NO_KEY \
  { "", 0, 0 }

static const struct vornkit_known_answer vornkit_known_answers[] = {
    {"SHA-256 of nothing", 0, VORNKIT_NO_KEY, VORNKIT_TEXT(""),
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"SHA-256 of abc", 0, VORNKIT_NO_KEY, VORNKIT_TEXT("abc"),
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"SHA-256 of the 56-byte message", 0, VORNKIT_NO_KEY,
     VORNKIT_TEXT("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"SHA-256 of the 112-byte message", 0, VORNKIT_NO_KEY,
     VORNKIT_TEXT("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopq"
                  "klmnopqrlmnopqrsmnopqrstnopqrstu"),
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {"SHA-256 of a million a", 0, VORNKIT_NO_KEY, VORNKIT_REPEAT("a", 1000000),
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    {"RFC 4231 case 1", 1, VORNKIT_REPEAT("\x0b", 20), VORNKIT_TEXT("Hi There"),
     "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
    {"RFC 4231 case 2", 1, VORNKIT_TEXT("Jefe"), VORNKIT_TEXT("what do ya want for nothing?"),
     "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
    {"RFC 4231 case 3", 1, VORNKIT_REPEAT("\xaa", 20), VORNKIT_REPEAT("\xdd", 50),
     "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
    {"RFC 4231 case 4", 1,
     VORNKIT_TEXT("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13"
                  "\x14\x15\x16\x17\x18\x19"),
     VORNKIT_REPEAT("\xcd", 50),
     "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
    {"RFC 4231 case 5", 1, VORNKIT_REPEAT("\x0c", 20), VORNKIT_TEXT("Test With Truncation"),
     "a3b6167473100ee06e0c796c2955552b"},
    {"RFC 4231 case 6", 1, VORNKIT_REPEAT("\xaa", 131),
     VORNKIT_TEXT("Test Using Larger Than Block-Size Key - Hash Key First"),
     "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    {"RFC 4231 case 7", 1, VORNKIT_REPEAT("\xaa", 131),
     VORNKIT_TEXT("This is a test using a larger than block-size key and a larger than block-size "
                  "data. The key needs to be hashed before being used by the HMAC algorithm."),
     "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
};

#undef VORNKIT_TEXT
#undef VORNKIT_REPEAT
#undef VORNKIT_NO_KEY

#ifdef __cplusplus
#include <string>

namespace vornkit::test {

inline std::string bytes_of(const vornkit_bytes &b) {
  std::string s;
  s.reserve(b.length * b.count);
  for (size_t i = 0; i < b.count; i++) s.append(b.text, b.length);
  return s;
}

}  // namespace vornkit::test
#endif

#endif /* VORNKIT_TEST_KNOWN_ANSWERS_H */
