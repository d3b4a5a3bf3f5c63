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
    }
  }
  return o;
}

// Hashes each named file, or standard input when there is none, and
// writes its digest; the first failure ends the run.
int run_digests(key_bytes key, int use_binary, int argc, char **argv) {
  const int use_stdin = argc == 0;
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
    if (hash_input(fp, key, digest) != 0)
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
    checker ck{key, o.quiet, o.status_only};
    return run_check(ck, argc, argv);
  }
  return run_digests(key, o.use_binary, argc, argv);
}
