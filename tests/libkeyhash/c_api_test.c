/* The public header compiled as C, and each operation called through it. */
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "keyhash.h"

static int check(const char *what, const unsigned char *got, const unsigned char *want) {
  if (got != NULL && memcmp(got, want, 32) == 0) return 0;
  fprintf(stderr, "%s: wrong digest\n", what);
  return 1;
}

int main(void) {
  /* SHA-256 of "abc" (FIPS 180-4) and RFC 4231 test case 2. */
  static const unsigned char sha_abc[32] = {
      0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40, 0xde, 0x5d, 0xae, 0x22, 0x23,
      0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17, 0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};
  static const unsigned char hmac_jefe[32] = {
      0x5b, 0xdc, 0xc1, 0x46, 0xbf, 0x60, 0x75, 0x4e, 0x6a, 0x04, 0x24, 0x26, 0x08, 0x95, 0x75, 0xc7,
      0x5a, 0x00, 0x3f, 0x08, 0x9d, 0x27, 0x39, 0x83, 0x9d, 0xec, 0x58, 0xb9, 0x64, 0xec, 0x38, 0x43};
  const char *data = "what do ya want for nothing?";
  int failures = 0;
  size_t dlen = 0;
  unsigned char result[32];
  keyhash_context_t hd;

  hd = _vorn_keyhash_new(NULL, 0);
  if (hd == NULL) return 1;
  _vorn_keyhash_update(hd, "ab", 2);
  _vorn_keyhash_update(hd, "c", 1);
  failures += check("sha256", _vorn_keyhash_finalize(hd, &dlen), sha_abc);
  if (dlen != 32) failures++;
  _vorn_keyhash_release(hd);

  hd = _vorn_keyhash_new("Jefe", 4);
  if (hd == NULL) return 1;
  _vorn_keyhash_update(hd, data, strlen(data));
  failures += check("hmac", _vorn_keyhash_finalize(hd, NULL), hmac_jefe);
  _vorn_keyhash_release(hd);
  _vorn_keyhash_release(NULL);

  errno = 0;
  if (_vorn_keyhash_file(result, sizeof result, "/nonexistent/keyhash-c-api", "k", 1) != -1 ||
      errno != ENOENT) {
    fprintf(stderr, "file: missing file not reported\n");
    failures++;
  }
  return failures == 0 ? 0 : 1;
}
