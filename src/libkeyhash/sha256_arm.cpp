// SHA-256 compression on the Armv8 SHA-2 instructions (sha256h, sha256h2,
// sha256su0, sha256su1), with Advanced SIMD for the loads, byte reversal
// and additions.  Only this function is compiled for those instructions,
// through its target attribute; the rest of the program keeps the build's
// baseline, and the dispatch (transform.cpp) calls it only when the
// kernel reports them in the hardware capabilities.
#include "transform.h"

#if KEYHASH_HAVE_ARM_SHA2

#include <arm_neon.h>

// GCC's intrinsics need the crypto extension, which holds SHA-2, switched on
// for the calling function.  Clang before 16 offers them only to a build
// made for that extension as a whole, where no attribute is needed.
#if defined(__clang__)
#define KEYHASH_ARM_SHA2_TARGET
#else
#define KEYHASH_ARM_SHA2_TARGET __attribute__((target("+crypto")))
#endif

namespace keyhash_impl {

// The state lives in two vectors, a, b, c, d and e, f, g, h, each from
// lane 0 up.  Each group of four rounds adds K to four schedule words (one
// vector); sha256h gives the new a to d and sha256h2 the new e to h, both
// from the state before the group.  While the rounds run, the schedule
// vector four ahead is built from the last four:
// W[j..j+3] = su1(su0(W[j-16..j-13], W[j-12..j-9]), W[j-8..j-5], W[j-4..j-1]).
KEYHASH_ARM_SHA2_TARGET void arm_sha2_blocks(keyhash_context_t hd, const unsigned char *data,
                                             size_t nblocks) {
  u32 words[8] = {hd->h0, hd->h1, hd->h2, hd->h3, hd->h4, hd->h5, hd->h6, hd->h7};
  uint32x4_t abcd = vld1q_u32(words);
  uint32x4_t efgh = vld1q_u32(words + 4);

  for (; nblocks > 0; nblocks--, data += 64) {
    const uint32x4_t abcd_in = abcd;
    const uint32x4_t efgh_in = efgh;
    // The message is big-endian: reverse the bytes of each word.
    uint32x4_t w[4];
    for (int i = 0; i < 4; i++) w[i] = vreinterpretq_u32_u8(vrev32q_u8(vld1q_u8(data + 16 * i)));

#if defined(__clang__)
#pragma clang loop unroll(full)
#else
#pragma GCC unroll 16
#endif
    for (int i = 0; i < 16; i++) {
      // Rounds 4i to 4i+3 on W[4i..4i+3], which is w[i % 4].
      const uint32x4_t wk = vaddq_u32(w[i & 3], vld1q_u32(K + 4 * i));
      const uint32x4_t abcd_before = abcd;
      abcd = vsha256hq_u32(abcd, efgh, wk);
      efgh = vsha256h2q_u32(efgh, abcd_before, wk);
      if (i < 12) {
        // W[4i+16..4i+19] from W[4i..4i+15]; it replaces W[4i..4i+3].
        w[i & 3] = vsha256su1q_u32(vsha256su0q_u32(w[i & 3], w[(i + 1) & 3]), w[(i + 2) & 3],
                                   w[(i + 3) & 3]);
      }
    }

    abcd = vaddq_u32(abcd, abcd_in);
    efgh = vaddq_u32(efgh, efgh_in);
  }

  vst1q_u32(words, abcd);
  vst1q_u32(words + 4, efgh);
  hd->h0 = words[0], hd->h1 = words[1], hd->h2 = words[2], hd->h3 = words[3];
  hd->h4 = words[4], hd->h5 = words[5], hd->h6 = words[6], hd->h7 = words[7];
}

}  // namespace keyhash_impl

#endif  // KEYHASH_HAVE_ARM_SHA2
