// SHA-256 of sixteen independent messages at once for x86-64 CPUs with
// AVX-512F and AVX-512BW: word i of each ZMM register belongs to the
// message of lane i, so every instruction runs one step of all sixteen.
// A lane's whole block is one load; a 16 x 16 transposition turns the
// sixteen blocks into schedule words.  The rounds are those of the AVX2
// lanes (sha256_lane_rounds.h) on registers twice as wide, with every
// rotation a single instruction (vprord) and each three-way xor, Ch and
// Maj one vpternlogd: fewer operations than the chain of the rounds can
// use, so that chain, not the count, bounds the speed.  Everything here is
// compiled for AVX-512 by the pragma below and inlined into the one
// function; the dispatch (transform.cpp) calls it only where the AVX-512
// probe says yes.
#include "transform.h"

#if KEYHASH_HAVE_X86_TRANSFORMS

#include <immintrin.h>

// GCC 12's AVX-512 intrinsics start their results from a deliberately
// undefined register, which its flow analysis reports as maybe used
// uninitialized.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw")
#endif

#include "sha256_lane_rounds.h"

namespace keyhash_impl {

namespace {

using vec = __m512i;

// vpternlogd's truth tables, on operands x, y, z.
constexpr int xor3_table = 0x96, choose_table = 0xca, majority_table = 0xe8;

[[gnu::always_inline]] inline vec xor3(vec x, vec y, vec z) {
  return _mm512_ternarylogic_epi32(x, y, z, xor3_table);
}

// Rows r[0..15] become columns: afterwards word j of r[i] is what word i
// of r[j] was.
[[gnu::always_inline]] inline void transpose(vec r[16]) {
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

struct avx512_ops {
  static constexpr bool t1_apart = true;
  static constexpr size_t width = 16;
  using vec = __m512i;
  [[gnu::always_inline]] static vec add(vec x, vec y) { return _mm512_add_epi32(x, y); }
  [[gnu::always_inline]] static vec bits_xor(vec x, vec y) { return _mm512_xor_si512(x, y); }
  [[gnu::always_inline]] static vec choose(vec e, vec f, vec g) {
    return _mm512_ternarylogic_epi32(e, f, g, choose_table);
  }
  [[gnu::always_inline]] static vec majority(vec a, vec b, vec c, vec & /*bc*/) {
    return _mm512_ternarylogic_epi32(a, b, c, majority_table);
  }
  [[gnu::always_inline]] static vec big_sigma0(vec a) {
    return xor3(_mm512_ror_epi32(a, 2), _mm512_ror_epi32(a, 13), _mm512_ror_epi32(a, 22));
  }
  [[gnu::always_inline]] static vec big_sigma1(vec e) {
    return xor3(_mm512_ror_epi32(e, 6), _mm512_ror_epi32(e, 11), _mm512_ror_epi32(e, 25));
  }
  [[gnu::always_inline]] static vec small_sigma0(vec w) {
    return xor3(_mm512_ror_epi32(w, 7), _mm512_ror_epi32(w, 18), _mm512_srli_epi32(w, 3));
  }
  [[gnu::always_inline]] static vec small_sigma1(vec w) {
    return xor3(_mm512_ror_epi32(w, 17), _mm512_ror_epi32(w, 19), _mm512_srli_epi32(w, 10));
  }
  [[gnu::always_inline]] static vec plus_k(vec w, int t) {
    // Hidden from the optimizer, which would otherwise build each
    // broadcast from an immediate rather than add it from memory.
    const u32 *k = &K[t];
    asm("" : "+r"(k));
    return _mm512_add_epi32(w, _mm512_set1_epi32(static_cast<int>(*k)));
  }
  [[gnu::always_inline]] static void load_block(vec w[16], const unsigned char *const data[],
                                                size_t offset) {
    const vec byteswap = _mm512_set4_epi32(0x0c0d0e0f, 0x08090a0b, 0x04050607, 0x00010203);
    for (int i = 0; i < 16; i++)
      w[i] = _mm512_shuffle_epi8(_mm512_loadu_si512(data[i] + offset), byteswap);
    transpose(w);
  }
};

}  // namespace

void avx512_lanes(u32 *const h[], const unsigned char *const data[], size_t nblocks) {
  // The chaining values in and out word by word: once a call, next to
  // the blocks' work.
  alignas(64) u32 words[8][16];
  for (int i = 0; i < 16; i++)
    for (int j = 0; j < 8; j++) words[j][i] = h[i][j];
  vec state[8];
  for (int j = 0; j < 8; j++) state[j] = _mm512_load_si512(words[j]);
  lane_rounds::blocks<avx512_ops>(state, data, nblocks);
  for (int j = 0; j < 8; j++) _mm512_store_si512(words[j], state[j]);
  for (int i = 0; i < 16; i++)
    for (int j = 0; j < 8; j++) h[i][j] = words[j][i];
}

}  // namespace keyhash_impl

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif  // KEYHASH_HAVE_X86_TRANSFORMS
