// The keyhash command line: options, key, inputs, both output forms, every
// message and exit status, the self-test gate and the key's removal from
// the argument list.
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "run_program.h"
#include "test_bytes.h"

namespace {

using vornkit::test::run_program;
using vornkit::test::RunOptions;
using vornkit::test::RunResult;
using vornkit::test::scratch_dir;
using vornkit::test::scratch_file;

const std::string keyhash = KEYHASH_PATH;

const std::string version_text =
    "keyhash (Vornkit) 1.5.2\n"
    "Copyright (C) 2026 The Vornkit developers.\n"
    "This is free software, released under the MIT License; see the file LICENSE.\n"
    "There is NO WARRANTY, to the extent permitted by law: the software is\n"
    "provided \"as is\", without warranty of any kind.\n";

const std::string usage = "usage: keyhash [--binary] key [filename]\n";

std::string raw_hmac(const std::string &key, const std::string &data) {
  unsigned char md[32];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.empty() ? "" : key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char *>(data.data()), data.size(), md, &len);
  return std::string(reinterpret_cast<char *>(md), len);
}

std::string hex_hmac(const std::string &key, const std::string &data) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw_hmac(key, data)) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// RunOptions built field by field (designated initializers would have to
// name every member to stay warning-free).
RunOptions with_stdin(const std::string &data) {
  RunOptions o;
  o.stdin_data = data;
  return o;
}

RunOptions with_argv0(const std::string &argv0) {
  RunOptions o;
  o.argv0 = argv0;
  return o;
}

RunOptions stdout_to(const std::string &path, const std::string &data = "") {
  RunOptions o;
  o.stdin_data = data;
  o.stdout_path = path;
  return o;
}

RunOptions stdout_closed() {
  RunOptions o;
  o.close_stdout = true;
  return o;
}

// For what run_program does not cover: a given descriptor as standard input,
// both output streams into one pipe, a working directory, an empty argv.
struct Spawned {
  std::string out;
  int status = -1;
};

Spawned spawn(const std::string &program, const std::vector<std::string> &args, int stdin_fd,
              const std::optional<std::string> &cwd = std::nullopt, bool empty_argv = false) {
  Spawned result;
  int out_pipe[2];
  if (pipe(out_pipe) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return result;
  }
  std::vector<std::string> strings = {program};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char *> argv;
  if (!empty_argv)
    for (auto &s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  char *envp[] = {nullptr};

  pid_t pid = fork();
  if (pid == 0) {
    if (cwd && chdir(cwd->c_str()) != 0) _exit(126);
    dup2(stdin_fd, 0);
    dup2(out_pipe[1], 1);
    dup2(out_pipe[1], 2);
    close(out_pipe[0]);
    close(out_pipe[1]);
    execve(program.c_str(), argv.data(), envp);
    _exit(127);
  }
  close(out_pipe[1]);
  char buf[4096];
  ssize_t n;
  while ((n = read(out_pipe[0], buf, sizeof buf)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    result.out.append(buf, static_cast<size_t>(n));
  }
  close(out_pipe[0]);
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return result;
}

class KeyhashCli : public ::testing::Test {
 protected:
  const std::string data_a = "first file\n";
  const std::string data_b = std::string(5000, 'b');  // more than one read
  const std::string file_a = scratch_file("a.txt", data_a);
  const std::string file_b = scratch_file("b.bin", data_b);
  const std::string missing = scratch_dir() + "/missing";

  std::string line(const std::string &key, const std::string &data, const std::string &name) {
    return hex_hmac(key, data) + "  " + name + "\n";
  }
};

TEST_F(KeyhashCli, UsageAndVersion) {
  struct {
    std::vector<std::string> args;
    std::string out, err;
    int status;
  } const cases[] = {
      {{}, "", usage, 1},
      {{"--binary"}, "", usage, 1},
      {{"--binary", "--"}, "", usage, 1},
      {{"--"}, "", usage, 1},
      {{"--version"}, version_text, "", 0},
      {{"--binary", "--version"}, version_text, "", 0},
      {{"--version", "key", "/nonexistent"}, version_text, "", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    RunResult r = run_program(keyhash, c.args, with_stdin("ignored"));
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
  }
}

// The program name is the last component of argv[0], whatever it is.
TEST_F(KeyhashCli, ProgramNameFromArgv0) {
  struct {
    std::string argv0, name;
  } const cases[] = {
      {"/usr/local/bin/hmac-tool", "hmac-tool"},
      {"plain", "plain"},
      {"rel/dir/kh", "kh"},
      {"trailing/", ""},
      {"", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.argv0);
    RunResult r = run_program(keyhash, {}, with_argv0(c.argv0));
    EXPECT_EQ(r.err, "usage: " + c.name + " [--binary] key [filename]\n");
    EXPECT_EQ(r.status, 1);
    r = run_program(keyhash, {"k", missing}, with_argv0(c.argv0));
    EXPECT_EQ(r.err, c.name + ": can't open `" + missing + "': No such file or directory\n");
  }
}

// With no arguments at all the name is "?".  Linux since 5.18 hands such a
// program a single empty argument instead, which gives the empty name.
TEST_F(KeyhashCli, EmptyArgumentVector) {
  int devnull = open("/dev/null", O_RDONLY);
  Spawned r = spawn(keyhash, {}, devnull, std::nullopt, true);
  close(devnull);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out == "usage: ? [--binary] key [filename]\n" ||
              r.out == "usage:  [--binary] key [filename]\n")
      << r.out;
}

TEST_F(KeyhashCli, KeyAndInputs) {
  const std::string stdin_data = "standard input\n";
  struct {
    const char *what;
    std::vector<std::string> args;
    std::string out;
  } const cases[] = {
      {"key alone hashes stdin", {"k"}, hex_hmac("k", stdin_data) + "\n"},
      {"empty key", {"", file_a}, line("", data_a, file_a)},
      {"options only before the key", {"--verbose", file_a}, line("--verbose", data_a, file_a)},
      {"-- then --version is the key", {"--", "--version"},
       hex_hmac("--version", stdin_data) + "\n"},
      {"-- then --binary is the key", {"--", "--binary", file_a}, line("--binary", data_a, file_a)},
      {"-- then -- is the key", {"--", "--", file_a}, line("--", data_a, file_a)},
      {"two files in order", {"k", file_b, file_a},
       line("k", data_b, file_b) + line("k", data_a, file_a)},
      {"same file twice", {"k", file_a, file_a},
       line("k", data_a, file_a) + line("k", data_a, file_a)},
      {"binary, stdin", {"--binary", "k"}, raw_hmac("k", stdin_data)},
      {"binary, two files", {"--binary", "k", file_a, file_b},
       raw_hmac("k", data_a) + raw_hmac("k", data_b)},
      {"options repeat, any order", {"--binary", "--binary", "--", "--binary", file_a},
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

TEST_F(KeyhashCli, LongInputOnStdin) {
  std::string data;
  for (int i = 0; i < 300000; i++) data.push_back(static_cast<char>(i * 131 + (i >> 9)));
  RunResult r = run_program(keyhash, {"a key"}, with_stdin(data));
  EXPECT_EQ(r.out, hex_hmac("a key", data) + "\n");
  EXPECT_EQ(r.status, 0);
}

// A key followed by "--version" takes it as a file name (and there is no
// such file in the scratch directory).
TEST_F(KeyhashCli, VersionAfterTheKeyIsAFileName) {
  int in = open("/dev/null", O_RDONLY);
  Spawned r = spawn(keyhash, {"k", "--version"}, in, scratch_dir());
  close(in);
  EXPECT_EQ(r.out, "keyhash: can't open `--version': No such file or directory\n");
  EXPECT_EQ(r.status, 1);
}

// A file literally named "-" is a file, not standard input.
TEST_F(KeyhashCli, DashIsAFileName) {
  const std::string dir = scratch_dir();
  scratch_file("-", "dash file");
  int in = open("/dev/null", O_RDONLY);
  Spawned r = spawn(keyhash, {"k", "-"}, in, dir);
  close(in);
  EXPECT_EQ(r.out, hex_hmac("k", "dash file") + "  -\n");
  EXPECT_EQ(r.status, 0);
}

TEST_F(KeyhashCli, InputErrors) {
  const std::string dir = scratch_dir();
  struct {
    const char *what;
    std::vector<std::string> args;
    std::string out, err;
  } const cases[] = {
      {"missing file", {"k", missing}, "",
       "keyhash: can't open `" + missing + "': No such file or directory\n"},
      {"second file missing", {"k", file_a, missing, file_b}, line("k", data_a, file_a),
       "keyhash: can't open `" + missing + "': No such file or directory\n"},
      {"binary, second file missing", {"--binary", "k", file_a, missing}, raw_hmac("k", data_a),
       "keyhash: can't open `" + missing + "': No such file or directory\n"},
      {"directory", {"k", file_a, dir}, line("k", data_a, file_a),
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

TEST_F(KeyhashCli, ReadErrorOnStdinNamesDash) {
  int dir = open(scratch_dir().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  Spawned r = spawn(keyhash, {"k"}, dir);
  close(dir);
  EXPECT_EQ(r.out, "keyhash: error reading `-': Is a directory\n");
  EXPECT_EQ(r.status, 1);
}

// With both streams on one file, the lines already written come before the
// message about a later file.
TEST_F(KeyhashCli, DigestsBeforeMessagesOnOneStream) {
  int in = open("/dev/null", O_RDONLY);
  Spawned r = spawn(keyhash, {"k", file_a, file_b, missing}, in);
  close(in);
  EXPECT_EQ(r.out, line("k", data_a, file_a) + line("k", data_b, file_b) +
                       "keyhash: can't open `" + missing + "': No such file or directory\n");
  EXPECT_EQ(r.status, 1);
}

// Output that cannot be written is an error in either form, and the run
// stops at the first lost digest.
TEST_F(KeyhashCli, OutputErrors) {
  const std::string full = "keyhash: error writing output: No space left on device\n";
  const std::string closed = "keyhash: error writing output: Bad file descriptor\n";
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
      {{"k", file_a}, stdout_closed(), closed},
      {{"--binary", "k"}, stdout_closed(), closed},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    RunResult r = run_program(keyhash, c.args, c.options);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 1);
  }
}

// A wrong expected value in the self-test stops the program with status 2
// before it reads anything: standard input (a file whose offset the parent
// shares) stays unread, and no file is opened (a missing one would be
// reported).  The control run with the real program moves the offset.
TEST_F(KeyhashCli, FailedSelfTestOpensNoInput) {
  const std::string input = scratch_file("selftest-input", "some input");
  for (const std::string &program :
       {std::string(KEYHASH_BADSELFTEST1_PATH), std::string(KEYHASH_BADSELFTEST5_PATH)}) {
    SCOPED_TRACE(program);
    const std::string name = program.substr(program.rfind('/') + 1);
    const std::string message = name + ": fatal error: self-test failed\n";

    int in = open(input.c_str(), O_RDONLY);
    ASSERT_GE(in, 0);
    Spawned r = spawn(program, {"k"}, in);
    EXPECT_EQ(r.out, message);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(lseek(in, 0, SEEK_CUR), 0);
    close(in);

    RunResult named = run_program(program, {"k", missing, file_a});
    EXPECT_EQ(named.out, "");
    EXPECT_EQ(named.err, message);
    EXPECT_EQ(named.status, 2);

    // The self-test runs only once there is a key, and never before --version.
    RunResult no_key = run_program(program, {"--binary"});
    EXPECT_EQ(no_key.err, "usage: " + name + " [--binary] key [filename]\n");
    EXPECT_EQ(no_key.status, 1);
    EXPECT_EQ(run_program(program, {"--version"}).status, 0);
  }

  int in = open(input.c_str(), O_RDONLY);
  Spawned r = spawn(keyhash, {"k"}, in);
  EXPECT_EQ(r.out, hex_hmac("k", "some input") + "\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_GT(lseek(in, 0, SEEK_CUR), 0);
  close(in);
}

// Each allocation of a run fails in turn, until one run gets through: the
// key's copy comes first, then the self-test's contexts, then the input's
// context and the outer hash of its HMAC.
TEST_F(KeyhashCli, AllocationFailures) {
  const std::string nomem = ": Cannot allocate memory\n";
  std::vector<std::string> failures;
  for (int n = 0;; n++) {
    RunOptions options = with_stdin("data");
    options.argv0 = "keyhash";
    options.env = {"KEYHASH_FAIL_MALLOC=" + std::to_string(n)};
    RunResult r = run_program(KEYHASH_FAILALLOC_PATH, {"k"}, options);
    if (r.status == 0) {
      EXPECT_EQ(r.out, hex_hmac("k", "data") + "\n");
      break;
    }
    EXPECT_EQ(r.out, "");
    failures.push_back(std::to_string(r.status) + " " + r.err);
    ASSERT_LT(n, 100);
  }
  ASSERT_GE(failures.size(), 4u);
  EXPECT_EQ(failures.front(), "1 keyhash: can't allocate context" + nomem);
  for (size_t i = 1; i + 2 < failures.size(); i++)
    EXPECT_EQ(failures[i], "2 keyhash: fatal error: self-test failed\n") << i;
  EXPECT_EQ(failures[failures.size() - 2], "1 keyhash: can't allocate context" + nomem);
  EXPECT_EQ(failures.back(), "1 keyhash: error computing HMAC" + nomem);
}

std::string read_cmdline(pid_t pid) {
  return vornkit::test::read_file("/proc/" + std::to_string(pid) + "/cmdline");
}

// While keyhash waits on its input, its argument list no longer holds the
// key: the argument is zero bytes of the same length.  The program is
// known to be past start-up once it has taken the first bytes from the pipe,
// so no timing is guessed.
TEST_F(KeyhashCli, KeyIsGoneFromTheArgumentList) {
  const std::string key = "k3y-that-must-not-show";
  int in_pipe[2], out_pipe[2];
  ASSERT_EQ(pipe(in_pipe), 0);
  ASSERT_EQ(pipe(out_pipe), 0);
  std::string argv0 = keyhash, argv1 = key;
  char *argv[] = {argv0.data(), argv1.data(), nullptr};
  char *envp[] = {nullptr};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1]}) close(fd);
    execve(keyhash.c_str(), argv, envp);
    _exit(127);
  }
  close(out_pipe[1]);

  const std::string first = "part one, ";
  ASSERT_EQ(write(in_pipe[1], first.data(), first.size()), static_cast<ssize_t>(first.size()));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int pending = 1;
  while (std::chrono::steady_clock::now() < deadline) {
    ASSERT_EQ(ioctl(in_pipe[0], FIONREAD, &pending), 0);
    if (pending == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(pending, 0) << "keyhash never read its input";

  const std::string cmdline = read_cmdline(pid);
  EXPECT_EQ(cmdline.find(key), std::string::npos);
  EXPECT_EQ(cmdline, keyhash + '\0' + std::string(key.size(), '\0') + '\0');

  const std::string second = "part two";
  ASSERT_EQ(write(in_pipe[1], second.data(), second.size()), static_cast<ssize_t>(second.size()));
  close(in_pipe[1]);
  close(in_pipe[0]);
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = read(out_pipe[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(out_pipe[0]);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
  EXPECT_EQ(out, hex_hmac(key, first + second) + "\n");
}

// Every transform name, and names no build has, through the program: the
// variable picks the compression (tests/keyhash_dispatch_test.cpp shows
// which runs), and the self-test and the digests come out right with each,
// over a file of many blocks and a short one.
TEST_F(KeyhashCli, EveryTransformByTheVariable) {
  const std::string big_data = vornkit::test::pattern(300000 + 17, 5);
  const std::string big = scratch_file("transform-big.bin", big_data);
  const std::string want = line("key", big_data, big) + line("key", data_a, file_a);
  for (const char *name :
       {"sha-ni", "avx2", "ssse3", "arm-sha2", "portable", "", "SHA-NI", "no-such-transform"}) {
    SCOPED_TRACE(name);
    RunOptions o;
    o.env = {std::string("VORNKIT_KEYHASH_TRANSFORM=") + name};
    const RunResult r = run_program(keyhash, {"key", big, file_a}, o);
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

}  // namespace
