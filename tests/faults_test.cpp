// Faults and hostile input for both programs: operands that cannot be read,
// reads that fail part-way, output that is lost part-way, inputs of several
// GiB, keys of every byte value and of many lengths, and empty program
// names. Neither program may crash, hang or report success once data has
// been lost.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/params.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "dump_reader.h"
#include "reference_digest.h"
#include "run_program.h"
#include "test_bytes.h"

extern char** environ;

namespace {

using vornkit::test::read_dump;
using vornkit::test::read_file;
using vornkit::test::run_program;
using vornkit::test::RunOptions;
using vornkit::test::RunResult;
using vornkit::test::scratch_dir;
using vornkit::test::scratch_file;
using vornkit::test::under_valgrind;
using vornkit::test::hex;
using vornkit::test::hex_hmac;
using vornkit::test::pattern;

const std::string kListpeek = LISTPEEK_PATH;
const std::string kKeyhash = KEYHASH_PATH;

// The same for command-line arguments, which cannot hold a NUL.
std::string no_nul_pattern(size_t n, uint32_t seed) {
  std::string s = pattern(n, seed);
  for (auto& c : s)
    if (c == '\0') c = '\x01';
  return s;
}

std::string repeat(const std::string& unit, size_t size) {
  std::string s;
  while (s.size() < size) s += unit;
  s.resize(size);
  return s;
}

// ---------------------------------------------------------------------------
// Reads that fail, through the preloaded library.

// A program built with clang's sanitizers carries their runtime, read()
// included, in the executable itself, where a preloaded library cannot come
// first.
constexpr bool kPreloadReachesRead = !VORNKIT_STATIC_SANITIZER_RUNTIME;

// With the sanitizer runtime as a shared library (g++), it must be told
// that another library is preloaded ahead of it.
void allow_preloading() {
  const std::string order = "verify_asan_link_order=0";
  const char* old = std::getenv("ASAN_OPTIONS");
  if (old == nullptr || *old == '\0')
    setenv("ASAN_OPTIONS", order.c_str(), 1);
  else if (std::strstr(old, order.c_str()) == nullptr)
    setenv("ASAN_OPTIONS", (old + (":" + order)).c_str(), 1);
}

// Reads of `file`, or of standard input when it is empty, fail after `n`
// bytes.
RunOptions failing_reads_after(unsigned long long n, const std::string& file, const std::string& input = "") {
  allow_preloading();
  RunOptions o;
  o.stdin_data = input;
  o.env = {std::string("LD_PRELOAD=") + FAIL_READ_LIB, "VORNKIT_FAIL_READ_AFTER=" + std::to_string(n),
           file.empty() ? "VORNKIT_FAIL_READ_FD=0" : "VORNKIT_FAIL_READ_FILE=" + file};
  return o;
}

class ReadErrors : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kPreloadReachesRead) GTEST_SKIP() << "the sanitizer runtime in the executable takes read() first";
  }
};

// A listpeek input whose failure comes inside a long verbatim run, and one
// of short lists.
const std::string kVerbatim = "(150000:" + std::string(150000, 'v') + ")";
const std::string kLists = repeat("(5:hello[3:a/b]\"q\\n\")\n", 100000);

TEST_F(ReadErrors, ListpeekShowsWhatWasReadReportsTheErrorAndGoesOn) {
  const std::string err = "listpeek: error reading input: Input/output error\n\n";
  const std::string second = scratch_file("second", "(2:ok)");
  struct {
    const char* what;
    const std::string& input;
    unsigned long long fail_after;
  } const cases[] = {
      {"first byte", kLists, 0},
      {"inside a line", kLists, 100},
      {"past the first read buffer", kLists, 65536 + 7},
      {"inside verbatim data", kVerbatim, 70000},
  };
  for (const auto& c : cases) {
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

TEST_F(ReadErrors, KeyhashStopsAtTheFailedInputWithoutADigest) {
  // b spans six of the program's 256 KiB read pieces, more than it holds
  // at once, so the failure can come while earlier pieces are still being
  // hashed and after the buffers have gone round.
  const std::string a = pattern(10000, 1), b = pattern(1400000, 2);
  const std::string file_a = scratch_file("a", a), file_b = scratch_file("b", b);
  const std::string line_a = hex_hmac("k", a) + "  " + file_a + "\n";
  const std::string err_b = "keyhash: error reading `" + file_b + "': Input/output error\n";
  unsigned char md[32];
  unsigned int md_len = 0;
  HMAC(EVP_sha256(), "k", 1, reinterpret_cast<const unsigned char*>(a.data()), a.size(), md, &md_len);
  const std::string raw_a(reinterpret_cast<char*>(md), md_len);
  struct {
    const char* what;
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
      {"second file, at the end of the second piece", {"k", file_a, file_b}, 524288, "", line_a,
       err_b},
      {"binary", {"--binary", "k", file_a, file_b}, 1, "", raw_a, err_b},
      {"standard input", {"k"}, 4097, b, "", "keyhash: error reading `-': Input/output error\n"},
      {"key file", {"--key-file", file_b, file_a}, 300, "", "",
       "keyhash: error reading key file `" + file_b + "': Input/output error\n"},
      {"standard input, fourth piece", {"k"}, 800000, b, "",
       "keyhash: error reading `-': Input/output error\n"},
      {"standard input, sixth piece", {"k"}, 1350000, b, "",
       "keyhash: error reading `-': Input/output error\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RunResult r = run_program(kKeyhash, c.args,
                              failing_reads_after(c.fail_after, c.input.empty() ? file_b : "", c.input));
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 1);
  }
}

// A check reports the file whose read failed and goes on with the next line.
TEST_F(ReadErrors, KeyhashCheckGoesOnAfterAFailedFile) {
  const std::string a = pattern(10000, 1), b = pattern(300000, 2);
  const std::string file_a = scratch_file("a", a), file_b = scratch_file("b", b);
  const std::string list = scratch_file("sums", hex_hmac("k", b) + "  " + file_b + "\n" +
                                                    hex_hmac("k", a) + "  " + file_a + "\n");
  RunResult r = run_program(kKeyhash, {"--check", "k", list}, failing_reads_after(5000, file_b));
  EXPECT_EQ(r.out, file_b + ": FAILED open or read\n" + file_a + ": OK\n");
  EXPECT_EQ(r.err, "keyhash: error reading `" + file_b + "': Input/output error\n" +
                       "keyhash: warning: 1 file could not be read\n");
  EXPECT_EQ(r.status, 1);
}

// Without a thread to read ahead, keyhash reads and hashes long inputs one
// piece after the other, with the same digests, messages and statuses.
TEST_F(ReadErrors, KeyhashWithoutAThreadToReadAhead) {
  const std::string a = pattern(10000, 1), b = pattern(1400000, 2);
  const std::string file_a = scratch_file("a", a), file_b = scratch_file("b", b);
  const std::string lines = hex_hmac("k", b) + "  " + file_b + "\n" + hex_hmac("k", a) + "  " +
                            file_a + "\n";
  const std::string err_b = "keyhash: error reading `" + file_b + "': Input/output error\n";
  struct {
    const char* what;
    std::vector<std::string> args;
    unsigned long long fail_after;  // 0: no read fails
    std::string input, out, err;
    int status;
  } const cases[] = {
      {"files", {"k", file_b, file_a}, 0, "", lines, "", 0},
      {"standard input", {"k"}, 0, b, hex_hmac("k", b) + "\n", "", 0},
      {"read error in the third piece", {"k", file_a, file_b, file_a}, 600000, "",
       hex_hmac("k", a) + "  " + file_a + "\n", err_b, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RunOptions o;
    if (c.fail_after > 0) o = failing_reads_after(c.fail_after, file_b);
    allow_preloading();
    o.stdin_data = c.input;
    if (o.env.empty()) o.env.push_back("LD_PRELOAD=");
    o.env[0] += std::string(" ") + NO_THREAD_LIB;
    RunResult r = run_program(kKeyhash, c.args, o);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
  }
}

// ---------------------------------------------------------------------------
// Operands that cannot be read at all.

// A socket in the file system cannot be opened, not even by root.
std::string socket_file() {
  const std::string path = scratch_dir() + "/socket";
  unlink(path.c_str());
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    ADD_FAILURE() << "scratch path too long for a socket: " << path;
    return path;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
  close(fd);
  return path;
}

TEST(UnreadableOperands, SocketCannotBeOpened) {
  const std::string sock = socket_file();
  const std::string good = scratch_file("good", "(");
  RunResult l = run_program(kListpeek, {sock, good});
  EXPECT_EQ(l.out, "00000000  28                                                |(|\n");
  EXPECT_EQ(l.err, "listpeek: can't open `" + sock + "': No such device or address\n\n");
  EXPECT_EQ(l.status, 1);

  RunResult k = run_program(kKeyhash, {"k", good, sock, good});
  EXPECT_EQ(k.out, hex_hmac("k", "(") + "  " + good + "\n");
  EXPECT_EQ(k.err, "keyhash: can't open `" + sock + "': No such device or address\n");
  EXPECT_EQ(k.status, 1);
}

TEST(UnreadableOperands, FileWithoutReadPermission) {
  const std::string locked = scratch_file("locked", "secret");
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  if (access(locked.c_str(), R_OK) == 0)
    GTEST_SKIP() << "this user (root) reads a file of mode 000 anyway; the socket and failing-read tests "
                    "cover operands that cannot be read";
  RunResult l = run_program(kListpeek, {locked});
  EXPECT_EQ(l.out, "");
  EXPECT_EQ(l.err, "listpeek: can't open `" + locked + "': Permission denied\n\n");
  EXPECT_EQ(l.status, 1);
  RunResult k = run_program(kKeyhash, {"k", locked});
  EXPECT_EQ(k.out, "");
  EXPECT_EQ(k.err, "keyhash: can't open `" + locked + "': Permission denied\n");
  EXPECT_EQ(k.status, 1);
}

// ---------------------------------------------------------------------------
// Output that is lost.

// Runs a program with standard output on a file that may grow to `limit`
// bytes only (SIGXFSZ ignored, so a write past it fails with EFBIG, as on a
// full disk after some output went through). Standard error may be closed.
struct LimitedRun {
  std::string out, err;
  int status = -1;
};

LimitedRun run_with_output_limit(const std::string& program, const std::vector<std::string>& args,
                                 const std::string& input, rlim_t limit, bool close_stderr = false) {
  LimitedRun result;
  const std::string out_path = scratch_file("limited-out", "");
  const std::string in_path = scratch_file("limited-in", input);
  int err_pipe[2];
  if (pipe(err_pipe) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return result;
  }
  std::vector<std::string> strings = {program};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open(in_path.c_str(), O_RDONLY);
    const int out = open(out_path.c_str(), O_WRONLY | O_TRUNC);
    if (in < 0 || out < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    close(in);
    close(out);
    if (close_stderr)
      close(2);
    else
      dup2(err_pipe[1], 2);
    close(err_pipe[0]);
    close(err_pipe[1]);
    const rlimit lim{limit, limit};
    signal(SIGXFSZ, SIG_IGN);
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(126);
    execve(program.c_str(), argv.data(), environ);
    _exit(127);
  }
  close(err_pipe[1]);
  char buf[4096];
  for (ssize_t n; (n = read(err_pipe[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    result.err.append(buf, static_cast<size_t>(n));
  }
  close(err_pipe[0]);
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  result.out = read_file(out_path);
  return result;
}

// The output fills up after part of it has been written: the part stands,
// the loss is reported, and the status is 1; with standard error closed
// as well, the status alone still tells.
TEST(LostOutput, OutputThatFillsUpPartWay) {
  const std::string big = repeat("(3:abc)", 100000);
  const std::string file_a = scratch_file("a", "alpha"), file_b = scratch_file("b", "beta");
  const std::string line_a = hex_hmac("k", "alpha") + "  " + file_a + "\n";
  const std::string efbig = ": error writing output: File too large\n";
  struct {
    const char* what;
    const std::string& program;
    std::vector<std::string> args;
    std::string input;
    rlim_t limit;
    std::string kept_prefix, err;
  } const cases[] = {
      {"listpeek dump", kListpeek, {}, big, 100000, "00000000  28 33 3a 61", "listpeek" + efbig + "\n"},
      {"listpeek verbose dump",
       kListpeek,
       {"--verbose"},
       big,
       200000,
       "00000000  28",
       "listpeek" + efbig + "\n"},
      {"keyhash, second line",
       kKeyhash,
       {"k", file_a, file_b, file_a},
       "",
       line_a.size() + 10,
       line_a,
       "keyhash" + efbig},
      {"keyhash --binary, second digest",
       kKeyhash,
       {"--binary", "k", file_a, file_b},
       "",
       40,
       "",
       "keyhash" + efbig},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LimitedRun r = run_with_output_limit(c.program, c.args, c.input, c.limit);
    EXPECT_EQ(r.out.size(), c.limit);
    EXPECT_EQ(r.out.substr(0, c.kept_prefix.size()), c.kept_prefix);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 1);

    LimitedRun silent = run_with_output_limit(c.program, c.args, c.input, c.limit, true);
    EXPECT_EQ(silent.status, 1);
  }
}

// The texts that end the program are output too.
TEST(LostOutput, ClosedOutputForTheFixedTexts) {
  RunOptions closed;
  closed.close_stdout = true;
  for (const char* option : {"--version", "--help"}) {
    RunResult r = run_program(kListpeek, {option}, closed);
    EXPECT_EQ(r.err, "listpeek: error writing output: Bad file descriptor\n\n") << option;
    EXPECT_EQ(r.status, 1) << option;
  }
  RunResult k = run_program(kKeyhash, {"--version"}, closed);
  EXPECT_EQ(k.err, "keyhash: error writing output: Bad file descriptor\n");
  EXPECT_EQ(k.status, 1);
}

// ---------------------------------------------------------------------------
// keyhash: several GiB through standard input, checked against libcrypto
// on the same bytes as they are written, so the data is never held.

TEST(KeyhashStream, SeveralGiBOnStandardInput) {
  if (VORNKIT_SANITIZED)
    GTEST_SKIP() << "several GiB take too long under the sanitizers; the other builds run this";
  if (under_valgrind()) GTEST_SKIP() << "several GiB take too long under valgrind";

  // Past 2^32 bytes and not a whole number of blocks.
  constexpr uint64_t total = (uint64_t{9} << 29) + 17;  // 4.5 GiB + 17
  const std::string key = "stream key";

  int in_pipe[2], out_pipe[2];
  ASSERT_EQ(pipe2(in_pipe, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(out_pipe, O_CLOEXEC), 0);
  fcntl(in_pipe[1], F_SETPIPE_SZ, 1 << 20);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 2);
  std::string argv0 = kKeyhash, argv1 = key;
  char* argv[] = {argv0.data(), argv1.data(), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, kKeyhash.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(in_pipe[0]);
  close(out_pipe[1]);

  std::string expected;
  std::thread writer([&] {
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
    char digest_name[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
                                 OSSL_PARAM_construct_end()};
    EVP_MAC_init(ctx, reinterpret_cast<const unsigned char*>(key.data()), key.size(), params);
    std::vector<uint64_t> chunk(1 << 17);  // 1 MiB
    uint64_t state = 0x0123456789abcdefu;
    bool ok = true;
    for (uint64_t sent = 0; sent < total && ok;) {
      for (auto& w : chunk) {  // splitmix64
        uint64_t z = (state += 0x9e3779b97f4a7c15u);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
        w = z ^ (z >> 31);
      }
      const size_t n = static_cast<size_t>(std::min<uint64_t>(total - sent, chunk.size() * 8));
      const auto* bytes = reinterpret_cast<const unsigned char*>(chunk.data());
      EVP_MAC_update(ctx, bytes, n);
      for (size_t done = 0; done < n;) {
        const ssize_t w = write(in_pipe[1], bytes + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
          ok = false;
          break;
        }
        done += static_cast<size_t>(w);
      }
      sent += n;
    }
    close(in_pipe[1]);
    unsigned char md[32];
    size_t len = 0;
    EVP_MAC_final(ctx, md, &len, sizeof md);
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    if (ok) expected = hex(md, len) + "\n";
  });

  std::string out;
  char buf[256];
  for (ssize_t n; (n = read(out_pipe[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(out_pipe[0]);
  writer.join();
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << out;
  ASSERT_FALSE(expected.empty()) << "keyhash stopped reading its input";
  EXPECT_EQ(out, expected);
}

// ---------------------------------------------------------------------------
// keyhash --check: a line of a list longer than the memory there is.  The
// list is reported as unreadable; the lines after it must not be dropped
// as though the list had ended, which would pass what was never checked.

TEST(KeyhashCheckMemory, LineLongerThanTheMemoryAllows) {
  if (VORNKIT_SANITIZED) GTEST_SKIP() << "the sanitizers' shadow memory does not fit a data limit";
  if (under_valgrind()) GTEST_SKIP() << "valgrind's own memory does not fit a data limit";
  const std::string file = scratch_file("short", "a");
  const std::string entry = hex_hmac("k", "a") + "  " + file + "\n";
  const std::string list =
      scratch_file("long-line", entry + std::string(12 << 20, 'x') + "\n" + entry);

  int out_pipe[2];
  ASSERT_EQ(pipe(out_pipe), 0);
  std::string argv0 = kKeyhash, check = "--check", key = "k", list_arg = list;
  char* argv[] = {argv0.data(), check.data(), key.data(), list_arg.data(), nullptr};
  const pid_t pid = fork();
  if (pid == 0) {
    const rlimit data = {8 << 20, 8 << 20};
    if (setrlimit(RLIMIT_DATA, &data) != 0) _exit(126);
    dup2(out_pipe[1], 1);
    dup2(out_pipe[1], 2);
    close(out_pipe[0]);
    close(out_pipe[1]);
    execv(kKeyhash.c_str(), argv);
    _exit(127);
  }
  close(out_pipe[1]);
  std::string out;
  char buf[256];
  for (ssize_t n; (n = read(out_pipe[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(out_pipe[0]);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  EXPECT_EQ(out, file + ": OK\n" + "keyhash: error reading `" + list + "': Cannot allocate memory\n");
  EXPECT_EQ(wstatus, 1 << 8);
}

// keyhash: more files than the process may have descriptors open at once.
// Each input is closed once hashed, in digest and in check mode alike.
TEST(KeyhashDescriptors, MoreFilesThanTheDescriptorLimit) {
  const std::string file = scratch_file("one-of-many", "many");
  const std::string line = hex_hmac("k", "many") + "  " + file + "\n";
  std::string all, list_text;
  std::vector<std::string> args = {kKeyhash, "k"};
  for (int i = 0; i < 100; i++) {
    args.push_back(file);
    all += line;
    list_text += line;
  }
  const std::string list = scratch_file("many.sums", list_text);
  std::string oks;
  for (int i = 0; i < 100; i++) oks += file + ": OK\n";
  const std::vector<std::string> check_args = {kKeyhash, "--check", "k", list};
  for (const auto& [run_args, expected] :
       {std::pair{args, all}, std::pair{check_args, oks}}) {
    std::vector<std::string> strings = run_args;
    std::vector<char*> argv;
    for (auto& a : strings) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out_pipe[2];
    ASSERT_EQ(pipe(out_pipe), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      const rlimit files = {32, 32};
      if (setrlimit(RLIMIT_NOFILE, &files) != 0) _exit(126);
      dup2(out_pipe[1], 1);
      dup2(out_pipe[1], 2);
      close(out_pipe[0]);
      close(out_pipe[1]);
      execv(kKeyhash.c_str(), argv.data());
      _exit(127);
    }
    close(out_pipe[1]);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = read(out_pipe[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    close(out_pipe[0]);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    EXPECT_EQ(out, expected);
    EXPECT_EQ(wstatus, 0);
  }
}

// ---------------------------------------------------------------------------
// keyhash: keys of every byte value and of many lengths, through the
// command line.

TEST(KeyhashKeys, EveryByteValueAndManyLengths) {
  std::vector<std::string> keys;
  std::string all;
  for (int b = 1; b <= 255; ++b) all.push_back(static_cast<char>(b));
  keys.push_back(all);  // longer than a block: hashed first
  // Short enough to be used as they are, so every value reaches the key
  // block itself.
  for (size_t from = 0; from < all.size(); from += 64) keys.push_back(all.substr(from, 64));
  for (size_t len : {0, 1, 31, 32, 63, 64, 65, 127, 128, 129, 1000, 4096, 16384})
    keys.push_back(no_nul_pattern(len, static_cast<uint32_t>(len)));

  const std::string data = "keyed data\n";
  for (const auto& key : keys) {
    SCOPED_TRACE(
        "key of " + std::to_string(key.size()) + " bytes from " +
        (key.empty() ? std::string("-") : hex(reinterpret_cast<const unsigned char*>(key.data()), 1)));
    RunOptions o;
    o.stdin_data = data;
    RunResult r = run_program(kKeyhash, {"--", key}, o);
    EXPECT_EQ(r.out, hex_hmac(key, data) + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

// ---------------------------------------------------------------------------
// keyhash: no key material in memory that the program frees (its copy of
// the key, the contexts, the stream buffers), on success and on failure.
// The library's own tests see each context record as it is freed; this
// sees every block the running program frees.

std::string xor_bytes(std::string s, unsigned char x) {
  for (auto& c : s) c = static_cast<char>(c ^ x);
  return s;
}

std::string sha256(const std::string& s) {
  unsigned char md[32];
  unsigned int len = 0;
  EVP_Digest(s.data(), s.size(), md, &len, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(md), len);
}

RunOptions freed_must_not_hold(const std::vector<std::string>& secrets, const std::string& input = "") {
  allow_preloading();
  std::string list;
  for (const auto& s : secrets)
    list += (list.empty() ? "" : ",") + hex(reinterpret_cast<const unsigned char*>(s.data()), s.size());
  RunOptions o;
  o.stdin_data = input;
  o.env = {std::string("LD_PRELOAD=") + CHECK_FREE_LIB, "VORNKIT_FREED_MUST_NOT_HOLD=" + list};
  return o;
}

TEST(KeyhashSecrets, FreedMemoryHoldsNoKeyMaterial) {
  if (!kPreloadReachesRead) GTEST_SKIP() << "the sanitizer runtime in the executable takes free() first";
  const std::string data = pattern(100000, 7);
  const std::string file = scratch_file("data", data);
  const std::string missing = scratch_dir() + "/missing";

  const std::string short_key = "0123456789-short-key";
  const std::string long_key = no_nul_pattern(100, 3);
  const std::string long_digest = sha256(long_key);
  // Longer than the key file's first buffer, which is outgrown: only the
  // first 256 bytes are looked for, which the outgrown buffer holds.
  const std::string longer_key = no_nul_pattern(1000, 4);
  const std::string longer_digest = sha256(longer_key);
  struct {
    const char* what;
    std::string key;
    std::vector<std::string> secrets;  // the key and its key blocks
  } const keys[] = {
      {"short key", short_key, {short_key, xor_bytes(short_key, 0x36), xor_bytes(short_key, 0x5c)}},
      {"long key",
       long_key,
       {long_key, long_digest, xor_bytes(long_digest, 0x36), xor_bytes(long_digest, 0x5c)}},
      {"longer key",
       longer_key,
       {longer_key.substr(0, 256), longer_digest, xor_bytes(longer_digest, 0x36),
        xor_bytes(longer_digest, 0x5c)}},
  };
  for (const auto& k : keys) {
    SCOPED_TRACE(k.what);
    const std::string key_file = scratch_file("key", k.key);
    const std::string list = scratch_file("sums", hex_hmac(k.key, data) + "  " + file + "\n" +
                                                      hex_hmac(k.key, "") + "  " + file + "\n");
    struct {
      std::vector<std::string> args;
      std::string input;
      int status;
    } const runs[] = {
        {{"--", k.key, file, file}, "", 0},
        {{"--binary", "--", k.key}, data, 0},
        {{"--", k.key, file, missing}, "", 1},
        {{"--key-file", key_file, file, file}, "", 0},
        {{"--key-file", key_file}, data, 0},
        {{"--key-file", key_file, file, missing}, "", 1},
        {{"--check", "--key-file", key_file, list}, "", 1},
        {{"--check", "--", k.key}, hex_hmac(k.key, data) + "  " + file + "\n", 0},
    };
    for (const auto& run : runs) {
      RunResult r = run_program(kKeyhash, run.args, freed_must_not_hold(k.secrets, run.input));
      EXPECT_EQ(r.err.find("check_free"), std::string::npos) << r.err;
      EXPECT_EQ(r.status, run.status) << r.err;
    }
  }

  // The check does see the freed blocks: the released contexts are all
  // zero bytes.
  RunResult zeros = run_program(kKeyhash, {"k", file}, freed_must_not_hold({std::string(64, '\0')}));
  EXPECT_EQ(zeros.err, "check_free: freed block holds secret 0\n");
  EXPECT_EQ(zeros.status, 99);
}

// ---------------------------------------------------------------------------
// Empty program names. (keyhash's own tests cover its name in messages.)

TEST(EmptyProgramName, ListpeekRunsNormally) {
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
  int in = open(scratch_file("paren", "(").c_str(), O_RDONLY);
  int out_pipe[2];
  ASSERT_GE(in, 0);
  ASSERT_EQ(pipe(out_pipe), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
  char* argv[] = {nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, kListpeek.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(in);
  close(out_pipe[1]);
  std::string out;
  char buf[256];
  for (ssize_t n; (n = read(out_pipe[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(out_pipe[0]);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  EXPECT_EQ(out, "00000000  28                                                |(|\n");
  EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
}

}  // namespace
