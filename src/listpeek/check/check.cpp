// listpeek check mode: the driver, which reads each input in pieces (or
// decodes them from a hex dump) and hands them to the grammar and its
// report.

#include "check.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "../io.h"
#include "../options.h"
#include "fast.h"
#include "grammar.h"
#include "literals.h"
#include "names.h"
#include "report.h"

namespace listpeek {

namespace check_stage {
#if defined(LISTPEEK_PLAIN_CHECK)
bool fast_stage = false;
#else
bool fast_stage = true;
#endif
}  // namespace check_stage

namespace {

using check_stage::checker;
using check_stage::input_report;

// The next piece of a hex dump input, decoded, into `out`; its length, 0 at
// the end or at a malformed pair.
size_t hex_piece(std::array<unsigned char, 4096> &out) {
  size_t n = 0;
  for (int c; n < out.size() && !in.malformed && (c = hex_getc()) != -1;)
    out[n++] = static_cast<unsigned char>(c);
  return n;
}

}  // namespace

void check_reset(void) { check_errors = 0; }

int32_t check_file(FILE *fp, const char *name) {
  input_report report(name);
  checker<input_report> check(&report);
  report.watch(&check);
  input_start(fp);
  if (assume_hex) {
    std::array<unsigned char, 4096> decoded;
    for (size_t n; (n = hex_piece(decoded)) != 0;) {
      report.piece(decoded.data(), n);
      check.feed(decoded.data(), n);
      report.piece_done();
    }
  } else {
    for (size_t n; (n = input_piece()) != 0;) {
      report.piece(in.data.data(), n);
      check.feed(in.data.data(), n);
      report.piece_done();
    }
  }
  // An input not read to its end (a read error, or a hex dump cut short at
  // a malformed pair) leaves open what says nothing.
  if (input_report_error() || in.malformed) {
    report.finish();
    return -1;
  }
  check.finish();
  report.finish();
  return 0;
}

void check_cant_open(const char *name, int error) {
  out_flush();
  std::fputs("listpeek: can't open `", stderr);
  check_stage::put_name(name, check_stage::name_needs_escape(name),
                        [](const char *p, size_t n) { std::fwrite(p, 1, n, stderr); });
  std::fprintf(stderr, "': %s\n\n", std::strerror(error));
}

}  // namespace listpeek
