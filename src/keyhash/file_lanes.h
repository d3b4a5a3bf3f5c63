// keyhash's regular files hashed ahead of their turn on a worker, in
// lanes: a worker holds as many files at once as the transform in use
// advances messages together, reads a piece of each in turn and feeds the
// pieces to the library in one call.  When a file ends, its lane takes
// the next input at once.  Near the end of a run, a worker with nothing
// left to take may ask for one of another worker's files, which goes to
// it as it stands: hashed up to an offset, to be reopened by name.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>

#include "digest_list.h"
#include "jobs.h"
#include "key.h"
#include "keyhash.h"
#include "reader.h"

// A file on its way from the worker that began it to another: its context
// with everything before offset hashed, the device and inode it was read
// from (the file is taken over only if its name still leads there), its
// size then, and its descriptor in the worker that took it over.
struct lane_handover {
  keyhash_context_t hd;
  off_t offset;
  dev_t dev;
  ino_t ino;
  off_t size;
  int fd;
};

// An input in its slot of the runner: its name (capacity bytes held), the
// digest it should have, its result once hashed ahead, its hand-over, and
// whether a walk found it a regular file (see hash_found_file).
struct input_slot {
  char *name;
  size_t capacity;
  unsigned char expect[digest_size];
  input_result result;
  lane_handover rest;
  bool found;
};

// What the lanes work on: the runner's slots, the key, and the most
// lanes a worker may have (its share of the descriptors), at least 1.
struct lane_inputs {
  input_slot *slots;
  key_bytes key;
  size_t most_lanes;
};

// The files a worker holds at once: the lane width of the transform in
// use, at least 1.
size_t lanes_per_worker();

// The work hook of the runner: hashes in lanes the items it takes, those
// handed over first, each ended with its result in its slot, or left to
// its turn where it cannot be opened as a regular file here.  Gives a
// lane away when asked for one.
void hash_in_lanes(const lane_inputs &in, job_worker &w, const std::atomic<bool> &stop);

// The adopt hook: the file in s opened anew in this worker's descriptor
// table, if its name still leads to the file the other worker read, and
// its reading placed where that one stopped.  Returns whether it could.
bool take_over_input(input_slot &s);
