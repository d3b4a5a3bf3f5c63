/* A library to preload into a program under test: it looks into every block
 * of memory just before the program frees it, for bytes that must not be
 * left behind there.
 *
 * VORNKIT_FREED_MUST_NOT_HOLD=HEX[,HEX...]: byte strings, in hex.  A freed
 * block that holds one of them is reported on standard error as
 * "check_free: freed block holds secret N" (N counted from 0) and the
 * program is ended with exit status 99.  Without the variable nothing
 * changes. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <malloc.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { max_secrets = 8, max_secret_len = 256 };

static int state = -1; /* -1: not yet set up, 0: off, 1: checking */
static int looking;    /* set while this library itself runs */
static size_t nsecrets;
static size_t secret_len[max_secrets];
static unsigned char secret[max_secrets][max_secret_len];

static void (*real_free)(void *);

static int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

static void find_real_free(void) {
  void *p = dlsym(RTLD_NEXT, "free");
  memcpy(&real_free, &p, sizeof p); /* ISO C converts no object pointer to a function pointer */
}

/* Run as the library is loaded, when the environment can be read: frees
 * made before, while the process starts up, pass unchecked. */
__attribute__((constructor)) static void setup(void) {
  looking = 1;
  if (real_free == NULL) find_real_free();
  const char *s = getenv("VORNKIT_FREED_MUST_NOT_HOLD");
  if (s == NULL) s = "";
  while (*s != '\0' && nsecrets < max_secrets) {
    size_t n = 0;
    while (hexval(s[0]) >= 0 && hexval(s[1]) >= 0 && n < max_secret_len) {
      secret[nsecrets][n++] = (unsigned char)(hexval(s[0]) * 16 + hexval(s[1]));
      s += 2;
    }
    if (n > 0) secret_len[nsecrets++] = n;
    while (*s != '\0' && *s != ',') s++;
    if (*s == ',') s++;
  }
  state = nsecrets > 0;
  looking = 0;
}

static void report(size_t which) {
  char msg[] = "check_free: freed block holds secret 0\n";
  msg[sizeof msg - 3] = (char)('0' + which);
  (void)!write(2, msg, sizeof msg - 1);
  _exit(99);
}

void free(void *ptr) {
  if (real_free == NULL && !looking) {
    looking = 1;
    find_real_free();
    looking = 0;
  }
  if (state == 1 && ptr != NULL && !looking) {
    looking = 1;
    const size_t size = malloc_usable_size(ptr);
    for (size_t i = 0; i < nsecrets; i++)
      if (memmem(ptr, size, secret[i], secret_len[i]) != NULL) report(i);
    looking = 0;
  }
  if (real_free != NULL) real_free(ptr);
}
