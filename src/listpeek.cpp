// listpeek: a debugging aid for S-expressions.
//
// The input is shown as a running hex dump, 16 bytes a line. A small
// byte-at-a-time scanner follows the S-expression syntax (canonical and
// advanced forms) over the same bytes and marks every structural event
// (with --verbose) and every error with a caret under the very byte that
// caused it. Errors never stop the scan.
//
// The program keeps no heap state: the dump line, the option flags and the
// scanner's few variables are all fixed in size, so memory stays constant
// however large the input is.

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// ---------------------------------------------------------------------------
// Options, set once by the option loop and read everywhere after.

int verbose;     // print control lines
int decimal;     // decimal offsets instead of hexadecimal
int assume_hex;  // the input is a hex dump of the bytes
int advanced;    // suppress control lines even with --verbose

// ---------------------------------------------------------------------------
// Diagnostics and the fixed texts.

void logit(const char *format, ...) __attribute__((format(printf, 1, 2)));

void logit(const char *format, ...) {
  // Dump lines written before this message must come first when both
  // streams go to one terminal or file.
  std::fflush(stdout);
  std::fputs("listpeek: ", stderr);
  va_list ap;
  va_start(ap, format);
  std::vfprintf(stderr, format, ap);
  va_end(ap);
  std::putc('\n', stderr);
}

// A dump that could not be written is lost data, so a failing standard
// output must never end in a successful exit status.
void check_output(void) {
  errno = 0;
  const bool flush_failed = std::fflush(stdout) != 0;
  const int err = flush_failed ? errno : 0;
  if (flush_failed || std::ferror(stdout)) {
    logit("error writing output: %s\n", std::strerror(err != 0 ? err : EIO));
    std::exit(1);
  }
}

constexpr const char version_text[] =
    "listpeek (Vornkit) 1.5.2\n"
    "Copyright (C) 2026 The Vornkit developers.\n"
    "This is free software, released under the MIT License; see the file LICENSE.\n"
    "There is NO WARRANTY, to the extent permitted by law: the software is\n"
    "provided \"as is\", without warranty of any kind.\n";

constexpr const char help_text[] =
    "\n"
    "Usage: listpeek [OPTIONS] [file]\n"
    "Debug tool for S-expressions\n"
    "\n"
    "  --decimal     Print offsets using decimal notation\n"
    "  --assume-hex  Assume input is a hex dump\n"
    "  --advanced    Print file in advanced format\n"
    "  --verbose     Show what we are doing\n"
    "  --version     Print version of the program and exit\n"
    "  --help        Display this help and exit\n"
    "\n"
    "Please report bugs to <bugs@vornkit.org>.\n";

[[noreturn]] void print_version(int with_help) {
  std::fputs(version_text, stdout);
  if (with_help) std::fputs(help_text, stdout);
  check_output();
  std::exit(0);
}

[[noreturn]] void print_usage(void) {
  std::fputs("usage: listpeek [OPTIONS] NBYTES\n"
             "       (use --help to display options)\n",
             stderr);
  std::exit(1);
}

// ---------------------------------------------------------------------------
// Input reader: raw bytes, or bytes decoded from a hex dump.

// Value of a hex digit character, or -1 for any other byte.
int hexdigit_value(int c) {
  if (c >= '0' && c <= '9') return c - 0x30;
  if (c >= 'A' && c <= 'F') return c - 0x37;
  if (c >= 'a' && c <= 'f') return c - 0x57;
  return -1;
}

// Only these four separate the digit pairs of a hex dump; vertical tab and
// form feed are not accepted there.
bool hexinput_space(int c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

int my_getc(FILE *fp) {
  if (!assume_hex) return std::getc(fp);

  int c1;
  do c1 = std::getc(fp);
  while (hexinput_space(c1));
  if (c1 == EOF) return -1;
  if (hexdigit_value(c1) < 0) {
    logit("non hex-digit encountered\n");
    return -1;
  }

  int c2;
  do c2 = std::getc(fp);
  while (hexinput_space(c2));
  if (c2 == EOF) {
    logit("error reading second hex nibble\n");
    return -1;
  }
  if (hexdigit_value(c2) < 0) {
    logit("second hex nibble is not a hex-digit\n");
    return -1;
  }
  return hexdigit_value(c1) * 16 + hexdigit_value(c2);
}

// ---------------------------------------------------------------------------
// Hex dump display.
//
// The pending line collects up to 16 bytes. A cursor under a byte prints the
// pending line at once; the dump then continues on a new line at the next
// column, with the columns already shown left blank, so every byte keeps its
// column and annotations appear in input order.

constexpr int line_width = 16;

std::array<unsigned char, line_width> databuffer;
int databufferlen;            // columns in use, skipped ones included
int skipdatabufferlen;        // leading columns already shown on an earlier line
unsigned long databufferoffset;  // bytes shown in hex so far, over all inputs
int nbytesprinted;            // columns of the dump line printed last

bool shows_as_itself(unsigned char b) { return b >= 0x20 && b <= 0x7e && b != '|'; }

void flushdatabuffer(void) {
  if (databufferlen == 0) return;
  nbytesprinted = 0;
  std::printf(decimal ? "%08lu " : "%08lx ", databufferoffset);
  int i = 0;
  for (; i < databufferlen; ++i) {
    if (i == 8) std::putchar(' ');
    if (i < skipdatabufferlen) {
      std::fputs("   ", stdout);
    } else {
      std::printf(" %02x", databuffer[static_cast<size_t>(i)]);
      ++databufferoffset;
    }
    ++nbytesprinted;
  }
  for (; i < line_width; ++i) {
    if (i == 8) std::putchar(' ');
    std::fputs("   ", stdout);
  }
  std::fputs("  |", stdout);
  for (i = 0; i < databufferlen; ++i) {
    const unsigned char b = databuffer[static_cast<size_t>(i)];
    std::putchar(i < skipdatabufferlen ? ' ' : shows_as_itself(b) ? b : '.');
  }
  std::fputs("|\n", stdout);
  databufferlen = 0;
  skipdatabufferlen = 0;
}

void addrawdata(int c) {
  if (databufferlen >= line_width) flushdatabuffer();
  databuffer[static_cast<size_t>(databufferlen++)] = static_cast<unsigned char>(c);
}

// Prints the pending line and a cursor line under its last byte, without the
// final newline; `both` also marks the byte in the text column.
void printcursor(int both) {
  flushdatabuffer();
  std::printf("%8s ", "");
  for (int i = 0; i < line_width; ++i) {
    if (i == 8) std::putchar(' ');
    if (i + 1 == nbytesprinted) {
      std::fputs(" ^ ", stdout);
      if (!both) break;
    } else {
      std::fputs("   ", stdout);
    }
  }
  if (both) std::printf("   %*s^", nbytesprinted - 1, "");
  skipdatabufferlen = databufferlen = nbytesprinted;
}

void printerr(const char *text) {
  printcursor(1);
  std::printf("\n          Error: %s\n", text);
}

void printctl(const char *text) {
  if (!verbose || advanced) return;
  printcursor(0);
  std::printf("%s\n", text);
}

void printchr(int c) { std::putchar(c); }

// Hooks for the contents of a data item. The dump shows the raw bytes
// already, so nothing is kept.
void init_data(void) {}
void push_data(int) {}
void flush_data(void) {}

// ---------------------------------------------------------------------------
// S-expression scanner.

enum scan_state {
  INIT_STATE,  // between items
  IN_NUMBER,   // digits of a length prefix
  PRE_DATA,    // after "N:", the next byte is the first data byte
  IN_DATA,     // verbatim data, counted down
  IN_STRING,   // quoted string
  IN_ESCAPE,   // after a backslash in a quoted string
  IN_OCT_ESC,  // digits of an octal escape
  IN_HEX_ESC,  // digits of a \x escape
  CR_ESC,      // after an escaped carriage return
  LF_ESC,      // after an escaped line feed
  IN_HEXFMT,   // #hex literal#
  IN_BASE64,   // |base64 literal|
};

constexpr char tokenchars[] =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-./_:*+=";
static_assert(sizeof tokenchars == 71);

// Membership in `tokenchars` as a 256-entry table, built at compile time so
// the per-byte test is a single load (and the NUL terminator is no member).
constexpr std::array<bool, 256> tokenchar_table = [] {
  std::array<bool, 256> t{};
  for (size_t i = 0; i + 1 < sizeof tokenchars; ++i) t[static_cast<unsigned char>(tokenchars[i])] = true;
  return t;
}();

bool is_tokenchar(int c) { return c >= 0 && c <= 255 && tokenchar_table[static_cast<size_t>(c)]; }

int whitespace_p(int c) {
  return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ';
}

bool is_octdigit(int c) { return c >= '0' && c <= '7'; }

// One character value per escape letter after a backslash; 0 means "not a
// single-character escape".
constexpr std::array<unsigned char, 256> escape_table = [] {
  std::array<unsigned char, 256> t{};
  t['b'] = 0x08;
  t['t'] = 0x09;
  t['v'] = 0x0b;
  t['n'] = 0x0a;
  t['f'] = 0x0c;
  t['r'] = 0x0d;
  t['"'] = '"';
  t['\''] = '\'';
  t['\\'] = '\\';
  return t;
}();

int32_t parse_and_print(FILE *fp) {
  int32_t c;
  int32_t tokenc = 0;
  int32_t hexcount = 0;
  int32_t disphint = 0;
  uint64_t datalen = 0;
  unsigned char quote_buf[10];
  int32_t quote_idx = 0;
  scan_state state = INIT_STATE;
  uint64_t tmp;

  // Bytes that begin a literal act the same whether they come between
  // items or straight after a length prefix.
  auto open_literal = [&]() -> bool {
    switch (c) {
      case '"':
        state = IN_STRING;
        printctl("beginstring");
        init_data();
        return true;
      case '#':
        state = IN_HEXFMT;
        hexcount = 0;
        printctl("beginhex");
        init_data();
        return true;
      case '|':
        state = IN_BASE64;
        printctl("beginbase64");
        init_data();
        return true;
      default:
        return false;
    }
  };

  while ((c = my_getc(fp)) != -1) {
    addrawdata(c);

    switch (state) {
      case INIT_STATE:
        if (tokenc) {
          if (is_tokenchar(c)) {
            printchr(c);
            break;
          }
          tokenc = 0;
        }
        if (c == '(' || c == ')') {
          if (disphint) {
            printerr("unmatched display hint");
            disphint = 0;
          }
          printctl(c == '(' ? "open" : "close");
        } else if (open_literal()) {
        } else if (c == '[') {
          if (disphint) printerr("nested display hint");
          disphint = '[';
        } else if (c == ']') {
          if (!disphint) printerr("no open display hint");
          disphint = 0;
        } else if (c == '0') {
          printerr("zero prefixed length");
          state = IN_NUMBER;
          datalen = 0;
        } else if (c >= '1' && c <= '9') {
          state = IN_NUMBER;
          datalen = static_cast<uint64_t>(c - '0');
        } else if (is_tokenchar(c)) {
          printchr(c);
          tokenc = c;
        } else if (whitespace_p(c)) {
        } else if (c == '{') {
          printerr("rescanning is not supported");
        } else if (c == '&' || c == '\\') {
          printerr("reserved punctuation detected");
        } else {
          printerr("bad character detected");
        }
        break;

      case IN_NUMBER:
        if (c >= '0' && c <= '9') {
          const auto d = static_cast<uint64_t>(c - '0');
          if (datalen > (UINT64_MAX - d) / 10) {
            printerr("overflow in data length");
            state = INIT_STATE;
            datalen = 0;
          } else {
            tmp = datalen * 10 + d;
            datalen = tmp;
          }
        } else if (c == ':') {
          if (datalen == 0) {
            printerr("no data length");
            state = INIT_STATE;
          } else {
            state = PRE_DATA;
          }
        } else if (open_literal()) {
        } else {
          printerr("invalid length specification");
        }
        break;

      case PRE_DATA:
        state = IN_DATA;
        printctl("begindata");
        init_data();
        [[fallthrough]];
      case IN_DATA:
        push_data(c);
        if (--datalen == 0) {
          state = INIT_STATE;
          printctl("enddata");
          flush_data();
        }
        break;

      case IN_STRING:
        if (c == '"') {
          printctl("endstring");
          flush_data();
          state = INIT_STATE;
        } else if (c == '\\') {
          state = IN_ESCAPE;
        } else {
          push_data(c);
        }
        break;

      case IN_ESCAPE:
        if (escape_table[static_cast<size_t>(c)]) {
          push_data(escape_table[static_cast<size_t>(c)]);
          state = IN_STRING;
        } else if (is_octdigit(c)) {
          quote_idx = 0;
          quote_buf[quote_idx++] = static_cast<unsigned char>(c);
          state = IN_OCT_ESC;
        } else if (c == 'x') {
          quote_idx = 0;
          state = IN_HEX_ESC;
        } else if (c == '\r') {
          state = CR_ESC;
        } else if (c == '\n') {
          state = LF_ESC;
        } else {
          printerr("invalid escape sequence");
          state = IN_STRING;
        }
        break;

      case IN_OCT_ESC:
        if (is_octdigit(c) && quote_idx < 3) {
          quote_buf[quote_idx++] = static_cast<unsigned char>(c);
          if (quote_idx == 3) {
            push_data((quote_buf[0] - '0') * 64 + (quote_buf[1] - '0') * 8 + (quote_buf[2] - '0'));
            state = IN_STRING;
          }
        } else {
          state = IN_STRING;
        }
        break;

      case IN_HEX_ESC:
        if (hexdigit_value(c) >= 0 && quote_idx < 2) {
          quote_buf[quote_idx++] = static_cast<unsigned char>(c);
          if (quote_idx == 2) {
            push_data(hexdigit_value(quote_buf[0]) * 16 + hexdigit_value(quote_buf[1]));
            state = IN_STRING;
          }
        } else {
          state = IN_STRING;
        }
        break;

      case CR_ESC:
      case LF_ESC:
        // The byte after an escaped line end is dropped, whatever it is.
        state = IN_STRING;
        break;

      case IN_HEXFMT:
        if (hexdigit_value(c) >= 0) {
          push_data(c);
          ++hexcount;
        } else if (c == '#') {
          if (hexcount % 2) printerr("odd number of hex digits");
          printctl("endhex");
          flush_data();
          state = INIT_STATE;
        } else if (!whitespace_p(c)) {
          printerr("bad hex character");
        }
        break;

      case IN_BASE64:
        if (c == '|') {
          printctl("endbase64");
          flush_data();
          state = INIT_STATE;
        } else {
          push_data(c);
        }
        break;

      default:
        logit("invalid state %d detected", static_cast<int>(state));
        std::exit(1);
    }
  }

  // Keep the reason of a failed read; printing the last line may change errno.
  const int read_errno = errno;
  flushdatabuffer();
  if (std::ferror(fp)) {
    logit("error reading input: %s\n", std::strerror(read_errno));
    return -1;
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  int rc;
  FILE *fp;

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
    else
      print_usage();
    --argc;
    ++argv;
  }

  if (!argc) {
    rc = parse_and_print(stdin);
  } else {
    rc = 0;
    for (; argc; --argc, ++argv) {
      fp = std::fopen(argv[0], "rb");
      if (!fp) {
        logit("can't open `%s': %s\n", argv[0], std::strerror(errno));
        rc = 1;
        continue;
      }
      if (parse_and_print(fp)) rc = 1;
      std::fclose(fp);
      check_output();
    }
  }
  check_output();
  return rc ? 1 : 0;
}
