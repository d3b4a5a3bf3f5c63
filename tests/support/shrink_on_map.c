/* A library to preload into a program under test: the file named by
 * VORNKIT_SHRINK_ON_MAP is cut to nothing as soon as the program has
 * mapped it, before it can touch a byte of the mapping, so that the very
 * first access finds no page behind it.  Without the variable nothing
 * changes. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

void *mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset) {
  void *(*next)(void *, size_t, int, int, int, off_t);
  void *p = dlsym(RTLD_NEXT, "mmap");
  memcpy(&next, &p, sizeof next);
  void *mapped = next(addr, length, prot, flags, fd, offset);
  const char *file = getenv("VORNKIT_SHRINK_ON_MAP");
  struct stat mapped_st, file_st;
  if (mapped != MAP_FAILED && fd >= 0 && file != NULL && fstat(fd, &mapped_st) == 0 &&
      stat(file, &file_st) == 0 && mapped_st.st_dev == file_st.st_dev &&
      mapped_st.st_ino == file_st.st_ino)
    if (truncate(file, 0) != 0) mapped_st.st_size = 0; /* the cut is the test's to see */
  return mapped;
}
