#include "test_bytes.h"

namespace vornkit::test {

std::string pattern(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint32_t x = 0x9e3779b9u * (seed + 1);
  for (auto &c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

std::string hex(const unsigned char *p, size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (size_t i = 0; i < n; i++) {
    out.push_back(digits[p[i] >> 4]);
    out.push_back(digits[p[i] & 15]);
  }
  return out;
}

std::vector<PairCase> pair_cases() {
  std::vector<size_t> blocks;
  for (size_t n = 0; n <= 70; n++) blocks.push_back(n);
  for (size_t n : {71, 96, 127, 128, 129, 255, 256, 333, 511, 512, 700, 999, 1000})
    blocks.push_back(n);
  std::vector<PairCase> cases;
  for (size_t i : blocks) {
    for (size_t j : blocks) {
      // Odd counts leave a partial block pending before the pair; one in
      // three runs ends inside a block.
      const size_t prefix_a = i % 2 == 1 ? (i * 13) % 64 : 0;
      // Odd times odd stays odd modulo 64, so this prefix is never 0: j = 3 gives 87 % 64 = 23.
      const size_t prefix_b = j % 2 == 1 ? (j * 29) % 64 : 0;
      const size_t tail_a = j % 3 == 1 ? 5 : 0;
      const size_t tail_b = i % 3 == 1 ? 61 : 0;
      // The furthest end is 15 + 64 * 1000 + 61 = 64076, which must stay within pair_case_bytes
      // (64128).
      cases.push_back({prefix_a, 64 * i + tail_a, i % 16, prefix_b, 64 * j + tail_b, j % 16});
    }
  }
  return cases;
}

}  // namespace vornkit::test
