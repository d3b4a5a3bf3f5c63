// listpeek: the command line. The option flags, the options that end the run
// with a fixed text (texts.h), and the loop over the inputs, which hands each one to
// the dump or to check mode and folds the results into the exit status.

#include "cli.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "check/check.h"
#include "dump.h"
#include "io.h"
#include "options.h"
#include "texts.h"

namespace listpeek {

int verbose;
int decimal;
int assume_hex;
int advanced;
int check;
uint64_t max_errors;

namespace {

[[noreturn]] void print_version(int with_help) {
  out_text(version_text);
  if (with_help) out_text(help_text);
  check_output();
  std::exit(0);
}

[[noreturn]] void print_usage(void) {
  std::fputs(usage_text, stderr);
  std::exit(1);
}

// One input, dumped or checked.
int32_t process(FILE *fp, const char *name) {
  return check ? check_file(fp, name) : parse_and_print(fp);
}

}  // namespace

int run(int argc, char **argv) {
  int rc;
  FILE *fp;

  verbose = decimal = assume_hex = advanced = check = 0;
  max_errors = UINT64_MAX;
  output_reset(isatty(1));
  display_reset();
  check_reset();

  if (argc) {
    --argc;
    ++argv;
  }
  while (argc && argv[0][0] == '-' && argv[0][1] == '-') {
    const char *arg = argv[0];
    if (arg[2] == '\0') {
      --argc;
      ++argv;
      break;
    }
    if (!std::strcmp(arg, "--version")) print_version(0);
    if (!std::strcmp(arg, "--help")) print_version(1);
    if (!std::strcmp(arg, "--verbose"))
      verbose = 1;
    else if (!std::strcmp(arg, "--decimal"))
      decimal = 1;
    else if (!std::strcmp(arg, "--assume-hex"))
      assume_hex = 1;
    else if (!std::strcmp(arg, "--advanced"))
      advanced = 1;
    else if (!std::strcmp(arg, "--check"))
      check = 1;
    else
      print_usage();
    --argc;
    ++argv;
  }

  if (!argc) {
    rc = process(stdin, "-");
  } else {
    rc = 0;
    for (; argc; --argc, ++argv) {
      fp = std::fopen(argv[0], "rb");
      if (!fp) {
        logit("can't open `%s': %s\n", argv[0], std::strerror(errno));
        rc = 1;
        continue;
      }
      if (process(fp, argv[0])) rc = 1;
      std::fclose(fp);
      check_output();
    }
  }
  check_output();
  // In check mode 1 means "errors found", so an input that could not be
  // read at all needs a status of its own.
  if (check) return rc ? 2 : check_errors ? 1 : 0;
  return rc ? 1 : 0;
}

}  // namespace listpeek
