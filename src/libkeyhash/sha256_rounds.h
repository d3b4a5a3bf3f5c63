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

// One round, with wk = W[t] + K[t] already added.  The eight working
// variables are not shifted along: the caller names them in rotated order
// from round to round, so only d and h change (d becomes the new e, h the
// new a) and no value is moved.  h + wk does not wait for e, so it is
// added first.  Both Sigma functions take their three rotations side by
// side: the next e waits for Sigma1 and the next a for Sigma0, and three
// rotations in parallel are a shorter wait than the nested form's three in
// a row (ror6(e ^ ror5(e ^ ror14(e))) for Sigma1), which is worth the two
// copies that rotations without BMI need, since they overwrite their
// register.  With BMI (bmi true) they are rorx, which keeps its source,
// and Ch is two disjoint halves with andn.  The order of the sums is the
// point, so a compiler that regroups additions (GCC's reassociation) is
// told not to in the files of the transforms that lose by it.
template <bool bmi>
[[gnu::always_inline]] inline void round(u32 a, u32 b, u32 c, u32 &d, u32 e, u32 f, u32 g, u32 &h,
                                         u32 wk) {
  // Everything of T1 but Sigma1(e): it does not wait for the rotations.
  u32 partial = h + wk;
  if constexpr (bmi) partial += (e & f) + (~e & g);
  const u32 sigma1 = ror<6>(e) ^ ror<11>(e) ^ ror<25>(e);
  const u32 maj = b ^ ((a ^ b) & (b ^ c));
  const u32 sigma0 = ror<2>(a) ^ ror<13>(a) ^ ror<22>(a);
  // Without BMI, GCC keeps the order written (see above), and Ch written
  // after the rotations gives the schedule it runs fastest.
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

}  // namespace keyhash_impl::rounds
