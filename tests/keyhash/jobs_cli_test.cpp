// keyhash over many inputs at once: for a table of operand lists, digest
// and check mode, text and --binary, with --keep-going and
// --ignore-missing, every --jobs gives standard output, standard error
// and the status of --jobs 1, byte for byte, also with reads delayed at
// random; a FIFO is opened only at its turn; and a read error in the
// middle of a file comes after the earlier lines.
#include <fcntl.h>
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

// The bytes a process has read so far (rchar of /proc/PID/io).
long long bytes_read(pid_t pid) {
  const std::string io = vornkit::test::read_file("/proc/" + std::to_string(pid) + "/io");
  const size_t at = io.find("rchar: ");
  return at == std::string::npos ? -1 : std::atoll(io.c_str() + at + 7);
}

struct operands {
  const char *what;
  std::vector<std::string> names;
};

std::vector<operands> table() {
  const tree &t = files();
  std::vector<std::string> all_sizes = t.sized;
  all_sizes.push_back(t.empty1);
  all_sizes.push_back(t.empty2);
  std::vector<std::string> same_twice = {t.sized[0], t.sized[0], t.sized[6], t.sized[6]};
  std::vector<std::string> long_beside_short = {t.sized[6]};
  long_beside_short.insert(long_beside_short.end(), t.tails.begin(), t.tails.end());
  long_beside_short.push_back(t.long2);
  return {
      {"sizes around the pieces, empty files", all_sizes},
      {"an empty name first", {"", t.sized[0], t.sized[1]}},
      {"a missing file in the middle", {t.sized[0], t.sized[3], t.missing, t.sized[1]}},
      // In digest mode the first failure ends the run while the long ones
      // are still being hashed ahead, two side by side.
      {"a missing file before long ones", {t.missing, t.sized[6], t.long2, t.sized[6], t.long2}},
      {"a directory", {t.sized[2], t.directory, t.sized[0]}},
      {"a socket", {t.sized[4], t.socket, t.sized[5]}},
      {"a file of mode 000", {t.sized[0], t.locked, t.sized[1]}},
      {"a FIFO between regular files", {t.sized[0], t.sized[6], t.fifo, t.sized[3], t.empty1}},
      {"the same file twice", same_twice},
      // The long two go to one worker as a pair; the worker of the short
      // one, left with nothing to do, may take the second one over.
      {"two long files, then a short one", {t.sized[6], t.long2, t.sized[0]}},
      {"more files than threads", t.many},
      // A lane is refilled many times inside one piece of the long file's,
      // and the long one's pieces go on beside them.
      {"a long file beside many short ones", long_beside_short},
  };
}

// A digest list for the operands: the right digest for each (nothing
// sensible for those that cannot be read), one wrong one and a line that
// is not a digest line.
std::string list_for(const std::vector<std::string> &names) {
  std::string list;
  for (size_t i = 0; i < names.size(); i++) {
    std::string data;
    struct stat st;
    if (stat(names[i].c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        access(names[i].c_str(), R_OK) == 0)
      data = vornkit::test::read_file(names[i]);
    if (names[i] == files().fifo) data = fifo_data;
    list += (i == 1 ? hex_hmac("other key", data) : hex_hmac("k", data)) + "  " + names[i] + "\n";
    if (i == names.size() / 2) list += "not a digest line\n";
  }
  return list;
}

// Every mode of the program over the operands: digests as lines and as
// bytes, going on past failures or not, and the check of the list, with
// missing files skipped or not; the --jobs argument is put first.
std::vector<std::vector<std::string>> modes(const std::vector<std::string> &names,
                                            const std::string &list) {
  std::vector<std::vector<std::string>> all = {
      {"k"}, {"--binary", "k"}, {"--keep-going", "k"}, {"--keep-going", "--binary", "k"}};
  for (auto &args : all) args.insert(args.end(), names.begin(), names.end());
  all.push_back({"--check", "k", list});
  all.push_back({"--check", "--ignore-missing", "k", list});
  return all;
}

// The --jobs arguments (one, or two split at a space) put before args.
std::vector<std::string> with_jobs(const std::string &jobs, std::vector<std::string> args) {
  const size_t space = jobs.find(' ');
  if (space != std::string::npos) {
    args.insert(args.begin(), jobs.substr(space + 1));
    args.insert(args.begin(), jobs.substr(0, space));
  } else if (!jobs.empty()) {
    args.insert(args.begin(), jobs);
  }
  return args;
}

void expect_same_as_one_job(const std::vector<std::string> &jobs_args,
                            const RunOptions &options = {}) {
  int n = 0;
  for (const operands &c : table()) {
    SCOPED_TRACE(c.what);
    const std::string list = scratch_file("jobs-list-" + std::to_string(n++), list_for(c.names));
    for (const auto &args : modes(c.names, list)) {
      SCOPED_TRACE(args[0]);
      const RunResult one = run_feeding_fifo(with_jobs("--jobs=1", args));
      // The run without workers is the program as it always was: its
      // own tests pin it down; here it is only seen to have done work.
      EXPECT_FALSE(one.out.empty() && one.err.empty());
      for (const std::string &jobs : jobs_args) {
        SCOPED_TRACE(jobs.empty() ? "default --jobs" : jobs);
        const RunResult many = run_feeding_fifo(with_jobs(jobs, args), options);
        EXPECT_EQ(many.out, one.out);
        EXPECT_EQ(many.err, one.err);
        EXPECT_EQ(many.status, one.status);
      }
    }
  }
}

TEST(KeyhashJobs, SameResultsAsOneJob) {
  expect_same_as_one_job({"", "--jobs=2", "--jobs 3", "--jobs=8"});
}

// The same table under each lane form, forced: a worker's lanes as wide
// as the form's (sixteen, eight, two, one), refilled as files end and
// handed over near the end.  A name the CPU cannot run leaves the best
// transform in place (the Armv8 pair is the best where it runs).
TEST(KeyhashJobs, SameResultsUnderEveryLaneForm) {
  for (const char *transform : {"avx512", "avx2", "sha-ni", "portable"}) {
    SCOPED_TRACE(transform);
    RunOptions o;
    o.env = {std::string("VORNKIT_KEYHASH_TRANSFORM=") + transform};
    expect_same_as_one_job({"--jobs=3"}, o);
  }
}

// A --jobs that is no count of threads is a wrong command line, said in
// one line before the usage; one past the most is the most.
TEST(KeyhashJobs, WrongJobCounts) {
  const std::string no_number = "keyhash: --jobs takes a whole number, 1 or more\n" + usage;
  const std::string missing = "keyhash: --jobs needs a number of threads\n" + usage;
  const std::string file = files().sized[0];
  const struct {
    std::vector<std::string> args;
    const std::string &err;
  } cases[] = {
      {{"--jobs=0", "k", file}, no_number},
      {{"--jobs=two", "k", file}, no_number},
      {{"--jobs=3x", "k", file}, no_number},
      {{"--jobs=-1", "k", file}, no_number},
      {{"--jobs", "k", file}, no_number},
      {{"--jobs=", "k", file}, missing},
      {{"--jobs"}, missing},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    const RunResult r = run_program(keyhash, c.args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 1);
  }
  const RunResult big =
      run_program(keyhash, {"--jobs", "99999999999999999999", "k", files().sized[0]});
  EXPECT_EQ(big.out, hex_hmac("k", pattern(1000, 1000)) + "  " + files().sized[0] + "\n");
  EXPECT_EQ(big.status, 0);
}

// The same table with every read delayed at random, so that the threads
// finish in another order each time.
TEST(KeyhashJobs, SameResultsWithReadsDelayed) {
  if (!vornkit::test::preload_reaches_libc())
    GTEST_SKIP() << "the sanitizer runtime in the executable takes read() first";
  setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 0);
  RunOptions o;
  o.env = {std::string("LD_PRELOAD=") + READ_DELAY_LIB, "VORNKIT_READ_DELAY_US=300",
           "VORNKIT_READ_DELAY_SEED=7"};
  expect_same_as_one_job({"", "--jobs=3"}, o);
}

// A FIFO after a long file is opened only once that file's line is out:
// the writer, let in by the program's first open, finds the line already
// there.  Its open blocks, so that even an open of a moment lets it in; a
// write that finds nobody left to read fails instead of raising SIGPIPE,
// and the writer tries again, so that a program that opened too early
// still ends.
TEST(KeyhashJobs, FifoIsOpenedAtItsTurn) {
  const std::string big = files().file("big", pattern(48 * MiB, 3));
  const std::string out = scratch_dir() + "/jobs-fifo-out";
  const std::string line = hex_hmac("k", pattern(48 * MiB, 3)) + "  " + big + "\n";
  std::atomic<bool> done{false}, finished{false};
  std::string seen_at_first_open;
  int opens = 0;
  void (*const earlier)(int) = signal(SIGPIPE, SIG_IGN);
  std::thread writer([&] {
    while (!done.load()) {
      const int fd = open(files().fifo.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) break;
      if (opens++ == 0) seen_at_first_open = vornkit::test::read_file(out);
      const bool written =
          write(fd, fifo_data.data(), fifo_data.size()) == static_cast<ssize_t>(fifo_data.size());
      close(fd);
      if (written) break;
    }
    finished = true;
  });
  RunOptions o;
  o.stdout_path = out;
  const RunResult r = run_program(keyhash, {"--jobs=4", "k", big, files().fifo}, o);
  done = true;
  // A program that never opened the FIFO leaves the writer waiting.
  while (!finished.load()) {
    close(open(files().fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  writer.join();
  signal(SIGPIPE, earlier);
  EXPECT_EQ(seen_at_first_open, line);
  EXPECT_EQ(opens, 1);
  EXPECT_EQ(vornkit::test::read_file(out),
            line + hex_hmac("k", fifo_data) + "  " + files().fifo + "\n");
  EXPECT_EQ(r.status, 0);
}

// A list that comes slowly, through a pipe: each listed file's result is
// out before the program waits for the list's next line, with workers and
// without.
TEST(KeyhashJobs, CheckResultsGoOutBeforeTheListsNextLine) {
  const tree &t = files();
  const std::string list = scratch_dir() + "/jobs-slow-list";
  const std::string out = scratch_dir() + "/jobs-slow-list-out";
  for (const char *jobs : {"--jobs=1", "--jobs=3", ""}) {
    SCOPED_TRACE(jobs);
    unlink(list.c_str());
    ASSERT_EQ(mkfifo(list.c_str(), 0644), 0);
    const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t pid = start_keyhash(with_jobs(jobs, {"--check", "k", list}), out, null_fd);
    close(null_fd);
    const int fd = open(list.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string expected;
    for (const std::string &name : {t.sized[0], t.sized[6]}) {
      const std::string line = hex_hmac("k", vornkit::test::read_file(name)) + "  " + name + "\n";
      EXPECT_EQ(write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
      expected += name + ": OK\n";
      std::string seen;
      for (int i = 0; i < 1000 && (seen = vornkit::test::read_file(out)) != expected; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      EXPECT_EQ(seen, expected);
    }
    close(fd);
    EXPECT_EQ(wait_for(pid), 0);
    EXPECT_EQ(vornkit::test::read_file(out), expected);
  }
}

// While the program waits at a FIFO for its writer, the files after it
// are read ahead (by default too, on any number of CPUs), except with
// --jobs 1, which reads nothing past the file whose turn it is.
TEST(KeyhashJobs, ReadAheadExceptWithOneJob) {
  const tree &t = files();
  const std::vector<std::string> after = {t.sized[6], t.file("after", pattern(3 * MiB, 5))};
  const long long first = 1000, rest = (4 * MiB + 1) + 3 * MiB;
  for (const char *jobs : {"--jobs=1", "--jobs=2", ""}) {
    SCOPED_TRACE(jobs);
    const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t pid = start_keyhash(with_jobs(jobs, {"k", t.sized[0], t.fifo, after[0], after[1]}),
                                    scratch_dir() + "/jobs-ahead-out", null_fd);
    close(null_fd);
    // Let the program open the FIFO, then see what it reads meanwhile.
    int fd = -1;
    for (int i = 0; i < 20000 && fd < 0; i++) {
      fd = open(t.fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    ASSERT_GE(fd, 0);
    // A fifth of a second to read nothing, five seconds to read ahead.
    const bool one = std::string(jobs) == "--jobs=1";
    long long seen = bytes_read(pid);
    for (int i = 0; i < (one ? 20 : 500) && seen < first + rest; i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      seen = bytes_read(pid);
    }
    if (one)
      EXPECT_LT(seen, first + MiB);
    else
      EXPECT_GE(seen, first + rest);
    fcntl(fd, F_SETFL, 0);
    EXPECT_EQ(write(fd, fifo_data.data(), fifo_data.size()),
              static_cast<ssize_t>(fifo_data.size()));
    close(fd);
    EXPECT_EQ(wait_for(pid), 0);
  }
}

// A read that fails inside the second file, hashed ahead by a worker:
// its message comes after the first file's line and nothing follows it.
TEST(KeyhashJobs, ReadErrorInsideAFileComesInItsPlace) {
  if (!vornkit::test::preload_reaches_libc())
    GTEST_SKIP() << "the sanitizer runtime in the executable takes read() first";
  const tree &t = files();
  const std::string failing = t.file("failing", pattern(1400 * KiB, 4));
  const std::string first = hex_hmac("k", pattern(1000, 1000)) + "  " + t.sized[0] + "\n";
  const std::string err = "keyhash: error reading `" + failing + "': Input/output error\n";
  for (const char *jobs : {"--jobs=1", "--jobs=3", "--jobs=8"}) {
    SCOPED_TRACE(jobs);
    const RunResult r =
        run_program(keyhash, {jobs, "k", t.sized[0], failing, t.sized[1], t.sized[2]},
                    vornkit::test::failing_reads_after(700 * KiB, failing));
    EXPECT_EQ(r.out, first);
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.status, 1);

    // Going on past it: the lines of the files after it follow.
    const RunResult on =
        run_program(keyhash, {jobs, "--keep-going", "k", t.sized[0], failing, t.sized[1]},
                    vornkit::test::failing_reads_after(700 * KiB, failing));
    EXPECT_EQ(on.out, first + hex_hmac("k", pattern(128 * KiB - 1, 128 * KiB - 1)) + "  " +
                          t.sized[1] + "\n");
    EXPECT_EQ(on.err, err);
    EXPECT_EQ(on.status, 1);

    const std::string list = scratch_file(
        "jobs-failing-list", hex_hmac("k", pattern(1000, 1000)) + "  " + t.sized[0] + "\n" +
                                 hex_hmac("k", pattern(1400 * KiB, 4)) + "  " + failing + "\n" +
                                 hex_hmac("k", pattern(1000, 1000)) + "  " + t.sized[0] + "\n");
    const RunResult c = run_program(keyhash, {jobs, "--check", "k", list},
                                    vornkit::test::failing_reads_after(700 * KiB, failing));
    EXPECT_EQ(c.out,
              t.sized[0] + ": OK\n" + failing + ": FAILED open or read\n" + t.sized[0] + ": OK\n");
    EXPECT_EQ(c.err, err + "keyhash: warning: 1 file could not be read\n");
    EXPECT_EQ(c.status, 1);
  }
}

}  // namespace
}  // namespace keyhash_test
