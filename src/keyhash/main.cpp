// keyhash: prints the HMAC-SHA256 of files, or of standard input, under a
// key given on the command line or read from a file; or checks the files
// named in lists of such digests.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "keyhash.h"
#include "reader.h"

namespace {

constexpr char version_text[] =
    "keyhash (Vornkit) " VORNKIT_VERSION "\n"
    "Copyright (C) 2026 The Vornkit developers.\n"
    "This is free software, released under the MIT License; see the file LICENSE.\n"
    "There is NO WARRANTY, to the extent permitted by law: the software is\n"
    "provided \"as is\", without warranty of any kind.\n";

constexpr char help_text[] =
    "Usage: keyhash [OPTIONS] KEY [FILE]...\n"
    "  or:  keyhash [OPTIONS] --key-file KEYFILE [FILE]...\n"
    "Print the HMAC-SHA256 of each FILE, or of standard input, under the key.\n"
    "With --check, each FILE is a list of digests to check instead.\n"
    "\n"
    "  --binary         Write each digest as its 32 raw bytes\n"
    "  --key-file FILE  Take the key from FILE: all its bytes, a last newline too\n"
    "  --check          Check the files named in the digest lists\n"
    "  --quiet          With --check, leave out the OK lines\n"
    "  --status         With --check, print nothing; the exit status tells\n"
    "  --version        Print version of the program and exit\n"
    "  --help, -h       Display this help and exit\n"
    "  --               End the options: the next argument is the key or a FILE\n";

constexpr size_t digest_size = 32;

// The name of the program in every message: the last component of argv[0].
const char *pgm = "?";

// The key's only copy, once the argument has been blanked or the key file
// read; its first key_copy_len bytes are wiped at exit.
char *key_copy;
size_t key_copy_len;

void wipe(void *p, size_t n) {
  auto *v = static_cast<volatile char *>(p);
  for (size_t i = 0; i < n; i++) v[i] = 0;
}

// The wipe and the free go together, so that what the program frees can
// be seen to hold no key (a copy not made yet is null, of length 0).
void wipe_key() {
  wipe(key_copy, key_copy_len);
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

// A message on standard error.  Standard output goes out first, so that
// with both streams on one file the lines already printed stand ahead of
// the message.
[[gnu::format(printf, 1, 0)]] void vmessage(const char *format, va_list ap) {
  std::fflush(stdout);
  std::vfprintf(stderr, format, ap);
}

[[gnu::format(printf, 1, 2)]] void message(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  vmessage(format, ap);
  va_end(ap);
}

// Ends the run with a message on standard error.
[[noreturn, gnu::format(printf, 2, 3)]] void fail(int status, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  vmessage(format, ap);
  va_end(ap);
  std::exit(status);
}

[[noreturn]] void usage() { fail(1, "usage: %s [--binary] key [filename]\n", pgm); }

// A digest that did not reach its destination must not end in status 0.
void check_output() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout))
    fail(1, "%s: error writing output: %s\n", pgm, std::strerror(errno));
}

// Takes the key from the file at path, every byte of it, into key_copy.
// Plain reads straight into key_copy: a stream would leave a copy of the
// key in its own buffer.  A buffer that is outgrown is wiped before it is
// freed.
void read_key_file(const char *path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail(1, "%s: can't open key file `%s': %s\n", pgm, path, std::strerror(errno));
  size_t capacity = 256;
  key_copy = static_cast<char *>(std::malloc(capacity));
  if (key_copy == nullptr) fail(1, "%s: can't allocate context: %s\n", pgm, std::strerror(errno));
  key_copy_len = 0;
  for (;;) {
    if (key_copy_len == capacity) {
      char *larger =
          capacity <= SIZE_MAX / 2 ? static_cast<char *>(std::malloc(2 * capacity)) : nullptr;
      if (larger == nullptr)
        fail(1, "%s: can't allocate context: %s\n", pgm, std::strerror(ENOMEM));
      std::memcpy(larger, key_copy, key_copy_len);
      wipe(key_copy, key_copy_len);
      std::free(key_copy);
      key_copy = larger;
      capacity *= 2;
    }
    // No signal handler is installed, so a read is never cut short by one.
    const ssize_t n = read(fd, key_copy + key_copy_len, capacity - key_copy_len);
    if (n == 0) break;
    if (n < 0) fail(1, "%s: error reading key file `%s': %s\n", pgm, path, std::strerror(errno));
    key_copy_len += static_cast<size_t>(n);
  }
  close(fd);
}

// Computes the HMAC of everything fp holds into digest.  The one place that
// has the data to be hashed read (by hash_fd, on a thread of its own when
// the input is long), in digest and check mode alike.  Returns 0,
// or -1 with errno set when a read failed; memory running short ends the
// run, as everywhere in the program.
int hash_input(std::FILE *fp, const char *key, size_t keylen,
               unsigned char (&digest)[digest_size]) {
  keyhash_context_t hd = _vorn_keyhash_new(key, keylen);
  if (hd == nullptr) fail(1, "%s: can't allocate context: %s\n", pgm, std::strerror(errno));

  const int read_errno = hash_fd(fileno(fp), hd);
  if (read_errno != 0) {
    _vorn_keyhash_release(hd);
    errno = read_errno;
    return -1;
  }

  const unsigned char *result = _vorn_keyhash_finalize(hd, nullptr);
  if (result == nullptr) fail(1, "%s: error computing HMAC: %s\n", pgm, std::strerror(errno));
  std::memcpy(digest, result, digest_size);
  _vorn_keyhash_release(hd);
  return 0;
}

// A name with a line feed cannot stand as it is on a line of its own.  Such
// a name is written escaped, with a backslash at the start of its line: a
// backslash in it as "\\", a line feed as "\n".  Every other name is
// written exactly as it is.
bool needs_escape(const char *name) { return std::strchr(name, '\n') != nullptr; }

void put_name(const char *name, bool escaped) {
  if (!escaped) {
    std::fputs(name, stdout);
    return;
  }
  for (const char *p = name; *p != '\0'; p++) {
    if (*p == '\\')
      std::fputs("\\\\", stdout);
    else if (*p == '\n')
      std::fputs("\\n", stdout);
    else
      std::putchar(*p);
  }
}

// The text form: the digest in hex, then two spaces and the name, or
// nothing more for standard input (a null fname).
void print_digest_line(const unsigned char (&digest)[digest_size], const char *fname) {
  const bool escaped = fname != nullptr && needs_escape(fname);
  if (escaped) std::putchar('\\');
  for (size_t idx = 0; idx < digest_size; idx++) std::printf("%02x", digest[idx]);
  if (fname == nullptr) {
    std::putchar('\n');
    return;
  }
  std::fputs("  ", stdout);
  put_name(fname, escaped);
  std::putchar('\n');
}

// ---------------------------------------------------------------------------
// Check mode: lists of digests in the text form, read back.

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads one line of a list, its line feed removed: 64 hex digits, two
// spaces and a name, the whole line led by a backslash when the name is
// escaped.  An escaped name is decoded in place.  Returns false for a line
// in any other form, the digest line of standard input (no name) included.
bool parse_digest_line(char *line, size_t len, unsigned char (&expect)[digest_size],
                       const char *&name) {
  if (std::memchr(line, '\0', len) != nullptr) return false;
  char *const end = line + len;
  const bool escaped = len > 0 && line[0] == '\\';
  char *p = escaped ? line + 1 : line;
  if (end - p < static_cast<std::ptrdiff_t>(2 * digest_size + 3)) return false;
  for (size_t i = 0; i < digest_size; i++) {
    const int high = hex_value(p[2 * i]), low = hex_value(p[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    expect[i] = static_cast<unsigned char>(high << 4 | low);
  }
  p += 2 * digest_size;
  if (p[0] != ' ' || p[1] != ' ') return false;
  p += 2;
  name = p;
  if (!escaped) return true;

  char *out = p;
  for (; p < end; p++) {
    if (*p != '\\') {
      *out++ = *p;
    } else if (p + 1 < end && (p[1] == '\\' || p[1] == 'n')) {
      *out++ = p[1] == 'n' ? '\n' : '\\';
      p++;
    } else {
      return false;
    }
  }
  *out = '\0';
  return true;
}

// Every byte is compared whatever the earlier ones gave, so the time taken
// tells nothing about where a forged digest first goes wrong.
bool digests_equal(const unsigned char (&a)[digest_size], const unsigned char (&b)[digest_size]) {
  volatile unsigned char diff = 0;
  for (size_t i = 0; i < digest_size; i++) diff = diff | (a[i] ^ b[i]);
  return diff == 0;
}

struct checker {
  const char *key;
  size_t keylen;
  int quiet;        // leave out the OK lines
  int status_only;  // print nothing at all
  std::uintmax_t malformed = 0, unreadable = 0, mismatched = 0;
  int list_failed = 0;  // a list could not be read, or held no digest line
};

void print_result(const char *name, const char *result) {
  const bool escaped = needs_escape(name);
  if (escaped) std::putchar('\\');
  put_name(name, escaped);
  std::printf(": %s\n", result);
  check_output();
}

void check_file(checker &ck, const char *name, const unsigned char (&expect)[digest_size]) {
  unsigned char digest[digest_size];
  std::FILE *fp = std::fopen(name, "rb");
  const char *failure = "can't open";
  if (fp != nullptr) {
    const int read = hash_input(fp, ck.key, ck.keylen, digest);
    const int read_errno = errno;
    std::fclose(fp);
    errno = read_errno;
    failure = read == 0 ? nullptr : "error reading";
  }
  if (failure != nullptr) {
    ck.unreadable++;
    if (ck.status_only) return;
    message("%s: %s `%s': %s\n", pgm, failure, name, std::strerror(errno));
    print_result(name, "FAILED open or read");
  } else if (!digests_equal(digest, expect)) {
    ck.mismatched++;
    if (!ck.status_only) print_result(name, "FAILED");
  } else if (!ck.quiet && !ck.status_only) {
    print_result(name, "OK");
  }
}

void check_list(checker &ck, std::FILE *list, const char *list_name) {
  char *line = nullptr;
  size_t capacity = 0;
  std::uintmax_t line_number = 0, digest_lines = 0;
  ssize_t n;
  while ((n = getline(&line, &capacity, list)) >= 0) {
    line_number++;
    size_t len = static_cast<size_t>(n);
    if (len > 0 && line[len - 1] == '\n') line[--len] = '\0';
    unsigned char expect[digest_size];
    const char *name;
    if (!parse_digest_line(line, len, expect, name)) {
      ck.malformed++;
      if (!ck.status_only)
        message("%s: `%s', line %ju: not a digest line\n", pgm, list_name, line_number);
      continue;
    }
    digest_lines++;
    check_file(ck, name, expect);
  }
  // getline ends with -1 at the end of the list, on a read error and when
  // memory for the line is short; only the first sets the end indicator.
  const int read_errno = errno;
  std::free(line);
  if (std::ferror(list) || !std::feof(list)) {
    ck.list_failed = 1;
    if (!ck.status_only)
      message("%s: error reading `%s': %s\n", pgm, list_name, std::strerror(read_errno));
  } else if (digest_lines == 0) {
    // An empty list, a truncated one say, must not pass as checked.
    ck.list_failed = 1;
    if (!ck.status_only) message("%s: `%s': no digest lines\n", pgm, list_name);
  }
}

// Checks every list named, or the one on standard input, and returns the
// exit status.
int run_check(checker &ck, int argc, char **argv) {
  if (argc == 0) check_list(ck, stdin, "-");
  for (; argc > 0; argc--, argv++) {
    std::FILE *list = std::fopen(*argv, "r");
    if (list == nullptr) {
      ck.list_failed = 1;
      if (!ck.status_only) message("%s: can't open `%s': %s\n", pgm, *argv, std::strerror(errno));
      continue;
    }
    check_list(ck, list, *argv);
    std::fclose(list);
  }
  if (!ck.status_only) {
    if (ck.malformed == 1) message("%s: warning: 1 line is not a digest line\n", pgm);
    if (ck.malformed > 1)
      message("%s: warning: %ju lines are not digest lines\n", pgm, ck.malformed);
    if (ck.unreadable > 0)
      message("%s: warning: %ju file%s could not be read\n", pgm, ck.unreadable,
              ck.unreadable == 1 ? "" : "s");
    if (ck.mismatched > 0)
      message("%s: warning: %ju file%s did not match\n", pgm, ck.mismatched,
              ck.mismatched == 1 ? "" : "s");
  }
  const bool all_good =
      !ck.list_failed && ck.malformed == 0 && ck.unreadable == 0 && ck.mismatched == 0;
  return all_good ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  int last_argc = -1;
  int use_stdin = 0;
  int use_binary = 0;
  int check = 0, quiet = 0, status_only = 0;
  const char *key_file = nullptr;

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
      check_output();
      std::exit(0);
    } else if (std::strcmp(*argv, "--help") == 0 || std::strcmp(*argv, "-h") == 0) {
      std::fputs(help_text, stdout);
      check_output();
      std::exit(0);
    } else if (std::strcmp(*argv, "--binary") == 0) {
      argc--;
      argv++;
      use_binary = 1;
    } else if (std::strcmp(*argv, "--check") == 0) {
      argc--;
      argv++;
      check = 1;
    } else if (std::strcmp(*argv, "--quiet") == 0) {
      argc--;
      argv++;
      quiet = 1;
    } else if (std::strcmp(*argv, "--status") == 0) {
      argc--;
      argv++;
      status_only = 1;
    } else if (std::strcmp(*argv, "--key-file") == 0) {
      if (argc < 2) usage();
      key_file = argv[1];
      argc -= 2;
      argv += 2;
    }
  }

  // A check writes no digests, and only a check has lines to leave out.
  if (check ? use_binary : quiet || status_only) usage();
  if (key_file == nullptr && argc == 0) usage();

  std::atexit(wipe_key);
  if (key_file != nullptr) {
    read_key_file(key_file);
  } else {
    // Take the key out of the argument list, which every local user can
    // read (/proc/PID/cmdline, ps), and keep a private copy.
    const size_t len = std::strlen(*argv);
    key_copy = static_cast<char *>(std::malloc(len > 0 ? len : 1));
    if (key_copy == nullptr) fail(1, "%s: can't allocate context: %s\n", pgm, std::strerror(errno));
    key_copy_len = len;
    std::memcpy(key_copy, *argv, len);
    std::memset(*argv, 0, len);
    argc--;
    argv++;
  }
  const char *key = key_copy;
  const size_t keylen = key_copy_len;

  use_stdin = argc == 0;

  if (selftest() != 0) fail(2, "%s: fatal error: self-test failed\n", pgm);

  if (check) {
    checker ck{key, keylen, quiet, status_only};
    return run_check(ck, argc, argv);
  }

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

    unsigned char digest[digest_size];
    if (hash_input(fp, key, keylen, digest) != 0)
      fail(1, "%s: error reading `%s': %s\n", pgm, fname, std::strerror(errno));
    if (!use_stdin) std::fclose(fp);

    if (use_binary) {
      if (std::fwrite(digest, digest_size, 1, stdout) != 1)
        fail(1, "%s: error writing output: %s\n", pgm, std::strerror(errno));
    } else {
      print_digest_line(digest, use_stdin ? nullptr : fname);
    }
    // Each digest is pushed out before the next input, so a failing output
    // stops the run at the first lost digest.
    check_output();
    if (use_stdin) break;

    argc--;
    argv++;
  }
  return 0;
}
