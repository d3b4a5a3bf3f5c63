// keyhash's messages on standard error, its fatal exits and the check of
// standard output (see diag.h).
#include "diag.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "digest_list.h"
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

// The part of a message about a name up to the name's closing quote; the
// progress line stays off until the caller releases it.
void put_named(const char *before, const char *name) {
  std::fflush(stdout);
  progress_hold();
  const bool escaped = needs_escape(name, name_form::display);
  std::fprintf(stderr, "%s%s: %s`", escaped ? "\\" : "", pgm, before);
  put_name(stderr, name, escaped, name_form::display);
  std::fputc('\'', stderr);
}

}  // namespace

void message(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  vmessage(format, ap);
  va_end(ap);
}

void name_message(const char *before, const char *name, const char *after, ...) {
  put_named(before, name);
  va_list ap;
  va_start(ap, after);
  std::vfprintf(stderr, after, ap);
  va_end(ap);
  progress_release();
}

void fail(int status, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  vmessage(format, ap);
  va_end(ap);
  std::exit(status);
}

void name_fail(const char *before, const char *name, const char *after, ...) {
  put_named(before, name);
  va_list ap;
  va_start(ap, after);
  std::vfprintf(stderr, after, ap);
  va_end(ap);
  std::exit(1);
}

void usage() { fail(1, "usage: %s [--binary] key [filename]\n", pgm); }

void wrong_usage(const char *what) {
  message("%s: %s\n", pgm, what);
  usage();
}

void check_output() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout))
    fail(1, "%s: error writing output: %s\n", pgm, std::strerror(errno));
}

void check_output_so_far() {
  if (std::ferror(stdout)) fail(1, "%s: error writing output: %s\n", pgm, std::strerror(errno));
}
