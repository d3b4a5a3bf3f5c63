// keyhash's ordered concurrent runner on its own: turns in the order the
// items came whatever order the workers finish in, the work of a declined
// item left to its turn, a turn that ends the run, and the bounds on
// threads, slots and CPUs.
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "jobs_harness.h"

using jobs_harness::run;
using jobs_harness::up_to;

namespace {

// Items finish in a random order on the workers; the turns still come in
// the order the items were handed in, each after its work, for every
// count of workers and of slots, with workers taking one item at a time
// and two.
TEST(Jobs, TurnsComeInOrder) {
  std::mt19937 random(20);
  for (const unsigned workers : {0u, 1u, 2u, 3u, 8u})
    for (const size_t slots : {size_t{1}, size_t{2}, size_t{5}, size_t{64}})
      for (const bool paired : {false, true}) {
        SCOPED_TRACE(std::to_string(workers) + " workers, " + std::to_string(slots) + " slots" +
                     (paired ? ", two at once" : ""));
        run r(slots);
        for (int i = 0; i < 37; i++) r.delays.push_back(random() % 300);
        r.at_turn = {0, 5, 6, 40, 99};
        EXPECT_TRUE(r.go(workers, 100, paired));
        EXPECT_EQ(r.turns, up_to(100));
        for (size_t i = 0; i < 100; i++) EXPECT_EQ(r.work[i].load(), 1) << i;
        for (size_t i = 0; i < r.turns.size(); i++) {
          // An item ahead declined, or that no worker took in time, is left
          // whole to its turn; one a worker did is not done again.
          if (r.at_turn.count(i) != 0) {
            EXPECT_FALSE(r.turn_saw_done[i]) << i;
          }
        }
        if (workers == 0) {
          EXPECT_EQ(r.aheads.load(), 0u);
        }
        // With room for a few items, the workers take some of them (the
        // turns take those that no worker has reached, as a slow start of
        // the threads on a busy machine leaves them).
        if (workers > 0 && slots >= 5) {
          EXPECT_GT(r.aheads.load(), 0u);
        }
        if (!paired) {
          EXPECT_EQ(r.pairs.load(), 0u);
        }
      }
}

// A turn that ends the run: no later item's turn comes, the slot for the
// next item is refused, and the work still going on ahead is told to
// stop, so the end does not wait for it.
TEST(Jobs, TurnThatFailsEndsTheRun) {
  for (const unsigned workers : {0u, 1u, 4u}) {
    SCOPED_TRACE(workers);
    run r(8);
    r.stop_at = 3;
    EXPECT_FALSE(r.go(workers, 50));
    EXPECT_EQ(r.turns, up_to(4));
  }
  run r(8);
  r.stop_at = 0;
  r.at_turn = {0};
  r.ahead_waits_for_stop = true;
  EXPECT_FALSE(r.go(4, 50));
  EXPECT_EQ(r.turns, std::vector<size_t>{0});
}

// While a turn takes its time, the workers go through every other item in
// the slots, each taken once.
TEST(Jobs, WorkersGoThroughTheSlotsWhileATurnWaits) {
  for (const bool paired : {false, true}) {
    SCOPED_TRACE(paired ? "two at once" : "one at a time");
    run r(16);
    r.delays = {200};
    r.first_turn_waits_for = 15;
    r.at_turn = {0};
    EXPECT_TRUE(r.go(4, 40, paired));
    EXPECT_EQ(r.turns, up_to(40));
    EXPECT_GE(r.aheads.load(), 15u);
    EXPECT_LE(r.aheads.load(), 40u);
  }
  // The first item takes long ahead: the handing does not stop at its
  // unfinished turn while slots are free, so the other fifteen slots are
  // worked on by the time that turn comes.
  run r(16);
  r.delays.assign(40, 100);
  r.delays[0] = 20000;
  r.first_turn_waits_for = 15;
  EXPECT_TRUE(r.go(4, 40));
  EXPECT_EQ(r.turns, up_to(40));
  EXPECT_GE(r.aheads_at_first_turn, 15u);
}

// A few quick items come slowly, then many long ones at once: the first
// workers find nothing more and fall asleep, which keeps no other from
// starting, so every worker asked for gets to work on the long ones, one
// item at a time and two.
TEST(Jobs, EveryWorkerStartsWhenEarlierOnesSleep) {
  for (const bool paired : {false, true}) {
    SCOPED_TRACE(paired ? "two at once" : "one at a time");
    run r(64);
    r.delays = {0, 0, 0, 0};
    r.delays.resize(30, 20000);
    r.pauses = {2000, 2000, 2000, 2000};
    EXPECT_TRUE(r.go(6, 30, paired));
    EXPECT_EQ(r.turns, up_to(30));
    EXPECT_EQ(r.threads.size(), 6u);
  }
}

// Items still untaken when the last one has been handed in get workers
// of their own, up to the count asked for: a turn that waits for one
// worker's item starts another for the next, so that two long items are
// not done one after the other.  Each item's work here waits (up to two
// seconds) for a second one to be under way.
TEST(Jobs, ItemsLeftAtTheEndGetWorkersOfTheirOwn) {
  run r(8);
  r.ahead_waits_for_busy = 2;
  jobs *j = jobs_start(2, 8, r.ops());
  ASSERT_NE(j, nullptr);
  for (size_t i = 0; i < 2; i++) {
    r.slot_item[jobs_slot(j)] = i;
    jobs_submit(j);
  }
  // The first worker is on the first item before the turns begin.
  for (int i = 0; i < 2000 && r.aheads.load() == 0; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(jobs_finish(j));
  EXPECT_EQ(r.turns, up_to(2));
  EXPECT_EQ(r.aheads.load(), 2u);
  EXPECT_EQ(r.most_busy.load(), 2);
}

// The hook before a turn waits: without workers, before every turn (each
// does its own work); with workers, before a turn finds its item still
// being worked on (item 1's work goes on until the hook has run); never
// once every item was done ahead by the time its turn came.
TEST(Jobs, BeforeWaitRunsWhenATurnMustWait) {
  struct counted : run {
    using run::run;
    std::atomic<int> waits{0};
    std::atomic<bool> waited{false};
    static void before_wait(void *ctx) {
      auto *r = static_cast<counted *>(ctx);
      r->waits++;
      r->waited = true;
    }
    bool go_counted(unsigned workers, size_t n) {
      jobs *j = jobs_start(workers, slot_item.size(), ops(before_wait));
      if (j == nullptr) return false;
      if (announce) jobs_expect(j, n);
      for (size_t i = 0; i < n; i++) {
        const size_t slot = jobs_slot(j);
        if (slot == jobs_stopped) break;
        slot_item[slot] = i;
        jobs_submit(j);
      }
      return jobs_finish(j);
    }
  };
  {
    counted r(4);
    EXPECT_TRUE(r.go_counted(0, 10));
    EXPECT_EQ(r.waits.load(), 10);
  }
  {
    counted r(8);
    r.item_1_waits_for = &r.waited;
    EXPECT_TRUE(r.go_counted(2, 8));
    EXPECT_EQ(r.turns, up_to(8));
    EXPECT_GE(r.waits.load(), 1);
  }
  {
    // Every later item done ahead before the first turn goes on: no later
    // turn waits.  The items are announced, so that the last one wakes the
    // workers that ran out of items and slept while the others came: the
    // first turn may run as the last item goes in, and holds the handing
    // thread, which wakes workers only a batch at a time or when a turn
    // waits.
    counted r(16);
    r.announce = true;
    r.first_turn_waits_for_done = 7;
    EXPECT_TRUE(r.go_counted(4, 8));
    EXPECT_EQ(r.turns, up_to(8));
    EXPECT_EQ(r.later_done.load(), 7u);
    EXPECT_LE(r.waits.load(), 1);  // the first turn's, before it waits for them
  }
}

// The workers may run on every CPU the process may run on, with as many
// workers as CPUs and with another count: the scheduler places them.
TEST(Jobs, WorkersMayRunOnEveryCpuOfTheProcess) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  if (CPU_COUNT(&all) < 2) GTEST_SKIP() << "needs two CPUs";
  cpu_set_t two;
  CPU_ZERO(&two);
  for (int cpu = 0, n = 0; n < 2; cpu++)
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &two);
      n++;
    }
  ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
  struct placed : run {
    using run::run;
    std::vector<cpu_set_t> sets;
    static void worker_start(void *ctx) {
      auto *r = static_cast<placed *>(ctx);
      cpu_set_t set;
      sched_getaffinity(0, sizeof set, &set);
      std::lock_guard<std::mutex> g(r->m);
      r->sets.push_back(set);
    }
    void go_placed(unsigned workers, size_t n) {
      jobs *j = jobs_start(workers, slot_item.size(), ops(nullptr, worker_start));
      ASSERT_NE(j, nullptr);
      for (size_t i = 0; i < n; i++) {
        slot_item[jobs_slot(j)] = i;
        jobs_submit(j);
      }
      EXPECT_TRUE(jobs_finish(j));
    }
  };
  for (const unsigned workers : {2u, 3u}) {
    SCOPED_TRACE(workers);
    placed r(16);
    r.delays = {20000};
    r.go_placed(workers, 8);
    ASSERT_EQ(r.sets.size(), workers);
    for (const cpu_set_t &set : r.sets) EXPECT_TRUE(CPU_EQUAL(&set, &two));
  }
  // The handing thread keeps the process's CPUs.
  cpu_set_t mine;
  ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
  EXPECT_TRUE(CPU_EQUAL(&mine, &two));
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
}

// Never more threads than items, never more at work than workers, and
// never more items handed in and not finished than slots.
TEST(Jobs, BoundsOnThreadsAndSlots) {
  {
    run r(16);
    r.delays = {2000};
    EXPECT_TRUE(r.go(8, 3));
    EXPECT_LE(r.threads.size(), 3u);
    EXPECT_LE(r.starts.load(), 3);
    EXPECT_EQ(r.turns, up_to(3));
  }
  {
    // Two items are enough for a worker: one takes the second while the
    // first is worked on, by the first one's turn or by a second worker
    // that the turn starts when a worker has the first.
    run r(16);
    r.delays = {50000};
    EXPECT_TRUE(r.go(8, 2));
    EXPECT_GE(r.threads.size(), 1u);
    EXPECT_LE(r.threads.size(), 2u);
    EXPECT_EQ(r.turns, up_to(2));
    EXPECT_TRUE(r.turn_saw_done[1]);
  }
  {
    // Items handed in one at a time, each one's turn over before the next
    // comes: never two waiting, so no thread is started for any.
    run r(16);
    jobs *j = jobs_start(8, 16, r.ops());
    ASSERT_NE(j, nullptr);
    for (size_t i = 0; i < 5; i++) {
      r.slot_item[jobs_slot(j)] = i;
      jobs_submit(j);
      EXPECT_TRUE(jobs_drain(j));
    }
    EXPECT_TRUE(jobs_finish(j));
    EXPECT_EQ(r.turns, up_to(5));
    EXPECT_EQ(r.aheads.load(), 0u);
  }
  {
    run r(64);
    r.delays = {500, 100, 900};
    EXPECT_TRUE(r.go(3, 60));
    EXPECT_LE(r.most_busy.load(), 3);
    EXPECT_LE(r.threads.size(), 3u);
  }
  {
    // With two slots, item i + 2 cannot be handed in before the turn of
    // item i: the item numbers in the slots at a turn stay within two.
    run r(2);
    r.delays = {300, 10};
    EXPECT_TRUE(r.go(4, 40));
    EXPECT_EQ(r.turns, up_to(40));
    EXPECT_LE(r.most_busy.load(), 2);
  }
}

// The CPUs this process may run on, as its affinity says, not the
// machine's.
TEST(Jobs, CpusAreThoseOfTheAffinity) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(jobs_cpus(), static_cast<unsigned>(CPU_COUNT(&all)));
  int first = 0;
  while (!CPU_ISSET(first, &all)) first++;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(jobs_cpus(), 1u);
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
}

}  // namespace
