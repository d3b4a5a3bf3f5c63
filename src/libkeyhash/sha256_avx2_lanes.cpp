// SHA-256 of eight independent messages at once for x86-64 CPUs with AVX2:
// word i of each YMM register belongs to the message of lane i, so every
// instruction runs one step of all eight.  Each lane's block is read with
// plain loads of its two halves and turned into schedule words by an 8 x 8
// transposition, and the rounds run on whole registers; the schedule
// stays in a ring of sixteen registers' worth on the stack, each word made
// right after the round that frees its place, so that its work fills the
// wait of the rounds' chain.  Only the
// function below and the inlined helpers are compiled for AVX2, through
// their target attributes; the dispatch (transform.cpp) calls it only where
// the AVX2 probe says yes.
#include "transform.h"

#if KEYHASH_HAVE_X86_TRANSFORMS

#include <immintrin.h>

namespace keyhash_impl {

namespace {

#define KEYHASH_AVX2_LANES __attribute__((target("avx2"), always_inline)) inline

using vec = __m256i;

KEYHASH_AVX2_LANES vec add(vec x, vec y) { return _mm256_add_epi32(x, y); }
KEYHASH_AVX2_LANES vec xor3(vec x, vec y, vec z) {
  return _mm256_xor_si256(_mm256_xor_si256(x, y), z);
}

template <int n>
KEYHASH_AVX2_LANES vec ror(vec x) {
  return _mm256_or_si256(_mm256_srli_epi32(x, n), _mm256_slli_epi32(x, 32 - n));
}

KEYHASH_AVX2_LANES vec big_sigma0(vec a) { return xor3(ror<2>(a), ror<13>(a), ror<22>(a)); }
KEYHASH_AVX2_LANES vec big_sigma1(vec e) { return xor3(ror<6>(e), ror<11>(e), ror<25>(e)); }
KEYHASH_AVX2_LANES vec small_sigma0(vec w) {
  return xor3(ror<7>(w), ror<18>(w), _mm256_srli_epi32(w, 3));
}
KEYHASH_AVX2_LANES vec small_sigma1(vec w) {
  return xor3(ror<17>(w), ror<19>(w), _mm256_srli_epi32(w, 10));
}

// One round in all lanes, with wk = W[t] + K[t]; the caller turns the
// names from round to round, so only d and h are written.  bc holds b ^ c
// and comes back as a ^ b, the next round's b ^ c.
KEYHASH_AVX2_LANES void round(vec a, vec b, vec &bc, vec &d, vec e, vec f, vec g, vec &h, vec wk) {
  const vec ch = _mm256_xor_si256(g, _mm256_and_si256(e, _mm256_xor_si256(f, g)));
  const vec ab = _mm256_xor_si256(a, b);
  const vec maj = _mm256_xor_si256(b, _mm256_and_si256(ab, bc));
  bc = ab;
  const vec t1 = add(add(h, wk), add(ch, big_sigma1(e)));
  d = add(d, t1);
  h = add(t1, add(big_sigma0(a), maj));
}

// Rows r[0..7] become columns: afterwards word j of r[i] is what word i of
// r[j] was.  Its own inverse.
KEYHASH_AVX2_LANES void transpose(vec r[8]) {
  vec t[8], u[8];
  for (int i = 0; i < 8; i += 2) {
    t[i] = _mm256_unpacklo_epi32(r[i], r[i + 1]);
    t[i + 1] = _mm256_unpackhi_epi32(r[i], r[i + 1]);
  }
  for (int i = 0; i < 8; i += 4) {
    u[i] = _mm256_unpacklo_epi64(t[i], t[i + 2]);
    u[i + 1] = _mm256_unpackhi_epi64(t[i], t[i + 2]);
    u[i + 2] = _mm256_unpacklo_epi64(t[i + 1], t[i + 3]);
    u[i + 3] = _mm256_unpackhi_epi64(t[i + 1], t[i + 3]);
  }
  for (int i = 0; i < 4; i++) {
    r[i] = _mm256_permute2x128_si256(u[i], u[i + 4], 0x20);
    r[i + 4] = _mm256_permute2x128_si256(u[i], u[i + 4], 0x31);
  }
}

// Words first to first + 7 of every lane's block, one register per word,
// in the message's big-endian order.
KEYHASH_AVX2_LANES void load_words(vec w[8], const unsigned char *const data[], size_t offset) {
  const vec byteswap = _mm256_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL,
                                         0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  for (int i = 0; i < 8; i++)
    w[i] = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const vec *>(data[i] + offset)),
                               byteswap);
  transpose(w);
}

// K[t] in every word, one row per round, for additions straight from
// memory.
struct broadcast_k {
  alignas(32) u32 row[64][8];
};
constexpr broadcast_k make_broadcast_k() {
  broadcast_k k{};
  for (int t = 0; t < 64; t++)
    for (int i = 0; i < 8; i++) k.row[t][i] = K[t];
  return k;
}
constexpr broadcast_k k8 = make_broadcast_k();

KEYHASH_AVX2_LANES vec plus_k(vec w, int t) {
  return add(w, _mm256_load_si256(reinterpret_cast<const vec *>(k8.row[t])));
}

// W[t + 16] in place of W[t], once round t has used it: W[t + 14] and
// W[t + 9] are already in the ring, W[t + 1] still is.
KEYHASH_AVX2_LANES void schedule_word(vec w[16], int t) {
  w[t & 15] = add(add(w[t & 15], small_sigma0(w[(t + 1) & 15])),
                  add(w[(t + 9) & 15], small_sigma1(w[(t + 14) & 15])));
}

// Eight rounds from t on, starting at a, each followed (before round 48)
// by the schedule word it frees room for; the names come back where they
// started.
KEYHASH_AVX2_LANES void rounds8(vec &a, vec &b, vec &c, vec &d, vec &e, vec &f, vec &g, vec &h,
                                vec &bc, vec w[16], int t) {
  const bool more = t < 48;
  round(a, b, bc, d, e, f, g, h, plus_k(w[(t + 0) & 15], t + 0));
  if (more) schedule_word(w, t + 0);
  round(h, a, bc, c, d, e, f, g, plus_k(w[(t + 1) & 15], t + 1));
  if (more) schedule_word(w, t + 1);
  round(g, h, bc, b, c, d, e, f, plus_k(w[(t + 2) & 15], t + 2));
  if (more) schedule_word(w, t + 2);
  round(f, g, bc, a, b, c, d, e, plus_k(w[(t + 3) & 15], t + 3));
  if (more) schedule_word(w, t + 3);
  round(e, f, bc, h, a, b, c, d, plus_k(w[(t + 4) & 15], t + 4));
  if (more) schedule_word(w, t + 4);
  round(d, e, bc, g, h, a, b, c, plus_k(w[(t + 5) & 15], t + 5));
  if (more) schedule_word(w, t + 5);
  round(c, d, bc, f, g, h, a, b, plus_k(w[(t + 6) & 15], t + 6));
  if (more) schedule_word(w, t + 6);
  round(b, c, bc, e, f, g, h, a, plus_k(w[(t + 7) & 15], t + 7));
  if (more) schedule_word(w, t + 7);
}

}  // namespace

__attribute__((target("avx2"))) void avx2_lanes(u32 *const h[], const unsigned char *const data[],
                                                size_t nblocks) {
  vec state[8];
  for (int i = 0; i < 8; i++) state[i] = _mm256_loadu_si256(reinterpret_cast<const vec *>(h[i]));
  transpose(state);

  for (size_t block = 0; block < nblocks; block++) {
    vec w[16];
    load_words(w, data, 64 * block);
    load_words(w + 8, data, 64 * block + 32);
    vec a = state[0], b = state[1], c = state[2], d = state[3], e = state[4], f = state[5],
        g = state[6], hh = state[7];
    vec bc = _mm256_xor_si256(b, c);
#if defined(__clang__)
#pragma clang loop unroll(full)
#else
#pragma GCC unroll 4
#endif
    for (int t = 0; t < 64; t += 16) {
      rounds8(a, b, c, d, e, f, g, hh, bc, w, t);
      rounds8(a, b, c, d, e, f, g, hh, bc, w, t + 8);
    }
    state[0] = add(state[0], a);
    state[1] = add(state[1], b);
    state[2] = add(state[2], c);
    state[3] = add(state[3], d);
    state[4] = add(state[4], e);
    state[5] = add(state[5], f);
    state[6] = add(state[6], g);
    state[7] = add(state[7], hh);
  }

  transpose(state);
  for (int i = 0; i < 8; i++) _mm256_storeu_si256(reinterpret_cast<vec *>(h[i]), state[i]);
}

}  // namespace keyhash_impl

#endif  // KEYHASH_HAVE_X86_TRANSFORMS
