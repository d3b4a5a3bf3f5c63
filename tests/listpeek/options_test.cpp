// Command-line tests of listpeek's options and operands: which argument
// decides, what is a file, the diagnostics and the exit status.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "listpeek_run.h"
#include "texts.h"

namespace {

using vornkit::test::kOpenParen;
using vornkit::test::listpeek;
using vornkit::test::RunOptions;
using vornkit::test::RunResult;
using vornkit::test::scratch_dir;
using vornkit::test::scratch_file;

TEST(CommandLine, VersionAndHelpTexts) {
  RunResult v = listpeek({"--version"});
  EXPECT_EQ(v.out, std::string(::listpeek::version_text));
  EXPECT_EQ(v.err, "");
  EXPECT_EQ(v.status, 0);

  RunResult h = listpeek({"--help"});
  EXPECT_EQ(h.out, std::string(::listpeek::version_text) + ::listpeek::help_text);
  EXPECT_EQ(h.status, 0);
}

struct OptionCase {
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int status;
};

void PrintTo(const OptionCase &c, std::ostream *os) { *os << ::testing::PrintToString(c.args); }

class Options : public ::testing::TestWithParam<OptionCase> {};

TEST_P(Options, FirstDecidingArgumentWins) {
  const OptionCase &c = GetParam();
  RunResult r = listpeek(c.args, "(");
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Listpeek, Options,
    ::testing::Values(
        OptionCase{{"--help", "--bogus"},
                   std::string(::listpeek::version_text) + ::listpeek::help_text,
                   "",
                   0},
        OptionCase{{"--bogus", "--help"}, "", std::string(::listpeek::usage_text), 1},
        OptionCase{{"--version", "--help"}, std::string(::listpeek::version_text), "", 0},
        OptionCase{{"--verbose", "--version"}, std::string(::listpeek::version_text), "", 0},
        OptionCase{{"--Verbose"}, "", std::string(::listpeek::usage_text), 1},
        OptionCase{{"--verb"}, "", std::string(::listpeek::usage_text), 1},
        OptionCase{{"---"}, "", std::string(::listpeek::usage_text), 1},
        OptionCase{{"--verbose=1"}, "", std::string(::listpeek::usage_text), 1},
        // Only flags: standard input is read.
        OptionCase{{}, kOpenParen, "", 0},
        OptionCase{{"--decimal", "--decimal"}, kOpenParen, "", 0},
        OptionCase{{"--verbose"},
                   kOpenParen + "          ^ open\n" +
                       "00000001                                                    | |\n",
                   "",
                   0},
        // --advanced removes control lines, and alone changes nothing.
        OptionCase{{"--advanced"}, kOpenParen, "", 0},
        OptionCase{{"--verbose", "--advanced"}, kOpenParen, "", 0},
        OptionCase{{"--advanced", "--verbose"}, kOpenParen, "", 0}));

// The values of --skip and --length: a wrong one, or none, gets a message
// and the usage text, and no input is read; so does either option with
// --check. Left to right, the first deciding argument still wins.
TEST(CommandLine, WindowValues) {
  const std::string usage = ::listpeek::usage_text;
  auto invalid = [&](const std::string &value, const char *name) {
    return "listpeek: invalid value `" + value + "' for " + name +
           ": not a decimal or 0x hex number\n\n" + usage;
  };
  auto beyond = [&](const std::string &value, const char *name) {
    return "listpeek: invalid value `" + value + "' for " + name + ": beyond 2^63\n\n" + usage;
  };
  const std::string no_check =
      "listpeek: --skip and --length aim the dump; they do not apply to --check\n\n" + usage;
  const OptionCase cases[] = {
      {{"--skip"}, "", "listpeek: option --skip needs a value\n\n" + usage, 1},
      {{"--verbose", "--length"}, "", "listpeek: option --length needs a value\n\n" + usage, 1},
      {{"--skip=-1"}, "", invalid("-1", "--skip"), 1},
      {{"--length", "-1"}, "", invalid("-1", "--length"), 1},
      {{"--skip="}, "", invalid("", "--skip"), 1},
      {{"--skip=0x"}, "", invalid("0x", "--skip"), 1},
      {{"--skip=+5"}, "", invalid("+5", "--skip"), 1},
      {{"--skip= 5"}, "", invalid(" 5", "--skip"), 1},
      {{"--skip=5 "}, "", invalid("5 ", "--skip"), 1},
      {{"--length=12a"}, "", invalid("12a", "--length"), 1},
      {{"--length=0x1g"}, "", invalid("0x1g", "--length"), 1},
      {{"--length=ff"}, "", invalid("ff", "--length"), 1},
      {{"--skip=0x-1"}, "", invalid("0x-1", "--skip"), 1},
      {{"--skip", "--verbose"}, "", invalid("--verbose", "--skip"), 1},
      {{"--skip=9223372036854775809"}, "", beyond("9223372036854775809", "--skip"), 1},
      {{"--length=0x8000000000000001"}, "", beyond("0x8000000000000001", "--length"), 1},
      {{"--skip=18446744073709551616"}, "", beyond("18446744073709551616", "--skip"), 1},
      {{"--skip=0x10000000000000000"}, "", beyond("0x10000000000000000", "--skip"), 1},
      {{"--length=92233720368547758070"}, "", beyond("92233720368547758070", "--length"), 1},
      // 2^63 itself is a value, and the window it starts is past the input.
      {{"--skip=9223372036854775808"}, "", "", 0},
      {{"--skip=0x8000000000000000", "--length=0x8000000000000000"}, "", "", 0},
      {{"--length=9223372036854775808"}, kOpenParen, "", 0},
      // Names that only begin like the options are unknown options.
      {{"--skip5"}, "", usage, 1},
      {{"--lengths=5"}, "", usage, 1},
      {{"--check", "--skip=0"}, "", no_check, 1},
      {{"--length", "1", "--check"}, "", no_check, 1},
      {{"--skip=1", "--help"},
       std::string(::listpeek::version_text) + ::listpeek::help_text,
       "",
       0},
      {{"--skip=x", "--help"}, "", invalid("x", "--skip"), 1},
      {{"--check", "--skip=x"}, "", invalid("x", "--skip"), 1},
      {{"--bogus", "--skip=x"}, "", usage, 1},
  };
  for (const OptionCase &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    RunResult r = listpeek(c.args, "(");
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
  }
}

// The value of a two-word form is taken even when it names a file, and the
// operands after it are read.
TEST(CommandLine, TwoWordValueIsNotAnOperand) {
  const std::string dir = scratch_dir();
  scratch_file("0", ")");
  RunOptions in_dir;
  in_dir.cwd = dir;
  RunResult r = listpeek({"--skip", "0", "0"}, "(", in_dir);
  EXPECT_EQ(r.out, "00000000  29                                                |)|\n");
  EXPECT_EQ(r.status, 0);
}

TEST(CommandLine, ArgumentsAfterOperandsOrDoubleDashAreFiles) {
  const std::string dir = scratch_dir();
  scratch_file("--verbose", "(");
  scratch_file("-", ")");
  RunOptions in_dir;
  in_dir.cwd = dir;

  // "--" is consumed, then "--verbose" is a file name; the flag stays off.
  RunResult r = listpeek({"--", "--verbose"}, "", in_dir);
  EXPECT_EQ(r.out, kOpenParen);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);

  // "-" is a file, not standard input; a later "--verbose" is a file too.
  r = listpeek({"-", "--verbose"}, "ignored", in_dir);
  EXPECT_EQ(r.out,
            "00000000  29                                                |)|\n"
            "00000001  28                                                |(|\n");
  EXPECT_EQ(r.status, 0);

  r = listpeek({"-v"}, "", in_dir);
  EXPECT_EQ(r.err, "listpeek: can't open `-v': No such file or directory\n\n");
  EXPECT_EQ(r.status, 1);

  // Only a leading "--" makes an option; a dash further on is part of a name.
  scratch_file("a--b", "(");
  r = listpeek({"a--b"}, "", in_dir);
  EXPECT_EQ(r.out, kOpenParen);
  EXPECT_EQ(r.status, 0);
}

TEST(CommandLine, MissingOperandIsReportedAndTheRestIsDumped) {
  const std::string good = scratch_file("good", "(");
  RunResult r = listpeek({"no-such-file", good});
  EXPECT_EQ(r.out, kOpenParen);
  EXPECT_EQ(r.err, "listpeek: can't open `no-such-file': No such file or directory\n\n");
  EXPECT_EQ(r.status, 1);
}

TEST(CommandLine, DiagnosticsFollowTheDumpLinesWrittenBeforeThem) {
  const std::string good = scratch_file("good", "(");
  RunOptions merged;
  merged.merge_stderr = true;
  RunResult r = listpeek({good, "no-such-file"}, "", merged);
  EXPECT_EQ(r.out,
            kOpenParen + "listpeek: can't open `no-such-file': No such file or directory\n\n");
  EXPECT_EQ(r.status, 1);

  // Within one input too: the control line before the bad digit comes first.
  r = listpeek({"--verbose", "--assume-hex"}, "28 zz", merged);
  EXPECT_EQ(r.out, kOpenParen + "          ^ open\n" + "listpeek: non hex-digit encountered\n\n" +
                       "00000001                                                    | |\n");
  EXPECT_EQ(r.status, 0);
}

TEST(CommandLine, DirectoryOperandIsAReadError) {
  const std::string good = scratch_file("good", "(");
  RunResult r = listpeek({scratch_dir(), good});
  EXPECT_EQ(r.out, kOpenParen);
  EXPECT_EQ(r.err, "listpeek: error reading input: Is a directory\n\n");
  EXPECT_EQ(r.status, 1);
}

// A failing standard output must not end in exit status 0: the dump is lost.
// The run ends at the first output that is lost: later operands are neither
// opened nor dumped, so nothing more is reported about them.
TEST(CommandLine, LostStandardOutputEndsTheRun) {
  const std::string full = "listpeek: error writing output: No space left on device\n\n";
  const std::string good = scratch_file("good", "(3:abc)");
  const std::string missing = scratch_dir() + "/missing";
  const std::string cant_open =
      "listpeek: can't open `" + missing + "': No such file or directory\n\n";
  RunOptions to_full;
  to_full.stdout_path = "/dev/full";
  RunOptions closed;
  closed.close_stdout = true;
  struct {
    std::vector<std::string> args;
    const RunOptions &options;
    std::string err;
  } const cases[] = {
      {{}, to_full, full},
      {{"--verbose"}, to_full, full},
      {{"--version"}, to_full, full},
      {{"--help"}, to_full, full},
      {{good, missing, good}, to_full, full},
      {{"--verbose", good, good, missing}, to_full, full},
      {{missing, good, missing, good}, to_full, cant_open + full},
      {{}, closed, "listpeek: error writing output: Bad file descriptor\n\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    RunResult r = listpeek(c.args, "(3:abc)", c.options);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 1);
  }

  // Empty input writes nothing, so nothing fails.
  RunResult r = listpeek({}, "", to_full);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

}  // namespace
