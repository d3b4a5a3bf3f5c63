/* A library to preload into a program under test: the file at
 * VORNKIT_RENAME_FROM is renamed over whichever file the program opens
 * for the second time by the same name, just before that open, so that
 * the second open finds another file there than the first.  Only the
 * first such open does; names are told apart by their first 64 seen.
 * With VORNKIT_RENAME_ONTO set, the rename is over that name instead, just
 * before the program first opens it.  Without the variables nothing
 * changes. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define names_most 64

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static char *seen[names_most];
static int seen_count, renamed;

/* Renames the file over name when it is opened a second time. */
static void before_open(const char *name) {
  const char *from = getenv("VORNKIT_RENAME_FROM");
  if (from == NULL || *from == '\0' || name == NULL) return;
  const char *onto = getenv("VORNKIT_RENAME_ONTO");
  pthread_mutex_lock(&lock);
  if (onto != NULL && *onto != '\0') {
    if (!renamed && strcmp(name, onto) == 0) {
      renamed = 1;
      if (rename(from, name) != 0) perror("rename_at_reopen");
    }
    pthread_mutex_unlock(&lock);
    return;
  }
  int again = 0;
  for (int i = 0; i < seen_count && !again; i++) again = strcmp(seen[i], name) == 0;
  if (again && !renamed) {
    renamed = 1;
    if (rename(from, name) != 0) perror("rename_at_reopen");
  } else if (!again && seen_count < names_most) {
    seen[seen_count] = strdup(name);
    if (seen[seen_count] != NULL) seen_count++;
  }
  pthread_mutex_unlock(&lock);
}

/* The open of the next library with open's arguments, the mode read only
 * where the flags call for one. */
static int next_open(const char *symbol, const char *name, int flags, va_list ap) {
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(ap, mode_t) : 0;
  int (*next)(const char *, int, ...);
  void *p = dlsym(RTLD_NEXT, symbol);
  memcpy(&next, &p, sizeof next);
  before_open(name);
  return next(name, flags, mode);
}

int open(const char *name, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const int fd = next_open("open", name, flags, ap);
  va_end(ap);
  return fd;
}

int open64(const char *name, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const int fd = next_open("open64", name, flags, ap);
  va_end(ap);
  return fd;
}
