// SHA-256 of four independent messages at once for x86-64 CPUs with SSSE3:
// word i of each XMM register belongs to the message of lane i, so every
// instruction runs one step of all four.  Each lane's block is read with
// four plain loads and turned into schedule words by 4 x 4 transpositions;
// the rounds (sha256_lane_rounds.h) run on whole registers, with the
// schedule in a ring of sixteen registers' worth on the stack.  SSE
// instructions overwrite their first operand, so the sigmas are summed in
// a form that copies little (sigma below), and the count of operations,
// not the rounds' chain, bounds the speed.  Everything here is compiled
// for SSSE3 by the pragma below and inlined into the one function; the
// dispatch (transform.cpp) calls it only on a CPU that reports SSSE3.
#include "transform.h"

#if KEYHASH_HAVE_X86_TRANSFORMS

#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("ssse3"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("ssse3")
#endif

#include "sha256_lane_rounds.h"

namespace keyhash_impl {

namespace {

using vec = __m128i;

constexpr const auto &k4 = lane_rounds::k_rows<4>;

// x rotated right by r1, r2 and r3 (r1 < r2 < r3), the three xored; or,
// where r1 does not rotate, x shifted right by r1 in place of the first
// rotation.  A rotation by r is x >> r ^ x << (32 - r), and the terms of
// each side are summed in Horner's form, as in ((x >> (r3 - r2) ^ x) >>
// (r2 - r1) ^ x) >> r1: each side copies x once, where shifts of x itself
// would copy it for every term.
template <int r1, int r2, int r3, bool r1_rotates = true>
[[gnu::always_inline]] inline vec sigma(vec x) {
  vec right = _mm_srli_epi32(x, r3 - r2);
  right = _mm_srli_epi32(_mm_xor_si128(right, x), r2 - r1);
  right = _mm_srli_epi32(_mm_xor_si128(right, x), r1);
  vec left;
  if constexpr (r1_rotates) {
    left = _mm_slli_epi32(x, r2 - r1);
    left = _mm_slli_epi32(_mm_xor_si128(left, x), r3 - r2);
  } else {
    left = _mm_slli_epi32(x, r3 - r2);
  }
  left = _mm_slli_epi32(_mm_xor_si128(left, x), 32 - r3);
  return _mm_xor_si128(right, left);
}

// Rows r[0..3] become columns: afterwards word j of r[i] is what word i of
// r[j] was.  Its own inverse.
[[gnu::always_inline]] inline void transpose(vec r[4]) {
  const vec t0 = _mm_unpacklo_epi32(r[0], r[1]), t1 = _mm_unpackhi_epi32(r[0], r[1]);
  const vec t2 = _mm_unpacklo_epi32(r[2], r[3]), t3 = _mm_unpackhi_epi32(r[2], r[3]);
  r[0] = _mm_unpacklo_epi64(t0, t2);
  r[1] = _mm_unpackhi_epi64(t0, t2);
  r[2] = _mm_unpacklo_epi64(t1, t3);
  r[3] = _mm_unpackhi_epi64(t1, t3);
}

struct ssse3_ops {
  static constexpr bool t1_apart = false;
  static constexpr size_t width = 4;
  using vec = __m128i;
  [[gnu::always_inline]] static vec add(vec x, vec y) { return _mm_add_epi32(x, y); }
  [[gnu::always_inline]] static vec sub(vec x, vec y) { return _mm_sub_epi32(x, y); }
  [[gnu::always_inline]] static vec bits_xor(vec x, vec y) { return _mm_xor_si128(x, y); }
  [[gnu::always_inline]] static vec choose(vec e, vec f, vec g) {
    return _mm_xor_si128(g, _mm_and_si128(e, _mm_xor_si128(f, g)));
  }
  [[gnu::always_inline]] static vec majority(vec a, vec b, vec /*c*/, vec &bc) {
    const vec ab = _mm_xor_si128(a, b);
    const vec maj = _mm_xor_si128(b, _mm_and_si128(ab, bc));
    bc = ab;
    return maj;
  }
  [[gnu::always_inline]] static vec big_sigma0(vec a) { return sigma<2, 13, 22>(a); }
  [[gnu::always_inline]] static vec big_sigma1(vec e) { return sigma<6, 11, 25>(e); }
  [[gnu::always_inline]] static vec small_sigma0(vec w) { return sigma<3, 7, 18, false>(w); }
  [[gnu::always_inline]] static vec small_sigma1(vec w) { return sigma<10, 17, 19, false>(w); }
  [[gnu::always_inline]] static vec plus_k(vec w, int t) {
    return _mm_add_epi32(w, _mm_load_si128(reinterpret_cast<const vec *>(k4.row[t])));
  }
  // Words 0 to 15 of every lane's block, one register per word, in the
  // message's big-endian order.
  [[gnu::always_inline]] static void load_block(vec w[16], const unsigned char *const data[],
                                                size_t offset) {
    const vec byteswap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    for (int quarter = 0; quarter < 4; quarter++) {
      for (int i = 0; i < 4; i++)
        w[4 * quarter + i] = _mm_shuffle_epi8(
            _mm_loadu_si128(reinterpret_cast<const vec *>(data[i] + offset + 16 * quarter)),
            byteswap);
      transpose(w + 4 * quarter);
    }
  }
};

}  // namespace

void ssse3_lanes(u32 *const h[], const unsigned char *const data[], size_t nblocks) {
  // state[0..3]: a to d of every lane, state[4..7]: e to h.
  vec state[8];
  for (int i = 0; i < 4; i++) {
    state[i] = _mm_loadu_si128(reinterpret_cast<const vec *>(h[i]));
    state[i + 4] = _mm_loadu_si128(reinterpret_cast<const vec *>(h[i] + 4));
  }
  transpose(state);
  transpose(state + 4);
  lane_rounds::blocks<ssse3_ops>(state, data, nblocks);
  transpose(state);
  transpose(state + 4);
  for (int i = 0; i < 4; i++) {
    _mm_storeu_si128(reinterpret_cast<vec *>(h[i]), state[i]);
    _mm_storeu_si128(reinterpret_cast<vec *>(h[i] + 4), state[i + 4]);
  }
}

}  // namespace keyhash_impl

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif  // KEYHASH_HAVE_X86_TRANSFORMS
