// SHA-256 of sixteen independent messages at once for x86-64 CPUs with
// AVX-512F and AVX-512BW: word i of each ZMM register belongs to the
// message of lane i, so every instruction runs one step of all sixteen.
// A lane's whole block is one load; a 16 x 16 transposition turns the
// sixteen blocks into schedule words.  The rotations are single
// instructions (vprold), and each three-way xor, Ch and Maj is one
// vpternlogd.  Only the function below and the inlined helpers are
// compiled for AVX-512, through their target attributes; the dispatch
// (transform.cpp) calls it only where the AVX-512 probe says yes.
#include "transform.h"

#if KEYHASH_HAVE_X86_TRANSFORMS

// GCC 12's AVX-512 intrinsics start their results from a deliberately
// undefined register, which its flow analysis reports as maybe used
// uninitialized.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

namespace keyhash_impl {

namespace {

#define KEYHASH_AVX512_LANES __attribute__((target("avx512f,avx512bw"), always_inline)) inline

using vec = __m512i;

// vpternlogd's truth tables, on operands x, y, z.
constexpr int xor3_table = 0x96, choose_table = 0xca, majority_table = 0xe8;

KEYHASH_AVX512_LANES vec add(vec x, vec y) { return _mm512_add_epi32(x, y); }
KEYHASH_AVX512_LANES vec xor3(vec x, vec y, vec z) {
  return _mm512_ternarylogic_epi32(x, y, z, xor3_table);
}

KEYHASH_AVX512_LANES vec big_sigma0(vec a) {
  return xor3(_mm512_ror_epi32(a, 2), _mm512_ror_epi32(a, 13), _mm512_ror_epi32(a, 22));
}
KEYHASH_AVX512_LANES vec big_sigma1(vec e) {
  return xor3(_mm512_ror_epi32(e, 6), _mm512_ror_epi32(e, 11), _mm512_ror_epi32(e, 25));
}
KEYHASH_AVX512_LANES vec small_sigma0(vec w) {
  return xor3(_mm512_ror_epi32(w, 7), _mm512_ror_epi32(w, 18), _mm512_srli_epi32(w, 3));
}
KEYHASH_AVX512_LANES vec small_sigma1(vec w) {
  return xor3(_mm512_ror_epi32(w, 17), _mm512_ror_epi32(w, 19), _mm512_srli_epi32(w, 10));
}

// One round in all lanes, with wk = W[t] + K[t]; the caller turns the
// names from round to round, so only d and h are written.
KEYHASH_AVX512_LANES void round(vec a, vec b, vec c, vec &d, vec e, vec f, vec g, vec &h, vec wk) {
  const vec ch = _mm512_ternarylogic_epi32(e, f, g, choose_table);
  const vec maj = _mm512_ternarylogic_epi32(a, b, c, majority_table);
  const vec t1 = add(add(h, wk), add(ch, big_sigma1(e)));
  d = add(d, t1);
  h = add(t1, add(big_sigma0(a), maj));
}

// Rows r[0..15] become columns: afterwards word j of r[i] is what word i
// of r[j] was.
KEYHASH_AVX512_LANES void transpose(vec r[16]) {
  vec t[16], u[16];
  for (int i = 0; i < 16; i += 2) {
    t[i] = _mm512_unpacklo_epi32(r[i], r[i + 1]);
    t[i + 1] = _mm512_unpackhi_epi32(r[i], r[i + 1]);
  }
  // u[4g + c] holds, in its 128-bit part p, word 4p + c of rows 4g to 4g + 3.
  for (int g = 0; g < 16; g += 4) {
    u[g] = _mm512_unpacklo_epi64(t[g], t[g + 2]);
    u[g + 1] = _mm512_unpackhi_epi64(t[g], t[g + 2]);
    u[g + 2] = _mm512_unpacklo_epi64(t[g + 1], t[g + 3]);
    u[g + 3] = _mm512_unpackhi_epi64(t[g + 1], t[g + 3]);
  }
  // Word 4p + c of all rows: part p of u[c], u[4 + c], u[8 + c], u[12 + c].
  for (int c = 0; c < 4; c++) {
    const vec v0 = _mm512_shuffle_i32x4(u[c], u[4 + c], 0x44);
    const vec v1 = _mm512_shuffle_i32x4(u[c], u[4 + c], 0xee);
    const vec v2 = _mm512_shuffle_i32x4(u[8 + c], u[12 + c], 0x44);
    const vec v3 = _mm512_shuffle_i32x4(u[8 + c], u[12 + c], 0xee);
    r[c] = _mm512_shuffle_i32x4(v0, v2, 0x88);
    r[4 + c] = _mm512_shuffle_i32x4(v0, v2, 0xdd);
    r[8 + c] = _mm512_shuffle_i32x4(v1, v3, 0x88);
    r[12 + c] = _mm512_shuffle_i32x4(v1, v3, 0xdd);
  }
}

// The sixteen words of every lane's block at offset, one register per
// word, in the message's big-endian order.
KEYHASH_AVX512_LANES void load_words(vec w[16], const unsigned char *const data[], size_t offset) {
  const vec byteswap = _mm512_set4_epi32(0x0c0d0e0f, 0x08090a0b, 0x04050607, 0x00010203);
  for (int i = 0; i < 16; i++)
    w[i] = _mm512_shuffle_epi8(_mm512_loadu_si512(data[i] + offset), byteswap);
  transpose(w);
}

KEYHASH_AVX512_LANES vec plus_k(vec w, int t) {
  return add(w, _mm512_set1_epi32(static_cast<int>(K[t])));
}

// Eight rounds from t on, starting at a; the names come back where they
// started.
KEYHASH_AVX512_LANES void rounds8(vec &a, vec &b, vec &c, vec &d, vec &e, vec &f, vec &g, vec &h,
                                  const vec w[16], int t) {
  round(a, b, c, d, e, f, g, h, plus_k(w[(t + 0) & 15], t + 0));
  round(h, a, b, c, d, e, f, g, plus_k(w[(t + 1) & 15], t + 1));
  round(g, h, a, b, c, d, e, f, plus_k(w[(t + 2) & 15], t + 2));
  round(f, g, h, a, b, c, d, e, plus_k(w[(t + 3) & 15], t + 3));
  round(e, f, g, h, a, b, c, d, plus_k(w[(t + 4) & 15], t + 4));
  round(d, e, f, g, h, a, b, c, plus_k(w[(t + 5) & 15], t + 5));
  round(c, d, e, f, g, h, a, b, plus_k(w[(t + 6) & 15], t + 6));
  round(b, c, d, e, f, g, h, a, plus_k(w[(t + 7) & 15], t + 7));
}

// The next sixteen schedule words in place of the last sixteen.
KEYHASH_AVX512_LANES void next_schedule(vec w[16]) {
  for (int t = 0; t < 16; t++)
    w[t] = add(add(w[t], small_sigma0(w[(t + 1) & 15])),
               add(w[(t + 9) & 15], small_sigma1(w[(t + 14) & 15])));
}

}  // namespace

__attribute__((target("avx512f,avx512bw"))) void avx512_lanes(u32 *const h[],
                                                              const unsigned char *const data[],
                                                              size_t nblocks) {
  // The chaining values in and out word by word: once a call, next to
  // the blocks' work.
  alignas(64) u32 words[8][16];
  for (int i = 0; i < 16; i++)
    for (int j = 0; j < 8; j++) words[j][i] = h[i][j];
  vec state[8];
  for (int j = 0; j < 8; j++) state[j] = _mm512_load_si512(words[j]);

  for (size_t block = 0; block < nblocks; block++) {
    vec w[16];
    load_words(w, data, 64 * block);
    vec a = state[0], b = state[1], c = state[2], d = state[3], e = state[4], f = state[5],
        g = state[6], hh = state[7];
#if defined(__clang__)
#pragma clang loop unroll(full)
#else
#pragma GCC unroll 4
#endif
    for (int t = 0; t < 64; t += 16) {
      rounds8(a, b, c, d, e, f, g, hh, w, t);
      rounds8(a, b, c, d, e, f, g, hh, w, t + 8);
      if (t < 48) next_schedule(w);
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

  for (int j = 0; j < 8; j++) _mm512_store_si512(words[j], state[j]);
  for (int i = 0; i < 16; i++)
    for (int j = 0; j < 8; j++) h[i][j] = words[j][i];
}

}  // namespace keyhash_impl

#endif  // KEYHASH_HAVE_X86_TRANSFORMS
