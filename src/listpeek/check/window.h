// listpeek check mode: the classes of 64 bytes at once, one bit a byte, and
// the bit arithmetic that reads items from them; and the runs of one class
// that the literals' bodies go through. The classes are those of
// byte_classes.h, in vector operations that the compiler turns into SSE2 or
// NEON instructions; only gathering the lanes into bits needs an
// instruction of its own, with a plain loop wherever it has none.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "../byte_classes.h"

namespace listpeek::check_stage {

// The first byte in [p, end) that `table` does not hold (or holds, when
// `holds` is false). Eight bytes are looked up at a time without a branch
// on each, since the runs of advanced data are short and of any length.
inline const unsigned char *run_end(const std::array<bool, 256> &table, bool holds,
                                    const unsigned char *p, const unsigned char *const end) {
  while (end - p >= 8) {
    unsigned stops = 0;
    for (unsigned i = 0; i < 8; ++i) stops |= static_cast<unsigned>(table[p[i]] != holds) << i;
    if (stops != 0) return p + __builtin_ctz(stops);
    p += 8;
  }
  while (p < end && table[*p] == holds) ++p;
  return p;
}

// The bytes that end the plain run of a quoted string.
inline constexpr std::array<bool, 256> string_stops = [] {
  std::array<bool, 256> t{};
  t['"'] = true;
  t['\\'] = true;
  return t;
}();

using bytes16 = unsigned char __attribute__((vector_size(16)));

// The lanes of `v` in [lo, hi], as 0xff.
inline bytes16 in_range(bytes16 v, unsigned char lo, unsigned char hi) {
  return reinterpret_cast<bytes16>(v - lo <= static_cast<unsigned char>(hi - lo));
}

inline bytes16 lanes_equal(bytes16 v, unsigned char c) { return reinterpret_cast<bytes16>(v == c); }

// Bit i of the result is the top bit of lane i.
inline uint64_t lane_bits(bytes16 m) {
#if defined(__SSE2__) && !defined(LISTPEEK_PLAIN_LANES)
  return static_cast<unsigned>(_mm_movemask_epi8(reinterpret_cast<__m128i>(m)));
#else
  uint64_t bits = 0;
  for (unsigned i = 0; i < 16; ++i) bits |= static_cast<uint64_t>(m[i] >> 7) << i;
  return bits;
#endif
}

// The classes of the 64 bytes of a window, one bit a byte.
struct window {
  uint64_t space;      // white space
  uint64_t token;      // token characters
  uint64_t plain;      // white space, token characters and parentheses
  uint64_t digit;      // decimal digits
  uint64_t open;       // '('
  uint64_t close;      // ')'
  uint64_t hex;        // hex digits
  uint64_t base64;     // characters of the base64 alphabet
  uint64_t quote;      // '"'
  uint64_t backslash;  // '\\'
};

inline constexpr unsigned window_size = 64;

inline window classify(const unsigned char *p) {
  window w{};
  for (unsigned k = 0; k < 4; ++k) {
    bytes16 v;
    std::memcpy(&v, p + 16 * k, sizeof v);
    const bytes16 lower = v | 0x20;
    const bytes16 letter = in_range(lower, 'a', 'z');
    const bytes16 digit = in_range(v, '0', '9');
    const bytes16 token = letter | in_range(v, '*', '+') | in_range(v, '-', ':') |
                          lanes_equal(v, '=') | lanes_equal(v, '_');
    const bytes16 space = in_range(v, '\t', '\r') | lanes_equal(v, ' ');
    const bytes16 open = lanes_equal(v, '(');
    const bytes16 close = lanes_equal(v, ')');
    const unsigned shift = 16 * k;
    w.space |= lane_bits(space) << shift;
    w.token |= lane_bits(token) << shift;
    w.plain |= lane_bits(space | token | open | close) << shift;
    w.digit |= lane_bits(digit) << shift;
    w.open |= lane_bits(open) << shift;
    w.close |= lane_bits(close) << shift;
    w.hex |= lane_bits(digit | in_range(lower, 'a', 'f')) << shift;
    w.base64 |= lane_bits(letter | digit | lanes_equal(v, '+') | lanes_equal(v, '/')) << shift;
    w.quote |= lane_bits(lanes_equal(v, '"')) << shift;
    w.backslash |= lane_bits(lanes_equal(v, '\\')) << shift;
  }
  return w;
}

// The bits from `i` on, for i below 64.
constexpr uint64_t from(unsigned i) { return ~uint64_t{0} << i; }

// The bits below `i`, for i below 64.
constexpr uint64_t below(unsigned i) { return ~from(i); }

inline unsigned first(uint64_t bits) { return static_cast<unsigned>(__builtin_ctzll(bits)); }

inline unsigned last(uint64_t bits) { return 63 - static_cast<unsigned>(__builtin_clzll(bits)); }

// The bits set, counted in the register: the instruction that counts them is
// not in every x86-64.
constexpr uint64_t ones(uint64_t bits) {
  bits -= (bits >> 1) & 0x5555555555555555;
  bits = (bits & 0x3333333333333333) + ((bits >> 2) & 0x3333333333333333);
  bits = (bits + (bits >> 4)) & 0x0f0f0f0f0f0f0f0f;
  return (bits * 0x0101010101010101) >> 56;
}

// The bytes that an odd run of backslashes escapes: the byte after each
// such run, if it lies in the window.
inline uint64_t escaped(uint64_t backslash) {
  constexpr uint64_t even = 0x5555555555555555;
  const uint64_t starts = backslash & ~(backslash << 1);
  const uint64_t even_ends = (backslash + (starts & even)) & ~backslash;
  const uint64_t odd_ends = (backslash + (starts & ~even)) & ~backslash;
  return (even_ends & ~even) | (odd_ends & even);
}

// What a byte may be in an escape: the one character after a backslash
// (1), the first digit of an octal escape of a byte (2), an octal digit (4),
// the 'x' of a hex escape (8) or a hex digit (16).
inline constexpr std::array<unsigned char, 256> escape_parts = [] {
  std::array<unsigned char, 256> t{};
  for (size_t c = 0; c < 256; ++c) {
    t[c] = static_cast<unsigned char>(
        (escape_table[c] != 0 ? 1 : 0) | (c >= '0' && c <= '3' ? 2 : 0) |
        (c >= '0' && c <= '7' ? 4 : 0) | (c == 'x' ? 8 : 0) | (hexdigits[c] ? 16 : 0));
  }
  return t;
}();

// Of the escapes whose byte after the backslash is a bit of `escapes`, those
// that are not whole and sound, as bits, in the window at `p`. The two
// bytes after each are looked at, which may lie past the window.
inline uint64_t unsound(const unsigned char *p, uint64_t escapes) {
  uint64_t faults = 0;
  for (; escapes != 0; escapes &= escapes - 1) {
    const unsigned k = first(escapes);
    const unsigned a = escape_parts[p[k]], b = escape_parts[p[k + 1]], c = escape_parts[p[k + 2]];
    const unsigned sound =
        (a | ((a >> 1) & (b >> 2) & (c >> 2)) | ((a >> 3) & (b >> 4) & (c >> 4))) & 1;
    faults |= static_cast<uint64_t>(sound ^ 1) << k;
  }
  return faults;
}

}  // namespace listpeek::check_stage
