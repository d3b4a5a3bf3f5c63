// listpeek: the hex dump display (dump, cursor, control and error lines, the
// echo of token characters, the data hooks) and `parse_and_print`, which
// runs the scanner with this display as its sink.
//
// The pending line collects up to 16 bytes. A cursor under a byte prints the
// pending line at once; the dump then continues on a new line at the next
// column, with the columns already shown left blank, so every byte keeps its
// column and annotations appear in input order.
//
// An aimed dump (window.h) prints only the dump lines of its window, with
// the lines under them; it holds the token characters echoed for the pending
// line back until that line is printed or left out.

#include "dump.h"

#include <algorithm>
#include <cstring>

#include "io.h"
#include "options.h"
#include "scanner.h"
#include "window.h"

namespace listpeek {

display_state display;

namespace {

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

// Writes the offset field: the offset and a space.
char *put_offset(char *p, unsigned long v) {
  p = put_offset_digits(p, v);
  *p++ = ' ';
  return p;
}

// Hooks for the contents of a data item. The dump shows the raw bytes
// already, so nothing is kept.
void init_data(void) {}
void push_data(int) {}
void flush_data(void) {}

// The same as addrawdata on each of `n` bytes in turn, a line at a time.
void addrawrun(const unsigned char *p, size_t n) {
  while (n > 0) {
    if (display.databufferlen >= line_width) flushdatabuffer();
    const size_t k = std::min(n, static_cast<size_t>(line_width - display.databufferlen));
    std::memcpy(display.databuffer.data() + display.databufferlen, p, k);
    display.databufferlen += static_cast<int>(k);
    p += k;
    n -= k;
  }
}

// The scanner's sink for the whole dump.
struct dump_sink {
  static void byte(int c) { addrawdata(c); }
  static void run(const unsigned char *p, size_t n) { addrawrun(p, n); }
  static void event(scan_event e) { printctl(event_text(e)); }
  static void error(const char *text) { printerr(text); }
  static void token(int c) { printchr(c); }
  static void init_data() { listpeek::init_data(); }
  static void push_data(int c) { listpeek::push_data(c); }
  static void flush_data() { listpeek::flush_data(); }
};

// The scanner's sink for an aimed dump: token characters wait for their dump
// line, and the input ends once the window is past. With the byte just taken
// in the pending line, that is once the line starts at the window's end or
// later.
struct aimed_sink : dump_sink {
  uint64_t end = window_end();
  void byte(int c) const {
    addrawdata(c);
    if (display.databufferoffset >= end) input_end_at(in.data.data() + in.pos);
  }
  void run(const unsigned char *p, size_t n) const {
    addrawrun(p, n);
    if (display.databufferoffset >= end) input_end_at(p + n);
  }
  static void token(int c) {
    if (display.nechoed < line_width)
      display.echoed[static_cast<size_t>(display.nechoed++)] = static_cast<char>(c);
  }
};

// Writes the dump line of the pending line's columns; the width of its
// offset field, its space included.
size_t put_dump_line(unsigned long off, int skip, int len) {
  char *const line = out_reserve(offset_field_max + hex_area + 3 + line_width + 2);
  char *p;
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

  const unsigned char *bytes = display.databuffer.data();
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
  return static_cast<size_t>(hex_start - line);
}

}  // namespace

void display_reset(void) {
  display = display_state{};
  display.shown = true;
}

char *put_offset_digits(char *p, uint64_t v) {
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
  return p;
}

void flushdatabuffer(void) {
  if (display.databufferlen == 0) return;
  const unsigned long off = display.databufferoffset;
  const int skip = display.skipdatabufferlen;
  const int len = display.databufferlen;
  if (dump_aimed()) {
    display.shown = line_in_window(off, static_cast<uint64_t>(len - skip));
    if (display.shown) out_write(display.echoed.data(), static_cast<size_t>(display.nechoed));
    display.nechoed = 0;
  }
  // A line left out leaves no cursor line to indent either.
  if (display.shown) display.offsetwidth = put_dump_line(off, skip, len);
  display.databufferoffset += static_cast<unsigned long>(len - skip);
  display.nbytesprinted = len;
  display.databufferlen = 0;
  display.skipdatabufferlen = 0;
}

void addrawdata(int c) {
  if (display.databufferlen >= line_width) flushdatabuffer();
  display.databuffer[static_cast<size_t>(display.databufferlen++)] = static_cast<unsigned char>(c);
}

// Prints the pending line and a cursor line under its last byte, without the
// final newline; `both` also marks the byte in the text column. The cursor
// line is indented by the offset field of the dump line above it, which
// widens past eight digits, so that its carets stay under their byte.
void printcursor(int both) {
  flushdatabuffer();
  const int marked = display.nbytesprinted - 1;
  char line[offset_field_max + hex_area + 3 + line_width];
  std::memset(line, ' ', sizeof line);
  size_t len = display.offsetwidth + column_pos(marked) + 3;  // through the marked column's " ^ "
  line[len - 2] = '^';
  if (both) {
    len = display.offsetwidth + hex_area + 3 + static_cast<size_t>(marked) + 1;
    line[len - 1] = '^';
  }
  if (display.shown) out_write(line, len);
  display.skipdatabufferlen = display.databufferlen = display.nbytesprinted;
}

void printerr(const char *text) {
  printcursor(1);
  if (!display.shown) return;
  out_text("\n          Error: ");
  out_text(text);
  out_char('\n');
}

void printctl(const char *text) {
  if (!verbose || advanced) return;
  printcursor(0);
  if (!display.shown) return;
  out_text(text);
  out_char('\n');
}

void printchr(int c) { out_char(static_cast<char>(c)); }

int32_t parse_and_print(FILE *fp) {
  input_start(fp);
  if (dump_aimed()) {
    aimed_sink sink;
    scan(sink, fp);
  } else {
    dump_sink sink;
    scan(sink, fp);
  }
  flushdatabuffer();
  return input_report_error() ? -1 : 0;
}

}  // namespace listpeek
