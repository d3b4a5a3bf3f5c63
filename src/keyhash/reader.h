// keyhash's input loops: everything an open input holds, fed into one
// context, and the HMAC of a whole input or file.  Part of the program,
// not of the hashing library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <sys/stat.h>

#include "digest_list.h"
#include "key.h"
#include "keyhash.h"

// Hashes into hd everything that can be read from fd, up to its end, and
// returns 0; or returns the errno of the read that failed (EIO when a
// mapped file lost its pages, shrunk or unreadable), once what came before
// it is hashed.  Uses a second thread and static buffers to keep the
// hashing busy, so one call at a time.
int hash_fd(int fd, keyhash_context_t hd);

// What read_full got: the bytes in the buffer, the errno of the read that
// ended the input (or 0), and whether nothing follows (its end or an
// error).
struct read_result {
  size_t length;
  int error;
  bool last;
};

// Reads from fd until the buffer of size bytes is full, the input ends or
// a read fails, as one stream read of the whole buffer would.  holds is
// what the input held from here when last looked at (fstat's size of a
// regular file): a read that comes back short with exactly that much in
// the buffer ends the input, without a read of nothing after it.  Any
// other short read goes on reading: a file that grew is read to its new
// end, and one that shrank to where it ends now.
read_result read_full(int fd, unsigned char *buffer, size_t size, size_t holds = SIZE_MAX);

// Computes the HMAC of everything fp holds into digest.  The one place that
// has the data to be hashed read, in digest and check mode alike.  Returns
// 0, or -1 with errno set when a read failed; memory running short ends
// the run, as everywhere in the program.
int hash_input(std::FILE *fp, key_bytes key, unsigned char (&digest)[digest_size]);

// The work on one input, apart from its report: the named file (or
// standard input, for a null name) opened, hashed and closed.
enum class input_failure { none, open, read, left_out };
struct input_result {
  input_failure failure;
  int error;  // the errno of the failure
  unsigned char digest[digest_size];
};

// The words of a failure before the name in its message: "can't open ",
// "error reading ".
const char *failure_words(input_failure failure);
input_result hash_file(const char *name, key_bytes key);

// A file a walk of a tree found, its type seen by the walk's own stat: it
// is opened without a stat before, not followed where it has become a
// symbolic link since, and without blocking.  What is no regular file by
// then (a link, a FIFO) is closed unread and left out, as the walk leaves
// out what it sees so.  Returns fd >= 0 and its stat, or -1 with errno,
// 0 for what is left out.
int open_found(const char *name, struct stat &st);
input_result hash_found_file(const char *name, key_bytes key);

// When set, hash_file has check look at each named input it has opened,
// before it reads a byte of it (the run may end there).
void set_opened_input_check(void (*check)(const char *name, int fd));
