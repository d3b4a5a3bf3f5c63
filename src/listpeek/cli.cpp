// listpeek: the command line. The option flags, the options that end the run
// with a fixed text (texts.h), the values of --skip and --length, and the
// loop over the inputs, which hands each one to the dump or to check mode,
// ends once the window of an aimed dump is past, and folds the results into
// the exit status.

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
#include "window.h"

namespace listpeek {

int verbose;
int decimal;
int assume_hex;
int advanced;
int check;
uint64_t max_errors;
uint64_t skip_offset;
uint64_t dump_length = to_the_end;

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

// Whether `arg` is the option --NAME, which takes a value, in either form.
bool is_option_with_value(const char *arg, const char *name) {
  const size_t n = std::strlen(name);
  return std::strncmp(arg, name, n) == 0 && (arg[n] == '\0' || arg[n] == '=');
}

// The value of the option --NAME in `argv[0]`: what follows its equals sign,
// or else the next argument, which is then consumed. A missing value ends the
// run with the usage text.
const char *option_value(const char *name, int &argc, char **&argv) {
  const char *rest = argv[0] + std::strlen(name);
  if (*rest == '=') return rest + 1;
  if (argc < 2) {
    logit("option %s needs a value\n", name);
    print_usage();
  }
  --argc;
  ++argv;
  return argv[0];
}

// An offset or a count: decimal digits, or hex digits after 0x, up to 2^63.
// Anything else, a sign or white space included, ends the run with the
// usage text.
uint64_t count_value(const char *name, const char *text) {
  const bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const unsigned base = hex ? 16 : 10;
  const char *p = hex ? text + 2 : text;
  uint64_t v = 0;
  bool too_big = false;
  for (; *p; ++p) {
    const int d = hexdigit_value(static_cast<unsigned char>(*p));
    if (d < 0 || static_cast<unsigned>(d) >= base) break;
    too_big = too_big || v > ((uint64_t{1} << 63) - static_cast<unsigned>(d)) / base;
    v = v * base + static_cast<unsigned>(d);
  }
  if (*p != '\0' || p == text || (hex && p == text + 2)) {
    logit("invalid value `%s' for %s: not a decimal or 0x hex number\n", text, name);
    print_usage();
  }
  if (too_big) {
    logit("invalid value `%s' for %s: beyond 2^63\n", text, name);
    print_usage();
  }
  return v;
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
  skip_offset = 0;
  dump_length = to_the_end;
  bool aimed = false;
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
    else if (is_option_with_value(arg, "--skip")) {
      skip_offset = count_value("--skip", option_value("--skip", argc, argv));
      aimed = true;
    } else if (is_option_with_value(arg, "--length")) {
      dump_length = count_value("--length", option_value("--length", argc, argv));
      aimed = true;
    } else if (is_option_with_value(arg, "--max-errors")) {
      max_errors = count_value("--max-errors", option_value("--max-errors", argc, argv));
    } else {
      print_usage();
    }
    --argc;
    ++argv;
  }
  if (check && aimed) {
    logit("--skip and --length aim the dump; they do not apply to --check\n");
    print_usage();
  }

  // A limit was given when max_errors holds a value, which is at most 2^63.
  if (max_errors != UINT64_MAX && !check) {
    logit("--max-errors is for --check only\n");
    print_usage();
  }

  // Once the window of an aimed dump is past, the inputs left are not read.
  if (!argc) {
    rc = window_past() ? 0 : process(stdin, "-");
  } else {
    rc = 0;
    for (; argc && !window_past(); --argc, ++argv) {
      fp = std::fopen(argv[0], "rb");
      if (!fp) {
        if (check)
          check_cant_open(argv[0], errno);
        else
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
