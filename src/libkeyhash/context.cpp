// SHA-256 and HMAC-SHA256 on the context record, behind the C API of
// keyhash.h, and the internal update of many contexts together (lanes.h,
// and pair.h for two).  The compression runs through compress_blocks and
// compress_lanes (transform.cpp), which call the portable transform
// (sha256_portable.cpp) or one of the transforms on CPU extensions that
// this CPU has.
#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "context_internal.h"
#include "lanes.h"
#include "pair.h"
#include "transform.h"

namespace {

constexpr int blocksize = 64;
constexpr size_t digest_size = 32;
constexpr size_t file_buffer_size = 32768;

// H(0) of FIPS 180-4, section 5.3.3.
constexpr u32 initial_hash[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

void store_be32(unsigned char *p, u32 v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

// Stores through a volatile pointer cannot be dropped as dead, even right
// before the memory is freed or goes out of scope.
void wipe(void *p, size_t n) {
  auto *v = static_cast<volatile unsigned char *>(p);
  while (n-- > 0) *v++ = 0;
}

// Adds n compressed blocks to the two-word counter.
void count_blocks(keyhash_context_t hd, size_t n) {
  std::uint64_t blocks = (std::uint64_t{hd->nblocks_high} << 32) | hd->nblocks;
  blocks += n;
  hd->nblocks = static_cast<u32>(blocks);
  hd->nblocks_high = static_cast<u32>(blocks >> 32);
}

// Compresses buf when it is full: the flush of _vorn_keyhash_update.
void flush_full_buffer(keyhash_context_t hd) {
  if (hd->count != blocksize) return;
  keyhash_impl::compress_blocks(hd->h, hd->buf, 1);
  hd->count = 0;
  count_blocks(hd, 1);
}

// The first stage of an update: flushes a full buffer, then tops up a
// partial one from the input and compresses it once it is full.  Returns
// false when nothing is left for the later stages (a finalized context, a
// null buffer, or input that all went into buf); else buf is empty and
// inbuf and length say what is left.
bool take_head(keyhash_context_t hd, const unsigned char *&inbuf, size_t &length) {
  if (hd->finalized) return false;
  flush_full_buffer(hd);
  if (inbuf == nullptr) return false;
  if (hd->count > 0) {
    for (; length > 0 && hd->count < blocksize; length--) hd->buf[hd->count++] = *inbuf++;
    flush_full_buffer(hd);
    if (length == 0) return false;
  }
  return true;
}

// The middle stage of update_lanes, for inputs past their heads: while
// enough of them have a whole block left for the lane form to pay,
// compresses the blocks that a
// group of them (as many as the lane form takes) has at once together,
// and moves each past them.
void take_blocks_together(const keyhash_context_t hd[], const unsigned char *in[], size_t length[],
                          size_t count) {
  const keyhash_impl::lane_choice lanes = keyhash_impl::lanes_in_use();
  const size_t width = lanes.t->width;
  if (width < 2) return;
  for (;;) {
    u32 *group_h[keyhash_impl::max_lanes];
    const unsigned char *group_data[keyhash_impl::max_lanes];
    size_t members[keyhash_impl::max_lanes];
    size_t n = 0, nblocks = SIZE_MAX;
    for (size_t i = 0; i < count && n < width; i++) {
      if (length[i] < blocksize) continue;
      group_h[n] = hd[i]->h;
      group_data[n] = in[i];
      members[n++] = i;
      nblocks = std::min(nblocks, length[i] / blocksize);
    }
    if (n < 2 || n < lanes.narrowest) return;
    keyhash_impl::compress_lanes(group_h, group_data, n, nblocks);
    for (size_t m = 0; m < n; m++) {
      const size_t i = members[m];
      count_blocks(hd[i], nblocks);
      in[i] += nblocks * blocksize;
      length[i] -= nblocks * blocksize;
    }
  }
}

// The last stage of an update, with buf empty: whole blocks straight from
// the caller's memory, without a copy and all of them in one call, then
// the tail into buf.
void take_rest(keyhash_context_t hd, const unsigned char *inbuf, size_t length) {
  if (length >= blocksize) {
    const size_t nblocks = length / blocksize;
    keyhash_impl::compress_blocks(hd->h, inbuf, nblocks);
    count_blocks(hd, nblocks);
    inbuf += nblocks * blocksize;
    length -= nblocks * blocksize;
  }
  for (; length > 0 && hd->count < blocksize; length--) hd->buf[hd->count++] = *inbuf++;
}

void finalize(keyhash_context_t hd) {
  if (hd->finalized) return;

  _vorn_keyhash_update(hd, nullptr, 0);

  // Two 32-bit block counters give 2^64 blocks, more than the 2^64 - 1 bit
  // limit of the standard, so the bit count below is exact for every
  // message it allows.
  std::uint64_t blocks = (std::uint64_t{hd->nblocks_high} << 32) | hd->nblocks;
  std::uint64_t bits = (blocks << 9) + (static_cast<std::uint64_t>(hd->count) << 3);

  unsigned char *p = hd->buf;
  if (hd->count < 56) {
    p[hd->count++] = 0x80;
    while (hd->count < 56) p[hd->count++] = 0;
  } else {
    // No room for the length: pad this block out and start another.
    p[hd->count++] = 0x80;
    while (hd->count < 64) p[hd->count++] = 0;
    _vorn_keyhash_update(hd, nullptr, 0);
    std::memset(p, 0, 56);
  }
  store_be32(p + 56, static_cast<u32>(bits >> 32));
  store_be32(p + 60, static_cast<u32>(bits));
  keyhash_impl::compress_blocks(hd->h, p, 1);

  for (int i = 0; i < 8; i++) store_be32(p + 4 * i, hd->h[i]);
  hd->finalized = 1;
}

// The chaining values after the inner and the outer key block of an HMAC
// key: all a context needs of its key.
struct hmac_states {
  u32 inner[8];
  u32 outer[8];
};

// Computes the HMAC states of key.  Returns false, with errno set, when
// memory for hashing a long key is short.
bool prepare(const void *key, size_t keylen, hmac_states &states) {
  unsigned char ipad[blocksize] = {}, opad[blocksize] = {};
  if (keylen <= blocksize) {
    std::memcpy(ipad, key, keylen);
    std::memcpy(opad, key, keylen);
  } else {
    // Keys longer than a block are replaced by their digest.
    keyhash_context_t tmphd = _vorn_keyhash_new(nullptr, 0);
    if (tmphd == nullptr) return false;
    _vorn_keyhash_update(tmphd, key, keylen);
    finalize(tmphd);
    std::memcpy(ipad, tmphd->buf, digest_size);
    std::memcpy(opad, tmphd->buf, digest_size);
    _vorn_keyhash_release(tmphd);
  }
  for (int i = 0; i < blocksize; i++) {
    ipad[i] ^= 0x36;
    opad[i] ^= 0x5c;
  }
  std::memcpy(states.inner, initial_hash, sizeof states.inner);
  std::memcpy(states.outer, initial_hash, sizeof states.outer);
  keyhash_impl::compress_blocks(states.inner, ipad, 1);
  keyhash_impl::compress_blocks(states.outer, opad, 1);
  wipe(ipad, sizeof ipad);
  wipe(opad, sizeof opad);
  return true;
}

// The last key prepared, up to a size, and its states: a program hashes
// many messages under one key, and each new context copies the states
// rather than compress the key blocks again.  Any thread may make
// contexts, so a mutex guards it: a waiter sleeps rather than spin, which
// matters when there are more threads than CPUs.  A C library mutex with
// a static initializer, as the library is also linked into C programs.
constexpr size_t longest_kept_key = 256;
struct kept_key {
  unsigned char key[longest_kept_key];
  size_t keylen;
  bool valid;
  hmac_states states;
};
kept_key kept;
pthread_mutex_t kept_lock = PTHREAD_MUTEX_INITIALIZER;

struct kept_guard {
  kept_guard() { pthread_mutex_lock(&kept_lock); }
  ~kept_guard() { pthread_mutex_unlock(&kept_lock); }
  kept_guard(const kept_guard &) = delete;
  kept_guard &operator=(const kept_guard &) = delete;
};

// Whether key is the kept one, in time that does not depend on where
// they differ.
bool is_kept(const void *key, size_t keylen) {
  if (!kept.valid || kept.keylen != keylen) return false;
  auto k = static_cast<const unsigned char *>(key);
  unsigned char diff = 0;
  for (size_t i = 0; i < keylen; i++) diff |= static_cast<unsigned char>(k[i] ^ kept.key[i]);
  return diff == 0;
}

// Copies the states of key into states when key is the kept one.
bool take_prepared(const void *key, size_t keylen, hmac_states &states) {
  if (keylen > longest_kept_key) return false;
  const kept_guard guard;
  if (!is_kept(key, keylen)) return false;
  states = kept.states;
  return true;
}

// Keeps key and its states in place of the last ones, unless it is too long.
void keep_prepared(const void *key, size_t keylen, const hmac_states &states) {
  if (keylen > longest_kept_key) return;
  const kept_guard guard;
  if (keylen > 0) std::memcpy(kept.key, key, keylen);
  kept.keylen = keylen;
  kept.states = states;
  kept.valid = true;
}

// Cleanup for _vorn_keyhash_file: closes and releases what is open and
// returns -1 with the errno of the call that failed.
int file_failure(int err, std::FILE *fp, keyhash_context_t hd) {
  if (fp != nullptr) std::fclose(fp);
  _vorn_keyhash_release(hd);
  errno = err;
  return -1;
}

}  // namespace

extern "C" {

keyhash_context_t _vorn_keyhash_new(const void *key, size_t keylen) {
  auto hd = static_cast<keyhash_context_t>(std::malloc(sizeof(keyhash_context)));
  if (hd == nullptr) return nullptr;

  std::memcpy(hd->h, initial_hash, sizeof hd->h);
  hd->nblocks = 0;
  hd->nblocks_high = 0;
  hd->count = 0;
  hd->finalized = 0;
  hd->use_hmac = 0;
  hd->outer_done = 0;
  if (key == nullptr) return hd;

  hmac_states states;
  if (!take_prepared(key, keylen, states)) {
    if (!prepare(key, keylen, states)) {
      std::free(hd);
      return nullptr;
    }
    keep_prepared(key, keylen, states);
  }
  // The inner hash goes on after its key block.
  std::memcpy(hd->h, states.inner, sizeof hd->h);
  std::memcpy(hd->outer_h, states.outer, sizeof hd->outer_h);
  hd->nblocks = 1;
  hd->use_hmac = 1;
  wipe(&states, sizeof states);
  return hd;
}

void _vorn_keyhash_update(keyhash_context_t hd, const void *buffer, size_t length) {
  auto inbuf = static_cast<const unsigned char *>(buffer);
  if (take_head(hd, inbuf, length)) take_rest(hd, inbuf, length);
}

const unsigned char *_vorn_keyhash_finalize(keyhash_context_t hd, size_t *r_dlen) {
  finalize(hd);
  // outer_done, not finalized, says whether buf holds the HMAC yet: after a
  // failed allocation here buf still holds the inner hash, and a repeated
  // call must finish the outer hash rather than hand that out.
  if (hd->use_hmac && !hd->outer_done) {
    keyhash_context_t tmphd = _vorn_keyhash_new(nullptr, 0);
    if (tmphd == nullptr) return nullptr;
    // The outer hash from the state after its key block.
    std::memcpy(tmphd->h, hd->outer_h, sizeof tmphd->h);
    tmphd->nblocks = 1;
    _vorn_keyhash_update(tmphd, hd->buf, digest_size);
    finalize(tmphd);
    std::memcpy(hd->buf, tmphd->buf, digest_size);
    _vorn_keyhash_release(tmphd);
    hd->outer_done = 1;
  }
  if (r_dlen != nullptr) *r_dlen = digest_size;
  return hd->buf;
}

void _vorn_keyhash_release(keyhash_context_t ctx) {
  if (ctx == nullptr) return;
  // The whole record, not only opad: a context used to hash a long key
  // holds that key's digest, which is the HMAC key itself, and an HMAC
  // context's chaining value derives from the key too.
  wipe(ctx, sizeof *ctx);
  std::free(ctx);
}

int _vorn_keyhash_file(void *result, size_t resultsize, const char *filename, const void *key,
                       size_t keylen) {
  std::FILE *fp = std::fopen(filename, "rb");
  if (fp == nullptr) return -1;

  keyhash_context_t hd = _vorn_keyhash_new(key, keylen);
  if (hd == nullptr) return file_failure(errno, fp, nullptr);

  auto buffer = static_cast<unsigned char *>(std::malloc(file_buffer_size));
  if (buffer == nullptr) return file_failure(errno, fp, hd);

  size_t nread;
  while ((nread = std::fread(buffer, 1, file_buffer_size, fp)) > 0)
    _vorn_keyhash_update(hd, buffer, nread);
  int read_errno = errno;
  std::free(buffer);
  if (std::ferror(fp)) return file_failure(read_errno, fp, hd);
  std::fclose(fp);

  size_t digestlen;
  const unsigned char *digest = _vorn_keyhash_finalize(hd, &digestlen);
  if (digest == nullptr) return file_failure(errno, nullptr, hd);
  if (digestlen > resultsize) return file_failure(EINVAL, nullptr, hd);

  std::memcpy(result, digest, digestlen);
  _vorn_keyhash_release(hd);
  return static_cast<int>(digestlen);
}

}  // extern "C"

namespace keyhash_impl {

bool pair_form_in_use() { return lane_width() >= 2; }

void update_pair(keyhash_context_t a, const void *buffer_a, size_t length_a, keyhash_context_t b,
                 const void *buffer_b, size_t length_b) {
  if (a == b) {
    _vorn_keyhash_update(a, buffer_a, length_a);
    _vorn_keyhash_update(b, buffer_b, length_b);
    return;
  }
  const keyhash_context_t contexts[2] = {a, b};
  const void *const buffers[2] = {buffer_a, buffer_b};
  const size_t lengths[2] = {length_a, length_b};
  update_lanes(contexts, buffers, lengths, 2);
}

void update_lanes(const keyhash_context_t contexts[], const void *const buffers[],
                  const size_t lengths[], size_t count) {
  const unsigned char *in[max_lanes];
  size_t length[max_lanes];
  keyhash_context_t more[max_lanes] = {};
  size_t nmore = 0;
  for (size_t i = 0; i < count; i++) {
    in[nmore] = static_cast<const unsigned char *>(buffers[i]);
    length[nmore] = lengths[i];
    if (take_head(contexts[i], in[nmore], length[nmore])) more[nmore++] = contexts[i];
  }
  take_blocks_together(more, in, length, nmore);
  for (size_t i = 0; i < nmore; i++) take_rest(more[i], in[i], length[i]);
}

}  // namespace keyhash_impl
