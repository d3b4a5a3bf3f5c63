// listpeek: the hex dump display, with its cursor, control and error lines,
// and `parse_and_print`, the scanner run with the dump as its display, whole
// or aimed at a window (window.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace listpeek {

constexpr int line_width = 16;

// The display state lives for the whole run: the running offset carries
// over from one input to the next.
struct display_state {
  std::array<unsigned char, line_width> databuffer;
  int databufferlen;               // columns in use, skipped ones included
  int skipdatabufferlen;           // leading columns already shown on an earlier line
  unsigned long databufferoffset;  // bytes shown in hex so far, over all inputs
  int nbytesprinted;               // columns of the dump line printed last
  size_t offsetwidth;              // characters of that line's offset field, its space included
  // An aimed dump holds back the token characters echoed for the pending
  // line until it knows whether that line is printed.
  std::array<char, line_width> echoed;
  int nechoed;
  bool shown;  // the dump line printed last is in the window, and so are its marks
};
extern display_state display;

// The state of a fresh run: nothing shown, offset 0.
void display_reset(void);

// Writes an offset as the dump lines show it: at least eight digits,
// zero-filled, hexadecimal or (with --decimal) decimal.
char *put_offset_digits(char *p, uint64_t v);

void flushdatabuffer(void);
void addrawdata(int c);
void printcursor(int both);
void printerr(const char *text);
void printctl(const char *text);
void printchr(int c);

// Dumps one input; 0, or -1 after a read error.
int32_t parse_and_print(FILE *fp);

}  // namespace listpeek
