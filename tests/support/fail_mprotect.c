/* A library to preload into a program under test: once the program has
 * made VORNKIT_READABLE_GRANTS pieces of memory readable with mprotect(),
 * any further such call fails with ENOMEM, as when a process has as many
 * mappings as the system lets it have.  With VORNKIT_NO_FILE_MAPS set,
 * every shared mapping of a file fails so.  Without the variables nothing
 * changes. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

static atomic_long granted;

int mprotect(void *addr, size_t length, int prot) {
  int (*next)(void *, size_t, int);
  void *p = dlsym(RTLD_NEXT, "mprotect");
  memcpy(&next, &p, sizeof next);
  const char *grants = getenv("VORNKIT_READABLE_GRANTS");
  if (grants != NULL && (prot & PROT_READ) != 0 && atomic_fetch_add(&granted, 1) >= atol(grants)) {
    errno = ENOMEM;
    return -1;
  }
  return next(addr, length, prot);
}

void *mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset) {
  void *(*next)(void *, size_t, int, int, int, off_t);
  void *p = dlsym(RTLD_NEXT, "mmap");
  memcpy(&next, &p, sizeof next);
  if (getenv("VORNKIT_NO_FILE_MAPS") != NULL && fd >= 0 && (flags & MAP_SHARED) != 0) {
    errno = ENOMEM;
    return MAP_FAILED;
  }
  return next(addr, length, prot, flags, fd, offset);
}
