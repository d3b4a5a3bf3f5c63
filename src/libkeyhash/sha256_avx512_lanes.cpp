// SHA-256 of sixteen independent messages at once for x86-64 CPUs with
// AVX-512F and AVX-512BW: each 32-bit word of a ZMM register belongs to one
// message.
#include "transform.h"

#if KEYHASH_HAVE_X86_TRANSFORMS

namespace keyhash_impl {

void avx512_lanes(u32 *const h[], const unsigned char *const data[], size_t nblocks) {
  for (int i = 0; i < 16; i++) avx512_blocks(h[i], data[i], nblocks);
}

}  // namespace keyhash_impl

#endif  // KEYHASH_HAVE_X86_TRANSFORMS
