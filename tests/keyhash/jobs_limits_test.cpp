// keyhash over many inputs at the limits a hostile user can set: more
// files than descriptors, an address space too short for the workers'
// stacks, names long enough to fill memory, more long names than slots, a
// file renamed over at its hand-over, and a read that fails inside a file
// hashed in lanes.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "keyhash_test.h"

namespace keyhash_test {
namespace {

using vornkit::test::pattern;

constexpr size_t KiB = 1024, MiB = 1024 * KiB;

// The folder of this suite's scratch files, and a file in it.
std::string dir() {
  static const std::string d = [] {
    const std::string path = scratch_dir() + "/limits";
    mkdir(path.c_str(), 0755);
    return path;
  }();
  return d;
}

std::string file(const std::string &name, const std::string &data) {
  dir();
  return scratch_file("limits/" + name, data);
}

// A short file, the same every time.
std::string small_file() {
  static const std::string f = file("s1000", pattern(1000, 1000));
  return f;
}

// The --jobs argument put before args.
std::vector<std::string> with_jobs(const std::string &jobs, std::vector<std::string> args) {
  args.insert(args.begin(), jobs);
  return args;
}

// Whether the program, built as this test is, runs under a sanitizer.
bool sanitized() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#elif defined(__has_feature)
  return __has_feature(address_sanitizer) || __has_feature(thread_sanitizer);
#else
  return false;
#endif
}

// More files than descriptors: the workers leave the turns room for
// theirs.  The files take a while each, so that workers that took more
// descriptors than their share would hold them when a turn opens one.
TEST(KeyhashJobs, MoreFilesThanDescriptors) {
  std::vector<std::string> args = {"-c", "ulimit -n 16 && exec \"$0\" \"$@\"", keyhash, "k"};
  std::vector<std::string> names;
  std::string expected;
  for (int i = 0; i < 40; i++) {
    const std::string data = pattern(MiB + 1000 * i, 2000 + i);
    names.push_back(file("m" + std::to_string(i), data));
    expected += hex_hmac("k", data) + "  " + names.back() + "\n";
  }
  args.insert(args.end(), names.begin(), names.end());
  // With eight lanes and room for three descriptors a worker, the
  // workers' lanes are three, their pieces no power of two.
  for (const char *jobs : {"--jobs=1", "--jobs=4", "--jobs=64", "--jobs=3"}) {
    SCOPED_TRACE(jobs);
    std::vector<std::string> a = args;
    a.insert(a.begin() + 3, jobs);
    RunOptions o;
    if (std::string(jobs) == "--jobs=3") {
      a[1] = "ulimit -n 20 && exec \"$0\" \"$@\"";
      o.env = {"VORNKIT_KEYHASH_TRANSFORM=avx2"};
    }
    const RunResult r = run_program("/bin/sh", a, o);
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
  // Reads slowed down, so that the workers keep their descriptors open
  // while the turns open theirs.
  if (!vornkit::test::preload_reaches_libc()) return;
  setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 0);
  RunOptions slow;
  slow.env = {std::string("LD_PRELOAD=") + READ_DELAY_LIB, "VORNKIT_READ_DELAY_US=2000"};
  std::vector<std::string> a = args;
  a.insert(a.begin() + 3, "--jobs=64");
  const RunResult r = run_program("/bin/sh", a, slow);
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// A file renamed over just as an idle worker reopens it to take it over
// from the worker that began it: the other file is not the one that was
// read, so the hand-over is refused and the file's digest is that of the
// file read from the start, never a mix of the two.  With eight lanes,
// one worker takes the six long files and the other the short one, then
// asks for one of them.  Without a lane form nothing is handed over.
TEST(KeyhashJobs, FileRenamedOverAtItsHandOverIsNotMixed) {
  if (!vornkit::test::preload_reaches_libc())
    GTEST_SKIP() << "the sanitizer runtime in the executable takes open() first";
  setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 0);
  int handed = 0;
  for (int attempt = 0; attempt < 5 && handed == 0; attempt++) {
    std::vector<std::string> args = {"--jobs=2", "k"};
    std::string expected;
    for (int i = 0; i < 6; i++) {
      const std::string data = pattern(8 * MiB, 50 + i);
      args.push_back(file("renamed" + std::to_string(i), data));
      expected += hex_hmac("k", data) + "  " + args.back() + "\n";
    }
    args.push_back(small_file());
    expected += hex_hmac("k", pattern(1000, 1000)) + "  " + args.back() + "\n";
    const std::string other = file("renamed-other", pattern(8 * MiB, 49));
    RunOptions o;
    o.env = {std::string("LD_PRELOAD=") + RENAME_AT_REOPEN_LIB, "VORNKIT_RENAME_FROM=" + other,
             "VORNKIT_KEYHASH_TRANSFORM=avx2"};
    const RunResult r = run_program(keyhash, args, o);
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    struct stat st;
    if (stat(other.c_str(), &st) != 0) handed++;
  }
  if (handed == 0) GTEST_SKIP() << "no file was handed over";
}

// More long names than the window has slots, then an empty name and a
// file: the slots the long names gave back take the later names as any
// other, with the results of one job.
TEST(KeyhashJobs, SlotsThatGaveBackLongNamesTakeAnyName) {
  std::vector<std::string> args = {"--keep-going", "k"};
  for (int i = 0; i < 1100; i++)
    args.push_back(dir() + "/" + std::string(290, 'm') + std::to_string(i));
  args.push_back("");
  args.push_back(small_file());
  const RunResult one = run_program(keyhash, with_jobs("--jobs=1", args));
  EXPECT_EQ(one.status, 1);
  const RunResult two = run_program(keyhash, with_jobs("--jobs=2", args));
  EXPECT_EQ(two.out, one.out);
  EXPECT_EQ(two.err, one.err);
  EXPECT_EQ(two.status, one.status);
}

// A stack of the system's size (here 64 KiB) and an address space too
// short for a stack of the workers' own each: fewer workers start, on
// stacks that hold their buffers, and the results are those of one job.
// The sanitizers' shadow memory needs far more address space than that.
TEST(KeyhashJobs, ShortAddressSpaceMeansFewerWorkers) {
  if (sanitized()) GTEST_SKIP() << "the sanitizers need more address space than the test leaves";
  if (vornkit::test::under_valgrind()) GTEST_SKIP() << "valgrind needs more address space";
  std::vector<std::string> args = {"k"};
  std::string expected;
  for (int i = 0; i < 40; i++) {
    const std::string data = pattern(50 * KiB * (i + 1), 3000 + i);
    args.push_back(file("stack" + std::to_string(i), data));
    expected += hex_hmac("k", data) + "  " + args.back() + "\n";
  }
  for (const char *jobs : {"--jobs=1024", "--jobs=16"}) {
    SCOPED_TRACE(jobs);
    std::vector<std::string> a = args;
    a.insert(a.begin(), jobs);
    vornkit::test::SpawnOptions o;
    o.limits = {{RLIMIT_STACK, 64 * KiB}, {RLIMIT_AS, 192 * MiB}};
    const vornkit::test::Spawned r = vornkit::test::spawn(keyhash, a, o);
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.status, 0);
  }
}

// A list of thousands of names of nearly 16 KiB each, checked with sixteen
// workers: the names held for the turns to come are bounded in bytes, not
// only in number, so that the program stays within 8 MiB and 1 MiB a
// thread whatever the names.  (None of them can be opened; each is still
// held until its turn.)  A sanitizer's heap is larger than the bound.
TEST(KeyhashJobs, LongNamesHoldBoundedMemory) {
  if (sanitized()) GTEST_SKIP() << "the sanitizer's heap is larger than the bound";
  if (vornkit::test::under_valgrind()) GTEST_SKIP() << "valgrind's memory is its own";
  std::string list;
  const std::string name = dir() + "/" + std::string(16000, 'n');
  for (int i = 0; i < 5000; i++) list += hex_hmac("k", "") + "  " + name + std::to_string(i) + "\n";
  const std::string list_file = scratch_file("jobs-long-names", list);
  RunOptions o;
  o.measure_peak_rss = true;
  o.stdout_path = "/dev/null";
  const RunResult r = run_program(
      "/bin/sh",
      {"-c", "exec \"$0\" \"$@\" 2>/dev/null", keyhash, "--jobs=16", "--check", "k", list_file}, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_GT(r.peak_rss_kib, 0);
  EXPECT_LT(r.peak_rss_kib, (8 + 17) * 1024);
}

// A read that fails inside a file hashed in lanes beside other long ones:
// the error is that file's, though its next read would succeed, and the
// files beside it keep their digests.
TEST(KeyhashJobs, ReadErrorInsideALaneIsThatFilesAlone) {
  if (!vornkit::test::preload_reaches_libc())
    GTEST_SKIP() << "the sanitizer runtime in the executable takes read() first";
  const std::string failing = file("failing-lane", pattern(3 * MiB, 6));
  const std::string before = file("before-failing", pattern(4 * MiB + 1, 4 * MiB + 1)),
                    after = file("after-failing", pattern(3 * MiB + 11, 77));
  const std::string line_0 =
                        hex_hmac("k", pattern(4 * MiB + 1, 4 * MiB + 1)) + "  " + before + "\n",
                    line_2 = hex_hmac("k", pattern(3 * MiB + 11, 77)) + "  " + after + "\n";
  for (const char *transform : {"avx2", "sha-ni", "portable"}) {
    SCOPED_TRACE(transform);
    RunOptions o = vornkit::test::failing_reads_after(MiB + 100, failing);
    o.env.push_back(std::string("VORNKIT_KEYHASH_TRANSFORM=") + transform);
    const RunResult r =
        run_program(keyhash, {"--jobs=2", "--keep-going", "k", before, failing, after}, o);
    EXPECT_EQ(r.out, line_0 + line_2);
    EXPECT_EQ(r.err, "keyhash: error reading `" + failing + "': Input/output error\n");
    EXPECT_EQ(r.status, 1);
  }
}

}  // namespace
}  // namespace keyhash_test
