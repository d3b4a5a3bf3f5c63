/* An outside program that uses the installed context library: the HMAC of
 * "hello\n" under "secret" fed in two pieces, then the plain SHA-256 of the
 * file named by its argument. */
#include <stdio.h>
#include <string.h>

#include <keyhash.h>

static void print_hex(const unsigned char *p, size_t n) {
  for (size_t i = 0; i < n; i++) printf("%02x", p[i]);
  putchar('\n');
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: consumer file\n");
    return 2;
  }
  const char *key = "secret";
  keyhash_context_t hd = _vorn_keyhash_new(key, strlen(key));
  if (hd == NULL) return 1;
  _vorn_keyhash_update(hd, "hel", 3);
  _vorn_keyhash_update(hd, "lo\n", 3);
  size_t dlen = 0;
  const unsigned char *digest = _vorn_keyhash_finalize(hd, &dlen);
  if (digest == NULL || dlen != 32) {
    _vorn_keyhash_release(hd);
    return 1;
  }
  print_hex(digest, dlen);
  _vorn_keyhash_release(hd);

  unsigned char sum[32];
  if (_vorn_keyhash_file(sum, sizeof sum, argv[1], NULL, 0) != 32) {
    perror(argv[1]);
    return 1;
  }
  print_hex(sum, sizeof sum);
  return 0;
}
