// Test data shared by the suites: reproducible bytes and hex text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vornkit::test {

// Deterministic bytes in which every value turns up, zeros, 0x80 and high
// bytes included (xorshift32 from the seed).
std::string pattern(size_t n, uint32_t seed);

// Lower-case hex of n bytes.
std::string hex(const unsigned char *p, size_t n);

// Two inputs hashed together: each context is first fed prefix bytes on
// its own (leaving a partial block pending, or none), then length bytes
// starting offset bytes into its buffer (0 to 15).
struct PairCase {
  size_t prefix_a, length_a, offset_a;
  size_t prefix_b, length_b, offset_b;
};

// Every pairing of whole-block runs of 0 to 70 blocks, and of a sparse set
// of lengths to 1000 blocks with those and each other, where a run is
// such a count of blocks and, in some cases, a few bytes more.  The
// pairings of 0 to 70 take all 256 pairs of offsets.
std::vector<PairCase> pair_cases();

// What a buffer must hold for the offset and length of every case.
constexpr size_t pair_case_bytes = 1002 * 64;

}  // namespace vornkit::test
