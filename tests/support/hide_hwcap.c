/* Preloaded into a test program on aarch64: its getauxval reports the
 * hardware capabilities without the SHA-2 instructions, as on a CPU that
 * lacks them, so the library's probe must turn its transform down.  With
 * HIDE_HWCAP=asimd in the environment it hides Advanced SIMD instead. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>

unsigned long getauxval(unsigned long type) {
  /* dlsym hands out an object pointer, which ISO C does not convert to a
   * function pointer. */
  unsigned long (*real)(unsigned long) = 0;
  void *p = dlsym(RTLD_NEXT, "getauxval");
  memcpy(&real, &p, sizeof real);
  unsigned long value = real != 0 ? real(type) : 0;
#if defined(HWCAP_SHA2) && defined(HWCAP_ASIMD)
  if (type == AT_HWCAP) {
    const char *hide = getenv("HIDE_HWCAP");
    value &= ~(hide != 0 && strcmp(hide, "asimd") == 0 ? (unsigned long)HWCAP_ASIMD
                                                       : (unsigned long)HWCAP_SHA2);
  }
#endif
  return value;
}
