// Test data shared by the suites: reproducible bytes and hex text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vornkit::test {

// Deterministic bytes in which every value turns up, zeros, 0x80 and high
// bytes included (xorshift32 from the seed).
std::string pattern(size_t n, uint32_t seed);

// Lower-case hex of n bytes.
std::string hex(const unsigned char* p, size_t n);

}  // namespace vornkit::test
