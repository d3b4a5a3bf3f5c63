// Check mode's fast stage against the grammar alone: every input of a table
// of items, at every place in the 64-byte windows that the fast stage
// classifies at once and across the pieces the input is read in, and
// inputs drawn from those items, give the same lines and exit status with
// the fast stage on and off. The program runs in this process, where the
// switch can be set.

#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "check/check.h"
#include "listpeek_in_process.h"
#include "test_bytes.h"

namespace {

using vornkit::test::InProcessRun;
using vornkit::test::memfd_holding;
using vornkit::test::run_listpeek_in_process;

InProcessRun check(const std::string &input, bool fast, const std::vector<std::string> &options) {
  listpeek::check_stage::fast_stage = fast;
  const int fd = memfd_holding(input);
  std::vector<std::string> args = options;
  args.emplace_back("--check");
  args.push_back("/proc/self/fd/" + std::to_string(fd));
  InProcessRun r = run_listpeek_in_process(args);
  close(fd);
  return r;
}

// The same lines and status both ways; the lines, for a look at them.
std::string same_both_ways(const std::string &input, const std::vector<std::string> &options = {}) {
  const InProcessRun fast = check(input, true, options);
  const InProcessRun plain = check(input, false, options);
  EXPECT_EQ(fast.out, plain.out) << "input: " << input.substr(0, 200);
  EXPECT_EQ(fast.status, plain.status) << "input: " << input.substr(0, 200);
  return fast.out;
}

std::string repeat(const std::string &unit, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += unit;
  return s;
}

// Items sound and broken, each of a kind the fast stage reads or steps
// aside for.
const std::vector<std::string> kItems = {
    // Plain runs, lists and tokens.
    "(a b (c d) e)",
    "((((((((x))))))))",
    "tok-en.1:2*3+4=5/_",
    "()",
    ")",
    "(a))",
    "a(b",
    // Verbatim data of one, two and more digits; lengths that run past.
    "3:abc",
    "12:abcdefghijkl",
    "123:" + std::string(123, 'x'),
    "9:abc",
    "0:",
    "01:a",
    "99999999999999999999999:",
    "5:(a b)",
    // Quoted strings and their escapes, sound and not.
    "\"plain\"",
    "\"a\\n\\t\\\\\\\"b\"",
    "\"\\x41\\101\\377\"",
    "\"\\400\"",
    "\"\\x4\"",
    "\"\\q\"",
    "\"\\12\"",
    // Escapes cut short by a byte that could go on an escape of another kind.
    "\"a\\1x7b\"",
    "\"\\3x\"",
    "\"\\xg1\"",
    "\"\\x1\\n\"",
    "\"\\07\\t\"",
    "\"a\\\r\nb\\\n\rc\\\nd\"",
    "\"" + std::string(100, 'q') + "\"",
    "\"open",
    "3\"abc\"",
    "4\"abc\"",
    "3\"a\\x62c\"",
    // Hex and base64 literals.
    "#616263#",
    "#61 62\n63#",
    "#616#",
    "#61g2#",
    "3#616263#",
    "|YWJj|",
    "|YWJjZA==|",
    "|YWJjZA|",
    "|YWJjZB|",
    "|YQ=|",
    "|Y===|",
    "|YW=Jj|",
    "|a!b|",
    "4|YWJjZA==|",
    "|" + std::string(90, 'A') + "|",
    // Display hints.
    "[text/plain]\"x\"",
    "[a]b",
    "[a b]c",
    "[]x",
    "[a](b)",
    "[a]",
    "[[a]]b",
    "]",
    "[a]{MzphYmM=}",
    "[charset=utf-8]3:abc",
    // Transport blocks.
    "{MzphYmM=}",
    "{KDM6YWJjKQ==}",
    "{KDM6YWJjKSA=}",
    "{KDM6YWJjKSk=}",
    "{MzphYmM}",
    "{Mzph!mM=}",
    "{KA==}",
    "{",
    // Blocks longer than the pieces they are decoded in: (3:abc...3:abc), and
    // the same with a last length one too long.
    "{KDM6YWJj" + repeat("MzphYmMzOmFiYzM6YWJj", 19) + "MzphYmMzOmFiYyk=}",
    "{KDM6YWJj" + repeat("MzphYmMzOmFiYzM6YWJj", 19) + "MzphYmMzOmFiYzEyOnh4eHh4eHh4eHh4KQ==}",
    // Bytes that start no item.
    "&",
    "\\",
    ";",
    "\x01",
    "\xff",
    " \t\v\f\r\n",
};

TEST(CheckStages, EveryItemAtEveryPlaceOfAWindow) {
  for (const std::string &item : kItems) {
    for (size_t k = 0; k <= 66; ++k) {
      same_both_ways(std::string(k, ' ') + item);
      same_both_ways(std::string(k, ' ') + item + std::string(70, '\n') + item + " (x)");
    }
  }
}

TEST(CheckStages, ItemsAcrossThePiecesOfTheInput) {
  // The reader's pieces are 64 KiB, the pieces of a decoded hex dump 4 KiB.
  for (const std::string &item : kItems) {
    for (const size_t piece : {size_t{65536}, size_t{4096}}) {
      for (size_t back = 1; back <= 8; ++back) {
        const size_t before = piece - std::min(back, item.size());
        const std::string input = std::string(before, ' ') + item + " " + item;
        if (piece == 4096)
          same_both_ways(vornkit::test::hex(reinterpret_cast<const unsigned char *>(input.data()),
                                            input.size()),
                         {"--assume-hex"});
        else
          same_both_ways(input);
      }
    }
  }
}

// Inputs drawn from the items, with a separator drawn between them, so that
// the states each leaves open meet the next one.
TEST(CheckStages, InputsDrawnFromTheItems) {
  uint64_t seed = 0x9e3779b97f4a7c15;
  auto next = [&seed](size_t n) {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return static_cast<size_t>(seed % n);
  };
  static const char *const separators[] = {"", " ", "\n", "(", ")", "  \t"};
  size_t with_errors = 0;
  for (int round = 0; round < 600; ++round) {
    std::string input;
    for (size_t n = 1 + next(40); n > 0; --n) {
      input += kItems[next(kItems.size())];
      input += separators[next(std::size(separators))];
    }
    if (!same_both_ways(input).empty()) ++with_errors;
  }
  // The draws reach both verdicts.
  EXPECT_GT(with_errors, 0u);
  EXPECT_LT(with_errors, 600u);
}

}  // namespace
