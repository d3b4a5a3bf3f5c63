// listpeek: the input reader, the output buffer of standard output and the
// diagnostic writer `logit`.
//
// Everything for standard output is collected in one buffer and written with
// write(2) in large pieces: a dump prints about five bytes for every byte it
// reads, so per-character stdio calls would dominate the run time. The input
// is read the same way, in large pieces with read(2) rather than one locked
// getc() at a time. A piece is whatever one read returns, so a terminal or
// pipe is dumped as its data arrives.

#include "io.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace listpeek {

output_buffer out;
input_buffer in;

namespace {

read_function read_input = ::read;

// Only these four separate the digit pairs of a hex dump; vertical tab and
// form feed are not accepted there.
bool hexinput_space(int c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

}  // namespace

// ---------------------------------------------------------------------------
// Standard output.

void output_reset(bool interactive) {
  out.len = 0;
  out.err = 0;
  out.interactive = interactive;
}

void out_flush(void) {
  size_t done = 0;
  while (done < out.len && out.err == 0) {
    const ssize_t n = write(1, out.data.data() + done, out.len - done);
    if (n > 0)
      done += static_cast<size_t>(n);
    else if (n == 0)
      out.err = EIO;  // no progress and no reason: do not spin
    else if (errno != EINTR)
      out.err = errno;
  }
  out.len = 0;
}

// A dump that could not be written is lost data, so a failing standard
// output must never end in a successful exit status.
void check_output(void) {
  out_flush();
  if (out.err != 0) {
    const int err = out.err;
    out.err = 0;  // the diagnostic itself flushes standard output again
    logit("error writing output: %s\n", std::strerror(err));
    std::exit(check ? 2 : 1);
  }
}

void out_write(const char *p, size_t n) {
  char *dest = out_reserve(n);
  std::memcpy(dest, p, n);
  out.len += n;
}

void out_text(const char *text) { out_write(text, std::strlen(text)); }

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

// ---------------------------------------------------------------------------
// Input.

void input_set_read(read_function fn) { read_input = fn != nullptr ? fn : ::read; }

void input_start(FILE *fp) {
  in.fd = fileno(fp);
  in.pos = in.len = 0;
  in.err = 0;
  in.eof = false;
  in.malformed = false;
}

size_t input_piece(void) {
  in.pos = in.len = 0;
  if (in.eof) return 0;
  if (out.interactive) out_flush();
  for (;;) {
    const ssize_t n = read_input(in.fd, in.data.data(), in.data.size());
    if (n > 0) {
      in.len = static_cast<size_t>(n);
      return in.len;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) in.err = errno;
    in.eof = true;
    return 0;
  }
}

void input_end_at(const unsigned char *end) {
  in.len = static_cast<size_t>(end - in.data.data());
  in.eof = true;
}

[[gnu::noinline]] int input_refill(void) { return input_piece() != 0 ? in.data[in.pos++] : -1; }

int hex_getc(void) {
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

bool input_report_error(void) {
  if (in.err == 0) return false;
  logit("error reading input: %s\n", std::strerror(in.err));
  return true;
}

}  // namespace listpeek
