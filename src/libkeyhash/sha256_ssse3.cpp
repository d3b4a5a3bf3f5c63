// SHA-256 compression for x86-64 CPUs with SSSE3 but neither the SHA
// extensions nor AVX2: the message schedule four words at a time in XMM
// registers, the rounds in general registers.  The two chains are
// independent, so the CPU runs the schedule for later rounds while the
// rounds of the current ones go on.  Only the function below is compiled
// for SSSE3, through its target attribute; the dispatch
// (transform.cpp) calls it only on a CPU that reports SSSE3.
#include "transform.h"

#if KEYHASH_HAVE_X86_TRANSFORMS

#include <immintrin.h>

#include "sha256_rounds.h"

namespace keyhash_impl {

namespace {

#define KEYHASH_SSSE3 __attribute__((target("ssse3"), always_inline)) inline

template <int n>
KEYHASH_SSSE3 __m128i ror_epi32(__m128i x) {
  return _mm_or_si128(_mm_srli_epi32(x, n), _mm_slli_epi32(x, 32 - n));
}

// sigma1 (ror 17, ror 19, shift 10) of two words u and v, given as
// {u, u, v, v}: shifting the 64-bit halves u:u and v:v right by n leaves
// u and v rotated by n in their low words, so the rotations are single
// shifts.  The results come back in words 0 and 1; words 2 and 3 are
// left over.
KEYHASH_SSSE3 __m128i sigma1_two(__m128i doubled) {
  const __m128i r =
      _mm_xor_si128(_mm_xor_si128(_mm_srli_epi64(doubled, 17), _mm_srli_epi64(doubled, 19)),
                    _mm_srli_epi32(doubled, 10));
  return _mm_shuffle_epi32(r, 0x08);
}

// W[t..t+3] from x0 = W[t-16..t-13], x1, x2, x3 = W[t-4..t-1]:
// W[j] = sigma1(W[j-2]) + W[j-7] + sigma0(W[j-15]) + W[j-16].  The upper
// two words need sigma1 of the lower two, so sigma1 runs in two halves.
KEYHASH_SSSE3 __m128i next_schedule(__m128i x0, __m128i x1, __m128i x2, __m128i x3) {
  const __m128i w15 = _mm_alignr_epi8(x1, x0, 4);  // W[t-15..t-12]
  const __m128i w7 = _mm_alignr_epi8(x3, x2, 4);   // W[t-7..t-4]
  const __m128i s0 =
      _mm_xor_si128(_mm_xor_si128(ror_epi32<7>(w15), ror_epi32<18>(w15)), _mm_srli_epi32(w15, 3));
  __m128i w = _mm_add_epi32(_mm_add_epi32(x0, s0), w7);
  // W[t], W[t+1]: sigma1 of W[t-2], W[t-1], the top words of x3.
  w = _mm_add_epi32(w, _mm_move_epi64(sigma1_two(_mm_shuffle_epi32(x3, 0xfa))));
  // W[t+2], W[t+3]: sigma1 of the W[t], W[t+1] just made.
  return _mm_add_epi32(w, _mm_slli_si128(sigma1_two(_mm_shuffle_epi32(w, 0x50)), 8));
}

}  // namespace

__attribute__((target("ssse3"))) void ssse3_blocks(u32 state[8], const unsigned char *data,
                                                   size_t nblocks) {
  // Reverses the bytes of each 32-bit word: the message is big-endian.
  const __m128i byteswap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);

  u32 a, b, c, d, e, f, g, h;
  rounds::load(state, a, b, c, d, e, f, g, h);

  for (; nblocks > 0; nblocks--, data += 64) {
    __m128i x[4];
    for (int i = 0; i < 4; i++)
      x[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 16 * i)),
                              byteswap);

    alignas(16) u32 wk[8];  // W + K for the two groups of four rounds in flight
#if defined(__clang__)
#pragma clang loop unroll(full)
#else
#pragma GCC unroll 8
#endif
    for (int i = 0; i < 16; i += 2) {
      // Rounds 4i to 4i+7 on x[i % 4] and x[i % 4 + 1]; each of them is
      // then replaced by the words twelve groups ahead.
      _mm_store_si128(
          reinterpret_cast<__m128i *>(wk),
          _mm_add_epi32(x[i & 3], _mm_load_si128(reinterpret_cast<const __m128i *>(K + 4 * i))));
      _mm_store_si128(
          reinterpret_cast<__m128i *>(wk + 4),
          _mm_add_epi32(x[(i + 1) & 3],
                        _mm_load_si128(reinterpret_cast<const __m128i *>(K + 4 * i + 4))));
      // The rounds take their words from memory, as operands of their
      // additions, rather than have the compiler extract each from a
      // vector register with extra instructions.
      __asm__("" : : "r"(wk) : "memory");
      if (i < 12) {
        x[i & 3] = next_schedule(x[i & 3], x[(i + 1) & 3], x[(i + 2) & 3], x[(i + 3) & 3]);
        x[(i + 1) & 3] = next_schedule(x[(i + 1) & 3], x[(i + 2) & 3], x[(i + 3) & 3], x[i & 3]);
      }
      rounds::rounds4<false, false>(a, b, c, d, e, f, g, h, wk);
      rounds::rounds4<false, true>(a, b, c, d, e, f, g, h, wk + 4);
    }

    rounds::feed_forward(state, a, b, c, d, e, f, g, h);
  }
}

}  // namespace keyhash_impl

#endif  // KEYHASH_HAVE_X86_TRANSFORMS
