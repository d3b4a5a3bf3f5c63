// The keyhash command line: options, key (argument or key file), inputs,
// both output forms, check mode, every message and exit status, the
// self-test gate and the key's removal from the argument list.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "reference_digest.h"
#include "run_program.h"
#include "test_bytes.h"

namespace {

using vornkit::test::run_program;
using vornkit::test::RunOptions;
using vornkit::test::RunResult;
using vornkit::test::scratch_dir;
using vornkit::test::scratch_file;

using vornkit::test::hex_hmac;

const std::string keyhash = KEYHASH_PATH;

const std::string version_text =
    "keyhash (Vornkit) " VORNKIT_VERSION "\n"
    "Copyright (C) 2026 The Vornkit developers.\n"
    "This is free software, released under the MIT License; see the file LICENSE.\n"
    "There is NO WARRANTY, to the extent permitted by law: the software is\n"
    "provided \"as is\", without warranty of any kind.\n";

const std::string usage = "usage: keyhash [--binary] key [filename]\n";

const std::string help_text =
    "Usage: keyhash [OPTIONS] KEY [FILE]...\n"
    "  or:  keyhash [OPTIONS] --key-file KEYFILE [FILE]...\n"
    "Print the HMAC-SHA256 of each FILE, or of standard input, under the key.\n"
    "With --check, each FILE is a list of digests to check instead.\n"
    "\n"
    "  --binary         Write each digest as its 32 raw bytes\n"
    "  --key-file FILE  Take the key from FILE: all its bytes, a last newline too\n"
    "  --check          Check the files named in the digest lists\n"
    "  --quiet          With --check, leave out the OK lines\n"
    "  --status         With --check, print nothing; the exit status tells\n"
    "  --version        Print version of the program and exit\n"
    "  --help, -h       Display this help and exit\n"
    "  --               End the options: the next argument is the key or a FILE\n";

std::string raw_hmac(const std::string &key, const std::string &data) {
  return vornkit::test::reference_digest(key, data);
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

RunOptions in_dir(const std::string &dir, const std::string &data = "") {
  RunOptions o;
  o.cwd = dir;
  o.stdin_data = data;
  return o;
}

// A name as the text form writes it when it holds a line feed.
std::string escaped(const std::string &name) {
  std::string out;
  for (char c : name) out += c == '\\' ? "\\\\" : c == '\n' ? "\\n" : std::string(1, c);
  return out;
}

RunOptions stdout_closed() {
  RunOptions o;
  o.close_stdout = true;
  return o;
}

// For what run_program does not cover: a given descriptor as standard input
// (or none, with -1), both output streams into one pipe, a working
// directory, an empty argv.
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
    if (stdin_fd < 0)
      close(0);
    else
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
      // Help, like the version, at once wherever it stands among the options.
      {{"--help"}, help_text, "", 0},
      {{"-h"}, help_text, "", 0},
      {{"--binary", "--help"}, help_text, "", 0},
      {{"--check", "-h", "key"}, help_text, "", 0},
      {{"--key-file", "/nonexistent", "--help"}, help_text, "", 0},
      {{"--help", "--version"}, help_text, "", 0},
      {{"--version", "--help"}, version_text, "", 0},
      // Wrong command lines: the short usage, before any key file is read.
      {{"--key-file"}, "", usage, 1},
      {{"--binary", "--key-file"}, "", usage, 1},
      {{"--check"}, "", usage, 1},
      {{"--check", "--"}, "", usage, 1},
      {{"--check", "--binary", "k"}, "", usage, 1},
      {{"--binary", "--check", "--key-file", "/nonexistent"}, "", usage, 1},
      {{"--quiet", "k"}, "", usage, 1},
      {{"--status", "k"}, "", usage, 1},
      {{"--check", "--quiet", "--status"}, "", usage, 1},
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
  const std::string no_argv = "usage: ? [--binary] key [filename]\n";
  const std::string empty_argv0 = "usage:  [--binary] key [filename]\n";
  EXPECT_EQ(r.out, r.out == empty_argv0 ? empty_argv0 : no_argv);
}

TEST_F(KeyhashCli, KeyAndInputs) {
  const std::string stdin_data = "standard input\n";
  // Only a name with a line feed is written escaped, led by a backslash.
  const std::string newline = scratch_file("new\nline", "two\nlines\n");
  const std::string backslash = scratch_file("back\\slash", "b");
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
      {"-- then -h is the key", {"--", "-h", file_a}, line("-h", data_a, file_a)},
      {"-- then --check is the key", {"--", "--check", file_a}, line("--check", data_a, file_a)},
      {"-- then --key-file is the key", {"--", "--key-file", file_a},
       line("--key-file", data_a, file_a)},
      {"-- then --quiet is the key", {"--", "--quiet"}, hex_hmac("--quiet", stdin_data) + "\n"},
      {"name with a line feed", {"k", newline, file_a},
       "\\" + hex_hmac("k", "two\nlines\n") + "  " + escaped(newline) + "\n" +
           line("k", data_a, file_a)},
      {"name with a backslash", {"k", backslash}, line("k", "b", backslash)},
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

// The program reads in pieces of 256 KiB, the later ones while the earlier
// are hashed: inputs that end just before, at and just after the ends of
// pieces, from files (all in one run, so their order shows) and from a pipe.
TEST_F(KeyhashCli, InputsAroundThePieceSize) {
  constexpr size_t piece = 256 * 1024;
  const size_t sizes[] = {piece - 1, piece, piece + 1, 2 * piece, 2 * piece + 1, 3 * piece - 1,
                          5 * piece + 3};
  std::vector<std::string> args = {"k"};
  std::string expected;
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    std::string data = vornkit::test::pattern(size, static_cast<uint32_t>(size));
    const std::string file = scratch_file("size-" + std::to_string(size), data);
    args.push_back(file);
    expected += line("k", data, file);
    RunResult r = run_program(keyhash, {"k"}, with_stdin(data));
    EXPECT_EQ(r.out, hex_hmac("k", data) + "\n");
    EXPECT_EQ(r.status, 0);
  }
  RunResult r = run_program(keyhash, args);
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// A pipe that hands the program one byte of its fourth piece, and then,
// once the program has taken everything, more than the rest of that piece
// in one go: the read after a short one must ask for no more than the room
// left in the piece (the sanitizers see the last piece's end).  The rest
// is written in one call into a pipe large enough to hold it, so that it
// is there all at once when the blocked read wakes.
TEST_F(KeyhashCli, ShortReadThenMoreThanThePieceHolds) {
  constexpr size_t piece = 256 * 1024;
  const std::string data = vornkit::test::pattern(5 * piece, 11);
  const size_t first = 3 * piece + 1;
  int p[2];
  ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
  if (fcntl(p[1], F_SETPIPE_SZ, 4 * piece) < 0) {
    close(p[0]);
    close(p[1]);
    GTEST_SKIP() << "pipes cannot be made 1 MiB large here";
  }
  auto write_all = [&](const char *from, size_t n) {
    while (n > 0) {
      const ssize_t w = write(p[1], from, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return;
      from += w;
      n -= static_cast<size_t>(w);
    }
  };
  std::thread writer([&] {
    write_all(data.data(), first);
    int unread = 1;
    while (ioctl(p[1], FIONREAD, &unread) == 0 && unread > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The program now waits in a read with one byte of the piece filled.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    write_all(data.data() + first, data.size() - first);
    close(p[1]);
  });
  Spawned r = spawn(keyhash, {"k"}, p[0]);
  writer.join();
  close(p[0]);
  EXPECT_EQ(r.out, hex_hmac("k", data) + "\n");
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
// Each of the six records is built wrong once, so each is shown to count.
TEST_F(KeyhashCli, FailedSelfTestOpensNoInput) {
  const std::string input = scratch_file("selftest-input", "some input");
  const std::string key_file = scratch_file("selftest-key", "k");
  for (int record = 1; record <= KEYHASH_SELFTEST_RECORDS; record++) {
    const std::string program = KEYHASH_BADSELFTEST_PREFIX + std::to_string(record);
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

    // A check opens neither its list nor the files in it.
    RunResult check = run_program(program, {"--check", "--key-file", key_file, missing});
    EXPECT_EQ(check.out, "");
    EXPECT_EQ(check.err, message);
    EXPECT_EQ(check.status, 2);

    // The key comes first: a key file that cannot be read is reported as
    // such, before the self-test.
    RunResult no_key_file = run_program(program, {"--key-file", missing, file_a});
    EXPECT_EQ(no_key_file.err,
              name + ": can't open key file `" + missing + "': No such file or directory\n");
    EXPECT_EQ(no_key_file.status, 1);

    // The self-test runs only once there is a key, and never before
    // --version or --help.
    RunResult no_key = run_program(program, {"--binary"});
    EXPECT_EQ(no_key.err, "usage: " + name + " [--binary] key [filename]\n");
    EXPECT_EQ(no_key.status, 1);
    EXPECT_EQ(run_program(program, {"--version"}).status, 0);
    EXPECT_EQ(run_program(program, {"--help"}).status, 0);
  }

  int in = open(input.c_str(), O_RDONLY);
  Spawned r = spawn(keyhash, {"k"}, in);
  EXPECT_EQ(r.out, hex_hmac("k", "some input") + "\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_GT(lseek(in, 0, SEEK_CUR), 0);
  close(in);
}

// Each allocation of a run fails in turn, until one run gets through.
// Whichever it is, the run ends with a message of its own, a status other
// than 0 and no digest or OK line that was not earned; and every kind of
// failure shows up: the key's copy, the self-test's contexts, an input's
// context and the outer hash of its HMAC.
TEST_F(KeyhashCli, AllocationFailures) {
  const std::string nomem = ": Cannot allocate memory\n";
  const std::string no_context = "keyhash: can't allocate context" + nomem;
  const std::string selftest = "keyhash: fatal error: self-test failed\n";
  const std::string no_outer_hash = "keyhash: error computing HMAC" + nomem;
  // Long enough to outgrow the first buffers it is read into.
  const std::string long_key(1000, 'L');
  const std::string key_file = scratch_file("alloc-key", long_key);
  const std::string list = scratch_file("alloc-list", line("k", data_a, file_a));
  struct {
    const char *what;
    std::vector<std::string> args;
    std::string out;
  } const cases[] = {
      {"key argument, standard input", {"k"}, hex_hmac("k", "data") + "\n"},
      {"long key file, a file", {"--key-file", key_file, file_a}, line(long_key, data_a, file_a)},
      {"check", {"--check", "k", list}, file_a + ": OK\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::set<std::string> messages;
    for (int n = 0;; n++) {
      SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
      RunOptions options = with_stdin("data");
      options.argv0 = "keyhash";
      options.env = {"KEYHASH_FAIL_MALLOC=" + std::to_string(n)};
      RunResult r = run_program(KEYHASH_FAILALLOC_PATH, c.args, options);
      if (r.status == 0) {
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
        break;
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
      ASSERT_LT(n, 200);
    }
    for (const std::string &m : {no_context, selftest, no_outer_hash})
      EXPECT_EQ(messages.count(m), 1u) << "never seen: " << m;
  }
}

// ---------------------------------------------------------------------------
// The key from a file: every byte of it, and then no key operand.

class KeyhashKeyFile : public KeyhashCli {};

TEST_F(KeyhashKeyFile, TheKeyIsTheWholeFile) {
  std::string every_byte;
  for (int b = 0; b < 256; b++) every_byte.push_back(static_cast<char>(b));
  struct {
    const char *what;
    std::string key;
  } const keys[] = {
      {"text without a newline", "secret"},
      {"the same with its newline", "secret\n"},
      {"NUL bytes", std::string("\0a\0b\0", 5)},
      {"empty", ""},
      {"a block", std::string(64, 'k')},
      {"a block and one", std::string(65, 'k')},
      {"every byte value, past the first buffer", every_byte + every_byte + "tail"},
      {"long", std::string(70000, '\xaa')},
  };
  for (const auto &k : keys) {
    SCOPED_TRACE(k.what);
    const std::string key_file = scratch_file("key", k.key);
    struct {
      std::vector<std::string> args;
      std::string out;
    } const runs[] = {
        {{"--key-file", key_file}, hex_hmac(k.key, "input") + "\n"},
        {{"--key-file", key_file, file_a, file_b},
         line(k.key, data_a, file_a) + line(k.key, data_b, file_b)},
        {{"--binary", "--key-file", key_file, file_a}, raw_hmac(k.key, data_a)},
        {{"--key-file", key_file, "--binary", file_a}, raw_hmac(k.key, data_a)},
    };
    for (const auto &run : runs) {
      SCOPED_TRACE(::testing::PrintToString(run.args));
      RunResult r = run_program(keyhash, run.args, with_stdin("input"));
      EXPECT_EQ(r.out, run.out);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.status, 0);
    }
  }
}

// After --key-file the operands are all files, whatever they look like.
TEST_F(KeyhashKeyFile, OperandsAreFiles) {
  const std::string dir = scratch_dir();
  const std::string key_file = scratch_file("key", "secret");
  const std::string other_key = scratch_file("other-key", "other");
  scratch_file("k", "a file named k");
  scratch_file("--binary", "a file named --binary");
  struct {
    const char *what;
    std::vector<std::string> args;
    std::string out;
  } const cases[] = {
      {"a first operand is a file", {"--key-file", key_file, "k"},
       line("secret", "a file named k", "k")},
      {"-- then a file", {"--key-file", key_file, "--", "--binary"},
       line("secret", "a file named --binary", "--binary")},
      {"-- before --key-file", {"--key-file", key_file, "--", "--key-file"}, ""},
      {"the last key file counts", {"--key-file", other_key, "--key-file", key_file, "k"},
       line("secret", "a file named k", "k")},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    RunResult r = run_program(keyhash, c.args, in_dir(dir));
    if (c.out.empty()) {
      EXPECT_EQ(r.err, "keyhash: can't open `--key-file': No such file or directory\n");
      EXPECT_EQ(r.status, 1);
    } else {
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.status, 0);
    }
  }
}

// With standard input closed, the key file takes descriptor 0.
TEST_F(KeyhashKeyFile, StandardInputClosed) {
  const std::string key_file = scratch_file("key", "secret");
  Spawned r = spawn(keyhash, {"--key-file", key_file, file_a}, -1);
  EXPECT_EQ(r.out, line("secret", data_a, file_a));
  EXPECT_EQ(r.status, 0);
}

// A key file that cannot be read ends the run before any input is touched:
// standard input (a file whose offset the parent shares) stays unread.
TEST_F(KeyhashKeyFile, UnreadableKeyFile) {
  const std::string dir = scratch_dir();
  const std::string input = scratch_file("key-file-input", "some input");
  struct {
    std::string key_file, err;
  } const cases[] = {
      {missing, "keyhash: can't open key file `" + missing + "': No such file or directory\n"},
      {dir, "keyhash: error reading key file `" + dir + "': Is a directory\n"},
      {"", "keyhash: can't open key file `': No such file or directory\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.key_file);
    for (const bool check : {false, true}) {
      std::vector<std::string> args = {"--key-file", c.key_file};
      if (check) args.insert(args.begin(), "--check");
      int in = open(input.c_str(), O_RDONLY);
      ASSERT_GE(in, 0);
      Spawned r = spawn(keyhash, args, in);
      EXPECT_EQ(r.out, c.err);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(lseek(in, 0, SEEK_CUR), 0);
      close(in);
    }
  }
}

// ---------------------------------------------------------------------------
// Check mode: digest lists in the text form, read back.

class KeyhashCheck : public KeyhashCli {
 protected:
  // The files the lists name, as plain names in the scratch directory.
  const std::string dir = scratch_dir();
  const std::vector<std::pair<std::string, std::string>> files = {
      {"one", "first\n"},    {"two  spaces", "second"}, {" lead", "third"},
      {"trail ", "fourth"},  {"new\nline", "fifth"},    {"back\\slash", "sixth"},
      {"empty", ""},         {"line feed last\n", "seventh"},
  };
  void SetUp() override {
    for (const auto &[name, data] : files) scratch_file(name, data);
  }
  const std::string &data_of(const std::string &name) {
    for (const auto &f : files)
      if (f.first == name) return f.second;
    static const std::string none = "no such file";
    return none;
  }
  // A list line for the file, as keyhash writes it, or with other data.
  std::string entry(const std::string &name) { return entry_for(name, data_of(name)); }
  std::string entry_for(const std::string &name, const std::string &data) {
    if (name.find('\n') != std::string::npos)
      return "\\" + hex_hmac("k", data) + "  " + escaped(name) + "\n";
    return hex_hmac("k", data) + "  " + name + "\n";
  }
  // The entry with one hex digit of its digest changed.
  std::string one_digit_off(std::string entry, size_t digit) {
    entry[digit] = entry[digit] == '0' ? '1' : '0';
    return entry;
  }
  std::string upper(std::string s) {
    for (auto &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }
};

TEST_F(KeyhashCheck, Lists) {
  const std::string not_in_form = ": not a digest line\n";
  const std::string hex_one = hex_hmac("k", "first\n");
  const std::string malformed_lines =
      hex_one.substr(1) + "  one\n" +                    // 63 digits
      hex_one + "0  one\n" +                             // 65 digits
      hex_one + " one\n" +                               // one space
      hex_one + "\tone\n" +                              // a tab
      hex_one + "  \n" +                                 // no name
      hex_one + "\n" +                                   // the form of standard input
      "g" + hex_one.substr(1) + "  one\n" +              // not a hex digit
      "\n" +                                             // empty
      "\\" + hex_one + "  o\\ne\\\n" +                   // escape cut off
      "\\" + hex_one + "  o\\tne\n" +                    // unknown escape
      hex_one.substr(0, 10) + std::string(1, '\0') + hex_one.substr(11) + "  one\n";
  std::string malformed_err;
  for (int n = 1; n <= 11; n++)
    malformed_err += "keyhash: `bad', line " + std::to_string(n + 1) + not_in_form;

  struct {
    const char *what;
    std::vector<std::pair<std::string, std::string>> lists;  // written first
    std::vector<std::string> args;
    std::string stdin_data;
    std::string out, err;
    int status;
  } const cases[] = {
      {"all OK",
       {{"sums", entry("one") + entry("empty")}},
       {"--check", "k", "sums"},
       "",
       "one: OK\nempty: OK\n",
       "",
       0},
      {"one file changed",
       {{"sums", entry("one") + entry_for("empty", "was not empty") + entry("back\\slash")}},
       {"--check", "k", "sums"},
       "",
       "one: OK\nempty: FAILED\nback\\slash: OK\n",
       "keyhash: warning: 1 file did not match\n",
       1},
      {"a digest off in its first byte, in its last byte",
       {{"sums", one_digit_off(entry("one"), 0) + one_digit_off(entry("one"), 63) + entry("one")}},
       {"--check", "k", "sums"},
       "",
       "one: FAILED\none: FAILED\none: OK\n",
       "keyhash: warning: 2 files did not match\n",
       1},
      {"a file missing, one a directory",
       {{"sums", entry("missing") + entry("one") + entry_for(".", "")}},
       {"--check", "k", "sums"},
       "",
       "missing: FAILED open or read\none: OK\n.: FAILED open or read\n",
       "keyhash: can't open `missing': No such file or directory\n"
       "keyhash: error reading `.': Is a directory\n"
       "keyhash: warning: 2 files could not be read\n",
       1},
      {"malformed lines among good ones",
       {{"bad", entry("one") + malformed_lines + entry("empty")}},
       {"--check", "k", "bad"},
       "",
       "one: OK\nempty: OK\n",
       malformed_err + "keyhash: warning: 11 lines are not digest lines\n",
       1},
      {"one malformed line, the last without its line feed",
       {{"bad", entry("one") + hex_one + "  "}},
       {"--check", "k", "bad"},
       "",
       "one: OK\n",
       "keyhash: `bad', line 2" + not_in_form + "keyhash: warning: 1 line is not a digest line\n",
       1},
      {"the last line without its line feed",
       {{"sums", entry("one") + hex_hmac("k", "") + "  empty"}},
       {"--check", "k", "sums"},
       "",
       "one: OK\nempty: OK\n",
       "",
       0},
      {"empty list",
       {{"nothing", ""}},
       {"--check", "k", "nothing"},
       "",
       "",
       "keyhash: `nothing': no digest lines\n",
       1},
      {"no line in the form",
       {{"bad", "\n"}},
       {"--check", "k", "bad"},
       "",
       "",
       "keyhash: `bad', line 1" + not_in_form + "keyhash: `bad': no digest lines\n" +
           "keyhash: warning: 1 line is not a digest line\n",
       1},
      {"list from standard input",
       {},
       {"--check", "k"},
       entry("one") + "junk\n" + entry_for("one", "other"),
       "one: OK\none: FAILED\n",
       "keyhash: `-', line 2" + not_in_form +
           "keyhash: warning: 1 line is not a digest line\n"
           "keyhash: warning: 1 file did not match\n",
       1},
      {"-- then the key",
       {{"sums", entry("one")}},
       {"--check", "--", "k", "sums"},
       "",
       "one: OK\n",
       "",
       0},
      {"several lists, one missing, one a directory",
       {{"sums", entry("one")}, {"sums2", entry("empty")}},
       {"--check", "k", "sums", "no-list", ".", "sums2"},
       "",
       "one: OK\nempty: OK\n",
       "keyhash: can't open `no-list': No such file or directory\n"
       "keyhash: error reading `.': Is a directory\n",
       1},
      {"--quiet: only what failed",
       {{"sums", entry("one") + entry_for("empty", "x") + entry("missing") + "junk\n"}},
       {"--check", "--quiet", "k", "sums"},
       "",
       "empty: FAILED\nmissing: FAILED open or read\n",
       "keyhash: can't open `missing': No such file or directory\n"
       "keyhash: `sums', line 4" + not_in_form +
           "keyhash: warning: 1 line is not a digest line\n"
           "keyhash: warning: 1 file could not be read\n"
           "keyhash: warning: 1 file did not match\n",
       1},
      {"--quiet, all OK",
       {{"sums", entry("one") + entry("empty")}},
       {"--quiet", "--check", "k", "sums"},
       "",
       "",
       "",
       0},
      {"--status, all OK",
       {{"sums", entry("one") + entry("empty")}},
       {"--check", "--status", "k", "sums"},
       "",
       "",
       "",
       0},
      {"--status, one file changed",
       {{"sums", entry("one") + entry_for("empty", "x")}},
       {"--check", "--status", "k", "sums"},
       "",
       "",
       "",
       1},
      {"--status, a file missing", {{"sums", entry("missing")}}, {"--status", "--check", "k", "sums"},
       "", "", "", 1},
      {"--status, a malformed line", {{"sums", entry("one") + "junk\n"}},
       {"--check", "--status", "k", "sums"}, "", "", "", 1},
      {"--status, an empty list", {{"sums", ""}}, {"--check", "--status", "k", "sums"}, "", "", "",
       1},
      {"--status, a missing list", {}, {"--check", "--status", "k", "no-list"}, "", "", "", 1},
      {"--status with --quiet", {{"sums", entry_for("one", "x")}},
       {"--check", "--quiet", "--status", "k", "sums"}, "", "", "", 1},
      {"names with spaces",
       {{"sums", entry("two  spaces") + entry(" lead") + entry("trail ")}},
       {"--check", "k", "sums"},
       "",
       "two  spaces: OK\n lead: OK\ntrail : OK\n",
       "",
       0},
      {"an escaped name, and backslashes in names",
       {{"sums", entry("new\nline") + entry("back\\slash") + "\\" + hex_hmac("k", "sixth") +
                     "  back\\\\slash\n" + entry("line feed last\n")}},
       {"--check", "k", "sums"},
       "",
       "\\new\\nline: OK\nback\\slash: OK\nback\\slash: OK\n\\line feed last\\n: OK\n",
       "",
       0},
      {"an escaped name that fails",
       {{"sums", entry_for("new\nline", "x") + "\\" + hex_hmac("k", "x") + "  no\\nfile\n"}},
       {"--check", "k", "sums"},
       "",
       "\\new\\nline: FAILED\n\\no\\nfile: FAILED open or read\n",
       "keyhash: can't open `no\nfile': No such file or directory\n"
       "keyhash: warning: 1 file could not be read\n"
       "keyhash: warning: 1 file did not match\n",
       1},
      {"upper-case digits",
       {{"sums", upper(hex_one) + "  one\n"}},
       {"--check", "k", "sums"},
       "",
       "one: OK\n",
       "",
       0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto &[name, content] : c.lists) scratch_file(name, content);
    RunResult r = run_program(keyhash, c.args, in_dir(dir, c.stdin_data));
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
  }
}

// The digests keyhash writes, names with a line feed and a key file
// included, check as OK under the same key, and fail under another.
TEST_F(KeyhashCheck, WhatKeyhashWritesChecksOut) {
  std::vector<std::string> args = {"k"};
  std::string ok;
  for (const auto &f : files) {
    args.push_back(f.first);
    ok += (f.first.find('\n') != std::string::npos ? "\\" + escaped(f.first) : f.first) + ": OK\n";
  }
  RunResult sums = run_program(keyhash, args, in_dir(dir));
  ASSERT_EQ(sums.status, 0);
  scratch_file("written", sums.out);
  const std::string key_file = scratch_file("key-file", "k");

  RunResult r = run_program(keyhash, {"--check", "--key-file", key_file, "written"}, in_dir(dir));
  EXPECT_EQ(r.out, ok);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);

  r = run_program(keyhash, {"--check", "k"}, in_dir(dir, sums.out));
  EXPECT_EQ(r.out, ok);
  EXPECT_EQ(r.status, 0);

  r = run_program(keyhash, {"--check", "--quiet", "k2", "written"}, in_dir(dir));
  std::string failed = ok;
  for (size_t at; (at = failed.find(": OK")) != std::string::npos;) failed.replace(at, 4, ": FAILED");
  EXPECT_EQ(r.out, failed);
  EXPECT_EQ(r.err, "keyhash: warning: " + std::to_string(files.size()) + " files did not match\n");
  EXPECT_EQ(r.status, 1);
}

std::string read_cmdline(pid_t pid) {
  return vornkit::test::read_file("/proc/" + std::to_string(pid) + "/cmdline");
}

// Runs keyhash with args on a pipe and calls inspect(pid) while it is in
// the middle of its input: it is known to be past start-up once it has
// taken the first bytes from the pipe, so no timing is guessed.  Returns
// what it printed for the whole input, and its wait status.
struct Finished {
  std::string out;
  int wstatus = -1;
};

Finished inspect_while_reading(const std::vector<std::string> &args, const std::string &first,
                               const std::string &second,
                               const std::function<void(pid_t)> &inspect) {
  Finished result;
  int in_pipe[2], out_pipe[2];
  if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return result;
  }
  std::vector<std::string> strings = {keyhash};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (auto &a : strings) argv.push_back(a.data());
  argv.push_back(nullptr);
  char *envp[] = {nullptr};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1]}) close(fd);
    execve(keyhash.c_str(), argv.data(), envp);
    _exit(127);
  }
  close(out_pipe[1]);

  // Wait until the bytes are taken, or until keyhash has ended without
  // taking them (it is not reaped here, so its /proc entry stays).
  bool reading = write(in_pipe[1], first.data(), first.size()) ==
                 static_cast<ssize_t>(first.size());
  EXPECT_TRUE(reading) << "cannot write to keyhash";
  for (int pending = 1; reading;) {
    if (ioctl(in_pipe[0], FIONREAD, &pending) != 0 || pending == 0) break;
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid == pid) {
      ADD_FAILURE() << "keyhash ended without reading its input";
      reading = false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (reading) inspect(pid);

  EXPECT_EQ(write(in_pipe[1], second.data(), second.size()), static_cast<ssize_t>(second.size()));
  close(in_pipe[1]);
  close(in_pipe[0]);
  char buf[256];
  ssize_t n;
  while ((n = read(out_pipe[0], buf, sizeof buf)) > 0)
    result.out.append(buf, static_cast<size_t>(n));
  close(out_pipe[0]);
  waitpid(pid, &result.wstatus, 0);
  return result;
}

// While keyhash works on its input, its argument list no longer holds the
// key: the argument is zero bytes of the same length.
TEST_F(KeyhashCli, KeyIsGoneFromTheArgumentList) {
  const std::string key = "k3y-that-must-not-show";
  const Finished r = inspect_while_reading({key}, "part one, ", "part two", [&](pid_t pid) {
    const std::string cmdline = read_cmdline(pid);
    EXPECT_EQ(cmdline.find(key), std::string::npos);
    EXPECT_EQ(cmdline, keyhash + '\0' + std::string(key.size(), '\0') + '\0');
  });
  EXPECT_EQ(r.wstatus, 0);
  EXPECT_EQ(r.out, hex_hmac(key, "part one, part two") + "\n");
}

// Once read, the key file is closed: while keyhash works on its input, no
// descriptor of it is open on the key file.
TEST_F(KeyhashKeyFile, ClosedOnceRead) {
  const std::string key_file = scratch_file("key", "secret");
  const Finished r = inspect_while_reading(
      {"--key-file", key_file}, "part one, ", "part two", [&](pid_t pid) {
        const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
        int open_on_key_file = 0;
        for (const auto &entry : std::filesystem::directory_iterator(fds)) {
          std::error_code ignored;
          if (std::filesystem::read_symlink(entry.path(), ignored) == key_file) open_on_key_file++;
        }
        EXPECT_EQ(open_on_key_file, 0);
      });
  EXPECT_EQ(r.wstatus, 0);
  EXPECT_EQ(r.out, hex_hmac("secret", "part one, part two") + "\n");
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
