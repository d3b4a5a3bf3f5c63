// keyhash's progress line: on a terminal only, at most ten times a
// second, erased before every result, in digest and check mode.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "jobs_cli_fixture.h"
#include "keyhash_test.h"

namespace keyhash_test {
namespace {

using vornkit::test::pattern;

// A run on a terminal: standard error on a pseudo-terminal, standard
// output on a file or on the terminal too; the FIFO's writer waits half a
// second first, so that the progress line has time to show a few times.
struct on_terminal {
  std::string screen, out;
  int status = -1;
  double seconds = 0;
  size_t draws = 0;  // each draw is an erase and the line
};

on_terminal run_on_terminal(const std::vector<std::string> &args, unsigned short columns = 80,
                            bool stdout_too = false) {
  on_terminal r;
  int master = -1, terminal = -1;
  winsize size{};
  size.ws_row = 24;
  size.ws_col = columns;
  EXPECT_EQ(openpty(&master, &terminal, nullptr, nullptr, &size), 0);
  const std::string out = stdout_too ? "" : scratch_dir() + "/jobs-progress-out";
  const auto started = std::chrono::steady_clock::now();
  const pid_t pid = start_keyhash(args, out, terminal);
  close(terminal);
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const int fd = open(files().fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    EXPECT_EQ(write(fd, fifo_data.data(), fifo_data.size()),
              static_cast<ssize_t>(fifo_data.size()));
    close(fd);
  });
  char buffer[4096];
  ssize_t n;
  while ((n = read(master, buffer, sizeof buffer)) > 0)
    r.screen.append(buffer, static_cast<size_t>(n));
  r.status = wait_for(pid);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  writer.join();
  close(master);
  if (!stdout_too) r.out = vornkit::test::read_file(out);
  for (size_t at = r.screen.find(" files, "); at != std::string::npos;
       at = r.screen.find(" files, ", at + 1))
    r.draws++;
  return r;
}

const std::string erase = "\r\033[K";

// The screen less the progress lines and their erases.
std::string without_progress(std::string screen) {
  for (size_t at; (at = screen.find(erase)) != std::string::npos;) {
    const size_t line_end = screen.find_first_of("\r\n", at + erase.size());
    const bool progress = screen.find(" files, ", at) < line_end;
    screen.erase(at, progress ? line_end - at : erase.size());
  }
  return screen;
}

// Text as a terminal shows it: each line feed after a carriage return.
std::string as_on_terminal(const std::string &text) {
  std::string shown;
  for (const char c : text) shown += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return shown;
}

// --progress on a terminal: the line shows on standard error, at most ten
// times a second, and is erased at the end; standard output is what it is
// without it.  Without a terminal nothing shows at all.  With standard
// output on the same terminal, the line steps aside for each result.
TEST(KeyhashJobs, ProgressOnlyOnATerminal) {
  const tree &t = files();
  const std::vector<std::string> args = {"k", t.sized[6], t.fifo, t.sized[0]};
  const RunResult plain = run_feeding_fifo(args);
  ASSERT_EQ(plain.status, 0);

  // Long enough for the line to show if it did.
  std::vector<std::string> with = args;
  with.insert(with.begin(), "--progress");
  const RunResult piped = run_feeding_fifo(with, {}, 300);
  EXPECT_EQ(piped.out, plain.out);
  EXPECT_EQ(piped.err, "");
  EXPECT_EQ(piped.status, 0);

  const on_terminal r = run_on_terminal(with);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, plain.out);
  EXPECT_EQ(r.screen.rfind(erase, 0), 0u) << r.screen;
  EXPECT_NE(r.screen.find("/3 files, 4.0 MiB of 4.0 MiB, "), std::string::npos) << r.screen;
  // While the FIFO waits, the first file is counted as done.
  EXPECT_NE(r.screen.find("\033[K1/3 files, "), std::string::npos) << r.screen;
  EXPECT_GE(r.draws, 2u) << r.screen;
  EXPECT_LE(static_cast<double>(r.draws), r.seconds * 10 + 2) << r.screen;
  // Erased at the end: the last thing on the screen is the erase.
  ASSERT_GE(r.screen.size(), erase.size());
  EXPECT_EQ(r.screen.substr(r.screen.size() - erase.size()), erase) << r.screen;

  // On a narrow terminal the line leaves the last column free, so that it
  // never wraps.
  const on_terminal narrow = run_on_terminal(with, 30);
  EXPECT_EQ(narrow.out, plain.out);
  EXPECT_GE(narrow.draws, 2u) << narrow.screen;
  for (size_t at = narrow.screen.find(erase); at != std::string::npos;
       at = narrow.screen.find(erase, at + 1)) {
    const size_t from = at + erase.size(), to = narrow.screen.find('\r', from);
    EXPECT_LE((to == std::string::npos ? narrow.screen.size() : to) - from, 29u) << narrow.screen;
  }

  // Both streams on one terminal: the line is erased before each result
  // and drawn again after it (here while the FIFO waits), so that no
  // result is written onto it.
  const on_terminal both = run_on_terminal(with, 80, true);
  EXPECT_EQ(both.status, 0);
  EXPECT_EQ(without_progress(both.screen), as_on_terminal(plain.out)) << both.screen;
  const size_t first_line = both.screen.find("  " + t.sized[6]);
  ASSERT_NE(first_line, std::string::npos) << both.screen;
  EXPECT_NE(both.screen.find(" files, ", first_line), std::string::npos) << both.screen;
}

// In check mode the total grows with the list as it is read, counting the
// bytes of regular files only; a message takes the line away before it is
// written, and the closing warnings come after its last erase.
TEST(KeyhashJobs, ProgressInCheckMode) {
  const tree &t = files();
  const std::string data = pattern(1000, 1000);
  const std::string list =
      scratch_file("jobs-progress-list", hex_hmac("k", data) + "  " + t.sized[0] + "\n" +
                                             hex_hmac("k", fifo_data) + "  " + t.fifo + "\n" +
                                             hex_hmac("k", "") + "  " + t.directory + "\n" +
                                             hex_hmac("k", data) + "  " + t.sized[0] + "\n");
  const std::vector<std::string> args = {"--check", "k", list};
  const RunResult plain = run_feeding_fifo(args);
  ASSERT_EQ(plain.status, 1);

  std::vector<std::string> with = args;
  with.insert(with.begin(), "--progress");
  const on_terminal r = run_on_terminal(with);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, plain.out);
  EXPECT_NE(r.screen.find("/4 files, "), std::string::npos) << r.screen;
  EXPECT_NE(r.screen.find(" of 2.0 KiB, "), std::string::npos) << r.screen;
  EXPECT_GE(r.draws, 2u) << r.screen;
  // The screen less the progress lines is standard error as without them.
  EXPECT_EQ(without_progress(r.screen), as_on_terminal(plain.err)) << r.screen;
}

}  // namespace
}  // namespace keyhash_test
