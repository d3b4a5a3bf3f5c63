// keyhash over files that change under it: a file whose size changes
// between the fstat that gives it and the reads, which are hashed as one
// stream read of it would then find it; an operand that is a FIFO by the
// time a worker opens it, left to its turn; and a file found by a walk of a
// tree that is a FIFO or a symbolic link by the time it is opened, which
// is left out, as the walk leaves those out, never followed and never
// waited on.  With workers and without, the same output.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "keyhash_test.h"

namespace keyhash_test {
namespace {

using vornkit::test::pattern;

std::string dir() {
  static const std::string d = [] {
    const std::string path = scratch_dir() + "/changed";
    mkdir(path.c_str(), 0755);
    return path;
  }();
  return d;
}

const std::vector<std::string> jobs = {"--jobs=1", "--jobs=3"};

// A run with the library preloaded and the variables set; a sanitizer
// runtime in a shared library is told that it does not come first.
RunOptions preloading(const char *library, std::vector<std::string> variables) {
  RunOptions o;
  o.env = {std::string("LD_PRELOAD=") + library, "ASAN_OPTIONS=verify_asan_link_order=0"};
  o.env.insert(o.env.end(), variables.begin(), variables.end());
  return o;
}

// Grown with zero bytes or cut short, inside the first read or past it,
// the program reads what the file holds then: the bytes beyond the size
// it was given, and nothing of what is gone.  Short files beside it keep
// the workers' lanes busy.
TEST_F(KeyhashPreloaded, FileResizedAfterItsSizeIsTaken) {
  const struct {
    size_t from, to;
  } cases[] = {
      {10000, 20000}, {10000, 300000}, {10000, 3000}, {10000, 0}, {300000, 100}, {0, 5000},
  };
  dir();
  std::vector<std::string> shorts;
  for (int i = 0; i < 8; i++)
    shorts.push_back(scratch_file("changed/s" + std::to_string(i), pattern(700 * i, i)));
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
    const std::string data = pattern(c.from, 5);
    std::string now = data.substr(0, std::min(c.from, c.to));
    now.resize(c.to, '\0');
    std::vector<std::string> args = {"k", shorts[0], shorts[1], dir() + "/resized"};
    args.insert(args.end(), shorts.begin() + 2, shorts.end());
    std::string expected;
    for (size_t i = 1; i < args.size(); i++)
      expected +=
          hex_hmac("k", i == 3 ? now : vornkit::test::read_file(args[i])) + "  " + args[i] + "\n";
    for (const std::string &j : jobs) {
      SCOPED_TRACE(j);
      const std::string resized = scratch_file("changed/resized", data);
      const RunOptions o = preloading(
          RESIZE_AFTER_FSTAT_LIB,
          {"VORNKIT_RESIZE_FILE=" + resized, "VORNKIT_RESIZE_TO=" + std::to_string(c.to)});
      std::vector<std::string> with = args;
      with.insert(with.begin(), j);
      const RunResult r = run_program(keyhash, with, o);
      EXPECT_EQ(r.out, expected);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.status, 0);
    }
  }
}

// Between the walk that saw a regular file and its open, the name is
// renamed over by a FIFO or by a link to a file outside the tree: it is
// left out, the files around it hashed.
TEST_F(KeyhashPreloaded, WalkedFileThatIsNoLongerRegularIsLeftOut) {
  const std::string tree = dir() + "/tree";
  mkdir(tree.c_str(), 0755);
  const std::string outside = scratch_file("changed/outside", "outside the tree\n");
  std::vector<std::string> names;
  for (const char *n : {"a", "b", "c", "d", "e"})
    names.push_back(scratch_file(std::string("changed/tree/") + n, pattern(3000, *n)));
  std::string expected;
  for (const std::string &n : names)
    if (n != names[2])
      expected += hex_hmac("k", vornkit::test::read_file(n)) + "  " + "tree/" + n.back() + "\n";
  const std::string swap = dir() + "/swap";
  for (const bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "a FIFO" : "a link");
    for (const std::string &j : jobs) {
      SCOPED_TRACE(j);
      scratch_file("changed/tree/c", pattern(3000, 'c'));
      unlink(swap.c_str());
      ASSERT_EQ(fifo ? mkfifo(swap.c_str(), 0644) : symlink(outside.c_str(), swap.c_str()), 0);
      RunOptions o = preloading(RENAME_AT_REOPEN_LIB,
                                {"VORNKIT_RENAME_FROM=" + swap, "VORNKIT_RENAME_ONTO=tree/c"});
      o.cwd = dir();
      const RunResult r = run_program(keyhash, {j, "--recursive", "k", "tree"}, o);
      EXPECT_EQ(r.out, expected);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.status, 0);
      struct stat st;
      ASSERT_EQ(lstat((tree + "/c").c_str(), &st), 0);
      EXPECT_EQ(fifo ? S_ISFIFO(st.st_mode) : S_ISLNK(st.st_mode), true) << "no rename";
      unlink((tree + "/c").c_str());
    }
  }
}

// An operand that stat called a regular file is a FIFO by the time a
// worker opens it ahead of its turn: the worker leaves it, unread, to its
// turn, which comes after the long file's line and reads what the FIFO's
// writer, let in only then, writes.  A worker that read it ahead would
// find no writer yet, and a descriptor taken for it, none of its bytes.
TEST_F(KeyhashPreloaded, OperandThatBecomesAFifoIsReadAtItsTurn) {
  dir();
  const std::string data = "what the FIFO holds\n";
  const std::string big = scratch_file("changed/big", pattern(16 << 20, 9));
  const std::string name = scratch_file("changed/becomes-fifo", "a regular file first\n");
  const std::string fifo = dir() + "/fifo";
  const std::string out = scratch_file("changed/fifo-out", "");
  unlink(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const std::string first_line = hex_hmac("k", pattern(16 << 20, 9)) + "  " + big + "\n";
  std::atomic<bool> done{false};
  void (*const earlier)(int) = signal(SIGPIPE, SIG_IGN);
  std::thread writer([&] {
    // Once the name is the FIFO and the long file's line is out; a write
    // that finds no reader left is tried again.
    for (struct stat st; !done.load(); std::this_thread::sleep_for(std::chrono::milliseconds(1))) {
      if (lstat(name.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode) ||
          vornkit::test::read_file(out) != first_line)
        continue;
      const int fd = open(name.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) continue;
      const bool written = write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
      close(fd);
      if (written) break;
    }
  });
  RunOptions o = preloading(RENAME_AT_REOPEN_LIB,
                            {"VORNKIT_RENAME_FROM=" + fifo, "VORNKIT_RENAME_ONTO=" + name});
  o.stdout_path = out;
  o.stdin_data = "standard input";
  const RunResult r = run_program(keyhash, {"--jobs=3", "k", big, name}, o);
  done = true;
  writer.join();
  signal(SIGPIPE, earlier);
  struct stat st;
  ASSERT_EQ(lstat(name.c_str(), &st), 0);
  if (!S_ISFIFO(st.st_mode)) GTEST_SKIP() << "no worker opened the file ahead of its turn";
  EXPECT_EQ(vornkit::test::read_file(out), first_line + hex_hmac("k", data) + "  " + name + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace keyhash_test
