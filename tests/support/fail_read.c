/* A library to preload into a program under test: its reads fail with EIO
 * in the middle of an input, as on a failing disk or a dropped network
 * mount.
 *
 * VORNKIT_FAIL_READ_AFTER=N: read(2) and fread(3) together hand out N bytes
 * (the call that reaches N is cut short there), then the next call fails
 * with EIO.  Only that one call fails: later reads work again, so a program
 * that goes on with its next file reads it normally.  Without the variable
 * nothing changes.
 *
 * Which reads count and fail (at least one must be given, so that reads
 * made by anything else in the process, such as valgrind, which reads
 * files of its own, leave the count alone):
 *   VORNKIT_FAIL_READ_FILE=PATH  descriptors open on that file;
 *   VORNKIT_FAIL_READ_FD=D       descriptor D (0 for standard input).
 *
 * fread is caught as well as read because the C library's stream functions
 * read through an internal entry point that no preloaded library can
 * replace; a failed fread sets the stream's error indicator as a real read
 * error does. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* The next definition of `name` after this library's, as a function
 * pointer: dlsym hands out an object pointer, which ISO C does not convert. */
static void next_definition(void *fnptr, size_t size, const char *name) {
  void *p = dlsym(RTLD_NEXT, name);
  memcpy(fnptr, &p, size);
}

static int armed; /* 0: off or spent, 1: counting */
static unsigned long long remaining;
static int only_fd = -1;
static int by_file;
static dev_t file_dev;
static ino_t file_ino;

/* Once, whichever thread reads first: a worker that found the variables
 * half looked at would read the file unhindered. */
static pthread_once_t armed_once = PTHREAD_ONCE_INIT;

static void arm_once(void) {
  const char *after = getenv("VORNKIT_FAIL_READ_AFTER");
  const char *file = getenv("VORNKIT_FAIL_READ_FILE");
  const char *fd = getenv("VORNKIT_FAIL_READ_FD");
  if (after == NULL || *after == '\0') return;
  struct stat st;
  if (file != NULL && *file != '\0' && stat(file, &st) == 0) {
    by_file = 1;
    file_dev = st.st_dev;
    file_ino = st.st_ino;
  } else if (fd != NULL && *fd != '\0') {
    only_fd = atoi(fd);
  } else {
    return;
  }
  remaining = strtoull(after, NULL, 10);
  armed = 1;
}

static void arm(void) { pthread_once(&armed_once, arm_once); }

static int counted(int fd) {
  arm();
  if (armed != 1) return 0;
  if (!by_file) return fd == only_fd;
  struct stat st;
  return fstat(fd, &st) == 0 && st.st_dev == file_dev && st.st_ino == file_ino;
}

/* How many of the `count` units of `size` bytes the next call on `fd` may
 * hand out; 0 with `fail` set when this call is the one that fails. */
static size_t allowance(int fd, size_t size, size_t count, int *fail) {
  *fail = 0;
  if (!counted(fd) || size == 0) return count;
  if (remaining < size) {
    armed = 0;
    *fail = 1;
    return 0;
  }
  if (count > remaining / size) count = (size_t)(remaining / size);
  return count;
}

ssize_t read(int fd, void *buf, size_t count) {
  static ssize_t (*real_read)(int, void *, size_t);
  if (real_read == NULL) next_definition(&real_read, sizeof real_read, "read");
  int fail;
  const size_t allowed = allowance(fd, 1, count, &fail);
  if (fail && count > 0) {
    errno = EIO;
    return -1;
  }
  const ssize_t n = real_read(fd, buf, allowed);
  if (n > 0 && counted(fd)) remaining -= (unsigned long long)n;
  return n;
}

size_t fread(void *ptr, size_t size, size_t nmemb, FILE *stream) {
  static size_t (*real_fread)(void *, size_t, size_t, FILE *);
  if (real_fread == NULL) next_definition(&real_fread, sizeof real_fread, "fread");
  int fail;
  const int fd = fileno(stream);
  const size_t allowed = allowance(fd, size, nmemb, &fail);
  if (fail && nmemb > 0) {
    stream->_flags |= _IO_ERR_SEEN;
    errno = EIO;
    return 0;
  }
  const size_t n = real_fread(ptr, size, allowed, stream);
  if (counted(fd)) remaining -= (unsigned long long)n * size;
  return n;
}
