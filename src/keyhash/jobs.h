// keyhash's ordered concurrent runner: items handed in one after the other,
// worked on ahead of their turn by a few threads where the caller allows,
// and finished one by one in the order they came, on the thread that
// hands them in.  It knows nothing of files or digests: the caller keeps
// each item in a slot of its own storage and does the work in its hooks.
// A worker may hold several items at once, as many as its work hook
// takes, and give one it holds to a worker that has nothing left to take.
#pragma once

#include <atomic>
#include <cstddef>

// A worker as its work hook sees it: the items it holds, and the asking
// of an idle worker for one of them.
struct job_worker;

struct job_ops {
  void *ctx;
  // On a worker thread, whenever there is an item for it: takes items
  // with jobs_take (the first one is there to take), works on them ahead
  // of their turn, and ends each with jobs_end, or gives it away with
  // jobs_give; returns once it holds none and jobs_take gives none.  It
  // should end its items soon once stop is set (the run has ended); their
  // work is then thrown away.
  void (*work)(void *ctx, job_worker &w, const std::atomic<bool> &stop);
  // On the thread that hands the items in, in their order: finishes the
  // item in slot (done_ahead: whether a worker did its work; if not, all
  // of it is left to this call).  Returns false to end the run: no later
  // item's turn comes.
  bool (*turn)(void *ctx, size_t slot, bool done_ahead);
  // When not null, on a worker that has asked for an item, while the
  // worker that gives it waits in jobs_give: takes the item in slot over
  // as the giver left it; returns whether it could.  The item is then
  // this worker's, and jobs_take hands it to its work hook first.
  bool (*adopt)(void *ctx, size_t slot);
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
// item waits beside the new one: fewer threads than items.  Where the
// workers' stacks cannot all be had, fewer workers run.
// Returns null when memory is short.
jobs *jobs_start(unsigned workers, size_t slots, const job_ops &ops);

// The slot to fill with the next item, running earlier items' turns until
// one is free; jobs_stopped once a turn has ended the run.
inline constexpr size_t jobs_stopped = static_cast<size_t>(-1);
size_t jobs_slot(jobs *j);

// Hands in the item just filled into the slot jobs_slot gave.
void jobs_submit(jobs *j);

// Says that count more items are to be handed in.  A worker takes a
// further item beside those it holds only while more of them wait, or
// are still to come, than the workers not on an item could take one
// each; without this call, the items already handed in are all it counts.
void jobs_expect(jobs *j, size_t count);

// The item a worker takes next: its slot (jobs_none when there is none
// for it now), and whether another worker handed it over (adopt has taken
// it in), rather than it being new.
inline constexpr size_t jobs_none = static_cast<size_t>(-1);
struct job_taken {
  size_t slot;
  bool handed;
};
// The first item a worker takes is any that waits; a further one only
// while items outnumber the workers free to take them.
job_taken jobs_take(job_worker &w);

// The worker is done with the item in slot: did says whether its work is
// done, or left to its turn.
void jobs_end(job_worker &w, size_t slot, bool did);

// Whether a worker with nothing left to take asks this one, which holds
// two items or more, for one of them.
bool jobs_asked(const job_worker &w);

// Hands the item in slot to the worker that asks, which runs adopt on it
// while this call waits.  What adopt needs must be in place before the
// call.  Returns whether the item went: from then on it is the other
// worker's.  If it did not, it stays here.
bool jobs_give(job_worker &w, size_t slot);

// Runs the turns of every item handed in so far; returns false once a
// turn has ended the run.
bool jobs_drain(jobs *j);

// The items handed in whose turn has not run yet.
size_t jobs_pending(const jobs *j);

// Runs the turn of the oldest of them, if there is one; returns false once
// a turn has ended the run.
bool jobs_run_oldest(jobs *j);

// Runs the turns of every item still waiting, unless the run has ended;
// ends the threads and frees the run.  Returns false when a turn ended it.
bool jobs_finish(jobs *j);

// Ends the run at once, from the handing thread (say on its way out of
// the process from inside a turn): no more turns, the threads told to
// stop and waited for, the run freed.
void jobs_abandon(jobs *j);
