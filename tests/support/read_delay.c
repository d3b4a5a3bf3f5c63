/* A library to preload into a program under test: every read(2) and
 * fread(3) first waits a random while, so that the threads of a program
 * that reads several inputs at once finish them in a shuffled order.
 *
 * VORNKIT_READ_DELAY_US=N: each call waits 0 to N microseconds, drawn
 * from a generator of its thread's own (seeded from
 * VORNKIT_READ_DELAY_SEED, default 1, and the order in which the threads
 * first read).  Without the variable, or with 0, nothing changes. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static void next_definition(void *fnptr, size_t size, const char *name) {
  void *p = dlsym(RTLD_NEXT, name);
  memcpy(fnptr, &p, size);
}

/* Set once, before any thread of the program starts. */
static ssize_t (*real_read)(int, void *, size_t);
static size_t (*real_fread)(void *, size_t, size_t, FILE *);
static long max_delay;
static unsigned seed = 1;

static unsigned threads_seen;
static __thread unsigned state;

__attribute__((constructor)) static void set_up(void) {
  next_definition(&real_read, sizeof real_read, "read");
  next_definition(&real_fread, sizeof real_fread, "fread");
  const char *us = getenv("VORNKIT_READ_DELAY_US");
  const char *s = getenv("VORNKIT_READ_DELAY_SEED");
  if (us != NULL) max_delay = strtol(us, NULL, 10);
  if (s != NULL && *s != '\0') seed = (unsigned)strtoul(s, NULL, 10);
}

static void pause_a_while(void) {
  if (real_read == NULL) set_up(); /* a read before the constructors ran */
  const long most = max_delay;
  if (most <= 0) return;
  if (state == 0)
    state = seed * 2654435761u + __atomic_add_fetch(&threads_seen, 1, __ATOMIC_RELAXED);
  if (state == 0) state = 1;
  /* xorshift32 */
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  const long us = (long)(state % (unsigned long)(most + 1));
  struct timespec t = {us / 1000000, (us % 1000000) * 1000};
  nanosleep(&t, NULL);
}

ssize_t read(int fd, void *buf, size_t count) {
  pause_a_while();
  return real_read(fd, buf, count);
}

size_t fread(void *ptr, size_t size, size_t nmemb, FILE *stream) {
  pause_a_while();
  return real_fread(ptr, size, nmemb, stream);
}
