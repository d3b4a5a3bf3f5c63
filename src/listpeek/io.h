// listpeek: the input reader (raw bytes, or bytes decoded from a hex dump),
// the output buffer of standard output, and the diagnostics on standard
// error.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdio>

#include "options.h"

namespace listpeek {

// ---------------------------------------------------------------------------
// Standard output, collected in one buffer and written with write(2) in
// large pieces.

struct output_buffer {
  std::array<char, 1 << 16> data;
  size_t len;
  int err;           // first write error, or 0
  bool interactive;  // standard output is a terminal: show lines as input arrives
};
extern output_buffer out;

void output_reset(bool interactive);
void out_flush(void);
// Writes what is pending; a failed write ends the run with a diagnostic.
void check_output(void);

// Room for `n` more bytes, written in place by the caller and then counted
// with out_commit. Every piece of output is far smaller than the buffer.
inline char *out_reserve(size_t n) {
  if (n > out.data.size() - out.len) check_output();
  return out.data.data() + out.len;
}

inline void out_commit(const char *end) { out.len = static_cast<size_t>(end - out.data.data()); }

void out_write(const char *p, size_t n);
void out_text(const char *text);

inline void out_char(char ch) {
  if (out.len == out.data.size()) check_output();
  out.data[out.len++] = ch;
}

void logit(const char *format, ...) __attribute__((format(printf, 1, 2)));

// ---------------------------------------------------------------------------
// Input: the bytes of the input being scanned, read in large pieces.

// The read(2) of the reader; a test or fuzzer may put a limited one in its
// place.
using read_function = ssize_t (*)(int fd, void *buf, size_t count);
void input_set_read(read_function fn);

struct input_buffer {
  std::array<unsigned char, 1 << 16> data;
  size_t pos;
  size_t len;
  int fd;
  int err;  // errno of a failed read, or 0
  bool eof;
  bool malformed;  // a hex dump ended at a malformed pair
};
extern input_buffer in;

void input_start(FILE *fp);
// Reads the next piece of the input into `in`, from its start; its length,
// or 0 at the end of the input.
size_t input_piece(void);
int input_refill(void);

// Ends the current input at `end`, a position in the buffer no earlier than
// the scanner's: the bytes buffered from there on are dropped and nothing
// more is read.
void input_end_at(const unsigned char *end);

inline int input_getc(void) { return in.pos < in.len ? in.data[in.pos++] : input_refill(); }

// The next byte decoded from a hex pair; -1 at the end and after a
// malformed pair, once its diagnostic is written.
int hex_getc(void);

// The next byte of the input, raw or decoded from a hex pair. Inline, since
// the scanner takes every byte through it.
inline int my_getc(FILE *) { return assume_hex ? hex_getc() : input_getc(); }

// Value of a hex digit character, or -1 for any other byte.
inline int hexdigit_value(int c) {
  if (c >= '0' && c <= '9') return c - 0x30;
  if (c >= 'A' && c <= 'F') return c - 0x37;
  if (c >= 'a' && c <= 'f') return c - 0x57;
  return -1;
}

// Reports a read error of the input that has just ended; true if there was
// one.
bool input_report_error(void);

}  // namespace listpeek
