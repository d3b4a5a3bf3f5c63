// The context record behind keyhash_context_t.  Only the hashing code and
// its tests see it; other programs hold the handle through keyhash.h.
#pragma once

#include <cstdint>

#include "keyhash.h"

using u32 = std::uint32_t;

struct keyhash_context {
  u32 h[8];          // chaining value, a to h
  u32 nblocks;       // 64-byte blocks compressed so far, low word
  u32 nblocks_high;  // high word, so the message length stays exact past 256 GiB
  int count;         // bytes waiting in buf, 0 to 64
  unsigned finalized : 1;
  unsigned use_hmac : 1;
  unsigned outer_done : 1;  // HMAC outer hash already in buf
  unsigned char buf[64];    // pending input; the digest after finalizing
  u32 outer_h[8];           // HMAC: the chaining value after the outer key block
};
