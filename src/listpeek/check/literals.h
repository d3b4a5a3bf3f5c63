// listpeek check mode: the grammar's rules inside the literals, a byte at a
// time: escapes of quoted strings, hex and base64 literals, and the bytes of
// a transport block, which go to the report's decoder.
#pragma once

#include <cstdint>

#include "../byte_classes.h"
#include "../error_texts.h"
#include "../io.h"
#include "grammar.h"

namespace listpeek::check_stage {

template <typename Report>
void checker<Report>::escape_byte(int c, uint64_t where) {
  state = check_state::string;
  if (escape_table[static_cast<size_t>(c)]) {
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
    error(where, err::invalid_escape);
  }
}

// An escape cut short is an error at the byte that cuts it, which then
// counts as the string's own.
template <typename Report>
bool checker<Report>::escape_digit(int c, uint64_t where) {
  const bool oct = state == check_state::oct_escape;
  const int v = oct ? (c >= '0' && c <= '7' ? c - '0' : -1) : hexdigit_value(c);
  if (v < 0) {
    error(where, err::invalid_escape);
    state = check_state::string;
    return false;
  }
  escape_value = escape_value * (oct ? 8u : 16u) + static_cast<unsigned>(v);
  if (++escape_digits == (oct ? 3 : 2)) {
    state = check_state::string;
    if (escape_value > 255)
      error(where, err::invalid_escape);
    else
      ++length;
  }
  return true;
}

template <typename Report>
void checker<Report>::hex_byte(int c, uint64_t where) {
  if (hexdigits[static_cast<size_t>(c)]) {
    ++length;
  } else if (c == '#') {
    if (length % 2) {
      error(where, err::odd_hex_digits);
      has_prefix = false;
    }
    literal_done(length / 2);
  } else if (classes[static_cast<size_t>(c)] != SPACE) {
    error(where, err::bad_hex_character);
  }
}

template <typename Report>
void checker<Report>::base64_byte(int c) {
  if (c == '|') {
    if (const char *fault = b64.end(); fault != nullptr) {
      rep->error_at(OPEN_MARK, fault);
      has_prefix = false;
    }
    literal_done(b64.decoded_length());
  } else if (b64.fault == nullptr) {
    b64.push(c);
  }
}

template <typename Report>
void checker<Report>::transport_byte(int c) {
  // A canonical stream has no transport blocks.
  if constexpr (!canonical) {
    if (c == '}') {
      rep->transport_end();
      state = check_state::item;
      if (depth == 0) complete = true;
    } else {
      rep->transport_byte(c);
    }
  }
}

}  // namespace listpeek::check_stage
