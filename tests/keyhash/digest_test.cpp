// keyhash's digests: the text and binary forms for files and standard
// input, in argument order, under every transform; and what ends a run:
// inputs that cannot be opened or read, output that is lost, memory that
// runs short, descriptors that run out.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "keyhash_test.h"

namespace keyhash_test {
namespace {

class KeyhashDigests : public KeyhashFiles {};
class KeyhashDigestFaults : public KeyhashPreloaded {};

TEST_F(KeyhashDigests, KeyAndInputs) {
  const std::string stdin_data = "standard input\n";
  // Only a name with a line feed or a carriage return is written escaped,
  // led by a backslash; other control bytes stay as they are, as other
  // tools read them.
  const std::string newline = scratch_file("new\nline", "two\nlines\n");
  const std::string backslash = scratch_file("back\\slash", "b");
  const std::string carriage = scratch_file("carriage\rreturn\\", "c");
  const std::string control = scratch_file("esc\x1b[8m\x7f", "e");
  struct {
    const char *what;
    std::vector<std::string> args;
    std::string out;
  } const cases[] = {
      {"key alone hashes stdin", {"k"}, hex_hmac("k", stdin_data) + "\n"},
      {"empty key", {"", file_a}, line("", data_a, file_a)},
      {"-- then --version is the key",
       {"--", "--version"},
       hex_hmac("--version", stdin_data) + "\n"},
      {"-- then --binary is the key", {"--", "--binary", file_a}, line("--binary", data_a, file_a)},
      {"-- then -- is the key", {"--", "--", file_a}, line("--", data_a, file_a)},
      {"-- then -h is the key", {"--", "-h", file_a}, line("-h", data_a, file_a)},
      {"-- then --check is the key", {"--", "--check", file_a}, line("--check", data_a, file_a)},
      {"-- then --key-file is the key",
       {"--", "--key-file", file_a},
       line("--key-file", data_a, file_a)},
      {"-- then --quiet is the key", {"--", "--quiet"}, hex_hmac("--quiet", stdin_data) + "\n"},
      {"name with a line feed",
       {"k", newline, file_a},
       "\\" + hex_hmac("k", "two\nlines\n") + "  " + escaped(newline) + "\n" +
           line("k", data_a, file_a)},
      {"name with a backslash", {"k", backslash}, line("k", "b", backslash)},
      {"name with a carriage return",
       {"k", carriage},
       "\\" + hex_hmac("k", "c") + "  " + escaped(carriage) + "\n"},
      {"name with other control bytes", {"k", control}, line("k", "e", control)},
      {"two files in order",
       {"k", file_b, file_a},
       line("k", data_b, file_b) + line("k", data_a, file_a)},
      {"same file twice",
       {"k", file_a, file_a},
       line("k", data_a, file_a) + line("k", data_a, file_a)},
      {"binary, stdin", {"--binary", "k"}, raw_hmac("k", stdin_data)},
      {"binary, two files",
       {"--binary", "k", file_a, file_b},
       raw_hmac("k", data_a) + raw_hmac("k", data_b)},
      {"options repeat, any order",
       {"--binary", "--binary", "--", "--binary", file_a},
       raw_hmac("--binary", data_a)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    RunResult r = run_program(keyhash, c.args, with_stdin(stdin_data));
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

// Every transform name, and names no build has, through the program: the
// variable picks the compression (tests/libkeyhash/dispatch_test.cpp shows
// which runs), and the self-test and the digests come out right with each,
// over a file of many blocks and a short one.
TEST_F(KeyhashDigests, EveryTransformByTheVariable) {
  const std::string big_data = vornkit::test::pattern(300000 + 17, 5);
  const std::string big = scratch_file("transform-big.bin", big_data);
  const std::string want = line("key", big_data, big) + line("key", data_a, file_a);
  std::vector<std::string> names = {"", "SHA-NI", "no-such-transform"};
  for (std::string all = VORNKIT_TRANSFORM_NAMES; !all.empty();) {
    const size_t end = std::min(all.find(','), all.size());
    names.push_back(all.substr(0, end));
    all.erase(0, end + 1);
  }
  for (const std::string &name : names) {
    SCOPED_TRACE(name);
    RunOptions o;
    o.env = {"VORNKIT_KEYHASH_TRANSFORM=" + name};
    const RunResult r = run_program(keyhash, {"key", big, file_a}, o);
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

TEST_F(KeyhashDigests, InputErrors) {
  const std::string dir = scratch_dir();
  struct {
    const char *what;
    std::vector<std::string> args;
    std::string out, err;
  } const cases[] = {
      {"missing file",
       {"k", missing},
       "",
       "keyhash: can't open `" + missing + "': No such file or directory\n"},
      {"second file missing",
       {"k", file_a, missing, file_b},
       line("k", data_a, file_a),
       "keyhash: can't open `" + missing + "': No such file or directory\n"},
      {"binary, second file missing",
       {"--binary", "k", file_a, missing},
       raw_hmac("k", data_a),
       "keyhash: can't open `" + missing + "': No such file or directory\n"},
      {"directory",
       {"k", file_a, dir},
       line("k", data_a, file_a),
       "keyhash: error reading `" + dir + "': Is a directory\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    RunResult r = run_program(keyhash, c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 1);
  }
}

TEST_F(KeyhashDigests, ReadErrorOnStdinNamesDash) {
  int dir = open(scratch_dir().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  Spawned r = spawn(keyhash, {"k"}, dir);
  close(dir);
  EXPECT_EQ(r.out, "keyhash: error reading `-': Is a directory\n");
  EXPECT_EQ(r.status, 1);
}

// A socket in the file system cannot be opened, not even by root.
TEST_F(KeyhashDigests, SocketCannotBeOpened) {
  const std::string sock = vornkit::test::socket_file();
  const std::string good = scratch_file("good", "(");
  RunResult k = run_program(keyhash, {"k", good, sock, good});
  EXPECT_EQ(k.out, hex_hmac("k", "(") + "  " + good + "\n");
  EXPECT_EQ(k.err, "keyhash: can't open `" + sock + "': No such device or address\n");
  EXPECT_EQ(k.status, 1);
}

TEST_F(KeyhashDigests, FileWithoutReadPermission) {
  const std::string locked = scratch_file("locked", "secret");
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  if (access(locked.c_str(), R_OK) == 0)
    GTEST_SKIP()
        << "this user (root) reads a file of mode 000 anyway; the socket and failing-read tests "
           "cover operands that cannot be read";
  RunResult k = run_program(keyhash, {"k", locked});
  EXPECT_EQ(k.out, "");
  EXPECT_EQ(k.err, "keyhash: can't open `" + locked + "': Permission denied\n");
  EXPECT_EQ(k.status, 1);
}

// A read that fails part-way ends the run: no digest for that input, none
// for the inputs after it.
TEST_F(KeyhashDigestFaults, StopsAtTheFailedInputWithoutADigest) {
  // b spans six of the program's 256 KiB read pieces, more than it holds
  // at once, so the failure can come while earlier pieces are still being
  // hashed and after the buffers have gone round.
  const std::string a = vornkit::test::pattern(10000, 1), b = vornkit::test::pattern(1400000, 2);
  const std::string file_a = scratch_file("a", a), file_b = scratch_file("b", b);
  const std::string line_a = hex_hmac("k", a) + "  " + file_a + "\n";
  const std::string err_b = "keyhash: error reading `" + file_b + "': Input/output error\n";
  const std::string raw_a = raw_hmac("k", a);
  struct {
    const char *what;
    std::vector<std::string> args;
    unsigned long long fail_after;
    std::string input, out, err;
  } const cases[] = {
      // file_b fails; the file after it is never read.
      {"first byte of the only file", {"k", file_b}, 0, "", "", err_b},
      {"second file, inside", {"k", file_a, file_b, file_a}, 5000, "", line_a, err_b},
      {"second file, late", {"k", file_a, file_b}, 270000, "", line_a, err_b},
      {"second file, third piece", {"k", file_a, file_b, file_a}, 600000, "", line_a, err_b},
      {"second file, fifth piece", {"k", file_a, file_b}, 1100000, "", line_a, err_b},
      {"second file, at the end of the second piece",
       {"k", file_a, file_b},
       524288,
       "",
       line_a,
       err_b},
      {"binary", {"--binary", "k", file_a, file_b}, 1, "", raw_a, err_b},
      {"standard input", {"k"}, 4097, b, "", "keyhash: error reading `-': Input/output error\n"},
      {"standard input, fourth piece",
       {"k"},
       800000,
       b,
       "",
       "keyhash: error reading `-': Input/output error\n"},
      {"standard input, sixth piece",
       {"k"},
       1350000,
       b,
       "",
       "keyhash: error reading `-': Input/output error\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    RunResult r = run_program(
        keyhash, c.args,
        vornkit::test::failing_reads_after(c.fail_after, c.input.empty() ? file_b : "", c.input));
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 1);
  }
}

// With both streams on one file, the lines already written come before the
// message about a later file.
TEST_F(KeyhashDigests, DigestsBeforeMessagesOnOneStream) {
  int in = open("/dev/null", O_RDONLY);
  Spawned r = spawn(keyhash, {"k", file_a, file_b, missing}, in);
  close(in);
  EXPECT_EQ(r.out, line("k", data_a, file_a) + line("k", data_b, file_b) + "keyhash: can't open `" +
                       missing + "': No such file or directory\n");
  EXPECT_EQ(r.status, 1);
}

// Output that cannot be written is an error in either form, and the run
// stops at the first lost digest.
TEST_F(KeyhashDigests, OutputErrors) {
  const std::string full = "keyhash: error writing output: No space left on device\n";
  const std::string closed = "keyhash: error writing output: Bad file descriptor\n";
  const std::string list = scratch_file("output.sums", line("k", data_a, file_a));
  const std::string failing_list = scratch_file("output-bad.sums", line("k", "other", file_a));
  struct {
    std::vector<std::string> args;
    RunOptions options;
    std::string err;
  } const cases[] = {
      {{"k", file_a}, stdout_to("/dev/full"), full},
      {{"k"}, stdout_to("/dev/full", "x"), full},
      {{"--binary", "k", file_a}, stdout_to("/dev/full"), full},
      {{"--binary", "k"}, stdout_to("/dev/full", "x"), full},
      {{"k", file_a, missing}, stdout_to("/dev/full"), full},
      {{"--version"}, stdout_to("/dev/full"), full},
      {{"--help"}, stdout_to("/dev/full"), full},
      {{"--check", "k", list}, stdout_to("/dev/full"), full},
      {{"--check", "--quiet", "k", failing_list}, stdout_to("/dev/full"), full},
      {{"--check", "k", list}, stdout_closed(), closed},
      {{"k", file_a}, stdout_closed(), closed},
      {{"--binary", "k"}, stdout_closed(), closed},
      {{"--version"}, stdout_closed(), closed},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    RunResult r = run_program(keyhash, c.args, c.options);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 1);
  }
}

// A failing output stops the run within a buffer of the first lost
// digest: of the files after it, only those the workers had taken ahead
// of their turns are opened, and no later turn comes.  300 files, the
// first of them long enough that the workers finish their look-ahead
// while it is hashed, then 9,000 in a folder watched for opens.  Four
// workers take 8,192 files ahead, a buffer holds some fifty lines, and a
// run that went on past the lost lines would open more of them, and come
// to the 201st file, whose read fails ahead of its turn, and report it;
// so would a check that went on.
TEST_F(KeyhashDigests, LostOutputStopsTheRun) {
  const bool preloaded = vornkit::test::preload_reaches_libc();
  const std::string dir = scratch_dir() + "/lost-output";
  ASSERT_TRUE(mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST);
  std::vector<std::string> args = {"--jobs=4", "k"};
  for (const auto &[folder, count] : {std::pair{"first", 300}, std::pair{"second", 9000}}) {
    ASSERT_TRUE(mkdir((dir + "/" + folder).c_str(), 0700) == 0 || errno == EEXIST);
    for (int i = 0; i < count; i++) {
      args.push_back(std::string(folder) + "/" + std::to_string(10000 + i));
      const std::string data = args.size() == 3 ? std::string(16 << 20, 'x') : "xy";
      const int fd = open((dir + "/" + args.back()).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ASSERT_GE(fd, 0);
      ASSERT_TRUE(vornkit::test::write_all(fd, data));
      close(fd);
    }
  }
  // Check mode's result lines are shorter: a buffer holds some 250.
  std::string list;
  for (size_t i = 2; i < args.size(); i++) list += std::string(64, '0') + "  " + args[i] + "\n";
  scratch_file("lost-output/sums", list);
  struct {
    std::vector<std::string> args;
    size_t failing;  // the file whose read fails
  } const runs[] = {{args, 200}, {{"--check", "--jobs=4", "k", "sums"}, 290}};
  for (const auto &run : runs) {
    SCOPED_TRACE(run.args[0]);
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, (dir + "/second").c_str(), IN_OPEN), 0);
    RunOptions o;
    if (preloaded) o = vornkit::test::failing_reads_after(1, dir + "/" + args[2 + run.failing]);
    o.stdout_path = "/dev/full";
    o.cwd = dir;
    const RunResult r = run_program(keyhash, run.args, o);
    EXPECT_EQ(r.err, "keyhash: error writing output: No space left on device\n");
    EXPECT_EQ(r.status, 1);

    std::set<std::string> opened;
    alignas(inotify_event) char events[64 * 1024];
    for (ssize_t n; (n = read(watch, events, sizeof events)) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const auto *e = reinterpret_cast<const inotify_event *>(events + at);
        EXPECT_EQ(e->mask & IN_Q_OVERFLOW, 0u);
        if (e->len > 0) opened.insert(e->name);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    close(watch);
    EXPECT_LE(opened.size(), 8192u + 64u - 300u);
  }
}

// The output fills up after part of it has been written: the part stands,
// the loss is reported, and the status is 1; with standard error closed
// as well, the status alone still tells.
TEST_F(KeyhashDigests, OutputThatFillsUpPartWay) {
  const std::string file_1 = scratch_file("alpha", "alpha"), file_2 = scratch_file("beta", "beta");
  const std::string line_1 = line("k", "alpha", file_1);
  const std::string err = "keyhash: error writing output: File too large\n";
  struct {
    const char *what;
    std::vector<std::string> args;
    rlim_t limit;
    std::string kept_prefix;
  } const cases[] = {
      {"second line", {"k", file_1, file_2, file_1}, line_1.size() + 10, line_1},
      {"--binary, second digest", {"--binary", "k", file_1, file_2}, 40, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    auto r = vornkit::test::run_with_output_limit(keyhash, c.args, "", c.limit);
    EXPECT_EQ(r.out.size(), c.limit);
    EXPECT_EQ(r.out.substr(0, c.kept_prefix.size()), c.kept_prefix);
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.status, 1);

    auto silent = vornkit::test::run_with_output_limit(keyhash, c.args, "", c.limit, true);
    EXPECT_EQ(silent.status, 1);
  }
}

// Each allocation of a run fails in turn, up to past the last of them.
// A run that a failure stops ends with a message of its own, a status
// other than 0 and no digest or OK line that was not earned; one that
// gets by without (a worker's CPU left to the scheduler, say) prints what
// it prints without failures; and every kind of failure shows up: the
// hash of a long key, the self-test's contexts, an input's context and
// the outer hash of its HMAC.
TEST_F(KeyhashDigests, AllocationFailures) {
  const std::string nomem = ": Cannot allocate memory\n";
  const std::string no_context = "keyhash: can't allocate context" + nomem;
  const std::string selftest = "keyhash: fatal error: self-test failed\n";
  const std::string no_outer_hash = "keyhash: error computing HMAC" + nomem;
  // Longer than a block, so that it is hashed as it is read.
  const std::string long_key(1000, 'L');
  const std::string key_file = scratch_file("alloc-key", long_key);
  const std::string list = scratch_file("alloc-list", line("k", data_a, file_a));
  struct {
    const char *what;
    std::vector<std::string> args;
    std::string out, key_message;  // the failure of the key's hash, if any
  } const cases[] = {
      {"key argument, standard input", {"k"}, hex_hmac("k", "data") + "\n", ""},
      {"long key argument", {long_key, file_a}, line(long_key, data_a, file_a), no_context},
      {"long key file, a file",
       {"--key-file", key_file, file_a},
       line(long_key, data_a, file_a),
       "keyhash: can't read key file `" + key_file + "'" + nomem},
      {"check", {"--check", "k", list}, file_a + ": OK\n", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::set<std::string> messages;
    int whole = 0, last_failure = -1;
    for (int n = 0; n < 200; n++) {
      SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
      RunOptions options = with_stdin("data");
      options.argv0 = "keyhash";
      options.env = {"KEYHASH_FAIL_MALLOC=" + std::to_string(n)};
      RunResult r = run_program(KEYHASH_FAILALLOC_PATH, c.args, options);
      if (r.status == 0) {
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
        whole++;
        continue;
      }
      if (r.status == 2) {
        EXPECT_EQ(r.err, selftest);
      } else {
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(nomem), std::string::npos) << r.err;
      }
      EXPECT_EQ(r.out.find(": OK"), std::string::npos) << r.out;
      if (c.args.front() != "--check") {
        EXPECT_EQ(r.out, "");
      }
      messages.insert(r.err);
      last_failure = n;
    }
    // The last allocations of a run are left well behind.
    EXPECT_LT(last_failure, 150);
    EXPECT_GT(whole, 0);
    for (const std::string &m : {no_context, selftest, no_outer_hash})
      EXPECT_EQ(messages.count(m), 1u) << "never seen: " << m;
    if (!c.key_message.empty()) {
      EXPECT_EQ(messages.count(c.key_message), 1u) << "never seen: " << c.key_message;
    }
  }
}

// With workers, an allocation that fails ahead of a file's turn (its
// context, its outer hash) leaves the file to its turn, which hashes it as
// without workers: each run prints the right lines, or the lines of the
// files before a failure and then its message; never a digest not earned.
TEST_F(KeyhashDigests, AllocationFailuresAheadOfTheTurn) {
  std::vector<std::string> args = {"--jobs", "2", "k"};
  std::string all;
  for (int i = 0; i < 4; i++) {
    args.push_back(file_a);
    all += line("k", data_a, file_a);
  }
  int whole = 0;
  for (int n = 0; n < 150; n++) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
    RunOptions options;
    options.argv0 = "keyhash";
    options.env = {"KEYHASH_FAIL_MALLOC=" + std::to_string(n)};
    const RunResult r = run_program(KEYHASH_FAILALLOC_PATH, args, options);
    if (r.status == 0) {
      EXPECT_EQ(r.out, all);
      EXPECT_EQ(r.err, "");
      whole++;
    } else if (r.status == 2) {
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "keyhash: fatal error: self-test failed\n");
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(all.compare(0, r.out.size(), r.out), 0) << r.out;
      EXPECT_NE(r.err.find("Cannot allocate memory"), std::string::npos) << r.err;
    }
  }
  EXPECT_GT(whole, 0);
}

// keyhash: more files than the process may have descriptors open at once.
// Each input is closed once hashed, in digest and in check mode alike.
TEST_F(KeyhashDigests, MoreFilesThanTheDescriptorLimit) {
  const std::string file = scratch_file("one-of-many", "many");
  std::string all, oks, list_text;
  std::vector<std::string> args = {"k"};
  for (int i = 0; i < 100; i++) {
    args.push_back(file);
    all += line("k", "many", file);
    oks += file + ": OK\n";
  }
  const std::string list = scratch_file("many.sums", all);
  vornkit::test::SpawnOptions few_files;
  few_files.limits = {{RLIMIT_NOFILE, 32}};
  for (const auto &[run_args, expected] :
       {std::pair{args, all}, std::pair{std::vector<std::string>{"--check", "k", list}, oks}}) {
    const Spawned r = spawn(keyhash, run_args, few_files);
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.status, 0);
  }
}

}  // namespace
}  // namespace keyhash_test
