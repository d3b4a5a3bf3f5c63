// The second input of a pair handed to a worker with nothing to do: the
// two inputs read side by side stop between two pieces with the second's
// offset where its rest begins, and the runner gives the second item to a
// worker that asks, once nothing is left to take; a worker that cannot
// take it over leaves it with the pair, and one that asks too late goes
// on without it.  Each item's work is done once, and the turns keep their
// order.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "jobs.h"
#include "keyhash.h"
#include "reader.h"
#include "reference_digest.h"
#include "run_program.h"
#include "test_bytes.h"

namespace {

using vornkit::test::hex;
using vornkit::test::hex_hmac;
using vornkit::test::pattern;
using vornkit::test::scratch_file;

// A handoff that is asked at every step and hands the second input over
// at the first, or refuses to: the offset it leaves and the closes seen.
struct test_handoff {
  int fd_b;
  bool goes;
  off_t offset = -1;
  int closes = 0;
  static bool asked(void *) { return true; }
  static bool give(void *ctx) {
    auto *t = static_cast<test_handoff *>(ctx);
    if (!t->goes) return false;
    t->offset = lseek(t->fd_b, 0, SEEK_CUR);
    return true;
  }
  static void close(void *ctx) { static_cast<test_handoff *>(ctx)->closes++; }
};

// Two files hashed side by side through a test handoff, stopped from the
// start or not: the descriptors, the contexts and what the call said.
struct pair_run {
  std::vector<unsigned char> buffer = std::vector<unsigned char>(128 * 1024);
  int fd_a, fd_b;
  keyhash_context_t hd_a = _vorn_keyhash_new("k", 1), hd_b = _vorn_keyhash_new("k", 1);
  test_handoff t;
  int error_a = -1, error_b = -1;
  bool gone;

  pair_run(const std::string &file_a, const std::string &file_b, bool goes, bool stopped)
      : fd_a(open(file_a.c_str(), O_RDONLY)), fd_b(open(file_b.c_str(), O_RDONLY)), t{fd_b, goes} {
    const std::atomic<bool> stop{stopped};
    const second_handoff handoff{&t, test_handoff::asked, test_handoff::give, test_handoff::close};
    gone = hash_two_fds_with(fd_a, hd_a, fd_b, hd_b, buffer.data(), buffer.size(), stop, &handoff,
                             error_a, error_b);
  }
  ~pair_run() {
    if (hd_a != nullptr) _vorn_keyhash_release(hd_a);
    if (hd_b != nullptr) _vorn_keyhash_release(hd_b);
    close(fd_a);
    close(fd_b);
  }
  std::string digest(keyhash_context_t &hd) {
    std::string d = hex(_vorn_keyhash_finalize(hd, nullptr), 32);
    _vorn_keyhash_release(hd);
    hd = nullptr;
    return d;
  }
};

// Handed over after the first step, the second input goes on elsewhere
// from its descriptor's offset, a piece's worth in; refused, both are
// hashed to their ends here, and the end of the shorter closes the offer.
TEST(PairHandoff, SecondInputGoesOnFromWhereItStopped) {
  const std::string a = pattern(3 * 1024 * 1024 + 5, 1), b = pattern(5 * 1024 * 1024 + 7, 2);
  const std::string file_a = scratch_file("a", a), file_b = scratch_file("b", b);
  for (const bool goes : {true, false}) {
    SCOPED_TRACE(goes ? "handed over" : "refused");
    pair_run r(file_a, file_b, goes, false);
    EXPECT_EQ(r.gone, goes);
    EXPECT_EQ(r.error_a, 0);
    EXPECT_EQ(r.digest(r.hd_a), hex_hmac("k", a));
    if (goes) {
      EXPECT_EQ(r.t.offset, 64 * 1024);
      EXPECT_EQ(r.t.closes, 0);
      const int rest = open(file_b.c_str(), O_RDONLY);
      ASSERT_GE(rest, 0);
      ASSERT_EQ(lseek(rest, r.t.offset, SEEK_SET), r.t.offset);
      const std::atomic<bool> stop{false};
      EXPECT_EQ(hash_fd_with(rest, r.hd_b, r.buffer.data(), r.buffer.size(), stop), 0);
      close(rest);
    } else {
      EXPECT_EQ(r.error_b, 0);
      EXPECT_EQ(r.t.closes, 1);
    }
    EXPECT_EQ(r.digest(r.hd_b), hex_hmac("k", b));
  }
}

// A run that has ended stops both inputs, the second kept where it is.
TEST(PairHandoff, StopEndsBothInputsHere) {
  pair_run r(scratch_file("a", pattern(300000, 3)), scratch_file("b", pattern(300000, 4)), true,
             true);
  EXPECT_FALSE(r.gone);
  EXPECT_EQ(r.error_a, ECANCELED);
  EXPECT_EQ(r.error_b, ECANCELED);
  EXPECT_EQ(r.t.offset, -1);
}

// Three items, two workers: one takes the first two as a pair and waits
// (up to two seconds) to be asked for the second, then gives it once; the
// other does the third and then asks.  The run ends only once the pair
// has begun, so that no turn takes the first item.  `looks`: the pair
// looks at its share at all; `adopts`: the asking worker can take the
// item over.
struct handing {
  bool looks = true, adopts = true;
  std::vector<size_t> slot_item = std::vector<size_t>(8);
  std::atomic<int> work[3] = {};
  std::mutex m;
  std::vector<size_t> turns;
  std::vector<bool> turn_saw_done;
  std::thread::id pair_thread, rest_thread;
  std::atomic<bool> paired{false};
  std::atomic<int> adopted{0}, rests{0}, gave{0};

  static bool ahead(void *ctx, size_t slot, const std::atomic<bool> &) {
    auto *h = static_cast<handing *>(ctx);
    h->work[h->slot_item[slot]]++;
    return true;
  }
  static void pair(void *ctx, size_t a, size_t b, const std::atomic<bool> &, job_share *share,
                   bool &did_a, bool &did_b) {
    auto *h = static_cast<handing *>(ctx);
    h->pair_thread = std::this_thread::get_id();
    h->paired = true;
    bool gone = false;
    for (int i = 0; h->looks && i < 2000; i++) {
      if (jobs_share_asked(share)) {
        gone = jobs_share_give(share);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!h->looks) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    h->gave += gone;
    h->work[h->slot_item[a]]++;
    did_a = true;
    did_b = false;
    if (!gone) {
      h->work[h->slot_item[b]]++;
      did_b = true;
    }
  }
  static bool adopt(void *ctx, size_t) {
    auto *h = static_cast<handing *>(ctx);
    h->adopted++;
    return h->adopts;
  }
  static bool rest(void *ctx, size_t slot, const std::atomic<bool> &) {
    auto *h = static_cast<handing *>(ctx);
    h->rest_thread = std::this_thread::get_id();
    h->rests++;
    h->work[h->slot_item[slot]]++;
    return true;
  }
  static bool turn(void *ctx, size_t slot, bool done_ahead) {
    auto *h = static_cast<handing *>(ctx);
    std::lock_guard<std::mutex> g(h->m);
    h->turns.push_back(h->slot_item[slot]);
    h->turn_saw_done.push_back(done_ahead);
    if (!done_ahead) h->work[h->slot_item[slot]]++;
    return true;
  }

  void go() {
    const job_ops ops{this, ahead, turn, pair, adopt, rest, nullptr, nullptr};
    jobs *j = jobs_start(2, slot_item.size(), ops);
    ASSERT_NE(j, nullptr);
    jobs_expect(j, 3);
    for (size_t i = 0; i < 3; i++) {
      slot_item[jobs_slot(j)] = i;
      jobs_submit(j);
    }
    for (int i = 0; i < 2000 && !paired.load(); i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(paired.load());
    EXPECT_TRUE(jobs_finish(j));
    EXPECT_EQ(turns, (std::vector<size_t>{0, 1, 2}));
    for (int i = 0; i < 3; i++) EXPECT_EQ(work[i].load(), 1) << i;
  }
};

// Taken over on the asking worker's thread; refused by it, left with the
// pair; asked for by a worker the pair never answers, kept by the pair.
TEST(PairHandoff, IdleWorkerTakesTheSecondItemOver) {
  const struct {
    const char *what;
    bool looks, adopts;
    int gave, adopted, rests;
  } cases[] = {
      {"taken over", true, true, 1, 1, 1},
      {"cannot be taken over", true, false, 0, 1, 0},
      {"asked too late", false, true, 0, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    handing h;
    h.looks = c.looks;
    h.adopts = c.adopts;
    h.go();
    EXPECT_EQ(h.gave.load(), c.gave);
    EXPECT_EQ(h.adopted.load(), c.adopted);
    EXPECT_EQ(h.rests.load(), c.rests);
    if (c.rests > 0) {
      EXPECT_NE(h.rest_thread, h.pair_thread);
    }
    EXPECT_EQ(h.turn_saw_done, (std::vector<bool>{true, true, true}));
  }
}

}  // namespace
