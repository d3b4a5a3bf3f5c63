// keyhash's input loop: one input hashed while the next piece of it is
// being read, and the HMAC of a whole input.  Part of the program, not of
// the hashing library.
#pragma once

#include <cstdio>

#include "digest_list.h"
#include "key.h"
#include "keyhash.h"

// Hashes into hd everything that can be read from fd, up to its end, and
// returns 0; or returns the errno of the read that failed, once the bytes
// read before it are hashed.  The pieces live in static buffers, so one
// call at a time.
int hash_fd(int fd, keyhash_context_t hd);

// Computes the HMAC of everything fp holds into digest.  The one place that
// has the data to be hashed read, in digest and check mode alike.  Returns
// 0, or -1 with errno set when a read failed; memory running short ends
// the run, as everywhere in the program.
int hash_input(std::FILE *fp, key_bytes key, unsigned char (&digest)[digest_size]);
