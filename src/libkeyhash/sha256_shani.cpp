// SHA-256 compression on the x86 SHA extensions (sha256rnds2, sha256msg1,
// sha256msg2), with SSSE3 and SSE4.1 for the byte and word shuffles.  Only
// this file's functions are compiled for those instructions, through their
// target attributes; the rest of the program keeps the build's baseline,
// and the dispatch (transform.cpp) calls them only on a CPU that reports
// them.
#include "transform.h"

#if KEYHASH_HAVE_X86_TRANSFORMS

#include <immintrin.h>

namespace keyhash_impl {

namespace {

#define KEYHASH_SHA_NI __attribute__((target("sha,sse4.1,ssse3"), always_inline)) inline

// One message's state in the order sha256rnds2 wants: abef holds a, b, e,
// f from the top lane down, cdgh holds c, d, g, h; w holds the four
// schedule vectors in flight, and the _in pair the chaining value the
// block started from, for the feed-forward.
struct stream {
  __m128i abef, cdgh;
  __m128i abef_in, cdgh_in;
  __m128i w[4];
};

KEYHASH_SHA_NI void load_state(stream &s, const u32 h[8]) {
  // a b c d and e f g h from lane 0 up, turned into a b e f and c d g h
  // from the top lane down.
  const __m128i dcba =
      _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(h)), 0x1b);
  const __m128i hgfe =
      _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(h + 4)), 0x1b);
  s.abef = _mm_unpackhi_epi64(hgfe, dcba);
  s.cdgh = _mm_unpacklo_epi64(hgfe, dcba);
}

KEYHASH_SHA_NI void store_state(const stream &s, u32 h[8]) {
  _mm_storeu_si128(reinterpret_cast<__m128i *>(h),
                   _mm_shuffle_epi32(_mm_unpackhi_epi64(s.cdgh, s.abef), 0x1b));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(h + 4),
                   _mm_shuffle_epi32(_mm_unpacklo_epi64(s.cdgh, s.abef), 0x1b));
}

// The first sixteen schedule words, from the big-endian message.
KEYHASH_SHA_NI void start_block(stream &s, const unsigned char *data) {
  const __m128i byteswap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  s.abef_in = s.abef;
  s.cdgh_in = s.cdgh;
  for (int i = 0; i < 4; i++)
    s.w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 16 * i)),
                              byteswap);
}

// Rounds 4i to 4i+3 on W[4i..4i+3], which is w[i % 4]: K added to the
// four words, sha256rnds2 on the low and then the high two.  Meanwhile
// the schedule vector four ahead is built from the last four:
// W[j] = msg2(msg1(W[j-4], W[j-3]) + (W[j-3..j-1] shifted by one word), W[j-1]).
KEYHASH_SHA_NI void group(stream &s, int i) {
  const __m128i wk =
      _mm_add_epi32(s.w[i & 3], _mm_load_si128(reinterpret_cast<const __m128i *>(K + 4 * i)));
  s.cdgh = _mm_sha256rnds2_epu32(s.cdgh, s.abef, wk);
  s.abef = _mm_sha256rnds2_epu32(s.abef, s.cdgh, _mm_shuffle_epi32(wk, 0x0e));
  if (i < 12) {
    // W[4i+16..4i+19] from W[4i..4i+15]; it replaces W[4i..4i+3].
    const __m128i &w0 = s.w[i & 3], &w1 = s.w[(i + 1) & 3], &w2 = s.w[(i + 2) & 3],
                  &w3 = s.w[(i + 3) & 3];
    const __m128i part = _mm_add_epi32(_mm_sha256msg1_epu32(w0, w1), _mm_alignr_epi8(w3, w2, 4));
    s.w[i & 3] = _mm_sha256msg2_epu32(part, w3);
  }
}

KEYHASH_SHA_NI void feed_forward(stream &s) {
  s.abef = _mm_add_epi32(s.abef, s.abef_in);
  s.cdgh = _mm_add_epi32(s.cdgh, s.cdgh_in);
}

}  // namespace

__attribute__((target("sha,sse4.1,ssse3"))) void sha_ni_blocks(u32 h[8], const unsigned char *data,
                                                               size_t nblocks) {
  stream s;
  load_state(s, h);
  for (; nblocks > 0; nblocks--, data += 64) {
    start_block(s, data);
#if defined(__clang__)
#pragma clang loop unroll(full)
#else
#pragma GCC unroll 16
#endif
    for (int i = 0; i < 16; i++) group(s, i);
    feed_forward(s);
  }
  store_state(s, h);
}

// Two messages block by block, their groups of rounds in turn: each
// sha256rnds2 waits on the one before it in its own message only, so the
// other message's rounds run in that wait.
__attribute__((target("sha,sse4.1,ssse3"))) void sha_ni_blocks2(u32 h_a[8],
                                                                const unsigned char *data_a,
                                                                u32 h_b[8],
                                                                const unsigned char *data_b,
                                                                size_t nblocks) {
  stream a, b;
  load_state(a, h_a);
  load_state(b, h_b);
  for (; nblocks > 0; nblocks--, data_a += 64, data_b += 64) {
    start_block(a, data_a);
    start_block(b, data_b);
#if defined(__clang__)
#pragma clang loop unroll(full)
#else
#pragma GCC unroll 16
#endif
    for (int i = 0; i < 16; i++) {
      group(a, i);
      group(b, i);
    }
    feed_forward(a);
    feed_forward(b);
  }
  store_state(a, h_a);
  store_state(b, h_b);
}

}  // namespace keyhash_impl

#endif  // KEYHASH_HAVE_X86_TRANSFORMS
