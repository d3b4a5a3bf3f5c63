// listpeek: the window of an aimed dump, from the values of --skip and
// --length and the state of the display.

#include "window.h"

#include <algorithm>

#include "dump.h"
#include "options.h"

namespace listpeek {

bool dump_aimed(void) { return skip_offset != 0 || dump_length != to_the_end; }

uint64_t window_end(void) { return skip_offset + std::min(dump_length, to_the_end - skip_offset); }

bool line_in_window(uint64_t off, uint64_t n) {
  if (n == 0) return off > skip_offset && off <= window_end();
  return off < window_end() && (off >= skip_offset || skip_offset - off < n);
}

// Past unless some byte before the window's end is still to be printed, or
// the pending line holds only the blank columns left by a mark of the
// window's last byte, which print as a line of that byte. A dump not aimed
// ends its window at 2^64-1, which no offset reaches.
bool window_past(void) {
  if (dump_length == 0) return true;
  const uint64_t end = window_end();
  const uint64_t next = display.databufferoffset;
  const bool blank_pending =
      display.databufferlen > 0 && display.databufferlen == display.skipdatabufferlen;
  return next > end || (next == end && !blank_pending);
}

}  // namespace listpeek
