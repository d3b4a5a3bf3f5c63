// The SHA-256 compression functions of keyhash and the choice between them.
// Internal to the hashing library and its tests (and fuzz targets): nothing
// here carries the library prefix, and every symbol has hidden visibility,
// so none of it reaches the keyhash executable's dynamic symbol table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#if defined(__GNUC__) || defined(__clang__)
#define KEYHASH_INTERNAL __attribute__((visibility("hidden")))
#else
#define KEYHASH_INTERNAL
#endif

// 1 when this build carries the x86 transforms (on the SHA extensions, on
// AVX2 and on SSSE3): an x86 target, a compiler that takes per-function
// target attributes, and not configured with VORNKIT_PORTABLE_ONLY.
#if !defined(VORNKIT_PORTABLE_ONLY) && (defined(__x86_64__) || defined(__i386__)) && \
    (defined(__GNUC__) || defined(__clang__))
#define KEYHASH_HAVE_X86_TRANSFORMS 1
#else
#define KEYHASH_HAVE_X86_TRANSFORMS 0
#endif

// 1 when this build carries the transform on the Armv8 SHA-2 instructions:
// a little-endian aarch64 target, and GCC (which enables them per function)
// or a clang build made for them as a whole; not with VORNKIT_PORTABLE_ONLY.
#if !defined(VORNKIT_PORTABLE_ONLY) && defined(__aarch64__) && defined(__AARCH64EL__) && \
    ((defined(__GNUC__) && !defined(__clang__)) ||                                       \
     (defined(__clang__) && defined(__ARM_FEATURE_SHA2)))
#define KEYHASH_HAVE_ARM_SHA2 1
#else
#define KEYHASH_HAVE_ARM_SHA2 0
#endif

namespace keyhash_impl {

using u32 = std::uint32_t;

// K0 to K63 of FIPS 180-4, section 4.2.2, for every transform; aligned for
// vector loads.
alignas(64) KEYHASH_INTERNAL inline constexpr u32 K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// Compresses nblocks whole 64-byte blocks at data (no alignment required)
// into the chaining value h[0..7] (a to h), in order.
using blocks_fn = void (*)(u32 h[8], const unsigned char *data, size_t nblocks);

// The same for two independent messages at once: nblocks blocks at data_a
// into h_a and as many at data_b into h_b.  The two chaining values must
// not overlap.  A form that advances two states together lets the rounds
// of one message fill the latency of the other's.
using blocks2_fn = void (*)(u32 h_a[8], const unsigned char *data_a, u32 h_b[8],
                            const unsigned char *data_b, size_t nblocks);

// The lane form of a path: width independent messages at once, nblocks
// blocks at data[i] into h[i] for every lane i < width (the table's
// width).  The chaining values must not overlap; the messages may stand at
// any block of their own.
using lanes_fn = void (*)(u32 *const h[], const unsigned char *const data[], size_t nblocks);

// One entry per hardware path: its one-message form and, where it has one,
// its lane form.  The SHA-extension and Armv8 paths have a pair form
// (blocks2), which is their lane form of width 2.
struct transform_impl {
  const char *name;       // "sha-ni", "avx512", "avx2", "ssse3", "arm-sha2", "portable"
  const char *needs;      // what the CPU must offer, for messages
  const char *cpu_flags;  // the same as Linux's CPU flags name them, space-separated
  blocks_fn blocks;
  blocks2_fn blocks2;   // two messages together; null: none
  size_t width;         // messages the lane form advances together; 1: no lane form
  lanes_fn lanes;       // null when width is 1
  size_t fewest_lanes;  // the fewest messages for which the lane form beats one at a time
  bool (*supported)();  // whether this CPU can run it
};

// Every transform this build has, best first; the last is the portable one,
// which every CPU runs.
KEYHASH_INTERNAL std::span<const transform_impl> transforms();

// The transform the library uses unless told otherwise: the first of
// transforms() that the CPU supports.  The CPU is asked once.
KEYHASH_INTERNAL const transform_impl &best_transform();

// The transform in use now.  Unless select_transform() says otherwise, it
// is the one that VORNKIT_KEYHASH_TRANSFORM names, when this build has it
// and the CPU runs it, and best_transform() otherwise; the variable is read
// once, on the library's first compression.
KEYHASH_INTERNAL const transform_impl &current_transform();

// Makes the named transform the one in use, for all contexts, from the next
// compression on; a null name goes back to the automatic choice.  Returns false,
// and changes nothing, when the build has no such transform or the CPU
// cannot run it.  For tests and fuzz targets; not meant to be called while
// other threads hash.
KEYHASH_INTERNAL bool select_transform(const char *name);

#if KEYHASH_HAVE_X86_TRANSFORMS
// What an x86 CPU reports, as far as the x86 transforms care, and whether
// a CPU that reports it runs each of them: the probes of the table ask
// these about this CPU (once), tests about CPUs of every class.
struct x86_cpu {
  unsigned leaf1_ecx;  // CPUID leaf 1, ECX
  unsigned leaf7_ebx;  // CPUID leaf 7 subleaf 0, EBX; 0 on a CPU without leaf 7
  unsigned xcr0;       // XGETBV of XCR0, low word; 0 when the system has not enabled XSAVE
};
KEYHASH_INTERNAL x86_cpu read_x86_cpu();
KEYHASH_INTERNAL bool sha_ni_runs(const x86_cpu &cpu);
KEYHASH_INTERNAL bool avx2_runs(const x86_cpu &cpu);
KEYHASH_INTERNAL bool avx512_runs(const x86_cpu &cpu);
KEYHASH_INTERNAL bool ssse3_runs(const x86_cpu &cpu);
#endif

// Compresses nblocks blocks at data into h with the transform in use.
KEYHASH_INTERNAL void compress_blocks(u32 h[8], const unsigned char *data, size_t nblocks);

// The lane form that groups many messages: that of the transform in use,
// unless choose_for_many_messages (lanes.h) found another's faster, whose
// one-message form then stays unused.  fewest: the fewest messages for
// which it is used; narrowest: the fewest for which any lane form is.
struct lane_choice {
  const transform_impl *t;
  size_t fewest;
  size_t narrowest;
};
KEYHASH_INTERNAL lane_choice lanes_in_use();

// Compresses nblocks blocks at data[i] into h[i] for every i < count
// (1 <= count <= max_lanes): through the lane form of lanes_in_use() in
// groups as wide as it takes where a group has its fewest, else through
// the lane form of the transform in use where that pays, else one message
// after the other.  The chaining values must not overlap.
KEYHASH_INTERNAL void compress_lanes(u32 *const h[], const unsigned char *const data[],
                                     size_t count, size_t nblocks);

// Compresses nblocks blocks at data_a into h_a and as many at data_b into
// h_b, with the transform in use: through its pair form when it has one,
// else with its one-message form on each in turn.  Same results as two
// calls of compress_blocks.  h_a and h_b must not overlap.
KEYHASH_INTERNAL void compress_blocks2(u32 h_a[8], const unsigned char *data_a, u32 h_b[8],
                                       const unsigned char *data_b, size_t nblocks);

// The transforms themselves, each named after its entry of the table
// ("sha-ni" is sha_ni_blocks, its pair form sha_ni_blocks2).  portable_blocks runs on every CPU.
// The x86 ones need, and their supported() probes check: sha_ni_blocks the SHA extensions, SSE4.1
// and SSSE3; avx2_blocks AVX2, BMI1, BMI2 and an operating system that saves the YMM registers;
// ssse3_blocks and ssse3_lanes SSSE3; avx2_lanes what avx2_blocks needs; avx512_lanes AVX-512F and
// BW with an operating system that saves the ZMM and opmask registers, avx512_blocks what
// avx2_blocks needs (it is the AVX2 one-message form, under the AVX-512 path's name).
KEYHASH_INTERNAL void portable_blocks(u32 h[8], const unsigned char *data,
                                      size_t nblocks);  // sha256_portable.cpp
#if KEYHASH_HAVE_X86_TRANSFORMS
KEYHASH_INTERNAL void sha_ni_blocks(u32 h[8], const unsigned char *data,
                                    size_t nblocks);  // sha256_shani.cpp
KEYHASH_INTERNAL void sha_ni_blocks2(u32 h_a[8], const unsigned char *data_a, u32 h_b[8],
                                     const unsigned char *data_b, size_t nblocks);
KEYHASH_INTERNAL void avx2_blocks(u32 h[8], const unsigned char *data,
                                  size_t nblocks);  // sha256_avx2.cpp
KEYHASH_INTERNAL void avx2_lanes(u32 *const h[], const unsigned char *const data[],
                                 size_t nblocks);  // sha256_avx2_lanes.cpp, 8 lanes
KEYHASH_INTERNAL void avx512_blocks(u32 h[8], const unsigned char *data,
                                    size_t nblocks);  // sha256_avx2.cpp
KEYHASH_INTERNAL void avx512_lanes(u32 *const h[], const unsigned char *const data[],
                                   size_t nblocks);  // sha256_avx512_lanes.cpp, 16 lanes
KEYHASH_INTERNAL void ssse3_blocks(u32 h[8], const unsigned char *data,
                                   size_t nblocks);  // sha256_ssse3.cpp
KEYHASH_INTERNAL void ssse3_lanes(u32 *const h[], const unsigned char *const data[],
                                  size_t nblocks);  // sha256_ssse3_lanes.cpp, 4 lanes
#endif
// arm_sha2_blocks needs the Armv8 SHA-2 instructions and Advanced SIMD.
#if KEYHASH_HAVE_ARM_SHA2
KEYHASH_INTERNAL void arm_sha2_blocks(u32 h[8], const unsigned char *data,
                                      size_t nblocks);  // sha256_arm.cpp
KEYHASH_INTERNAL void arm_sha2_blocks2(u32 h_a[8], const unsigned char *data_a, u32 h_b[8],
                                       const unsigned char *data_b, size_t nblocks);
#endif

}  // namespace keyhash_impl
