// keyhash: prints the HMAC-SHA256 of files, or of standard input, under a
// key given on the command line or read from a file; or checks the files
// named in lists of such digests.  This file holds the options and the
// digest loop; the other concerns have files of their own.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "check.h"
#include "diag.h"
#include "digest_list.h"
#include "inputs.h"
#include "key.h"
#include "reader.h"
#include "selftest.h"
#include "texts.h"

namespace {

// What the options ask for.
struct options {
  int use_binary = 0;
  int check = 0, quiet = 0, status_only = 0;
  const char *key_file = nullptr;
  input_options inputs;
};

[[noreturn]] void print_and_exit(const char *text) {
  std::fputs(text, stdout);
  check_output();
  std::exit(0);
}

// Reads the options before the key, each a whole argument, and drops them
// from argc and argv.  The first argument that is none of them ends the
// options without being taken, so that it becomes the key.
options parse_options(int &argc, char **&argv) {
  options o;
  int last_argc = -1;
  while (argc > 0 && argc != last_argc) {
    last_argc = argc;
    if (std::strcmp(*argv, "--") == 0) {
      argc--;
      argv++;
      break;
    } else if (std::strcmp(*argv, "--version") == 0) {
      print_and_exit(version_text);
    } else if (std::strcmp(*argv, "--help") == 0 || std::strcmp(*argv, "-h") == 0) {
      print_and_exit(help_text);
    } else if (std::strcmp(*argv, "--binary") == 0) {
      argc--;
      argv++;
      o.use_binary = 1;
    } else if (std::strcmp(*argv, "--check") == 0) {
      argc--;
      argv++;
      o.check = 1;
    } else if (std::strcmp(*argv, "--quiet") == 0) {
      argc--;
      argv++;
      o.quiet = 1;
    } else if (std::strcmp(*argv, "--status") == 0) {
      argc--;
      argv++;
      o.status_only = 1;
    } else if (std::strcmp(*argv, "--key-file") == 0) {
      if (argc < 2) usage();
      o.key_file = argv[1];
      argc -= 2;
      argv += 2;
    } else if (std::strcmp(*argv, "--progress") == 0) {
      argc--;
      argv++;
      o.inputs.progress = true;
    } else if (std::strncmp(*argv, "--jobs", 6) == 0 && ((*argv)[6] == '\0' || (*argv)[6] == '=')) {
      const bool joined = (*argv)[6] == '=';
      if (!parse_jobs(joined ? *argv + 7 : argc > 1 ? argv[1] : nullptr, o.inputs.jobs)) usage();
      argc -= joined ? 1 : 2;
      argv += joined ? 1 : 2;
    }
  }
  return o;
}

// Writes one digest, as raw bytes or as a line with the name (none for
// standard input).  Each digest is pushed out before the next input, so a
// failing output stops the run at the first lost digest.
void write_digest(const unsigned char (&digest)[digest_size], const char *fname, int use_binary) {
  if (use_binary) {
    if (std::fwrite(digest, digest_size, 1, stdout) != 1)
      fail(1, "%s: error writing output: %s\n", pgm, std::strerror(errno));
  } else {
    print_digest_line(digest, fname);
  }
  check_output();
}

// A named file's turn: its digest, or the message that ends the run.
bool write_named(void *ctx, const char *name, const unsigned char (&)[digest_size],
                 const input_result &r) {
  errno = r.error;
  if (r.outcome == input_result::open_failed) {
    message("%s: can't open `%s': %s\n", pgm, name, std::strerror(errno));
    return false;
  }
  if (r.outcome == input_result::read_failed) {
    message("%s: error reading `%s': %s\n", pgm, name, std::strerror(errno));
    return false;
  }
  write_digest(r.digest, name, *static_cast<const int *>(ctx));
  return true;
}

// Hashes each named file, or standard input when there is none, and
// writes its digest; the first failure ends the run.
int run_digests(key_bytes key, const options &o, int argc, char **argv) {
  if (argc == 0) {
    unsigned char digest[digest_size];
    if (hash_input(stdin, key, digest) != 0)
      fail(1, "%s: error reading `%s': %s\n", pgm, "-", std::strerror(errno));
    write_digest(digest, nullptr, o.use_binary);
    return 0;
  }
  int use_binary = o.use_binary;
  inputs *q = inputs_start(key, o.inputs, write_named, &use_binary);
  if (q == nullptr) fail(1, "%s: can't allocate context: %s\n", pgm, std::strerror(ENOMEM));
  inputs_expect(q, argv, static_cast<size_t>(argc));
  static constexpr unsigned char no_digest[digest_size] = {};
  for (; argc > 0; argc--, argv++)
    if (!inputs_add(q, *argv, no_digest)) break;
  return inputs_finish(q) ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc > 0) {
    const char *slash = std::strrchr(argv[0], '/');
    pgm = slash != nullptr ? slash + 1 : argv[0];
    argc--;
    argv++;
  }
  const options o = parse_options(argc, argv);

  // A check writes no digests, and only a check has lines to leave out.
  if (o.check ? o.use_binary : o.quiet || o.status_only) usage();
  if (o.key_file == nullptr && argc == 0) usage();

  std::atexit(wipe_key);
  key_bytes key;
  if (o.key_file != nullptr) {
    key = read_key_file(o.key_file);
  } else {
    key = take_key_argument(*argv);
    argc--;
    argv++;
  }

  if (selftest() != 0) fail(2, "%s: fatal error: self-test failed\n", pgm);

  if (o.check) {
    checker ck{key, o.quiet, o.status_only, o.inputs};
    return run_check(ck, argc, argv);
  }
  return run_digests(key, o, argc, argv);
}
