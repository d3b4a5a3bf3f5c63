// SHA-256 compression on the Armv8 SHA-2 instructions (sha256h, sha256h2,
// sha256su0, sha256su1), with Advanced SIMD for the loads, byte reversal
// and additions.  Only this function is compiled for those instructions,
// through its target attribute; the rest of the program keeps the build's
// baseline, and the dispatch (keyhash_transform.cpp) calls it only when the
// kernel reports them in the hardware capabilities.
#include "keyhash_transform.h"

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

namespace {

// K0 to K63 of FIPS 180-4, section 4.2.2, four to a vector.
alignas(16) constexpr u32 K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

}  // namespace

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
