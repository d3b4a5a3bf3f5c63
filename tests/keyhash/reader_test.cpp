// keyhash's reader: long inputs read in pieces while earlier pieces are
// hashed, on a second thread or without one, from files and pipes, past
// 2^32 bytes.
#include <fcntl.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "keyhash_test.h"

extern char **environ;

namespace keyhash_test {
namespace {

class KeyhashReader : public KeyhashFiles {};
class KeyhashReaderFaults : public KeyhashPreloaded {};

TEST_F(KeyhashReader, LongInputOnStdin) {
  std::string data;
  for (int i = 0; i < 300000; i++) data.push_back(static_cast<char>(i * 131 + (i >> 9)));
  RunResult r = run_program(keyhash, {"a key"}, with_stdin(data));
  EXPECT_EQ(r.out, hex_hmac("a key", data) + "\n");
  EXPECT_EQ(r.status, 0);
}

// The program reads in pieces of 256 KiB, the later ones while the earlier
// are hashed: inputs that end just before, at and just after the ends of
// pieces, from files (all in one run, so their order shows) and from a pipe.
TEST_F(KeyhashReader, InputsAroundThePieceSize) {
  constexpr size_t piece = 256 * 1024;
  const size_t sizes[] = {piece - 1,     piece,         piece + 1,    2 * piece,
                          2 * piece + 1, 3 * piece - 1, 5 * piece + 3};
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
TEST_F(KeyhashReader, ShortReadThenMoreThanThePieceHolds) {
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

// Without a thread to read ahead, keyhash reads and hashes long inputs one
// piece after the other, with the same digests, messages and statuses.
// Without a thread to read ahead, keyhash reads and hashes long inputs one
// piece after the other, with the same digests, messages and statuses.
TEST_F(KeyhashReaderFaults, WithoutAThreadToReadAhead) {
  const std::string a = vornkit::test::pattern(10000, 1), b = vornkit::test::pattern(1400000, 2);
  const std::string file_a = scratch_file("a", a), file_b = scratch_file("b", b);
  const std::string lines =
      hex_hmac("k", b) + "  " + file_b + "\n" + hex_hmac("k", a) + "  " + file_a + "\n";
  const std::string err_b = "keyhash: error reading `" + file_b + "': Input/output error\n";
  struct {
    const char *what;
    std::vector<std::string> args;
    unsigned long long fail_after;  // 0: no read fails
    std::string input, out, err;
    int status;
  } const cases[] = {
      {"files", {"k", file_b, file_a}, 0, "", lines, "", 0},
      {"standard input", {"k"}, 0, b, hex_hmac("k", b) + "\n", "", 0},
      {"read error in the third piece",
       {"k", file_a, file_b, file_a},
       600000,
       "",
       hex_hmac("k", a) + "  " + file_a + "\n",
       err_b,
       1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    RunOptions o;
    if (c.fail_after > 0) o = vornkit::test::failing_reads_after(c.fail_after, file_b);
    vornkit::test::without_threads(o);
    o.stdin_data = c.input;
    RunResult r = run_program(keyhash, c.args, o);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
  }
}

// Several GiB through standard input, checked against libcrypto on the
// same bytes as they are written, so the data is never held.
TEST_F(KeyhashReader, SeveralGiBOnStandardInput) {
  if (VORNKIT_SANITIZED)
    GTEST_SKIP() << "several GiB take too long under the sanitizers; the other builds run this";
  if (vornkit::test::under_valgrind()) GTEST_SKIP() << "several GiB take too long under valgrind";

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
  std::string argv0 = keyhash, argv1 = key;
  char *argv[] = {argv0.data(), argv1.data(), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, keyhash.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(in_pipe[0]);
  close(out_pipe[1]);

  std::string expected;
  std::thread writer([&] {
    EVP_MAC *mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX *ctx = EVP_MAC_CTX_new(mac);
    char digest_name[] = "SHA256";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
        OSSL_PARAM_construct_end()};
    EVP_MAC_init(ctx, reinterpret_cast<const unsigned char *>(key.data()), key.size(), params);
    std::vector<uint64_t> chunk(1 << 17);  // 1 MiB
    uint64_t state = 0x0123456789abcdefu;
    bool ok = true;
    for (uint64_t sent = 0; sent < total && ok;) {
      for (auto &w : chunk) {  // splitmix64
        uint64_t z = (state += 0x9e3779b97f4a7c15u);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
        w = z ^ (z >> 31);
      }
      const size_t n = static_cast<size_t>(std::min<uint64_t>(total - sent, chunk.size() * 8));
      const auto *bytes = reinterpret_cast<const unsigned char *>(chunk.data());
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
    if (ok) expected = vornkit::test::hex(md, len) + "\n";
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

}  // namespace
}  // namespace keyhash_test
