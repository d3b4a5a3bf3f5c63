// How keyhash's runner shares items out among its workers: a worker
// takes a further item beside those it holds only while more are left
// than the free workers could take and while it holds less than its
// share, so a few items are spread first and many are shared out evenly.
#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "jobs_harness.h"

using jobs_harness::run;
using jobs_harness::up_to;

namespace {

// A worker that finds the next item free takes it too, and both finish
// as if each had been done alone.
TEST(Jobs, WorkersTakeTwoAtOnce) {
  run r(16);
  r.delays = {100, 700, 300};
  EXPECT_TRUE(r.go(2, 200, true));
  EXPECT_EQ(r.turns, up_to(200));
  EXPECT_GT(r.pairs.load(), 0u);
  EXPECT_LE(r.most_busy.load(), 4);
}

// A few items are spread over the workers before any worker takes two:
// with five items coming and four workers, at most one worker takes two,
// and the others one each, all four at work at once.
// Each item's work waits (up to two seconds) for four to be under way,
// and so does the first turn.
TEST(Jobs, FewItemsAreSpreadBeforeAnyIsPaired) {
  run r(16);
  r.ahead_waits_for_busy = 4;
  r.first_turn_waits_for = 4;
  r.width = 2;
  r.announce = true;
  EXPECT_TRUE(r.go(4, 5));
  EXPECT_EQ(r.turns, up_to(5));
  EXPECT_LE(r.pairs.load(), 1u);
  EXPECT_EQ(r.most_busy.load(), 4);
}

// A worker takes a further item only while every other worker could
// still take as many as it holds: eight items coming for four workers
// that would each hold sixteen, and none holds more than two at once,
// whichever starts first.
TEST(Jobs, FurtherItemsLeaveEveryOtherWorkerAsMany) {
  run r(16);
  r.width = 16;
  r.delays = {3000};
  r.announce = true;
  EXPECT_TRUE(r.go(4, 8));
  EXPECT_EQ(r.turns, up_to(8));
  EXPECT_LE(r.most_held.load(), 2u);
}

// Many items coming are shared out evenly, however late a worker starts:
// sixty for four workers that would each hold twenty, and each holds its
// fifteen (one may lose one to the first turn), where taking while more
// are left than the others could take would give the first worker fifteen
// and the last a handful.  The workers start only once every item is in,
// and each item's work waits for all four to be under way.
TEST(Jobs, ManyItemsAreSharedEvenly) {
  run r(64);
  r.width = 20;
  r.announce = true;
  r.ahead_waits_for_busy = 4;
  r.start_after_handing_in = true;
  r.pauses.assign(60, 0);
  r.pauses[59] = 50000;
  EXPECT_TRUE(r.go(4, 60));
  EXPECT_EQ(r.turns, up_to(60));
  ASSERT_FALSE(r.batches.empty());
  EXPECT_GE(*std::min_element(r.batches.begin(), r.batches.end()), 14u);
  EXPECT_EQ(r.most_held.load(), 15u);
}

// The share follows the items not yet ended: sixty items, all ended
// before sixty more come, leave each worker a share of the second sixty
// alone, never more than fifteen at once.
TEST(Jobs, SharesCountOnlyTheItemsNotEnded) {
  run r(64);
  r.width = 20;
  r.pauses.assign(120, 0);
  r.pauses[59] = 100000;
  EXPECT_TRUE(r.go(4, 120));
  EXPECT_EQ(r.turns, up_to(120));
  EXPECT_LE(r.most_held.load(), 15u);
}

}  // namespace
