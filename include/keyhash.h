/* keyhash: SHA-256 and HMAC-SHA256 over data fed in pieces.
 *
 * One context computes one digest: create it with _vorn_keyhash_new, feed
 * it with _vorn_keyhash_update, read the digest from
 * _vorn_keyhash_finalize, end it with _vorn_keyhash_release.  A context is
 * used by one thread at a time; separate contexts are independent. */
#ifndef VORNKIT_KEYHASH_H
#define VORNKIT_KEYHASH_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The five operations are the library's whole interface: it is built with
 * everything else hidden, and these stay visible to the programs and
 * libraries that link it. */
#if defined(__GNUC__)
#define VORNKIT_KEYHASH_API __attribute__((visibility("default")))
#else
#define VORNKIT_KEYHASH_API
#endif

typedef struct keyhash_context *keyhash_context_t;

/* Creates a context.  With a null key it computes plain SHA-256; with any
 * other key, an empty one included, HMAC-SHA256 under the keylen bytes at
 * key.  Returns null, with errno set, when memory is short. */
VORNKIT_KEYHASH_API keyhash_context_t _vorn_keyhash_new(const void *key, size_t keylen);

/* Feeds length bytes at buffer.  A null buffer only flushes a full internal
 * block and ignores length.  Data fed after _vorn_keyhash_finalize is
 * ignored. */
VORNKIT_KEYHASH_API void _vorn_keyhash_update(keyhash_context_t hd, const void *buffer,
                                              size_t length);

/* Finishes the digest and returns a pointer to its 32 bytes, which stay
 * valid until the context is released; stores 32 into *r_dlen unless r_dlen
 * is null.  Later calls return the same digest.  Returns null, with errno
 * set, when memory for an HMAC's outer hash is short; the context is then
 * still the caller's, and the call may be repeated. */
VORNKIT_KEYHASH_API const unsigned char *_vorn_keyhash_finalize(keyhash_context_t hd,
                                                                size_t *r_dlen);

/* Wipes and frees the context.  A null ctx is ignored. */
VORNKIT_KEYHASH_API void _vorn_keyhash_release(keyhash_context_t ctx);

/* Computes the digest of the whole file filename (key and keylen as for
 * _vorn_keyhash_new) into result, which holds resultsize bytes.  Returns
 * the digest length, 32, or -1 with errno set: EINVAL when resultsize is
 * below 32 (nothing is written), else the error of the failing call. */
VORNKIT_KEYHASH_API int _vorn_keyhash_file(void *result, size_t resultsize, const char *filename,
                                           const void *key, size_t keylen);

#ifdef __cplusplus
}
#endif

#endif /* VORNKIT_KEYHASH_H */
