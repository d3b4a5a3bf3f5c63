// The faults of keyhash's tree and name-list sources: a directory that
// cannot be read is reported in its place; the lists' own faults and
// wrong command lines; standard input refused for two uses at once; names
// used as they come; and a list of a million names in bounded memory.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "keyhash_test.h"
#include "tree_builder.h"

namespace keyhash_test {
namespace {

// A directory that cannot be read is reported in its place, as a file
// that cannot be opened is: the run ends there, or with --keep-going goes
// on past it; and so is each name in a directory that can be listed but
// not entered.  Run as another user when the tests run as root, who reads
// every directory.
TEST(KeyhashTreeFaults, UnreadableDirectoryInItsPlace) {
  const std::string dir = scratch_dir() + "/unreadable";
  build(dir, {{kind::dir, "t"},
              {kind::file, "t/a", "before"},
              {kind::dir, "t/b"},
              {kind::file, "t/b/hidden", "never read"},
              {kind::dir, "t/c"},
              {kind::file, "t/c/x", "unseen"},
              {kind::file, "t/d", "after"}});
  ASSERT_EQ(chmod((dir + "/t/b").c_str(), 0), 0);
  ASSERT_EQ(chmod((dir + "/t/c").c_str(), 0444), 0);
  std::vector<std::string> as_user;
  if (geteuid() == 0) {
    // The scratch directory is the tests' own; the other user needs a
    // way in.
    chmod(scratch_dir().c_str(), 0755);
    as_user = {"--reuid=65534", "--regid=65534", "--clear-groups", keyhash};
    if (run_program("/usr/bin/setpriv", concat(as_user, {"--version"}), in_dir(dir)).status != 0)
      GTEST_SKIP() << "no way to run the program as another user";
  }
  const std::string program = as_user.empty() ? keyhash : "/usr/bin/setpriv";
  const std::string a = hex_hmac("k", "before") + "  t/a\n", d = hex_hmac("k", "after") + "  t/d\n";
  const std::string b = "keyhash: can't open `t/b': Permission denied\n";
  const std::string c = "keyhash: can't open `t/c/x': Permission denied\n";
  for (const char *jobs : {"--jobs=1", "--jobs=2", "--jobs=8"}) {
    for (const bool keep_going : {false, true}) {
      for (const bool listed : {false, true}) {
        std::vector<std::string> args = {jobs, "--recursive"};
        if (keep_going) args.push_back("--keep-going");
        args.push_back(listed ? "--files-from=-" : "k");
        args.push_back(listed ? "k" : "t");
        SCOPED_TRACE(::testing::PrintToString(args));
        const RunResult r = run_program(program, concat(as_user, args), in_dir(dir, "t\n"));
        EXPECT_EQ(r.out, keep_going ? a + d : a);
        EXPECT_EQ(r.err, keep_going ? b + c : b);
        EXPECT_EQ(r.status, 1);
      }
    }
  }
  chmod((dir + "/t/b").c_str(), 0755);
  chmod((dir + "/t/c").c_str(), 0755);
}

// The lists' own faults and forms: escapes decoded, CR LF taken as LF, a
// last name without its end; a badly escaped line or a name too long for
// any list reported with its place, ending the run unless it is to keep
// going; a list that cannot be opened or read.
TEST(KeyhashTreeFaults, ListForms) {
  const std::string dir = scratch_dir() + "/lists";
  build(dir, {{kind::file, "a", "A"}, {kind::file, "b\\c", "B"}, {kind::file, "new\nline", "N"}});
  const std::string a = hex_hmac("k", "A") + "  a\n", bc = hex_hmac("k", "B") + "  b\\c\n";
  const std::string nl = "\\" + hex_hmac("k", "N") + "  new\\nline\n";
  const std::string too_long(20000, 'x');
  struct {
    std::vector<std::string> args;
    std::string list, out, err;
    int status;
  } const cases[] = {
      {{"--files-from=-"},
       "a\r\n\\\\x61\n\\b\\\\c\r\nb\\c\n\\new\\nline",
       a + a + bc + bc + nl,
       "",
       0},
      {{"--files-from=-"}, "", "", "", 0},
      {{"--files0-from=-"}, std::string("a\0b\\c\0new\nline", 15), a + bc + nl, "", 0},
      {{"--files0-from=-"},
       std::string("a\0\0a\0", 5),
       a,
       "keyhash: can't open `': No such file or directory\n",
       1},
      {{"--files-from=-"}, "a\n\\a\\q\na\n", a, "keyhash: `-', line 2: badly escaped name\n", 1},
      {{"--keep-going", "--files-from=-"},
       "a\n\\a\\x00\na\n",
       a + a,
       "keyhash: `-', line 2: badly escaped name\n",
       1},
      {{"--files-from=-"},
       std::string("a\nb\0c\na\n", 8),
       a,
       "keyhash: `-', line 2: badly escaped name\n",
       1},
      {{"--keep-going", "--files-from=-"},
       "a\n" + too_long + "\na\n",
       a + a,
       "keyhash: `-', line 2: name too long\n",
       1},
      {{"--files0-from=-"},
       "a" + std::string(1, '\0') + too_long,
       a,
       "keyhash: `-', entry 2: name too long\n",
       1},
      {{"--files-from=list"}, "", a + a, "", 0},
      {{"--files0-from", "missing"},
       "",
       "",
       "keyhash: can't open `missing': No such file or directory\n",
       1},
      {{"--files-from=."}, "", "", "keyhash: error reading `.': Is a directory\n", 1},
  };
  vornkit::test::scratch_file("lists/list", "a\na");
  for (const auto &c : cases) {
    for (const char *jobs : {"--jobs=1", "--jobs=4"}) {
      const std::vector<std::string> args = concat(concat({jobs}, c.args), {"k"});
      SCOPED_TRACE(::testing::PrintToString(args) + " " +
                   ::testing::PrintToString(c.list.substr(0, 40)));
      const RunResult r = run_program(keyhash, args, in_dir(dir, c.list));
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(r.err, c.err);
      EXPECT_EQ(r.status, c.status);
    }
  }
}

// Command lines that name files twice over, or ask for a walk or a list
// where the names come from digest lists: what is wrong, and the usage,
// before the self-test and any key file; and the lists' own missing names.
TEST(KeyhashTreeFaults, WrongCommandLines) {
  const std::string key_file = scratch_file("tree-key", "k");
  struct {
    std::vector<std::string> args;
    std::string what;
  } const cases[] = {
      {{"--recursive", "--check", "k"}, "--recursive cannot be used with --check"},
      {{"--check", "--files-from=l", "k"}, "--files-from cannot be used with --check"},
      {{"--files0-from", "l", "--check", "k"}, "--files0-from cannot be used with --check"},
      {{"--files-from=a", "--files0-from=b", "k"},
       "--files-from cannot be used with --files0-from"},
      {{"--files-from=l", "k", "file"}, "a FILE cannot be named with --files-from"},
      {{"--files0-from=l", "--key-file", "/nonexistent", "file"},
       "a FILE cannot be named with --files0-from"},
      {{"--files-from"}, "--files-from needs a file name"},
      {{"--files-from=", "k"}, "--files-from needs a file name"},
      {{"--files0-from", "", "k"}, "--files0-from needs a file name"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const RunResult r = run_program(keyhash, c.args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "keyhash: " + c.what + "\n" + usage);
    EXPECT_EQ(r.status, 1);
  }
  // A list alone with the key: no names, no standard input hashed.
  const RunResult none = run_program(keyhash, {"--files-from=-", "k"}, with_stdin(""));
  EXPECT_EQ(none.out + none.err, "");
  EXPECT_EQ(none.status, 0);
}

// Standard input cannot be the list of names and the key file, or the
// list and one of the files it names (which would hash the rest of the
// list); the key file may be standard input when the list is a file.
TEST(KeyhashTreeFaults, StandardInputForOneThingAtATime) {
  const std::string dir = scratch_dir() + "/stdin-uses";
  build(dir, {{kind::file, "a", "A"}, {kind::file, "list", "a\n"}});
  const std::string a = hex_hmac("k", "A") + "  a\n";
  const RunResult key =
      run_program(keyhash, {"--files-from=-", "--key-file=/dev/stdin"}, in_dir(dir, "a\n"));
  EXPECT_EQ(key.out, "");
  EXPECT_EQ(key.err,
            "keyhash: key file `/dev/stdin' is standard input, which holds the names to hash\n");
  EXPECT_EQ(key.status, 1);
  // Through a pipe, which the name would drain, and a FIFO, which the
  // shell holds open for writing until the program ends, so that its
  // name opens at its turn.
  const std::string fifo = dir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  for (const char *jobs : {"--jobs=1", "--jobs=4"}) {
    for (const char *list : {"--files-from=-", "--files0-from=-"}) {
      for (const bool recursive : {false, true}) {
        for (const std::string named : {"/dev/stdin", "fifo"}) {
          const std::string end = list[7] == '0' ? "\\0" : "\\n";
          const std::string names = "a" + end + named + end + "a" + end;
          const std::string run =
              std::string("\"$0\" ") + (recursive ? "--recursive " : "") + jobs + " " + list + " k";
          const std::string script =
              named == "fifo" ? run + " <fifo & exec 3>fifo; printf '" + names + "' >&3; wait $!"
                              : "printf '" + names + "' | " + run;
          SCOPED_TRACE(script);
          const RunResult r = run_program("/bin/sh", {"-c", script, keyhash}, in_dir(dir));
          EXPECT_EQ(r.out, a);
          EXPECT_EQ(r.err, "keyhash: can't hash `" + named +
                               "': it is standard input, which holds the names to hash\n");
          EXPECT_EQ(r.status, 1);
        }
      }
    }
  }
  // A regular file given again is read anew from its start, as any file
  // is: the list's own bytes are hashed, and the names after it too.
  const std::string names = "a\n/dev/stdin\na\n";
  const RunResult file = run_program(keyhash, {"--files-from=-", "k"}, in_dir(dir, names));
  EXPECT_EQ(file.out, a + hex_hmac("k", names) + "  /dev/stdin\n" + a);
  EXPECT_EQ(file.status, 0);
  const RunResult fine =
      run_program(keyhash, {"--files-from=list", "--key-file=/dev/stdin"}, in_dir(dir, "k"));
  EXPECT_EQ(fine.out, a);
  EXPECT_EQ(fine.status, 0);
}

// Names are used as they come: each file's line is out before the next
// name is written to the list, a FIFO, with workers and without.  A
// program that leaves early fails the test instead of leaving it waiting,
// or ending it with SIGPIPE.
TEST(KeyhashTreeFaults, NamesUsedAsTheyCome) {
  void (*const earlier)(int) = signal(SIGPIPE, SIG_IGN);
  const std::string dir = scratch_dir() + "/streamed";
  build(dir, {{kind::file, "one", "1"}, {kind::dir, "two"}, {kind::file, "two/x", "2"}});
  const std::string list = dir + "/names", out = dir + "/out";
  for (const char *jobs : {"--jobs=1", "--jobs=3", "--jobs=16"}) {
    SCOPED_TRACE(jobs);
    unlink(list.c_str());
    ASSERT_EQ(mkfifo(list.c_str(), 0644), 0);
    RunResult r;
    RunOptions o = in_dir(dir);
    o.stdout_path = out;
    std::atomic<bool> ended{false};
    std::thread run([&] {
      r = run_program(keyhash, {jobs, "--recursive", "--files0-from", "names", "k"}, o);
      ended = true;
    });
    // Opened once the program has it open, or not at all if it ends first.
    int fd = -1;
    while (fd < 0 && !ended.load()) {
      fd = open(list.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (fd < 0) {
      run.join();
      ADD_FAILURE() << "the program ended before it read the list: " << r.err;
      continue;
    }
    fcntl(fd, F_SETFL, 0);
    std::string expected;
    for (const auto &[name, file, data] : {std::tuple{"one", "one", "1"}, {"two", "two/x", "2"}}) {
      EXPECT_EQ(write(fd, name, std::strlen(name) + 1),
                static_cast<ssize_t>(std::strlen(name) + 1));
      expected += hex_hmac("k", data) + "  " + file + "\n";
      std::string seen;
      for (int i = 0; i < 1000 && (seen = vornkit::test::read_file(out)) != expected; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      EXPECT_EQ(seen, expected);
    }
    close(fd);
    run.join();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(vornkit::test::read_file(out), expected);
  }
  signal(SIGPIPE, earlier);
}

// A million names through a pipe, every one the same empty file, and a
// hundred thousand each walked as the root of a tree: the peak resident
// memory is that of a run of a thousand.
TEST(KeyhashTreeFaults, MillionNamesInBoundedMemory) {
  if (VORNKIT_SANITIZED) GTEST_SKIP() << "the sanitizers' own memory grows with the run";
  if (vornkit::test::under_valgrind())
    GTEST_SKIP() << "a million files take too long under valgrind";
  const std::string dir = scratch_dir() + "/million";
  build(dir, {{kind::file, "e", ""}});
  for (const bool walked : {false, true}) {
    SCOPED_TRACE(walked ? "walked" : "listed");
    long peaks[2] = {};
    const size_t counts[2] = {1000, walked ? 100000u : 1000000u};
    for (int i = 0; i < 2; i++) {
      std::string names;
      for (size_t n = 0; n < counts[i]; n++) names += std::string("e", 2);
      RunOptions o = in_dir(dir, names);
      o.stdout_path = "/dev/null";
      o.measure_peak_rss = true;
      const RunResult r = run_program(
          keyhash,
          concat(walked ? std::vector<std::string>{"--recursive"} : std::vector<std::string>{},
                 {"--files0-from=-", "k"}),
          o);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.status, 0);
      peaks[i] = r.peak_rss_kib;
    }
    EXPECT_GT(peaks[0], 0);
    EXPECT_LT(peaks[1], peaks[0] + 2048) << peaks[0] << " KiB for a thousand names";
  }
}

}  // namespace
}  // namespace keyhash_test
