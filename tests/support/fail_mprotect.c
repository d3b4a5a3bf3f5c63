/* A library to preload into a program under test: once the program has
 * made VORNKIT_READABLE_GRANTS pieces of memory readable with mprotect(),
 * any further such call fails with ENOMEM, as when a process has as many
 * mappings as the system lets it have.  Without the variable nothing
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
