// The runner's test harness: one run of items handed in to jobs_start's
// workers, the work of each a while of sleep, and a record of the turns,
// the threads and what each worker held at once.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "jobs.h"

namespace jobs_harness {

// One run's items and what happened to them.  The slot holds the item's
// number; the work of an item is a random while of sleep, done by ahead
// except for the items in `at_turn`, which it declines, and turn records
// the order and ends the run at `stop_at`.
struct run {
  std::vector<size_t> slot_item;
  std::set<size_t> at_turn;
  size_t stop_at = SIZE_MAX;
  bool ahead_waits_for_stop = false;  // ahead spins on its work until the run ends
  int ahead_waits_for_busy = 0;       // ahead waits (up to 2 s) for this many at once

  std::mutex m;
  std::vector<size_t> turns;
  std::vector<bool> turn_saw_done;
  std::set<std::thread::id> threads;
  std::atomic<int> busy{0}, most_busy{0};
  std::atomic<size_t> aheads{0};
  std::vector<unsigned> delays;
  size_t first_turn_waits_for = 0;       // the first turn waits for this many aheads
  size_t first_turn_waits_for_done = 0;  // and for this many later items done ahead
  std::atomic<size_t> later_done{0};
  // The work of item 1 waits for this to be set (by another hook).
  std::atomic<bool> *item_1_waits_for = nullptr;
  size_t aheads_at_first_turn = 0;  // and found this many
  std::vector<unsigned> pauses;     // microseconds after handing in item i
  // Times each item's work was done, ahead or at its turn: once each.
  std::vector<std::atomic<int>> work = std::vector<std::atomic<int>>(1000);

  explicit run(size_t slots) : slot_item(slots) {}

  static bool ahead(void *ctx, size_t slot, const std::atomic<bool> &stop) {
    auto *r = static_cast<run *>(ctx);
    const size_t item = r->slot_item[slot];
    r->aheads++;
    const int now = ++r->busy;
    int most = r->most_busy.load();
    while (now > most && !r->most_busy.compare_exchange_weak(most, now)) {
    }
    {
      std::lock_guard<std::mutex> g(r->m);
      r->threads.insert(std::this_thread::get_id());
    }
    const bool does = r->at_turn.count(item) == 0;
    if (does) r->work[item]++;
    for (int i = 0; i < 2000 && r->most_busy.load() < r->ahead_waits_for_busy; i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (r->ahead_waits_for_stop && does)
      while (!stop.load()) std::this_thread::yield();
    else if (does && !r->delays.empty())
      std::this_thread::sleep_for(std::chrono::microseconds(r->delays[item % r->delays.size()]));
    for (int i = 0;
         item == 1 && r->item_1_waits_for != nullptr && !r->item_1_waits_for->load() && i < 10000;
         i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (does && item > 0) r->later_done++;
    r->busy--;
    return does;
  }

  // An item not done ahead takes its time at its turn instead.
  static bool turn(void *ctx, size_t slot, bool done_ahead) {
    auto *r = static_cast<run *>(ctx);
    const size_t item = r->slot_item[slot];
    for (int i = 0; item == 0 && r->aheads.load() < r->first_turn_waits_for && i < 2000; i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (int i = 0; item == 0 && r->later_done.load() < r->first_turn_waits_for_done && i < 10000;
         i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (item == 0) r->aheads_at_first_turn = r->aheads.load();
    if (!done_ahead) r->work[item]++;
    if (!done_ahead && !r->delays.empty())
      std::this_thread::sleep_for(std::chrono::microseconds(r->delays[item % r->delays.size()]));
    std::lock_guard<std::mutex> g(r->m);
    r->turns.push_back(item);
    r->turn_saw_done.push_back(done_ahead);
    return item != r->stop_at;
  }

  // A worker's hook: takes up to `width` items, then does the work of
  // each, one after the other, and counts the times it held more than one.
  size_t width = 1;
  std::atomic<size_t> pairs{0}, most_held{0};
  std::vector<size_t> batches;  // the items each worker held at once, batch by batch
  static void take_and_work(void *ctx, job_worker &w, const std::atomic<bool> &stop) {
    auto *r = static_cast<run *>(ctx);
    for (;;) {
      std::vector<size_t> held;
      for (job_taken t; held.size() < r->width && (t = jobs_take(w)).slot != jobs_none;)
        held.push_back(t.slot);
      if (held.empty()) return;
      {
        std::lock_guard<std::mutex> g(r->m);
        r->batches.push_back(held.size());
      }
      if (held.size() > 1) r->pairs++;
      for (size_t most = r->most_held.load();
           held.size() > most && !r->most_held.compare_exchange_weak(most, held.size());) {
      }
      for (const size_t slot : held) jobs_end(w, slot, ahead(ctx, slot, stop));
    }
  }

  // Threads started, counted as each starts, unless a test counts them.
  std::atomic<int> starts{0};
  std::atomic<bool> handed_in{false};
  bool start_after_handing_in = false;  // workers wait (up to 2 s) for every item
  static void count_start(void *ctx) {
    auto *r = static_cast<run *>(ctx);
    r->starts++;
    for (int i = 0; i < 2000 && r->start_after_handing_in && !r->handed_in.load(); i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  job_ops ops(void (*before_wait)(void *) = nullptr, void (*worker_start)(void *) = count_start) {
    return {this, take_and_work, turn, nullptr, worker_start, before_wait};
  }

  // Hands in items 0 to n - 1, said to be coming if `announce`, the
  // workers taking two at once where they can if `paired` (else `width`);
  // returns what jobs_finish said.
  bool announce = false;
  bool go(unsigned workers, size_t n, bool paired = false) {
    if (paired) width = 2;
    jobs *j = jobs_start(workers, slot_item.size(), ops());
    EXPECT_NE(j, nullptr);
    if (j == nullptr) return false;
    if (announce) jobs_expect(j, n);
    for (size_t i = 0; i < n; i++) {
      const size_t slot = jobs_slot(j);
      if (slot == jobs_stopped) break;
      EXPECT_LT(slot, slot_item.size());
      slot_item[slot] = i;
      jobs_submit(j);
      if (i + 1 == n) handed_in = true;
      if (i < pauses.size()) std::this_thread::sleep_for(std::chrono::microseconds(pauses[i]));
    }
    return jobs_finish(j);
  }
};

inline std::vector<size_t> up_to(size_t n) {
  std::vector<size_t> v(n);
  for (size_t i = 0; i < n; i++) v[i] = i;
  return v;
}

}  // namespace jobs_harness
