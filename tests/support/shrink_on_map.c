/* A library to preload into a program under test: the file named by
 * VORNKIT_SHRINK_ON_MAP is cut short as soon as the program has mapped it,
 * before it can touch a byte of the mapping: to nothing, so that the very
 * first access finds no page behind it, or by VORNKIT_SHRINK_BY bytes
 * when that is set.  Without the variables nothing changes. */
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
  static int cut_once; /* the program maps a file's windows anew as it goes */
  if (mapped != MAP_FAILED && fd >= 0 && file != NULL && fstat(fd, &mapped_st) == 0 &&
      stat(file, &file_st) == 0 && mapped_st.st_dev == file_st.st_dev &&
      mapped_st.st_ino == file_st.st_ino && !__atomic_exchange_n(&cut_once, 1, __ATOMIC_SEQ_CST)) {
    const char *by = getenv("VORNKIT_SHRINK_BY");
    const off_t cut = by != NULL ? (off_t)strtoll(by, NULL, 10) : file_st.st_size;
    const off_t size = file_st.st_size > cut ? file_st.st_size - cut : 0;
    if (truncate(file, size) != 0) mapped_st.st_size = 0; /* the cut is the test's to see */
  }
  return mapped;
}
