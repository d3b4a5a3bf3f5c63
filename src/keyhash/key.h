// keyhash's custody of the key: its one private copy, taken from the
// command line (and blanked there) or read from a key file, and wiped
// before it is freed.
#pragma once

#include <cstddef>

struct key_bytes {
  const char *data;
  size_t length;
};

// Overwrites n bytes at p with zeros through a volatile pointer, so that
// the stores are not left out as dead.
void wipe(void *p, size_t n);

// Copies the key argument and overwrites the argument with zero bytes: the
// argument list can be read by every local user (/proc/PID/cmdline, ps).
key_bytes take_key_argument(char *arg);

// Takes the key from the file at path, every byte of it.  Failures end the
// run with their messages.
key_bytes read_key_file(const char *path);

// Wipes and frees the copy; registered with atexit, so that every way out
// of the program wipes it.
void wipe_key();
