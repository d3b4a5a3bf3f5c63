// The stacks of keyhash's worker threads: one mapping for all of them,
// made before the first starts, so that a thread that maps a stack as it
// starts does not wait on the address space's lock while the workers
// before it fault their pages in.
#pragma once

#include <pthread.h>

#include <cstddef>

struct worker_stacks {
  unsigned char *base = nullptr;  // stack k is the size bytes at base + k * stride
  size_t stride = 0, size = 0;
  unsigned count = 0;  // stacks mapped
};

// Maps a stack for each of up to `wanted` workers, with a guard page
// below each.  Where the address space has no room for them all, fewer
// are mapped; where it has none for one, none.  A thread on a stack of the
// system's size might find no room for its buffer there, so no worker
// runs on any stack but these.
worker_stacks map_worker_stacks(unsigned wanted);

// Starts a thread running fn(arg) on stack k; returns whether it did.
bool start_on_stack(const worker_stacks &stacks, unsigned k, pthread_t &thread, void *(*fn)(void *),
                    void *arg);

void unmap_worker_stacks(const worker_stacks &stacks);
