// keyhash's keys: the key argument of any bytes and length, taken out of
// the argument list; the key file, read whole and closed; and no key
// material left in memory the program frees.
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "keyhash_test.h"

namespace keyhash_test {
namespace {

class KeyhashKeys : public KeyhashFiles {};

// Deterministic bytes for command-line arguments, which cannot hold a NUL.
std::string no_nul_pattern(size_t n, uint32_t seed) {
  std::string s = vornkit::test::pattern(n, seed);
  for (auto &c : s)
    if (c == '\0') c = '\x01';
  return s;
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
  vornkit::test::Command command(keyhash, args);
  char *envp[] = {nullptr};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1]}) close(fd);
    execve(keyhash.c_str(), command.argv(), envp);
    _exit(127);
  }
  close(out_pipe[1]);

  // Wait until the bytes are taken, or until keyhash has ended without
  // taking them (it is not reaped here, so its /proc entry stays).
  bool reading =
      write(in_pipe[1], first.data(), first.size()) == static_cast<ssize_t>(first.size());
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

class KeyhashKeyFaults : public KeyhashPreloaded {};

// Keys of every byte value and of many lengths, through the command line.
TEST_F(KeyhashKeys, EveryByteValueAndManyLengths) {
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
  for (const auto &key : keys) {
    SCOPED_TRACE(
        "key of " + std::to_string(key.size()) + " bytes from " +
        (key.empty() ? std::string("-")
                     : vornkit::test::hex(reinterpret_cast<const unsigned char *>(key.data()), 1)));
    RunOptions o;
    o.stdin_data = data;
    RunResult r = run_program(keyhash, {"--", key}, o);
    EXPECT_EQ(r.out, hex_hmac(key, data) + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

// While keyhash works on its input, its argument list no longer holds the
// key: the argument is zero bytes of the same length.
TEST_F(KeyhashKeys, KeyIsGoneFromTheArgumentList) {
  const std::string key = "k3y-that-must-not-show";
  const Finished r = inspect_while_reading({key}, "part one, ", "part two", [&](pid_t pid) {
    const std::string cmdline = read_cmdline(pid);
    EXPECT_EQ(cmdline.find(key), std::string::npos);
    EXPECT_EQ(cmdline, keyhash + '\0' + std::string(key.size(), '\0') + '\0');
  });
  EXPECT_EQ(r.wstatus, 0);
  EXPECT_EQ(r.out, hex_hmac(key, "part one, part two") + "\n");
}

TEST_F(KeyhashKeys, KeyFileIsTheWholeFile) {
  std::string every_byte;
  for (int b = 0; b < 256; b++) every_byte.push_back(static_cast<char>(b));
  struct {
    const char *what;
    std::string key;
  } const keys[] = {
      {"text without a newline", "secret"},
      {"the same with its newline", "secret\n"},
      {"NUL bytes", std::string("\0a\0b\0", 5)},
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
TEST_F(KeyhashKeys, AfterAKeyFileOperandsAreFiles) {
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
      {"a first operand is a file",
       {"--key-file", key_file, "k"},
       line("secret", "a file named k", "k")},
      {"-- then a file",
       {"--key-file", key_file, "--", "--binary"},
       line("secret", "a file named --binary", "--binary")},
      {"-- before --key-file", {"--key-file", key_file, "--", "--key-file"}, ""},
      {"the last key file counts",
       {"--key-file", other_key, "--key-file", key_file, "k"},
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
TEST_F(KeyhashKeys, KeyFileWithStandardInputClosed) {
  const std::string key_file = scratch_file("key", "secret");
  Spawned r = spawn(keyhash, {"--key-file", key_file, file_a}, -1);
  EXPECT_EQ(r.out, line("secret", data_a, file_a));
  EXPECT_EQ(r.status, 0);
}

// A key file that cannot be read ends the run before any input is touched:
// standard input (a file whose offset the parent shares) stays unread.
TEST_F(KeyhashKeys, UnreadableKeyFile) {
  const std::string dir = scratch_dir();
  const std::string input = scratch_file("key-file-input", "some input");
  struct {
    std::string key_file, err;
  } const cases[] = {
      {missing, "keyhash: can't open key file `" + missing + "': No such file or directory\n"},
      {dir, "keyhash: error reading key file `" + dir + "': Is a directory\n"},
      {"", "keyhash: --key-file needs a file name\n" + usage},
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

// Once read, the key file is closed: while keyhash works on its input, no
// descriptor of it is open on the key file.
TEST_F(KeyhashKeys, KeyFileClosedOnceRead) {
  const std::string key_file = scratch_file("key", "secret");
  const Finished r =
      inspect_while_reading({"--key-file", key_file}, "part one, ", "part two", [&](pid_t pid) {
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

// A key file that is the very file standard input reads, when standard
// input is the data (no operand), is refused before the self-test; with
// operands standard input is not read, and the file is a key like any.
TEST_F(KeyhashKeys, KeyFileThatIsStandardInput) {
  const std::string key_file = scratch_file("stdin-key", "secret");
  const std::string refused =
      "keyhash: key file `" + key_file + "' is standard input, which is the data to hash\n";
  struct {
    std::vector<std::string> args;
    std::string out;
    int status;
  } const cases[] = {
      {{"--key-file", key_file}, refused, 1},
      {{"--check", "--key-file", key_file}, refused, 1},
      {{"--key-file", key_file, file_a}, line("secret", data_a, file_a), 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    vornkit::test::SpawnOptions o;
    o.stdin_fd = open(key_file.c_str(), O_RDONLY);
    ASSERT_GE(o.stdin_fd, 0);
    const Spawned r = spawn(keyhash, c.args, o);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(lseek(o.stdin_fd, 0, SEEK_CUR), 0);
    close(o.stdin_fd);
  }
}

// A key file of 1 GiB, from a pipe, is read in constant memory: the peak
// resident memory stays under 8 MiB, also under an address-space limit
// far below the key's size, and the digest is libcrypto's HMAC under that
// key (which, longer than a block, enters HMAC as its SHA-256 digest).
TEST_F(KeyhashKeys, KeyFileOfAGibibyteInConstantMemory) {
  if (VORNKIT_SANITIZED) GTEST_SKIP() << "the sanitizers' shadow memory does not fit the limit";
  if (vornkit::test::under_valgrind()) GTEST_SKIP() << "1 GiB takes too long under valgrind";
  constexpr size_t total = size_t{1} << 30;
  const std::string chunk = vornkit::test::pattern(1 << 20, 9);
  int p[2];
  ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
  std::thread writer([&] {
    for (size_t sent = 0; sent < total; sent += chunk.size())
      if (!vornkit::test::write_all(p[1], chunk)) break;
    close(p[1]);
  });
  vornkit::test::SpawnOptions o;
  o.stdin_fd = p[0];
  o.limits = {{RLIMIT_AS, rlim_t{256} << 20}};
  o.measure_peak_rss = true;
  const Spawned r = spawn(keyhash, {"--key-file", "/dev/stdin", file_a}, o);
  close(p[0]);
  writer.join();
  // libcrypto's SHA-256 of the key, fed as it was written.
  EVP_MD_CTX *md = EVP_MD_CTX_new();
  EVP_DigestInit_ex(md, EVP_sha256(), nullptr);
  for (size_t sent = 0; sent < total; sent += chunk.size())
    EVP_DigestUpdate(md, chunk.data(), chunk.size());
  unsigned char digest[32];
  unsigned int digest_len = 0;
  EVP_DigestFinal_ex(md, digest, &digest_len);
  EVP_MD_CTX_free(md);
  const std::string key_digest(reinterpret_cast<char *>(digest), digest_len);
  EXPECT_EQ(r.out, line(key_digest, data_a, file_a));
  EXPECT_EQ(r.status, 0);
  EXPECT_GT(r.peak_rss_kib, 0);
  EXPECT_LT(r.peak_rss_kib, 8 * 1024);
}

// A key file whose read fails part-way ends the run before any input.
TEST_F(KeyhashKeyFaults, KeyFileReadFailsPartWay) {
  const std::string key_file = scratch_file("failing-key", vornkit::test::pattern(1000, 2));
  RunResult r = run_program(keyhash, {"--key-file", key_file, file_a},
                            vornkit::test::failing_reads_after(300, key_file));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "keyhash: error reading key file `" + key_file + "': Input/output error\n");
  EXPECT_EQ(r.status, 1);
}

// No key material in memory that the program frees (its copy of the key,
// the contexts, the stream buffers), on success and on failure.  The
// library's own tests see each context record as it is freed; this sees
// every block the running program frees.
TEST_F(KeyhashKeyFaults, FreedMemoryHoldsNoKeyMaterial) {
  const auto sha256 = [](const std::string &s) {
    return vornkit::test::reference_digest(std::nullopt, s);
  };
  const auto xor_bytes = [](std::string s, unsigned char x) {
    for (auto &c : s) c = static_cast<char>(c ^ x);
    return s;
  };
  const std::string data = vornkit::test::pattern(100000, 7);
  const std::string file = scratch_file("data", data);

  const std::string short_key = "0123456789-short-key";
  const std::string long_key = no_nul_pattern(100, 3);
  const std::string long_digest = sha256(long_key);
  // Longer than the piece the key file is read through: only the first 256
  // bytes are looked for (check_free's limit).
  const std::string longer_key = no_nul_pattern(1000, 4);
  const std::string longer_digest = sha256(longer_key);
  struct {
    const char *what;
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
  for (const auto &k : keys) {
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
    for (const auto &run : runs) {
      RunResult r =
          run_program(keyhash, run.args, vornkit::test::freed_must_not_hold(k.secrets, run.input));
      EXPECT_EQ(r.err.find("check_free"), std::string::npos) << r.err;
      EXPECT_EQ(r.status, run.status) << r.err;
    }
  }

  // The check does see the freed blocks: the released contexts are all
  // zero bytes.
  RunResult zeros = run_program(keyhash, {"k", file},
                                vornkit::test::freed_must_not_hold({std::string(64, '\0')}));
  EXPECT_EQ(zeros.err, "check_free: freed block holds secret 0\n");
  EXPECT_EQ(zeros.status, 99);
}

}  // namespace
}  // namespace keyhash_test
