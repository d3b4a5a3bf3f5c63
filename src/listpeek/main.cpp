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

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace {

// ---------------------------------------------------------------------------
// Options, set once by the option loop and read everywhere after.

int verbose;     // print control lines
int decimal;     // decimal offsets instead of hexadecimal
int assume_hex;  // the input is a hex dump of the bytes
int advanced;    // suppress control lines even with --verbose
int check;       // no dump: one line per error, with its file, line and column

// ---------------------------------------------------------------------------
// Standard output.
//
// Everything for standard output is collected in one buffer and written with
// write(2) in large pieces: a dump prints about five bytes for every byte it
// reads, so per-character stdio calls would dominate the run time. A failed
// write is remembered; the callers turn it into a diagnostic and exit status.

std::array<char, 1 << 16> outbuf;
size_t outlen;
int out_errno;         // first write error, or 0
bool out_interactive;  // standard output is a terminal: show lines as input arrives

void out_flush(void) {
  size_t done = 0;
  while (done < outlen && out_errno == 0) {
    const ssize_t n = write(1, outbuf.data() + done, outlen - done);
    if (n > 0)
      done += static_cast<size_t>(n);
    else if (n == 0)
      out_errno = EIO;  // no progress and no reason: do not spin
    else if (errno != EINTR)
      out_errno = errno;
  }
  outlen = 0;
}

void check_output(void);

// Room for `n` more bytes, written in place by the caller and then counted
// with out_commit; dump lines are formatted straight into the buffer. Every
// piece of output is far smaller than the buffer.
char *out_reserve(size_t n) {
  if (n > outbuf.size() - outlen) check_output();
  return outbuf.data() + outlen;
}

void out_commit(const char *end) { outlen = static_cast<size_t>(end - outbuf.data()); }

void out_write(const char *p, size_t n) {
  char *dest = out_reserve(n);
  std::memcpy(dest, p, n);
  outlen += n;
}

void out_text(const char *text) { out_write(text, std::strlen(text)); }

void out_char(char ch) {
  if (outlen == outbuf.size()) check_output();
  outbuf[outlen++] = ch;
}

// ---------------------------------------------------------------------------
// Diagnostics and the fixed texts.

void logit(const char *format, ...) __attribute__((format(printf, 1, 2)));

void logit(const char *format, ...) {
  // Dump lines written before this message must come first when both
  // streams go to one terminal or file.
  out_flush();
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
  out_flush();
  if (out_errno != 0) {
    const int err = out_errno;
    out_errno = 0;  // the diagnostic itself flushes standard output again
    logit("error writing output: %s\n", std::strerror(err));
    std::exit(check ? 2 : 1);
  }
}

constexpr const char version_text[] =
    "listpeek (Vornkit) " VORNKIT_VERSION "\n"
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
    "  --check       Only list the errors, as FILE:LINE:COLUMN: TEXT\n"
    "  --version     Print version of the program and exit\n"
    "  --help        Display this help and exit\n"
    "\n"
    "Please report bugs to <bugs@vornkit.org>.\n";

[[noreturn]] void print_version(int with_help) {
  out_text(version_text);
  if (with_help) out_text(help_text);
  check_output();
  std::exit(0);
}

[[noreturn]] void print_usage(void) {
  std::fputs(
      "usage: listpeek [OPTIONS] NBYTES\n"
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

// The bytes of the input being scanned are read in large pieces with
// read(2) rather than one locked getc() at a time. A piece is whatever one
// read returns, so a terminal or pipe is dumped as its data arrives.
struct input_buffer {
  std::array<unsigned char, 1 << 16> data;
  size_t pos;
  size_t len;
  int fd;
  int err;  // errno of a failed read, or 0
  bool eof;
  bool malformed;  // a hex dump ended at a malformed pair
};
input_buffer in;

void input_start(FILE *fp) {
  in.fd = fileno(fp);
  in.pos = in.len = 0;
  in.err = 0;
  in.eof = false;
  in.malformed = false;
}

[[gnu::noinline]] int input_refill(void) {
  if (in.eof) return -1;
  if (out_interactive) out_flush();
  for (;;) {
    const ssize_t n = read(in.fd, in.data.data(), in.data.size());
    if (n > 0) {
      in.pos = 0;
      in.len = static_cast<size_t>(n);
      return in.data[in.pos++];
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) in.err = errno;
    in.eof = true;
    return -1;
  }
}

inline int input_getc(void) { return in.pos < in.len ? in.data[in.pos++] : input_refill(); }

int my_getc(FILE *) {
  if (!assume_hex) return input_getc();

  int c1;
  do c1 = input_getc();
  while (hexinput_space(c1));
  if (c1 == -1) return -1;
  if (hexdigit_value(c1) < 0) {
    logit("non hex-digit encountered\n");
    in.malformed = true;
    return -1;
  }

  int c2;
  do c2 = input_getc();
  while (hexinput_space(c2));
  if (c2 == -1) {
    logit("error reading second hex nibble\n");
    in.malformed = true;
    return -1;
  }
  if (hexdigit_value(c2) < 0) {
    logit("second hex nibble is not a hex-digit\n");
    in.malformed = true;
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
int databufferlen;               // columns in use, skipped ones included
int skipdatabufferlen;           // leading columns already shown on an earlier line
unsigned long databufferoffset;  // bytes shown in hex so far, over all inputs
int nbytesprinted;               // columns of the dump line printed last
size_t offsetwidth;              // characters of that line's offset field, its space included

// Lines are assembled from tables into one local buffer and handed to the
// output in one piece.
constexpr std::array<char, 512> hexpairs = [] {
  std::array<char, 512> t{};
  constexpr char digits[] = "0123456789abcdef";
  for (size_t b = 0; b < 256; ++b) {
    t[2 * b] = digits[b >> 4];
    t[2 * b + 1] = digits[b & 15];
  }
  return t;
}();

// The text column shows printable ASCII as itself, except '|', which would
// read as the column's own border.
constexpr std::array<char, 256> textchars = [] {
  std::array<char, 256> t{};
  for (size_t b = 0; b < 256; ++b)
    t[b] = (b >= 0x20 && b <= 0x7e && b != '|') ? static_cast<char>(b) : '.';
  return t;
}();

// Position of a column's three characters within the hex area: the gap of
// one space before column 8 is part of the layout.
constexpr size_t column_pos(int i) { return 3 * static_cast<size_t>(i) + (i >= 8 ? 1 : 0); }
constexpr size_t hex_area = 49;
constexpr size_t offset_field_max = 21;  // 20 decimal digits and a space

// Writes the offset field: at least eight digits, zero-filled, and a space.
char *put_offset(char *p, unsigned long v) {
  char digits[20];
  size_t n = 0;
  if (decimal) {
    do digits[n++] = static_cast<char>('0' + v % 10);
    while ((v /= 10) != 0);
  } else {
    do digits[n++] = hexpairs[2 * (v & 15) + 1];
    while ((v >>= 4) != 0);
  }
  for (; n < 8; ++n) digits[n] = '0';
  while (n) *p++ = digits[--n];
  *p++ = ' ';
  return p;
}

void flushdatabuffer(void) {
  if (databufferlen == 0) return;
  char *const line = out_reserve(offset_field_max + hex_area + 3 + line_width + 2);
  char *p;
  const unsigned long off = databufferoffset;
  if (!decimal && off <= 0xffffffffUL) {
    // The usual eight hex digits, two at a time.
    for (int k = 0; k < 4; ++k)
      std::memcpy(line + 2 * k, &hexpairs[2 * ((off >> (24 - 8 * k)) & 0xff)], 2);
    line[8] = ' ';
    p = line + 9;
  } else {
    p = put_offset(line, off);
  }
  const char *const hex_start = p;

  const int skip = skipdatabufferlen;
  const int len = databufferlen;
  const unsigned char *bytes = databuffer.data();
  if (skip == 0 && len == line_width) {
    // A full line, by far the most common: fixed positions throughout.
    for (int i = 0; i < line_width; ++i) {
      char *cell = p + column_pos(i);
      cell[0] = ' ';
      std::memcpy(cell + 1, &hexpairs[2 * bytes[i]], 2);
    }
    p[24] = ' ';
    std::memcpy(p + hex_area, "  |", 3);
    p += hex_area + 3;
    for (int i = 0; i < line_width; ++i) p[i] = textchars[bytes[i]];
    p += line_width;
  } else {
    std::memset(p, ' ', hex_area + 2);
    for (int i = skip; i < len; ++i) std::memcpy(p + column_pos(i) + 1, &hexpairs[2 * bytes[i]], 2);
    p += hex_area + 2;
    *p++ = '|';
    for (int i = 0; i < len; ++i) *p++ = i < skip ? ' ' : textchars[bytes[i]];
  }
  *p++ = '|';
  *p++ = '\n';
  out_commit(p);

  offsetwidth = static_cast<size_t>(hex_start - line);
  databufferoffset += static_cast<unsigned long>(len - skip);
  nbytesprinted = len;
  databufferlen = 0;
  skipdatabufferlen = 0;
}

inline void addrawdata(int c) {
  if (databufferlen >= line_width) flushdatabuffer();
  databuffer[static_cast<size_t>(databufferlen++)] = static_cast<unsigned char>(c);
}

// The same as addrawdata on each of `n` bytes in turn, a line at a time.
void addrawrun(const unsigned char *p, size_t n) {
  while (n > 0) {
    if (databufferlen >= line_width) flushdatabuffer();
    const size_t k = std::min(n, static_cast<size_t>(line_width - databufferlen));
    std::memcpy(databuffer.data() + databufferlen, p, k);
    databufferlen += static_cast<int>(k);
    p += k;
    n -= k;
  }
}

// Prints the pending line and a cursor line under its last byte, without the
// final newline; `both` also marks the byte in the text column. The cursor
// line is indented by the offset field of the dump line above it, which
// widens past eight digits, so that its carets stay under their byte.
void printcursor(int both) {
  flushdatabuffer();
  const int marked = nbytesprinted - 1;
  char line[offset_field_max + hex_area + 3 + line_width];
  std::memset(line, ' ', sizeof line);
  size_t len = offsetwidth + column_pos(marked) + 3;  // through the marked column's " ^ "
  line[len - 2] = '^';
  if (both) {
    len = offsetwidth + hex_area + 3 + static_cast<size_t>(marked) + 1;
    line[len - 1] = '^';
  }
  out_write(line, len);
  skipdatabufferlen = databufferlen = nbytesprinted;
}

// ---------------------------------------------------------------------------
// Check mode: no dump, one line "NAME:LINE:COLUMN: TEXT" per error, the form
// that editors and grep read. Positions count per input, from 1; a new line
// starts after each line feed.

struct text_position {
  uint64_t line;
  uint64_t column;
};

const char *check_name;      // the input as named on the command line, "-" for standard input
text_position here;          // position of the newest byte
bool here_after_lf;          // the newest byte is a line feed
unsigned long check_errors;  // error lines written, over all inputs

void check_start(const char *name) {
  check_name = name;
  here = {1, 0};
  here_after_lf = false;
}

// Moves the position on by one byte.
inline void check_byte(int c) {
  if (here_after_lf) {
    ++here.line;
    here.column = 1;
  } else {
    ++here.column;
  }
  here_after_lf = c == '\n';
}

// The same as check_byte on each of `n` bytes in turn, n > 0.
void check_run(const unsigned char *p, size_t n) {
  // Only the line feeds before the last byte move the position of that
  // byte to a new line; the last one counts for the byte after it.
  const auto *last_lf = static_cast<const unsigned char *>(memrchr(p, '\n', n - 1));
  if (last_lf != nullptr) {
    here.line += static_cast<uint64_t>(std::count(p, last_lf + 1, '\n')) + (here_after_lf ? 1 : 0);
    here.column = static_cast<uint64_t>(p + n - 1 - last_lf);
  } else if (here_after_lf) {
    ++here.line;
    here.column = n;
  } else {
    here.column += n;
  }
  here_after_lf = p[n - 1] == '\n';
}

// The position just past the last byte, where the end of the input stands.
text_position check_end(void) {
  return here_after_lf ? text_position{here.line + 1, 1}
                       : text_position{here.line, here.column + 1};
}

char *put_decimal(char *p, uint64_t v) {
  char digits[20];
  size_t n = 0;
  do digits[n++] = static_cast<char>('0' + v % 10);
  while ((v /= 10) != 0);
  while (n) *p++ = digits[--n];
  return p;
}

void check_report(const text_position &at, const char *text) {
  out_text(check_name);
  char pos[2 * 20 + 4];
  char *p = pos;
  *p++ = ':';
  p = put_decimal(p, at.line);
  *p++ = ':';
  p = put_decimal(p, at.column);
  *p++ = ':';
  *p++ = ' ';
  out_write(pos, static_cast<size_t>(p - pos));
  out_text(text);
  out_char('\n');
  ++check_errors;
}

void printerr(const char *text) {
  if (check) {
    check_report(here, text);
    return;
  }
  printcursor(1);
  out_text("\n          Error: ");
  out_text(text);
  out_char('\n');
}

void printctl(const char *text) {
  if (!verbose || advanced || check) return;
  printcursor(0);
  out_text(text);
  out_char('\n');
}

void printchr(int c) {
  if (!check) out_char(static_cast<char>(c));
}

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
  for (size_t i = 0; i + 1 < sizeof tokenchars; ++i)
    t[static_cast<unsigned char>(tokenchars[i])] = true;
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
  // For check mode, which also reports what the end of the input leaves
  // open: the lists still open (a count, so memory stays fixed) and where
  // the open display hint, item and escape began.
  uint64_t depth = 0;
  text_position hint_at{}, item_at{}, escape_at{};

  // Bytes that begin a literal act the same whether they come between
  // items or straight after a length prefix.
  auto open_literal = [&]() -> bool {
    switch (c) {
      case '"':
        item_at = here;
        state = IN_STRING;
        printctl("beginstring");
        init_data();
        return true;
      case '#':
        item_at = here;
        state = IN_HEXFMT;
        hexcount = 0;
        printctl("beginhex");
        init_data();
        return true;
      case '|':
        item_at = here;
        state = IN_BASE64;
        printctl("beginbase64");
        init_data();
        return true;
      default:
        return false;
    }
  };

  input_start(fp);
  for (;;) {
    // Inside verbatim data nothing happens until its last byte, so a run of
    // raw input bytes up to that one goes straight to the dump. (The data
    // hook does nothing with single bytes either.)
    if (state == IN_DATA && datalen > 1 && !assume_hex && in.pos < in.len) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(datalen - 1, in.len - in.pos));
      if (check)
        check_run(&in.data[in.pos], n);
      else
        addrawrun(&in.data[in.pos], n);
      in.pos += n;
      datalen -= n;
      continue;
    }
    if ((c = my_getc(fp)) == -1) break;
    if (check)
      check_byte(c);
    else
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
          if (c == '(') {
            ++depth;
          } else if (depth > 0) {
            --depth;
          } else if (check) {
            printerr("no open list");
          }
          printctl(c == '(' ? "open" : "close");
        } else if (open_literal()) {
        } else if (c == '[') {
          if (disphint)
            printerr("nested display hint");
          else
            hint_at = here;
          disphint = '[';
        } else if (c == ']') {
          if (!disphint) printerr("no open display hint");
          disphint = 0;
        } else if (c == '0') {
          printerr("zero prefixed length");
          item_at = here;
          state = IN_NUMBER;
          datalen = 0;
        } else if (c >= '1' && c <= '9') {
          item_at = here;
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
          escape_at = here;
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

  flushdatabuffer();
  if (in.err != 0) {
    logit("error reading input: %s\n", std::strerror(in.err));
    return -1;
  }
  if (!check) return 0;
  // A hex dump cut short at a malformed pair was not read to its end, so
  // what it leaves open says nothing.
  if (in.malformed) return -1;

  // What the end of the input leaves open, in the order it was opened: a
  // display hint stands before any item, an item before its escape.
  if (disphint) check_report(hint_at, "end of input inside a display hint");
  switch (state) {
    case INIT_STATE:
      break;
    case IN_NUMBER:
      check_report(item_at, "end of input inside a length");
      break;
    case PRE_DATA:
    case IN_DATA:
      check_report(item_at, "end of input inside verbatim data");
      break;
    case IN_HEXFMT:
      check_report(item_at, "end of input inside a hex literal");
      break;
    case IN_BASE64:
      check_report(item_at, "end of input inside a base64 literal");
      break;
    case IN_STRING:
      check_report(item_at, "end of input inside a quoted string");
      break;
    case IN_ESCAPE:
    case IN_OCT_ESC:
    case IN_HEX_ESC:
    case CR_ESC:
    case LF_ESC:
      check_report(item_at, "end of input inside a quoted string");
      check_report(escape_at, "end of input inside an escape sequence");
      break;
  }
  if (depth > 0) {
    char text[64];
    std::snprintf(text, sizeof text, "end of input inside %llu list%s",
                  static_cast<unsigned long long>(depth), depth == 1 ? "" : "s");
    check_report(check_end(), text);
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  int rc;
  FILE *fp;

  out_interactive = isatty(1);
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
    check_start("-");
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
      check_start(argv[0]);
      if (parse_and_print(fp)) rc = 1;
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
