// listpeek: check mode (--check). A validator of the S-expression grammar of
// its own, apart from the dump's scanner: it decodes what the dump only
// annotates (the lengths of literals, base64, the transport form {...}) so
// that its verdict is the grammar's. It writes one line
// "NAME:LINE:COLUMN: TEXT (offset OFFSET)" per error, the form that editors
// and grep read, with the byte's offset as the dump prints it.
//
// Each input starts afresh. Positions count per input, from 1; a new line
// starts after each line feed. Line feeds are counted only when a position
// is needed and at the end of each piece of input, so data with few errors
// costs little more than its parse.

#include "check.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dump.h"
#include "io.h"
#include "options.h"
#include "scanner.h"

namespace listpeek {

unsigned long check_errors;

namespace {

// ---------------------------------------------------------------------------
// Byte classes.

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

constexpr std::array<byte_class, 256> classes = [] {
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

// The token characters and the single-character escapes are the
// scanner's.
constexpr const std::array<bool, 256> &tokenchar = tokenchar_table;
constexpr const std::array<unsigned char, 256> &escapes = escape_table;

// Value of a base64 character; `no_base64` for any other byte.
constexpr unsigned char no_base64 = 64;
constexpr std::array<unsigned char, 256> base64_values = [] {
  std::array<unsigned char, 256> t{};
  t.fill(no_base64);
  constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i)
    t[static_cast<unsigned char>(alphabet[i])] = static_cast<unsigned char>(i);
  return t;
}();

constexpr std::array<bool, 256> hexdigits = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : std::string_view("0123456789abcdefABCDEF")) t[c] = true;
  return t;
}();

constexpr std::array<bool, 256> base64_chars = [] {
  std::array<bool, 256> t{};
  for (size_t c = 0; c < 256; ++c) t[c] = base64_values[c] != no_base64;
  return t;
}();

// The bytes that end the plain run of a quoted string.
constexpr std::array<bool, 256> string_stops = [] {
  std::array<bool, 256> t{};
  t['"'] = true;
  t['\\'] = true;
  return t;
}();

// The first byte in [p, end) that `table` does not hold. Eight bytes are
// looked up at a time without a branch on each, since the runs of advanced
// data are short and of any length.
const unsigned char *run_end(const std::array<bool, 256> &table, bool holds, const unsigned char *p,
                             const unsigned char *const end) {
  while (end - p >= 8) {
    unsigned stops = 0;
    for (unsigned i = 0; i < 8; ++i) stops |= static_cast<unsigned>(table[p[i]] != holds) << i;
    if (stops != 0) return p + __builtin_ctz(stops);
    p += 8;
  }
  while (p < end && table[*p] == holds) ++p;
  return p;
}

// The line feeds in [p, p + n), counted in byte lanes that the compiler
// turns into vector compares.
uint64_t count_line_feeds(const unsigned char *p, size_t n) {
  uint64_t total = 0;
  while (n > 0) {
    const size_t block = std::min<size_t>(n, 255 * 16);
    unsigned char lanes[16] = {};
    size_t i = 0;
    for (; i + 16 <= block; i += 16)
      for (size_t j = 0; j < 16; ++j)
        lanes[j] = static_cast<unsigned char>(lanes[j] + (p[i + j] == '\n'));
    for (unsigned char lane : lanes) total += lane;
    for (; i < block; ++i) total += p[i] == '\n';
    p += block;
    n -= block;
  }
  return total;
}

bool is_space(int c) { return classes[static_cast<size_t>(c)] == SPACE; }

// ---------------------------------------------------------------------------
// Byte classes sixteen bytes at a time, for the items of advanced data, whose
// runs are short and of any length: one bit a byte, so that an item ends at a
// count of trailing bits rather than at a branch per byte. The classes are
// those of the tables above, in vector operations that the compiler turns
// into SSE2 or NEON instructions; only gathering the lanes into bits needs an
// instruction of its own, with a plain loop wherever it has none.

using bytes16 = unsigned char __attribute__((vector_size(16)));

// The lanes of `v` in [lo, hi], as 0xff.
bytes16 in_range(bytes16 v, unsigned char lo, unsigned char hi) {
  return reinterpret_cast<bytes16>(v - lo <= static_cast<unsigned char>(hi - lo));
}

bytes16 lanes_equal(bytes16 v, unsigned char c) { return reinterpret_cast<bytes16>(v == c); }

// Bit i of the result is the top bit of lane i.
uint64_t lane_bits(bytes16 m) {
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

window classify(const unsigned char *p) {
  window w{};
  for (unsigned k = 0; k < 4; ++k) {
    bytes16 v;
    std::memcpy(&v, p + 16 * k, sizeof v);
    const bytes16 lower = v | 0x20;
    const bytes16 letter = in_range(lower, 'a', 'z');
    const bytes16 digit = in_range(v, '0', '9');
    const bytes16 quote = lanes_equal(v, '"');
    const bytes16 backslash = lanes_equal(v, '\\');
    const bytes16 token = letter | in_range(v, '*', '+') | in_range(v, '-', ':') |
                          lanes_equal(v, '=') | lanes_equal(v, '_');
    const bytes16 hex = digit | in_range(lower, 'a', 'f');
    const bytes16 space = in_range(v, '\t', '\r') | lanes_equal(v, ' ');
    const bytes16 base64 = letter | digit | lanes_equal(v, '+') | lanes_equal(v, '/');
    const bytes16 open = lanes_equal(v, '(');
    const bytes16 close = lanes_equal(v, ')');
    const unsigned shift = 16 * k;
    w.space |= lane_bits(space) << shift;
    w.token |= lane_bits(token) << shift;
    w.plain |= lane_bits(space | token | open | close) << shift;
    w.digit |= lane_bits(digit) << shift;
    w.open |= lane_bits(open) << shift;
    w.close |= lane_bits(close) << shift;
    w.hex |= lane_bits(hex) << shift;
    w.base64 |= lane_bits(base64) << shift;
    w.quote |= lane_bits(quote) << shift;
    w.backslash |= lane_bits(backslash) << shift;
  }
  return w;
}

// The bits from `i` on, for i below 64.
constexpr uint64_t from(unsigned i) { return ~uint64_t{0} << i; }

// The bits below `i`, for i below 64.
constexpr uint64_t below(unsigned i) { return ~from(i); }

unsigned first(uint64_t bits) { return static_cast<unsigned>(__builtin_ctzll(bits)); }

unsigned last(uint64_t bits) { return 63 - static_cast<unsigned>(__builtin_clzll(bits)); }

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
uint64_t escaped(uint64_t backslash) {
  constexpr uint64_t even = 0x5555555555555555;
  const uint64_t starts = backslash & ~(backslash << 1);
  const uint64_t even_ends = (backslash + (starts & even)) & ~backslash;
  const uint64_t odd_ends = (backslash + (starts & ~even)) & ~backslash;
  return (even_ends & ~even) | (odd_ends & even);
}

// What a byte may be in an escape: the one character after a backslash
// (1), the first digit of an octal escape of a byte (2), an octal digit (4),
// the 'x' of a hex escape (8) or a hex digit (16).
constexpr std::array<unsigned char, 256> escape_parts = [] {
  std::array<unsigned char, 256> t{};
  for (size_t c = 0; c < 256; ++c) {
    t[c] = static_cast<unsigned char>(
        (escape_table[c] != 0 ? 1 : 0) | (c >= '0' && c <= '3' ? 2 : 0) |
        (c >= '0' && c <= '7' ? 4 : 0) | (c == 'x' ? 8 : 0) | (hexdigits[c] ? 16 : 0));
  }
  return t;
}();

// Of the escapes whose byte after the backslash is a bit of `escapes`, those
// that the states would not read as whole and sound, as bits, in the window
// at `p`. The two bytes after each are looked at, which may lie past the
// window.
uint64_t unsound(const unsigned char *p, uint64_t escapes) {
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

// ---------------------------------------------------------------------------
// Base64 as it streams by, in a literal |...| or a transport block {...}:
// white space between the characters, no padding or a complete one at the
// end only, and pad bits of zero.

struct base64_stream {
  uint64_t chars;  // characters of the alphabet so far
  int last;        // the value of the last one
  int pads;
  const char *fault;  // the first fault, or null

  // Takes one byte; its value if it is a character of the alphabet, else -1.
  int push(int c) {
    const int v = base64_values[static_cast<size_t>(c)];
    if (v != no_base64) {
      if (pads != 0) {
        fault = "bad base64 padding";
        return -1;
      }
      ++chars;
      last = v;
    } else if (c == '=') {
      if (++pads > 2) fault = "bad base64 padding";
    } else if (!is_space(c)) {
      fault = "bad base64 character";
    }
    return v != no_base64 ? v : -1;
  }

  // At the closing delimiter: the fault of the whole, if any. The last
  // character may not hold bits of no byte.
  const char *end(void) {
    if (fault == nullptr) {
      const uint64_t partial = chars % 4;
      if (partial == 1 || (partial == 2 && (last & 15) != 0) || (partial == 3 && (last & 3) != 0))
        fault = "bad base64 length";
      else if (pads != 0 && (chars + static_cast<uint64_t>(pads)) % 4 != 0)
        fault = "bad base64 padding";
    }
    return fault;
  }

  uint64_t decoded_length(void) const { return chars * 6 / 8; }
};

// ---------------------------------------------------------------------------
// The grammar. A `checker` takes the bytes of one stream and reports each
// error to its `Report`, with the byte's offset in the stream or a mark
// set earlier. The report of an input file also reads the transport
// blocks, whose decoded bytes go to a canonical checker of their own.

// Places the errors of an open item refer back to.
enum mark_slot {
  HINT_MARK,    // the '[' of the display hint
  PREFIX_MARK,  // the first digit of a length prefix
  OPEN_MARK,    // the delimiter that opened a literal or a transport block
  ESCAPE_MARK,  // the backslash of an escape
  MARK_SLOTS,
};

enum class check_state : unsigned char {
  item,
  token,
  number,
  verbatim,
  string,
  escape,
  oct_escape,
  hex_escape,
  cr_escape,
  lf_escape,
  hex,
  base64,
  transport,
};

enum class hint_state : unsigned char {
  none,
  empty,  // '[' read, no string yet
  full,   // one string inside
  after,  // ']' read, the string it stands for is due
};

template <typename Report>
class checker {
 public:
  explicit checker(Report *report) : rep(report) {}

  // Takes the next `n` bytes of the stream.
  void feed(const unsigned char *p, size_t n);
  // The end of the stream: what it leaves open.
  void finish(void);

 private:
  static constexpr bool canonical = Report::canonical;

  Report *rep;
  check_state state = check_state::item;
  hint_state hint = hint_state::none;
  bool hint_faulty = false;  // its contents are reported already
  bool complete = false;     // a whole expression stands at the top level
  bool has_prefix = false;   // the literal has a length prefix
  bool zero_first = false;   // the prefix starts with '0'
  int prefix_digits = 0;
  uint64_t depth = 0;   // lists open
  uint64_t number = 0;  // the length prefix
  uint64_t offset = 0;  // of the first byte of the piece being fed
  const unsigned char *piece = nullptr;
  uint64_t length = 0;  // decoded bytes of the literal so far; bytes due of verbatim data
  int escape_digits = 0;
  unsigned escape_value = 0;
  base64_stream b64{};

  uint64_t at(const unsigned char *p) const { return offset + static_cast<uint64_t>(p - piece); }
  void error(uint64_t where, const char *text) { rep->error(where, text); }
  const unsigned char *skim(const unsigned char *p, const unsigned char *end);
  const unsigned char *items(const unsigned char *p, const unsigned char *end);
  const unsigned char *literal_by_state(check_state s, const unsigned char *p,
                                        const unsigned char *end);
  const unsigned char *item_by_state(const unsigned char *p, const unsigned char *end);
  const unsigned char *string_body(const unsigned char *p, const unsigned char *end);
  const unsigned char *hex_body(const unsigned char *p, const unsigned char *end);
  const unsigned char *base64_body(const unsigned char *p, const unsigned char *end);
  void item_byte(int c, uint64_t at);
  void before_list(uint64_t at);
  [[gnu::always_inline]] void string_done(void);
  [[gnu::always_inline]] void string_read(void);
  [[gnu::always_inline]] void literal_done(uint64_t decoded);
  void open_literal(check_state s, uint64_t at);
};

// A '(' or ')' ends an open display hint.
template <typename Report>
void checker<Report>::before_list(uint64_t at) {
  if (hint == hint_state::empty || hint == hint_state::full)
    error(at, "unmatched display hint");
  else if (hint == hint_state::after)
    rep->error_at(HINT_MARK, "display hint not followed by a string");
  hint = hint_state::none;
}

// An octet string is complete (a token as it starts).
template <typename Report>
inline void checker<Report>::string_done(void) {
  switch (hint) {
    case hint_state::empty:
      hint = hint_state::full;
      return;
    case hint_state::full:
      if (!hint_faulty) rep->error_at(HINT_MARK, "bad display hint");
      hint_faulty = true;
      return;
    case hint_state::after:
      hint = hint_state::none;
      break;
    case hint_state::none:
      break;
  }
  if (depth == 0) complete = true;
}

// The same for a string read from the bits, where the hint states that
// change only themselves, most often none or after one, need no branch.
template <typename Report>
inline void checker<Report>::string_read(void) {
  if (hint == hint_state::empty || hint == hint_state::full) {
    string_done();
    return;
  }
  hint = hint_state::none;
  complete |= depth == 0;
}

template <typename Report>
inline void checker<Report>::literal_done(uint64_t decoded) {
  if (has_prefix && decoded != number) rep->error_at(PREFIX_MARK, "data length mismatch");
  state = check_state::item;
  string_done();
}

template <typename Report>
void checker<Report>::open_literal(check_state s, uint64_t at) {
  rep->set_mark(OPEN_MARK, at);
  state = s;
  length = 0;
  b64 = base64_stream{};
}

template <typename Report>
void checker<Report>::item_byte(int c, uint64_t at) {
  if (canonical && complete && depth == 0) {
    error(at, "more than one expression");
    return;
  }
  const byte_class cls = classes[static_cast<size_t>(c)];
  if (canonical &&
      (cls == TOKEN || cls == SPACE || cls == QUOTE || cls == HASH || cls == BAR || cls == BRACE)) {
    error(at, "not canonical");
    return;
  }
  switch (cls) {
    case OPEN:
      before_list(at);
      ++depth;
      break;
    case CLOSE:
      before_list(at);
      if (depth == 0) {
        error(at, "no open list");
      } else if (--depth == 0) {
        complete = true;
      }
      break;
    case HINT_OPEN:
      if (hint == hint_state::empty || hint == hint_state::full) {
        error(at, "nested display hint");
        break;
      }
      if (hint == hint_state::after)
        rep->error_at(HINT_MARK, "display hint not followed by a string");
      rep->set_mark(HINT_MARK, at);
      hint = hint_state::empty;
      hint_faulty = false;
      break;
    case HINT_CLOSE:
      if (hint == hint_state::none || hint == hint_state::after) {
        error(at, "no open display hint");
        break;
      }
      if (hint == hint_state::empty && !hint_faulty) rep->error_at(HINT_MARK, "bad display hint");
      hint = hint_state::after;
      break;
    case DIGIT:
      rep->set_mark(PREFIX_MARK, at);
      state = check_state::number;
      number = static_cast<uint64_t>(c - '0');
      zero_first = c == '0';
      prefix_digits = 1;
      break;
    case BRACE:
      // A transport block stands for an expression, not for a string.
      if (hint == hint_state::empty || hint == hint_state::full) {
        if (!hint_faulty) rep->error_at(HINT_MARK, "bad display hint");
        hint_faulty = true;
      } else if (hint == hint_state::after) {
        rep->error_at(HINT_MARK, "display hint not followed by a string");
        hint = hint_state::none;
      }
      open_literal(check_state::transport, at);
      if constexpr (!canonical) rep->transport_begin();
      break;
    case TOKEN:
    case QUOTE:
    case HASH:
    case BAR:
      // Read by feed() in the advanced form; not canonical in the other.
    case SPACE:
      break;
    case RESERVED:
      error(at, "reserved punctuation detected");
      break;
    case BAD:
      error(at, "bad character detected");
      break;
  }
}

// Goes past the bulk of canonical data between items at once: parentheses
// and verbatim data within this piece, of up to seven digits of length. Stops
// at the first byte that needs a closer look.
template <typename Report>
const unsigned char *checker<Report>::skim(const unsigned char *p, const unsigned char *const end) {
  while (end - p >= 3) {
    const int c = *p;
    if (c == '(') {
      ++depth;
      ++p;
    } else if (c == ')' && depth > 0) {
      if (--depth == 0) complete = true;
      ++p;
    } else if (c >= '1' && c <= '9') {
      // One or two digits without a branch on which, then any further ones.
      const bool two = p[1] >= '0' && p[1] <= '9';
      uint64_t n = two ? static_cast<uint64_t>((c - '0') * 10 + (p[1] - '0'))
                       : static_cast<uint64_t>(c - '0');
      const unsigned char *q = p + 1 + (two ? 1 : 0);
      while (q < end && q - p < 7 && *q >= '0' && *q <= '9')
        n = n * 10 + static_cast<uint64_t>(*q++ - '0');
      if (q == end || *q != ':' || n > static_cast<uint64_t>(end - q - 1)) return p;
      p = q + 1 + n;
      if (depth == 0) complete = true;
    } else {
      return p;
    }
    if constexpr (canonical) {
      if (complete && depth == 0) return p;
    }
  }
  return p;
}

// The items of advanced data are read from the classes of a window of 64
// bytes while the piece holds one and the two bytes after it, which the
// escapes at the end of the window look at.
constexpr ptrdiff_t window_size = 64;
constexpr ptrdiff_t window_reach = window_size + 2;

// A literal without a length prefix that opens at `p`, read as its state
// reads it: a long one, or one with an error to report.
template <typename Report>
const unsigned char *checker<Report>::literal_by_state(check_state s, const unsigned char *p,
                                                       const unsigned char *const end) {
  has_prefix = false;
  open_literal(s, at(p));
  if (s == check_state::string) return string_body(p + 1, end);
  if (s == check_state::hex) return hex_body(p + 1, end);
  return base64_body(p + 1, end);
}

// The item that starts at `p`, as the states read it, up to its end or the
// end of the piece.
template <typename Report>
const unsigned char *checker<Report>::item_by_state(const unsigned char *p,
                                                    const unsigned char *const end) {
  const int c = *p;
  switch (classes[static_cast<size_t>(c)]) {
    case TOKEN:
      string_done();
      p = run_end(tokenchar, true, p + 1, end);
      if (p == end) state = check_state::token;
      return p;
    case QUOTE:
      return literal_by_state(check_state::string, p, end);
    case HASH:
      return literal_by_state(check_state::hex, p, end);
    case BAR:
      return literal_by_state(check_state::base64, p, end);
    case OPEN:
    case CLOSE:
    case DIGIT:
      if (hint == hint_state::none) {
        if (const unsigned char *past = skim(p, end); past != p) return past;
      }
      [[fallthrough]];
    default:
      item_byte(c, at(p));
      return p + 1;
  }
}

// The items of advanced data, while a window of the piece is left. The
// classes of the window's bytes are found at once, and the items that end
// inside the window are read from the bits: the plain runs of white space,
// parentheses and tokens at once; each sound literal without a length
// prefix, verbatim item of a short length and hint of one token at a count
// of bits. The next window starts at the first item that does not end
// inside this one; an item that fills a whole window, one with an error and
// any other are read as the states read them. Stops at the end of the last
// window or when a byte leaves the item state.
template <typename Report>
const unsigned char *checker<Report>::items(const unsigned char *p,
                                            const unsigned char *const end) {
  while (end - p >= window_reach) {
    const window w = classify(p);
    const uint64_t escapes = escaped(w.backslash);
    const uint64_t faults = unsound(p, escapes);
    const unsigned char *next = p + 64;  // where the next window starts
    unsigned i = 0;                      // the byte of the window being read
    while (i < 64) {
      // White space, parentheses and tokens up to the next other item: with
      // no display hint open, and the lists they close open, they change
      // nothing but the depth. A digit that starts an item starts a length
      // prefix instead.
      const uint64_t ahead = from(i);
      const uint64_t lengths = w.digit & ahead & ~((w.token & ahead) << 1);
      const uint64_t others = (~w.plain | lengths) & ahead;
      const uint64_t run = ahead & ((others & (0 - others)) - 1);
      const uint64_t closes = ones(w.close & run);
      if (closes > depth || (hint != hint_state::none && (run & ~w.space) != 0)) {
        // One of them at a time.
        i = first(~w.space & ahead);
        const unsigned char *const q = p + i;
        if (classes[*q] == TOKEN) {
          if (const uint64_t after = ~w.token & from(i); after != 0) {
            string_done();
            i = first(after);
            continue;
          }
          if (i != 0) {
            next = q;
            break;
          }
        }
        const unsigned char *const past = item_by_state(q, end);
        if (state != check_state::item) return past;
        if (past - p >= 64) {
          next = past;
          break;
        }
        i = static_cast<unsigned>(past - p);
        continue;
      }
      depth = depth + ones(w.open & run) - closes;
      if (others == 0) {
        // A token at the end of the window may go on past it.
        const uint64_t breaks = ~w.token & ahead;
        const unsigned start = w.token >> 63 == 0 ? 64 : breaks != 0 ? last(breaks) + 1 : i;
        if (start == 0) {
          const unsigned char *const past = item_by_state(p, end);
          if (state != check_state::item) return past;
          next = past;
        } else {
          next = p + start;
        }
        break;
      }
      i = first(others);
      const unsigned char *const q = p + i;
      const uint64_t body = i == 63 ? 0 : from(i + 1);
      bool inside = true;  // the item ends inside the window
      // On the byte itself rather than its class, which would be one more
      // load on the way from one item to the next.
      switch (*q) {
        case '"': {
          // A string ends at the first quote that no backslash escapes.
          const uint64_t closing = w.quote & ~escapes & body;
          if (closing == 0) {
            inside = false;
            break;
          }
          const unsigned j = first(closing);
          if ((faults & body & below(j)) != 0) break;
          string_read();
          i = j + 1;
          continue;
        }
        case '#': {
          // A hex or base64 literal ends at the first byte of neither its
          // alphabet nor white space, which is sound if it is the closing
          // delimiter.
          const uint64_t closing = ~(w.hex | w.space) & body;
          if (closing == 0) {
            inside = false;
            break;
          }
          const unsigned j = first(closing);
          if (p[j] != '#' || __builtin_parityll(w.hex & body & below(j)) != 0) break;
          string_read();
          i = j + 1;
          continue;
        }
        case '|': {
          const uint64_t closing = ~(w.base64 | w.space) & body;
          if (closing == 0) {
            inside = false;
            break;
          }
          const unsigned j = first(closing);
          // No padding, and the last character holds no bits of no byte.
          const uint64_t chars = w.base64 & body & below(j);
          const auto partial = static_cast<unsigned>(ones(chars) % 4);
          const unsigned spare = partial == 2 ? 15 : partial == 3 ? 3 : 0;
          if (p[j] != '|' || partial == 1 ||
              (spare != 0 && (base64_values[p[last(chars)]] & spare) != 0))
            break;
          string_read();
          i = j + 1;
          continue;
        }
        case '[': {
          // A hint of one token, whole: the string it stands before is
          // due.
          if (hint != hint_state::none) break;
          const uint64_t after = ~w.token & body;
          if (after == 0) {
            inside = false;
            break;
          }
          const unsigned j = first(after);
          if (j == i + 1 || p[j] != ']' || classes[q[1]] != TOKEN) break;
          rep->set_mark(HINT_MARK, at(q));
          hint = hint_state::after;
          hint_faulty = false;
          i = j + 1;
          // Most often the string it stands before follows at once.
          if (j < 62 && p[i] == '"') {
            if (const uint64_t closing = w.quote & ~escapes & from(j + 2); closing != 0) {
              const unsigned k = first(closing);
              if ((faults & from(j + 2) & below(k)) == 0) {
                string_read();
                i = k + 1;
              }
            }
          }
          continue;
        }
        case ']':
          if (hint != hint_state::full) break;
          hint = hint_state::after;
          ++i;
          continue;
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9': {
          // Verbatim data of a length of one or two digits, whole in the
          // piece.
          const unsigned tens = q[1] - static_cast<unsigned>('0');
          const unsigned digits = q[1] == ':' ? 1 : tens < 10 && q[2] == ':' ? 2 : 0;
          if (digits == 0) break;
          const unsigned length = digits == 1 ? *q - '0' : (*q - '0') * 10 + tens;
          if (length > static_cast<uint64_t>(end - q) - digits - 1) break;
          string_read();
          const unsigned char *past = q + digits + 1 + length;
          // Canonical data goes on as a run of lengths and parentheses,
          // which skim() reads faster than the bits.
          if (past < end && hint == hint_state::none) {
            const byte_class after = classes[*past];
            if (after == DIGIT || after == OPEN || after == CLOSE) past = skim(past, end);
          }
          if (past - p >= 64) {
            next = past;
            i = 64;
          } else {
            i = static_cast<unsigned>(past - p);
          }
          continue;
        }
        default:
          break;
      }
      if (!inside && i != 0) {
        next = q;
        break;
      }
      // An item that fills the window, one with an error to report, and
      // the rest.
      const unsigned char *const past = item_by_state(q, end);
      if (state != check_state::item) return past;
      if (past - p >= 64) {
        next = past;
        break;
      }
      i = static_cast<unsigned>(past - p);
    }
    p = next;
  }
  return p;
}

// The bodies of the literals, each up to its closing delimiter, an escape
// or the end of the piece; the bulk of advanced data.

template <typename Report>
const unsigned char *checker<Report>::string_body(const unsigned char *p,
                                                  const unsigned char *const end) {
  for (;;) {
    const unsigned char *q = run_end(string_stops, false, p, end);
    length += static_cast<uint64_t>(q - p);
    if (q == end) return q;
    if (*q == '"') {
      literal_done(length);
      return q + 1;
    }
    // Whole escapes within the piece are read here, with as few branches
    // on their kind as may be; the others a state at a time.
    if (end - q >= 4) {
      const unsigned char e = q[1];
      const bool single = escapes[e];
      const bool octal =
          e >= '0' && e <= '3' && q[2] >= '0' && q[2] <= '7' && q[3] >= '0' && q[3] <= '7';
      const bool hexa = e == 'x' && hexdigits[q[2]] && hexdigits[q[3]];
      if (single | octal | hexa) {
        ++length;
        p = q + (single ? 2 : 4);
        continue;
      }
    }
    rep->set_mark(ESCAPE_MARK, at(q));
    state = check_state::escape;
    return q + 1;
  }
}

template <typename Report>
const unsigned char *checker<Report>::hex_body(const unsigned char *p,
                                               const unsigned char *const end) {
  for (;;) {
    const unsigned char *q = run_end(hexdigits, true, p, end);
    length += static_cast<uint64_t>(q - p);
    p = q;
    if (p == end) return p;
    if (*p == '#') {
      if (length % 2) {
        error(at(p), "odd number of hex digits");
        has_prefix = false;
      }
      literal_done(length / 2);
      return p + 1;
    }
    if (!is_space(*p)) error(at(p), "bad hex character");
    ++p;
  }
}

template <typename Report>
const unsigned char *checker<Report>::base64_body(const unsigned char *p,
                                                  const unsigned char *const end) {
  for (;;) {
    if (b64.pads == 0 && b64.fault == nullptr) {
      const unsigned char *q = run_end(base64_chars, true, p, end);
      if (q != p) {
        b64.chars += static_cast<uint64_t>(q - p);
        b64.last = base64_values[q[-1]];
        p = q;
      }
    }
    if (p == end) return p;
    const int c = *p++;
    if (c == '|') {
      if (const char *fault = b64.end(); fault != nullptr) {
        rep->error_at(OPEN_MARK, fault);
        has_prefix = false;
      }
      literal_done(b64.decoded_length());
      return p;
    }
    if (b64.fault == nullptr) b64.push(c);
  }
}

template <typename Report>
void checker<Report>::feed(const unsigned char *const start, size_t n) {
  const unsigned char *p = start;
  const unsigned char *const end = start + n;
  piece = start;
  while (p < end) {
    switch (state) {
      case check_state::item:
        if constexpr (!canonical) {
          p = items(p, end);
          if (state != check_state::item) break;
        }
        // Items are read here one after another, each to its end where it
        // can be, rather than a state at a time.
        while (p < end && state == check_state::item) {
          if constexpr (!canonical) {
            while (p < end && *p == ' ') ++p;
          }
          if (hint == hint_state::none && (!canonical || !complete)) p = skim(p, end);
          if (p == end) break;
          const int c = *p;
          if constexpr (!canonical) {
            switch (classes[static_cast<size_t>(c)]) {
              case TOKEN:
                string_done();
                p = run_end(tokenchar, true, p + 1, end);
                if (p == end) state = check_state::token;
                continue;
              case QUOTE:
                has_prefix = false;
                open_literal(check_state::string, at(p));
                p = string_body(p + 1, end);
                continue;
              case HASH:
                has_prefix = false;
                open_literal(check_state::hex, at(p));
                p = hex_body(p + 1, end);
                continue;
              case BAR:
                has_prefix = false;
                open_literal(check_state::base64, at(p));
                p = base64_body(p + 1, end);
                continue;
              default:
                break;
            }
          }
          item_byte(c, at(p));
          ++p;
        }
        break;

      case check_state::token:
        while (p < end && tokenchar[*p]) ++p;
        if (p < end) state = check_state::item;
        break;

      case check_state::number: {
        const int c = *p;
        if (c >= '0' && c <= '9') {
          if (zero_first && prefix_digits == 1) rep->error_at(PREFIX_MARK, "zero prefixed length");
          ++prefix_digits;
          const auto d = static_cast<uint64_t>(c - '0');
          if (number > (UINT64_MAX - d) / 10) {
            error(at(p), "overflow in data length");
            state = check_state::item;
          } else {
            number = number * 10 + d;
          }
        } else if (c == ':') {
          state = check_state::verbatim;
          length = number;
          if (length == 0) {
            state = check_state::item;
            string_done();
          }
        } else if (canonical && (c == '"' || c == '#' || c == '|')) {
          error(at(p), "not canonical");
        } else if (c == '"' || c == '#' || c == '|') {
          has_prefix = true;
          open_literal(c == '"'   ? check_state::string
                       : c == '#' ? check_state::hex
                                  : check_state::base64,
                       at(p));
        } else {
          error(at(p), "invalid length specification");
        }
        ++p;
        break;
      }

      case check_state::verbatim: {
        const auto k =
            static_cast<size_t>(std::min<uint64_t>(length, static_cast<uint64_t>(end - p)));
        p += k;
        length -= k;
        if (length == 0) {
          state = check_state::item;
          string_done();
        }
        break;
      }

      case check_state::string:
        p = string_body(p, end);
        break;

      case check_state::escape: {
        const int c = *p++;
        state = check_state::string;
        if (escapes[static_cast<size_t>(c)]) {
          ++length;
        } else if (c >= '0' && c <= '7') {
          escape_value = static_cast<unsigned>(c - '0');
          escape_digits = 1;
          state = check_state::oct_escape;
        } else if (c == 'x') {
          escape_value = 0;
          escape_digits = 0;
          state = check_state::hex_escape;
        } else if (c == '\r') {
          state = check_state::cr_escape;
        } else if (c == '\n') {
          state = check_state::lf_escape;
        } else {
          error(at(p) - 1, "invalid escape sequence");
        }
        break;
      }

      case check_state::oct_escape:
      case check_state::hex_escape: {
        // An escape cut short is an error at the byte that cuts it, which
        // then counts as the string's own.
        const int c = *p;
        const bool oct = state == check_state::oct_escape;
        const int v = oct ? (c >= '0' && c <= '7' ? c - '0' : -1) : hexdigit_value(c);
        if (v < 0) {
          error(at(p), "invalid escape sequence");
          state = check_state::string;
          break;
        }
        ++p;
        escape_value = escape_value * (oct ? 8u : 16u) + static_cast<unsigned>(v);
        if (++escape_digits == (oct ? 3 : 2)) {
          state = check_state::string;
          if (escape_value > 255)
            error(at(p) - 1, "invalid escape sequence");
          else
            ++length;
        }
        break;
      }

      case check_state::cr_escape:
      case check_state::lf_escape:
        // A line end after a backslash is one of CR, LF, CR LF and LF CR,
        // and stands for nothing.
        if (const unsigned char pair = state == check_state::cr_escape ? 0x0a : 0x0d; *p == pair)
          ++p;
        state = check_state::string;
        break;

      case check_state::hex:
        p = hex_body(p, end);
        break;

      case check_state::base64:
        p = base64_body(p, end);
        break;

      case check_state::transport:
        if constexpr (!canonical) {
          const int c = *p++;
          if (c == '}') {
            rep->transport_end();
            state = check_state::item;
            if (depth == 0) complete = true;
          } else {
            rep->transport_byte(c);
          }
        }
        break;
    }
  }
  offset += n;
}

template <typename Report>
void checker<Report>::finish(void) {
  // What the end leaves open, in the order it was opened: a display hint
  // stands before any item, an item before its escape, and the lists at
  // the end itself.
  if (hint == hint_state::empty || hint == hint_state::full)
    rep->error_at(HINT_MARK, "end of input inside a display hint");
  else if (hint == hint_state::after)
    rep->error_at(HINT_MARK, "display hint not followed by a string");
  switch (state) {
    case check_state::item:
    case check_state::token:
      break;
    case check_state::number:
      rep->error_at(PREFIX_MARK, "end of input inside a length");
      break;
    case check_state::verbatim:
      rep->error_at(PREFIX_MARK, "end of input inside verbatim data");
      break;
    case check_state::hex:
      rep->error_at(OPEN_MARK, "end of input inside a hex literal");
      break;
    case check_state::base64:
      rep->error_at(OPEN_MARK, "end of input inside a base64 literal");
      break;
    case check_state::string:
      rep->error_at(OPEN_MARK, "end of input inside a quoted string");
      break;
    case check_state::escape:
    case check_state::oct_escape:
    case check_state::hex_escape:
    case check_state::cr_escape:
    case check_state::lf_escape:
      rep->error_at(OPEN_MARK, "end of input inside a quoted string");
      rep->error_at(ESCAPE_MARK, "end of input inside an escape sequence");
      break;
    case check_state::transport:
      rep->error_at(OPEN_MARK, "end of input inside transport data");
      break;
  }
  if (depth > 0) {
    char text[64];
    std::snprintf(text, sizeof text, "end of input inside %llu list%s",
                  static_cast<unsigned long long>(depth), depth == 1 ? "" : "s");
    rep->error(offset, text);
  } else if (canonical && !complete && state == check_state::item && hint == hint_state::none) {
    rep->error(offset, "no expression");
  }
}

// ---------------------------------------------------------------------------
// Reports.

struct position {
  uint64_t line;
  uint64_t column;
};

char *put_decimal(char *p, uint64_t v) {
  char digits[20];
  size_t n = 0;
  do digits[n++] = static_cast<char>('0' + v % 10);
  while ((v /= 10) != 0);
  while (n) *p++ = digits[--n];
  return p;
}

class input_report;

// The errors inside a transport block: the first one only, at the block's
// '{', with its offset in the decoded data.
struct transport_report {
  static constexpr bool canonical = true;
  input_report *outer;
  bool failed;
  std::array<uint64_t, MARK_SLOTS> marks;

  void set_mark(mark_slot slot, uint64_t at) { marks[slot] = at; }
  void error(uint64_t at, const char *text);
  void error_at(mark_slot slot, const char *text) { error(marks[slot], text); }
};

// The errors of one input file, each with its line and column.
class input_report {
 public:
  static constexpr bool canonical = false;

  explicit input_report(const char *input_name) : name(input_name) {}

  // The piece of input that the checker is about to take.
  void piece(const unsigned char *p, size_t n) {
    buf = p;
    len = n;
  }
  // The checker has taken the whole piece: its line feeds are counted
  // before the buffer is reused.
  void piece_done(void) {
    resolve_marks(base + len);
    sync(base + len);
    base += len;
    len = 0;
  }

  void set_mark(mark_slot slot, uint64_t at) {
    marks[slot].offset = at;
    marks[slot].pending = true;
  }

  void error(uint64_t at, const char *text) {
    resolve_marks(at);
    sync(at);
    write(at, {line, at - line_start + 1}, text);
  }

  void error_at(mark_slot slot, const char *text) {
    mark &m = marks[slot];
    if (m.pending) resolve_marks(m.offset);
    write(m.offset, m.at, text);
  }

  void transport_begin(void) {
    inner_report = transport_report{this, false, {}};
    inner = checker<transport_report>(&inner_report);
    block = base64_stream{};
    bits = 0;
    nbits = 0;
    ndecoded = 0;
  }

  // Decodes the block as it streams by, into a few bytes at a time for the
  // canonical checker.
  void transport_byte(int c) {
    if (inner_report.failed) return;
    const int v = block.push(c);
    if (block.fault != nullptr) {
      block_fault(block.fault);
      return;
    }
    if (v < 0) return;
    bits = (bits << 6) | static_cast<unsigned>(v);
    nbits += 6;
    if (nbits >= 8) {
      nbits -= 8;
      decoded[ndecoded++] = static_cast<unsigned char>(bits >> nbits);
      bits &= (1u << nbits) - 1;
      if (ndecoded == decoded.size()) feed_decoded();
    }
  }

  void transport_end(void) {
    if (inner_report.failed) return;
    if (const char *fault = block.end(); fault != nullptr) {
      block_fault(fault);
      return;
    }
    feed_decoded();
    if (!inner_report.failed) inner.finish();
  }

 private:
  struct mark {
    uint64_t offset;
    position at;
    bool pending;
  };

  const char *name;
  const unsigned char *buf = nullptr;
  size_t len = 0;
  uint64_t base = 0;        // offset of buf[0]
  uint64_t synced = 0;      // line feeds before this offset are counted
  uint64_t line = 1;        // the line of the byte at `synced`
  uint64_t line_start = 0;  // the offset of that line's first byte
  std::array<mark, MARK_SLOTS> marks{};
  transport_report inner_report{this, false, {}};
  checker<transport_report> inner{&inner_report};
  base64_stream block{};
  unsigned bits = 0;  // of the block, not yet making a byte
  int nbits = 0;
  std::array<unsigned char, 192> decoded{};  // bytes of the block not yet checked
  size_t ndecoded = 0;

  void feed_decoded(void) {
    if (ndecoded != 0 && !inner_report.failed) inner.feed(decoded.data(), ndecoded);
    ndecoded = 0;
  }

  // Counts the line feeds up to `at`, which lies in the current piece or
  // just past it.
  void sync(uint64_t at) {
    if (at <= synced) return;
    const unsigned char *p = buf + (synced - base);
    const auto n = static_cast<size_t>(at - synced);
    if (const auto *last = static_cast<const unsigned char *>(memrchr(p, '\n', n));
        last != nullptr) {
      line += count_line_feeds(p, static_cast<size_t>(last + 1 - p));
      line_start = base + static_cast<uint64_t>(last - buf) + 1;
    }
    synced = at;
  }

  // Gives every mark up to `at` its position, in order, before the count
  // passes it.
  void resolve_marks(uint64_t at) {
    for (;;) {
      mark *next = nullptr;
      for (mark &m : marks)
        if (m.pending && m.offset <= at && (next == nullptr || m.offset < next->offset)) next = &m;
      if (next == nullptr) return;
      sync(next->offset);
      next->at = {line, next->offset - line_start + 1};
      next->pending = false;
    }
  }

  void block_fault(const char *text) {
    inner_report.failed = true;
    error_at(OPEN_MARK, text);
  }

  void write(uint64_t at, position pos, const char *text) {
    out_text(name);
    char head[2 * 20 + 4];
    char *p = head;
    *p++ = ':';
    p = put_decimal(p, pos.line);
    *p++ = ':';
    p = put_decimal(p, pos.column);
    *p++ = ':';
    *p++ = ' ';
    out_write(head, static_cast<size_t>(p - head));
    out_text(text);
    char tail[20 + 12];
    p = tail;
    std::memcpy(p, " (offset ", 9);
    p = put_offset_digits(p + 9, at);
    *p++ = ')';
    *p++ = '\n';
    out_write(tail, static_cast<size_t>(p - tail));
    ++check_errors;
  }

  friend struct transport_report;
};

void transport_report::error(uint64_t at, const char *text) {
  if (failed) return;
  failed = true;
  char line[128];
  std::snprintf(line, sizeof line, "in transport data at byte %llu: %s",
                static_cast<unsigned long long>(at), text);
  outer->error_at(OPEN_MARK, line);
}

// The next piece of a hex dump input, decoded, into `out`; its length, 0 at
// the end or at a malformed pair.
size_t hex_piece(std::array<unsigned char, 4096> &out) {
  size_t n = 0;
  for (int c; n < out.size() && !in.malformed && (c = hex_getc()) != -1;)
    out[n++] = static_cast<unsigned char>(c);
  return n;
}

}  // namespace

void check_reset(void) { check_errors = 0; }

int32_t check_file(FILE *fp, const char *name) {
  input_report report(name);
  checker<input_report> check(&report);
  input_start(fp);
  if (assume_hex) {
    std::array<unsigned char, 4096> decoded;
    for (size_t n; (n = hex_piece(decoded)) != 0;) {
      report.piece(decoded.data(), n);
      check.feed(decoded.data(), n);
      report.piece_done();
    }
  } else {
    for (size_t n; (n = input_piece()) != 0;) {
      report.piece(in.data.data(), n);
      check.feed(in.data.data(), n);
      report.piece_done();
    }
  }
  if (input_report_error()) return -1;
  // A hex dump cut short at a malformed pair was not read to its end, so
  // what it leaves open says nothing.
  if (in.malformed) return -1;
  check.finish();
  return 0;
}

}  // namespace listpeek
