/* Preloaded into a test program on aarch64: its getauxval reports the
 * hardware capabilities without the SHA-2 instructions, as on a CPU that
 * lacks them, so the library's probe must turn its transform down. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <string.h>
#include <sys/auxv.h>

unsigned long getauxval(unsigned long type) {
  /* dlsym hands out an object pointer, which ISO C does not convert to a
   * function pointer. */
  unsigned long (*real)(unsigned long) = 0;
  void *p = dlsym(RTLD_NEXT, "getauxval");
  memcpy(&real, &p, sizeof real);
  unsigned long value = real != 0 ? real(type) : 0;
#ifdef HWCAP_SHA2
  if (type == AT_HWCAP) value &= ~(unsigned long)HWCAP_SHA2;
#endif
  return value;
}
