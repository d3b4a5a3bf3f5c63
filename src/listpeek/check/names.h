// listpeek check mode: file names as its lines show them. A name with a
// control byte is written with each control byte as \xHH and each backslash
// as \\, so that a name cannot forge a line of its own or reach the
// terminal with an escape sequence; any other name is written as given.
#pragma once

#include <cstddef>

namespace listpeek::check_stage {

inline bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

inline bool name_needs_escape(const char *name) {
  for (const char *p = name; *p != '\0'; ++p)
    if (is_control(static_cast<unsigned char>(*p))) return true;
  return false;
}

// Hands the name's characters, escaped when `escape` is set, to `put`, one
// piece of `n` bytes at a time.
template <typename Put>
void put_name(const char *name, bool escape, Put put) {
  static constexpr char digits[] = "0123456789abcdef";
  const char *run = name;
  const char *p = name;
  for (; *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (!escape || (!is_control(c) && c != '\\')) continue;
    put(run, static_cast<size_t>(p - run));
    const char hex[4] = {'\\', 'x', digits[c >> 4], digits[c & 15]};
    if (c == '\\')
      put("\\\\", 2);
    else
      put(hex, 4);
    run = p + 1;
  }
  put(run, static_cast<size_t>(p - run));
}

}  // namespace listpeek::check_stage
