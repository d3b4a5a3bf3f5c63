// The SHA-256 rounds of the lane forms, written once over a vector of
// lanes: word i of every vector belongs to the message of lane i.  Each
// kernel (sha256_avx2_lanes.cpp, sha256_avx512_lanes.cpp,
// sha256_ssse3_lanes.cpp) gives the vector type and its operations as a
// struct V, and includes this header under its target pragma, so that
// everything here is compiled for its instructions and inlined into its
// one function.  V has:
//
//   vec, width                        the vector of lanes and their count
//   t1_apart                          see round()
//   add(x, y), bits_xor(x, y)         x + y and x ^ y in every lane
//   sub(x, y)                         x - y, where t1_apart is false
//   choose(e, f, g)                   Ch
//   majority(a, b, c, bc)             Maj, where bc holds b ^ c; bc comes
//                                     back as a ^ b, the next round's b ^ c
//   big_sigma0/1, small_sigma0/1(x)   the four functions of the rounds
//   plus_k(w, t)                      w + K[t]
//   load_block(w, data, offset)       the sixteen words of every lane's
//                                     block at offset, big-endian
#pragma once

#include <cstddef>

#include "transform.h"

namespace keyhash_impl::lane_rounds {

// K[t] in every word of a vector of `width` lanes, one row per round, for
// additions straight from memory.
template <size_t width>
struct broadcast_k {
  alignas(4 * width) u32 row[64][width];
};
template <size_t width>
constexpr broadcast_k<width> make_broadcast_k() {
  broadcast_k<width> k{};
  for (int t = 0; t < 64; t++)
    for (size_t i = 0; i < width; i++) k.row[t][i] = K[t];
  return k;
}
template <size_t width>
inline constexpr broadcast_k<width> k_rows = make_broadcast_k<width>();

// One round, with wk = W[t] + K[t]; the caller turns the names from round
// to round, so only d and h are written.  This CPU's vector operations take
// two cycles, so the chain from one round's e to the next counts: the new
// e is summed from everything but Ch and Sigma1 before e is known, and
// waits on Sigma1(e) by a single addition.  T1 for the new a is then
// either summed apart (V::t1_apart: where operations are to spare, the
// AVX-512 lanes) or taken back as the new e less d (one operation, but
// after the new e: the AVX2 lanes, bound by their count of operations).
template <class V>
[[gnu::always_inline]] inline void round(typename V::vec a, typename V::vec b, typename V::vec c,
                                         typename V::vec &d, typename V::vec e, typename V::vec f,
                                         typename V::vec g, typename V::vec &h, typename V::vec &bc,
                                         typename V::vec wk) {
  using vec = typename V::vec;
  const vec hk = V::add(h, wk);
  const vec ch = V::choose(e, f, g);
  const vec s1 = V::big_sigma1(e);
  const vec old_d = d;
  d = V::add(V::add(V::add(d, hk), ch), s1);
  vec t1;
  if constexpr (V::t1_apart)
    t1 = V::add(V::add(hk, ch), s1);
  else
    t1 = V::sub(d, old_d);
  h = V::add(V::add(t1, V::majority(a, b, c, bc)), V::big_sigma0(a));
}

// W[t + 16] in place of W[t], once round t has used it: W[t + 14] and
// W[t + 9] are already in the ring, W[t + 1] still is.
template <class V>
[[gnu::always_inline]] inline void schedule_word(typename V::vec w[16], int t) {
  w[t & 15] = V::add(V::add(w[t & 15], V::small_sigma0(w[(t + 1) & 15])),
                     V::add(w[(t + 9) & 15], V::small_sigma1(w[(t + 14) & 15])));
}

// nblocks blocks of every lane into the chaining values state[0..7] (a to
// h, one vector each), block after block from data[i] for lane i.  Each
// round is followed (before round 48) by the schedule word it frees room
// for, whose work fills the wait of the rounds' chain (sixteen words at
// once after sixteen rounds run the AVX-512 lanes at 0.67x).
template <class V>
[[gnu::always_inline]] inline void blocks(typename V::vec state[8],
                                          const unsigned char *const data[], size_t nblocks) {
  using vec = typename V::vec;
  for (size_t block = 0; block < nblocks; block++) {
    // Each lane's block four ahead, asked for now: the lanes' streams are
    // more than the hardware's prefetcher follows in time (0.54 -> 0.50 s
    // for 200 files of 8 MiB in the AVX-512 lanes).
    if (block + 4 < nblocks)
      for (size_t i = 0; i < V::width; i++) __builtin_prefetch(data[i] + 64 * (block + 4));
    vec w[16];
    V::load_block(w, data, 64 * block);
    // At round t, v[(i - t) & 7] is the working variable i (a to h): the
    // names turn by a place a round, and the loop unrolled, no value moves.
    vec v[8];
    for (int i = 0; i < 8; i++) v[i] = state[i];
    vec bc = V::bits_xor(v[1], v[2]);
#if defined(__clang__)
#pragma clang loop unroll(full)
#else
#pragma GCC unroll 64
#endif
    for (int t = 0; t < 64; t++) {
      round<V>(v[-t & 7], v[(1 - t) & 7], v[(2 - t) & 7], v[(3 - t) & 7], v[(4 - t) & 7],
               v[(5 - t) & 7], v[(6 - t) & 7], v[(7 - t) & 7], bc, V::plus_k(w[t & 15], t));
      if (t < 48) schedule_word<V>(w, t);
    }
    for (int i = 0; i < 8; i++) state[i] = V::add(state[i], v[i]);
  }
}

}  // namespace keyhash_impl::lane_rounds
