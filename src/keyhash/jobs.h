// keyhash's ordered concurrent runner: items handed in one after the other,
// worked on ahead of their turn by a few threads where the caller allows,
// and finished one by one in the order they came, on the thread that
// hands them in.  It knows nothing of files or digests: the caller keeps
// each item in a slot of its own storage and does the work in two hooks.
#pragma once

#include <atomic>
#include <cstddef>

// A worker's two items at once, as its ahead_pair sees them: once nothing
// is left to take, a worker with nothing to do may ask for the second one
// (see jobs_share_give).
struct job_share;

struct job_ops {
  void *ctx;
  // On a worker thread, at most once per item and before its turn: does
  // the work of the item in slot ahead of its turn, if it may be done
  // then, and returns whether it did.  It should give up soon once stop
  // is set (the run has ended); its work is then thrown away.
  bool (*ahead)(void *ctx, size_t slot, const std::atomic<bool> &stop);
  // On the thread that hands the items in, in their order: finishes the
  // item in slot (done_ahead: whether ahead did its work; if not, all of
  // it is left to this call).  Returns false to end the run: no later
  // item's turn comes.
  bool (*turn)(void *ctx, size_t slot, bool done_ahead);
  // When not null, a worker that finds the next item free too takes both
  // at once and does them together here, as two calls of ahead would,
  // setting did_a and did_b as ahead returns; it does so only while items
  // outnumber the workers free to take them (see jobs_expect).  Between
  // steps of its work it may look at share to hand the second item over.
  void (*ahead_pair)(void *ctx, size_t slot_a, size_t slot_b, const std::atomic<bool> &stop,
                     job_share *share, bool &did_a, bool &did_b);
  // When not null, with ahead_pair: on a worker with nothing else to do,
  // while the pair's worker waits in jobs_share_give, takes the item in
  // slot over as that worker left it; returns whether it could.
  bool (*adopt)(void *ctx, size_t slot);
  // Then does the rest of that item's work, as ahead would, and returns
  // whether it did.
  bool (*ahead_rest)(void *ctx, size_t slot, const std::atomic<bool> &stop);
  // When not null, run by each worker thread as it starts, before it
  // takes any item.
  void (*worker_start)(void *ctx);
  // When not null, run on the handing thread before a turn waits for its
  // item's worker or is left the item's work: the moment to push out what
  // the turns before it wrote.
  void (*before_wait)(void *ctx);
};

struct jobs;

// The number of CPUs this process may run on, at least 1.
unsigned jobs_cpus();

// Starts a run with up to `workers` threads (0: every turn does all the
// work of its item, at once, when it is handed in) and `slots` slots,
// numbered from 0: at most that many items are handed in and not yet
// finished.  Threads start only as items come, and only while another
// item waits beside the new one: fewer threads than items.
// Returns null when memory is short.
jobs *jobs_start(unsigned workers, size_t slots, const job_ops &ops);

// The slot to fill with the next item, running earlier items' turns until
// one is free; jobs_stopped once a turn has ended the run.
inline constexpr size_t jobs_stopped = static_cast<size_t>(-1);
size_t jobs_slot(jobs *j);

// Hands in the item just filled into the slot jobs_slot gave.
void jobs_submit(jobs *j);

// Says that count more items are to be handed in.  A worker takes two
// items at once only while more of them wait, or are still to come, than
// the workers not on an item could take one each; without this call, the
// items already handed in are all it counts.
void jobs_expect(jobs *j, size_t count);

// Whether a worker with nothing to do asks for the pair's second item.
bool jobs_share_asked(const job_share *share);

// Hands the pair's second item to the worker that asks for it, which runs
// adopt on it while this call waits, then ahead_rest.  What adopt needs
// must be in place before the call.  Returns whether the item went: from
// then on ahead_pair leaves it alone, and its did_b counts for nothing.
// If it did not go, it stays with the pair, and is not asked for again.
bool jobs_share_give(job_share *share);

// The pair's second item can no longer be handed over (it has ended): a
// worker that asks for it is told so at once.
void jobs_share_close(job_share *share);

// Runs the turns of every item handed in so far; returns false once a
// turn has ended the run.
bool jobs_drain(jobs *j);

// Runs the turns of every item still waiting, unless the run has ended;
// ends the threads and frees the run.  Returns false when a turn ended it.
bool jobs_finish(jobs *j);

// Ends the run at once, from the handing thread (say on its way out of
// the process from inside a turn): no more turns, the threads told to
// stop and waited for, the run freed.
void jobs_abandon(jobs *j);
