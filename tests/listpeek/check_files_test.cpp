// Command-line tests of listpeek's check mode over whole files: offsets,
// several inputs, hex input, the sample files, memory; the order of the
// lines, the names they show, and --max-errors.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "listpeek_run.h"
#include "run_program.h"
#include "test_bytes.h"
#include "texts.h"

namespace {

using vornkit::test::hex;
using vornkit::test::kListpeek;
using vornkit::test::listpeek;
using vornkit::test::RunOptions;
using vornkit::test::RunResult;
using vornkit::test::scratch_dir;
using vornkit::test::scratch_file;

// The bytes of `s` as the hex dump that --assume-hex reads.
std::string hex_of(const std::string &s) {
  return hex(reinterpret_cast<const unsigned char *>(s.data()), s.size());
}

// The offset is in the dump's notation: at least eight hex digits, or
// decimal with --decimal.
TEST(CheckOffsets, DecimalWithTheDumpsOption) {
  const std::string input = std::string(20, ' ') + "!";
  EXPECT_EQ(listpeek({"--check"}, input).out, "-:1:21: bad character detected (offset 00000014)\n");
  EXPECT_EQ(listpeek({"--check", "--decimal"}, input).out,
            "-:1:21: bad character detected (offset 00000020)\n");
  EXPECT_EQ(listpeek({"--decimal", "--check"}, "[a] (").out,
            "-:1:1: display hint not followed by a string (offset 00000000)\n"
            "-:1:6: end of input inside 1 list (offset 00000005)\n");
}

// ---------------------------------------------------------------------------
// Several inputs, hex input, and the exit status.

TEST(CheckFiles, EachFileByItsNameWithPositionsOfItsOwn) {
  const std::string dir = scratch_dir();
  scratch_file("a.adv", "(a\n!)\n");
  scratch_file("b.adv", "(clean)");
  scratch_file("-", "\n\n]");
  RunOptions in_dir;
  in_dir.cwd = dir;
  // A file that ends in a line feed leaves the next one on its own line 1.
  RunResult r = listpeek({"--check", "a.adv", "-", "b.adv", dir + "/a.adv"}, "", in_dir);
  EXPECT_EQ(r.out,
            "a.adv:2:1: bad character detected (offset 00000003)\n"
            "-:3:1: no open display hint (offset 00000002)\n" +
                dir + "/a.adv:2:1: bad character detected (offset 00000003)\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);

  r = listpeek({"--check", "b.adv", "b.adv"}, "", in_dir);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
}

// Nothing open in one file carries over to the next: lists, hints, items
// and transport blocks all start afresh.
TEST(CheckFiles, EachFileStartsAfresh) {
  struct Case {
    std::string a, c, out;
  };
  const Case cases[] = {
      {"(", ")",
       "a:1:2: end of input inside 1 list (offset 00000001)\nc:1:1: no open list (offset "
       "00000000)\n"},
      {"[x]", "y", "a:1:1: display hint not followed by a string (offset 00000000)\n"},
      {"[x", "]",
       "a:1:1: end of input inside a display hint (offset 00000000)\n"
       "c:1:1: no open display hint (offset 00000000)\n"},
      {"\"ab", "\"",
       "a:1:1: end of input inside a quoted string (offset 00000000)\n"
       "c:1:1: end of input inside a quoted string (offset 00000000)\n"},
      {"3:a", "bc", "a:1:1: end of input inside verbatim data (offset 00000000)\n"},
      {"{KDE6", "YSk=}",
       "a:1:1: end of input inside transport data (offset 00000000)\n"
       "c:1:5: bad character detected (offset 00000004)\n"},
      {"a\nb\n", "!", "c:1:1: bad character detected (offset 00000000)\n"},
  };
  const std::string dir = scratch_dir();
  RunOptions in_dir;
  in_dir.cwd = dir;
  for (const Case &c : cases) {
    scratch_file("a", c.a);
    scratch_file("c", c.c);
    RunResult r = listpeek({"--check", "a", "c"}, "", in_dir);
    EXPECT_EQ(r.out, c.out) << c.a << " | " << c.c;
    EXPECT_EQ(r.status, 1) << c.a << " | " << c.c;
  }
}

// Status 2 when an input could not be opened or read: the other inputs are
// still checked, and errors found in them do not hide the failure.
TEST(CheckFiles, UnreadableInputsGiveStatusTwo) {
  const std::string bad = scratch_file("bad", "!");
  const std::string good = scratch_file("good", "()");
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
  };
  const Case cases[] = {
      {{"--check", "no-such-file", good},
       "",
       "listpeek: can't open `no-such-file': No such file or directory\n\n"},
      {{"--check", bad, "no-such-file"},
       bad + ":1:1: bad character detected (offset 00000000)\n",
       "listpeek: can't open `no-such-file': No such file or directory\n\n"},
      {{"--check", scratch_dir(), bad},
       bad + ":1:1: bad character detected (offset 00000000)\n",
       "listpeek: error reading input: Is a directory\n\n"},
  };
  for (const Case &c : cases) {
    RunResult r = listpeek(c.args);
    EXPECT_EQ(r.out, c.out) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.err, c.err) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.status, 2) << ::testing::PrintToString(c.args);
  }
}

TEST(CheckFiles, LostOutputGivesStatusTwo) {
  RunOptions to_full;
  to_full.stdout_path = "/dev/full";
  RunResult r = listpeek({"--check"}, "!", to_full);
  EXPECT_EQ(r.err, "listpeek: error writing output: No space left on device\n\n");
  EXPECT_EQ(r.status, 2);
  // A clean input writes nothing, so nothing is lost.
  r = listpeek({"--check"}, "()", to_full);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// Positions and offsets are those of the decoded bytes. A malformed hex dump
// was not read to its end: its diagnostic, no guesses about what it left
// open, and status 2.
TEST(CheckFiles, HexInput) {
  struct Case {
    std::string input;
    std::string out, err;
    int status;
  };
  const Case cases[] = {
      {"28 0a\n21",
       "-:2:1: bad character detected (offset 00000002)\n-:2:2: end of input inside 1 list (offset "
       "00000003)\n",
       "", 1},
      {"28 29", "", "", 0},
      {"21 28 zz", "-:1:1: bad character detected (offset 00000000)\n",
       "listpeek: non hex-digit encountered\n\n", 2},
      {"2829 2", "", "listpeek: error reading second hex nibble\n\n", 2},
      {"284g", "", "listpeek: second hex nibble is not a hex-digit\n\n", 2},
      // Decoded in pieces: an error well past the first.
      {hex_of(std::string(10000, ' ') + "(!"),
       "-:1:10002: bad character detected (offset 00002711)\n"
       "-:1:10003: end of input inside 1 list (offset 00002712)\n",
       "", 1},
  };
  for (const Case &c : cases) {
    RunResult r = listpeek({"--assume-hex", "--check"}, c.input);
    EXPECT_EQ(r.out, c.out) << c.input.substr(0, 20);
    EXPECT_EQ(r.err, c.err) << c.input.substr(0, 20);
    EXPECT_EQ(r.status, c.status) << c.input.substr(0, 20);
  }
}

TEST(CheckFiles, OtherFormsKeepTheirBehaviour) {
  // Still a whole-word option among the others: no abbreviation.
  RunResult r = listpeek({"--chec"}, "{");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 1);
  r = listpeek({"--check", "--help"});
  EXPECT_EQ(r.out, std::string(::listpeek::version_text) + ::listpeek::help_text);
  EXPECT_EQ(r.status, 0);
  // After "--" it names a file.
  r = listpeek({"--", "--check"});
  EXPECT_EQ(r.err, "listpeek: can't open `--check': No such file or directory\n\n");
  EXPECT_EQ(r.status, 1);
}

// ---------------------------------------------------------------------------
// The sample files: every one with its verdict, the errors of the broken
// ones exactly.

TEST(CheckSamples, EveryFileWithItsVerdict) {
  const std::map<std::string, std::string> broken = {
      {"malformed-bad-token-char.adv", ":1:17: bad character detected (offset 00000010)\n"},
      {"malformed-base64-length.adv", ":1:7: bad base64 length (offset 00000006)\n"},
      {"malformed-transport-in-list.adv",
       ":1:7: in transport data at byte 20: not canonical (offset 00000006)\n"},
      {"malformed-unclosed-list.canon", ":1:21: end of input inside 1 list (offset 00000014)\n"},
      {"malformed-unterminated-hex.adv",
       ":1:22: end of input inside a hex literal (offset 00000015)\n"
       ":1:23: bad hex character (offset 00000016)\n"
       ":2:1: end of input inside 1 list (offset 00000018)\n"},
      {"malformed-unterminated-quote.adv",
       ":1:2: end of input inside a quoted string (offset 00000001)\n"
       ":2:1: end of input inside 1 list (offset 00000004)\n"},
      // \a and \? are no escapes of the draft's.
      {"quoted-hex-octal-escapes.adv",
       ":4:21: invalid escape sequence (offset 00000073)\n:4:26: invalid escape sequence (offset "
       "00000078)\n"},
  };
  const std::string samples = std::string(VORNKIT_SOURCE_DIR) + "/tests/samples";
  ASSERT_TRUE(std::filesystem::is_directory(samples)) << samples;
  int files = 0, seen_broken = 0;
  for (const auto &entry : std::filesystem::directory_iterator(samples)) {
    if (entry.path().extension() == ".md") continue;
    ++files;
    const std::string path = entry.path().string();
    const std::string name = entry.path().filename().string();
    std::string expected;
    if (auto it = broken.find(name); it != broken.end()) {
      ++seen_broken;
      for (size_t start = 0; start < it->second.size();) {
        const size_t end = it->second.find('\n', start) + 1;
        expected += path + it->second.substr(start, end - start);
        start = end;
      }
    }
    RunResult r = listpeek({"--check", path});
    EXPECT_EQ(r.out, expected) << name;
    EXPECT_EQ(r.status, expected.empty() ? 0 : 1) << name;
  }
  EXPECT_GT(files, 20);
  EXPECT_EQ(seen_broken, static_cast<int>(broken.size()));
}

// ---------------------------------------------------------------------------
// Memory: nesting is a count and data is counted off, so neither a deep
// input nor a large one costs memory.

TEST(CheckResources, MemoryDoesNotGrowWithInput) {
  auto peak = [](const std::string &input) {
    RunOptions o;
    o.measure_peak_rss = true;
    o.stdin_data = input;
    return run_program(kListpeek, {"--check"}, o).peak_rss_kib;
  };
  const std::string small_input(64 * 1024, '(');
  const std::string deep(8 * 1024 * 1024, '(');
  std::string large = "(" + std::to_string(8 * 1024 * 1024) + ":";
  large.resize(large.size() + 8 * 1024 * 1024, '\n');
  const long small = peak(small_input);
  EXPECT_LT(peak(deep) - small, 1024) << "small " << small << " KiB";
  EXPECT_LT(peak(large) - small, 1024) << "small " << small << " KiB";

  RunResult r = listpeek({"--check"}, deep);
  EXPECT_EQ(r.out, "-:1:8388609: end of input inside 8388608 lists (offset 00800000)\n");
}

// ---------------------------------------------------------------------------
// The lines of each input in the order of their positions, also where an
// error is judged only when its item ends, after errors inside the item.

TEST(CheckOrder, LinesStandInPositionOrder) {
  struct Case {
    std::string input, out;
  };
  const Case cases[] = {
      // A length prefix, judged at the end of its literal.
      {"(5\"ab\\qc\")",
       "-:1:2: data length mismatch (offset 00000001)\n"
       "-:1:7: invalid escape sequence (offset 00000006)\n"},
      {"2#6g16263#",
       "-:1:1: data length mismatch (offset 00000000)\n"
       "-:1:4: bad hex character (offset 00000003)\n"},
      // A display hint, judged when its string or the next item comes.
      {"[a\"\\q\"]x",
       "-:1:1: bad display hint (offset 00000000)\n"
       "-:1:5: invalid escape sequence (offset 00000004)\n"},
      {"[a]&(",
       "-:1:1: display hint not followed by a string (offset 00000000)\n"
       "-:1:4: reserved punctuation detected (offset 00000003)\n"
       "-:1:6: end of input inside 1 list (offset 00000005)\n"},
      {"[&]x",
       "-:1:1: bad display hint (offset 00000000)\n"
       "-:1:2: reserved punctuation detected (offset 00000001)\n"},
      // The end of the input, judged at the item it leaves open.
      {"(\"a\\q\\",
       "-:1:2: end of input inside a quoted string (offset 00000001)\n"
       "-:1:5: invalid escape sequence (offset 00000004)\n"
       "-:1:6: end of input inside an escape sequence (offset 00000005)\n"
       "-:1:7: end of input inside 1 list (offset 00000006)\n"},
      {"#6g",
       "-:1:1: end of input inside a hex literal (offset 00000000)\n"
       "-:1:3: bad hex character (offset 00000002)\n"},
      // Lines already in order stay as they are, the next item's after.
      {"\"\\q\" & [a\n",
       "-:1:3: invalid escape sequence (offset 00000002)\n"
       "-:1:6: reserved punctuation detected (offset 00000005)\n"
       "-:1:8: end of input inside a display hint (offset 00000007)\n"},
  };
  for (const Case &c : cases) {
    RunResult r = listpeek({"--check"}, c.input);
    EXPECT_EQ(r.out, c.out) << c.input;
    EXPECT_EQ(r.status, 1) << c.input;
  }
}

// ---------------------------------------------------------------------------
// Names with control bytes are written escaped, so that they cannot forge a
// line or reach the terminal; other names as given.

TEST(CheckNames, ControlBytesAreEscaped) {
  struct Case {
    std::string name, shown;
  };
  const Case cases[] = {
      {"a\nb:1:1: fake", "a\\x0ab:1:1: fake"},
      {"esc\x1b[31m", "esc\\x1b[31m"},
      {"tab\there\x7f", "tab\\x09here\\x7f"},
      // A backslash is doubled only where the name is escaped.
      {"back\\slash\r", "back\\\\slash\\x0d"},
      {"back\\slash", "back\\slash"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
  };
  const std::string dir = scratch_dir();
  RunOptions in_dir;
  in_dir.cwd = dir;
  for (const Case &c : cases) {
    scratch_file(c.name, "!");
    RunResult r = listpeek({"--check", c.name}, "", in_dir);
    EXPECT_EQ(r.out, c.shown + ":1:1: bad character detected (offset 00000000)\n") << c.shown;
    std::filesystem::remove(dir + "/" + c.name);
    r = listpeek({"--check", c.name}, "", in_dir);
    EXPECT_EQ(r.err, "listpeek: can't open `" + c.shown + "': No such file or directory\n\n")
        << c.shown;
    EXPECT_EQ(r.status, 2) << c.shown;
  }
  // The dump's message keeps the name as it is.
  RunResult r = listpeek({"no\nsuch"});
  EXPECT_EQ(r.err, "listpeek: can't open `no\nsuch': No such file or directory\n\n");
}

// ---------------------------------------------------------------------------
// --max-errors: the lines of each file end after N, with one that counts the
// rest; the exit status still says there were errors.

TEST(CheckLimits, LinesEndAfterTheLimitWithACount) {
  const std::string dir = scratch_dir();
  scratch_file("three", "!\n!\n!");
  scratch_file("one", "&");
  scratch_file("none", "()");
  RunOptions in_dir;
  in_dir.cwd = dir;
  auto line = [](const std::string &name, int n) {
    return name + ":" + std::to_string(n) + ":1: bad character detected (offset 0000000" +
           std::to_string(2 * (n - 1)) + ")\n";
  };
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"--max-errors=2", "three"}, line("three", 1) + line("three", 2) + "three: 1 more error\n"},
      {{"--max-errors", "1", "three"}, line("three", 1) + "three: 2 more errors\n"},
      {{"--max-errors=0", "three", "one"}, "three: 3 more errors\none: 1 more error\n"},
      {{"--max-errors=3", "three"}, line("three", 1) + line("three", 2) + line("three", 3)},
      {{"--max-errors=9223372036854775808", "three"},
       line("three", 1) + line("three", 2) + line("three", 3)},
      // Each file has a limit of its own.
      {{"--max-errors=1", "three", "none", "one"},
       line("three", 1) + "three: 2 more errors\n" +
           "one:1:1: reserved punctuation detected (offset 00000000)\n"},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = {"--check"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = listpeek(args, "", in_dir);
    EXPECT_EQ(r.out, c.out) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.err, "") << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.status, 1) << ::testing::PrintToString(c.args);
  }
  // Lines held back for their order count in that order.
  RunResult r = listpeek({"--check", "--max-errors=1"}, "(5\"ab\\qc\")");
  EXPECT_EQ(r.out, "-:1:2: data length mismatch (offset 00000001)\n-: 1 more error\n");
}

TEST(CheckLimits, WrongValuesAreRefused) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::string not_a_number = "' for --max-errors: not a decimal or 0x hex number";
  const Case cases[] = {
      {{"--check", "--max-errors=-1"}, "invalid value `-1" + not_a_number},
      {{"--check", "--max-errors=2x"}, "invalid value `2x" + not_a_number},
      {{"--check", "--max-errors="}, "invalid value `" + not_a_number},
      {{"--check", "--max-errors"}, "option --max-errors needs a value"},
      {{"--check", "--max-errors=9223372036854775809"},
       "invalid value `9223372036854775809' for --max-errors: beyond 2^63"},
      {{"--check", "--max-errors", "99999999999999999999"},
       "invalid value `99999999999999999999' for --max-errors: beyond 2^63"},
      {{"--max-errors=1"}, "--max-errors is for --check only"},
      {{"--max-errors=1", "--skip=1"}, "--max-errors is for --check only"},
  };
  for (const Case &c : cases) {
    RunResult r = listpeek(c.args, "!");
    EXPECT_EQ(r.out, "") << c.message;
    EXPECT_EQ(r.err, "listpeek: " + c.message + "\n\n" + ::listpeek::usage_text) << c.message;
    EXPECT_EQ(r.status, 1) << c.message;
  }
  // No abbreviation, and no other word that starts the same.
  EXPECT_EQ(listpeek({"--check", "--max-error=1"}, "!").err, ::listpeek::usage_text);
  EXPECT_EQ(listpeek({"--check", "--max-errorsx=1"}, "!").err, ::listpeek::usage_text);
  // A hex limit, as --skip takes it.
  EXPECT_EQ(listpeek({"--check", "--max-errors=0x0"}, "!").out, "-: 1 more error\n");
}

}  // namespace
