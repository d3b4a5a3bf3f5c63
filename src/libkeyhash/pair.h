// Two contexts fed together: the library's entry for a thread that holds
// two inputs, so that the transform's pair form (where it has one) runs
// the two messages' rounds side by side.  Internal to the library and the
// programs and tests built with it: hidden, not part of keyhash.h, and
// never in a dynamic symbol table.
#pragma once

#include <cstddef>

#include "keyhash.h"
#include "transform.h"

namespace keyhash_impl {

// Feeds length_a bytes at buffer_a to a and length_b bytes at buffer_b to
// b, with the results of _vorn_keyhash_update(a, buffer_a, length_a)
// followed by _vorn_keyhash_update(b, buffer_b, length_b): the whole
// blocks the two inputs have at once are compressed together
// (compress_blocks2) until the shorter ends, and the rest of the longer
// goes on alone.  A caller with two inputs calls it with each next piece
// of each, of any sizes, and _vorn_keyhash_update once one input is done.
// A null buffer or a finalized context is taken as _vorn_keyhash_update
// takes it; a and b may be one context, which then gets the two pieces in
// turn.  Each context is used by one thread at a time, as always.
KEYHASH_INTERNAL void update_pair(keyhash_context_t a, const void *buffer_a, size_t length_a,
                                  keyhash_context_t b, const void *buffer_b, size_t length_b);

// Whether update_pair advances the two messages together with the
// transform in use.  Without a pair form it takes them one after the
// other, and two inputs go faster on two threads.
KEYHASH_INTERNAL bool pair_form_in_use();

}  // namespace keyhash_impl
