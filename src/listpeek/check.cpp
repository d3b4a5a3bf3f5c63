// listpeek: check mode. The scanner runs with this file's sink, which shows
// no dump and writes one line "NAME:LINE:COLUMN: TEXT" per error, the form
// that editors and grep read; besides the scanner's errors it reports a ')'
// with no open list and what the end of the input leaves open. Positions
// count per input, from 1; a new line starts after each line feed.

#include "check.h"

#include <algorithm>
#include <cstring>

#include "io.h"
#include "scanner.h"

namespace listpeek {

unsigned long check_errors;

namespace {

struct text_position {
  uint64_t line;
  uint64_t column;
};

// The input being checked: its name, the position of its newest byte and
// the lists open there. Each input starts afresh (check_file).
struct check_input {
  const char *name;  // as named on the command line, "-" for standard input
  text_position here;
  bool after_lf;   // the newest byte is a line feed
  uint64_t depth;  // lists open (a count, so memory stays fixed)
};
check_input current;

char *put_decimal(char *p, uint64_t v) {
  char digits[20];
  size_t n = 0;
  do digits[n++] = static_cast<char>('0' + v % 10);
  while ((v /= 10) != 0);
  while (n) *p++ = digits[--n];
  return p;
}

void check_report(const text_position &at, const char *text) {
  out_text(current.name);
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

// The position just past the last byte, where the end of the input stands.
text_position check_end(void) {
  return current.after_lf ? text_position{current.here.line + 1, 1}
                          : text_position{current.here.line, current.here.column + 1};
}

// The scanner's sink for check mode.
struct check_sink {
  using mark = text_position;
  static mark where() { return current.here; }

  // Moves the position on by one byte.
  static void byte(int c) {
    if (current.after_lf) {
      ++current.here.line;
      current.here.column = 1;
    } else {
      ++current.here.column;
    }
    current.after_lf = c == '\n';
  }

  // The same as byte() on each of `n` bytes in turn, n > 0.
  static void run(const unsigned char *p, size_t n) {
    // Only the line feeds before the last byte move the position of that
    // byte to a new line; the last one counts for the byte after it.
    const auto *last_lf = static_cast<const unsigned char *>(memrchr(p, '\n', n - 1));
    if (last_lf != nullptr) {
      current.here.line +=
          static_cast<uint64_t>(std::count(p, last_lf + 1, '\n')) + (current.after_lf ? 1 : 0);
      current.here.column = static_cast<uint64_t>(p + n - 1 - last_lf);
    } else if (current.after_lf) {
      ++current.here.line;
      current.here.column = n;
    } else {
      current.here.column += n;
    }
    current.after_lf = p[n - 1] == '\n';
  }

  static void event(scan_event e) {
    if (e == scan_event::open) {
      ++current.depth;
    } else if (e == scan_event::close) {
      if (current.depth > 0)
        --current.depth;
      else
        check_report(current.here, "no open list");
    }
  }
  static void error(const char *text) { check_report(current.here, text); }
  static void token(int) {}
  static void init_data() {}
  static void push_data(int) {}
  static void flush_data() {}
};

// What the end of the input leaves open, in the order it was opened: a
// display hint stands before any item, an item before its escape, and the
// lists at the end itself.
void report_open(const scan_end<text_position> &end) {
  if (end.in_hint) check_report(end.hint_at, "end of input inside a display hint");
  switch (end.state) {
    case INIT_STATE:
      break;
    case IN_NUMBER:
      check_report(end.item_at, "end of input inside a length");
      break;
    case PRE_DATA:
    case IN_DATA:
      check_report(end.item_at, "end of input inside verbatim data");
      break;
    case IN_HEXFMT:
      check_report(end.item_at, "end of input inside a hex literal");
      break;
    case IN_BASE64:
      check_report(end.item_at, "end of input inside a base64 literal");
      break;
    case IN_STRING:
      check_report(end.item_at, "end of input inside a quoted string");
      break;
    case IN_ESCAPE:
    case IN_OCT_ESC:
    case IN_HEX_ESC:
    case CR_ESC:
    case LF_ESC:
      check_report(end.item_at, "end of input inside a quoted string");
      check_report(end.escape_at, "end of input inside an escape sequence");
      break;
  }
  if (current.depth > 0) {
    char text[64];
    std::snprintf(text, sizeof text, "end of input inside %llu list%s",
                  static_cast<unsigned long long>(current.depth), current.depth == 1 ? "" : "s");
    check_report(check_end(), text);
  }
}

}  // namespace

void check_reset(void) {
  check_errors = 0;
  current = check_input{};
}

int32_t check_file(FILE *fp, const char *name) {
  current = check_input{name, {1, 0}, false, 0};
  check_sink sink;
  input_start(fp);
  const scan_end<text_position> end = scan(sink, fp);
  if (input_report_error()) return -1;
  // A hex dump cut short at a malformed pair was not read to its end, so
  // what it leaves open says nothing.
  if (in.malformed) return -1;
  report_open(end);
  return 0;
}

}  // namespace listpeek
