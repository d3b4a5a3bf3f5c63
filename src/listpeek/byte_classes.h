// listpeek: the classes of bytes that the dump's scanner and check mode
// both read by, in one set of tables built at compile time, so that each
// test of a byte is a single load.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace listpeek {

inline constexpr char tokenchars[] =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-./_:*+=";
static_assert(sizeof tokenchars == 71);

// Membership in `tokenchars` (the NUL terminator is no member).
inline constexpr std::array<bool, 256> tokenchar_table = [] {
  std::array<bool, 256> t{};
  for (size_t i = 0; i + 1 < sizeof tokenchars; ++i)
    t[static_cast<unsigned char>(tokenchars[i])] = true;
  return t;
}();

// What a byte starts between items.
enum byte_class : unsigned char {
  BAD,         // no item starts with it
  TOKEN,       // a token character other than a digit
  DIGIT,       // a length prefix
  SPACE,       // white space
  OPEN,        // (
  CLOSE,       // )
  HINT_OPEN,   // [
  HINT_CLOSE,  // ]
  QUOTE,       // "
  HASH,        // #
  BAR,         // |
  BRACE,       // {
  RESERVED,    // & and backslash
};

inline constexpr std::array<byte_class, 256> classes = [] {
  std::array<byte_class, 256> t{};
  for (size_t i = 0; i + 1 < sizeof tokenchars; ++i)
    t[static_cast<unsigned char>(tokenchars[i])] = TOKEN;
  for (int d = '0'; d <= '9'; ++d) t[static_cast<size_t>(d)] = DIGIT;
  for (unsigned char c : {'\t', '\n', '\v', '\f', '\r', ' '}) t[c] = SPACE;
  t['('] = OPEN;
  t[')'] = CLOSE;
  t['['] = HINT_OPEN;
  t[']'] = HINT_CLOSE;
  t['"'] = QUOTE;
  t['#'] = HASH;
  t['|'] = BAR;
  t['{'] = BRACE;
  t['&'] = RESERVED;
  t['\\'] = RESERVED;
  return t;
}();

inline bool is_tokenchar(int c) {
  return c >= 0 && c <= 255 && tokenchar_table[static_cast<size_t>(c)];
}

inline int whitespace_p(int c) {
  return c >= 0 && c <= 255 && classes[static_cast<size_t>(c)] == SPACE;
}

inline bool is_octdigit(int c) { return c >= '0' && c <= '7'; }

// One character value per escape letter after a backslash; 0 means "not a
// single-character escape".
inline constexpr std::array<unsigned char, 256> escape_table = [] {
  std::array<unsigned char, 256> t{};
  t['b'] = 0x08;
  t['t'] = 0x09;
  t['v'] = 0x0b;
  t['n'] = 0x0a;
  t['f'] = 0x0c;
  t['r'] = 0x0d;
  t['"'] = '"';
  t['\''] = '\'';
  t['\\'] = '\\';
  return t;
}();

inline constexpr std::array<bool, 256> hexdigits = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : std::string_view("0123456789abcdefABCDEF")) t[c] = true;
  return t;
}();

// Value of a base64 character; `no_base64` for any other byte.
inline constexpr unsigned char no_base64 = 64;
inline constexpr std::array<unsigned char, 256> base64_values = [] {
  std::array<unsigned char, 256> t{};
  t.fill(no_base64);
  constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i)
    t[static_cast<unsigned char>(alphabet[i])] = static_cast<unsigned char>(i);
  return t;
}();

inline constexpr std::array<bool, 256> base64_chars = [] {
  std::array<bool, 256> t{};
  for (size_t c = 0; c < 256; ++c) t[c] = base64_values[c] != no_base64;
  return t;
}();

}  // namespace listpeek
