// SHA-256 compression for x86-64 CPUs with AVX2 and BMI2 but without the
// SHA extensions.  Blocks go two at a time: the lower 128-bit lane of each
// YMM register holds four schedule words of the first block, the upper
// lane the same four of the second, so one pass of the vector schedule
// (whose byte moves all stay inside a lane) serves both.  The first
// block's rounds run while the schedule is built; the second block's
// rounds then only read their words back.  The rounds use BMI2's rorx and
// BMI1's andn.  Only the function below is compiled for those
// instructions, through its target attribute; the dispatch
// (transform.cpp) calls it only on a CPU that reports them and an
// operating system that saves the YMM registers.
#include "transform.h"

#if KEYHASH_HAVE_X86_TRANSFORMS

#include <immintrin.h>

#include "sha256_rounds.h"

namespace keyhash_impl {

namespace {

#define KEYHASH_AVX2 __attribute__((target("avx2,bmi,bmi2"), always_inline)) inline

template <int n>
KEYHASH_AVX2 __m256i ror_epi32(__m256i x) {
  return _mm256_or_si256(_mm256_srli_epi32(x, n), _mm256_slli_epi32(x, 32 - n));
}

// In each lane, sigma1 (ror 17, ror 19, shift 10) of two words u and v,
// given as {u, u, v, v}: shifting the 64-bit halves u:u and v:v right by
// n leaves u and v rotated by n in their low words, so the rotations are
// single shifts.  The results come back in words 0 and 1 of the lane;
// words 2 and 3 are left over.
KEYHASH_AVX2 __m256i sigma1_two(__m256i doubled) {
  const __m256i r = _mm256_xor_si256(
      _mm256_xor_si256(_mm256_srli_epi64(doubled, 17), _mm256_srli_epi64(doubled, 19)),
      _mm256_srli_epi32(doubled, 10));
  return _mm256_shuffle_epi32(r, 0x08);
}

// In each lane, W[t..t+3] from x0 = W[t-16..t-13], x1, x2, x3 =
// W[t-4..t-1]: W[j] = sigma1(W[j-2]) + W[j-7] + sigma0(W[j-15]) + W[j-16].
// The upper two words need sigma1 of the lower two, so sigma1 runs in two
// halves.
KEYHASH_AVX2 __m256i next_schedule(__m256i x0, __m256i x1, __m256i x2, __m256i x3) {
  const __m256i w15 = _mm256_alignr_epi8(x1, x0, 4);  // W[t-15..t-12]
  const __m256i w7 = _mm256_alignr_epi8(x3, x2, 4);   // W[t-7..t-4]
  const __m256i s0 = _mm256_xor_si256(_mm256_xor_si256(ror_epi32<7>(w15), ror_epi32<18>(w15)),
                                      _mm256_srli_epi32(w15, 3));
  __m256i w = _mm256_add_epi32(_mm256_add_epi32(x0, s0), w7);
  // W[t], W[t+1]: sigma1 of W[t-2], W[t-1], the top words of x3; the upper
  // two results are cleared.
  const __m256i low_half = _mm256_set_epi32(0, 0, -1, -1, 0, 0, -1, -1);
  w = _mm256_add_epi32(w, _mm256_and_si256(sigma1_two(_mm256_shuffle_epi32(x3, 0xfa)), low_half));
  // W[t+2], W[t+3]: sigma1 of the W[t], W[t+1] just made.
  return _mm256_add_epi32(w, _mm256_slli_si256(sigma1_two(_mm256_shuffle_epi32(w, 0x50)), 8));
}

// Sixteen bytes of each block into one register, byte order of each word
// reversed: the message is big-endian.
KEYHASH_AVX2 __m256i load_pair(const unsigned char *first, const unsigned char *second) {
  const __m256i byteswap = _mm256_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL,
                                             0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  const __m256i both = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(first))),
      _mm_loadu_si128(reinterpret_cast<const __m128i *>(second)), 1);
  return _mm256_shuffle_epi8(both, byteswap);
}

KEYHASH_AVX2 __m256i plus_k(__m256i x, int group) {
  return _mm256_add_epi32(x, _mm256_broadcastsi128_si256(
                                 _mm_load_si128(reinterpret_cast<const __m128i *>(K + 4 * group))));
}

// The body of the one-message forms of the AVX2 and AVX-512 paths.
__attribute__((target("avx2,bmi,bmi2"))) void compress(u32 state[8], const unsigned char *data,
                                                       size_t nblocks) {
  u32 a, b, c, d, e, f, g, h;
  rounds::load(state, a, b, c, d, e, f, g, h);

  while (nblocks > 0) {
    // A last odd block is paired with itself; its twin's rounds are left
    // out.
    const bool pair = nblocks >= 2;
    const unsigned char *second = pair ? data + 64 : data;

    __m256i x[4];
    for (int i = 0; i < 4; i++) x[i] = load_pair(data + 16 * i, second + 16 * i);

    // W + K of both blocks for all 64 rounds: group i (rounds 4i to 4i+3)
    // at wk[8i] for the first block, wk[8i + 4] for the second.
    alignas(32) u32 wk[8 * 16];

#if defined(__clang__)
#pragma clang loop unroll(full)
#else
#pragma GCC unroll 8
#endif
    for (int i = 0; i < 16; i += 2) {
      // Rounds 4i to 4i+7 of the first block on x[i % 4] and x[i % 4 + 1];
      // each of them is then replaced by the words twelve groups ahead.
      _mm256_store_si256(reinterpret_cast<__m256i *>(wk + 8 * i), plus_k(x[i & 3], i));
      _mm256_store_si256(reinterpret_cast<__m256i *>(wk + 8 * i + 8),
                         plus_k(x[(i + 1) & 3], i + 1));
      // The rounds take their words from memory, as operands of their
      // additions, rather than have the compiler extract each from a
      // vector register with two extra instructions.
      __asm__("" : : "r"(wk) : "memory");
      if (i < 12) {
        x[i & 3] = next_schedule(x[i & 3], x[(i + 1) & 3], x[(i + 2) & 3], x[(i + 3) & 3]);
        x[(i + 1) & 3] = next_schedule(x[(i + 1) & 3], x[(i + 2) & 3], x[(i + 3) & 3], x[i & 3]);
      }
      rounds::rounds4<true, false>(a, b, c, d, e, f, g, h, wk + 8 * i);
      rounds::rounds4<true, true>(a, b, c, d, e, f, g, h, wk + 8 * i + 8);
    }
    rounds::feed_forward(state, a, b, c, d, e, f, g, h);

    if (pair) {
#if defined(__clang__)
#pragma clang loop unroll(full)
#else
#pragma GCC unroll 8
#endif
      for (int i = 0; i < 16; i += 2) {
        rounds::rounds4<true, false>(a, b, c, d, e, f, g, h, wk + 8 * i + 4);
        rounds::rounds4<true, true>(a, b, c, d, e, f, g, h, wk + 8 * i + 12);
      }
      rounds::feed_forward(state, a, b, c, d, e, f, g, h);
    }

    const size_t done = pair ? 2 : 1;
    nblocks -= done;
    data += 64 * done;
  }
}

}  // namespace

__attribute__((target("avx2,bmi,bmi2"))) void avx2_blocks(u32 state[8], const unsigned char *data,
                                                          size_t nblocks) {
  compress(state, data, nblocks);
}

// For one message the AVX-512 path has nothing faster than this.
__attribute__((target("avx2,bmi,bmi2"))) void avx512_blocks(u32 state[8], const unsigned char *data,
                                                            size_t nblocks) {
  compress(state, data, nblocks);
}

}  // namespace keyhash_impl

#endif  // KEYHASH_HAVE_X86_TRANSFORMS
