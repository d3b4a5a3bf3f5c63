// keyhash's named inputs apart from the runner: the count of --jobs, and
// the progress line's text and counts, the bytes of files hashed in lanes
// among them.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "inputs.h"
#include "progress.h"
#include "reference_digest.h"
#include "run_program.h"
#include "test_bytes.h"

namespace {

// The count of --jobs: a count past the most is the most, however many
// digits it has, never what is left of it after an overflow.
TEST(Jobs, CountsPastTheMostAreTheMost) {
  const struct {
    const char *text;
    unsigned jobs;
  } cases[] = {
      {"1", 1},
      {"1024", 1024},
      {"1025", jobs_max},
      {"4294967297", jobs_max},            // 2^32 + 1
      {"18446744073709551617", jobs_max},  // 2^64 + 1
  };
  for (const auto &c : cases) {
    unsigned jobs = 0;
    EXPECT_TRUE(parse_jobs(c.text, jobs)) << c.text;
    EXPECT_EQ(jobs, c.jobs) << c.text;
  }
}

// The progress line's text: sizes in the largest binary unit below 1024,
// the rate from the bytes and the time so far, the time left from the
// bytes still to hash, and the whole cut to the width.
TEST(Progress, LineText) {
  const std::uint64_t MiB = 1024 * 1024;
  struct {
    unsigned width;
    std::uint64_t files_done, files_total, bytes_done, bytes_total;
    double seconds;
    const char *line;
  } const cases[] = {
      {79, 0, 3, 0, 0, 0.0, "0/3 files, 0 B of 0 B, 0 B/s"},
      {79, 3, 10, 3 * MiB / 2, 12 * MiB, 1.0,
       "3/10 files, 1.5 MiB of 12.0 MiB, 1.5 MiB/s, 0:07 left"},
      {79, 1, 2, 1000, 2000, 0.5, "1/2 files, 1000 B of 2.0 KiB, 2.0 KiB/s, 0:01 left"},
      {79, 5, 9, 1024 * MiB, 200 * 1024 * MiB, 2.0,
       "5/9 files, 1.0 GiB of 200.0 GiB, 512.0 MiB/s, 6:38 left"},
      {79, 7, 7, 5000, 5000, 1.0, "7/7 files, 4.9 KiB of 4.9 KiB, 4.9 KiB/s, 0:00 left"},
      {20, 3, 10, 3 * MiB / 2, 12 * MiB, 1.0, "3/10 files, 1.5 MiB "},
      {0, 3, 10, 0, 0, 1.0, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    char out[256];
    progress_format(out, c.width, c.files_done, c.files_total, c.bytes_done, c.bytes_total,
                    c.seconds);
    EXPECT_STREQ(out, c.line);
  }
}

// The count of bytes hashed, from any number of threads at once.
TEST(Progress, BytesFromManyThreads) {
  const std::uint64_t before = progress_bytes();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++)
    threads.emplace_back([] {
      for (int i = 0; i < 1000; i++) progress_add_bytes(3);
    });
  for (auto &t : threads) t.join();
  EXPECT_EQ(progress_bytes() - before, 12000u);
}

// The bytes of files hashed in the workers' lanes count in the progress
// line's total as those of the turns do: every byte of every file once.
TEST(Progress, BytesHashedInLanesAreCounted) {
  std::vector<std::string> names;
  std::uint64_t total = 0;
  for (int i = 0; i < 12; i++) {
    const size_t size = 300000 + 1000 * static_cast<size_t>(i);
    names.push_back(vornkit::test::scratch_file("progress-" + std::to_string(i),
                                                vornkit::test::pattern(size, i)));
    total += size;
  }
  struct seen {
    std::vector<std::string> digests;
    static bool report(void *ctx, const char *, const unsigned char (&)[digest_size],
                       const input_result &result) {
      static_cast<seen *>(ctx)->digests.push_back(vornkit::test::hex(result.digest, digest_size));
      return result.failure == input_failure::none;
    }
  } s;
  const std::uint64_t before = progress_bytes();
  input_options options;
  options.jobs = 3;
  inputs *q =
      inputs_start({reinterpret_cast<const unsigned char *>("k"), 1}, options, seen::report, &s);
  ASSERT_NE(q, nullptr);
  const unsigned char none[digest_size] = {};
  for (const std::string &name : names) ASSERT_TRUE(inputs_add(q, name.c_str(), none));
  EXPECT_TRUE(inputs_finish(q));
  EXPECT_EQ(progress_bytes() - before, total);
  ASSERT_EQ(s.digests.size(), names.size());
  for (size_t i = 0; i < names.size(); i++)
    EXPECT_EQ(s.digests[i], vornkit::test::hex_hmac("k", vornkit::test::read_file(names[i])));
}

}  // namespace
