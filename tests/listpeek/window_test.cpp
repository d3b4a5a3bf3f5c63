// Tests of the aimed dump (--skip, --length): its output is the whole dump
// cut down to the dump lines of the window, each with the lines under it,
// and the input ends once the window is past.

#include <sys/resource.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dump_cut.h"
#include "faults.h"
#include "listpeek_run.h"
#include "run_program.h"

namespace {

using vornkit::test::kListpeek;
using vornkit::test::listpeek;
using vornkit::test::read_file;
using vornkit::test::RunResult;
using vornkit::test::scratch_file;
using vornkit::test::under_valgrind;

// ---------------------------------------------------------------------------
// The whole dump, cut by lines.

using Group = vornkit::test::DumpGroup;

std::vector<Group> groups_of(const std::string &dump, bool decimal) {
  std::string fault;
  std::vector<Group> groups = vornkit::test::dump_groups(dump, decimal, fault);
  EXPECT_EQ(fault, "");
  return groups;
}

std::string cut(const std::vector<Group> &groups, uint64_t skip, std::optional<uint64_t> length) {
  return vornkit::test::dump_cut(groups, skip, length);
}

// The bytes that the groups with marks mark.
std::vector<uint64_t> marked_bytes(const std::vector<Group> &groups) {
  std::vector<uint64_t> marked;
  for (const Group &g : groups) {
    if (g.text.find('\n') + 1 == g.text.size()) continue;
    marked.push_back(g.bytes > 0 ? g.offset + g.bytes - 1 : g.offset - 1);
  }
  return marked;
}

struct Window {
  uint64_t skip;
  std::optional<uint64_t> length;
};

// Windows over n bytes: at 0, in the middle of a line, at a line's end,
// across lines, at the last byte, past the end, empty ones, and on marked
// bytes and the bytes after them.
std::vector<Window> windows_for(uint64_t n, const std::vector<uint64_t> &marked) {
  std::vector<Window> w = {{0, {}},    {0, 0},      {0, 1},     {5, 3},         {15, 1},
                           {16, 16},   {n / 2, {}}, {0, n / 3}, {n / 3, n / 3}, {7, 0},
                           {n - 1, 1}, {n - 1, {}}, {n, 1},     {n + 10, 5}};
  if (n == 0) w.resize(4);
  if (!marked.empty()) {
    for (uint64_t m : {marked.front(), marked[marked.size() / 2], marked.back()}) {
      w.push_back({m, 1});
      w.push_back({m + 1, 1});
      w.push_back({m > 3 ? m - 3 : 0, 4});
    }
  }
  return w;
}

// The options of a window, in the three forms they may take.
std::vector<std::string> window_args(const Window &w, size_t form) {
  auto value = [&](uint64_t v) {
    if (form % 3 != 2) return std::to_string(v);
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return std::string(buf);
  };
  std::vector<std::string> args;
  auto add = [&](const char *name, uint64_t v) {
    if (form % 3 == 1) {
      args.push_back(name);
      args.push_back(value(v));
    } else {
      args.push_back(std::string(name) + "=" + value(v));
    }
  };
  if (w.skip != 0 || !w.length) add("--skip", w.skip);
  if (w.length) add("--length", *w.length);
  return args;
}

struct CutCase {
  std::string name;
  std::vector<std::string> args;
  std::vector<std::string> inputs;  // file contents; each becomes an operand
};

void PrintTo(const CutCase &c, std::ostream *os) { *os << c.name; }

class Cut : public ::testing::TestWithParam<CutCase> {};

TEST_P(Cut, AimedDumpIsTheWholeDumpCutByLines) {
  const CutCase &c = GetParam();
  std::vector<std::string> files;
  uint64_t n = 0;
  for (size_t i = 0; i < c.inputs.size(); ++i) {
    files.push_back(scratch_file(c.name + "." + std::to_string(i), c.inputs[i]));
    n += c.inputs[i].size();
  }
  auto with = [&](std::vector<std::string> args) {
    args.insert(args.begin(), c.args.begin(), c.args.end());
    args.insert(args.end(), files.begin(), files.end());
    return args;
  };
  const RunResult whole = listpeek(with({}));
  ASSERT_EQ(whole.status, 0);
  const bool decimal = std::find(c.args.begin(), c.args.end(), "--decimal") != c.args.end();
  const std::vector<Group> groups = groups_of(whole.out, decimal);

  // Windows at each file's start and end too.
  std::vector<Window> windows = windows_for(n, marked_bytes(groups));
  uint64_t boundary = 0;
  for (size_t i = 0; i + 1 < c.inputs.size(); ++i) {
    boundary += c.inputs[i].size();
    windows.push_back({boundary, 1});
    windows.push_back({boundary > 2 ? boundary - 2 : 0, 4});
    windows.push_back({boundary > 0 ? boundary - 1 : 0, 1});
  }
  for (size_t i = 0; i < windows.size(); ++i) {
    const std::vector<std::string> args = with(window_args(windows[i], i));
    SCOPED_TRACE(::testing::PrintToString(args));
    const RunResult r = listpeek(args);
    EXPECT_EQ(r.out, cut(groups, windows[i].skip, windows[i].length));
    if (whole.err.empty()) {
      EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(r.status, 0);
  }
}

std::vector<CutCase> cut_cases() {
  std::vector<CutCase> cases = {
      {"Empty", {"--verbose"}, {""}},
      {"Errors", {}, {"(0:)"}},
      {"TwoEventsOnOneByte", {"--verbose"}, {"[(["}},
      {"MarkInLastColumn", {}, {"((((((((((((((({("}},
      {"MarkOnLastColumnAtTheEnd", {}, {"(((((((((((((((("}},
      {"MarkOnLastByte", {"--verbose"}, {"((3:abc)(1:x)"}},
      {"Tokens", {"--verbose"}, {"(ab cd (ef gh) ij)\n(public-key (rsa (e #010001#)))"}},
      {"TokenAcrossLines", {}, {"abcdefghijklmnopqrstuvwxyz0123456789-./_:*+= x"}},
      {"StringsAndLiterals", {"--verbose"}, {"(\"ab\\qc\" #abc# |YWJj| 5\"ab\" 3:ab)"}},
      {"Advanced", {"--verbose", "--advanced"}, {"(a \"b\\x4\" #1 2g#)"}},
      {"HexInput", {"--assume-hex", "--verbose"}, {"28 33 3a 61\n62 63 29 28 29"}},
      {"MalformedHexInput", {"--assume-hex"}, {"283a 7b 7e zz"}},
      {"SeveralFiles", {"--verbose"}, {"(3:abc)", "[(", "#abc#", "", "(ab)"}},
      {"SeveralFilesEndingInMarks", {}, {"(((((((((((((((!", "{", "((((((((((((((("}},
  };
  std::string zeros(40, '\0');
  cases.push_back({"BadBytes", {"--decimal"}, {zeros}});

  // The samples, whole and as several files.
  const std::string dir = std::string(VORNKIT_SOURCE_DIR) + "/tests/samples";
  std::vector<std::filesystem::path> samples;
  for (const auto &entry : std::filesystem::directory_iterator(dir))
    if (entry.path().extension() != ".md") samples.push_back(entry.path());
  std::sort(samples.begin(), samples.end());
  // Under valgrind, each run takes long: the small samples, plain.
  for (const auto &path : samples) {
    const std::string bytes = read_file(path.string());
    if (under_valgrind() && bytes.size() > 600) continue;
    std::string name = path.filename().string();
    std::replace_if(
        name.begin(), name.end(), [](char ch) { return !std::isalnum(ch); }, '_');
    cases.push_back({name, {}, {bytes}});
    if (!under_valgrind()) cases.push_back({name + "_verbose", {"--verbose"}, {bytes}});
  }
  cases.push_back({"SamplesInARow",
                   {"--verbose", "--decimal"},
                   {read_file(dir + "/rivest-sample-cert.canon"),
                    read_file(dir + "/malformed-unterminated-quote.adv"),
                    read_file(dir + "/quoted-hex-octal-escapes.adv")}});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Listpeek, Cut, ::testing::ValuesIn(cut_cases()),
                         [](const ::testing::TestParamInfo<CutCase> &info) {
                           return info.param.name;
                         });

// ---------------------------------------------------------------------------
// Windows written out in full, for what a mark belongs to.

struct WindowCase {
  const char *name;
  std::vector<std::string> args;
  std::string input;
  std::string out;
};

void PrintTo(const WindowCase &c, std::ostream *os) { *os << c.name; }

class Written : public ::testing::TestWithParam<WindowCase> {};

TEST_P(Written, Output) {
  const WindowCase &c = GetParam();
  RunResult r = listpeek(c.args, c.input);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// Whole: "[(" under --verbose
//   00000000  5b 28            |[(|       byte 0 and 1
//                ^                 ^     error at byte 1
//             Error: unmatched display hint
//   00000002                   |  |      blank: the line of byte 1's next mark
//                ^ open
//   00000002                   |  |      blank: end of input, after a mark of byte 1
const std::string kHintLine =
    "00000000  5b 28                                             |[(|\n"
    "             ^                                                ^\n"
    "          Error: unmatched display hint\n";
const std::string kBlankAfterHint =
    "00000002                                                    |  |\n";

INSTANTIATE_TEST_SUITE_P(
    Listpeek, Written,
    ::testing::Values(
        // A window of the first byte shows its whole line, but not the blank lines of
        // the marks of the next byte.
        WindowCase{"LineOfFirstByte", {"--verbose", "--length=1"}, "[(", kHintLine},
        WindowCase{"MarksOfSecondByte",
                   {"--verbose", "--skip=1", "--length=1"},
                   "[(",
                   kHintLine + kBlankAfterHint + "             ^ open\n" + kBlankAfterHint},
        WindowCase{"PastTheLastByte", {"--verbose", "--skip=2"}, "[(", ""},
        // The line of 16 blank columns after a mark in column 15 belongs to that
        // mark's byte.
        WindowCase{
            "BlankLineOfColumnFifteen",
            {"--skip", "15", "--length", "1"},
            "((((((((((((((({(",
            "00000000  28 28 28 28 28 28 28 28  28 28 28 28 28 28 28 7b  |((((((((((((((({|\n"
            "                                                        ^                   ^\n"
            "          Error: rescanning is not supported\n"
            "00000010                                                    |                |\n"},
        WindowCase{"ByteAfterColumnFifteen",
                   {"--skip=0x10"},
                   "((((((((((((((({(",
                   "00000010  28                                                |(|\n"},
        // Token characters stand ahead of their line, and only of a line shown.
        WindowCase{"EchoOfALineShown",
                   {"--verbose", "--skip=2", "--length=1"},
                   "(ab)",
                   "ab00000001     61 62 29                                       | ab)|\n"
                   "                   ^ close\n"},
        WindowCase{"EchoOfALineNotShown",
                   {"--verbose", "--length=1"},
                   "(ab)",
                   "00000000  28                                                |(|\n"
                   "          ^ open\n"},
        // The two-word forms, hex with capitals, leading zeros (still decimal).
        WindowCase{
            "ValueForms",
            {"--skip", "0X0F", "--length=010"},
            "(((((((((((((((((((((((((((((((((",
            "00000000  28 28 28 28 28 28 28 28  28 28 28 28 28 28 28 28  |((((((((((((((((|\n"
            "00000010  28 28 28 28 28 28 28 28  28 28 28 28 28 28 28 28  |((((((((((((((((|\n"},
        // The last value given counts.
        WindowCase{"LastValueCounts",
                   {"--skip=1", "--skip=0x20", "--length=0", "--length=1"},
                   "(((((((((((((((((((((((((((((((((",
                   "00000020  28                                                |(|\n"},
        // What the reader holds past the window is dropped: no diagnostic of a bad
        // pair after it.
        WindowCase{"HexInputBadAfterTheWindow",
                   {"--assume-hex", "--verbose", "--length=1"},
                   "28 28 zz",
                   "00000000  28                                                |(|\n"
                   "          ^ open\n"},
        // An empty window: nothing.
        WindowCase{"LengthZero", {"--skip=3", "--length=0"}, "(0:)", ""},
        // A window past the input, at an offset of nine hex digits.
        WindowCase{"SkipPastTheInput", {"--skip=0x100000000"}, "(", ""}),
    [](const ::testing::TestParamInfo<WindowCase> &info) { return std::string(info.param.name); });

TEST(Window, OffsetsRunOnAcrossFiles) {
  const std::string a = scratch_file("win-a", "(3:abc)");
  const std::string b = scratch_file("win-b", "(");
  RunResult r = listpeek({"--verbose", "--skip=7", a, b});
  EXPECT_EQ(r.out,
            "00000007  28                                                |(|\n"
            "          ^ open\n"
            "00000008                                                    | |\n");
  EXPECT_EQ(r.status, 0);
}

// ---------------------------------------------------------------------------
// The input ends as soon as the window is past: a read past the bytes it
// needs fails, and the run must not make it.

struct NeededCase {
  const char *name;
  std::vector<std::string> args;
  uint64_t length;  // the window, from offset 0
  std::string input;
  unsigned long long needed;  // bytes read before the window is known to be past
};

void PrintTo(const NeededCase &c, std::ostream *os) { *os << c.name; }

class Needed : public ::testing::TestWithParam<NeededCase> {};

TEST_P(Needed, NoReadPastTheBytesTheWindowNeeds) {
  if (!vornkit::test::preload_reaches_libc())
    GTEST_SKIP() << "a preloaded library cannot come before this build's read()";
  const NeededCase &c = GetParam();
  const std::string file = scratch_file(std::string("needed-") + c.name, c.input);
  std::vector<std::string> args = c.args;
  args.push_back(file);
  const RunResult whole = listpeek(args);
  args.insert(args.end() - 1, "--length=" + std::to_string(c.length));
  const RunResult r = vornkit::test::run_program(
      kListpeek, args, vornkit::test::failing_reads_after(c.needed, file));
  EXPECT_EQ(r.out, cut(groups_of(whole.out, false), 0, c.length));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// Each case needs all of its bytes: one fewer, and the failing read comes.
INSTANTIATE_TEST_SUITE_P(
    Listpeek, Needed,
    ::testing::Values(
        // Marks on every byte: the line of byte 2 is printed with its mark, and one
        // more byte tells whether a blank line for that mark follows.
        NeededCase{"MarkedBytes", {"--verbose"}, 3, "((((((((", 4},
        // A line without marks ends when its 17th byte arrives.
        NeededCase{"UnmarkedLine", {}, 3, std::string(40, '('), 17},
        // Verbatim data goes in runs; the run that fills the window's line ends it.
        NeededCase{"VerbatimRun", {}, 16, "(30:" + std::string(30, 'x') + ")", 17},
        // In hex input a byte is two digits and the blanks before them.
        NeededCase{"HexInput", {"--assume-hex", "--verbose"}, 2, "28 28\n28 28 28", 8}),
    [](const ::testing::TestParamInfo<NeededCase> &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The input ends once the window is past: endless inputs end the run. A run
// that read on would use up its CPU time and be killed.

struct EndlessCase {
  const char *name;
  std::string command;  // for sh, with $LISTPEEK for the program
  std::string out;
};

void PrintTo(const EndlessCase &c, std::ostream *os) { *os << c.name; }

class Endless : public ::testing::TestWithParam<EndlessCase> {};

TEST_P(Endless, RunEndsOnceTheWindowIsPast) {
  const EndlessCase &c = GetParam();
  vornkit::test::SpawnOptions o;
  o.limits = {{RLIMIT_CPU, 3}};
  setenv("LISTPEEK", kListpeek.c_str(), 1);
  setenv("PAREN", scratch_file("paren", "(").c_str(), 1);
  const auto s = vornkit::test::spawn("/bin/sh", {"-c", c.command}, o);
  EXPECT_EQ(s.status, 0);
  EXPECT_EQ(s.out, c.out);
}

const std::string kZeroLine =
    "00000010  00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00  |................|\n";

INSTANTIATE_TEST_SUITE_P(
    Listpeek, Endless,
    ::testing::Values(
        // Byte by byte: a mark on each.
        EndlessCase{"MarkedBytes", "\"$LISTPEEK\" --length 1 </dev/zero",
                    "00000000  00                                                |.|\n"
                    "          ^                                                  ^\n"
                    "          Error: bad character detected\n"},
        // Verbatim data, taken in runs.
        EndlessCase{
            "VerbatimData",
            "{ printf '99999999999:'; cat /dev/zero; } | \"$LISTPEEK\" --skip 16 --length 16",
            kZeroLine},
        EndlessCase{"FileOperand", "\"$LISTPEEK\" --skip 16 --length 1 /dev/zero",
                    "00000010  00                                                |.|\n"
                    "          ^                                                  ^\n"
                    "          Error: bad character detected\n"},
        // The blank line after a mark in column 15 needs the next byte.
        EndlessCase{
            "HexInput", "yes 00 | \"$LISTPEEK\" --assume-hex --skip=0x1f --length=1",
            "0000001f                                                00  |               .|\n"
            "                                                        ^                   ^\n"
            "          Error: bad character detected\n"
            "00000020                                                    |                |\n"},
        // Inputs after the window are not opened.
        EndlessCase{"LaterFiles", "\"$LISTPEEK\" --length 1 \"$PAREN\" /dev/zero no-such-file",
                    "00000000  28                                                |(|\n"},
        // A window that ends with a file: the next one is not opened either.
        EndlessCase{"MissingFileAfterTheWindow",
                    "\"$LISTPEEK\" --length 1 \"$PAREN\" no-such-file /dev/zero",
                    "00000000  28                                                |(|\n"},
        EndlessCase{"EmptyWindow", "\"$LISTPEEK\" --skip 5 --length 0 /dev/zero </dev/zero", ""}),
    [](const ::testing::TestParamInfo<EndlessCase> &info) { return std::string(info.param.name); });

}  // namespace
