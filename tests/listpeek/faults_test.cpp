// listpeek under faults: reads that fail part-way, operands that cannot be
// opened, output that is lost part-way, and empty program names.  The
// program may not crash, hang or report success once data has been lost.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dump_reader.h"
#include "faults.h"
#include "run_program.h"

namespace {

using vornkit::test::failing_reads_after;
using vornkit::test::read_dump;
using vornkit::test::run_program;
using vornkit::test::run_with_output_limit;
using vornkit::test::RunOptions;
using vornkit::test::RunResult;
using vornkit::test::scratch_file;

const std::string kListpeek = LISTPEEK_PATH;

std::string repeat(const std::string &unit, size_t size) {
  std::string s;
  while (s.size() < size) s += unit;
  s.resize(size);
  return s;
}

class ListpeekReadErrors : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!vornkit::test::preload_reaches_libc())
      GTEST_SKIP() << "the sanitizer runtime in the executable takes read() first";
  }
};

// An input whose failure comes inside a long verbatim run, and one of
// short lists.
const std::string kVerbatim = "(150000:" + std::string(150000, 'v') + ")";
const std::string kLists = repeat("(5:hello[3:a/b]\"q\\n\")\n", 100000);

TEST_F(ListpeekReadErrors, ShowsWhatWasReadReportsTheErrorAndGoesOn) {
  const std::string err = "listpeek: error reading input: Input/output error\n\n";
  const std::string second = scratch_file("second", "(2:ok)");
  struct {
    const char *what;
    const std::string &input;
    unsigned long long fail_after;
  } const cases[] = {
      {"first byte", kLists, 0},
      {"inside a line", kLists, 100},
      {"past the first read buffer", kLists, 65536 + 7},
      {"inside verbatim data", kVerbatim, 70000},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string first = scratch_file("first", c.input);
    const std::string shown = c.input.substr(0, c.fail_after);
    for (const bool verbose : {false, true}) {
      std::vector<std::string> args;
      if (verbose) args.push_back("--verbose");
      // A file operand, then another that reads normally.
      args.push_back(first);
      args.push_back(second);
      RunResult r = run_program(kListpeek, args, failing_reads_after(c.fail_after, first));
      auto d = read_dump(r.out);
      EXPECT_EQ(d.faults, std::vector<std::string>{});
      EXPECT_EQ(d.bytes, shown + "(2:ok)") << d.bytes.size() << " bytes shown";
      EXPECT_EQ(r.err, err);
      EXPECT_EQ(r.status, 1);

      // Standard input.
      args.resize(verbose ? 1 : 0);
      r = run_program(kListpeek, args, failing_reads_after(c.fail_after, "", c.input));
      d = read_dump(r.out);
      EXPECT_EQ(d.faults, std::vector<std::string>{});
      EXPECT_EQ(d.bytes, shown) << d.bytes.size() << " bytes shown";
      EXPECT_EQ(r.err, err);
      EXPECT_EQ(r.status, 1);
    }
  }
}

TEST(ListpeekUnreadableOperands, SocketCannotBeOpened) {
  const std::string sock = vornkit::test::socket_file();
  const std::string good = scratch_file("good", "(");
  RunResult l = run_program(kListpeek, {sock, good});
  EXPECT_EQ(l.out, "00000000  28                                                |(|\n");
  EXPECT_EQ(l.err, "listpeek: can't open `" + sock + "': No such device or address\n\n");
  EXPECT_EQ(l.status, 1);
}

TEST(ListpeekUnreadableOperands, FileWithoutReadPermission) {
  const std::string locked = scratch_file("locked", "secret");
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  if (access(locked.c_str(), R_OK) == 0)
    GTEST_SKIP() << "this user (root) reads a file of mode 000 anyway; the socket and "
                    "failing-read tests cover operands that cannot be read";
  RunResult l = run_program(kListpeek, {locked});
  EXPECT_EQ(l.out, "");
  EXPECT_EQ(l.err, "listpeek: can't open `" + locked + "': Permission denied\n\n");
  EXPECT_EQ(l.status, 1);
}

// The output fills up after part of it has been written: the part stands,
// the loss is reported, and the status is 1; with standard error closed
// as well, the status alone still tells.
TEST(ListpeekLostOutput, OutputThatFillsUpPartWay) {
  const std::string big = repeat("(3:abc)", 100000);
  const std::string err = "listpeek: error writing output: File too large\n\n";
  struct {
    const char *what;
    std::vector<std::string> args;
    rlim_t limit;
    std::string kept_prefix;
  } const cases[] = {
      {"dump", {}, 100000, "00000000  28 33 3a 61"},
      {"verbose dump", {"--verbose"}, 200000, "00000000  28"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    auto r = run_with_output_limit(kListpeek, c.args, big, c.limit);
    EXPECT_EQ(r.out.size(), c.limit);
    EXPECT_EQ(r.out.substr(0, c.kept_prefix.size()), c.kept_prefix);
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.status, 1);

    auto silent = run_with_output_limit(kListpeek, c.args, big, c.limit, true);
    EXPECT_EQ(silent.status, 1);
  }
}

// The texts that end the program are output too.
TEST(ListpeekLostOutput, ClosedOutputForTheFixedTexts) {
  RunOptions closed;
  closed.close_stdout = true;
  for (const char *option : {"--version", "--help"}) {
    RunResult r = run_program(kListpeek, {option}, closed);
    EXPECT_EQ(r.err, "listpeek: error writing output: Bad file descriptor\n\n") << option;
    EXPECT_EQ(r.status, 1) << option;
  }
}

TEST(ListpeekEmptyProgramName, RunsNormally) {
  RunOptions o;
  o.argv0 = "";
  o.stdin_data = "(";
  RunResult r = run_program(kListpeek, {"--verbose"}, o);
  EXPECT_EQ(r.out,
            "00000000  28                                                |(|\n"
            "          ^ open\n"
            "00000001                                                    | |\n");
  EXPECT_EQ(r.status, 0);

  // No argument vector at all (Linux since 5.18 passes one empty argument
  // instead): standard input is read.
  vornkit::test::SpawnOptions none;
  none.stdin_fd = open(scratch_file("paren", "(").c_str(), O_RDONLY);
  none.empty_argv = true;
  ASSERT_GE(none.stdin_fd, 0);
  const auto s = vornkit::test::spawn(kListpeek, {}, none);
  close(none.stdin_fd);
  EXPECT_EQ(s.out, "00000000  28                                                |(|\n");
  EXPECT_EQ(s.status, 0);
}

}  // namespace
