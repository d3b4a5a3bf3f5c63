// Command-line tests of listpeek: each runs the built program and compares
// standard output, standard error and exit status exactly.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dump_reader.h"
#include "run_program.h"

namespace {

using vornkit::test::read_dump;
using vornkit::test::read_file;
using vornkit::test::run_program;
using vornkit::test::RunOptions;
using vornkit::test::RunResult;
using vornkit::test::scratch_dir;
using vornkit::test::scratch_file;

// Both paths are fixed when the test is compiled, from macros the build has to supply. The
// trailing slash on kFixtures lets a case give a bare file name and have it appended directly.
const std::string kListpeek = LISTPEEK_PATH;
const std::string kFixtures = std::string(VORNKIT_FIXTURES) + "/listpeek/";

// Every run of the program but the memory test's goes through here. The options are taken by
// value, so a caller can reuse one RunOptions for several runs, as the full-device test does.
RunResult listpeek(const std::vector<std::string>& args, const std::string& input = "",
                   RunOptions options = {}) {
  // This overwrites any stdin_data already set in the options, so input has to be passed as the
  // second argument. With the default, the program gets empty standard input.
  options.stdin_data = input;
  return run_program(kListpeek, args, options);
}

// The text is compared exactly and serves twice: as the whole output of --version and as the start
// of the output of --help. A version change therefore has to be made here once for both.
const std::string kVersion =
    "listpeek (Vornkit) 1.5.2\n"
    "Copyright (C) 2026 The Vornkit developers.\n"
    "This is free software, released under the MIT License; see the file LICENSE.\n"
    "There is NO WARRANTY, to the extent permitted by law: the software is\n"
    "provided \"as is\", without warranty of any kind.\n";

// This is only the part that --help adds after kVersion. The leading newline is the blank line
// between the two texts.
const std::string kHelp =
    "\n"
    "Usage: listpeek [OPTIONS] [file]\n"
    "Debug tool for S-expressions\n"
    "\n"
    "  --decimal     Print offsets using decimal notation\n"
    "  --assume-hex  Assume input is a hex dump\n"
    "  --advanced    Print file in advanced format\n"
    "  --verbose     Show what we are doing\n"
    "  --check       Only list the errors, as FILE:LINE:COLUMN: TEXT\n"
    "  --version     Print version of the program and exit\n"
    "  --help        Display this help and exit\n"
    "\n"
    "Please report bugs to <bugs@vornkit.org>.\n";

// Expected on standard error, with empty standard output and exit status 1, when an option is not
// recognised.
const std::string kUsage =
    "usage: listpeek [OPTIONS] NBYTES\n"
    "       (use --help to display options)\n";

// ---------------------------------------------------------------------------
// Golden files: whole outputs written out by hand, compared byte for byte.

struct GoldenCase {
  // The input and expected fields are both file names relative to kFixtures, not contents.
  const char* input;
  // Options only; the test adds the input file itself.
  std::vector<std::string> args;
  const char* expected;
};

// GoogleTest finds this overload through the argument's type and uses it to describe a failing
// case. Without it, the struct would be shown as raw bytes.
void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.input << " -> " << c.expected; }

class Golden : public ::testing::TestWithParam<GoldenCase> {};

// Runs the program on a fixture given as a file operand and compares the whole output with a
// second fixture, without going through read_dump. A layout change that the dump reader would
// tolerate still fails here.
TEST_P(Golden, OutputMatchesByteForByte) {
  const GoldenCase& g = GetParam();
  std::vector<std::string> args = g.args;
  // The file has to come last: once the program has met an operand, it takes later arguments as
  // file names too, even those that look like options.
  args.push_back(kFixtures + g.input);
  RunResult r = listpeek(args);
  EXPECT_EQ(r.out, read_file(kFixtures + g.expected));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// No name generator is given, so GoogleTest numbers these cases from 0. Inserting one in the
// middle renumbers those after it, which matters when a single case is picked with a filter.
INSTANTIATE_TEST_SUITE_P(
    Listpeek, Golden,
    ::testing::Values(
        // A list with verbatim data, with its control lines.
        GoldenCase{"list-abc.in", {"--verbose"}, "list-abc.verbose.out"},
        // The same without --verbose: one unbroken dump line.
        GoldenCase{"list-abc.in", {}, "list-abc.out"},
        // Two errors, each with its cursor and error line.
        GoldenCase{"zero-length.in", {}, "zero-length.out"},
        // A full line printed when the 17th byte arrives; '|', DEL, space and
        // LF in the text column. The letters are one token, echoed first.
        GoldenCase{"full-line.in", {}, "full-line.out"}));

// ---------------------------------------------------------------------------
// Command line.

TEST(CommandLine, VersionAndHelpTexts) {
  RunResult v = listpeek({"--version"});
  EXPECT_EQ(v.out, kVersion);
  EXPECT_EQ(v.err, "");
  EXPECT_EQ(v.status, 0);

  RunResult h = listpeek({"--help"});
  // The help output begins with the complete version text, so the two constants are joined rather
  // than repeated.
  EXPECT_EQ(h.out, kVersion + kHelp);
  EXPECT_EQ(h.status, 0);
}

// One command line with everything it must produce. The standard input is not part of the case,
// because the test gives the same single byte to each.
struct OptionCase {
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int status;
};

void PrintTo(const OptionCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.args); }

class Options : public ::testing::TestWithParam<OptionCase> {};

// Arguments are handled from left to right, and the first that settles the outcome ends the run.
// With --help --bogus the help is printed with status 0 and the bad option is never reached; with
// the order reversed, the usage text appears with status 1. A flag such as --verbose settles
// nothing, so --verbose --version still prints the version.
TEST_P(Options, FirstDecidingArgumentWins) {
  const OptionCase& c = GetParam();
  // A single parenthesis is enough to tell a run that got as far as dumping from one that stopped
  // at its arguments: only the former prints a dump line.
  RunResult r = listpeek(c.args, "(");
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.status, c.status);
}

// The dump of a lone "(" at offset 0. The offset takes 8 characters and 2 spaces follow; the hex
// area is 48 wide, with unused columns left blank, and after 2 more spaces the first bar stands at
// character 60, counted from 0. Offset 0 looks the same in hex and decimal, so the --decimal case
// can share this line.
const std::string kOpenParen = "00000000  28                                                |(|\n";

// Option names must match completely and in case, so a shortened name, a capital letter or an
// attached value gets the usage text. In the --verbose case the caret is indented by 10, the
// offset field plus its two spaces. The closing line then carries offset 1, the next byte, and one
// blank in the text column for the byte already shown.
INSTANTIATE_TEST_SUITE_P(
    Listpeek, Options,
    ::testing::Values(
        OptionCase{{"--help", "--bogus"}, kVersion + kHelp, "", 0},
        OptionCase{{"--bogus", "--help"}, "", kUsage, 1},
        OptionCase{{"--version", "--help"}, kVersion, "", 0},
        OptionCase{{"--verbose", "--version"}, kVersion, "", 0},
        OptionCase{{"--Verbose"}, "", kUsage, 1},
        OptionCase{{"--verb"}, "", kUsage, 1},
        OptionCase{{"---"}, "", kUsage, 1},
        OptionCase{{"--verbose=1"}, "", kUsage, 1},
        // Only flags: standard input is read.
        OptionCase{{}, kOpenParen, "", 0},
        OptionCase{{"--decimal", "--decimal"}, kOpenParen, "", 0},
        OptionCase{{"--verbose"}, kOpenParen + "          ^ open\n" +
                                      "00000001                                                    | |\n",
                   "", 0},
        // --advanced removes control lines, and alone changes nothing.
        OptionCase{{"--advanced"}, kOpenParen, "", 0},
        OptionCase{{"--verbose", "--advanced"}, kOpenParen, "", 0},
        OptionCase{{"--advanced", "--verbose"}, kOpenParen, "", 0}));

// The files are deliberately named like an option and like the usual sign for standard input. If
// the program misread either name, the dump would be missing or different.
TEST(CommandLine, ArgumentsAfterOperandsOrDoubleDashAreFiles) {
  const std::string dir = scratch_dir();
  scratch_file("--verbose", "(");
  scratch_file("-", ")");
  RunOptions in_dir;
  // The names have to reach the program bare, since a path in front would hide the leading dash.
  // Running in the scratch directory makes them resolve to the files just written.
  in_dir.cwd = dir;

  // "--" is consumed, then "--verbose" is a file name; the flag stays off.
  RunResult r = listpeek({"--", "--verbose"}, "", in_dir);
  EXPECT_EQ(r.out, kOpenParen);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);

  // "-" is a file, not standard input; a later "--verbose" is a file too.
  r = listpeek({"-", "--verbose"}, "ignored", in_dir);
  // The bytes come from the two files in operand order, and the offset runs on from 0 to 1. Had
  // standard input been read, the letters of "ignored" would have been echoed as a token; had
  // --verbose acted as a flag, there would be "^ close" and "^ open" lines.
  EXPECT_EQ(r.out,
            "00000000  29                                                |)|\n"
            "00000001  28                                                |(|\n");
  EXPECT_EQ(r.status, 0);

  // A single dash does not start an option here, so -v is tried as a file instead of giving the
  // usage text. The diagnostic ends with a blank line.
  r = listpeek({"-v"}, "", in_dir);
  EXPECT_EQ(r.err, "listpeek: can't open `-v': No such file or directory\n\n");
  EXPECT_EQ(r.status, 1);
}

// A file that can't be opened adds no bytes, so the good file still starts at offset 0. The
// failure is remembered: the exit status is 1 although the last operand was dumped without
// trouble.
TEST(CommandLine, MissingOperandIsReportedAndTheRestIsDumped) {
  const std::string good = scratch_file("good", "(");
  RunResult r = listpeek({"no-such-file", good});
  EXPECT_EQ(r.out, kOpenParen);
  EXPECT_EQ(r.err, "listpeek: can't open `no-such-file': No such file or directory\n\n");
  EXPECT_EQ(r.status, 1);
}

// With both streams merged into one, their order becomes visible. If the dump line were still
// waiting in an output buffer when the diagnostic is written, the diagnostic would come first and
// the comparison would fail.
TEST(CommandLine, DiagnosticsFollowTheDumpLinesWrittenBeforeThem) {
  const std::string good = scratch_file("good", "(");
  RunOptions merged;
  merged.merge_stderr = true;
  RunResult r = listpeek({good, "no-such-file"}, "", merged);
  EXPECT_EQ(r.out, kOpenParen + "listpeek: can't open `no-such-file': No such file or directory\n\n");
  EXPECT_EQ(r.status, 1);
}

// On Linux a directory can be opened for reading and it is the read that fails, so the message
// differs from the one for a missing file. As there, the next operand is dumped and the status is
// 1.
TEST(CommandLine, DirectoryOperandIsAReadError) {
  const std::string good = scratch_file("good", "(");
  RunResult r = listpeek({scratch_dir(), good});
  EXPECT_EQ(r.out, kOpenParen);
  EXPECT_EQ(r.err, "listpeek: error reading input: Is a directory\n\n");
  EXPECT_EQ(r.status, 1);
}

// A failing standard output must not end in exit status 0: the dump is lost.
TEST(CommandLine, FullStandardOutputFails) {
  // Writes to /dev/full fail with "no space left on device". The message holds the system's text
  // for that error, so it depends on the platform and the locale.
  const std::string err = "listpeek: error writing output: No space left on device\n\n";
  RunOptions to_full;
  to_full.stdout_path = "/dev/full";
  // The first element spells out its type so that the element type of the list can be deduced; the
  // braced ones after it are then converted to it. The --version and --help runs show that the
  // check covers all output, not just dumps.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"--verbose"}, {"--version"}, {"--help"}}) {
    RunResult r = listpeek(args, "(3:abc)", to_full);
    EXPECT_EQ(r.err, err) << ::testing::PrintToString(args);
    EXPECT_EQ(r.status, 1) << ::testing::PrintToString(args);
  }
  // A descriptor that is not open at all fails with a different system error than a full device,
  // but has to lead to the same exit status.
  RunOptions closed;
  closed.close_stdout = true;
  RunResult c = listpeek({}, "(", closed);
  EXPECT_EQ(c.err, "listpeek: error writing output: Bad file descriptor\n\n");
  EXPECT_EQ(c.status, 1);

  // Empty input writes nothing, so nothing fails.
  RunResult r = listpeek({}, "", to_full);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// ---------------------------------------------------------------------------
// Display: layout cases written out in full.

struct DisplayCase {
  // Becomes the last part of the test's name, so it must be unique in its instantiation and hold
  // only letters, digits and underscores.
  const char* name;
  std::vector<std::string> args;
  std::string input;
  std::string out;
};

void PrintTo(const DisplayCase& c, std::ostream* os) { *os << c.name; }

class Display : public ::testing::TestWithParam<DisplayCase> {};

// Compares the raw text, so that columns, gaps and carets are pinned down independently of
// read_dump, on which the scanner tests rely.
TEST_P(Display, Layout) {
  const DisplayCase& c = GetParam();
  RunResult r = listpeek(c.args, c.input);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// To work out a caret line, count from 0: the byte in column c has its hex digits at 10 + 3c, plus
// 1 from column 8 on for the gap, and its text at 61 + c. For column 15 that gives 56 and 76.
// Error lines mark both places, control lines only the hex digits. In the echo case "ab" appears
// before 00000001 because the letters are written at once while their dump line is still being
// collected; that line starts in column 1, after the parenthesis already shown.
INSTANTIATE_TEST_SUITE_P(
    Listpeek, Display,
    ::testing::Values(
        DisplayCase{"Empty", {}, "", ""},
        DisplayCase{"SixteenBytes", {}, "((((((((((((((((",
                    "00000000  28 28 28 28 28 28 28 28  28 28 28 28 28 28 28 28  |((((((((((((((((|\n"},
        DisplayCase{"SeventeenBytes", {"--decimal"}, "(((((((((((((((((",
                    "00000000  28 28 28 28 28 28 28 28  28 28 28 28 28 28 28 28  |((((((((((((((((|\n"
                    "00000016  28                                                |(|\n"},
        DisplayCase{"HexOffsetSixteen", {}, "(((((((((((((((((",
                    "00000000  28 28 28 28 28 28 28 28  28 28 28 28 28 28 28 28  |((((((((((((((((|\n"
                    "00000010  28                                                |(|\n"},
        // An error in column 15: the next byte first prints a line of 16
        // blank columns.
        DisplayCase{"MarkInLastColumn", {}, "((((((((((((((({(",
                    "00000000  28 28 28 28 28 28 28 28  28 28 28 28 28 28 28 7b  |((((((((((((((({|\n"
                    "                                                        ^                   ^\n"
                    "          Error: rescanning is not supported\n"
                    "00000010                                                    |                |\n"
                    "00000010  28                                                |(|\n"},
        // Two events on one byte: a blank line between the two cursors.
        DisplayCase{"TwoEventsOnOneByte", {"--verbose"}, "[(",
                    "00000000  5b 28                                             |[(|\n"
                    "             ^                                                ^\n"
                    "          Error: unmatched display hint\n"
                    "00000002                                                    |  |\n"
                    "             ^ open\n"
                    "00000002                                                    |  |\n"},
        // The gap before column 8 in a cursor line.
        DisplayCase{"MarkAfterTheGap", {"--verbose"}, "        (",
                    "00000000  20 20 20 20 20 20 20 20  28                       |        (|\n"
                    "                                   ^ open\n"
                    "00000009                                                    |         |\n"},
        // Token characters are written at once, ahead of their dump line.
        DisplayCase{"EchoAheadOfDumpLine", {"--verbose"}, "(ab)",
                    "00000000  28                                                |(|\n"
                    "          ^ open\n"
                    "ab00000001     61 62 29                                       | ab)|\n"
                    "                   ^ close\n"
                    "00000004                                                    |    |\n"}),
    [](const ::testing::TestParamInfo<DisplayCase>& info) { return std::string(info.param.name); });

// GoogleTest keeps this apart from the parameterised cases above, which run under the name
// Listpeek/Display.
TEST(Display, OffsetCarriesOverToTheNextInputWhichStartsInColumnZero) {
  const std::string a = scratch_file("a", "(3:abc)");
  const std::string b = scratch_file("b", "(");
  RunResult r = listpeek({"--verbose", a, b});
  // The first file has 7 bytes, at offsets 0 to 6, so the second begins at 7. Its byte is still
  // drawn in column 0, which shows that the column is counted for each input and is not the offset
  // modulo 16.
  EXPECT_EQ(r.out, read_file(kFixtures + "list-abc.verbose.out") +
                       "00000007  28                                                |(|\n"
                       "          ^ open\n"
                       "00000008                                                    | |\n");
  EXPECT_EQ(r.status, 0);
}

// ---------------------------------------------------------------------------
// Scanner: every event at the exact byte. The dump is read back, which also
// checks the layout of every line and that every input byte was shown.

struct ScanCase {
  const char* name;
  // A std::string rather than a C string, because some inputs contain NUL bytes.
  std::string input;
  // Listed in the order they appear in the dump. The offsets are decimal, although the dump itself
  // prints hex. Where an error and a control event fall on the same byte, the error comes first,
  // as in "[(" with both at 1.
  std::vector<std::string> events;  // "word@offset", "!error text@offset"
  // The characters the program writes outside its dump lines, joined together: token characters.
  // White space between tokens is not echoed, so "abc123 def" gives "abc123def".
  std::string echoed = "";
};

void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

class Scanner : public ::testing::TestWithParam<ScanCase> {};

// Runs the program three times on the same input: once with control lines, to check everything,
// then in two modes that must show the errors alone. The errors have to keep their offsets even
// though fewer control lines break up the dump.
TEST_P(Scanner, ReportsEveryEventAtItsByte) {
  const ScanCase& c = GetParam();
  RunResult r = listpeek({"--verbose"}, c.input);
  // An assertion rather than an expectation: after a failed run there is no point in reading the
  // dump back.
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  auto d = read_dump(r.out);
  // The whole output is attached to the failure message, because a fault or a wrong event is hard
  // to place without seeing the dump.
  EXPECT_EQ(d.faults, std::vector<std::string>{}) << r.out;
  EXPECT_EQ(d.bytes, c.input);
  EXPECT_EQ(d.events, c.events) << r.out;
  EXPECT_EQ(d.echoed, c.echoed);

  // Errors are shown in every mode; control lines only with --verbose.
  std::vector<std::string> errors;
  // Keeps the expected errors in their order, using the leading "!" that the event notation
  // reserves for them. An event string must therefore not be empty.
  for (const auto& e : c.events)
    if (e[0] == '!') errors.push_back(e);
  // The second mode has --verbose on as well, and shows that --advanced takes the control lines
  // away again.
  for (const std::vector<std::string>& quiet : {std::vector<std::string>{}, {"--verbose", "--advanced"}}) {
    RunResult q = listpeek(quiet, c.input);
    EXPECT_EQ(read_dump(q.out).events, errors) << q.out;
  }
}

// A NUL can't be written straight into the literals, since the conversion from a C string stops at
// the first one. The "@" takes its place, so an input passed through here can't contain a real
// "@"; the BadPrintables case does, and is not passed through.
std::string with_nul(std::string s) {
  for (char& ch : s)
    if (ch == '@') ch = '\0';
  return s;
}

// The begindata event belongs to the first data byte, not the colon, and enddata to the last. In
// "12abc:" the letters at 2, 3 and 4 are errors but the length 12 survives: the colon is at 5, so
// data runs from 6 to 6 + 12 - 1 = 17. The largest length is 2^64 - 1; one more overflows at its
// 20th digit, offset 19, and the length is dropped, which is why the colon after it is echoed as a
// token. Input that ends inside data simply lacks the enddata event.
INSTANTIATE_TEST_SUITE_P(
    Structure, Scanner,
    ::testing::Values(
        ScanCase{"ListWithData", "(3:abc)", {"open@0", "begindata@3", "enddata@5", "close@6"}},
        ScanCase{"DataHoldsAnyByte", "3:(a)", {"begindata@2", "enddata@4"}},
        ScanCase{"DataOfOneByte", "1:x", {"begindata@2", "enddata@2"}},
        ScanCase{"ZeroLength", "0:", {"!zero prefixed length@0", "!no data length@1"}},
        ScanCase{"ZeroPrefixedLength", "01:x", {"!zero prefixed length@0", "begindata@3", "enddata@3"}},
        ScanCase{"CloseWithoutOpen", ")", {"close@0"}},
        ScanCase{"NestedHint", "[[]]", {"!nested display hint@1", "!no open display hint@3"}},
        ScanCase{"HintAroundData", "[3:abc]", {"begindata@3", "enddata@5"}},
        ScanCase{"UnmatchedHintOpen", "[(", {"!unmatched display hint@1", "open@1"}},
        ScanCase{"UnmatchedHintClose", "[a)", {"!unmatched display hint@2", "close@2"}, "a"},
        ScanCase{"Tokens", "abc123 def", {}, "abc123def"},
        ScanCase{"TokenWithColon", "a3:xy", {}, "a3:xy"},
        ScanCase{"TokenPunctuation", "-./_:*+= z", {}, "-./_:*+=z"},
        ScanCase{"TokenEndsAtParen", "(ab(", {"open@0", "open@3"}, "ab"},
        ScanCase{"InvalidLength", "12abc:xxxxxxxxxxxx",
                 {"!invalid length specification@2", "!invalid length specification@3",
                  "!invalid length specification@4", "begindata@6", "enddata@17"}},
        ScanCase{"SpaceInsideLength", "1 2:abcdefghijkl",
                 {"!invalid length specification@1", "begindata@4", "enddata@15"}},
        ScanCase{"LengthBeforeString", "5\"ab\"", {"beginstring@1", "endstring@4"}},
        ScanCase{"LengthBeforeHex", "2#61#", {"beginhex@1", "endhex@4"}},
        ScanCase{"LengthBeforeBase64", "2|YQ|", {"beginbase64@1", "endbase64@4"}},
        ScanCase{"LargestLength", "18446744073709551615:x", {"begindata@21"}},
        ScanCase{"LengthOverflow", "18446744073709551616:", {"!overflow in data length@19"}, ":"},
        ScanCase{"LengthOverflowEarly", "99999999999999999999(", {"!overflow in data length@19", "open@20"}},
        ScanCase{"Nul", with_nul("@a@"), {"!bad character detected@0", "!bad character detected@2"}, "a"},
        ScanCase{"Braces", "{}", {"!rescanning is not supported@0", "!bad character detected@1"}},
        ScanCase{"Reserved", "&\\", {"!reserved punctuation detected@0", "!reserved punctuation detected@1"}},
        ScanCase{"HighBytes", "\x80\xff", {"!bad character detected@0", "!bad character detected@1"}},
        ScanCase{"WhiteSpace", " \t\n\v\f\r", {}},
        ScanCase{"BadPrintables", "!$%',;<>?@^`}~",
                 {"!bad character detected@0", "!bad character detected@1", "!bad character detected@2",
                  "!bad character detected@3", "!bad character detected@4", "!bad character detected@5",
                  "!bad character detected@6", "!bad character detected@7", "!bad character detected@8",
                  "!bad character detected@9", "!bad character detected@10", "!bad character detected@11",
                  "!bad character detected@12", "!bad character detected@13"}},
        ScanCase{"ControlBytes", "\x01\x7f", {"!bad character detected@0", "!bad character detected@1"}},
        ScanCase{"EndInsideData", "5:ab", {"begindata@2"}},
        ScanCase{"EndInsideThings", "([5", {"open@0"}},
        ScanCase{"EndInsideToken", "abc", {}, "abc"}),
    [](const ::testing::TestParamInfo<ScanCase>& info) { return std::string(info.param.name); });

// Count bytes after C++ has resolved its own escapes. ShortOctalEndsAtQuote is the seven bytes
// "\12"x" : the quote at 4 only ends the two-digit escape, so the string ends at 6. A bad escape
// is reported at the byte after the backslash and the string goes on. In "#61626#" the odd count
// is known only at the closing mark, so the error and endhex share offset 6. In "#6x1#" the x is
// reported but not counted, leaving two digits and no second error.
INSTANTIATE_TEST_SUITE_P(
    Literals, Scanner,
    ::testing::Values(
        ScanCase{"String", "\"abc\"", {"beginstring@0", "endstring@4"}},
        ScanCase{"EscapedQuote", "\"a\\\"b\"", {"beginstring@0", "endstring@5"}},
        ScanCase{"SimpleEscapes", "\"\\b\\t\\v\\n\\f\\r\\'\\\\\"", {"beginstring@0", "endstring@17"}},
        ScanCase{"OctalEscape", "\"\\101\\777\"", {"beginstring@0", "endstring@9"}},
        ScanCase{"ShortOctalEndsAtQuote", "\"\\12\"x\"", {"beginstring@0", "endstring@6"}},
        ScanCase{"ShortOctalEndsAtBackslash", "\"\\1\\\"", {"beginstring@0", "endstring@4"}},
        ScanCase{"HexEscape", "\"\\x41\\x4F\\x4f\"", {"beginstring@0", "endstring@13"}},
        ScanCase{"ShortHexEscape", "\"\\x4\"\"", {"beginstring@0", "endstring@5"}},
        ScanCase{"HexEscapeNotADigit", "\"\\xg\"", {"beginstring@0", "endstring@4"}},
        ScanCase{"HexEscapeNul", with_nul("\"\\x@\""), {"beginstring@0", "endstring@4"}},
        ScanCase{"UpperX", "\"\\X41\"", {"beginstring@0", "!invalid escape sequence@2", "endstring@5"}},
        ScanCase{"EscapeEight", "\"\\8\\9\"",
                 {"beginstring@0", "!invalid escape sequence@2", "!invalid escape sequence@4", "endstring@5"}},
        ScanCase{"EscapeHighByteAndNul", with_nul("\"\\\xc3\\@\""),
                 {"beginstring@0", "!invalid escape sequence@2", "!invalid escape sequence@4", "endstring@5"}},
        ScanCase{"EscapedCrLf", "\"\\\r\n\"", {"beginstring@0", "endstring@4"}},
        ScanCase{"EscapedLfCr", "\"\\\n\r\"", {"beginstring@0", "endstring@4"}},
        ScanCase{"EscapedCrSwallowsNext", "\"\\\ra\"", {"beginstring@0", "endstring@4"}},
        ScanCase{"EscapedLfSwallowsQuote", "\"\\\n\"\"", {"beginstring@0", "endstring@4"}},
        ScanCase{"OtherDelimitersInString", "\"|#()[]{}\"", {"beginstring@0", "endstring@9"}},
        ScanCase{"RawLineEndsInString", "\"a\r\nb\"", {"beginstring@0", "endstring@5"}},
        ScanCase{"Hex", "#616263#", {"beginhex@0", "endhex@7"}},
        ScanCase{"HexWithWhiteSpace", "#6 1\t6\r2\n6\v3\f#", {"beginhex@0", "endhex@13"}},
        ScanCase{"HexOdd", "#61626#", {"beginhex@0", "!odd number of hex digits@6", "endhex@6"}},
        ScanCase{"HexEmpty", "##", {"beginhex@0", "endhex@1"}},
        ScanCase{"HexBadChars", "#g\"|61#",
                 {"beginhex@0", "!bad hex character@1", "!bad hex character@2", "!bad hex character@3",
                  "endhex@6"}},
        ScanCase{"HexBadCharDoesNotCount", "#6x1#", {"beginhex@0", "!bad hex character@2", "endhex@4"}},
        ScanCase{"Base64", "|YW=J j|", {"beginbase64@0", "endbase64@7"}},
        ScanCase{"Base64HoldsOtherDelimiters", "|#\"(|", {"beginbase64@0", "endbase64@4"}},
        ScanCase{"HintAroundLiteral", "[\"a\"]", {"beginstring@1", "endstring@3"}},
        ScanCase{"EndInsideString", "\"ab", {"beginstring@0"}},
        ScanCase{"EndInsideEscape", "\"\\1", {"beginstring@0"}},
        ScanCase{"EndInsideHex", "#61", {"beginhex@0"}},
        ScanCase{"EndInsideBase64", "|YW", {"beginbase64@0"}},
        ScanCase{"NextInputStartsFresh", "\"", {"beginstring@0"}}),
    [](const ::testing::TestParamInfo<ScanCase>& info) { return std::string(info.param.name); });

TEST(Scanner, EachInputStartsInTheInitialState) {
  // The first input ends inside a string; the second is read from scratch.
  const std::string a = scratch_file("a", "\"ab");
  // The first file fills offsets 0 to 2, so this one starts at 3. If the string state were carried
  // over, the parenthesis would count as string contents and the quote at 4 would be an endstring.
  const std::string b = scratch_file("b", "(\"");
  RunResult r = listpeek({"--verbose", a, b});
  auto d = read_dump(r.out);
  EXPECT_EQ(d.faults, std::vector<std::string>{});
  // The extra parentheses are needed because the preprocessor would otherwise split the braced
  // list at its commas into further macro arguments.
  EXPECT_EQ(d.events, (std::vector<std::string>{"beginstring@0", "open@3", "beginstring@4"}));
}

// Real S-expressions from other projects (tests/samples, with their sources
// in SOURCES.md there): every dump must read back to the very input bytes
// with a sound layout, in raw and in hex input mode.
TEST(Scanner, CorpusDumpsAreSound) {
  const std::string corpus = std::string(VORNKIT_SOURCE_DIR) + "/tests/samples";
  // Stops here with the path in the message; iterating over a missing directory would throw
  // instead.
  ASSERT_TRUE(std::filesystem::is_directory(corpus)) << corpus;
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    const std::string path = entry.path().string();
    // The notes on where the samples come from sit in the same directory and are not samples.
    if (entry.path().extension() == ".md") continue;
    ++files;
    const std::string bytes = read_file(path);
    RunResult r = listpeek({"--verbose", path});
    EXPECT_EQ(r.status, 0) << path;
    auto d = read_dump(r.out);
    EXPECT_EQ(d.faults, std::vector<std::string>{}) << path;
    EXPECT_EQ(d.bytes, bytes) << path;

    std::string hex;
    // The bytes must be unsigned: where char is signed, a byte from 0x80 up would be negative and
    // the shift would index before the start of the digit table.
    for (unsigned char b : bytes) {
      static constexpr char digits[] = "0123456789abcdef";
      hex += digits[b >> 4];
      hex += digits[b & 15];
      // Each byte takes three characters, two digits and a separator, so 16 bytes make a line of
      // 48. After the 16th byte's digits the size is 47 and a newline follows; after the 32nd it
      // is 95, again 47 modulo 48.
      hex += hex.size() % 48 == 47 ? '\n' : ' ';
    }
    // The outputs can be compared whole because offsets count decoded bytes and the dump does not
    // mention where the input came from.
    RunResult h = listpeek({"--verbose", "--assume-hex"}, hex);
    EXPECT_EQ(h.out, r.out) << path;
  }
  // Without this, an empty sample directory would pass, as the loop would check nothing.
  EXPECT_GT(files, 0);
}

// ---------------------------------------------------------------------------
// Hex input.

struct HexCase {
  const char* name;
  std::string input;
  std::string bytes;  // the decoded bytes the dump must show
  // The exact diagnostic, or empty for well-formed input.
  std::string err;
};

void PrintTo(const HexCase& c, std::ostream* os) { *os << c.name; }

class HexInput : public ::testing::TestWithParam<HexCase> {};

// Malformed hex is reported on standard error, yet the exit status stays 0, unlike for a file that
// can't be opened or read. The bytes decoded before the bad spot must still be dumped.
TEST_P(HexInput, DecodesPairsAndReportsMalformedInput) {
  const HexCase& c = GetParam();
  RunResult r = listpeek({"--assume-hex"}, c.input);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, c.err);
  auto d = read_dump(r.out);
  EXPECT_EQ(d.faults, std::vector<std::string>{});
  EXPECT_EQ(d.bytes, c.bytes);
}

// Space, tab, CR and LF may stand anywhere, even between the two digits of a pair; form feed and
// vertical tab are errors. In "283" the pair 28 gives "(" and the lone 3 is reported. In "0x28"
// the 0 is taken as a first digit, so the x is a bad second one and nothing is decoded. In
// "28zz29" decoding ends at the first z, and the 29 never appears.
INSTANTIATE_TEST_SUITE_P(
    Listpeek, HexInput,
    ::testing::Values(
        HexCase{"SplitPairs", "2 8\n33", "(3", ""},
        HexCase{"Cases", "4A4a2b2B", "JJ++", ""},
        HexCase{"AllSeparators", " 2\t8\r\n 2\n9 \r\n", "()", ""},
        HexCase{"Empty", "", "", ""},
        HexCase{"OnlySpace", " \n\t\r", "", ""},
        HexCase{"SecondNotDigit", "4g", "", "listpeek: second hex nibble is not a hex-digit\n\n"},
        HexCase{"OddDigits", "283", "(", "listpeek: error reading second hex nibble\n\n"},
        HexCase{"PrefixedHex", "0x28", "", "listpeek: second hex nibble is not a hex-digit\n\n"},
        HexCase{"FormFeed", "28\f33", "(", "listpeek: non hex-digit encountered\n\n"},
        HexCase{"VerticalTab", "28\v", "(", "listpeek: non hex-digit encountered\n\n"},
        HexCase{"RestIsNotRead", "28zz29", "(", "listpeek: non hex-digit encountered\n\n"}),
    [](const ::testing::TestParamInfo<HexCase>& info) { return std::string(info.param.name); });

// The seven pairs spell (3:abc), so the dump must equal the one for the raw file, with offsets
// counted in bytes and not in hex characters.
TEST(HexInput, ScannerAndOffsetsSeeOnlyTheDecodedBytes) {
  RunResult r = listpeek({"--assume-hex", "--verbose"}, "28 33 3a 61 62 63 29\n");
  EXPECT_EQ(r.out, read_file(kFixtures + "list-abc.verbose.out"));
}

// The bad file yields one byte before "zz" stops it, and its own 29 is lost. The 29 in the dump is
// the good file's, at offset 1.
TEST(HexInput, MalformedInputEndsOnlyThatInput) {
  const std::string bad = scratch_file("bad", "28 zz 29");
  const std::string good = scratch_file("good", "29");
  RunResult r = listpeek({"--assume-hex", bad, good});
  EXPECT_EQ(r.out,
            "00000000  28                                                |(|\n"
            "00000001  29                                                |)|\n");
  EXPECT_EQ(r.err, "listpeek: non hex-digit encountered\n\n");
  EXPECT_EQ(r.status, 0);
}

// ---------------------------------------------------------------------------
// Memory does not grow with the input.

TEST(Resources, MemoryDoesNotGrowWithInput) {
  // Builds a list with one data element of n bytes. The length prefix and the number of x's both
  // come from n, so the closing parenthesis is read as such and not as data.
  auto list_of = [](size_t n) {
    std::string input = "(" + std::to_string(n) + ":";
    input.resize(input.size() + n, 'x');
    return input + ")";
  };
  const std::string small_input = list_of(64 * 1024);
  const std::string large_input = list_of(8 * 1024 * 1024);
  auto peak = [](const std::string& input) {
    RunOptions o;
    // The dump is not examined here, and for the large input it is about 41 MB, at 79 characters
    // for every 16 bytes, so only a tail of it is asked for.
    o.keep_stdout_tail = 1;
    o.measure_peak_rss = true;
    o.stdin_data = input;
    return run_program(kListpeek, {}, o).peak_rss_kib;
  };
  const long small = peak(small_input);
  const long large = peak(large_input);
  // The inputs differ by 8128 KiB, so a program that held its input in memory would go far beyond
  // the 1024 KiB allowed; the allowance absorbs ordinary variation between runs. The values are
  // signed, so a large run that happens to use less memory passes too.
  EXPECT_LT(large - small, 1024) << "small " << small << " KiB, large " << large << " KiB";
}

}  // namespace
