// Tests of listpeek's dump through the program: whole outputs compared byte
// for byte, the layout of its lines, and memory that does not grow.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dump_reader.h"
#include "listpeek_run.h"
#include "run_program.h"
#include "test_bytes.h"

namespace {

using vornkit::test::kFixtures;
using vornkit::test::kListpeek;
using vornkit::test::listpeek;
using vornkit::test::read_file;
using vornkit::test::run_program;
using vornkit::test::RunOptions;
using vornkit::test::RunResult;
using vornkit::test::scratch_file;
using vornkit::test::under_valgrind;

// ---------------------------------------------------------------------------
// Golden files: whole outputs written out by hand, compared byte for byte.

struct GoldenCase {
  const char *input;
  std::vector<std::string> args;
  const char *expected;
};

void PrintTo(const GoldenCase &c, std::ostream *os) { *os << c.input << " -> " << c.expected; }

class Golden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(Golden, OutputMatchesByteForByte) {
  const GoldenCase &g = GetParam();
  std::vector<std::string> args = g.args;
  args.push_back(kFixtures + g.input);
  RunResult r = listpeek(args);
  EXPECT_EQ(r.out, read_file(kFixtures + g.expected));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

INSTANTIATE_TEST_SUITE_P(Listpeek, Golden,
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
// Display: layout cases written out in full.

struct DisplayCase {
  const char *name;
  std::vector<std::string> args;
  std::string input;
  std::string out;
};

void PrintTo(const DisplayCase &c, std::ostream *os) { *os << c.name; }

class Display : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(Display, Layout) {
  const DisplayCase &c = GetParam();
  RunResult r = listpeek(c.args, c.input);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Listpeek, Display,
    ::testing::Values(
        DisplayCase{"Empty", {}, "", ""},
        DisplayCase{
            "SeventeenBytes",
            {"--decimal"},
            "(((((((((((((((((",
            "00000000  28 28 28 28 28 28 28 28  28 28 28 28 28 28 28 28  |((((((((((((((((|\n"
            "00000016  28                                                |(|\n"},
        DisplayCase{
            "MarkInLastColumn",
            {},
            "((((((((((((((({(",
            "00000000  28 28 28 28 28 28 28 28  28 28 28 28 28 28 28 7b  |((((((((((((((({|\n"
            "                                                        ^                   ^\n"
            "          Error: rescanning is not supported\n"
            "00000010                                                    |                |\n"
            "00000010  28                                                |(|\n"},
        // Two events on one byte: a blank line between the two cursors.
        DisplayCase{"TwoEventsOnOneByte",
                    {"--verbose"},
                    "[(",
                    "00000000  5b 28                                             |[(|\n"
                    "             ^                                                ^\n"
                    "          Error: unmatched display hint\n"
                    "00000002                                                    |  |\n"
                    "             ^ open\n"
                    "00000002                                                    |  |\n"},
        // The gap before column 8 in a cursor line.
        DisplayCase{"MarkAfterTheGap",
                    {"--verbose"},
                    "        (",
                    "00000000  20 20 20 20 20 20 20 20  28                       |        (|\n"
                    "                                   ^ open\n"
                    "00000009                                                    |         |\n"},
        // Token characters are written at once, ahead of their dump line.
        DisplayCase{"EchoAheadOfDumpLine",
                    {"--verbose"},
                    "(ab)",
                    "00000000  28                                                |(|\n"
                    "          ^ open\n"
                    "ab00000001     61 62 29                                       | ab)|\n"
                    "                   ^ close\n"
                    "00000004                                                    |    |\n"}),
    [](const ::testing::TestParamInfo<DisplayCase> &info) { return std::string(info.param.name); });

TEST(Display, OffsetCarriesOverToTheNextInputWhichStartsInColumnZero) {
  const std::string a = scratch_file("a", "(3:abc)");
  const std::string b = scratch_file("b", "(");
  RunResult r = listpeek({"--verbose", a, b});
  EXPECT_EQ(r.out, read_file(kFixtures + "list-abc.verbose.out") +
                       "00000007  28                                                |(|\n"
                       "          ^ open\n"
                       "00000008                                                    | |\n");
  EXPECT_EQ(r.status, 0);
}

// ---------------------------------------------------------------------------
// Memory does not grow with the input.

TEST(Resources, MemoryDoesNotGrowWithInput) {
  auto list_of = [](size_t n) {
    std::string input = "(" + std::to_string(n) + ":";
    input.resize(input.size() + n, 'x');
    return input + ")";
  };
  const std::string small_input = list_of(64 * 1024);
  const std::string large_input = list_of(8 * 1024 * 1024);
  auto peak = [](const std::string &input) {
    RunOptions o;
    o.keep_stdout_tail = 1;
    o.measure_peak_rss = true;
    o.stdin_data = input;
    return run_program(kListpeek, {}, o).peak_rss_kib;
  };
  const long small = peak(small_input);
  const long large = peak(large_input);
  EXPECT_LT(large - small, 1024) << "small " << small << " KiB, large " << large << " KiB";
}

// ---------------------------------------------------------------------------
// The dump past 100 million bytes with --decimal, where the offset field
// grows to nine digits: the carets stay under their byte.

TEST(WideOffsets, CaretsStayUnderTheirBytePastOneHundredMillion) {
  if (under_valgrind()) GTEST_SKIP() << "100 MB take too long under valgrind";
  // A verbatim item fills the input up to offset 99999998; then a brace at
  // 99999999 (column 15, eight digits) and a tilde at 100000000.
  const std::string prefix = "99999990:";
  std::string input = prefix;
  input.resize(prefix.size() + 99999990, 'x');
  input += "{~";
  ASSERT_EQ(input.size(), 100000001u);

  RunOptions o;
  o.keep_stdout_tail = 1000;
  RunResult r = listpeek({"--decimal"}, input, o);
  EXPECT_EQ(r.status, 0);
  const std::string tail =
      "99999984  78 78 78 78 78 78 78 78  78 78 78 78 78 78 78 7b  |xxxxxxxxxxxxxxx{|\n"
      "                                                        ^                   ^\n"
      "          Error: rescanning is not supported\n"
      "100000000                                                    |                |\n"
      "100000000  7e                                                |~|\n"
      "           ^                                                  ^\n"
      "          Error: bad character detected\n"
      "100000001                                                    | |\n";
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
}

}  // namespace
