// Command-line tests of listpeek: each runs the built program and compares
// standard output, standard error and exit status exactly.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dump_reader.h"
#include "run_program.h"
#include "test_bytes.h"

extern char** environ;

namespace {

using vornkit::test::hex;
using vornkit::test::read_dump;
using vornkit::test::read_file;
using vornkit::test::run_program;
using vornkit::test::RunOptions;
using vornkit::test::RunResult;
using vornkit::test::scratch_dir;
using vornkit::test::scratch_file;

const std::string kListpeek = LISTPEEK_PATH;
const std::string kFixtures = std::string(VORNKIT_FIXTURES) + "/";

RunResult listpeek(const std::vector<std::string>& args, const std::string& input = "",
                   RunOptions options = {}) {
  options.stdin_data = input;
  return run_program(kListpeek, args, options);
}

const std::string kVersion =
    "listpeek (Vornkit) " VORNKIT_VERSION "\n"
    "Copyright (C) 2026 The Vornkit developers.\n"
    "This is free software, released under the MIT License; see the file LICENSE.\n"
    "There is NO WARRANTY, to the extent permitted by law: the software is\n"
    "provided \"as is\", without warranty of any kind.\n";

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

const std::string kUsage =
    "usage: listpeek [OPTIONS] NBYTES\n"
    "       (use --help to display options)\n";

// ---------------------------------------------------------------------------
// Golden files: whole outputs written out by hand, compared byte for byte.

struct GoldenCase {
  const char* input;
  std::vector<std::string> args;
  const char* expected;
};

void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.input << " -> " << c.expected; }

class Golden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(Golden, OutputMatchesByteForByte) {
  const GoldenCase& g = GetParam();
  std::vector<std::string> args = g.args;
  args.push_back(kFixtures + g.input);
  RunResult r = listpeek(args);
  EXPECT_EQ(r.out, read_file(kFixtures + g.expected));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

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
  EXPECT_EQ(h.out, kVersion + kHelp);
  EXPECT_EQ(h.status, 0);
}

struct OptionCase {
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int status;
};

void PrintTo(const OptionCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.args); }

class Options : public ::testing::TestWithParam<OptionCase> {};

TEST_P(Options, FirstDecidingArgumentWins) {
  const OptionCase& c = GetParam();
  RunResult r = listpeek(c.args, "(");
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.status, c.status);
}

const std::string kOpenParen = "00000000  28                                                |(|\n";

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
  EXPECT_EQ(r.out, kOpenParen + "listpeek: can't open `no-such-file': No such file or directory\n\n");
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
  const std::string cant_open = "listpeek: can't open `" + missing + "': No such file or directory\n\n";
  RunOptions to_full;
  to_full.stdout_path = "/dev/full";
  RunOptions closed;
  closed.close_stdout = true;
  struct {
    std::vector<std::string> args;
    const RunOptions& options;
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
  for (const auto& c : cases) {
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

// With standard output on a terminal, each line shows as soon as it is
// complete, while the input is still open: a user watching a slow pipe sees
// the dump as the data arrives.
TEST(CommandLine, TerminalSeesEachLineBeforeTheInputEnds) {
  struct {
    std::vector<std::string> args;
    std::string first_input;
    std::string shown_before_end;
    std::string rest_input;
    std::string shown_at_end;
  } const cases[] = {
      {{"--verbose"}, "(", kOpenParen + "          ^ open\n", ")",
       "00000001     29                                             | )|\n"
       "             ^ close\n"
       "00000002                                                    |  |\n"},
      // A token character is echoed at once, even a single one.
      {{}, "a ", "a", "", "00000000  61 20                                             |a |\n"},
      // Without reports, a line is complete once the next byte arrives.
      {{}, std::string(17, '('), "00000000  28 28 28 28 28 28 28 28  28 28 28 28 28 28 28 28  |((((((((((((((((|\n",
       "", "00000010  28                                                |(|\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    int terminal = -1, program_side = -1;
    ASSERT_EQ(openpty(&terminal, &program_side, nullptr, nullptr, nullptr), 0) << std::strerror(errno);
    // Raw mode: the terminal passes the bytes through as written.
    termios mode{};
    ASSERT_EQ(tcgetattr(program_side, &mode), 0);
    cfmakeraw(&mode);
    ASSERT_EQ(tcsetattr(program_side, TCSANOW, &mode), 0);
    int in_pipe[2], err_pipe[2];
    ASSERT_EQ(pipe2(in_pipe, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(err_pipe, O_CLOEXEC), 0);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, program_side, 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    posix_spawn_file_actions_addclose(&actions, terminal);
    std::vector<std::string> strings = {kListpeek};
    strings.insert(strings.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (auto& a : strings) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, kListpeek.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(program_side);
    close(in_pipe[0]);
    close(err_pipe[1]);
    ASSERT_EQ(spawned, 0);

    // Reads what the terminal shows until it holds `until` bytes or the
    // program closes it (true). A long grace period bounds the wait, which
    // only a program that holds lines back makes the test sit out.
    std::string shown;
    auto read_terminal = [&](size_t until) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (shown.size() < until && std::chrono::steady_clock::now() < deadline) {
        pollfd p{terminal, POLLIN, 0};
        const int ready = poll(&p, 1, 100);
        if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
        char buf[512];
        const ssize_t n = read(terminal, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return true;  // EIO: the program has closed the terminal
        shown.append(buf, static_cast<size_t>(n));
      }
      return false;
    };
    ASSERT_EQ(write(in_pipe[1], c.first_input.data(), c.first_input.size()),
              static_cast<ssize_t>(c.first_input.size()));
    read_terminal(c.shown_before_end.size());
    EXPECT_EQ(shown, c.shown_before_end);

    if (!c.rest_input.empty()) {
      EXPECT_EQ(write(in_pipe[1], c.rest_input.data(), c.rest_input.size()),
                static_cast<ssize_t>(c.rest_input.size()));
    }
    close(in_pipe[1]);
    // To the end, or past what it should show.
    if (!read_terminal(c.shown_before_end.size() + c.shown_at_end.size() + 1)) {
      ADD_FAILURE() << "the program did not end with its input";
      kill(pid, SIGKILL);
    }
    close(terminal);
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    std::string err;
    char buf[512];
    for (ssize_t n; (n = read(err_pipe[0], buf, sizeof buf)) > 0;) err.append(buf, static_cast<size_t>(n));
    close(err_pipe[0]);
    EXPECT_EQ(shown, c.shown_before_end + c.shown_at_end);
    EXPECT_EQ(err, "");
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << wstatus;
  }
}

// A pipe reader that stops the program (a shell's job control) while it
// waits on a full pipe cuts its write short; the rest of the dump must
// follow, neither lost nor repeated.
TEST(CommandLine, WritesCutShortByAStopLoseNothing) {
  std::string input;
  while (input.size() < (1u << 18)) input += "(3:abc[1:t]\"q\")";
  const std::string file = scratch_file("stopped", input);
  const std::string expected = listpeek({"--verbose", file}).out;
  ASSERT_GT(expected.size(), 1u << 20);  // many pipefuls

  int out_pipe[2];
  ASSERT_EQ(pipe2(out_pipe, O_CLOEXEC), 0);
  const int capacity = fcntl(out_pipe[0], F_GETPIPE_SZ);
  ASSERT_GT(capacity, 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  std::string argv0 = kListpeek, argv1 = "--verbose", argv2 = file;
  char* argv[] = {argv0.data(), argv1.data(), argv2.data(), nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, kListpeek.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out_pipe[1]);
  ASSERT_EQ(spawned, 0);

  std::string out;
  auto read_some = [&](size_t n) {
    char buf[4096];
    while (n > 0) {
      const ssize_t got = read(out_pipe[0], buf, std::min(n, sizeof buf));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      out.append(buf, static_cast<size_t>(got));
      n -= static_cast<size_t>(got);
    }
    return true;
  };
  // Waits (boundedly) until the program has filled the pipe and sleeps in
  // its write.
  auto wait_for_full_pipe = [&] {
    for (int waited_ms = 0; waited_ms < 10000; ++waited_ms) {
      int queued = 0;
      if (ioctl(out_pipe[0], FIONREAD, &queued) != 0 || queued >= capacity) return;
      usleep(1000);
    }
  };
  int wstatus = 0;
  bool reaped = false;
  for (int stop = 0; stop < 8 && !reaped; ++stop) {
    wait_for_full_pipe();
    // One page of room lets the write go on with part of its bytes, then
    // the stop ends it early.
    if (!read_some(4096)) break;
    wait_for_full_pipe();
    kill(pid, SIGSTOP);
    while (waitpid(pid, &wstatus, WUNTRACED) < 0 && errno == EINTR) {
    }
    reaped = !WIFSTOPPED(wstatus);  // it ended before the stop
    if (!reaped) kill(pid, SIGCONT);
  }
  // To the end, or past what it should write.
  bool ended = false;
  while (!ended && out.size() <= expected.size()) ended = !read_some(4096);
  if (!ended) {
    ADD_FAILURE() << "the program wrote more than the dump";
    kill(pid, SIGKILL);
  }
  close(out_pipe[0]);
  while (!reaped && waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << wstatus;
  // The first difference, rather than megabytes of output.
  const size_t at = static_cast<size_t>(
      std::mismatch(out.begin(), out.end(), expected.begin(), expected.end()).first - out.begin());
  EXPECT_EQ(out.substr(at, 200), expected.substr(at, 200)) << "from byte " << at;
  EXPECT_EQ(out.size(), expected.size());
}

// ---------------------------------------------------------------------------
// Display: layout cases written out in full.

struct DisplayCase {
  const char* name;
  std::vector<std::string> args;
  std::string input;
  std::string out;
};

void PrintTo(const DisplayCase& c, std::ostream* os) { *os << c.name; }

class Display : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(Display, Layout) {
  const DisplayCase& c = GetParam();
  RunResult r = listpeek(c.args, c.input);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Listpeek, Display,
    ::testing::Values(
        DisplayCase{"Empty", {}, "", ""},
        DisplayCase{"SeventeenBytes", {"--decimal"}, "(((((((((((((((((",
                    "00000000  28 28 28 28 28 28 28 28  28 28 28 28 28 28 28 28  |((((((((((((((((|\n"
                    "00000016  28                                                |(|\n"},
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
// Scanner: every event at the exact byte. The dump is read back, which also
// checks the layout of every line and that every input byte was shown.

struct ScanCase {
  const char* name;
  std::string input;
  std::vector<std::string> events;  // "word@offset", "!error text@offset"
  std::string echoed = "";
};

void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

class Scanner : public ::testing::TestWithParam<ScanCase> {};

TEST_P(Scanner, ReportsEveryEventAtItsByte) {
  const ScanCase& c = GetParam();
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
  for (const auto& e : c.events)
    if (e[0] == '!') errors.push_back(e);
  for (const std::vector<std::string>& quiet : {std::vector<std::string>{}, {"--verbose", "--advanced"}}) {
    RunResult q = listpeek(quiet, c.input);
    EXPECT_EQ(read_dump(q.out).events, errors) << q.out;
  }

  // The same bytes as an upper-case hex dump give the same output.
  std::string hex_text = hex(reinterpret_cast<const unsigned char*>(c.input.data()), c.input.size());
  for (char& ch : hex_text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  RunResult h = listpeek({"--verbose", "--assume-hex"}, hex_text);
  EXPECT_EQ(h.out, r.out);
  EXPECT_EQ(h.err, "");
}

std::string repeat(const std::string& unit, size_t size) {
  std::string s;
  while (s.size() < size) s += unit;
  s.resize(size);
  return s;
}

std::string with_nul(std::string s) {
  for (char& ch : s)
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
        ScanCase{"ZeroPrefixedLength", "01:x", {"!zero prefixed length@0", "begindata@3", "enddata@3"}},
        // A length that led into a literal leaves nothing behind for the next.
        ScanCase{"ZeroAfterLengthOfALiteral", "5\"a\"0:x",
                 {"beginstring@1", "endstring@3", "!zero prefixed length@4", "!no data length@5"}, "x"},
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
        ScanCase{"InvalidLength", "12abc:xxxxxxxxxxxx",
                 {"!invalid length specification@2", "!invalid length specification@3",
                  "!invalid length specification@4", "begindata@6", "enddata@17"}},
        ScanCase{"SpaceInsideLength", "1 2:abcdefghijkl",
                 {"!invalid length specification@1", "begindata@4", "enddata@15"}},
        ScanCase{"LengthBeforeString", "5\"ab\"", {"beginstring@1", "endstring@4"}},
        ScanCase{"LengthBeforeHex", "2#61#", {"beginhex@1", "endhex@4"}},
        ScanCase{"LengthBeforeBase64", "2|YQ|", {"beginbase64@1", "endbase64@4"}},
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

// Lengths of 20 digits and more: reported at the digit that overflows.
const std::string kNines45 = std::string(45, '9');

INSTANTIATE_TEST_SUITE_P(
    Lengths, Scanner,
    ::testing::Values(
        ScanCase{"LargestLength", "18446744073709551615:x", {"begindata@21"}},
        // The largest length, with data that runs to the end of the input.
        ScanCase{"LargestWithLongData", "(18446744073709551615:" + repeat("data", 100000),
                 {"open@0", "begindata@22"}},
        ScanCase{"LargestWithLeadingZeros", "0018446744073709551615:x", {"!zero prefixed length@0", "begindata@23"}},
        ScanCase{"ManyLeadingZeros", std::string(26, '0') + "1:x",
                 {"!zero prefixed length@0", "begindata@28", "enddata@28"}},
        ScanCase{"LengthOverflow", "18446744073709551616:", {"!overflow in data length@19"}, ":"},
        ScanCase{"LengthOverflowEarly", "99999999999999999999(", {"!overflow in data length@19", "open@20"}},
        ScanCase{"TwentyOneDigits", "184467440737095516150:", {"!overflow in data length@20"}, ":"},
        // After an overflow the next digit starts a new length, which can
        // overflow again.
        ScanCase{"FortyFiveNines", kNines45 + "(",
                 {"!overflow in data length@19", "!overflow in data length@39", "!invalid length specification@45"}},
        // Zeros after an overflow: a zero-prefixed length of 0 that never
        // overflows, however long.
        ScanCase{"HundredDigits", "1" + std::string(99, '0') + ":",
                 {"!overflow in data length@20", "!zero prefixed length@21", "!no data length@100"}},
        ScanCase{"TenThousandDigits", std::string(10000, '7'),
                 [] {
                   std::vector<std::string> v;
                   // 7777777777777777777 (19 digits) fits; the 20th overflows.
                   for (size_t at = 19; at < 10000; at += 20)
                     v.push_back("!overflow in data length@" + std::to_string(at));
                   return v;
                 }()}),
    [](const ::testing::TestParamInfo<ScanCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Literals, Scanner,
    ::testing::Values(
        ScanCase{"String", "\"abc\"", {"beginstring@0", "endstring@4"}},
        ScanCase{"EscapedQuote", "\"a\\\"b\"", {"beginstring@0", "endstring@5"}},
        ScanCase{"SimpleEscapes", "\"\\b\\t\\v\\n\\f\\r\\'\\\\\"", {"beginstring@0", "endstring@17"}},
        ScanCase{"OctalEscape", "\"\\101\\777\"", {"beginstring@0", "endstring@9"}},
        // Every octal digit opens an octal escape whose next byte, a quote,
        // ends the short escape, not the string.
        ScanCase{"OctalEscapeEveryDigit", "\"\\0\"\\1\"\\2\"\\3\"\\4\"\\5\"\\6\"\\7\"\"",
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
                   for (char d : std::string("0123456789ABCDEFabcdef")) s += std::string("\\x") + d + "\"";
                   return s + "\"";
                 }(),
                 {"beginstring@0", "endstring@89"}},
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
        ScanCase{"HexEveryDigit", "#0123456789ABCDEFabcdef#", {"beginhex@0", "endhex@23"}},
        // Each literal counts its own digits.
        ScanCase{"HexLiteralsCountApart", "#a# #bc#",
                 {"beginhex@0", "!odd number of hex digits@2", "endhex@2", "beginhex@4", "endhex@7"}},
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
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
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

// ---------------------------------------------------------------------------
// Hex input.

struct HexCase {
  const char* name;
  std::string input;
  std::string bytes;  // the decoded bytes the dump must show
  std::string err;
};

void PrintTo(const HexCase& c, std::ostream* os) { *os << c.name; }

class HexInput : public ::testing::TestWithParam<HexCase> {};

TEST_P(HexInput, DecodesPairsAndReportsMalformedInput) {
  const HexCase& c = GetParam();
  RunResult r = listpeek({"--assume-hex"}, c.input);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, c.err);
  auto d = read_dump(r.out);
  EXPECT_EQ(d.faults, std::vector<std::string>{});
  EXPECT_EQ(d.bytes, c.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Listpeek, HexInput,
    ::testing::Values(
        HexCase{"SplitPairs", "2 8\n33", "(3", ""},
        HexCase{"Cases", "4A4a2b2B", "JJ++", ""},
        HexCase{"EveryDigitInBothPlaces", "0123456789ABCDEFabcdef1032547698BADCFEbadcfe",
                "\x01\x23\x45\x67\x89\xab\xcd\xef\xab\xcd\xef\x10\x32\x54\x76\x98\xba\xdc\xfe\xba\xdc\xfe", ""},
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

TEST(HexInput, ScannerAndOffsetsSeeOnlyTheDecodedBytes) {
  RunResult r = listpeek({"--assume-hex", "--verbose"}, "28 33 3a 61 62 63 29\n");
  EXPECT_EQ(r.out, read_file(kFixtures + "list-abc.verbose.out"));
}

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
  auto list_of = [](size_t n) {
    std::string input = "(" + std::to_string(n) + ":";
    input.resize(input.size() + n, 'x');
    return input + ")";
  };
  const std::string small_input = list_of(64 * 1024);
  const std::string large_input = list_of(8 * 1024 * 1024);
  auto peak = [](const std::string& input) {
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

}  // namespace
