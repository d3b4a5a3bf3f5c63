/* A library to preload into a program under test: the file named by
 * VORNKIT_RESIZE_FILE is set to VORNKIT_RESIZE_TO bytes (cut short, or
 * grown with zero bytes) right after the program's first fstat of a
 * descriptor of it, so that what it reads next differs from the size it
 * was just given.  Without the variables nothing changes. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int resized;

static void after_fstat(const struct stat *st) {
  const char *file = getenv("VORNKIT_RESIZE_FILE");
  const char *to = getenv("VORNKIT_RESIZE_TO");
  struct stat file_st;
  if (file == NULL || to == NULL || stat(file, &file_st) != 0 || st->st_dev != file_st.st_dev ||
      st->st_ino != file_st.st_ino || __atomic_exchange_n(&resized, 1, __ATOMIC_SEQ_CST))
    return;
  if (truncate(file, (off_t)strtoll(to, NULL, 10)) != 0) abort();
}

static int next_fstat(const char *symbol, int fd, struct stat *st) {
  int (*next)(int, struct stat *);
  void *p = dlsym(RTLD_NEXT, symbol);
  memcpy(&next, &p, sizeof next);
  const int r = next(fd, st);
  if (r == 0) after_fstat(st);
  return r;
}

int fstat(int fd, struct stat *st) { return next_fstat("fstat", fd, st); }
int fstat64(int fd, struct stat64 *st) {
  return next_fstat("fstat64", fd, (struct stat *)st); /* the same layout on 64-bit Linux */
}
