// keyhash's ordered concurrent runner.  Each slot's state is an atomic
// that the workers and the handing thread move on with compare-and-swap,
// and workers take the items in the order they were handed in through an
// atomic count, so that an item of a few microseconds' work costs no lock
// at all.  Sleeping is waiting on an atomic too: a worker with nothing to
// take waits on the count of wake-ups, the handing thread on the state of
// the item whose turn it is; a thread that changes one calls into the
// kernel only when somebody waits on it.  A lock shared by every worker
// would have them queue on it, an item at a time, once items are short.
// An item nobody has taken by its turn is left to the turn, so a run
// without workers is simply one item after the other, and a worker that
// is slow to start or to wake costs no order.
#include "jobs.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "worker_stacks.h"

namespace {

constexpr int spins_before_sleep = 64;

// The size of an int, so that waiting on it is waiting on the kernel's
// own word, without a table of waiters between.
enum class state : int {
  empty,     // free for the next item
  queued,    // handed in, not taken yet
  running,   // a worker is on it
  done,      // a worker did its work
  declined,  // a worker left its work to the turn
  taken,     // its turn came before any worker took it
};

// The phases of a worker's offer of one of its items to a worker that
// asks: the holder opens it while it holds two items or more, an asker
// moves it from open to asked, the holder from asked to given, the asker
// on to adopted or refused.  Each opening bumps the generation beside the
// phase, so that an asker woken late never takes a later offer's answer
// for its own.
enum offer_phase : std::uint32_t { closed, open, asked, given, adopted, refused };
constexpr std::uint32_t phase_bits = 7;

std::uint32_t phase_of(std::uint32_t word) { return word & phase_bits; }
std::uint32_t with_phase(std::uint32_t word, offer_phase phase) {
  return (word & ~phase_bits) | phase;
}

}  // namespace

struct job_worker {
  jobs *run = nullptr;
  unsigned index = 0;
  size_t held = 0;            // items taken and not ended or given; the worker's alone
  size_t handed = jobs_none;  // an item taken over, for the work hook
  std::atomic<std::uint32_t> offer{closed};
  size_t given_slot = 0;  // the item offered, once the phase is given
};

struct jobs {
  job_ops ops;
  unsigned max_workers;
  size_t slot_count;
  size_t wake_batch;  // items waiting that wake the idle workers
  std::atomic<state> *states;
  pthread_t *threads;
  job_worker *workers;
  unsigned started = 0;  // the handing thread's alone
  worker_stacks stacks;

  std::atomic<std::uint64_t> submitted{0};   // items handed in
  std::atomic<std::uint64_t> expected{0};    // items the caller said would come
  std::atomic<std::uint64_t> claimed{0};     // items workers have looked at
  std::atomic<std::uint64_t> reported{0};    // items whose turn has run
  std::atomic<unsigned> idle{0};             // workers asleep or falling asleep
  std::atomic<unsigned> arriving{0};         // workers started, not yet looking for items
  std::atomic<unsigned> working{0};          // workers holding an item or more
  std::atomic<std::uint64_t> held_items{0};  // items workers hold, not yet ended
  std::atomic<unsigned> offers{0};           // workers whose offer is open
  std::atomic<std::uint32_t> wakes{0};       // bumped to wake idle workers
  std::atomic<bool> stop{false};             // the run has ended, no more items come
  std::atomic<bool> all_in{false};           // every item has been handed in
};

namespace {

size_t slot_of(const jobs *j, std::uint64_t item) {
  return static_cast<size_t>(item % j->slot_count);
}

bool nothing_to_take(const jobs *j) { return j->claimed.load() >= j->submitted.load(); }

// Items are handed over only once every one is in and taken: until then
// an idle worker has new ones to take.
bool time_to_ask(const jobs *j) { return j->all_in.load() && nothing_to_take(j); }

// Whether some worker's offer is open to an asker.
bool an_offer_open(const jobs *j) {
  if (j->offers.load() == 0) return false;
  for (unsigned k = 0; k < j->max_workers; k++)
    if (phase_of(j->workers[k].offer.load()) == open) return true;
  return false;
}

// Sleeps until there is an item to take, an offer to ask for, or the run
// ends (or a wake-up meant for another worker; the caller looks again).
// The count of idle workers goes up before the last look, and the handing
// thread counts the items up (and a worker opens its offer) before it
// looks at that count, so one of the two always sees the other; a wake-up
// between the last look and the wait ends the wait at once.
void wait_for_work(jobs *j) {
  j->idle++;
  const std::uint32_t seen = j->wakes.load();
  if (!j->stop.load() && nothing_to_take(j) && !(time_to_ask(j) && an_offer_open(j)))
    j->wakes.wait(seen);
  j->idle--;
}

// Waking a thread costs the waker a good part of a short item's work, so
// the handing thread wakes one idle worker, and each worker that finds
// more to take than itself wakes the next.  The end of the run wakes all.
void wake_one(jobs *j) {
  j->wakes.fetch_add(1);
  j->wakes.notify_one();
}

void wake_all(jobs *j) {
  j->wakes.fetch_add(1);
  j->wakes.notify_all();
}

// Wakes an idle worker when at least `more` items are there to take.
void wake_for(jobs *j, std::uint64_t more) {
  if (j->idle.load() > 0 && j->submitted.load() - j->claimed.load() >= more) wake_one(j);
}

// Every item is in: the idle workers may ask for the items of others.
void all_handed_in(jobs *j) {
  if (!j->all_in.exchange(true) && j->idle.load() > 0) wake_all(j);
}

// Opens the worker's offer while it holds two items or more, and closes
// it otherwise, telling an asker so.  Only the holder changes the
// generation, so the load beside the exchange keeps it.
void update_offer(job_worker &w) {
  jobs *j = w.run;
  const std::uint32_t word = w.offer.load();
  const bool wanted = w.held >= 2 && j->ops.adopt != nullptr && j->max_workers > 1;
  if (wanted && phase_of(word) == closed) {
    w.offer.store(with_phase(word + phase_bits + 1, open));
    j->offers++;
    if (time_to_ask(j) && j->idle.load() > 0) wake_one(j);
  } else if (!wanted && phase_of(word) != closed) {
    if (phase_of(w.offer.exchange(with_phase(word, closed))) == asked) w.offer.notify_all();
    j->offers--;
  }
}

// A worker with nothing to take asks another for one of its items, and
// takes it over when it is given.  Returns whether it did.
bool ask_for_an_item(jobs *j, job_worker &me) {
  if (j->ops.adopt == nullptr || !time_to_ask(j) || j->offers.load() == 0) return false;
  for (unsigned n = 1; n < j->max_workers; n++) {
    job_worker &other = j->workers[(me.index + n) % j->max_workers];
    std::uint32_t word = other.offer.load();
    if (phase_of(word) != open) continue;
    const std::uint32_t asking = with_phase(word, asked);
    if (!other.offer.compare_exchange_strong(word, asking)) continue;
    while ((word = other.offer.load()) == asking) other.offer.wait(asking);
    // The offer closed, its holder down to one item, before it answered.
    if (word != with_phase(asking, given)) return false;
    const size_t slot = other.given_slot;
    const bool took = j->ops.adopt(j->ops.ctx, slot);
    if (took) {
      me.handed = slot;
      me.held = 1;
      j->working++;
    }
    other.offer.store(with_phase(asking, took ? adopted : refused));
    other.offer.notify_all();
    return took;
  }
  return false;
}

void *work(void *arg) {
  auto &w = *static_cast<job_worker *>(arg);
  jobs *j = w.run;
  if (j->ops.worker_start != nullptr) j->ops.worker_start(j->ops.ctx);
  j->arriving--;
  int spins = 0;
  for (;;) {
    if (j->stop.load()) return nullptr;
    if (!nothing_to_take(j) || ask_for_an_item(j, w)) {
      spins = 0;
      j->ops.work(j->ops.ctx, w, j->stop);
      continue;
    }
    // The next item is usually handed in sooner than a sleeping worker
    // would be woken and get a CPU back.
    if (spins++ < spins_before_sleep) {
      sched_yield();
      continue;
    }
    wait_for_work(j);
  }
}

// Starts the next worker on a stack of the run's own, mapped with the
// others as the first starts; fewer workers run where fewer stacks could
// be had.  The workers are left to the scheduler: kept to a CPU each, the
// one beside the handing thread could not move away from it, and the
// turns waited for it.
bool create_worker(jobs *j) {
  if (j->started == 0 && j->stacks.base == nullptr) {
    j->stacks = map_worker_stacks(j->max_workers);
    j->max_workers = j->stacks.count;
#if defined(__GLIBC__)
    // One malloc arena for the whole process: each thread's first malloc
    // would otherwise map an arena of its own while the other workers
    // start, on the same lock as their faults.  The items' few
    // allocations each come from a thread's own cache.
    mallopt(M_ARENA_MAX, 1);
#endif
  }
  if (j->started >= j->max_workers) return false;
  job_worker &w = j->workers[j->started];
  w.run = j;
  w.index = j->started;
  return start_on_stack(j->stacks, j->started, j->threads[j->started], work, &w);
}

// A thread more while more items wait untaken than idle and arriving
// workers could take, and another item waits beside the oldest: never
// more threads than items, and none for a single item, which its turn
// does as well.  A worker that fell asleep for a moment while the first
// items came stops no thread from starting.  One that cannot be started
// leaves its share to the turns.  Returns whether it started one.  For
// the handing thread alone.
bool start_worker_if_wanted(jobs *j) {
  if (j->started >= j->max_workers) return false;
  const std::uint64_t submitted = j->submitted.load();
  const std::uint64_t waiting = submitted - j->reported.load();
  const std::uint64_t untaken = submitted - j->claimed.load();
  if (untaken <= j->idle.load() + j->arriving.load() || waiting < 2) return false;
  j->arriving++;
  if (!create_worker(j)) {
    j->arriving--;
    return false;
  }
  j->started++;
  return true;
}

// Runs the turn of the oldest item not finished; waits for its worker if
// one is on it.  Returns false once the run has ended.
bool run_turn(jobs *j) {
  const size_t slot = slot_of(j, j->reported.load());
  std::atomic<state> &s = j->states[slot];
  state seen = state::queued;
  const bool taken = s.compare_exchange_strong(seen, state::taken);
  // The turn is about to wait or to work (an item taken here or declined
  // ahead): every item handed in is wanted now, and no worker stays asleep
  // while one is left to take, nor unstarted once the last item is in.
  // The items left untaken get their workers all at once: started one a
  // turn, the last would wait for as many turns as came before it.
  if (seen != state::done) {
    wake_for(j, 1);
    while (start_worker_if_wanted(j)) {
    }
    if (j->ops.before_wait != nullptr) j->ops.before_wait(j->ops.ctx);
  }
  // A short item is done sooner than the turn could sleep and be woken:
  // the turn gives its CPU away a few times before it sleeps.
  for (int i = 0; i < spins_before_sleep && !taken && s.load() == state::running; i++)
    sched_yield();
  if (!taken)
    while (s.load() == state::running) s.wait(state::running);
  const bool did = s.load() == state::done;

  const bool go_on = j->ops.turn(j->ops.ctx, slot, did);

  s.store(state::empty);
  j->reported.fetch_add(1);
  if (!go_on) {
    j->stop.store(true);
    wake_all(j);
  }
  return go_on;
}

// Whether the oldest item not finished has nothing left for a worker to do.
bool turn_ready(const jobs *j) {
  const std::uint64_t head = j->reported.load();
  if (head >= j->submitted.load()) return false;
  const state s = j->states[slot_of(j, head)].load();
  return s == state::done || s == state::declined;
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
  j->wake_batch = j->slot_count / 2 > 0 ? j->slot_count / 2 : 1;
  j->states = new (std::nothrow) std::atomic<state>[j->slot_count];
  j->threads = new (std::nothrow) pthread_t[workers > 0 ? workers : 1];
  j->workers = new (std::nothrow) job_worker[workers > 0 ? workers : 1];
  if (j->states == nullptr || j->threads == nullptr || j->workers == nullptr) {
    delete[] j->states;
    delete[] j->threads;
    delete[] j->workers;
    delete j;
    return nullptr;
  }
  for (size_t i = 0; i < j->slot_count; i++) j->states[i].store(state::empty);
  return j;
}

void jobs_expect(jobs *j, size_t count) {
  j->expected.store(j->submitted.load() + count);
  if (count == 0) all_handed_in(j);
}

job_taken jobs_take(job_worker &w) {
  jobs *j = w.run;
  if (w.handed != jobs_none) {
    const size_t slot = w.handed;
    w.handed = jobs_none;
    return {slot, true};
  }
  for (;;) {
    std::uint64_t item = j->claimed.load();
    const std::uint64_t submitted = j->submitted.load();
    if (j->stop.load() || item >= submitted) return {jobs_none, false};
    // A further item only while more wait untaken, or are still to come,
    // than the workers not on one could take between them (two items on
    // one core go faster than one, but slower than one on each of two),
    // and while this worker holds less than its share of the items not
    // yet ended (held, waiting or still to come), spread evenly over the
    // workers.  Taking while more are left than the others could take, as
    // the first workers to start would, leaves the last ones few items,
    // which they then hash in lanes left mostly empty.
    const std::uint64_t coming = std::max(submitted, j->expected.load());
    const std::uint64_t left = coming - item;
    if (w.held > 0 && (left <= j->max_workers - j->working.load() ||
                       w.held * std::uint64_t{j->max_workers} >= left + j->held_items.load()))
      return {jobs_none, false};
    if (!j->claimed.compare_exchange_weak(item, item + 1)) continue;
    wake_for(j, 1);
    std::atomic<state> &s = j->states[slot_of(j, item)];
    state queued = state::queued;
    // The turn may have taken it already, and the slot may even hold a
    // later item by now: only a queued item is worked on, whichever it is.
    if (!s.compare_exchange_strong(queued, state::running)) continue;
    if (w.held++ == 0) j->working++;
    j->held_items++;
    update_offer(w);
    return {slot_of(j, item), false};
  }
}

void jobs_end(job_worker &w, size_t slot, bool did) {
  jobs *j = w.run;
  std::atomic<state> &s = j->states[slot];
  s.store(did ? state::done : state::declined);
  j->held_items--;
  if (--w.held == 0) j->working--;
  update_offer(w);
  s.notify_one();
}

bool jobs_asked(const job_worker &w) { return phase_of(w.offer.load()) == asked; }

bool jobs_give(job_worker &w, size_t slot) {
  std::uint32_t word = w.offer.load();
  if (phase_of(word) != asked) return false;
  w.given_slot = slot;
  const std::uint32_t giving = with_phase(word, given);
  if (!w.offer.compare_exchange_strong(word, giving)) return false;
  w.offer.notify_all();
  while ((word = w.offer.load()) == giving) w.offer.wait(giving);
  const bool gone = phase_of(word) == adopted;
  // Closed either way, and opened anew below while two items are left: a
  // refused item is offered again only once the worker's items change.
  w.offer.store(with_phase(word, closed));
  w.run->offers--;
  if (gone) {
    w.held--;
    update_offer(w);
  }
  return gone;
}

size_t jobs_slot(jobs *j) {
  if (j->stop.load()) return jobs_stopped;
  if (j->submitted.load() - j->reported.load() == j->slot_count && !run_turn(j))
    return jobs_stopped;
  return slot_of(j, j->submitted.load());
}

void jobs_submit(jobs *j) {
  j->states[slot_of(j, j->submitted.load())].store(state::queued);
  if (j->submitted.fetch_add(1) + 1 == j->expected.load()) all_handed_in(j);
  start_worker_if_wanted(j);
  // Idle workers are woken a batch of items at a time, not for each one.
  wake_for(j, j->wake_batch);

  if (j->max_workers == 0) {
    run_turn(j);
    return;
  }
  // Once half the slots are in use, whatever is finished goes out, so
  // results appear as they come while the workers keep a batch ahead.
  while (!j->stop.load() && j->submitted.load() - j->reported.load() >= j->wake_batch &&
         turn_ready(j) && run_turn(j)) {
  }
}

bool jobs_drain(jobs *j) {
  while (!j->stop.load() && j->reported.load() < j->submitted.load() && run_turn(j)) {
  }
  return !j->stop.load();
}

size_t jobs_pending(const jobs *j) {
  return static_cast<size_t>(j->submitted.load() - j->reported.load());
}

bool jobs_run_oldest(jobs *j) {
  if (j->stop.load()) return false;
  return j->reported.load() >= j->submitted.load() || run_turn(j);
}

bool jobs_finish(jobs *j) {
  all_handed_in(j);
  const bool whole = jobs_drain(j);
  jobs_abandon(j);
  return whole;
}

void jobs_abandon(jobs *j) {
  j->stop.store(true);
  wake_all(j);
  for (unsigned i = 0; i < j->started; i++) pthread_join(j->threads[i], nullptr);
  unmap_worker_stacks(j->stacks);
  delete[] j->states;
  delete[] j->threads;
  delete[] j->workers;
  delete j;
}
