// libFuzzer target: listpeek's dump (option loop, reader, scanner, display)
// on arbitrary bytes, in-process, through listpeek::run.
//
// The first input byte picks the run: its flags (bit 0 --verbose, 1
// --advanced, 2 --decimal, 3 --assume-hex), whether the rest comes on
// standard input or as one or two file operands (bits 4-5: standard input,
// one file, two files split where the first byte of the rest says, "--"
// and one file), and how many bytes each read(2) may return (bits 6-7).
// The output must hold up:
//   - the dump reads back (tests/support/dump_reader) without a layout fault:
//     fixed line layout, offsets that count exactly the bytes shown, every
//     caret under the last used column of the line above it;
//   - the bytes shown are exactly the input bytes (raw mode) or the bytes
//     decoded from each operand up to its first malformed pair (hex mode);
//   - annotations stand in input order, control lines only with --verbose and
//     without --advanced, echoed characters are token characters, error
//     texts are the dump's;
//   - the exit status is 0 and standard error holds only what hex input
//     errors call for.
// Options that end the program (--help, --version, unknown ones) exit the
// process and are left to the command-line tests.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "byte_classes.h"
#include "dump_reader.h"
#include "listpeek_fuzz.h"
#include "listpeek_run_mode.h"

namespace {

using listpeek_fuzz::fail;

bool is_control_word(const std::string &w) {
  static const char *const words[] = {"open",      "close",  "beginstring", "endstring",
                                      "beginhex",  "endhex", "beginbase64", "endbase64",
                                      "begindata", "enddata"};
  for (const char *known : words)
    if (w == known) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const listpeek_fuzz::Run run = listpeek_fuzz::pick_run(data, size);
  const listpeek_fuzz::Inputs inputs(run.texts, run.route == 0);
  const listpeek_fuzz::Expected expected = listpeek_fuzz::expect(run);
  const vornkit::test::InProcessRun dumped = inputs.run(run.args);
  const std::string &output = dumped.out;

  if (dumped.status != 0) fail("exit status " + std::to_string(dumped.status), output);
  if (dumped.err != expected.errors)
    fail("standard error: \"" + dumped.err + "\", expected \"" + expected.errors + "\"", output);

  const vornkit::test::DumpReading dump = vornkit::test::read_dump(output, run.decimal);
  if (!dump.faults.empty()) fail("layout fault: " + dump.faults.front(), output);
  if (dump.bytes != expected.all_bytes) fail("the dump does not show the input bytes", output);
  for (char ch : dump.echoed)
    if (!listpeek::is_tokenchar(static_cast<unsigned char>(ch)))
      fail("echoed a non-token character", output);

  const bool controls_shown = run.verbose && !run.advanced;
  uint64_t last_offset = 0;
  for (const std::string &event : dump.events) {
    const size_t at = event.rfind('@');
    const uint64_t offset = std::strtoull(event.c_str() + at + 1, nullptr, 10);
    if (offset < last_offset) fail("annotations out of input order: " + event, output);
    if (offset >= expected.all_bytes.size())
      fail("annotation past the last byte: " + event, output);
    last_offset = offset;
    const bool is_error = event[0] == '!';
    const std::string word = event.substr(is_error ? 1 : 0, at - (is_error ? 1 : 0));
    if (is_error ? !listpeek_fuzz::is_error_text(word, listpeek::reported_by::dump)
                 : (!controls_shown || !is_control_word(word)))
      fail("unexpected annotation: " + event, output);
  }
  return 0;
}
