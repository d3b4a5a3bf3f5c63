// SHA-256 compression on the Armv8 SHA-2 instructions (sha256h, sha256h2,
// sha256su0, sha256su1), with Advanced SIMD for the loads, byte reversal
// and additions.  Only this file's functions are compiled for those
// instructions, through their target attributes; the rest of the program
// keeps the build's baseline, and the dispatch (transform.cpp) calls them
// only when the kernel reports them in the hardware capabilities.
#include "transform.h"

#if KEYHASH_HAVE_ARM_SHA2

#include <arm_neon.h>

// GCC's intrinsics need the crypto extension, which holds SHA-2, switched on
// for the calling function.  Clang before 16 offers them only to a build
// made for that extension as a whole, where no attribute is needed.
#if defined(__clang__)
#define KEYHASH_ARM_SHA2_TARGET
#define KEYHASH_ARM_SHA2_INLINE __attribute__((always_inline)) inline
#else
#define KEYHASH_ARM_SHA2_TARGET __attribute__((target("+crypto")))
#define KEYHASH_ARM_SHA2_INLINE __attribute__((target("+crypto"), always_inline)) inline
#endif

namespace keyhash_impl {

namespace {

// One message's state: a, b, c, d and e, f, g, h, each from lane 0 up, as
// the chaining value holds them; w holds the four schedule vectors in
// flight, and the _in pair the chaining value the block started from, for
// the feed-forward.
struct stream {
  uint32x4_t abcd, efgh;
  uint32x4_t abcd_in, efgh_in;
  uint32x4_t w[4];
};

KEYHASH_ARM_SHA2_INLINE void load_state(stream &s, const u32 h[8]) {
  s.abcd = vld1q_u32(h);
  s.efgh = vld1q_u32(h + 4);
}

KEYHASH_ARM_SHA2_INLINE void store_state(const stream &s, u32 h[8]) {
  vst1q_u32(h, s.abcd);
  vst1q_u32(h + 4, s.efgh);
}

// The first sixteen schedule words: the message is big-endian, so the
// bytes of each word are reversed.
KEYHASH_ARM_SHA2_INLINE void start_block(stream &s, const unsigned char *data) {
  s.abcd_in = s.abcd;
  s.efgh_in = s.efgh;
  for (int i = 0; i < 4; i++) s.w[i] = vreinterpretq_u32_u8(vrev32q_u8(vld1q_u8(data + 16 * i)));
}

// Rounds 4i to 4i+3 on W[4i..4i+3], which is w[i % 4]: K added to the
// four words; sha256h gives the new a to d and sha256h2 the new e to h,
// both from the state before the group.  Meanwhile the schedule vector
// four ahead is built from the last four:
// W[j..j+3] = su1(su0(W[j-16..j-13], W[j-12..j-9]), W[j-8..j-5], W[j-4..j-1]).
KEYHASH_ARM_SHA2_INLINE void group(stream &s, int i) {
  const uint32x4_t wk = vaddq_u32(s.w[i & 3], vld1q_u32(K + 4 * i));
  const uint32x4_t abcd_before = s.abcd;
  s.abcd = vsha256hq_u32(s.abcd, s.efgh, wk);
  s.efgh = vsha256h2q_u32(s.efgh, abcd_before, wk);
  if (i < 12) {
    // W[4i+16..4i+19] from W[4i..4i+15]; it replaces W[4i..4i+3].
    s.w[i & 3] = vsha256su1q_u32(vsha256su0q_u32(s.w[i & 3], s.w[(i + 1) & 3]), s.w[(i + 2) & 3],
                                 s.w[(i + 3) & 3]);
  }
}

KEYHASH_ARM_SHA2_INLINE void feed_forward(stream &s) {
  s.abcd = vaddq_u32(s.abcd, s.abcd_in);
  s.efgh = vaddq_u32(s.efgh, s.efgh_in);
}

}  // namespace

KEYHASH_ARM_SHA2_TARGET void arm_sha2_blocks(u32 h[8], const unsigned char *data, size_t nblocks) {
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
// sha256h and sha256h2 waits on the group before it in its own message
// only, so the other message's rounds run in that wait.
KEYHASH_ARM_SHA2_TARGET void arm_sha2_blocks2(u32 h_a[8], const unsigned char *data_a, u32 h_b[8],
                                              const unsigned char *data_b, size_t nblocks) {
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

#endif  // KEYHASH_HAVE_ARM_SHA2
