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
//     errors call for;
//   - the dump aimed at a window that the input's bytes pick (--skip and
//     --length, or --skip alone) is the whole dump cut down by lines.
// Options that end the program (--help, --version, unknown ones) exit the
// process and are left to the command-line tests.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "byte_classes.h"
#include "dump_cut.h"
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

// The window's options go before a "--" that ends the options.
std::vector<std::string> aimed_args(std::vector<std::string> args, uint64_t skip,
                                    std::optional<uint64_t> length) {
  std::vector<std::string> window = {"--skip=" + std::to_string(skip)};
  if (length) window.push_back("--length=" + std::to_string(*length));
  const auto end = std::find(args.begin(), args.end(), "--");
  args.insert(end, window.begin(), window.end());
  return args;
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

  // A window from the input's own bytes: anywhere from the start to past
  // the end, a few lines long or open.
  uint64_t pick = 14695981039346656037ULL;
  for (size_t i = 0; i < size; i++) pick = (pick ^ data[i]) * 1099511628211ULL;
  const uint64_t skip = pick % (expected.all_bytes.size() + 18);
  std::optional<uint64_t> length;
  if ((pick >> 40) % 4 != 0) length = (pick >> 20) % 50;
  std::string fault;
  const std::vector<vornkit::test::DumpGroup> groups =
      vornkit::test::dump_groups(output, run.decimal, fault);
  if (!fault.empty()) fail("dump groups: " + fault, output);
  const vornkit::test::InProcessRun aimed = inputs.run(aimed_args(run.args, skip, length));
  if (aimed.status != 0) fail("aimed dump: exit status " + std::to_string(aimed.status), aimed.out);
  if (aimed.out != vornkit::test::dump_cut(groups, skip, length))
    fail("the dump aimed at " + std::to_string(skip) + "+" +
             (length ? std::to_string(*length) : std::string("all")) +
             " is not the whole dump cut by lines",
         aimed.out);
  return 0;
}
