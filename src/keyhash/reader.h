// keyhash's input loops: everything an open input holds, fed into one
// context, and the HMAC of a whole input or file.  Part of the program,
// not of the hashing library.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdio>

#include "digest_list.h"
#include "key.h"
#include "keyhash.h"

// Hashes into hd everything that can be read from fd, up to its end, and
// returns 0; or returns the errno of the read that failed (EIO when a
// mapped file lost its pages, shrunk or unreadable), once what came before
// it is hashed.  Uses a second thread and static buffers to keep the
// hashing busy, so one call at a time.
int hash_fd(int fd, keyhash_context_t hd);

// The same on the calling thread alone, reading through the caller's
// buffer of size bytes: any number of calls at once, each with its own
// buffer.  Gives up with ECANCELED between two reads once stop is set.
int hash_fd_with(int fd, keyhash_context_t hd, unsigned char *buffer, size_t size,
                 const std::atomic<bool> &stop);

// A way for two inputs hashed side by side to hand the second over to
// another thread, between two of their steps: all of it read so far is
// hashed, and its descriptor's offset is where the rest begins.
struct second_handoff {
  void *ctx;
  bool (*asked)(void *ctx);  // another thread asks for it now
  bool (*give)(void *ctx);   // hands it over; returns whether it went
  void (*close)(void *ctx);  // it has ended: nothing more to hand over
};

// Two inputs hashed side by side on the calling thread, each through its
// half of the caller's buffer, until the shorter ends and the longer goes
// on alone: as hash_fd_with on each, with the errnos in error_a and
// error_b.  With a handoff, the second may go to another thread instead
// (the call returns true; error_b is then left alone), and the first goes
// on alone here.
bool hash_two_fds_with(int fd_a, keyhash_context_t hd_a, int fd_b, keyhash_context_t hd_b,
                       unsigned char *buffer, size_t size, const std::atomic<bool> &stop,
                       const second_handoff *handoff, int &error_a, int &error_b);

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
