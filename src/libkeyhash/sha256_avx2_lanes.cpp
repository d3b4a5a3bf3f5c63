// SHA-256 of eight independent messages at once for x86-64 CPUs with AVX2:
// each 32-bit word of a YMM register belongs to one message.
#include "transform.h"

#if KEYHASH_HAVE_X86_TRANSFORMS

namespace keyhash_impl {

void avx2_lanes(u32 *const h[], const unsigned char *const data[], size_t nblocks) {
  for (int i = 0; i < 8; i++) avx2_blocks(h[i], data[i], nblocks);
}

}  // namespace keyhash_impl

#endif  // KEYHASH_HAVE_X86_TRANSFORMS
