// Command-line tests of listpeek's check mode (--check): the grammar's
// verdict, one line per error, NAME:LINE:COLUMN: TEXT (offset OFFSET), and
// an exit status that says whether there were any.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dump_reader.h"
#include "listpeek_run.h"
#include "run_program.h"
#include "test_bytes.h"
#include "texts.h"

namespace {

using vornkit::test::hex;
using vornkit::test::kListpeek;
using vornkit::test::listpeek;
using vornkit::test::read_dump;
using vornkit::test::read_file;
using vornkit::test::RunOptions;
using vornkit::test::RunResult;
using vornkit::test::scratch_dir;
using vornkit::test::scratch_file;
using vornkit::test::under_valgrind;

// `unit` `n` times over.
std::string repeat(const std::string &unit, size_t n) {
  // Starting from an empty string makes an `n` of 0 give back an empty string. The length is
  // exactly `n` times that of `unit`, which the expected positions rely on: 20000 copies of the 8
  // bytes "abcdefg " are 160000 bytes, so a '!' put after them stands in column 160001 at offset
  // 160000, written 00027100.
  std::string s;
  // Nothing is put between the copies, so a unit has to stay well-formed when its end meets its
  // own start. The long valid case ends its unit in '}' and begins it with a token, which may
  // follow directly.
  for (size_t i = 0; i < n; ++i) s += unit;
  return s;
}

// The bytes of `s` as the hex dump that --assume-hex reads.
std::string hex_of(const std::string &s) {
  // The size is passed along with the pointer, so a NUL inside `s` is dumped like any other byte
  // instead of ending the text. The cast is there because the helper reads unsigned bytes while a
  // string holds plain chars. An empty string gives a length of 0.
  return hex(reinterpret_cast<const unsigned char *>(s.data()), s.size());
}

// Check mode's lines `out` for the same input after `k` more bytes on its
// first line: the columns of that line and every offset `k` further on.
std::string moved(const std::string &out, size_t k) {
  // Each line is taken apart at its colons and put together again with new numbers, its text
  // untouched. With `k` 30, "-:1:3: unmatched display hint (offset 00000002)" becomes "-:1:33:
  // unmatched display hint (offset 00000020)", since 2 + 30 is 32, or 20 in hex. A byte number
  // inside the text, as in "in transport data at byte 5", stays as it is: it is expected not to
  // depend on where the block stands.
  std::string result;
  // `start` is advanced in the body, past each line feed, so an empty `out` never enters the loop
  // and gives an empty result.
  for (size_t start = 0; start < out.size();) {
    // Every line of `out` has to end in a line feed, the last one too. Without it `find` would
    // return npos, `end + 1` would wrap round to 0, and the loop would begin again at the first
    // line.
    const size_t end = out.find('\n', start);
    const std::string line = out.substr(start, end - start);
    start = end + 1;
    // The first colon is taken as the end of the input's name, so this works for names without a
    // colon, such as the "-" of standard input. In "-:1:3: ..." it sits at index 1, so the line
    // number begins at 2.
    const size_t line_at = line.find(':') + 1;
    // The search starts at the line number and so finds the colon behind it; one further on is the
    // first digit of the column, index 4 in "-:1:3: ...".
    const size_t column_at = line.find(':', line_at) + 1;
    // This is the colon between the column and the text, and it is kept as the start of the text.
    // Later colons, such as the one after "at byte 0", are never searched for.
    const size_t text_at = line.find(':', column_at);
    // The length leaves out the colon at `column_at - 1`. For "-:1:3: ..." it is 4 - 1 - 2, the
    // single digit "1".
    const unsigned long number = std::stoul(line.substr(line_at, column_at - 1 - line_at));
    unsigned long column = std::stoul(line.substr(column_at, text_at - column_at));
    if (number == 1) column += k;
    // Searching from the end finds the offset that closes the line, whatever the text before it
    // says. Adding 8, the length of "(offset ", leads to its first digit.
    const size_t offset_at = line.rfind("(offset ") + 8;
    // The digits are read in base 16, as check mode prints them without --decimal, and the
    // conversion stops by itself at the ')'. Unlike the column, the offset counts from the start
    // of the input, so it moves on every line.
    const unsigned long offset = std::stoul(line.substr(offset_at), nullptr, 16) + k;
    // An unsigned long of 64 bits takes at most 16 hex digits, so 32 chars hold it with its
    // closing NUL.
    char digits[32];
    // The offset is filled with zeros to eight digits in lower case, the form the expected lines
    // have. The result is compared as text, so 20 in place of 00000020 would already fail.
    std::snprintf(digits, sizeof digits, "%08lx", offset);
    // The middle piece runs from the colon after the column up to and including "(offset ". The
    // old digits and everything after them are dropped, which is why the ")" and the line feed are
    // written anew.
    result += line.substr(0, line_at) + std::to_string(number) + ":" + std::to_string(column) +
              line.substr(text_at, offset_at - text_at) + digits + ")\n";
  }
  return result;
}

// The same input at other places in the windows of 64 bytes that check mode
// classifies at once: after `k` spaces, and with line feeds after it where
// nothing is left open at the end, so that its bytes are read from the bits
// of a window and not only by the states, which read the end of the input.
constexpr size_t kMoves[] = {1, 30, 63};

std::string moved_input(const std::string &input, size_t k, bool open_at_end) {
  // With 63 spaces, only one byte of the first 64 is left for the input, so even a short item is
  // split between two windows. The 70 line feeds are more than one window long, so a full window's
  // worth of bytes follows the input's last byte. At top level both are plain white space and add
  // no error.
  return std::string(k, ' ') + input + (open_at_end ? "" : std::string(70, '\n'));
}

// ---------------------------------------------------------------------------
// Well-formed data, in every form and mixed: status 0 and nothing printed,
// from standard input and from the same bytes as a hex dump.

struct ValidCase {
  // It also becomes the last part of the test's name, so it has to be unique within its suite and
  // made of letters, digits and underscores, as GoogleTest demands.
  const char *name;
  std::string input;
};

// GoogleTest finds this by the argument's type, so it has to stay in the same namespace as the
// struct. Without it a failing case would be shown as the raw bytes of the object.
void PrintTo(const ValidCase &c, std::ostream *os) { *os << c.name; }

// The class adds nothing of its own; it ties the parameter type to the TEST_P below and to the
// suite that supplies the values.
class Valid : public ::testing::TestWithParam<ValidCase> {};

// Each case runs five times: once as it is, once as a hex dump and once for each of the three
// moves. A failure in only some of these runs points at the way the bytes were read, not at the
// grammar's verdict on them.
TEST_P(Valid, PassesSilently) {
  const ValidCase &c = GetParam();
  RunResult r = listpeek({"--check"}, c.input);
  EXPECT_EQ(r.out, "");
  // An empty standard output alone would not show silence, as a message could have gone to
  // standard error.
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  // `r` is reused here, so the checks on the first run have to come before this line. The program
  // must turn the digits back into the same bytes, and therefore reach the same verdict.
  r = listpeek({"--check", "--assume-hex"}, hex_of(c.input));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  for (const size_t k : kMoves) {
    // False holds for every case in this suite: valid input leaves nothing open, so line feeds
    // after it are only white space. A token or literal at the very end is thereby also tested
    // with a byte following it.
    r = listpeek({"--check"}, moved_input(c.input, k, false));
    // The count of spaces is added to the message because the test's name tells only the case, not
    // which of the three moves failed.
    EXPECT_EQ(r.out, "") << k << " spaces before";
    EXPECT_EQ(r.status, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Listpeek, Valid,
    ::testing::Values(
        ValidCase{"Empty", ""}, ValidCase{"OnlyWhiteSpace", " \t\r\n\v\f"},
        // Empty atoms in every notation.
        ValidCase{"EmptyVerbatim", "0:"}, ValidCase{"EmptyQuotedWithLength", "0\"\""},
        ValidCase{"EmptyHexWithLength", "0##"}, ValidCase{"EmptyBase64WithLength", "0||"},
        ValidCase{"EmptyQuoted", "\"\""}, ValidCase{"EmptyHex", "##"},
        ValidCase{"EmptyBase64", "||"},
        ValidCase{"EmptyAtomsInAList", "(0: \"\" ## || 0\"\" 0## 0||)"},
        // Length prefixes that match the decoded data.
        ValidCase{"QuotedWithLength", "3\"abc\""}, ValidCase{"HexWithLength", "3#616263#"},
        ValidCase{"HexWithLengthAndSpaces", "3#61 62\n63#"},
        ValidCase{"Base64WithLength", "3|YWJj|"},
        ValidCase{"LengthOfOneLiteralOnly", "3#616263# #61# 3|YWJj| |YQ==| 3\"abc\" \"a\""},
        ValidCase{"Base64WithLengthAndPadding", "4|YWJjZA==|"},
        ValidCase{"Base64Unpadded", "4|YWJjZA|"}, ValidCase{"Base64WithSpaces", "3| YW\r\nJj |"},
        ValidCase{"EscapesCountOneByteEach", "7\"\\n\\x41\\101\\\"\\'\\\\\\t\""},
        ValidCase{"LineContinuationsCountNothing", "3\"a\\\nb\\\r\nc\\\n\r\""},
        ValidCase{"ContinuationThenQuote", "1\"\\\na\""},
        // The transport form, anywhere an expression may stand.
        ValidCase{"TransportAtom", "{MzphYmM=}"}, ValidCase{"TransportList", "{KDM6YWJjKQ==}"},
        ValidCase{"TransportWithSpaces", "{ KDM6\n YWJj KQ== }"},
        ValidCase{"TransportEmptyAtom", "{MDo=}"},
        ValidCase{"TransportHintedAtom", "{WzM6YmFyXTEyOnh4eHh4eHh4eHh4eA==}"},
        ValidCase{"TransportNested", "{KDE6YTE6YigxOmMpKQ==}"},
        ValidCase{"TransportUnpadded", "{MzphYmM}"},
        ValidCase{"TransportInAList", "(a {MzphYmM=} b)"},
        // Display hints before their one string.
        ValidCase{"HintBeforeToken", "[a]b"}, ValidCase{"HintBeforeQuoted", "[text/plain]\"q\""},
        ValidCase{"CanonicalHint", "(4:icon[12:image/bitmap]9:xxxxxxxxx)"},
        ValidCase{"HintBeforeVerbatim", "([3:abc] 3:def)"},
        // Several top-level expressions, with white space between and after.
        ValidCase{"SeveralExpressions", "(a)\n(b c) d\n\"e\" 1:f\n\n"},
        ValidCase{"CanonicalRun", "(6:issuer3:bob)(1:a1:b1:c)"},
        ValidCase{"Mixed",
                  "(4:name(3:abc)\n [text/plain] \"q\\n\\012\" #6162# |YWJj| tok {KDE6YSk=})\n"},
        ValidCase{"TokenAtEnd", "(a)\nabc"},
        // Items cut by the ends of the pieces the input is read in.
        ValidCase{
            "ItemsAcrossPieces",
            repeat("abcdefg \"a\\x00\\000\\\n\" #0 0# |AA A=| 3:x(y 2\"\\0001\" {MDo=}", 4000)},
        // Verbatim data in the last window of a piece of 64 KiB, whose last
        // two bytes are the first two of the next piece.
        ValidCase{"DataAcrossPiecesInAWindow",
                  std::string(65470, ' ') + "abc" + std::string(56, ' ') + "7:abcde))\n"}),
    [](const ::testing::TestParamInfo<ValidCase> &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Broken data, on standard input (named "-"): its exact lines, each error
// once, at the byte a reader would look at, with its offset.

struct CheckCase {
  // Names have to differ only within one suite: EmptyQuotedWithLength appears among the valid
  // cases and again in Grammar, under another fixture and prefix.
  const char *name;
  // A literal converts to a string only up to its first NUL, so input that contains one has to be
  // built with its length, as in `std::string("a\0b", 3)`.
  std::string input;
  // It holds the complete output, with a line feed after every line, and the lines stand in the
  // order they are printed. `moved` splits it at those line feeds, and an empty value would mean
  // that status 0 is expected.
  std::string out;
};

void PrintTo(const CheckCase &c, std::ostream *os) { *os << c.name; }

// Several suites are instantiated from this one fixture, so each needs a prefix of its own, such
// as ScannerErrors or Grammar. A new group of cases needs only another instantiation, not another
// test body.
class Check : public ::testing::TestWithParam<CheckCase> {};

// The whole output is compared, so an extra line, a missing one or a changed order fails as surely
// as a wrong position. The expected text is written out once, for the plain input, and the
// expectations for the moved inputs are computed from it.
TEST_P(Check, ListsEveryErrorWithItsPosition) {
  const CheckCase &c = GetParam();
  RunResult r = listpeek({"--check"}, c.input);
  EXPECT_EQ(r.out, c.out);
  // Errors in the data are the result of the check and belong on standard output; standard error
  // has to stay empty even when the status is 1.
  EXPECT_EQ(r.err, "");
  // The status tells only whether there were errors, not how many: the two lines expected for "&\"
  // still give 1.
  EXPECT_EQ(r.status, c.out.empty() ? 0 : 1);

  // The dump's own options change nothing in check mode but the notation
  // of the offsets.
  RunResult all = listpeek({"--verbose", "--advanced", "--check"}, c.input);
  // --decimal is the option left out of this run, because it would change the offsets and the
  // expected text is written in hex.
  EXPECT_EQ(all.out, c.out);
  EXPECT_EQ(all.status, r.status);

  // The expected text itself tells whether the end of the input matters, so a case needs no flag
  // of its own. The words are also found in the message about an open list inside a transport
  // block; that case then merely runs without the line feeds, although its block is closed.
  const bool open_at_end = c.out.find("end of input") != std::string::npos;
  for (const size_t k : kMoves)
    EXPECT_EQ(listpeek({"--check"}, moved_input(c.input, k, open_at_end)).out, moved(c.out, k))
        << k << " spaces before";
}

// Each input shows that one fault gives one line. In "[a()" the '(' that breaks the hint still
// opens a list, so the ')' after it is no second error. In "[[a]b" the ']' closes the outer hint
// and b is its string. Positions name the byte where the fault shows: 18446744073709551616 is 2 to
// the 64th, one more than 64 bits hold, and is reported at its twentieth digit, column 20 and
// offset 19, written 00000013.
INSTANTIATE_TEST_SUITE_P(
    ScannerErrors, Check,
    ::testing::Values(
        CheckCase{"UnmatchedHint", "[a()", "-:1:3: unmatched display hint (offset 00000002)\n"},
        CheckCase{"NestedHint", "[[a]b", "-:1:2: nested display hint (offset 00000001)\n"},
        CheckCase{"NoOpenHint", "]", "-:1:1: no open display hint (offset 00000000)\n"},
        CheckCase{"Reserved", "&\\",
                  "-:1:1: reserved punctuation detected (offset 00000000)\n"
                  "-:1:2: reserved punctuation detected (offset 00000001)\n"},
        CheckCase{"BadCharacter", "a\n\x80", "-:2:1: bad character detected (offset 00000002)\n"},
        CheckCase{"NulIsNoTokenCharacter", std::string("a\0b", 3),
                  "-:1:2: bad character detected (offset 00000001)\n"},
        CheckCase{"SemicolonIsNoComment", "(a ; b)",
                  "-:1:4: bad character detected (offset 00000003)\n"},
        CheckCase{"Overflow", "18446744073709551616",
                  "-:1:20: overflow in data length (offset 00000013)\n"},
        CheckCase{"InvalidLength", "3x:abc",
                  "-:1:2: invalid length specification (offset 00000001)\n"},
        CheckCase{"InvalidEscape", "\"\\q\"", "-:1:3: invalid escape sequence (offset 00000002)\n"},
        CheckCase{"OddHex", "#abc#", "-:1:5: odd number of hex digits (offset 00000004)\n"},
        // An odd count of digits is the one error: no length mismatch besides.
        CheckCase{"OddHexWithLength", "3#abc#",
                  "-:1:6: odd number of hex digits (offset 00000005)\n"},
        CheckCase{"BadHex", "#a g1#", "-:1:4: bad hex character (offset 00000003)\n"},
        CheckCase{"BadHexAfterPairs", "#ab g12#", "-:1:5: bad hex character (offset 00000004)\n"}),
    [](const ::testing::TestParamInfo<CheckCase> &info) { return std::string(info.param.name); });

// What the grammar asks beyond the scanner: lengths that match, base64 that
// decodes, display hints of one string before one string, and transport
// blocks that hold one canonical expression.
INSTANTIATE_TEST_SUITE_P(
    Grammar, Check,
    ::testing::Values(
        CheckCase{"ZeroPrefixed", "01:x", "-:1:1: zero prefixed length (offset 00000000)\n"},
        CheckCase{"ZeroPrefixedQuoted", "(a 007\"abcdefg\")",
                  "-:1:4: zero prefixed length (offset 00000003)\n"},
        CheckCase{"QuotedTooLong", "2\"abc\"", "-:1:1: data length mismatch (offset 00000000)\n"},
        CheckCase{"HexTooShort", "(x 4#616263#)",
                  "-:1:4: data length mismatch (offset 00000003)\n"},
        CheckCase{"Base64TooLong", "2|YWJj|", "-:1:1: data length mismatch (offset 00000000)\n"},
        CheckCase{"EmptyQuotedWithLength", "1\"\"",
                  "-:1:1: data length mismatch (offset 00000000)\n"},
        CheckCase{"Base64OneCharTooMany", "|YWJjZ|",
                  "-:1:1: bad base64 length (offset 00000000)\n"},
        CheckCase{"Base64BitsOfNoByte", "|AABBCCDD11|",
                  "-:1:1: bad base64 length (offset 00000000)\n"},
        CheckCase{"Base64BitsOfNoByteBeforeSpace", "|YR |",
                  "-:1:1: bad base64 length (offset 00000000)\n"},
        CheckCase{"Base64PadInside", "|YW=J|", "-:1:1: bad base64 padding (offset 00000000)\n"},
        CheckCase{"Base64ThreePads", "|YW===|", "-:1:1: bad base64 padding (offset 00000000)\n"},
        CheckCase{"Base64ShortPadding", "|YWJjZA=|",
                  "-:1:1: bad base64 padding (offset 00000000)\n"},
        CheckCase{"Base64BadCharacter", "(|Vg(=|)",
                  "-:1:2: bad base64 character (offset 00000001)\n"},
        CheckCase{"Base64ErrorsOnceWithLength", "9|*Y=W|",
                  "-:1:2: bad base64 character (offset 00000001)\n"},
        CheckCase{"HintOfTwoAtoms", "([a b]c)", "-:1:2: bad display hint (offset 00000001)\n"},
        CheckCase{"HintOfThreeAtoms", "[a b c]d", "-:1:1: bad display hint (offset 00000000)\n"},
        CheckCase{"EmptyHint", "[]a", "-:1:1: bad display hint (offset 00000000)\n"},
        CheckCase{"HintOfTransport", "[{MzphYmM=}]a",
                  "-:1:1: bad display hint (offset 00000000)\n"},
        CheckCase{"HintBeforeList", "([a](b))",
                  "-:1:2: display hint not followed by a string (offset 00000001)\n"},
        CheckCase{"HintBeforeClose", "([a])",
                  "-:1:2: display hint not followed by a string (offset 00000001)\n"},
        CheckCase{"HintAtListEnd", "(a [b])",
                  "-:1:4: display hint not followed by a string (offset 00000003)\n"},
        CheckCase{"HintAtEnd", "x\n[a]\n",
                  "-:2:1: display hint not followed by a string (offset 00000002)\n"},
        CheckCase{"HintBeforeHint", "[a][b]c",
                  "-:1:1: display hint not followed by a string (offset 00000000)\n"},
        CheckCase{"HintBeforeTransport", "[a]{MzphYmM=}",
                  "-:1:1: display hint not followed by a string (offset 00000000)\n"},
        CheckCase{"EscapeCutShort", "(\"\\1a\")",
                  "-:1:5: invalid escape sequence (offset 00000004)\n"},
        CheckCase{"HexEscapeCutShort", "\"\\x4\"",
                  "-:1:5: invalid escape sequence (offset 00000004)\n"},
        CheckCase{"OctalEscapePastAByte", "\"\\777\"",
                  "-:1:5: invalid escape sequence (offset 00000004)\n"},
        CheckCase{"OctalEscapeJustPastAByte", "\"\\401\"",
                  "-:1:5: invalid escape sequence (offset 00000004)\n"},
        CheckCase{"OctalEscapeCutShortAtItsLastDigit", "\"\\018\"",
                  "-:1:5: invalid escape sequence (offset 00000004)\n"},
        CheckCase{"TransportNotBase64", "(a\n {MzphY(M=})",
                  "-:2:2: bad base64 character (offset 00000004)\n"},
        CheckCase{"TransportPadInside", "{Mzp=hYmM=}",
                  "-:1:1: bad base64 padding (offset 00000000)\n"},
        CheckCase{"TransportOneCharTooMany", "{MzphY}",
                  "-:1:1: bad base64 length (offset 00000000)\n"},
        CheckCase{"TransportEmpty", "{}",
                  "-:1:1: in transport data at byte 0: no expression (offset 00000000)\n"},
        CheckCase{"TransportNoOpenList", "{KSk=}",
                  "-:1:1: in transport data at byte 0: no open list (offset 00000000)\n"},
        CheckCase{
            "TransportTwoExpressions", "(x {KDE6YSkoKQ==})",
            "-:1:4: in transport data at byte 5: more than one expression (offset 00000003)\n"},
        CheckCase{
            "TransportOpenList", "{KDE6YQ==}",
            "-:1:1: in transport data at byte 4: end of input inside 1 list (offset 00000000)\n"},
        CheckCase{"TransportNotCanonical", "{KGEp}",
                  "-:1:1: in transport data at byte 1: not canonical (offset 00000000)\n"},
        // Only verbatim data and lists are canonical: each other form is an
        // error of its own inside a block, the first one only.
        CheckCase{"TransportHoldsBrace", "{KHt9KQ==}",
                  "-:1:1: in transport data at byte 1: not canonical (offset 00000000)\n"},
        CheckCase{"TransportHoldsSpace", "{KDE6YSAxOmIp}",
                  "-:1:1: in transport data at byte 4: not canonical (offset 00000000)\n"},
        CheckCase{"TransportHoldsQuoted", "{ImEi}",
                  "-:1:1: in transport data at byte 0: not canonical (offset 00000000)\n"},
        CheckCase{"TransportHoldsQuotedWithLength", "{MyJhYmMi}",
                  "-:1:1: in transport data at byte 1: not canonical (offset 00000000)\n"},
        CheckCase{"TransportHoldsBase64WithLength", "{M3xZV0pqfA==}",
                  "-:1:1: in transport data at byte 1: not canonical (offset 00000000)\n"},
        CheckCase{"TransportHoldsHex", "{IzYxIw==}",
                  "-:1:1: in transport data at byte 0: not canonical (offset 00000000)\n"},
        CheckCase{"TransportHoldsBase64", "{fFlRPT18}",
                  "-:1:1: in transport data at byte 0: not canonical (offset 00000000)\n"},
        CheckCase{"TransportHintedAtom", "{WzE6YV0xOmI=} {WzE6YV0oMTpiKQ==}",
                  "-:1:16: in transport data at byte 0: display hint not followed by a string "
                  "(offset 0000000f)\n"},
        CheckCase{
            "TransportTwoAtoms", "{MzphYmMzOmFiYw==}",
            "-:1:1: in transport data at byte 5: more than one expression (offset 00000000)\n"},
        CheckCase{
            "TransportTwoLists", "{KDE6YSkoMTpiKQ==}",
            "-:1:1: in transport data at byte 5: more than one expression (offset 00000000)\n"},
        // After the expression, white space and a ')' have texts of their own.
        CheckCase{"TransportNoOpenListAfterAtom", "{MzphYmMp}",
                  "-:1:1: in transport data at byte 5: no open list (offset 00000000)\n"},
        CheckCase{"TransportNoOpenListAfterList", "{KDM6YWJjKSk=}",
                  "-:1:1: in transport data at byte 7: no open list (offset 00000000)\n"},
        CheckCase{"TransportSpaceAfterList", "{KDM6YWJjKSA=}",
                  "-:1:1: in transport data at byte 7: not canonical (offset 00000000)\n"},
        CheckCase{"TransportHintAtEnd", "{WzE6YV0=}",
                  "-:1:1: in transport data at byte 0: display hint not followed by a string "
                  "(offset 00000000)\n"},
        CheckCase{"TransportThenMore", "{MzphYmM=} ) {KSk=}",
                  "-:1:12: no open list (offset 0000000b)\n"
                  "-:1:14: in transport data at byte 0: no open list (offset 0000000d)\n"}),
    [](const ::testing::TestParamInfo<CheckCase> &info) { return std::string(info.param.name); });

// What only a check of the whole input sees: a ')' with no list, and what the
// end of the input leaves open, each at the byte that opened it (lists at the
// end itself), after the errors found on the way.
INSTANTIATE_TEST_SUITE_P(
    EndAndUnmatched, Check,
    ::testing::Values(
        CheckCase{"CloseWithoutList", ")", "-:1:1: no open list (offset 00000000)\n"},
        CheckCase{"CloseAfterListClosed", "(a))(b)", "-:1:4: no open list (offset 00000003)\n"},
        CheckCase{"CloseInsideHint", "[)",
                  "-:1:2: unmatched display hint (offset 00000001)\n-:1:2: no open list (offset "
                  "00000001)\n"},
        CheckCase{"OneList", "(3:abc", "-:1:7: end of input inside 1 list (offset 00000006)\n"},
        CheckCase{"TwoLists", "((a)(", "-:1:6: end of input inside 2 lists (offset 00000005)\n"},
        CheckCase{"ListsEndAfterLineFeed", "(\n",
                  "-:2:1: end of input inside 1 list (offset 00000002)\n"},
        CheckCase{"QuotedString", "(\"ab",
                  "-:1:2: end of input inside a quoted string (offset 00000001)\n"
                  "-:1:5: end of input inside 1 list (offset 00000004)\n"},
        CheckCase{"Escape", "\"a\\",
                  "-:1:1: end of input inside a quoted string (offset 00000000)\n"
                  "-:1:3: end of input inside an escape sequence (offset 00000002)\n"},
        CheckCase{"OctalEscape", "\"\\12",
                  "-:1:1: end of input inside a quoted string (offset 00000000)\n"
                  "-:1:2: end of input inside an escape sequence (offset 00000001)\n"},
        CheckCase{"HexEscape", "\"\"\"\\x4",
                  "-:1:3: end of input inside a quoted string (offset 00000002)\n"
                  "-:1:4: end of input inside an escape sequence (offset 00000003)\n"},
        CheckCase{"EscapedCr", "\"\\\r",
                  "-:1:1: end of input inside a quoted string (offset 00000000)\n"
                  "-:1:2: end of input inside an escape sequence (offset 00000001)\n"},
        CheckCase{"EscapedLf", "\n\"\\\n",
                  "-:2:1: end of input inside a quoted string (offset 00000001)\n"
                  "-:2:2: end of input inside an escape sequence (offset 00000002)\n"},
        CheckCase{"HexLiteral", "a #61",
                  "-:1:3: end of input inside a hex literal (offset 00000002)\n"},
        CheckCase{"Base64Literal", "|YW",
                  "-:1:1: end of input inside a base64 literal (offset 00000000)\n"},
        CheckCase{"TransportBlock", "(\n{KDE6",
                  "-:2:1: end of input inside transport data (offset 00000002)\n"
                  "-:2:6: end of input inside 1 list (offset 00000007)\n"},
        CheckCase{"VerbatimData", "1:a 5:ab",
                  "-:1:5: end of input inside verbatim data (offset 00000004)\n"},
        CheckCase{"DataNotBegun",
                  "12:", "-:1:1: end of input inside verbatim data (offset 00000000)\n"},
        CheckCase{"Length", "a 12", "-:1:3: end of input inside a length (offset 00000002)\n"},
        CheckCase{"ZeroLength", "0", "-:1:1: end of input inside a length (offset 00000000)\n"},
        CheckCase{"LengthBeforeString", "3\"ab",
                  "-:1:2: end of input inside a quoted string (offset 00000001)\n"},
        CheckCase{"DisplayHint", "[abc",
                  "-:1:1: end of input inside a display hint (offset 00000000)\n"},
        CheckCase{"NestedHintAtEnd", "x[[",
                  "-:1:2: end of input inside a display hint (offset 00000001)\n"
                  "-:1:3: nested display hint (offset 00000002)\n"},
        CheckCase{"HintClosedByParen", "[(",
                  "-:1:2: unmatched display hint (offset 00000001)\n"
                  "-:1:3: end of input inside 1 list (offset 00000002)\n"},
        CheckCase{"HintAndData", "([5:ab",
                  "-:1:2: end of input inside a display hint (offset 00000001)\n"
                  "-:1:3: end of input inside verbatim data (offset 00000002)\n"
                  "-:1:7: end of input inside 1 list (offset 00000006)\n"}),
    [](const ::testing::TestParamInfo<CheckCase> &info) { return std::string(info.param.name); });

// Lines and columns: a new line after each line feed, every byte one column
// (tabs and carriage returns included), line feeds inside verbatim data
// counted too, wherever the data's bytes fall; the offset beside them.
INSTANTIATE_TEST_SUITE_P(
    Positions, Check,
    ::testing::Values(CheckCase{"LinesAndColumns", "a\n  !\r\n\t~",
                                "-:2:3: bad character detected (offset 00000004)\n"
                                "-:3:2: bad character detected (offset 00000008)\n"},
                      CheckCase{"LineFeedsInData", "7:a\nb\nc\nd!",
                                "-:4:2: bad character detected (offset 00000009)\n"},
                      CheckCase{"DataEndsInLineFeed", "2:a\n!",
                                "-:2:1: bad character detected (offset 00000004)\n"},
                      CheckCase{"DataRunEndsInTwoLineFeeds", "4:a\n\nz!",
                                "-:3:2: bad character detected (offset 00000006)\n"},
                      CheckCase{"DataStartsWithLineFeed", "4:\nabc!",
                                "-:2:4: bad character detected (offset 00000006)\n"},
                      CheckCase{"DataRunAfterLineFeed", "5:\na\nbc!",
                                "-:3:3: bad character detected (offset 00000007)\n"},
                      CheckCase{"MarkBeforeLineFeeds", "(a \"b\nc\nd\\",
                                "-:1:4: end of input inside a quoted string (offset 00000003)\n"
                                "-:3:2: end of input inside an escape sequence (offset 00000009)\n"
                                "-:3:3: end of input inside 1 list (offset 0000000a)\n"},
                      CheckCase{"TokensAcrossPieces", repeat("abcdefg ", 20000) + "!",
                                "-:1:160001: bad character detected (offset 00027100)\n"},
                      CheckCase{"LongLine", std::string(70000, ' ') + "!",
                                "-:1:70001: bad character detected (offset 00011170)\n"},
                      CheckCase{"MarkInAnEarlierPiece", "(9|" + std::string(70000, 'A') + "\n|)",
                                "-:1:2: data length mismatch (offset 00000001)\n"}),
    [](const ::testing::TestParamInfo<CheckCase> &info) { return std::string(info.param.name); });

}  // namespace
