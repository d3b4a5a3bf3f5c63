// The scalar SHA-256 round, shared by the portable transform and by the
// x86 transforms that build the message schedule in vector registers and
// run the rounds in general registers.  Everything here is inlined into
// its caller and so takes the caller's target: inside a function built for
// BMI2 the rotations become rorx, which leaves the flags alone and does
// not overwrite its source.
#pragma once

#include "transform.h"

namespace keyhash_impl::rounds {

template <int n>
[[gnu::always_inline]] inline u32 ror(u32 x) {
  return (x >> n) | (x << (32 - n));
}

// One round, with wk = W[t] + K[t] already added.  The caller names the
// eight working variables in rotated order from round to round, so only d
// (the new e) and h (the new a) are written and no value is moved.  The
// sums are ordered so that the next e and a wait on Sigma1 by a single
// addition, and each Sigma takes its three rotations side by side rather
// than nested, a shorter chain of dependent instructions.  With BMI (bmi
// true) the rotations are rorx, which keeps its source, and Ch is two
// disjoint halves with andn.  The order of the sums is the point, so the
// files of the transforms that lose by it tell GCC not to regroup them.
template <bool bmi>
[[gnu::always_inline]] inline void round(u32 a, u32 b, u32 c, u32 &d, u32 e, u32 f, u32 g, u32 &h,
                                         u32 wk) {
  // Everything of T1 but Sigma1(e): it does not wait for the rotations.
  u32 partial = h + wk;
  if constexpr (bmi) partial += (e & f) + (~e & g);
  const u32 sigma1 = ror<6>(e) ^ ror<11>(e) ^ ror<25>(e);
  const u32 maj = b ^ ((a ^ b) & (b ^ c));
  const u32 sigma0 = ror<2>(a) ^ ror<13>(a) ^ ror<22>(a);
  // Without BMI, Ch written after the rotations is the order GCC
  // schedules best.
  if constexpr (!bmi) partial += g ^ (e & (f ^ g));
  // The next e and a each wait for Sigma1 by one addition only: the other
  // terms are summed while the rotations run.  Without BMI the next a waits
  // for Sigma0 by one addition only too: Sigma0 there is the later of the
  // two to be ready.
  d = (d + partial) + sigma1;
  if constexpr (bmi)
    h = (partial + (sigma0 + maj)) + sigma1;
  else
    h = sigma0 + (maj + (partial + sigma1));
}

// Four rounds on wk[0..3].  After four rounds the names have turned by
// four places, so groups alternate between the two orders: even groups
// start at a, odd groups at e.
template <bool bmi, bool odd>
[[gnu::always_inline]] inline void rounds4(u32 &a, u32 &b, u32 &c, u32 &d, u32 &e, u32 &f, u32 &g,
                                           u32 &h, const u32 *wk) {
  if constexpr (!odd) {
    round<bmi>(a, b, c, d, e, f, g, h, wk[0]);
    round<bmi>(h, a, b, c, d, e, f, g, wk[1]);
    round<bmi>(g, h, a, b, c, d, e, f, wk[2]);
    round<bmi>(f, g, h, a, b, c, d, e, wk[3]);
  } else {
    round<bmi>(e, f, g, h, a, b, c, d, wk[0]);
    round<bmi>(d, e, f, g, h, a, b, c, wk[1]);
    round<bmi>(c, d, e, f, g, h, a, b, wk[2]);
    round<bmi>(b, c, d, e, f, g, h, a, wk[3]);
  }
}

// The working variables a to h, in that order, from the chaining value,
// at the start of a run.
template <typename... Words>
[[gnu::always_inline]] inline void load(const u32 state[8], Words &...v) {
  static_assert(sizeof...(v) == 8);
  int i = 0;
  ((v = state[i++]), ...);
}

// The feed-forward at the end of a block: the working variables a to h
// are added into the chaining value, and the next block starts from the
// sum.
template <typename... Words>
[[gnu::always_inline]] inline void feed_forward(u32 state[8], Words &...v) {
  static_assert(sizeof...(v) == 8);
  int i = 0;
  ((v = state[i++] += v), ...);
}

}  // namespace keyhash_impl::rounds
