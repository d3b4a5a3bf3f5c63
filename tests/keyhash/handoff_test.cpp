// An item handed from the worker that holds it to a worker with nothing
// to do: the runner gives it to a worker that asks, once nothing is left
// to take; a worker that cannot take it over leaves it with its holder,
// and one that asks too late goes on without it.  Each item's work is
// done once, and the turns keep their order.  A file taken over is
// reopened by name only where the name still leads to the same file, its
// reading placed at the offset where the other worker stopped.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "file_lanes.h"
#include "jobs.h"
#include "keyhash.h"
#include "reference_digest.h"
#include "run_program.h"
#include "test_bytes.h"

namespace {

using vornkit::test::pattern;
using vornkit::test::scratch_file;

// Three items, two workers: one takes the first two at once and waits
// (up to two seconds) to be asked for one, then gives the second once;
// the other does the third and then asks.  The run ends only once the
// pair has begun, so that no turn takes the first item.  `looks`: the
// holder looks at the asking at all; `adopts`: the asking worker can take
// the item over.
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

  // The holder of two; the one an item was handed to does its rest; any
  // other does its one item.
  static void take_and_work(void *ctx, job_worker &w, const std::atomic<bool> &) {
    auto *h = static_cast<handing *>(ctx);
    std::vector<job_taken> held;
    for (job_taken t; held.size() < 2 && (t = jobs_take(w)).slot != jobs_none;) held.push_back(t);
    if (held.empty()) return;
    if (held[0].handed) {
      h->rest_thread = std::this_thread::get_id();
      h->rests++;
      h->work[h->slot_item[held[0].slot]]++;
      jobs_end(w, held[0].slot, true);
      return;
    }
    if (held.size() == 2) {
      h->pair_thread = std::this_thread::get_id();
      h->paired = true;
    }
    bool gone = false;
    for (int i = 0; held.size() == 2 && h->looks && i < 2000; i++) {
      if (jobs_asked(w)) {
        gone = jobs_give(w, held[1].slot);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (held.size() == 2 && !h->looks) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    h->gave += gone;
    for (size_t i = 0; i < held.size(); i++)
      if (i == 0 || !gone) {
        h->work[h->slot_item[held[i].slot]]++;
        jobs_end(w, held[i].slot, true);
      }
  }
  static bool adopt(void *ctx, size_t) {
    auto *h = static_cast<handing *>(ctx);
    h->adopted++;
    return h->adopts;
  }
  static bool turn(void *ctx, size_t slot, bool done_ahead) {
    auto *h = static_cast<handing *>(ctx);
    std::lock_guard<std::mutex> g(h->m);
    h->turns.push_back(h->slot_item[slot]);
    h->turn_saw_done.push_back(done_ahead);
    if (!done_ahead) h->work[h->slot_item[slot]]++;
    return true;
  }

  // Runs the three items; returns whether one worker held two (the
  // other may have taken the second first, and then neither does).
  bool go() {
    const job_ops ops{this, take_and_work, turn, adopt, nullptr, nullptr};
    jobs *j = jobs_start(2, slot_item.size(), ops);
    EXPECT_NE(j, nullptr);
    if (j == nullptr) return false;
    jobs_expect(j, 3);
    for (size_t i = 0; i < 3; i++) {
      slot_item[jobs_slot(j)] = i;
      jobs_submit(j);
    }
    for (int i = 0; i < 200 && !paired.load(); i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(jobs_finish(j));
    EXPECT_EQ(turns, (std::vector<size_t>{0, 1, 2}));
    for (int i = 0; i < 3; i++) EXPECT_EQ(work[i].load(), 1) << i;
    return paired.load();
  }
};

// Taken over on the asking worker's thread; refused by it, left with its
// holder; asked for by a worker the holder never answers, kept there.
TEST(LaneHandoff, IdleWorkerTakesAnItemOver) {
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
    std::unique_ptr<handing> run;
    for (int attempt = 0; attempt < 20 && run == nullptr; attempt++) {
      auto next = std::make_unique<handing>();
      next->looks = c.looks;
      next->adopts = c.adopts;
      if (next->go()) run = std::move(next);
    }
    ASSERT_NE(run, nullptr) << "no worker held two items in 20 runs";
    const handing &h = *run;
    EXPECT_EQ(h.gave.load(), c.gave);
    EXPECT_EQ(h.adopted.load(), c.adopted);
    EXPECT_EQ(h.rests.load(), c.rests);
    if (c.rests > 0) {
      EXPECT_NE(h.rest_thread, h.pair_thread);
    }
    EXPECT_EQ(h.turn_saw_done, (std::vector<bool>{true, true, true}));
  }
}

// A file taken over: reopened by name and placed at the offset where the
// other worker stopped, only while the name leads to the file that worker
// read; renamed over, removed or no longer a regular file, it is refused
// and stays with its holder.
TEST(LaneHandoff, FileIsTakenOverOnlyWhereItsNameStillLeads) {
  const std::string data = pattern(300000, 5);
  const std::string name = scratch_file("handed", data);
  const std::string other = scratch_file("handed-other", pattern(300000, 6));
  struct stat st;
  ASSERT_EQ(stat(name.c_str(), &st), 0);
  const struct {
    const char *what;
    void (*change)(const std::string &name, const std::string &other);
    bool taken;
  } cases[] = {
      {"unchanged", [](const std::string &, const std::string &) {}, true},
      {"renamed over",
       [](const std::string &n, const std::string &o) {
         ASSERT_EQ(rename(o.c_str(), n.c_str()), 0);
       },
       false},
      {"removed", [](const std::string &n, const std::string &) { unlink(n.c_str()); }, false},
      {"a directory now",
       [](const std::string &n, const std::string &) {
         unlink(n.c_str());
         mkdir(n.c_str(), 0755);
       },
       false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    rmdir(name.c_str());
    scratch_file("handed", data);
    scratch_file("handed-other", pattern(300000, 6));
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    c.change(name, other);
    std::string copy = name;
    input_slot s{};
    s.name = copy.data();
    s.rest = {nullptr, 70001, st.st_dev, st.st_ino, st.st_size, -1};
    EXPECT_EQ(take_over_input(s), c.taken);
    if (!c.taken) {
      EXPECT_EQ(s.rest.fd, -1);
      continue;
    }
    ASSERT_GE(s.rest.fd, 0);
    char byte = 0;
    EXPECT_EQ(read(s.rest.fd, &byte, 1), 1);
    EXPECT_EQ(byte, data[70001]);
    close(s.rest.fd);
  }
  rmdir(name.c_str());
}

}  // namespace
