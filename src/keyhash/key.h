// keyhash's custody of the key: its one private copy, taken from the
// command line (and blanked there) or read from a key file, held in a
// block of fixed size whatever the key's length, and wiped at exit.
#pragma once

#include <cstddef>

struct key_bytes {
  const unsigned char *data;
  size_t length;
};

// Overwrites n bytes at p with zeros through a volatile pointer, so that
// the stores are not left out as dead.
void wipe(void *p, size_t n);

// Whether a key argument that did not follow "--" looks like a mistyped
// option: a dash, or two, and a letter.
bool looks_like_option(const char *arg);

// Copies the key argument and overwrites the argument with zero bytes: the
// argument list can be read by every local user (/proc/PID/cmdline, ps).
key_bytes take_key_argument(char *arg);

// Takes the key from the file at path, every byte of it, in constant
// memory.  An empty key file is refused, and so is a key file that is
// standard input when stdin_holds says what else standard input is read
// for ("is the data to hash"; null when for nothing else).  Failures end
// the run with their messages.
key_bytes read_key_file(const char *path, const char *stdin_holds);

// Wipes the copy; registered with atexit, so that every way out of the
// program wipes it.
void wipe_key();
