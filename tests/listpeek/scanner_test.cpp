// Tests of listpeek's scanner through the dump: every event and error at
// its exact byte, read back from the dump, on written cases and real samples.

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dump_reader.h"
#include "listpeek_run.h"
#include "run_program.h"
#include "test_bytes.h"

namespace {

using vornkit::test::hex;
using vornkit::test::listpeek;
using vornkit::test::read_dump;
using vornkit::test::read_file;
using vornkit::test::RunResult;
using vornkit::test::scratch_file;

// ---------------------------------------------------------------------------
// Scanner: every event at the exact byte. The dump is read back, which also
// checks the layout of every line and that every input byte was shown.

struct ScanCase {
  const char *name;
  std::string input;
  std::vector<std::string> events;  // "word@offset", "!error text@offset"
  std::string echoed = "";
};

void PrintTo(const ScanCase &c, std::ostream *os) { *os << c.name; }

class Scanner : public ::testing::TestWithParam<ScanCase> {};

TEST_P(Scanner, ReportsEveryEventAtItsByte) {
  const ScanCase &c = GetParam();
  RunResult r = listpeek({"--verbose"}, c.input);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  auto d = read_dump(r.out);
  EXPECT_EQ(d.faults, std::vector<std::string>{}) << r.out;
  EXPECT_EQ(d.bytes, c.input);
  EXPECT_EQ(d.events, c.events) << r.out;
  EXPECT_EQ(d.echoed, c.echoed);

  // Errors are shown in every mode; control lines only with --verbose.
  std::vector<std::string> errors;
  for (const auto &e : c.events)
    if (e[0] == '!') errors.push_back(e);
  for (const std::vector<std::string> &quiet :
       {std::vector<std::string>{}, {"--verbose", "--advanced"}}) {
    RunResult q = listpeek(quiet, c.input);
    EXPECT_EQ(read_dump(q.out).events, errors) << q.out;
  }

  // The same bytes as an upper-case hex dump give the same output.
  std::string hex_text =
      hex(reinterpret_cast<const unsigned char *>(c.input.data()), c.input.size());
  for (char &ch : hex_text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  RunResult h = listpeek({"--verbose", "--assume-hex"}, hex_text);
  EXPECT_EQ(h.out, r.out);
  EXPECT_EQ(h.err, "");
}

std::string repeat(const std::string &unit, size_t size) {
  std::string s;
  while (s.size() < size) s += unit;
  s.resize(size);
  return s;
}

std::string with_nul(std::string s) {
  for (char &ch : s)
    if (ch == '@') ch = '\0';
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Structure, Scanner,
    ::testing::Values(
        ScanCase{"ListWithData", "(3:abc)", {"open@0", "begindata@3", "enddata@5", "close@6"}},
        ScanCase{"DataHoldsAnyByte", "3:(a)", {"begindata@2", "enddata@4"}},
        ScanCase{"DataOfOneByte", "1:x", {"begindata@2", "enddata@2"}},
        ScanCase{"ZeroLength", "0:", {"!zero prefixed length@0", "!no data length@1"}},
        ScanCase{
            "ZeroPrefixedLength", "01:x", {"!zero prefixed length@0", "begindata@3", "enddata@3"}},
        // A length that led into a literal leaves nothing behind for the next.
        ScanCase{"ZeroAfterLengthOfALiteral",
                 "5\"a\"0:x",
                 {"beginstring@1", "endstring@3", "!zero prefixed length@4", "!no data length@5"},
                 "x"},
        ScanCase{"CloseWithoutOpen", ")", {"close@0"}},
        ScanCase{"NestedHint", "[[]]", {"!nested display hint@1", "!no open display hint@3"}},
        ScanCase{"HintAroundData", "[3:abc]", {"begindata@3", "enddata@5"}},
        ScanCase{"UnmatchedHintOpen", "[(", {"!unmatched display hint@1", "open@1"}},
        ScanCase{"UnmatchedHintClose", "[a)", {"!unmatched display hint@2", "close@2"}, "a"},
        // The hint is dropped with the error: later parentheses are fine.
        ScanCase{"UnmatchedHintOnlyOnce", "[((", {"!unmatched display hint@1", "open@1", "open@2"}},
        ScanCase{"Tokens", "abc123 def", {}, "abc123def"},
        ScanCase{"TokenWithColon", "a3:xy", {}, "a3:xy"},
        ScanCase{"TokenPunctuation", "-./_:*+= z", {}, "-./_:*+=z"},
        ScanCase{"TokenEndsAtParen", "(ab(", {"open@0", "open@3"}, "ab"},
        ScanCase{"InvalidLength",
                 "12abc:xxxxxxxxxxxx",
                 {"!invalid length specification@2", "!invalid length specification@3",
                  "!invalid length specification@4", "begindata@6", "enddata@17"}},
        ScanCase{"SpaceInsideLength",
                 "1 2:abcdefghijkl",
                 {"!invalid length specification@1", "begindata@4", "enddata@15"}},
        ScanCase{"LengthBeforeString", "5\"ab\"", {"beginstring@1", "endstring@4"}},
        ScanCase{"LengthBeforeHex", "2#61#", {"beginhex@1", "endhex@4"}},
        ScanCase{"LengthBeforeBase64", "2|YQ|", {"beginbase64@1", "endbase64@4"}},
        ScanCase{"Nul",
                 with_nul("@a@"),
                 {"!bad character detected@0", "!bad character detected@2"},
                 "a"},
        ScanCase{"Braces", "{}", {"!rescanning is not supported@0", "!bad character detected@1"}},
        ScanCase{"Reserved",
                 "&\\",
                 {"!reserved punctuation detected@0", "!reserved punctuation detected@1"}},
        ScanCase{
            "HighBytes", "\x80\xff", {"!bad character detected@0", "!bad character detected@1"}},
        ScanCase{"WhiteSpace", " \t\n\v\f\r", {}},
        ScanCase{
            "BadPrintables",
            "!$%',;<>?@^`}~",
            {"!bad character detected@0", "!bad character detected@1", "!bad character detected@2",
             "!bad character detected@3", "!bad character detected@4", "!bad character detected@5",
             "!bad character detected@6", "!bad character detected@7", "!bad character detected@8",
             "!bad character detected@9", "!bad character detected@10",
             "!bad character detected@11", "!bad character detected@12",
             "!bad character detected@13"}},
        ScanCase{
            "ControlBytes", "\x01\x7f", {"!bad character detected@0", "!bad character detected@1"}},
        ScanCase{"EndInsideData", "5:ab", {"begindata@2"}},
        ScanCase{"EndInsideThings", "([5", {"open@0"}},
        ScanCase{"EndInsideToken", "abc", {}, "abc"}),
    [](const ::testing::TestParamInfo<ScanCase> &info) { return std::string(info.param.name); });

// Lengths of 20 digits and more: reported at the digit that overflows.
const std::string kNines45 = std::string(45, '9');

INSTANTIATE_TEST_SUITE_P(
    Lengths, Scanner,
    ::testing::Values(
        ScanCase{"LargestLength", "18446744073709551615:x", {"begindata@21"}},
        // The largest length, with data that runs to the end of the input.
        ScanCase{"LargestWithLongData",
                 "(18446744073709551615:" + repeat("data", 100000),
                 {"open@0", "begindata@22"}},
        ScanCase{"LargestWithLeadingZeros",
                 "0018446744073709551615:x",
                 {"!zero prefixed length@0", "begindata@23"}},
        ScanCase{"ManyLeadingZeros",
                 std::string(26, '0') + "1:x",
                 {"!zero prefixed length@0", "begindata@28", "enddata@28"}},
        ScanCase{"LengthOverflow", "18446744073709551616:", {"!overflow in data length@19"}, ":"},
        ScanCase{"LengthOverflowEarly",
                 "99999999999999999999(",
                 {"!overflow in data length@19", "open@20"}},
        ScanCase{"TwentyOneDigits", "184467440737095516150:", {"!overflow in data length@20"}, ":"},
        // After an overflow the next digit starts a new length, which can
        // overflow again.
        ScanCase{"FortyFiveNines",
                 kNines45 + "(",
                 {"!overflow in data length@19", "!overflow in data length@39",
                  "!invalid length specification@45"}},
        // Zeros after an overflow: a zero-prefixed length of 0 that never
        // overflows, however long.
        ScanCase{
            "HundredDigits",
            "1" + std::string(99, '0') + ":",
            {"!overflow in data length@20", "!zero prefixed length@21", "!no data length@100"}},
        ScanCase{"TenThousandDigits", std::string(10000, '7'),
                 [] {
                   std::vector<std::string> v;
                   // 7777777777777777777 (19 digits) fits; the 20th overflows.
                   for (size_t at = 19; at < 10000; at += 20)
                     v.push_back("!overflow in data length@" + std::to_string(at));
                   return v;
                 }()}),
    [](const ::testing::TestParamInfo<ScanCase> &info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Literals, Scanner,
    ::testing::Values(
        ScanCase{"String", "\"abc\"", {"beginstring@0", "endstring@4"}},
        ScanCase{"EscapedQuote", "\"a\\\"b\"", {"beginstring@0", "endstring@5"}},
        ScanCase{
            "SimpleEscapes", "\"\\b\\t\\v\\n\\f\\r\\'\\\\\"", {"beginstring@0", "endstring@17"}},
        ScanCase{"OctalEscape", "\"\\101\\777\"", {"beginstring@0", "endstring@9"}},
        // Every octal digit opens an octal escape whose next byte, a quote,
        // ends the short escape, not the string.
        ScanCase{"OctalEscapeEveryDigit",
                 "\"\\0\"\\1\"\\2\"\\3\"\\4\"\\5\"\\6\"\\7\"\"",
                 {"beginstring@0", "endstring@25"}},
        // Each escape counts its own digits: the quote after two digits
        // ends that short escape, even after a full one.
        ScanCase{"OctalEscapesCountApart", "\"\\101\\12\"x\"", {"beginstring@0", "endstring@10"}},
        ScanCase{"ShortOctalEndsAtQuote", "\"\\12\"x\"", {"beginstring@0", "endstring@6"}},
        ScanCase{"ShortOctalEndsAtBackslash", "\"\\1\\\"", {"beginstring@0", "endstring@4"}},
        ScanCase{"HexEscape", "\"\\x41\\x4F\\x4f\"", {"beginstring@0", "endstring@13"}},
        // Every hex digit opens a \x escape whose next byte, a quote, is
        // taken as the end of a short escape, not of the string.
        ScanCase{"HexEscapeEveryDigit",
                 [] {
                   std::string s = "\"";
                   for (char d : std::string("0123456789ABCDEFabcdef"))
                     s += std::string("\\x") + d + "\"";
                   return s + "\"";
                 }(),
                 {"beginstring@0", "endstring@89"}},
        ScanCase{"ShortHexEscape", "\"\\x4\"\"", {"beginstring@0", "endstring@5"}},
        ScanCase{"HexEscapeNotADigit", "\"\\xg\"", {"beginstring@0", "endstring@4"}},
        ScanCase{"HexEscapeNul", with_nul("\"\\x@\""), {"beginstring@0", "endstring@4"}},
        ScanCase{
            "UpperX", "\"\\X41\"", {"beginstring@0", "!invalid escape sequence@2", "endstring@5"}},
        ScanCase{"EscapeEight",
                 "\"\\8\\9\"",
                 {"beginstring@0", "!invalid escape sequence@2", "!invalid escape sequence@4",
                  "endstring@5"}},
        ScanCase{"EscapeHighByteAndNul",
                 with_nul("\"\\\xc3\\@\""),
                 {"beginstring@0", "!invalid escape sequence@2", "!invalid escape sequence@4",
                  "endstring@5"}},
        ScanCase{"EscapedCrLf", "\"\\\r\n\"", {"beginstring@0", "endstring@4"}},
        ScanCase{"EscapedLfCr", "\"\\\n\r\"", {"beginstring@0", "endstring@4"}},
        ScanCase{"EscapedCrSwallowsNext", "\"\\\ra\"", {"beginstring@0", "endstring@4"}},
        ScanCase{"EscapedLfSwallowsQuote", "\"\\\n\"\"", {"beginstring@0", "endstring@4"}},
        ScanCase{"OtherDelimitersInString", "\"|#()[]{}\"", {"beginstring@0", "endstring@9"}},
        ScanCase{"RawLineEndsInString", "\"a\r\nb\"", {"beginstring@0", "endstring@5"}},
        ScanCase{"Hex", "#616263#", {"beginhex@0", "endhex@7"}},
        ScanCase{"HexWithWhiteSpace", "#6 1\t6\r2\n6\v3\f#", {"beginhex@0", "endhex@13"}},
        ScanCase{"HexOdd", "#61626#", {"beginhex@0", "!odd number of hex digits@6", "endhex@6"}},
        ScanCase{"HexEveryDigit", "#0123456789ABCDEFabcdef#", {"beginhex@0", "endhex@23"}},
        // Each literal counts its own digits.
        ScanCase{
            "HexLiteralsCountApart",
            "#a# #bc#",
            {"beginhex@0", "!odd number of hex digits@2", "endhex@2", "beginhex@4", "endhex@7"}},
        ScanCase{"HexEmpty", "##", {"beginhex@0", "endhex@1"}},
        ScanCase{"HexBadChars",
                 "#g\"|61#",
                 {"beginhex@0", "!bad hex character@1", "!bad hex character@2",
                  "!bad hex character@3", "endhex@6"}},
        ScanCase{
            "HexBadCharDoesNotCount", "#6x1#", {"beginhex@0", "!bad hex character@2", "endhex@4"}},
        ScanCase{"Base64", "|YW=J j|", {"beginbase64@0", "endbase64@7"}},
        ScanCase{"Base64HoldsOtherDelimiters", "|#\"(|", {"beginbase64@0", "endbase64@4"}},
        ScanCase{"HintAroundLiteral", "[\"a\"]", {"beginstring@1", "endstring@3"}},
        ScanCase{"EndInsideString", "\"ab", {"beginstring@0"}},
        ScanCase{"EndInsideEscape", "\"\\1", {"beginstring@0"}},
        ScanCase{"EndInsideHex", "#61", {"beginhex@0"}},
        ScanCase{"EndInsideBase64", "|YW", {"beginbase64@0"}},
        ScanCase{"NextInputStartsFresh", "\"", {"beginstring@0"}}),
    [](const ::testing::TestParamInfo<ScanCase> &info) { return std::string(info.param.name); });

TEST(Scanner, EachInputStartsInTheInitialState) {
  // The first input ends inside a string; the second is read from scratch.
  const std::string a = scratch_file("a", "\"ab");
  const std::string b = scratch_file("b", "(\"");
  RunResult r = listpeek({"--verbose", a, b});
  auto d = read_dump(r.out);
  EXPECT_EQ(d.faults, std::vector<std::string>{});
  EXPECT_EQ(d.events, (std::vector<std::string>{"beginstring@0", "open@3", "beginstring@4"}));
}

// Real S-expressions from other projects (tests/samples, with their sources
// in SOURCES.md there): every dump must read back to the very input bytes
// with a sound layout, in raw and in hex input mode.
TEST(Scanner, CorpusDumpsAreSound) {
  const std::string corpus = std::string(VORNKIT_SOURCE_DIR) + "/tests/samples";
  ASSERT_TRUE(std::filesystem::is_directory(corpus)) << corpus;
  int files = 0;
  for (const auto &entry : std::filesystem::directory_iterator(corpus)) {
    const std::string path = entry.path().string();
    if (entry.path().extension() == ".md") continue;
    ++files;
    const std::string bytes = read_file(path);
    RunResult r = listpeek({"--verbose", path});
    EXPECT_EQ(r.status, 0) << path;
    auto d = read_dump(r.out);
    EXPECT_EQ(d.faults, std::vector<std::string>{}) << path;
    EXPECT_EQ(d.bytes, bytes) << path;

    std::string hex;
    for (unsigned char b : bytes) {
      static constexpr char digits[] = "0123456789abcdef";
      hex += digits[b >> 4];
      hex += digits[b & 15];
      hex += hex.size() % 48 == 47 ? '\n' : ' ';
    }
    RunResult h = listpeek({"--verbose", "--assume-hex"}, hex);
    EXPECT_EQ(h.out, r.out) << path;
  }
  EXPECT_GT(files, 0);
}

}  // namespace
