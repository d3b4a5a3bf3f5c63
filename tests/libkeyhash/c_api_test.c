/* The public header compiled as C, and each operation called through it:
 * the published answers, fed in two pieces, and a missing file. */
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "keyhash.h"
#include "known_answers.h"

/* Feeds b to hd, split after its first byte, so that a piece that ends
 * inside a block is taken as well. */
static void feed(keyhash_context_t hd, const struct vornkit_bytes *b) {
  size_t i;
  for (i = 0; i < b->count; i++) {
    size_t first = b->length > 0 ? 1 : 0;
    _vorn_keyhash_update(hd, b->text, first);
    _vorn_keyhash_update(hd, b->text + first, b->length - first);
  }
}

static int check_answer(const struct vornkit_known_answer *a) {
  static const char digits[] = "0123456789abcdef";
  char key[256];
  char got[65];
  size_t i, dlen = 0;
  const unsigned char *digest;
  keyhash_context_t hd;

  if (a->keyed) {
    size_t n = 0;
    for (i = 0; i < a->key.count; i++, n += a->key.length)
      memcpy(key + n, a->key.text, a->key.length);
    hd = _vorn_keyhash_new(key, n);
  } else {
    hd = _vorn_keyhash_new(NULL, 0);
  }
  if (hd == NULL) return 1;
  feed(hd, &a->data);
  digest = _vorn_keyhash_finalize(hd, &dlen);
  if (digest == NULL || dlen != 32) {
    fprintf(stderr, "%s: no digest\n", a->what);
    _vorn_keyhash_release(hd);
    return 1;
  }
  for (i = 0; i < 32; i++) {
    got[2 * i] = digits[digest[i] >> 4];
    got[2 * i + 1] = digits[digest[i] & 15];
  }
  got[64] = 0;
  _vorn_keyhash_release(hd);
  if (strncmp(got, a->digest, strlen(a->digest)) == 0) return 0;
  fprintf(stderr, "%s: got %s, want %s\n", a->what, got, a->digest);
  return 1;
}

int main(void) {
  int failures = 0;
  size_t i;
  unsigned char result[32];

  for (i = 0; i < sizeof vornkit_known_answers / sizeof vornkit_known_answers[0]; i++)
    failures += check_answer(&vornkit_known_answers[i]);
  _vorn_keyhash_release(NULL);

  errno = 0;
  if (_vorn_keyhash_file(result, sizeof result, "/nonexistent/keyhash-c-api", "k", 1) != -1 ||
      errno != ENOENT) {
    fprintf(stderr, "file: missing file not reported\n");
    failures++;
  }
  return failures == 0 ? 0 : 1;
}
