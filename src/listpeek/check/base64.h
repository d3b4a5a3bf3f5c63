// listpeek check mode: base64 as it streams by, in a literal |...| or a
// transport block {...}: white space between the characters, no padding or
// a complete one at the end only, and pad bits of zero.
#pragma once

#include <cstddef>
#include <cstdint>

#include "../byte_classes.h"
#include "../error_texts.h"

namespace listpeek::check_stage {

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
        fault = text_of(err::bad_base64_padding);
        return -1;
      }
      ++chars;
      last = v;
    } else if (c == '=') {
      if (++pads > 2) fault = text_of(err::bad_base64_padding);
    } else if (classes[static_cast<size_t>(c)] != SPACE) {
      fault = text_of(err::bad_base64_character);
    }
    return v != no_base64 ? v : -1;
  }

  // Takes a run of characters of the alphabet at once.
  void push_run(const unsigned char *p, size_t n) {
    chars += n;
    last = base64_values[p[n - 1]];
  }

  // At the closing delimiter: the fault of the whole, if any. The last
  // character may not hold bits of no byte.
  const char *end(void) {
    if (fault == nullptr) {
      const uint64_t partial = chars % 4;
      if (partial == 1 || (partial == 2 && (last & 15) != 0) || (partial == 3 && (last & 3) != 0))
        fault = text_of(err::bad_base64_length);
      else if (pads != 0 && (chars + static_cast<uint64_t>(pads)) % 4 != 0)
        fault = text_of(err::bad_base64_padding);
    }
    return fault;
  }

  uint64_t decoded_length(void) const { return chars * 6 / 8; }
};

}  // namespace listpeek::check_stage
