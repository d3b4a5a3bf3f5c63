// keyhash's mapped reading of long regular files: the same digests as
// reads at every size and starting offset around the mapping's windows,
// the rest of a file that grows, and a file that shrinks while it is
// hashed, which ends in a read error and never in a SIGBUS.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "faults.h"
#include "keyhash.h"
#include "progress.h"
#include "reader.h"
#include "reference_digest.h"
#include "run_program.h"
#include "test_bytes.h"

extern char **environ;

namespace {

using vornkit::test::hex;
using vornkit::test::hex_hmac;
using vornkit::test::pattern;
using vornkit::test::scratch_file;

constexpr size_t MiB = 1024 * 1024;

// What hash_fd makes of fd under key "k": the digest in hex, or "errno N".
std::string hash_of(int fd) {
  keyhash_context_t hd = _vorn_keyhash_new("k", 1);
  const int error = hash_fd(fd, hd);
  std::string result = "errno " + std::to_string(error);
  if (error == 0) result = hex(_vorn_keyhash_finalize(hd, nullptr), 32);
  _vorn_keyhash_release(hd);
  return result;
}

// Sizes on both sides of the point where mapping starts and of the ends
// of its 1 MiB windows, each from the file's start and from an offset
// that is not a page's, as standard input may be left by an earlier
// reader; every byte to the end is hashed and the offset ends there.
TEST(MappedInput, SameDigestsAsReads) {
  const std::string data = pattern(6 * MiB + 3, 5);
  const size_t sizes[] = {4 * MiB - 1, 4 * MiB, 4 * MiB + 1, 5 * MiB, 6 * MiB + 3};
  for (const size_t size : sizes) {
    const std::string file = scratch_file("mapped", data.substr(0, size));
    for (const size_t offset : {size_t{0}, size_t{4097}, size_t{MiB + 1}}) {
      SCOPED_TRACE(std::to_string(size) + " bytes from " + std::to_string(offset));
      const int fd = open(file.c_str(), O_RDONLY);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(lseek(fd, static_cast<off_t>(offset), SEEK_SET), static_cast<off_t>(offset));
      EXPECT_EQ(hash_of(fd), hex_hmac("k", data.substr(offset, size - offset)));
      EXPECT_EQ(lseek(fd, 0, SEEK_CUR), static_cast<off_t>(size));
      close(fd);
    }
  }
}

// The caller's file grows by a few bytes past the size it had when the
// mapping was made, here before the hash: the mapping covers the old size
// and reads take the rest, as a read to the end would.
TEST(MappedInput, GrownFileIsReadToItsNewEnd) {
  const std::string data = pattern(5 * MiB, 6), more = pattern(1000, 7);
  const std::string file = scratch_file("growing", data);
  const int fd = open(file.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  {
    std::ofstream append(file, std::ios::binary | std::ios::app);
    append << more;
  }
  EXPECT_EQ(hash_of(fd), hex_hmac("k", data + more));
  close(fd);
}

// Another thread cuts the file short once the hash has gone some way into
// it.  Every page past the new end is gone, so when the cut comes with
// more than the windows kept in place still to hash, the hash must meet
// it and end with EIO; twice in a row, as the first must leave the
// thread able to meet the next.  A cut that comes too late for that (a
// slow machine) is tried again with a fresh file.
TEST(MappedInput, FileThatShrinksWhileHashedIsAReadError) {
  const size_t size = 64 * MiB;
  const std::string data = pattern(size, 8);
  int met = 0;
  for (int attempt = 0; attempt < 8 && met < 2; attempt++) {
    const std::string file = scratch_file("shrinking", data);
    const int fd = open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const std::uint64_t before = progress_bytes();
    std::atomic<std::uint64_t> cut_at{0};
    std::thread cutter([&] {
      while (progress_bytes() - before < 8 * MiB) std::this_thread::yield();
      cut_at = progress_bytes() - before;
      EXPECT_EQ(truncate(file.c_str(), static_cast<off_t>(MiB)), 0);
    });
    const std::string result = hash_of(fd);
    cutter.join();
    close(fd);
    if (cut_at.load() + 4 * MiB > size) continue;
    met++;
    EXPECT_EQ(result, "errno " + std::to_string(EIO));
  }
  if (met < 2) GTEST_SKIP() << "the cut came in time " << met << " times only";
}

// A file cut short between its mapping and the first access: to nothing,
// so that the first byte of the mapping has no page behind it; by a few
// bytes, its last page still there with zeros in place of what is gone;
// by more than a page.  Each is a read error like any other, not the end
// of the program nor the digest of bytes the file no longer holds, and
// the files after it are hashed as ever.  (With one job the file is
// mapped at its turn; a worker would read it.)
TEST(MappedInput, FileCutShortOnceMappedIsAReadError) {
  if (!vornkit::test::preload_reaches_libc())
    GTEST_SKIP() << "the sanitizer runtime in the executable takes mmap() first";
  const std::string later = scratch_file("after-the-cut", "later");
  for (const unsigned long long by : {0ULL, 50ULL, 4096ULL + 50}) {
    SCOPED_TRACE(by);
    const std::string file = scratch_file("cut-when-mapped", pattern(5 * MiB + 100, 10));
    const vornkit::test::RunResult r =
        vornkit::test::run_program(KEYHASH_PATH, {"--jobs=1", "--keep-going", "k", file, later},
                                   vornkit::test::shrinking_once_mapped(file, by));
    EXPECT_EQ(r.out, hex_hmac("k", "later") + "  " + later + "\n");
    EXPECT_EQ(r.err, "keyhash: error reading `" + file + "': Input/output error\n");
    EXPECT_EQ(r.status, 1);
  }
}

// A window of the mapping that cannot be made readable (the process has
// as many mappings as it may) leaves the rest of the file to reads: the
// same digest, whether the first window, a later one or none of the
// mapper's is refused, and with no second thread to map ahead.
TEST(MappedInput, WindowThatCannotBeOpenedIsReadInstead) {
  if (!vornkit::test::preload_reaches_libc())
    GTEST_SKIP() << "the sanitizer runtime in the executable takes mprotect() first";
  const std::string data = pattern(6 * MiB + 3, 11);
  const std::string file = scratch_file("refused-window", data);
  const std::string expected = hex_hmac("k", data) + "  " + file + "\n";
  for (const unsigned grants : {0U, 1U, 5U}) {
    for (const bool threads : {true, false}) {
      SCOPED_TRACE(std::to_string(grants) + (threads ? " grants" : " grants, no thread"));
      vornkit::test::RunOptions o = vornkit::test::readable_only(grants);
      if (!threads) vornkit::test::without_threads(o);
      const vornkit::test::RunResult r = vornkit::test::run_program(KEYHASH_PATH, {"k", file}, o);
      EXPECT_EQ(r.out, expected);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.status, 0);
    }
  }
}

// A long file that cannot be mapped at all is read instead.
TEST(MappedInput, FileThatCannotBeMappedIsRead) {
  if (!vornkit::test::preload_reaches_libc())
    GTEST_SKIP() << "the sanitizer runtime in the executable takes mmap() first";
  const std::string data = pattern(6 * MiB + 3, 12);
  const std::string file = scratch_file("refused-mapping", data);
  vornkit::test::RunOptions o = vornkit::test::readable_only(1000);
  o.env.push_back("VORNKIT_NO_FILE_MAPS=1");
  const vornkit::test::RunResult r = vornkit::test::run_program(KEYHASH_PATH, {"k", file}, o);
  EXPECT_EQ(r.out, hex_hmac("k", data) + "  " + file + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// The pages of a long file are dropped once hashed, and no page is held
// outside the few windows in place: the program's peak memory on 64 MiB
// is within 3 MiB of its peak on an empty file (six windows of 512 KiB,
// when the mapper lags on a loaded machine), however the page cache
// groups the file's pages.
TEST(MappedInput, PagesBehindAreDropped) {
  const std::string empty = scratch_file("empty-for-rss", "");
  const std::string big = scratch_file("big-for-rss", pattern(64 * MiB, 10));
  vornkit::test::RunOptions o;
  o.measure_peak_rss = true;
  for (const char *jobs : {"--jobs=1", "--jobs=2"}) {
    SCOPED_TRACE(jobs);
    const auto base = vornkit::test::run_program(KEYHASH_PATH, {jobs, "k", empty}, o);
    const auto r = vornkit::test::run_program(KEYHASH_PATH, {jobs, "k", big}, o);
    ASSERT_EQ(r.status, 0);
    EXPECT_LT(r.peak_rss_kib - base.peak_rss_kib, 3072);
  }
  // With no second thread to be had, the hasher drops each window itself.
  if (vornkit::test::preload_reaches_libc()) {
    vornkit::test::without_threads(o);
    const auto base = vornkit::test::run_program(KEYHASH_PATH, {"k", empty}, o);
    const auto r = vornkit::test::run_program(KEYHASH_PATH, {"k", big}, o);
    ASSERT_EQ(r.status, 0);
    EXPECT_LT(r.peak_rss_kib - base.peak_rss_kib, 3072);
  }
}

// The program itself on a file cut short while it runs: a read error for
// that file, or (if the cut came after the end) the whole file's digest;
// never a signal.
TEST(MappedInput, ProgramSurvivesAShrinkingFile) {
  const std::string data = pattern(128 * MiB, 9);
  const std::string file = scratch_file("shrinking-program", data);
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<std::string> args = {KEYHASH_PATH, "k", file};
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, KEYHASH_PATH, &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);

  // Once the program has the file mapped, the cut comes at once.
  const std::string maps = "/proc/" + std::to_string(pid) + "/maps";
  for (int i = 0; i < 10000; i++) {
    std::ifstream in(maps);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.find(file) != std::string::npos || text.empty()) break;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  ASSERT_EQ(truncate(file.c_str(), static_cast<off_t>(MiB)), 0);

  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  if (WEXITSTATUS(status) == 1)
    EXPECT_EQ(text, "keyhash: error reading `" + file + "': Input/output error\n");
  else
    EXPECT_EQ(text, hex_hmac("k", data) + "  " + file + "\n");
}

}  // namespace
