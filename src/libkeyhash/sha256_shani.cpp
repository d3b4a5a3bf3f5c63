// SHA-256 compression on the x86 SHA extensions (sha256rnds2, sha256msg1,
// sha256msg2), with SSSE3 and SSE4.1 for the byte and word shuffles.  Only
// this function is compiled for those instructions, through its target
// attribute; the rest of the program keeps the build's baseline, and the
// dispatch (transform.cpp) calls it only on a CPU that reports them.
#include "transform.h"

#if KEYHASH_HAVE_X86_TRANSFORMS

#include <immintrin.h>

namespace keyhash_impl {

// The state lives in two vectors in the order sha256rnds2 wants: abef holds
// a, b, e, f from the top lane down, cdgh holds c, d, g, h.  Each group of
// four rounds adds K to four schedule words (one vector) and runs
// sha256rnds2 twice, on the low and then the high two words; while the
// rounds run, the schedule vector four ahead is built from the last four:
// W[j] = msg2(msg1(W[j-4], W[j-3]) + (W[j-3..j-1] shifted by one word), W[j-1]).
__attribute__((target("sha,sse4.1,ssse3"))) void sha_ni_blocks(keyhash_context_t hd,
                                                               const unsigned char *data,
                                                               size_t nblocks) {
  // Reverses the bytes of each 32-bit word: the message is big-endian.
  const __m128i byteswap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);

  __m128i abef = _mm_set_epi32(static_cast<int>(hd->h0), static_cast<int>(hd->h1),
                               static_cast<int>(hd->h4), static_cast<int>(hd->h5));
  __m128i cdgh = _mm_set_epi32(static_cast<int>(hd->h2), static_cast<int>(hd->h3),
                               static_cast<int>(hd->h6), static_cast<int>(hd->h7));

  for (; nblocks > 0; nblocks--, data += 64) {
    const __m128i abef_in = abef;
    const __m128i cdgh_in = cdgh;
    __m128i w[4];
    for (int i = 0; i < 4; i++)
      w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 16 * i)),
                              byteswap);

#if defined(__clang__)
#pragma clang loop unroll(full)
#else
#pragma GCC unroll 16
#endif
    for (int i = 0; i < 16; i++) {
      // Rounds 4i to 4i+3 on W[4i..4i+3], which is w[i % 4].
      const __m128i wk =
          _mm_add_epi32(w[i & 3], _mm_load_si128(reinterpret_cast<const __m128i *>(K + 4 * i)));
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(wk, 0x0e));
      if (i < 12) {
        // W[4i+16..4i+19] from W[4i..4i+15]; it replaces W[4i..4i+3].
        const __m128i &w0 = w[i & 3], &w1 = w[(i + 1) & 3], &w2 = w[(i + 2) & 3],
                      &w3 = w[(i + 3) & 3];
        const __m128i part =
            _mm_add_epi32(_mm_sha256msg1_epu32(w0, w1), _mm_alignr_epi8(w3, w2, 4));
        w[i & 3] = _mm_sha256msg2_epu32(part, w3);
      }
    }

    abef = _mm_add_epi32(abef, abef_in);
    cdgh = _mm_add_epi32(cdgh, cdgh_in);
  }

  hd->h0 = static_cast<u32>(_mm_extract_epi32(abef, 3));
  hd->h1 = static_cast<u32>(_mm_extract_epi32(abef, 2));
  hd->h4 = static_cast<u32>(_mm_extract_epi32(abef, 1));
  hd->h5 = static_cast<u32>(_mm_extract_epi32(abef, 0));
  hd->h2 = static_cast<u32>(_mm_extract_epi32(cdgh, 3));
  hd->h3 = static_cast<u32>(_mm_extract_epi32(cdgh, 2));
  hd->h6 = static_cast<u32>(_mm_extract_epi32(cdgh, 1));
  hd->h7 = static_cast<u32>(_mm_extract_epi32(cdgh, 0));
}

}  // namespace keyhash_impl

#endif  // KEYHASH_HAVE_X86_TRANSFORMS
