// listpeek check mode: the fast stage. It goes past the runs of bytes that it
// proves well formed (parentheses and verbatim data of canonical data, the
// items of advanced data from the classes of 64-byte windows, the plain
// bytes of the literals' bodies) and tells the grammar only what they
// complete: the depth of the lists, octet strings, a display hint of one
// token. It decides no error and no position: at every byte it cannot
// prove, it hands the grammar (grammar.h) that byte.
#pragma once

#include <algorithm>
#include <cstdint>

#include "grammar.h"
#include "window.h"

namespace listpeek::check_stage {

// Where the window walk reads an item from the window's bits (>= 0: the
// offset from the window's start of the byte after it) or stops.
constexpr ptrdiff_t past_window = -1;  // the item does not end in the window
constexpr ptrdiff_t to_grammar = -2;   // the grammar reads the item

// Windows are read while the piece holds one and the two bytes after it,
// which the escapes at the end of the window look at.
constexpr ptrdiff_t window_reach = window_size + 2;

// What the fast stage goes past in the current state; the byte it stops at
// is the grammar's.
template <typename Report>
const unsigned char *checker<Report>::fast_run(const unsigned char *p,
                                               const unsigned char *const end) {
  switch (state) {
    case check_state::item:
      if constexpr (!canonical) {
        const walk_end w = items(p, end);
        if (w.handed) return w.at;
        p = w.at;
        while (p < end && *p == ' ') ++p;
      }
      if (hint == hint_state::none && (!canonical || !complete)) p = skim(p, end);
      return p;
    case check_state::token:
      return run_end(tokenchar_table, true, p, end);
    case check_state::verbatim: {
      // All but the last byte, which completes the string.
      const auto k = std::min<uint64_t>(length - 1, static_cast<uint64_t>(end - p));
      length -= k;
      return p + k;
    }
    case check_state::string:
      return string_run(p, end);
    case check_state::hex:
      return hex_run(p, end);
    case check_state::base64:
      return base64_run(p, end);
    default:
      return p;
  }
}

// An octet string read from the bits: the hint states that change only
// themselves, most often none or after one, need no branch.
template <typename Report>
inline void checker<Report>::string_read(void) {
  if (hint == hint_state::empty || hint == hint_state::full) {
    string_done();
    return;
  }
  hint = hint_state::none;
  complete |= depth == 0;
}

// Goes past the bulk of canonical data between items at once: parentheses
// and verbatim data within this piece, of up to seven digits of length.
// Called with no display hint open.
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

// The items of advanced data, while a window of the piece is left. The
// classes of the window's bytes are found at once, and the items that end
// inside the window are read from the bits: the plain runs of white space,
// parentheses and tokens at once; each sound literal without a length
// prefix, verbatim item of a short length and hint of one token at a count
// of bits. The next window starts at the first item that does not end
// inside this one; an item that fills a whole window, one with an error and
// any other go to the grammar.
template <typename Report>
typename checker<Report>::walk_end checker<Report>::items(const unsigned char *p,
                                                          const unsigned char *const end) {
  while (end - p >= window_reach) {
    const window w = classify(p);
    const uint64_t escapes = escaped(w.backslash);
    const uint64_t faults = unsound(p, escapes);
    const unsigned char *next = p + window_size;  // where the next window starts
    unsigned i = 0;                               // the byte of the window being read
    while (i < window_size) {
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
        // One of them at a time: a token that ends in the window is read
        // here, anything else by the grammar.
        i = first(~w.space & ahead);
        if (classes[p[i]] == TOKEN) {
          if (const uint64_t after = ~w.token & from(i); after != 0) {
            string_done();
            i = first(after);
            continue;
          }
          if (i != 0) {
            next = p + i;
            break;
          }
        }
        return {p + i, true};
      }
      depth = depth + ones(w.open & run) - closes;
      if (others == 0) {
        // A token at the end of the window may go on past it.
        const uint64_t breaks = ~w.token & ahead;
        const unsigned start = w.token >> 63 == 0 ? 64 : breaks != 0 ? last(breaks) + 1 : i;
        if (start == 0) return {p, true};
        next = p + start;
        break;
      }
      i = first(others);
      const ptrdiff_t past = item_in_window(p, i, w, escapes, faults, end);
      if (past >= static_cast<ptrdiff_t>(window_size)) {
        next = p + past;
        break;
      }
      if (past >= 0) {
        i = static_cast<unsigned>(past);
        continue;
      }
      if (past == past_window && i != 0) {
        next = p + i;
        break;
      }
      return {p + i, true};
    }
    p = next;
  }
  return {p, false};
}

// The item that starts at byte `i` of the window at `p`, a byte of no plain
// run, read from the bits if it is sound.
template <typename Report>
ptrdiff_t checker<Report>::item_in_window(const unsigned char *p, unsigned i, const window &w,
                                          uint64_t escapes, uint64_t faults,
                                          const unsigned char *const end) {
  const unsigned char *const q = p + i;
  const uint64_t body = i == 63 ? 0 : from(i + 1);
  // On the byte itself rather than its class, which would be one more load
  // on the way from one item to the next.
  switch (*q) {
    case '"': {
      // A string ends at the first quote that no backslash escapes.
      const uint64_t closing = w.quote & ~escapes & body;
      if (closing == 0) return past_window;
      const unsigned j = first(closing);
      if ((faults & body & below(j)) != 0) return to_grammar;
      string_read();
      return j + 1;
    }
    case '#': {
      // A hex or base64 literal ends at the first byte of neither its
      // alphabet nor white space, which is sound if it is the closing
      // delimiter.
      const uint64_t closing = ~(w.hex | w.space) & body;
      if (closing == 0) return past_window;
      const unsigned j = first(closing);
      if (p[j] != '#' || __builtin_parityll(w.hex & body & below(j)) != 0) return to_grammar;
      string_read();
      return j + 1;
    }
    case '|': {
      const uint64_t closing = ~(w.base64 | w.space) & body;
      if (closing == 0) return past_window;
      const unsigned j = first(closing);
      // No padding, and the last character holds no bits of no byte.
      const uint64_t chars = w.base64 & body & below(j);
      const auto partial = static_cast<unsigned>(ones(chars) % 4);
      const unsigned spare = partial == 2 ? 15 : partial == 3 ? 3 : 0;
      if (p[j] != '|' || partial == 1 ||
          (spare != 0 && (base64_values[p[last(chars)]] & spare) != 0))
        return to_grammar;
      string_read();
      return j + 1;
    }
    case '[':
      return hint_in_window(p, i, w, escapes, faults);
    case ']':
      if (hint != hint_state::full) return to_grammar;
      hint = hint_state::after;
      return i + 1;
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': {
      // Verbatim data of a length of one or two digits, whole in the piece.
      const unsigned tens = q[1] - static_cast<unsigned>('0');
      const unsigned digits = q[1] == ':' ? 1 : tens < 10 && q[2] == ':' ? 2 : 0;
      if (digits == 0) return to_grammar;
      const unsigned n = digits == 1 ? *q - '0' : (*q - '0') * 10 + tens;
      if (n > static_cast<uint64_t>(end - q) - digits - 1) return to_grammar;
      string_read();
      const unsigned char *past = q + digits + 1 + n;
      // Canonical data goes on as a run of lengths and parentheses, which
      // skim() reads faster than the bits.
      if (past < end && hint == hint_state::none) {
        const byte_class after = classes[*past];
        if (after == DIGIT || after == OPEN || after == CLOSE) past = skim(past, end);
      }
      return past - p;
    }
    default:
      return to_grammar;
  }
}

// A hint of one token, whole: the string it stands before is due. Most
// often that string follows at once.
template <typename Report>
ptrdiff_t checker<Report>::hint_in_window(const unsigned char *p, unsigned i, const window &w,
                                          uint64_t escapes, uint64_t faults) {
  if (hint != hint_state::none) return to_grammar;
  const uint64_t body = i == 63 ? 0 : from(i + 1);
  const uint64_t after = ~w.token & body;
  if (after == 0) return past_window;
  const unsigned j = first(after);
  if (j == i + 1 || p[j] != ']' || classes[p[i + 1]] != TOKEN) return to_grammar;
  rep->set_mark(HINT_MARK, at(p + i));
  hint = hint_state::after;
  hint_faulty = false;
  if (j < 62 && p[j + 1] == '"') {
    if (const uint64_t closing = w.quote & ~escapes & from(j + 2); closing != 0) {
      const unsigned k = first(closing);
      if ((faults & from(j + 2) & below(k)) == 0) {
        string_read();
        return k + 1;
      }
    }
  }
  return j + 1;
}

// The bodies of the literals, each up to its closing delimiter, an escape
// that is not whole and sound, or the end of the piece; the bulk of advanced
// data.

template <typename Report>
const unsigned char *checker<Report>::string_run(const unsigned char *p,
                                                 const unsigned char *const end) {
  for (;;) {
    const unsigned char *q = run_end(string_stops, false, p, end);
    length += static_cast<uint64_t>(q - p);
    if (q == end || *q == '"' || end - q < 4) return q;
    // Whole escapes within the piece, with as few branches on their kind
    // as may be.
    const unsigned char e = q[1];
    const bool single = escape_table[e] != 0;
    const bool octal =
        e >= '0' && e <= '3' && q[2] >= '0' && q[2] <= '7' && q[3] >= '0' && q[3] <= '7';
    const bool hexa = e == 'x' && hexdigits[q[2]] && hexdigits[q[3]];
    if (!(single | octal | hexa)) return q;
    ++length;
    p = q + (single ? 2 : 4);
  }
}

template <typename Report>
const unsigned char *checker<Report>::hex_run(const unsigned char *p,
                                              const unsigned char *const end) {
  for (;;) {
    const unsigned char *q = run_end(hexdigits, true, p, end);
    length += static_cast<uint64_t>(q - p);
    if (q == end || classes[*q] != SPACE) return q;
    p = q + 1;
  }
}

template <typename Report>
const unsigned char *checker<Report>::base64_run(const unsigned char *p,
                                                 const unsigned char *const end) {
  if (b64.pads != 0 || b64.fault != nullptr) return p;
  for (;;) {
    const unsigned char *q = run_end(base64_chars, true, p, end);
    if (q != p) b64.push_run(p, static_cast<size_t>(q - p));
    if (q == end || classes[*q] != SPACE) return q;
    p = q + 1;
  }
}

}  // namespace listpeek::check_stage
