// keyhash's ordered concurrent runner.  One lock guards the state of every
// slot; workers take the items in the order they were handed in, and the
// handing thread finishes them in that order, waiting only when the item
// whose turn it is is still being worked on.  An item nobody has taken by
// its turn is left to the turn, so a run without workers is simply one
// item after the other.
#include "jobs.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

enum class state : unsigned char {
  empty,     // free for the next item
  queued,    // handed in, not taken yet
  running,   // a worker is on it
  done,      // a worker did its work
  declined,  // a worker left its work to the turn
  taken,     // its turn came before any worker took it
};

}  // namespace

struct jobs {
  job_ops ops;
  unsigned max_workers;
  size_t slot_count;
  state *states;
  pthread_t *threads;
  unsigned started = 0;
  unsigned idle = 0;  // workers waiting for an item

  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t work = PTHREAD_COND_INITIALIZER;      // an item came, or the end
  pthread_cond_t finished = PTHREAD_COND_INITIALIZER;  // a worker is done with an item
  std::uint64_t submitted = 0;                         // items handed in
  std::uint64_t claimed = 0;                           // items workers have looked at
  std::uint64_t reported = 0;                          // items whose turn has run
  bool closing = false;                                // no more items come
  bool turn_waits = false;
  std::atomic<bool> stop{false};  // a turn ended the run
};

namespace {

size_t slot_of(const jobs *j, std::uint64_t item) {
  return static_cast<size_t>(item % j->slot_count);
}

void *work(void *arg) {
  auto *j = static_cast<jobs *>(arg);
  pthread_mutex_lock(&j->lock);
  for (;;) {
    while (!j->stop.load() && !j->closing && j->claimed == j->submitted) {
      j->idle++;
      pthread_cond_wait(&j->work, &j->lock);
      j->idle--;
    }
    if (j->stop.load() || j->claimed == j->submitted) break;
    const size_t slot = slot_of(j, j->claimed++);
    if (j->states[slot] != state::queued) continue;
    j->states[slot] = state::running;
    pthread_mutex_unlock(&j->lock);
    const bool did = j->ops.ahead(j->ops.ctx, slot, j->stop);
    pthread_mutex_lock(&j->lock);
    j->states[slot] = did ? state::done : state::declined;
    if (j->turn_waits) pthread_cond_signal(&j->finished);
  }
  pthread_mutex_unlock(&j->lock);
  return nullptr;
}

// Runs the turn of the oldest item not finished; waits for its worker if
// one is on it.  Returns false once the run has ended.
bool run_turn(jobs *j) {
  pthread_mutex_lock(&j->lock);
  const size_t slot = slot_of(j, j->reported);
  while (j->states[slot] == state::running) {
    j->turn_waits = true;
    pthread_cond_wait(&j->finished, &j->lock);
  }
  j->turn_waits = false;
  const bool did = j->states[slot] == state::done;
  if (j->states[slot] == state::queued) j->states[slot] = state::taken;
  pthread_mutex_unlock(&j->lock);

  const bool go_on = j->ops.turn(j->ops.ctx, slot, did);

  pthread_mutex_lock(&j->lock);
  j->states[slot] = state::empty;
  j->reported++;
  if (!go_on) {
    j->stop.store(true);
    pthread_cond_broadcast(&j->work);
  }
  pthread_mutex_unlock(&j->lock);
  return go_on;
}

// Whether the oldest item not finished has nothing left for a worker to do.
bool turn_ready(jobs *j) {
  pthread_mutex_lock(&j->lock);
  const bool ready =
      j->reported < j->submitted && (j->states[slot_of(j, j->reported)] == state::done ||
                                     j->states[slot_of(j, j->reported)] == state::declined);
  pthread_mutex_unlock(&j->lock);
  return ready;
}

}  // namespace

unsigned jobs_cpus() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  // More CPUs than a cpu_set_t holds, or no affinity to be had.
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

jobs *jobs_start(unsigned workers, size_t slots, const job_ops &ops) {
  auto *j = new (std::nothrow) jobs;
  if (j == nullptr) return nullptr;
  j->ops = ops;
  j->max_workers = workers;
  j->slot_count = slots > 0 ? slots : 1;
  j->states = new (std::nothrow) state[j->slot_count]();
  j->threads = new (std::nothrow) pthread_t[workers > 0 ? workers : 1];
  if (j->states == nullptr || j->threads == nullptr) {
    delete[] j->states;
    delete[] j->threads;
    delete j;
    return nullptr;
  }
  return j;
}

size_t jobs_slot(jobs *j) {
  if (j->stop.load()) return jobs_stopped;
  if (j->submitted - j->reported == j->slot_count && !run_turn(j)) return jobs_stopped;
  return slot_of(j, j->submitted);
}

void jobs_submit(jobs *j) {
  pthread_mutex_lock(&j->lock);
  j->states[slot_of(j, j->submitted)] = state::queued;
  j->submitted++;
  // A thread more only when every one there is busy and another item
  // still waits beside this one: never more threads than items, and none
  // for a single item, which its turn does as well.  One that cannot be
  // started leaves its share to the turns.
  if (j->idle == 0 && j->started < j->max_workers && j->submitted - j->reported >= 2 &&
      pthread_create(&j->threads[j->started], nullptr, work, j) == 0)
    j->started++;
  pthread_cond_signal(&j->work);
  pthread_mutex_unlock(&j->lock);

  // Whatever is finished goes out at once, so results appear as they come
  // instead of a window's worth at a time.
  if (j->max_workers == 0) {
    run_turn(j);
    return;
  }
  while (!j->stop.load() && turn_ready(j) && run_turn(j)) {
  }
}

bool jobs_drain(jobs *j) {
  while (!j->stop.load() && j->reported < j->submitted && run_turn(j)) {
  }
  return !j->stop.load();
}

bool jobs_finish(jobs *j) {
  const bool whole = jobs_drain(j);
  jobs_abandon(j);
  return whole;
}

void jobs_abandon(jobs *j) {
  pthread_mutex_lock(&j->lock);
  j->stop.store(true);
  j->closing = true;
  pthread_cond_broadcast(&j->work);
  pthread_mutex_unlock(&j->lock);
  for (unsigned i = 0; i < j->started; i++) pthread_join(j->threads[i], nullptr);
  delete[] j->states;
  delete[] j->threads;
  delete j;
}
