// The digest-line form (see digest_list.h): writing a digest line with its
// name, escaped where it must be, and reading one back.
#include "digest_list.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// A name with a line feed cannot stand as it is on a line of its own.  Such
// a name is written escaped, with a backslash at the start of its line: a
// backslash in it as "\\", a line feed as "\n".  Every other name is
// written exactly as it is.
bool needs_escape(const char *name) { return std::strchr(name, '\n') != nullptr; }

void put_name(const char *name, bool escaped) {
  if (!escaped) {
    std::fputs(name, stdout);
    return;
  }
  for (const char *p = name; *p != '\0'; p++) {
    if (*p == '\\')
      std::fputs("\\\\", stdout);
    else if (*p == '\n')
      std::fputs("\\n", stdout);
    else
      std::putchar(*p);
  }
}

// The text form: the digest in hex, then two spaces and the name, or
// nothing more for standard input (a null fname).
void print_digest_line(const unsigned char (&digest)[digest_size], const char *fname) {
  const bool escaped = fname != nullptr && needs_escape(fname);
  if (escaped) std::putchar('\\');
  // One write of the 64 digits: a printf per byte costs more than the
  // hash of a short file.
  static constexpr char digits[] = "0123456789abcdef";
  char hex[2 * digest_size];
  for (size_t idx = 0; idx < digest_size; idx++) {
    hex[2 * idx] = digits[digest[idx] >> 4];
    hex[2 * idx + 1] = digits[digest[idx] & 15];
  }
  std::fwrite(hex, 1, sizeof hex, stdout);
  if (fname == nullptr) {
    std::putchar('\n');
    return;
  }
  std::fputs("  ", stdout);
  put_name(fname, escaped);
  std::putchar('\n');
}

// Reads one line of a list, its line feed removed: 64 hex digits, two
// spaces and a name, the whole line led by a backslash when the name is
// escaped.  An escaped name is decoded in place.  Returns false for a line
// in any other form, the digest line of standard input (no name) included.
bool parse_digest_line(char *line, size_t len, unsigned char (&expect)[digest_size],
                       const char *&name) {
  if (std::memchr(line, '\0', len) != nullptr) return false;
  char *const end = line + len;
  const bool escaped = len > 0 && line[0] == '\\';
  char *p = escaped ? line + 1 : line;
  if (end - p < static_cast<std::ptrdiff_t>(2 * digest_size + 3)) return false;
  for (size_t i = 0; i < digest_size; i++) {
    const int high = hex_value(p[2 * i]), low = hex_value(p[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    expect[i] = static_cast<unsigned char>(high << 4 | low);
  }
  p += 2 * digest_size;
  if (p[0] != ' ' || p[1] != ' ') return false;
  p += 2;
  name = p;
  if (!escaped) return true;

  char *out = p;
  for (; p < end; p++) {
    if (*p != '\\') {
      *out++ = *p;
    } else if (p + 1 < end && (p[1] == '\\' || p[1] == 'n')) {
      *out++ = p[1] == 'n' ? '\n' : '\\';
      p++;
    } else {
      return false;
    }
  }
  *out = '\0';
  return true;
}
