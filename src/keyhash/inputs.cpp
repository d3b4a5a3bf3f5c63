// keyhash's named inputs on the ordered runner (see inputs.h).  A worker
// takes an input ahead of its turn only once stat and then fstat on the
// opened descriptor call it a regular file: opening a FIFO can block and
// reading a device consumes, so those wait for their turn, where the
// input is opened and read exactly as without workers.  A worker that
// finds two inputs free takes both and hashes them side by side.  Each
// worker holds at most two descriptors, and there are never more workers
// than the descriptor limit leaves room for beside the turns' own.
#include "inputs.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "diag.h"
#include "jobs.h"
#include "keyhash.h"
#include "pair.h"
#include "progress.h"
#include "reader.h"

namespace {

// A worker's read buffer, on its stack: small enough to stay in the
// core's own cache between the copy and the hash.
constexpr size_t worker_buffer_size = 128 * 1024;
// Items ahead of the oldest one not reported, per worker and in all: a
// window wide enough that short files keep every worker busy while the
// turns write their lines in long runs, instead of the two sides waiting
// on each other item by item.  A few thousand names at most.
constexpr size_t slots_per_worker = 256;
constexpr size_t slots_most = 4096;
// Descriptors left to the turns (an input, a list, the three standard
// streams) beside the workers' two each.
constexpr long spare_descriptors = 8;

// An input handed from the worker that began it to another: the file it
// read (to be opened anew in the other worker's descriptor table, and
// taken only if it is the same file), where its reading stopped, and the
// context with everything before that hashed.
struct handed {
  keyhash_context_t hd;
  off_t offset;
  dev_t dev;
  ino_t ino;
  int fd;  // in the worker that took it over
};

struct slot {
  char *name = nullptr;
  size_t capacity = 0;
  unsigned char expect[digest_size] = {};
  input_result result = {};
  handed rest = {};
};

}  // namespace

struct inputs {
  key_bytes key;
  input_report report;
  void *ctx;
  jobs *run;
  slot *slots;
  size_t slot_count;
  size_t slots_used;  // the slots below this one have held an input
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

// The regular file called name, opened without blocking whatever it has
// become since the stat, or -1; st is what fstat says of it.
int open_regular(const char *name, struct stat &st) {
  if (stat(name, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  const int fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

// An input taken ahead: its regular file open, and a context for it.
// Anything that does not go as it would at the turn (an open refused, no
// memory for a context) leaves the input to its turn, which meets the
// same and reports it in its own words.
struct opened {
  int fd = -1;
  keyhash_context_t hd = nullptr;
  dev_t dev = 0;
  ino_t ino = 0;
};

opened open_ahead(const inputs *q, const slot &s) {
  opened o;
  struct stat st;
  o.fd = open_regular(s.name, st);
  if (o.fd < 0) return o;
  o.dev = st.st_dev;
  o.ino = st.st_ino;
  o.hd = _vorn_keyhash_new(q->key.data, q->key.length);
  if (o.hd == nullptr) {
    close(o.fd);
    o.fd = -1;
  }
  return o;
}

// Closes the input and keeps its result; returns whether it is done.
bool finish_ahead(slot &s, opened &o, int error) {
  close(o.fd);
  bool done = error != ECANCELED;
  if (error != 0) {
    s.result.failure = input_failure::read;
    s.result.error = error;
  } else if (const unsigned char *d = _vorn_keyhash_finalize(o.hd, nullptr); d != nullptr) {
    s.result.failure = input_failure::none;
    std::memcpy(s.result.digest, d, digest_size);
  } else {
    done = false;
  }
  _vorn_keyhash_release(o.hd);
  return done;
}

bool hash_ahead(void *ctx, size_t index, const std::atomic<bool> &stop) {
  auto *q = static_cast<inputs *>(ctx);
  slot &s = q->slots[index];
  opened o = open_ahead(q, s);
  if (o.fd < 0) return false;
  unsigned char buffer[worker_buffer_size];
  return finish_ahead(s, o, hash_fd_with(o.fd, o.hd, buffer, sizeof buffer, stop));
}

// The second input of a pair on its way to another worker.
struct giving {
  slot &s;
  opened &o;
  job_share *share;
};

bool second_asked(void *ctx) { return jobs_share_asked(static_cast<giving *>(ctx)->share); }

bool give_second(void *ctx) {
  auto *g = static_cast<giving *>(ctx);
  const off_t offset = lseek(g->o.fd, 0, SEEK_CUR);
  if (offset < 0) return false;
  g->s.rest = {g->o.hd, offset, g->o.dev, g->o.ino, -1};
  if (!jobs_share_give(g->share)) return false;
  close(g->o.fd);
  return true;
}

void second_ended(void *ctx) { jobs_share_close(static_cast<giving *>(ctx)->share); }

// On the worker that asked for it: the input opened anew in this worker's
// table, if its name still leads to the file the other worker read, and
// its reading placed where that one stopped.
bool adopt_input(void *ctx, size_t index) {
  slot &s = static_cast<inputs *>(ctx)->slots[index];
  struct stat st;
  const int fd = open_regular(s.name, st);
  if (fd < 0) return false;
  if (st.st_dev != s.rest.dev || st.st_ino != s.rest.ino ||
      lseek(fd, s.rest.offset, SEEK_SET) != s.rest.offset) {
    close(fd);
    return false;
  }
  s.rest.fd = fd;
  return true;
}

bool hash_rest_ahead(void *ctx, size_t index, const std::atomic<bool> &stop) {
  slot &s = static_cast<inputs *>(ctx)->slots[index];
  opened o;
  o.fd = s.rest.fd;
  o.hd = s.rest.hd;
  unsigned char buffer[worker_buffer_size];
  return finish_ahead(s, o, hash_fd_with(o.fd, o.hd, buffer, sizeof buffer, stop));
}

// Two inputs on one thread, hashed side by side; one that cannot be taken
// ahead leaves the other alone.  Once nothing is left to take, the second
// may go to a worker that has nothing to do.
void hash_pair_ahead(void *ctx, size_t index_a, size_t index_b, const std::atomic<bool> &stop,
                     job_share *share, bool &did_a, bool &did_b) {
  auto *q = static_cast<inputs *>(ctx);
  slot &a = q->slots[index_a], &b = q->slots[index_b];
  opened oa = open_ahead(q, a), ob = open_ahead(q, b);
  unsigned char buffer[worker_buffer_size];
  did_a = did_b = false;
  if (oa.fd >= 0 && ob.fd >= 0) {
    int error_a = 0, error_b = 0;
    giving g{b, ob, share};
    const second_handoff handoff{&g, second_asked, give_second, second_ended};
    const bool gone = hash_two_fds_with(oa.fd, oa.hd, ob.fd, ob.hd, buffer, sizeof buffer, stop,
                                        share != nullptr ? &handoff : nullptr, error_a, error_b);
    did_a = finish_ahead(a, oa, error_a);
    if (!gone) did_b = finish_ahead(b, ob, error_b);
  } else if (oa.fd >= 0) {
    did_a = finish_ahead(a, oa, hash_fd_with(oa.fd, oa.hd, buffer, sizeof buffer, stop));
  } else if (ob.fd >= 0) {
    did_b = finish_ahead(b, ob, hash_fd_with(ob.fd, ob.hd, buffer, sizeof buffer, stop));
  }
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
  slot &s = q->slots[index];
  if (!done_ahead) s.result = hash_file(s.name, q->key);
  return report_one(q, s.name, s.expect, s.result);
}

// The size of the file called name for the progress line's total: 0 for
// anything but a regular file.
std::uint64_t regular_size(const char *name) {
  struct stat st;
  return stat(name, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// Workers for the options: none for --jobs 1, else one per CPU or as
// asked, as far as the descriptor limit leaves room.
unsigned workers_for(const input_options &options) {
  if (options.jobs == 1) return 0;
  const unsigned wanted = options.jobs == 0 ? jobs_cpus() : options.jobs;
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return wanted;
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
  const long room = (static_cast<long>(limit.rlim_cur) - lowest - spare_descriptors) / 2;
  if (room <= 0) return 0;
  return static_cast<unsigned long>(room) < wanted ? static_cast<unsigned>(room) : wanted;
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
  const unsigned workers = workers_for(options);
  const size_t slot_count = workers == 0                              ? 1
                            : workers < slots_most / slots_per_worker ? slots_per_worker * workers
                                                                      : slots_most;
  auto *q =
      new (std::nothrow) inputs{key, report, ctx, nullptr, nullptr, slot_count, 0, false, false, 0};
  if (q == nullptr) return nullptr;
  // Zeroed by the kernel, page by page as the slots are first used: a run
  // of a few inputs touches only those, not the thousands of a full window
  // (nor does the end of the run, which frees the names of those alone).
  // All bits zero is each slot's initial value.
  q->slots = static_cast<slot *>(std::calloc(slot_count, sizeof(slot)));
  const bool pairs = keyhash_impl::pair_form_in_use();
  q->run = q->slots != nullptr
               ? jobs_start(workers, slot_count,
                            {q, hash_ahead, report_turn, pairs ? hash_pair_ahead : nullptr,
                             adopt_input, hash_rest_ahead, own_descriptors, push_out})
               : nullptr;
  if (q->run == nullptr) {
    std::free(q->slots);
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

bool inputs_add(inputs *q, const char *name, const unsigned char (&expect)[digest_size]) {
  const size_t index = jobs_slot(q->run);
  if (index == jobs_stopped) return false;
  if (q->progress && q->announced > 0)
    q->announced--;
  else if (q->progress)
    progress_add_total(1, regular_size(name));
  slot &s = q->slots[index];
  if (index >= q->slots_used) q->slots_used = index + 1;
  const size_t length = std::strlen(name) + 1;
  if (length > s.capacity) {
    auto *larger = static_cast<char *>(std::realloc(s.name, length));
    if (larger == nullptr) {
      // No room for a copy: this one is done here and now, after every
      // earlier one, as without workers.
      return jobs_drain(q->run) && report_one(q, name, expect, hash_file(name, q->key));
    }
    s.name = larger;
    s.capacity = length;
  }
  std::memcpy(s.name, name, length);
  std::memcpy(s.expect, expect, digest_size);
  jobs_submit(q->run);
  return true;
}

bool inputs_drain(inputs *q) { return jobs_drain(q->run); }

bool inputs_finish(inputs *q) {
  const bool whole = q->run == nullptr || jobs_finish(q->run);
  q->run = nullptr;
  current = nullptr;
  if (q->progress) progress_stop();
  for (size_t i = 0; i < q->slots_used; i++) std::free(q->slots[i].name);
  std::free(q->slots);
  delete q;
  return whole;
}
