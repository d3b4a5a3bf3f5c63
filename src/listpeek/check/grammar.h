// listpeek check mode: the grammar. A `checker` takes the bytes of one
// stream and reports each error to its `Report`, at the byte's offset in the
// stream or at a mark set earlier. Every rule of the grammar stands here, in
// the states that take one byte at a time (step); the fast stage
// (fast.h) may go past runs it proves well formed, telling the grammar only
// what they complete, and leaves every other byte to step.
//
// A Report gives:
//   canonical                 (constexpr) the stream is canonical only
//   set_mark(slot, at)        a place that a later error may refer back to
//   error(at, text)           an error at the byte at offset `at`
//   error_at(slot, text)      an error at a mark
//   transport_begin(), transport_byte(c), transport_end()
//                             a transport block {...} and its bytes
#pragma once

#include <cstdint>
#include <cstdio>

#include "../byte_classes.h"
#include "../error_texts.h"
#include "../io.h"
#include "base64.h"
#include "window.h"

namespace listpeek::check_stage {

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

// Whether the fast stage reads what it can prove; off, step takes every
// byte. The same verdicts either way.
extern bool fast_stage;

template <typename Report>
class checker {
 public:
  explicit checker(Report *report) : rep(report) {}

  // Takes the next `n` bytes of the stream.
  void feed(const unsigned char *p, size_t n);
  // The end of the stream: what it leaves open.
  void finish(void);
  // An error may yet come at a byte before the one the stream has reached:
  // an item or a display hint is open, and its end may yet be judged at its
  // start.
  bool undecided(void) const {
    return hint != hint_state::none || (state != check_state::item && state != check_state::token);
  }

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
  void error(uint64_t where, err e) { rep->error(where, text_of(e)); }
  void error_at(mark_slot slot, err e) { rep->error_at(slot, text_of(e)); }

  // The grammar, a byte at a time (here and, inside the literals, in
  // literals.h). Each takes the byte `c` at offset `where`; step is false
  // when it leaves the byte to the state it has moved to.
  bool step(int c, uint64_t where);
  void item_byte(int c, uint64_t where);
  void hint_byte(byte_class cls, uint64_t where);
  void number_byte(int c, uint64_t where);
  void escape_byte(int c, uint64_t where);
  bool escape_digit(int c, uint64_t where);
  void hex_byte(int c, uint64_t where);
  void base64_byte(int c);
  void transport_byte(int c);
  void before_list(uint64_t where);
  [[gnu::always_inline]] void string_done(void);
  [[gnu::always_inline]] void literal_done(uint64_t decoded);
  void open_literal(check_state s, uint64_t where);

  // The fast stage (fast.h).
  struct walk_end {
    const unsigned char *at;
    bool handed;  // the grammar reads the item there
  };
  const unsigned char *fast_run(const unsigned char *p, const unsigned char *end);
  const unsigned char *skim(const unsigned char *p, const unsigned char *end);
  walk_end items(const unsigned char *p, const unsigned char *end);
  ptrdiff_t item_in_window(const unsigned char *p, unsigned i, const window &w, uint64_t escapes,
                           uint64_t faults, const unsigned char *end);
  ptrdiff_t hint_in_window(const unsigned char *p, unsigned i, const window &w, uint64_t escapes,
                           uint64_t faults);
  const unsigned char *string_run(const unsigned char *p, const unsigned char *end);
  const unsigned char *hex_run(const unsigned char *p, const unsigned char *end);
  const unsigned char *base64_run(const unsigned char *p, const unsigned char *end);
  [[gnu::always_inline]] void string_read(void);
};

// A '(' or ')' ends an open display hint.
template <typename Report>
void checker<Report>::before_list(uint64_t where) {
  if (hint == hint_state::empty || hint == hint_state::full)
    error(where, err::unmatched_hint);
  else if (hint == hint_state::after)
    error_at(HINT_MARK, err::hint_without_string);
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
      if (!hint_faulty) error_at(HINT_MARK, err::bad_hint);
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

template <typename Report>
inline void checker<Report>::literal_done(uint64_t decoded) {
  if (has_prefix && decoded != number) error_at(PREFIX_MARK, err::length_mismatch);
  state = check_state::item;
  string_done();
}

template <typename Report>
void checker<Report>::open_literal(check_state s, uint64_t where) {
  rep->set_mark(OPEN_MARK, where);
  state = s;
  length = 0;
  b64 = base64_stream{};
}

template <typename Report>
bool checker<Report>::step(int c, uint64_t where) {
  switch (state) {
    case check_state::item:
      item_byte(c, where);
      return true;
    case check_state::token:
      if (tokenchar_table[static_cast<size_t>(c)]) return true;
      state = check_state::item;
      return false;
    case check_state::number:
      number_byte(c, where);
      return true;
    case check_state::verbatim:
      if (--length == 0) {
        state = check_state::item;
        string_done();
      }
      return true;
    case check_state::string:
      if (c == '"') {
        literal_done(length);
      } else if (c == '\\') {
        rep->set_mark(ESCAPE_MARK, where);
        state = check_state::escape;
      } else {
        ++length;
      }
      return true;
    case check_state::escape:
      escape_byte(c, where);
      return true;
    case check_state::oct_escape:
    case check_state::hex_escape:
      return escape_digit(c, where);
    case check_state::cr_escape:
    case check_state::lf_escape: {
      // A line end after a backslash is one of CR, LF, CR LF and LF CR,
      // and stands for nothing.
      const int pair = state == check_state::cr_escape ? 0x0a : 0x0d;
      state = check_state::string;
      return c == pair;
    }
    case check_state::hex:
      hex_byte(c, where);
      return true;
    case check_state::base64:
      base64_byte(c);
      return true;
    case check_state::transport:
      transport_byte(c);
      return true;
  }
  return true;
}

template <typename Report>
void checker<Report>::item_byte(int c, uint64_t where) {
  const byte_class cls = classes[static_cast<size_t>(c)];
  const bool noncanonical =
      cls == TOKEN || cls == SPACE || cls == QUOTE || cls == HASH || cls == BAR || cls == BRACE;
  if (canonical && noncanonical) return error(where, err::not_canonical);
  // After the one expression, a ')' closes no list.
  if (canonical && complete && depth == 0 && cls != CLOSE) return error(where, err::more_than_one);
  switch (cls) {
    case OPEN:
      before_list(where);
      ++depth;
      break;
    case CLOSE:
      before_list(where);
      if (depth == 0) {
        error(where, err::no_open_list);
      } else if (--depth == 0) {
        complete = true;
      }
      break;
    case HINT_OPEN:
    case HINT_CLOSE:
      hint_byte(cls, where);
      break;
    case DIGIT:
      rep->set_mark(PREFIX_MARK, where);
      state = check_state::number;
      number = static_cast<uint64_t>(c - '0');
      zero_first = c == '0';
      prefix_digits = 1;
      break;
    case BRACE:
      // A transport block stands for an expression, not for a string.
      if (hint == hint_state::empty || hint == hint_state::full) {
        if (!hint_faulty) error_at(HINT_MARK, err::bad_hint);
        hint_faulty = true;
      } else if (hint == hint_state::after) {
        error_at(HINT_MARK, err::hint_without_string);
        hint = hint_state::none;
      }
      open_literal(check_state::transport, where);
      if constexpr (!canonical) rep->transport_begin();
      break;
    case TOKEN:
      string_done();
      state = check_state::token;
      break;
    case QUOTE:
    case HASH:
    case BAR:
      has_prefix = false;
      open_literal(cls == QUOTE  ? check_state::string
                   : cls == HASH ? check_state::hex
                                 : check_state::base64,
                   where);
      break;
    case SPACE:
      break;
    case RESERVED:
      error(where, err::reserved_punctuation);
      break;
    case BAD:
      error(where, err::bad_character);
      break;
  }
}

template <typename Report>
void checker<Report>::hint_byte(byte_class cls, uint64_t where) {
  if (cls == HINT_OPEN) {
    if (hint == hint_state::empty || hint == hint_state::full)
      return error(where, err::nested_hint);
    if (hint == hint_state::after) error_at(HINT_MARK, err::hint_without_string);
    rep->set_mark(HINT_MARK, where);
    hint = hint_state::empty;
    hint_faulty = false;
    return;
  }
  if (hint == hint_state::none || hint == hint_state::after) return error(where, err::no_open_hint);
  if (hint == hint_state::empty && !hint_faulty) error_at(HINT_MARK, err::bad_hint);
  hint = hint_state::after;
}

template <typename Report>
void checker<Report>::number_byte(int c, uint64_t where) {
  if (c >= '0' && c <= '9') {
    if (zero_first && prefix_digits == 1) error_at(PREFIX_MARK, err::zero_prefixed_length);
    ++prefix_digits;
    const auto d = static_cast<uint64_t>(c - '0');
    if (number > (UINT64_MAX - d) / 10) {
      error(where, err::length_overflow);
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
  } else if (c == '"' || c == '#' || c == '|') {
    if (canonical) return error(where, err::not_canonical);
    open_literal(c == '"'   ? check_state::string
                 : c == '#' ? check_state::hex
                            : check_state::base64,
                 where);
    has_prefix = true;
  } else {
    error(where, err::invalid_length);
  }
}

template <typename Report>
void checker<Report>::feed(const unsigned char *const start, size_t n) {
  const unsigned char *p = start;
  const unsigned char *const end = start + n;
  piece = start;
  if (fast_stage) {
    while (p < end) {
      p = fast_run(p, end);
      if (p < end && step(*p, at(p))) ++p;
    }
  } else {
    while (p < end)
      if (step(*p, at(p))) ++p;
  }
  offset += n;
}

template <typename Report>
void checker<Report>::finish(void) {
  // What the end leaves open, in the order it was opened: a display hint
  // stands before any item, an item before its escape, and the lists at
  // the end itself.
  if (hint == hint_state::empty || hint == hint_state::full)
    error_at(HINT_MARK, err::end_in_hint);
  else if (hint == hint_state::after)
    error_at(HINT_MARK, err::hint_without_string);
  switch (state) {
    case check_state::item:
    case check_state::token:
      break;
    case check_state::number:
      error_at(PREFIX_MARK, err::end_in_length);
      break;
    case check_state::verbatim:
      error_at(PREFIX_MARK, err::end_in_verbatim);
      break;
    case check_state::hex:
      error_at(OPEN_MARK, err::end_in_hex);
      break;
    case check_state::base64:
      error_at(OPEN_MARK, err::end_in_base64);
      break;
    case check_state::string:
      error_at(OPEN_MARK, err::end_in_string);
      break;
    case check_state::escape:
    case check_state::oct_escape:
    case check_state::hex_escape:
    case check_state::cr_escape:
    case check_state::lf_escape:
      error_at(OPEN_MARK, err::end_in_string);
      error_at(ESCAPE_MARK, err::end_in_escape);
      break;
    case check_state::transport:
      error_at(OPEN_MARK, err::end_in_transport);
      break;
  }
  if (depth > 0) {
    char text[64];
    std::snprintf(text, sizeof text, text_of(err::end_in_lists),
                  static_cast<unsigned long long>(depth), depth == 1 ? "" : "s");
    rep->error(offset, text);
  } else if (canonical && !complete && state == check_state::item && hint == hint_state::none) {
    error(offset, err::no_expression);
  }
}

}  // namespace listpeek::check_stage
