// The portable SHA-256 transform: what every CPU runs that has none of the
// fast paths, and all that a build with VORNKIT_PORTABLE_ONLY has.  It
// needs no instruction beyond what the target's compiler assumes of every
// CPU.  Where that includes 128-bit vector registers (SSE2 on every x86-64
// CPU, Advanced SIMD on every aarch64 one), the message schedule runs four
// words at a time on the compiler's generic vectors, beside the rounds in
// general registers: the two chains are independent, so the vector unit
// builds the words of later rounds while the rounds of the current ones go
// on.  Elsewhere the compiler would emulate the vectors word by word, which
// is slower than plain code, so the schedule is built in general registers
// too.  Both forms run the rounds that the x86 transforms share, in their
// form for CPUs without BMI, whose rotations overwrite their register.
// KEYHASH_PORTABLE_SCALAR forces the scalar form, so that its tests run on
// every build machine.
#include "sha256_rounds.h"
#include "transform.h"

#if !defined(KEYHASH_PORTABLE_SCALAR) && defined(__has_builtin) &&           \
    (defined(__SSE2__) || defined(__ARM_NEON)) && defined(__BYTE_ORDER__) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#if __has_builtin(__builtin_shufflevector)
#define KEYHASH_VECTOR_SCHEDULE 1
#endif
#endif

#if KEYHASH_VECTOR_SCHEDULE
#include <cstring>
#endif

namespace keyhash_impl {

namespace {

#if KEYHASH_VECTOR_SCHEDULE

using u32x4 = u32 __attribute__((vector_size(16)));
using u64x2 = unsigned long long __attribute__((vector_size(16)));

// Four big-endian message words, in lane order, from any alignment.
u32x4 load_be32x4(const unsigned char *p) {
  u32x4 v;
  std::memcpy(&v, p, sizeof v);
  return (v >> 24) | ((v >> 8) & 0xff00) | ((v << 8) & 0xff0000) | (v << 24);
}

template <int n>
u32x4 ror(u32x4 x) {
  return (x >> n) | (x << (32 - n));
}

// sigma1 (ror 17, ror 19, shift 10) of two words u and v, given as
// {u, u, v, v}: shifting the 64-bit halves u:u and v:v right by n leaves
// u and v rotated by n in their low words (lanes 0 and 2 on a
// little-endian target), so each rotation is a single shift.  The results
// come back in lanes 0 and 1; lanes 2 and 3 are left over.
u32x4 sigma1_two(u32x4 doubled) {
  const auto halves = reinterpret_cast<u64x2>(doubled);
  const u32x4 r = reinterpret_cast<u32x4>((halves >> 17) ^ (halves >> 19)) ^ (doubled >> 10);
  return __builtin_shufflevector(r, r, 0, 2, 0, 0);
}

// W[t..t+3] from x0 = W[t-16..t-13], x1, x2, x3 = W[t-4..t-1]:
// W[j] = sigma1(W[j-2]) + W[j-7] + sigma0(W[j-15]) + W[j-16].  The upper
// two words need sigma1 of the lower two, so sigma1 runs in two halves.
u32x4 next_schedule(u32x4 x0, u32x4 x1, u32x4 x2, u32x4 x3) {
  const u32x4 zero = {0, 0, 0, 0};
  const u32x4 w15 = __builtin_shufflevector(x0, x1, 1, 2, 3, 4);  // W[t-15..t-12]
  const u32x4 w7 = __builtin_shufflevector(x2, x3, 1, 2, 3, 4);   // W[t-7..t-4]
  const u32x4 s0 = ror<7>(w15) ^ ror<18>(w15) ^ (w15 >> 3);
  u32x4 w = x0 + s0 + w7;
  // W[t], W[t+1]: sigma1 of W[t-2], W[t-1], the top words of x3.
  const u32x4 low = sigma1_two(__builtin_shufflevector(x3, x3, 2, 2, 3, 3));
  w += __builtin_shufflevector(low, zero, 0, 1, 4, 4);
  // W[t+2], W[t+3]: sigma1 of the W[t], W[t+1] just made.
  const u32x4 high = sigma1_two(__builtin_shufflevector(w, w, 0, 0, 1, 1));
  return w + __builtin_shufflevector(zero, high, 0, 0, 4, 5);
}

#else

constexpr u32 ror(u32 x, int n) { return (x >> n) | (x << (32 - n)); }

u32 load_be32(const unsigned char *p) {
  return (u32{p[0]} << 24) | (u32{p[1]} << 16) | (u32{p[2]} << 8) | u32{p[3]};
}

constexpr u32 small_sigma0(u32 x) { return ror(x, 7) ^ ror(x, 18) ^ (x >> 3); }
constexpr u32 small_sigma1(u32 x) { return ror(x, 17) ^ ror(x, 19) ^ (x >> 10); }

#endif

}  // namespace

#if KEYHASH_VECTOR_SCHEDULE

void portable_blocks(u32 state[8], const unsigned char *data, size_t nblocks) {
  u32 a, b, c, d, e, f, g, h;
  rounds::load(state, a, b, c, d, e, f, g, h);

  for (; nblocks > 0; nblocks--, data += 64) {
    u32x4 x[4];
    for (int i = 0; i < 4; i++) x[i] = load_be32x4(data + 16 * i);

    alignas(16) u32 wk[8];  // W + K for the two groups of four rounds in flight
#if defined(__clang__)
#pragma clang loop unroll(full)
#else
#pragma GCC unroll 8
#endif
    for (int i = 0; i < 16; i += 2) {
      // Rounds 4i to 4i+7 on x[i % 4] and x[i % 4 + 1]; each of them is
      // then replaced by the words twelve groups ahead.
      u32x4 k0, k1;
      std::memcpy(&k0, K + 4 * i, sizeof k0);
      std::memcpy(&k1, K + 4 * i + 4, sizeof k1);
      const u32x4 wk0 = x[i & 3] + k0, wk1 = x[(i + 1) & 3] + k1;
      std::memcpy(wk, &wk0, sizeof wk0);
      std::memcpy(wk + 4, &wk1, sizeof wk1);
      // The rounds take their words from memory, as operands of their
      // additions, rather than have the compiler move each out of a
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

#else

void portable_blocks(u32 state[8], const unsigned char *data, size_t nblocks) {
  for (; nblocks > 0; nblocks--, data += 64) {
    // The schedule as a ring of sixteen words, each replaced by the word
    // sixteen rounds on just before the group of eight rounds that needs
    // it, so the schedule of the next rounds runs beside the rounds
    // themselves, which wait on each other.  Byte loads keep this
    // independent of the host's byte order and of the caller's alignment.
    u32 w[16];
    for (int t = 0; t < 16; t++) w[t] = load_be32(data + 4 * t);

    u32 a, b, c, d, e, f, g, h;
    rounds::load(state, a, b, c, d, e, f, g, h);
#if defined(__clang__)
#pragma clang loop unroll(full)
#else
#pragma GCC unroll 8
#endif
    for (int t = 0; t < 64; t += 8) {
      u32 wk[8];  // W + K for these eight rounds
      for (int i = 0; i < 8; i++) {
        const int j = (t + i) % 16;
        if (t >= 16)
          w[j] += small_sigma1(w[(j + 14) % 16]) + w[(j + 9) % 16] + small_sigma0(w[(j + 1) % 16]);
        wk[i] = w[j] + K[t + i];
      }
      rounds::rounds4<false, false>(a, b, c, d, e, f, g, h, wk);
      rounds::rounds4<false, true>(a, b, c, d, e, f, g, h, wk + 4);
    }

    rounds::feed_forward(state, a, b, c, d, e, f, g, h);
  }
}

#endif

}  // namespace keyhash_impl
