// libFuzzer target: listpeek's check mode (--check) on arbitrary bytes,
// in-process, through listpeek::run.
//
// The first input byte picks the run: its flags (bit 0 --verbose, 1
// --advanced, 2 --decimal, 3 --assume-hex), whether the rest comes on
// standard input or as one or two file operands (bits 4-5: standard input,
// one file, two files split where the first byte of the rest says, "--"
// and one file), and how many bytes each read(2) may return (bits 6-7).
// Check mode's lines must hold up: NAME:LINE:COLUMN: TEXT (offset OFFSET),
// the names in input order, the lines of each input in position order,
// LINE:COLUMN the position of the byte at OFFSET (or just past the end) of
// that input, a text of check mode's, and the exit status that they and any
// malformed hex input call for.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "listpeek_fuzz.h"
#include "listpeek_run_mode.h"

namespace {

using listpeek_fuzz::fail;

// Line and column as check mode counts them, moved forward through the
// bytes of one input as its lines come in position order.
struct Cursor {
  size_t at = 0;
  uint64_t line = 1, column = 1;

  std::string to(const std::string &bytes, size_t offset) {
    for (; at < offset; ++at) {
      if (bytes[at] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    return std::to_string(line) + ":" + std::to_string(column);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  listpeek_fuzz::Run run = listpeek_fuzz::pick_run(data, size);
  run.args.insert(run.args.begin(), "--check");  // ahead of any "--"
  const listpeek_fuzz::Inputs inputs(run.texts, run.route == 0);
  const listpeek_fuzz::Expected expected = listpeek_fuzz::expect(run);
  const vornkit::test::InProcessRun checked = inputs.run(run.args);
  if (checked.err != expected.errors)
    fail("check mode's standard error: \"" + checked.err + "\"", checked.out);
  size_t file = 0;
  uint64_t last_offset = 0;
  Cursor cursor;
  bool any_line = false;
  for (size_t start = 0; start < checked.out.size();) {
    const size_t nl = checked.out.find('\n', start);
    if (nl == std::string::npos) fail("check mode's output does not end in a newline", checked.out);
    const std::string line = checked.out.substr(start, nl - start);
    start = nl + 1;
    any_line = true;
    // The names ("-" and /proc/self/fd/N) hold no ':'.
    const size_t c1 = line.find(':');
    const size_t c2 = c1 == std::string::npos ? c1 : line.find(':', c1 + 1);
    const size_t c3 = c2 == std::string::npos ? c2 : line.find(": ", c2 + 1);
    const size_t paren = line.rfind(" (offset ");
    if (c3 == std::string::npos || paren == std::string::npos || paren < c3 || line.back() != ')')
      fail("check mode line of no known form: " + line, checked.out);
    const std::string name = line.substr(0, c1);
    if (file < inputs.names.size() && inputs.names[file] != name) {
      last_offset = 0;
      cursor = Cursor{};
    }
    while (file < inputs.names.size() && inputs.names[file] != name) ++file;
    if (file == inputs.names.size())
      fail("check mode line out of input order: " + line, checked.out);
    const std::string digits = line.substr(paren + 9, line.size() - paren - 10);
    if (digits.size() < 8) fail("offset of fewer than eight digits: " + line, checked.out);
    const uint64_t offset = std::strtoull(digits.c_str(), nullptr, run.decimal ? 10 : 16);
    if (offset > expected.bytes[file].size()) fail("offset past the end: " + line, checked.out);
    if (offset < last_offset) fail("check mode line out of position order: " + line, checked.out);
    last_offset = offset;
    if (line.substr(c1 + 1, c3 - c1 - 1) != cursor.to(expected.bytes[file], offset))
      fail("position and offset disagree: " + line, checked.out);
    std::string text = line.substr(c3 + 2, paren - c3 - 2);
    if (text.rfind("in transport data at byte ", 0) == 0) text = text.substr(text.find(": ") + 2);
    if (!listpeek_fuzz::is_error_text(text, listpeek::reported_by::check))
      fail("check mode's unknown error: " + line, checked.out);
  }
  const int expected_status = expected.malformed_hex ? 2 : any_line ? 1 : 0;
  if (checked.status != expected_status)
    fail("check mode's exit status " + std::to_string(checked.status), checked.out);
  return 0;
}
