// keyhash's files in lanes (see file_lanes.h).  A file is taken ahead of
// its turn only once stat (or the walk that found it) and then fstat on
// the opened descriptor call it a regular file: opening a FIFO can block
// and reading a device consumes, so those are left to their turn, where
// the input is opened and read exactly as without workers.  Each lane
// holds one descriptor.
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

constexpr size_t blocksize = 64;

struct lane {
  size_t slot;
  lane_handover file;    // fd: this worker's descriptor; offset: the bytes read
  unsigned char *piece;  // this lane's part of the buffer, its own for the run
  size_t at, left;       // the bytes of the piece not hashed yet
  int error;             // of the read that ended the file
  bool last;             // nothing of the file follows the piece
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
// it in its own words (a file found in a tree that is no regular file by
// now is left out there).
bool open_lane(const lane_inputs &in, size_t slot, lane &l) {
  const input_slot &s = in.slots[slot];
  struct stat st;
  const int fd = s.found ? open_found(s.name, st) : open_regular(s.name, st);
  if (fd < 0) return false;
  keyhash_context_t hd = _vorn_keyhash_new(in.key.data, in.key.length);
  if (hd == nullptr) {
    close(fd);
    return false;
  }
  l.slot = slot;
  l.file = {hd, 0, st.st_dev, st.st_ino, st.st_size, fd};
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

// Puts the next item the runner gives this worker in l, a file handed
// over as it stands, with nothing of it read here yet; returns false when
// there is none.
bool take_lane(const lane_inputs &in, job_worker &w, lane &l) {
  for (;;) {
    const job_taken t = jobs_take(w);
    if (t.slot == jobs_none) return false;
    if (t.handed) {
      l.slot = t.slot;
      l.file = in.slots[t.slot].rest;
    } else if (!open_lane(in, t.slot, l)) {
      jobs_end(w, t.slot, false);
      continue;
    }
    l.at = l.left = 0;
    l.error = 0;
    l.last = false;
    return true;
  }
}

// Reads the lane's next piece.  The size fstat gave tells where the file
// ends: a read that stops short there is taken for its end, without a
// read of nothing after it.
void read_piece(lane &l, size_t piece) {
  const off_t size = l.file.size, offset = l.file.offset;
  const size_t holds = size > offset ? static_cast<size_t>(size - offset) : 0;
  const read_result got = read_full(l.file.fd, l.piece, piece, holds);
  l.file.offset += static_cast<off_t>(got.length);
  l.at = 0;
  l.left = got.length;
  l.error = got.error;
  l.last = got.last;
}

// Brings the lane to a piece with a whole block left to hash, reading as
// needed; returns false once its file has ended (its last partial block,
// if any, still in the piece) or a read of it failed.  Until the last,
// pieces are whole blocks, so nothing is left of one when the next comes.
bool ready_lane(lane &l, size_t piece) {
  while (l.error == 0 && l.left < blocksize) {
    if (l.last) return false;
    read_piece(l, piece);
  }
  return l.error == 0;
}

// Ends the lane's file with what is left of it, or with the error of the
// read that failed, whatever a later read of it would give.
void finish_lane(const lane_inputs &in, job_worker &w, lane &l) {
  if (l.error == 0) {
    _vorn_keyhash_update(l.file.hd, l.piece + l.at, l.left);
    progress_add_bytes(l.left);
  }
  jobs_end(w, l.slot, end_lane(in.slots[l.slot], l, l.error));
}

// Gives the lane with the most left to hash to the worker that asks, at
// the offset up to which it is hashed; returns how many lanes are left
// here.
size_t give_lane(const lane_inputs &in, job_worker &w, lane *lanes, size_t held) {
  const auto unhashed = [](const lane &l) {
    return l.file.size - l.file.offset + static_cast<off_t>(l.left);
  };
  size_t pick = 0;
  for (size_t i = 1; i < held; i++)
    if (unhashed(lanes[i]) > unhashed(lanes[pick])) pick = i;
  lane &l = lanes[pick];
  lane_handover &rest = in.slots[l.slot].rest;
  rest = l.file;
  rest.offset -= static_cast<off_t>(l.left);
  if (!jobs_give(w, l.slot)) return held;
  close(l.file.fd);
  std::swap(lanes[pick], lanes[held - 1]);
  return held - 1;
}

}  // namespace

size_t lanes_per_worker() {
  return std::clamp<size_t>(keyhash_impl::lane_width(), 1, keyhash_impl::max_lanes);
}

// The lanes are kept full: each has a cursor into its own piece, and each
// step hashes the whole blocks that every lane has left (the least of
// them) in one call.  A lane whose piece is used up reads its next one; a
// lane whose file has ended ends it and takes the next input at once,
// while the others go on with the rest of their pieces.  So a long file
// beside a stream of short ones is hashed beside them, not alone.
void hash_in_lanes(const lane_inputs &in, job_worker &w, const std::atomic<bool> &stop) {
  const size_t width = std::min(lanes_per_worker(), std::max<size_t>(in.most_lanes, 1));
  // Whole blocks, whatever the width (three lanes, say, where the
  // descriptors leave a worker three).
  const size_t piece = std::max(lanes_buffer_size / width, smallest_piece) / blocksize * blocksize;
  unsigned char buffer[lanes_buffer_size];
  lane lanes[keyhash_impl::max_lanes];
  for (size_t i = 0; i < width; i++) lanes[i].piece = buffer + i * piece;
  keyhash_context_t contexts[keyhash_impl::max_lanes];
  const void *pieces[keyhash_impl::max_lanes];
  size_t lengths[keyhash_impl::max_lanes];
  for (size_t held = 0;;) {
    // Every lane brought to a whole block, its file ended and another
    // taken in its place where it has none left.
    for (size_t i = 0; i < held || (held < width && take_lane(in, w, lanes[held]) && ++held);) {
      if (ready_lane(lanes[i], piece)) {
        i++;
        continue;
      }
      finish_lane(in, w, lanes[i]);
      std::swap(lanes[i], lanes[--held]);
    }
    if (held == 0) return;
    if (stop.load(std::memory_order_relaxed)) {
      for (size_t i = 0; i < held; i++)
        jobs_end(w, lanes[i].slot, end_lane(in.slots[lanes[i].slot], lanes[i], ECANCELED));
      return;
    }
    size_t blocks = SIZE_MAX;
    for (size_t i = 0; i < held; i++) blocks = std::min(blocks, lanes[i].left / blocksize);
    for (size_t i = 0; i < held; i++) {
      contexts[i] = lanes[i].file.hd;
      pieces[i] = lanes[i].piece + lanes[i].at;
      lengths[i] = blocks * blocksize;
      lanes[i].at += blocks * blocksize;
      lanes[i].left -= blocks * blocksize;
    }
    keyhash_impl::update_lanes(contexts, pieces, lengths, held);
    progress_add_bytes(held * blocks * blocksize);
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
