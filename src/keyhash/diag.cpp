// keyhash's messages on standard error, its fatal exits and the check of
// standard output (see diag.h).
#include "diag.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "progress.h"

const char *pgm = "?";

namespace {

// The progress line, if shown, is off the screen while the message is
// written.
[[gnu::format(printf, 1, 0)]] void vmessage(const char *format, va_list ap) {
  std::fflush(stdout);
  progress_hold();
  std::vfprintf(stderr, format, ap);
  progress_release();
}

}  // namespace

void message(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  vmessage(format, ap);
  va_end(ap);
}

void fail(int status, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  vmessage(format, ap);
  va_end(ap);
  std::exit(status);
}

void usage() { fail(1, "usage: %s [--binary] key [filename]\n", pgm); }

void check_output() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout))
    fail(1, "%s: error writing output: %s\n", pgm, std::strerror(errno));
}
