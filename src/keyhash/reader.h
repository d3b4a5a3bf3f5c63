// keyhash's input loop: one input hashed while the next piece of it is
// being read, and the HMAC of a whole input or file.  Part of the program, not of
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

// The work on one input, apart from its report: the named file (or
// standard input, for a null name) opened, hashed and closed.
enum class input_failure { none, open, read };
struct input_result {
  input_failure failure;
  int error;  // the errno of the failure
  unsigned char digest[digest_size];
};

// The words of a failure before the name in its message: "can't open ",
// "error reading ".
const char *failure_words(input_failure failure);
input_result hash_file(const char *name, key_bytes key);
