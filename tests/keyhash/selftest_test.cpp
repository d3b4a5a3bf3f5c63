// keyhash's self-test: the table it runs holds the RFC 4231 answers, any
// wrong expected bit in any record fails it, a table ends at its
// terminator; and a failed self-test ends the program with status 2
// before any input is opened.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "keyhash_test.h"
#include "selftest.h"

namespace keyhash_test {
namespace {

constexpr size_t cases = selftest_table_size - 1;

TEST(KeyhashSelftest, TheTableHoldsSixCasesAndTheTerminator) {
  for (size_t i = 0; i < cases; i++) {
    SCOPED_TRACE(i);
    const selftest_record &r = selftest_table[i];
    ASSERT_NE(r.desc, nullptr);
    const std::string expect(reinterpret_cast<const char *>(r.expect), sizeof r.expect);
    EXPECT_EQ(expect, raw_hmac(r.key, r.data)) << r.desc;
  }
  const selftest_record &end = selftest_table[cases];
  EXPECT_EQ(end.desc, nullptr);
  EXPECT_EQ(end.data, nullptr);
  EXPECT_EQ(end.key, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(end.expect), sizeof end.expect),
            std::string(sizeof end.expect, '\0'));
  // Keys shorter than the block, and longer (hashed first), both count.
  EXPECT_EQ(std::strlen(selftest_table[0].key), 4u);
  EXPECT_GT(std::strlen(selftest_table[cases - 1].key), 64u);
}

TEST(KeyhashSelftest, PassesOnItsTable) {
  EXPECT_EQ(selftest(), 0);
  EXPECT_EQ(selftest_run(selftest_table), 0);
}

// One wrong bit anywhere in any record's expected value fails the test.
TEST(KeyhashSelftest, OneFlippedBitInAnyRecordFails) {
  for (size_t record = 0; record < cases; record++) {
    for (const size_t bit : {size_t{0}, size_t{7}, size_t{100}, size_t{255}}) {
      SCOPED_TRACE("record " + std::to_string(record + 1) + ", bit " + std::to_string(bit));
      selftest_record broken[selftest_table_size];
      std::memcpy(broken, selftest_table, sizeof broken);
      broken[record].expect[bit / 8] ^= static_cast<unsigned char>(1u << (bit % 8));
      EXPECT_EQ(selftest_run(broken), -1);
    }
  }
}

// A table ends at the first record without a description: what follows is
// not run, a broken record included.
TEST(KeyhashSelftest, StopsAtTheTerminator) {
  const selftest_record terminator_only[1] = {{nullptr, nullptr, nullptr, {}}};
  EXPECT_EQ(selftest_run(terminator_only), 0);

  selftest_record cut[selftest_table_size];
  std::memcpy(cut, selftest_table, sizeof cut);
  cut[3] = selftest_table[cases];
  cut[4].expect[0] ^= 1;
  EXPECT_EQ(selftest_run(cut), 0);
  cut[2].expect[0] ^= 1;
  EXPECT_EQ(selftest_run(cut), -1);
}

// The program with its n-th allocation made to fail: the first n whose run
// ends with status 2 is the self-test's first context.
class KeyhashSelftestGate : public KeyhashFiles {
 protected:
  static RunOptions failing_allocation(int n) {
    RunOptions o;
    o.argv0 = "keyhash";
    o.env = {"KEYHASH_FAIL_MALLOC=" + std::to_string(n)};
    return o;
  }
  // The number of the first allocation whose failure fails the self-test
  // under args, or -1.
  static int selftest_allocation(const std::vector<std::string> &args) {
    for (int n = 0; n < 20; n++)
      if (run_program(KEYHASH_FAILALLOC_PATH, args, failing_allocation(n)).status == 2) return n;
    return -1;
  }
};

// A failed self-test stops the program with status 2 before it reads
// anything: standard input (a file whose offset the parent shares) stays
// unread, no file is opened (a missing one would be reported), and a check
// opens neither its list nor the files in it.  The control run moves the
// offset.
TEST_F(KeyhashSelftestGate, FailedSelfTestOpensNoInput) {
  const std::string message = "keyhash: fatal error: self-test failed\n";
  const std::string input = scratch_file("selftest-input", "some input");
  const std::string key_file = scratch_file("selftest-key", "k");

  const int at = selftest_allocation({"k"});
  ASSERT_GE(at, 0) << "no allocation failure fails the self-test";
  setenv("KEYHASH_FAIL_MALLOC", std::to_string(at).c_str(), 1);
  vornkit::test::SpawnOptions on_input;
  on_input.stdin_fd = open(input.c_str(), O_RDONLY);
  ASSERT_GE(on_input.stdin_fd, 0);
  const Spawned r = spawn(KEYHASH_FAILALLOC_PATH, {"k"}, on_input);
  unsetenv("KEYHASH_FAIL_MALLOC");
  const std::string path = KEYHASH_FAILALLOC_PATH;
  EXPECT_EQ(r.out, path.substr(path.rfind('/') + 1) + ": fatal error: self-test failed\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(lseek(on_input.stdin_fd, 0, SEEK_CUR), 0);
  close(on_input.stdin_fd);

  const std::vector<std::vector<std::string>> runs = {
      {"k", missing, file_a},
      {"--check", "--key-file", key_file, missing},
  };
  for (const auto &args : runs) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const int n = selftest_allocation(args);
    ASSERT_GE(n, 0);
    const RunResult failed = run_program(KEYHASH_FAILALLOC_PATH, args, failing_allocation(n));
    EXPECT_EQ(failed.out, "");
    EXPECT_EQ(failed.err, message);
  }

  // The key comes first: a key file that cannot be read is reported as
  // such, before the self-test; and the self-test runs only once there is
  // a key, never before --version or --help.
  EXPECT_EQ(selftest_allocation({"--key-file", missing, file_a}), -1);
  EXPECT_EQ(selftest_allocation({"--binary"}), -1);
  EXPECT_EQ(selftest_allocation({"--version"}), -1);
  EXPECT_EQ(selftest_allocation({"--help"}), -1);

  vornkit::test::SpawnOptions control;
  control.stdin_fd = open(input.c_str(), O_RDONLY);
  const Spawned good = spawn(keyhash, {"k"}, control);
  EXPECT_EQ(good.out, hex_hmac("k", "some input") + "\n");
  EXPECT_EQ(good.status, 0);
  EXPECT_GT(lseek(control.stdin_fd, 0, SEEK_CUR), 0);
  close(control.stdin_fd);
}

}  // namespace
}  // namespace keyhash_test
