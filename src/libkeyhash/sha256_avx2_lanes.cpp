// SHA-256 of eight independent messages at once for x86-64 CPUs with AVX2:
// word i of each YMM register belongs to the message of lane i, so every
// instruction runs one step of all eight.  Each lane's block is read with
// plain loads of its two halves and turned into schedule words by an 8 x 8
// transposition; the rounds (sha256_lane_rounds.h) run on whole registers,
// with the schedule in a ring of sixteen registers' worth on the stack.
// Without AVX-512 a rotation is two shifts and an or, and the shifts run
// on half the vector units: the count of operations bounds the speed more
// than the rounds' chain does.  Everything here is compiled for AVX2
// by the pragma below and inlined into the one function; the dispatch
// (transform.cpp) calls it only where the AVX2 probe says yes.
#include "transform.h"

#if KEYHASH_HAVE_X86_TRANSFORMS

#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

#include "sha256_lane_rounds.h"

namespace keyhash_impl {

namespace {

using vec = __m256i;

constexpr const auto &k8 = lane_rounds::k_rows<8>;

template <int n>
[[gnu::always_inline]] inline vec ror(vec x) {
  return _mm256_or_si256(_mm256_srli_epi32(x, n), _mm256_slli_epi32(x, 32 - n));
}
[[gnu::always_inline]] inline vec xor3(vec x, vec y, vec z) {
  return _mm256_xor_si256(_mm256_xor_si256(x, y), z);
}

// Rows r[0..7] become columns: afterwards word j of r[i] is what word i of
// r[j] was.  Its own inverse.
[[gnu::always_inline]] inline void transpose(vec r[8]) {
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

struct avx2_ops {
  static constexpr bool t1_apart = false;
  static constexpr size_t width = 8;
  using vec = __m256i;
  [[gnu::always_inline]] static vec add(vec x, vec y) { return _mm256_add_epi32(x, y); }
  [[gnu::always_inline]] static vec sub(vec x, vec y) { return _mm256_sub_epi32(x, y); }
  [[gnu::always_inline]] static vec bits_xor(vec x, vec y) { return _mm256_xor_si256(x, y); }
  [[gnu::always_inline]] static vec choose(vec e, vec f, vec g) {
    return _mm256_xor_si256(g, _mm256_and_si256(e, _mm256_xor_si256(f, g)));
  }
  [[gnu::always_inline]] static vec majority(vec a, vec b, vec /*c*/, vec &bc) {
    const vec ab = _mm256_xor_si256(a, b);
    const vec maj = _mm256_xor_si256(b, _mm256_and_si256(ab, bc));
    bc = ab;
    return maj;
  }
  [[gnu::always_inline]] static vec big_sigma0(vec a) {
    return xor3(ror<2>(a), ror<13>(a), ror<22>(a));
  }
  [[gnu::always_inline]] static vec big_sigma1(vec e) {
    return xor3(ror<6>(e), ror<11>(e), ror<25>(e));
  }
  [[gnu::always_inline]] static vec small_sigma0(vec w) {
    return xor3(ror<7>(w), ror<18>(w), _mm256_srli_epi32(w, 3));
  }
  [[gnu::always_inline]] static vec small_sigma1(vec w) {
    return xor3(ror<17>(w), ror<19>(w), _mm256_srli_epi32(w, 10));
  }
  [[gnu::always_inline]] static vec plus_k(vec w, int t) {
    // Hidden from the optimizer, which would otherwise build each row from
    // an immediate (two vector operations more a round).
    const u32 *row = k8.row[t];
    asm("" : "+r"(row));
    return _mm256_add_epi32(w, _mm256_load_si256(reinterpret_cast<const vec *>(row)));
  }
  [[gnu::always_inline]] static void load_block(vec w[16], const unsigned char *const data[],
                                                size_t offset) {
    const vec byteswap = _mm256_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL,
                                           0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    for (int half = 0; half < 2; half++) {
      for (int i = 0; i < 8; i++)
        w[8 * half + i] = _mm256_shuffle_epi8(
            _mm256_loadu_si256(reinterpret_cast<const vec *>(data[i] + offset + 32 * half)),
            byteswap);
      transpose(w + 8 * half);
    }
  }
};

}  // namespace

void avx2_lanes(u32 *const h[], const unsigned char *const data[], size_t nblocks) {
  vec state[8];
  for (int i = 0; i < 8; i++) state[i] = _mm256_loadu_si256(reinterpret_cast<const vec *>(h[i]));
  transpose(state);
  lane_rounds::blocks<avx2_ops>(state, data, nblocks);
  transpose(state);
  for (int i = 0; i < 8; i++) _mm256_storeu_si256(reinterpret_cast<vec *>(h[i]), state[i]);
}

}  // namespace keyhash_impl

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif  // KEYHASH_HAVE_X86_TRANSFORMS
