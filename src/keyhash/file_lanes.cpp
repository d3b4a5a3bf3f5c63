// keyhash's files in lanes (see file_lanes.h).  A file is taken ahead of
// its turn only once stat and then fstat on the opened descriptor call it
// a regular file: opening a FIFO can block and reading a device consumes,
// so those are left to their turn, where the input is opened and read
// exactly as without workers.  Each lane holds one descriptor.
#include "file_lanes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "lanes.h"
#include "progress.h"

namespace {

// The pieces of all the lanes, on the worker's stack: small enough to stay
// in the core's own cache between the copy and the hash, and large enough
// per lane that the reads cost little beside the hashing (sixteen lanes of
// 16 KiB took 1.05 times the CPU time of 32 KiB).
constexpr size_t lanes_buffer_size = 512 * 1024;
constexpr size_t smallest_piece = lanes_buffer_size / keyhash_impl::max_lanes;

struct lane {
  size_t slot;
  lane_handover file;  // fd: this worker's descriptor
};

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

// The input in slot opened with a context of its own.  Anything that does
// not go as it would at the turn (an open refused, no memory for a
// context) leaves the input to its turn, which meets the same and reports
// it in its own words.
bool open_lane(const lane_inputs &in, size_t slot, lane &l) {
  struct stat st;
  const int fd = open_regular(in.slots[slot].name, st);
  if (fd < 0) return false;
  keyhash_context_t hd = _vorn_keyhash_new(in.key.data, in.key.length);
  if (hd == nullptr) {
    close(fd);
    return false;
  }
  l = {slot, {hd, 0, st.st_dev, st.st_ino, st.st_size, fd}};
  return true;
}

// Closes the lane's file and keeps its result; returns whether it is done
// (a run that ended, or no memory to finish, leaves it to its turn).
bool end_lane(input_slot &s, lane &l, int error) {
  close(l.file.fd);
  bool done = error != ECANCELED;
  if (error != 0) {
    s.result.failure = input_failure::read;
    s.result.error = error;
  } else if (const unsigned char *d = _vorn_keyhash_finalize(l.file.hd, nullptr); d != nullptr) {
    s.result.failure = input_failure::none;
    std::memcpy(s.result.digest, d, digest_size);
  } else {
    done = false;
  }
  _vorn_keyhash_release(l.file.hd);
  return done;
}

// Fills the free lanes with the items the runner gives this worker, a file
// handed over as it stands; returns how many lanes hold one.
size_t fill_lanes(const lane_inputs &in, job_worker &w, lane *lanes, size_t held, size_t width) {
  while (held < width) {
    const job_taken t = jobs_take(w);
    if (t.slot == jobs_none) break;
    if (t.handed)
      lanes[held++] = {t.slot, in.slots[t.slot].rest};
    else if (open_lane(in, t.slot, lanes[held]))
      held++;
    else
      jobs_end(w, t.slot, false);
  }
  return held;
}

// Gives the lane with the most left to the worker that asks; returns how
// many lanes are left here.
size_t give_lane(const lane_inputs &in, job_worker &w, lane *lanes, size_t held) {
  size_t pick = 0;
  for (size_t i = 1; i < held; i++)
    if (lanes[i].file.size - lanes[i].file.offset > lanes[pick].file.size - lanes[pick].file.offset)
      pick = i;
  lane &l = lanes[pick];
  in.slots[l.slot].rest = l.file;
  if (!jobs_give(w, l.slot)) return held;
  close(l.file.fd);
  lanes[pick] = lanes[held - 1];
  return held - 1;
}

}  // namespace

size_t lanes_per_worker() {
  return std::clamp<size_t>(keyhash_impl::lane_width(), 1, keyhash_impl::max_lanes);
}

void hash_in_lanes(const lane_inputs &in, job_worker &w, const std::atomic<bool> &stop) {
  const size_t width = std::min(lanes_per_worker(), std::max<size_t>(in.most_lanes, 1));
  const size_t piece = std::max(lanes_buffer_size / width, smallest_piece);
  unsigned char buffer[lanes_buffer_size];
  lane lanes[keyhash_impl::max_lanes];
  keyhash_context_t contexts[keyhash_impl::max_lanes];
  const void *pieces[keyhash_impl::max_lanes];
  size_t lengths[keyhash_impl::max_lanes];
  read_result got[keyhash_impl::max_lanes];
  for (size_t held = 0;;) {
    held = fill_lanes(in, w, lanes, held, width);
    if (held == 0) return;
    if (stop.load(std::memory_order_relaxed)) {
      for (size_t i = 0; i < held; i++)
        jobs_end(w, lanes[i].slot, end_lane(in.slots[lanes[i].slot], lanes[i], ECANCELED));
      return;
    }
    std::uint64_t bytes = 0;
    for (size_t i = 0; i < held; i++) {
      unsigned char *at = buffer + i * piece;
      got[i] = read_full(lanes[i].file.fd, at, piece);
      contexts[i] = lanes[i].file.hd;
      pieces[i] = at;
      lengths[i] = got[i].length;
      lanes[i].file.offset += static_cast<off_t>(got[i].length);
      bytes += got[i].length;
    }
    keyhash_impl::update_lanes(contexts, pieces, lengths, held);
    progress_add_bytes(bytes);
    // A read that failed ends its file with that error, whatever a later
    // read of it would give.
    size_t kept = 0;
    for (size_t i = 0; i < held; i++)
      if (got[i].last)
        jobs_end(w, lanes[i].slot, end_lane(in.slots[lanes[i].slot], lanes[i], got[i].error));
      else
        lanes[kept++] = lanes[i];
    held = kept;
    if (held >= 2 && jobs_asked(w)) held = give_lane(in, w, lanes, held);
  }
}

bool take_over_input(input_slot &s) {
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
