// Many contexts fed together: the library's entry for a thread that holds
// several inputs, so that the transform's lane form (where it has one)
// compresses their blocks side by side.  Internal to the library and the
// programs and tests built with it: hidden, not part of keyhash.h, and
// never in a dynamic symbol table.
#pragma once

#include <cstddef>

#include "keyhash.h"
#include "transform.h"

namespace keyhash_impl {

// The most messages any lane form advances together.
inline constexpr size_t max_lanes = 16;

// How many messages update_lanes advances together with the transform in
// use: its lane form's width (2 for the SHA-extension and Armv8 pairs, 4 for
// SSSE3, 8 for AVX2, 16 for AVX-512), 1 when it has none.
KEYHASH_INTERNAL size_t lane_width();

// Feeds lengths[i] bytes at buffers[i] to contexts[i] for every i < count
// (1 <= count <= max_lanes; the contexts distinct), with the results of
// _vorn_keyhash_update on each in turn: the whole blocks they have at once
// are compressed together through the lane form, and what is left goes on
// in narrower groups or alone.  Null buffers and finalized contexts are
// taken as _vorn_keyhash_update takes them.  Any sizes, any alignment.
// Each context is used by one thread at a time, as always.
KEYHASH_INTERNAL void update_lanes(const keyhash_context_t contexts[], const void *const buffers[],
                                   const size_t lengths[], size_t count);

// Called by a program that is about to hash many messages (more than one
// input): where the CPU has more than one lane form, makes the one
// measured faster for many messages the one in use, unless
// VORNKIT_KEYHASH_TRANSFORM or select_transform() chose one.  Cheap.
KEYHASH_INTERNAL void choose_for_many_messages();

}  // namespace keyhash_impl
