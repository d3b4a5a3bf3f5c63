// keyhash: prints the HMAC-SHA256 of files, or of standard input, under a
// key given on the command line.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "keyhash.h"

namespace {

constexpr char version_text[] =
    "keyhash (Vornkit) 1.5.2\n"
    "Copyright (C) 2026 The Vornkit developers.\n"
    "This is free software, released under the MIT License; see the file LICENSE.\n"
    "There is NO WARRANTY, to the extent permitted by law: the software is\n"
    "provided \"as is\", without warranty of any kind.\n";

// Input is read in pieces this large, so that the cost of the read calls
// vanishes next to the hashing, while a piece still fits the CPU's
// second-level cache when the hash reads it back.  Static: the program's
// memory does not grow with its input.
constexpr size_t read_buffer_size = 256 * 1024;
unsigned char read_buffer[read_buffer_size];

// The key's only copy once the argument has been blanked; wiped at exit.
char *key_copy;
size_t key_copy_len;

void wipe_key() {
  if (key_copy == nullptr) return;
  auto *v = reinterpret_cast<volatile char *>(key_copy);
  for (size_t i = 0; i < key_copy_len; i++) v[i] = 0;
  std::free(key_copy);
  key_copy = nullptr;
}

// Known-answer test against RFC 4231.  The tool refuses to run on code that
// gets these wrong.
int selftest() {
  // 131 bytes of 0xaa, shared by the two long-key cases.
  static const char key_aa131[] =
      "\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa"
      "\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa"
      "\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa"
      "\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa"
      "\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa"
      "\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa"
      "\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa"
      "\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa"
      "\xaa\xaa\xaa";

  static const struct {
    const char *desc;
    const char *data;
    const char *key;
    unsigned char expect[32];
  } tv[] = {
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

  for (int tvidx = 0; tv[tvidx].desc != nullptr; tvidx++) {
    const unsigned char *expect = tv[tvidx].expect;
#ifdef KEYHASH_SELFTEST_BREAK
    // Test builds only: flip one expected bit of the record with this
    // number (counted from 1) to drive the failure path.
    unsigned char broken[32];
    std::memcpy(broken, expect, sizeof broken);
    if (tvidx + 1 == KEYHASH_SELFTEST_BREAK) broken[31] ^= 0x01;
    expect = broken;
#endif
    keyhash_context_t hmachd = _vorn_keyhash_new(tv[tvidx].key, std::strlen(tv[tvidx].key));
    if (hmachd == nullptr) return -1;
    _vorn_keyhash_update(hmachd, tv[tvidx].data, std::strlen(tv[tvidx].data));
    size_t dlen;
    const unsigned char *digest = _vorn_keyhash_finalize(hmachd, &dlen);
    bool ok = digest != nullptr && dlen == 32 && std::memcmp(digest, expect, 32) == 0;
    _vorn_keyhash_release(hmachd);
    if (!ok) return -1;
  }
  return 0;
}

// Ends the run with a message on standard error.  Standard output goes out
// first, so that with both streams on one file earlier digests stand ahead
// of the message.
[[noreturn, gnu::format(printf, 2, 3)]] void fail(int status, const char *format, ...) {
  std::fflush(stdout);
  va_list ap;
  va_start(ap, format);
  std::vfprintf(stderr, format, ap);
  va_end(ap);
  std::exit(status);
}

// A digest that did not reach its destination must not end in status 0.
void check_output(const char *pgm) {
  if (std::fflush(stdout) != 0 || std::ferror(stdout))
    fail(1, "%s: error writing output: %s\n", pgm, std::strerror(errno));
}

}  // namespace

int main(int argc, char **argv) {
  int last_argc = -1;
  int use_stdin = 0;
  int use_binary = 0;

  const char *pgm = "?";
  if (argc > 0) {
    const char *slash = std::strrchr(argv[0], '/');
    pgm = slash != nullptr ? slash + 1 : argv[0];
    argc--;
    argv++;
  }

  while (argc > 0 && argc != last_argc) {
    last_argc = argc;
    if (std::strcmp(*argv, "--") == 0) {
      argc--;
      argv++;
      break;
    } else if (std::strcmp(*argv, "--version") == 0) {
      std::fputs(version_text, stdout);
      check_output(pgm);
      std::exit(0);
    } else if (std::strcmp(*argv, "--binary") == 0) {
      argc--;
      argv++;
      use_binary = 1;
    }
  }

  if (argc == 0) fail(1, "usage: %s [--binary] key [filename]\n", pgm);

  // Take the key out of the argument list, which every local user can read
  // (/proc/PID/cmdline, ps), and keep a private copy that is wiped at exit.
  size_t keylen = std::strlen(*argv);
  key_copy = static_cast<char *>(std::malloc(keylen > 0 ? keylen : 1));
  if (key_copy == nullptr) fail(1, "%s: can't allocate context: %s\n", pgm, std::strerror(errno));
  key_copy_len = keylen;
  std::atexit(wipe_key);
  std::memcpy(key_copy, *argv, keylen);
  std::memset(*argv, 0, keylen);
  const char *key = key_copy;
  argc--;
  argv++;

  use_stdin = argc == 0;

  if (selftest() != 0) fail(2, "%s: fatal error: self-test failed\n", pgm);

  while (argc > 0 || use_stdin) {
    const char *fname;
    std::FILE *fp;
    if (use_stdin) {
      fname = "-";
      fp = stdin;
    } else {
      fname = *argv;
      fp = std::fopen(fname, "rb");
      if (fp == nullptr) fail(1, "%s: can't open `%s': %s\n", pgm, fname, std::strerror(errno));
    }

    keyhash_context_t hd = _vorn_keyhash_new(key, keylen);
    if (hd == nullptr) fail(1, "%s: can't allocate context: %s\n", pgm, std::strerror(errno));

    size_t n;
    while ((n = std::fread(read_buffer, 1, sizeof read_buffer, fp)) > 0)
      _vorn_keyhash_update(hd, read_buffer, n);
    if (std::ferror(fp)) fail(1, "%s: error reading `%s': %s\n", pgm, fname, std::strerror(errno));
    if (!use_stdin) std::fclose(fp);

    size_t dlen;
    const unsigned char *digest = _vorn_keyhash_finalize(hd, &dlen);
    if (digest == nullptr) fail(1, "%s: error computing HMAC: %s\n", pgm, std::strerror(errno));

    if (use_binary) {
      if (std::fwrite(digest, dlen, 1, stdout) != 1)
        fail(1, "%s: error writing output: %s\n", pgm, std::strerror(errno));
      _vorn_keyhash_release(hd);
    } else {
      for (size_t idx = 0; idx < dlen; idx++) std::printf("%02x", digest[idx]);
      _vorn_keyhash_release(hd);
      if (use_stdin)
        std::putchar('\n');
      else
        std::printf("  %s\n", fname);
    }
    // Each digest is pushed out before the next input, so a failing output
    // stops the run at the first lost digest.
    check_output(pgm);
    if (use_stdin) break;

    argc--;
    argv++;
  }
  return 0;
}
