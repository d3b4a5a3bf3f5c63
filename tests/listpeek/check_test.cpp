// Command-line tests of listpeek's check mode (--check): one line per error,
// NAME:LINE:COLUMN: TEXT, and an exit status that says whether there were
// any.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dump_reader.h"
#include "listpeek_run.h"
#include "run_program.h"

namespace {

using vornkit::test::kListpeek;
using vornkit::test::listpeek;
using vornkit::test::read_dump;
using vornkit::test::read_file;
using vornkit::test::RunOptions;
using vornkit::test::RunResult;
using vornkit::test::scratch_dir;
using vornkit::test::scratch_file;
using vornkit::test::under_valgrind;

// ---------------------------------------------------------------------------
// One input on standard input (named "-"), its exact lines.

struct CheckCase {
  const char *name;
  std::string input;
  std::string out;
};

void PrintTo(const CheckCase &c, std::ostream *os) { *os << c.name; }

class Check : public ::testing::TestWithParam<CheckCase> {};

TEST_P(Check, ListsEveryErrorWithItsPosition) {
  const CheckCase &c = GetParam();
  RunResult r = listpeek({"--check"}, c.input);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, c.out.empty() ? 0 : 1);

  // The dump's own options change nothing in check mode.
  RunResult all = listpeek({"--verbose", "--decimal", "--advanced", "--check"}, c.input);
  EXPECT_EQ(all.out, c.out);
  EXPECT_EQ(all.status, r.status);
}

INSTANTIATE_TEST_SUITE_P(
    ScannerErrors, Check,
    ::testing::Values(
        CheckCase{"Clean", "(4:name(3:abc)\n [text/plain] \"q\\n\\012\" #6162# |YWJj| tok)\n", ""},
        CheckCase{"Empty", "", ""},
        CheckCase{"UnmatchedHint", "[a()", "-:1:3: unmatched display hint\n"},
        CheckCase{"NestedHint", "[[a]", "-:1:2: nested display hint\n"},
        CheckCase{"NoOpenHint", "]", "-:1:1: no open display hint\n"},
        CheckCase{"ZeroPrefixed", "01:x", "-:1:1: zero prefixed length\n"},
        CheckCase{"NoDataLength", "0:", "-:1:1: zero prefixed length\n-:1:2: no data length\n"},
        CheckCase{"Rescanning", "{", "-:1:1: rescanning is not supported\n"},
        CheckCase{"Reserved", "&\\",
                  "-:1:1: reserved punctuation detected\n"
                  "-:1:2: reserved punctuation detected\n"},
        CheckCase{"BadCharacter", "a\n\x80", "-:2:1: bad character detected\n"},
        CheckCase{"Overflow", "18446744073709551616", "-:1:20: overflow in data length\n"},
        CheckCase{"InvalidLength", "3x:abc", "-:1:2: invalid length specification\n"},
        CheckCase{"InvalidEscape", "\"\\q\"", "-:1:3: invalid escape sequence\n"},
        CheckCase{"OddHex", "#abc#", "-:1:5: odd number of hex digits\n"},
        CheckCase{"BadHex", "#a g1#", "-:1:4: bad hex character\n"}),
    [](const ::testing::TestParamInfo<CheckCase> &info) { return std::string(info.param.name); });

// What only a check of the whole input sees: a ')' with no list, and what the
// end of the input leaves open, each at the byte that opened it (lists at the
// end itself), after the errors found on the way.
INSTANTIATE_TEST_SUITE_P(
    EndAndUnmatched, Check,
    ::testing::Values(
        CheckCase{"CloseWithoutList", ")", "-:1:1: no open list\n"},
        CheckCase{"CloseAfterListClosed", "(a))(b)", "-:1:4: no open list\n"},
        CheckCase{"CloseInsideHint", "[)", "-:1:2: unmatched display hint\n-:1:2: no open list\n"},
        CheckCase{"OneList", "(3:abc", "-:1:7: end of input inside 1 list\n"},
        CheckCase{"TwoLists", "((a)(", "-:1:6: end of input inside 2 lists\n"},
        CheckCase{"ListsEndAfterLineFeed", "(\n", "-:2:1: end of input inside 1 list\n"},
        CheckCase{
            "QuotedString", "(\"ab",
            "-:1:2: end of input inside a quoted string\n-:1:5: end of input inside 1 list\n"},
        CheckCase{"Escape", "\"a\\",
                  "-:1:1: end of input inside a quoted string\n"
                  "-:1:3: end of input inside an escape sequence\n"},
        CheckCase{"OctalEscape", "\"\\12",
                  "-:1:1: end of input inside a quoted string\n"
                  "-:1:2: end of input inside an escape sequence\n"},
        CheckCase{"HexEscape", "\"\"\"\\x4",
                  "-:1:3: end of input inside a quoted string\n"
                  "-:1:4: end of input inside an escape sequence\n"},
        CheckCase{"EscapedCr", "\"\\\r",
                  "-:1:1: end of input inside a quoted string\n"
                  "-:1:2: end of input inside an escape sequence\n"},
        CheckCase{"EscapedLf", "\n\"\\\n",
                  "-:2:1: end of input inside a quoted string\n"
                  "-:2:2: end of input inside an escape sequence\n"},
        CheckCase{"HexLiteral", "a #61", "-:1:3: end of input inside a hex literal\n"},
        CheckCase{"Base64Literal", "|YW", "-:1:1: end of input inside a base64 literal\n"},
        CheckCase{"VerbatimData", "1:a 5:ab", "-:1:5: end of input inside verbatim data\n"},
        CheckCase{"DataNotBegun", "12:", "-:1:1: end of input inside verbatim data\n"},
        CheckCase{"Length", "a 12", "-:1:3: end of input inside a length\n"},
        CheckCase{"ZeroLength", "0",
                  "-:1:1: zero prefixed length\n-:1:1: end of input inside a length\n"},
        CheckCase{"LengthBeforeString", "3\"ab", "-:1:2: end of input inside a quoted string\n"},
        CheckCase{"DisplayHint", "[abc", "-:1:1: end of input inside a display hint\n"},
        CheckCase{"NestedHintAtEnd", "x[[",
                  "-:1:3: nested display hint\n-:1:2: end of input inside a display hint\n"},
        CheckCase{"HintClosedByParen", "[(",
                  "-:1:2: unmatched display hint\n-:1:3: end of input inside 1 list\n"},
        CheckCase{"HintAndData", "([5:ab",
                  "-:1:2: end of input inside a display hint\n"
                  "-:1:3: end of input inside verbatim data\n"
                  "-:1:7: end of input inside 1 list\n"},
        CheckCase{"TokenAtEndIsComplete", "(a)\nabc", ""}),
    [](const ::testing::TestParamInfo<CheckCase> &info) { return std::string(info.param.name); });

// Lines and columns: a new line after each line feed, every byte one column
// (tabs and carriage returns included), line feeds inside verbatim data
// counted too, wherever the data's bytes fall.
INSTANTIATE_TEST_SUITE_P(
    Positions, Check,
    ::testing::Values(
        CheckCase{"LinesAndColumns", "a\n  {\r\n\t~",
                  "-:2:3: rescanning is not supported\n"
                  "-:3:2: bad character detected\n"},
        CheckCase{"LineFeedsInData", "7:a\nb\nc\nd{", "-:4:2: rescanning is not supported\n"},
        CheckCase{"DataEndsInLineFeed", "2:a\n{", "-:2:1: rescanning is not supported\n"},
        CheckCase{"DataRunEndsInTwoLineFeeds", "4:a\n\nz{", "-:3:2: rescanning is not supported\n"},
        CheckCase{"DataStartsWithLineFeed", "4:\nabc{", "-:2:4: rescanning is not supported\n"},
        CheckCase{"DataRunAfterLineFeed", "5:\na\nbc{", "-:3:3: rescanning is not supported\n"},
        CheckCase{"LongLine", std::string(70000, ' ') + "{",
                  "-:1:70001: rescanning is not supported\n"}),
    [](const ::testing::TestParamInfo<CheckCase> &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Several inputs, hex input, and the exit status.

TEST(CheckFiles, EachFileByItsNameWithPositionsOfItsOwn) {
  const std::string dir = scratch_dir();
  scratch_file("a.adv", "(a\n{)\n");
  scratch_file("b.adv", "(clean)");
  scratch_file("-", "\n\n]");
  RunOptions in_dir;
  in_dir.cwd = dir;
  // A file that ends in a line feed leaves the next one on its own line 1.
  RunResult r = listpeek({"--check", "a.adv", "-", "b.adv", dir + "/a.adv"}, "", in_dir);
  EXPECT_EQ(r.out,
            "a.adv:2:1: rescanning is not supported\n"
            "-:3:1: no open display hint\n" +
                dir + "/a.adv:2:1: rescanning is not supported\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);

  r = listpeek({"--check", "b.adv", "b.adv"}, "", in_dir);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
}

// Status 2 when an input could not be opened or read: the other inputs are
// still checked, and errors found in them do not hide the failure.
TEST(CheckFiles, UnreadableInputsGiveStatusTwo) {
  const std::string bad = scratch_file("bad", "{");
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
       bad + ":1:1: rescanning is not supported\n",
       "listpeek: can't open `no-such-file': No such file or directory\n\n"},
      {{"--check", scratch_dir(), bad},
       bad + ":1:1: rescanning is not supported\n",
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
  RunResult r = listpeek({"--check"}, "{", to_full);
  EXPECT_EQ(r.err, "listpeek: error writing output: No space left on device\n\n");
  EXPECT_EQ(r.status, 2);
  // A clean input writes nothing, so nothing is lost.
  r = listpeek({"--check"}, "()", to_full);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// Positions are those of the decoded bytes. A malformed hex dump was not
// read to its end: its diagnostic, no guesses about what it left open, and
// status 2.
TEST(CheckFiles, HexInput) {
  struct Case {
    const char *input;
    std::string out, err;
    int status;
  };
  const Case cases[] = {
      {"28 0a\n7b", "-:2:1: rescanning is not supported\n-:2:2: end of input inside 1 list\n", "",
       1},
      {"28 29", "", "", 0},
      {"7b 28 zz", "-:1:1: rescanning is not supported\n",
       "listpeek: non hex-digit encountered\n\n", 2},
      {"2829 2", "", "listpeek: error reading second hex nibble\n\n", 2},
      {"284g", "", "listpeek: second hex nibble is not a hex-digit\n\n", 2},
  };
  for (const Case &c : cases) {
    RunResult r = listpeek({"--assume-hex", "--check"}, c.input);
    EXPECT_EQ(r.out, c.out) << c.input;
    EXPECT_EQ(r.err, c.err) << c.input;
    EXPECT_EQ(r.status, c.status) << c.input;
  }
}

TEST(CheckFiles, OtherFormsKeepTheirBehaviour) {
  // Still a whole-word option among the others: no abbreviation.
  RunResult r = listpeek({"--chec"}, "{");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 1);
  r = listpeek({"--check", "--help"});
  EXPECT_EQ(r.out.rfind("listpeek (Vornkit)", 0), 0u);
  EXPECT_NE(r.out.find("\n  --check       Only list the errors, as FILE:LINE:COLUMN: TEXT\n"),
            std::string::npos);
  EXPECT_EQ(r.status, 0);
  // After "--" it names a file.
  r = listpeek({"--", "--check"});
  EXPECT_EQ(r.err, "listpeek: can't open `--check': No such file or directory\n\n");
  EXPECT_EQ(r.status, 1);
}

// ---------------------------------------------------------------------------
// The sample corpus: check mode finds the dump's errors at the same bytes,
// and adds its own only where a file is truly malformed.

struct Position {
  uint64_t line, column;
};

// Line and column of every byte of `bytes`.
std::vector<Position> positions_of(const std::string &bytes) {
  std::vector<Position> at;
  Position p{1, 1};
  for (char b : bytes) {
    at.push_back(p);
    if (b == '\n') {
      ++p.line;
      p.column = 1;
    } else {
      ++p.column;
    }
  }
  return at;
}

TEST(CheckCorpus, SameErrorsAsTheDumpAndOwnOnesOnlyWhereMalformed) {
  const std::map<std::string, std::string> own = {
      {"malformed-unclosed-list.canon", ":1:21: end of input inside 1 list\n"},
      {"malformed-unterminated-hex.adv",
       ":1:22: end of input inside a hex literal\n:2:1: end of input inside 1 list\n"},
      {"malformed-unterminated-quote.adv",
       ":1:2: end of input inside a quoted string\n:2:1: end of input inside 1 list\n"},
  };
  const std::string corpus = std::string(VORNKIT_SOURCE_DIR) + "/tests/samples";
  ASSERT_TRUE(std::filesystem::is_directory(corpus)) << corpus;
  int files = 0;
  for (const auto &entry : std::filesystem::directory_iterator(corpus)) {
    if (entry.path().extension() == ".md") continue;
    ++files;
    const std::string path = entry.path().string();
    const std::string name = entry.path().filename().string();
    const std::vector<Position> at = positions_of(read_file(path));

    std::string expected;
    for (const std::string &event : read_dump(listpeek({path}).out).events) {
      const size_t sep = event.rfind('@');
      const Position p = at.at(std::stoull(event.substr(sep + 1)));
      expected += path + ":" + std::to_string(p.line) + ":" + std::to_string(p.column) + ": " +
                  event.substr(1, sep - 1) + "\n";
    }
    if (auto it = own.find(name); it != own.end()) {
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
  EXPECT_GT(files, 0);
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
  EXPECT_EQ(r.out, "-:1:8388609: end of input inside 8388608 lists\n");
}

}  // namespace
