// keyhash's input loop: one input hashed while the next piece of it is
// being read.  Part of the program, not of the hashing library.
#pragma once

#include "keyhash.h"

// Hashes into hd everything that can be read from fd, up to its end, and
// returns 0; or returns the errno of the read that failed, once the bytes
// read before it are hashed.  The pieces live in static buffers, so one
// call at a time.  Hidden: the executable exports only the library's
// operations.
__attribute__((visibility("hidden"))) int hash_fd(int fd, keyhash_context_t hd);
