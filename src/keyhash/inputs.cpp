// keyhash's named inputs on the ordered runner (see inputs.h).  Workers
// hash regular files ahead of their turn in lanes (file_lanes.h); every
// other input waits for its turn.  A worker holds a descriptor a lane,
// and there are never more lanes in all than the descriptor limit leaves
// room for beside the turns' own.  The names in the slots are bounded in
// bytes as well as in number.
#include "inputs.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "diag.h"
#include "file_lanes.h"
#include "jobs.h"
#include "keyhash.h"
#include "lanes.h"
#include "progress.h"
#include "reader.h"

namespace {

// Items ahead of the oldest one not reported, per worker and in all: a
// window wide enough that short files keep every worker busy while the
// turns write their lines in long runs, instead of the two sides waiting
// on each other item by item, and that a long file in a lane has short
// ones beside it to its end (its turn holds back the window meanwhile: on
// two workers a 32 MiB file outlasts a thousand short ones).  At most
// about a megabyte of slots, the names bounded apart.
constexpr size_t slots_per_worker = 2048;
constexpr size_t slots_most = 8192;
// The bytes of the names held in the slots: past this, the oldest turns
// run before a name is added, and the turns give back what they held.
constexpr size_t name_bytes_most = 4 * 1024 * 1024;
// A name this long or shorter keeps its slot's room for the next one.
constexpr size_t name_kept = 256;
// The most workers for which the lane form measured fastest on one core
// is taken for many messages (see inputs_add).
constexpr unsigned most_workers_for_many_lanes = 2;
// Descriptors left to the turns (an input, a list, the three standard
// streams) beside the workers' lanes.
constexpr long spare_descriptors = 8;

}  // namespace

struct inputs {
  key_bytes key;
  input_report report;
  void *ctx;
  jobs *run;
  lane_inputs lanes;
  size_t slot_count;
  size_t slots_used;  // the slots below this one have held an input
  size_t name_bytes;  // held by the slots' names
  size_t added;       // inputs added so far
  unsigned workers;   // threads the run may start
  bool progress;      // the line is shown
  bool hold_stdout;   // and standard output is on a terminal too
  size_t announced;   // inputs counted in the totals before they came
};

namespace {

// The run whose workers must stop before the process ends.
inputs *current;

void abandon_current() {
  if (current == nullptr || current->run == nullptr) return;
  jobs_abandon(current->run);
  current->run = nullptr;
}

void work_in_lanes(void *ctx, job_worker &w, const std::atomic<bool> &stop) {
  hash_in_lanes(static_cast<inputs *>(ctx)->lanes, w, stop);
}

bool adopt_input(void *ctx, size_t index) {
  return take_over_input(static_cast<inputs *>(ctx)->lanes.slots[index]);
}

// A worker opens and closes its files in a descriptor table of its own:
// in the table the threads share, every open and close takes the same
// lock, and with many short files the workers queue on it.  The copies of
// what was open when it starts (a list of files, a pipe) are closed in the
// worker's table, so that none stays open there when the program closes
// it; the standard streams stay, so that no input of a worker is given
// their numbers.  Where the table cannot be had, the shared one serves,
// and so it does under ThreadSanitizer, which keeps one table for the
// process and takes the same number in two workers' tables for one
// descriptor used by both.
#if defined(__SANITIZE_THREAD__)
#define KEYHASH_ONE_DESCRIPTOR_TABLE 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KEYHASH_ONE_DESCRIPTOR_TABLE 1
#endif
#endif

void own_descriptors(void *) {
#ifndef KEYHASH_ONE_DESCRIPTOR_TABLE
  if (unshare(CLONE_FILES) == 0) close_range(3, ~0U, 0);
#endif
}

// The reports write to standard output, which holds their lines until a
// buffer is full: before the run waits for an input, or hashes one at its
// turn, whatever they wrote goes out, so that lines appear as soon as
// the run would otherwise only wait.
void push_out(void *) { check_output(); }

// The work of an input at its turn: a file the walk found is opened as
// the walk saw it, anything else as named.
input_result hash_at_turn(const char *name, bool found, key_bytes key) {
  return found ? hash_found_file(name, key) : hash_file(name, key);
}

bool report_one(inputs *q, const char *name, const unsigned char (&expect)[digest_size],
                const input_result &result) {
  if (q->hold_stdout) progress_hold();
  const bool go_on = q->report(q->ctx, name, expect, result);
  if (q->hold_stdout) progress_release();
  progress_file_done();
  return go_on;
}

bool report_turn(void *ctx, size_t index, bool done_ahead) {
  auto *q = static_cast<inputs *>(ctx);
  input_slot &s = q->lanes.slots[index];
  if (!done_ahead) s.result = hash_at_turn(s.name, s.found, q->key);
  const bool go_on = report_one(q, s.name, s.expect, s.result);
  if (s.capacity > name_kept || q->name_bytes > name_bytes_most / 2) {
    std::free(s.name);
    q->name_bytes -= s.capacity;
    s.name = nullptr;
    s.capacity = 0;
  }
  return go_on;
}

// The size of the file called name for the progress line's total: 0 for
// anything but a regular file.
std::uint64_t regular_size(const char *name) {
  struct stat st;
  return stat(name, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// The descriptors the workers may hold between them, as far as the limit
// leaves room beside those open and the turns' own.
long descriptor_room() {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return LONG_MAX;
  // The lowest free descriptor stands for those already open.
  int lowest = 0;
  for (int fd = 0; fd <= 2; fd++) {
    lowest = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (lowest >= 0) {
      close(lowest);
      break;
    }
    lowest = 0;
  }
  return static_cast<long>(limit.rlim_cur) - lowest - spare_descriptors;
}

// Workers for the options: none for --jobs 1, else one per CPU or as
// asked, as far as the descriptors leave room for two lanes each.
unsigned workers_for(const input_options &options, long room) {
  if (options.jobs == 1 || room < 2) return 0;
  const unsigned wanted = options.jobs == 0 ? jobs_cpus() : options.jobs;
  return room / 2 < static_cast<long>(wanted) ? static_cast<unsigned>(room / 2) : wanted;
}

}  // namespace

bool parse_jobs(const char *text, unsigned &jobs) {
  if (text == nullptr || *text < '1' || *text > '9') return false;
  unsigned long n = 0;
  for (; *text >= '0' && *text <= '9'; text++) {
    n = n * 10 + static_cast<unsigned long>(*text - '0');
    if (n > jobs_max) n = jobs_max;
  }
  if (*text != '\0') return false;
  jobs = static_cast<unsigned>(n);
  return true;
}

inputs *inputs_start(key_bytes key, const input_options &options, input_report report, void *ctx) {
  const long room = descriptor_room();
  const unsigned workers = workers_for(options, room);
  const size_t slot_count = workers == 0                              ? 1
                            : workers < slots_most / slots_per_worker ? slots_per_worker * workers
                                                                      : slots_most;
  // Each worker's share of the descriptors bounds its lanes.
  const long share = workers > 0 ? room / workers : 1;
  const size_t most_lanes = share < static_cast<long>(keyhash_impl::max_lanes)
                                ? static_cast<size_t>(share)
                                : keyhash_impl::max_lanes;
  auto *q = new (std::nothrow)
      inputs{key,     report, ctx,   nullptr, {nullptr, key, most_lanes}, slot_count, 0, 0, 0,
             workers, false,  false, 0};
  if (q == nullptr) return nullptr;
  // Zeroed by the kernel, page by page as the slots are first used: a run
  // of a few inputs touches only those, not the thousands of a full window
  // (nor does the end of the run, which frees the names of those alone).
  // All bits zero is each slot's initial value.
  q->lanes.slots = static_cast<input_slot *>(std::calloc(slot_count, sizeof(input_slot)));
  q->run = q->lanes.slots != nullptr
               ? jobs_start(workers, slot_count,
                            {q, work_in_lanes, report_turn, adopt_input, own_descriptors, push_out})
               : nullptr;
  if (q->run == nullptr) {
    std::free(q->lanes.slots);
    delete q;
    return nullptr;
  }
  if (options.progress) {
    q->progress = progress_start();
    q->hold_stdout = q->progress && isatty(STDOUT_FILENO) != 0;
  }
  // Registered after the key's wipe, so run before it: no worker is left
  // using the key when it goes.
  current = q;
  static const bool registered = std::atexit(abandon_current) == 0;
  (void)registered;
  return q;
}

void inputs_expect(inputs *q, char *const *names, size_t count) {
  jobs_expect(q->run, count);
  if (!q->progress) return;
  std::uint64_t bytes = 0;
  for (size_t i = 0; i < count; i++) bytes += regular_size(names[i]);
  progress_add_total(count, bytes);
  q->announced += count;
}

bool inputs_add(inputs *q, const char *name, const unsigned char (&expect)[digest_size],
                bool found) {
  const size_t index = jobs_slot(q->run);
  if (index == jobs_stopped) return false;
  if (q->progress && q->announced > 0)
    q->announced--;
  else if (q->progress)
    progress_add_total(1, regular_size(name));
  // The transform may have a lane form faster for many messages than its
  // own, measured on one core: it is taken for a run of one or two
  // workers.  With more, the cores' other work counts: on an EPYC with
  // both, with the lanes kept full, sixteen AVX-512 lanes beat the
  // SHA-extension pair on two cores (a tree of 30,000 files 1.08-1.19
  // times, 200 x 8 MiB 1.4-1.5 times, 20,000 x 4 KiB 0.86-0.97), but on
  // four to fifteen lose on the tree (0.6-0.87) and on short files, and
  // win on long ones by less as the cores grow (1.1-1.5).  No worker
  // hashes yet while the second input comes.
  if (++q->added == 2 && q->workers >= 1 && q->workers <= most_workers_for_many_lanes)
    keyhash_impl::choose_for_many_messages();
  input_slot &s = q->lanes.slots[index];
  if (index >= q->slots_used) q->slots_used = index + 1;
  const size_t length = std::strlen(name) + 1;
  if (length > s.capacity) {
    // Room for the name among the others, as the oldest turns give it back.
    while (q->name_bytes - s.capacity + length > name_bytes_most && jobs_pending(q->run) > 0)
      if (!jobs_run_oldest(q->run)) return false;
    auto *larger = static_cast<char *>(std::realloc(s.name, length));
    if (larger == nullptr) {
      // No room for a copy: this one is done here and now, after every
      // earlier one, as without workers.
      return jobs_drain(q->run) && report_one(q, name, expect, hash_at_turn(name, found, q->key));
    }
    q->name_bytes += length - s.capacity;
    s.name = larger;
    s.capacity = length;
  }
  std::memcpy(s.name, name, length);
  std::memcpy(s.expect, expect, digest_size);
  s.found = found;
  jobs_submit(q->run);
  return true;
}

bool inputs_drain(inputs *q) { return jobs_drain(q->run); }

bool inputs_finish(inputs *q) {
  const bool whole = q->run == nullptr || jobs_finish(q->run);
  q->run = nullptr;
  current = nullptr;
  if (q->progress) progress_stop();
  for (size_t i = 0; i < q->slots_used; i++) std::free(q->lanes.slots[i].name);
  std::free(q->lanes.slots);
  delete q;
  return whole;
}
