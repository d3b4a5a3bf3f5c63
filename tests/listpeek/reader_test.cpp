// Tests of listpeek's reader and output buffer through the program: hex
// input, and standard output on a terminal or a pipe that stalls.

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
#include "listpeek_run.h"
#include "run_program.h"
#include "test_bytes.h"
extern char **environ;

namespace {

using vornkit::test::hex;
using vornkit::test::kFixtures;
using vornkit::test::kListpeek;
using vornkit::test::kOpenParen;
using vornkit::test::listpeek;
using vornkit::test::read_dump;
using vornkit::test::read_file;
using vornkit::test::RunResult;
using vornkit::test::scratch_file;

// With standard output on a terminal, each line shows as soon as it is
// complete, while the input is still open: a user watching a slow pipe sees
// the dump as the data arrives.
TEST(Output, TerminalSeesEachLineBeforeTheInputEnds) {
  struct {
    std::vector<std::string> args;
    std::string first_input;
    std::string shown_before_end;
    std::string rest_input;
    std::string shown_at_end;
  } const cases[] = {
      {{"--verbose"},
       "(",
       kOpenParen + "          ^ open\n",
       ")",
       "00000001     29                                             | )|\n"
       "             ^ close\n"
       "00000002                                                    |  |\n"},
      // A token character is echoed at once, even a single one.
      {{}, "a ", "a", "", "00000000  61 20                                             |a |\n"},
      // Without reports, a line is complete once the next byte arrives.
      {{},
       std::string(17, '('),
       "00000000  28 28 28 28 28 28 28 28  28 28 28 28 28 28 28 28  |((((((((((((((((|\n",
       "",
       "00000010  28                                                |(|\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    int terminal = -1, program_side = -1;
    ASSERT_EQ(openpty(&terminal, &program_side, nullptr, nullptr, nullptr), 0)
        << std::strerror(errno);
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
    std::vector<char *> argv;
    for (auto &a : strings) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned =
        posix_spawn(&pid, kListpeek.c_str(), &actions, nullptr, argv.data(), environ);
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
    for (ssize_t n; (n = read(err_pipe[0], buf, sizeof buf)) > 0;)
      err.append(buf, static_cast<size_t>(n));
    close(err_pipe[0]);
    EXPECT_EQ(shown, c.shown_before_end + c.shown_at_end);
    EXPECT_EQ(err, "");
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << wstatus;
  }
}

// A pipe reader that stops the program (a shell's job control) while it
// waits on a full pipe cuts its write short; the rest of the dump must
// follow, neither lost nor repeated.
TEST(Output, WritesCutShortByAStopLoseNothing) {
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
  char *argv[] = {argv0.data(), argv1.data(), argv2.data(), nullptr};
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
// Hex input.

struct HexCase {
  const char *name;
  std::string input;
  std::string bytes;  // the decoded bytes the dump must show
  std::string err;
};

void PrintTo(const HexCase &c, std::ostream *os) { *os << c.name; }

class HexInput : public ::testing::TestWithParam<HexCase> {};

TEST_P(HexInput, DecodesPairsAndReportsMalformedInput) {
  const HexCase &c = GetParam();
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
        HexCase{"SplitPairs", "2 8\n33", "(3", ""}, HexCase{"Cases", "4A4a2b2B", "JJ++", ""},
        HexCase{"EveryDigitInBothPlaces", "0123456789ABCDEFabcdef1032547698BADCFEbadcfe",
                "\x01\x23\x45\x67\x89\xab\xcd\xef\xab\xcd\xef\x10\x32\x54\x76\x98\xba\xdc\xfe\xba"
                "\xdc\xfe",
                ""},
        HexCase{"AllSeparators", " 2\t8\r\n 2\n9 \r\n", "()", ""}, HexCase{"Empty", "", "", ""},
        HexCase{"OnlySpace", " \n\t\r", "", ""},
        HexCase{"SecondNotDigit", "4g", "", "listpeek: second hex nibble is not a hex-digit\n\n"},
        HexCase{"OddDigits", "283", "(", "listpeek: error reading second hex nibble\n\n"},
        HexCase{"PrefixedHex", "0x28", "", "listpeek: second hex nibble is not a hex-digit\n\n"},
        HexCase{"FormFeed", "28\f33", "(", "listpeek: non hex-digit encountered\n\n"},
        HexCase{"VerticalTab", "28\v", "(", "listpeek: non hex-digit encountered\n\n"},
        HexCase{"RestIsNotRead", "28zz29", "(", "listpeek: non hex-digit encountered\n\n"}),
    [](const ::testing::TestParamInfo<HexCase> &info) { return std::string(info.param.name); });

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

}  // namespace
