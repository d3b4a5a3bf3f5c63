// The digest-line form (see digest_list.h): writing a digest line with its
// name, escaped where it must be, reading list lines in bounded memory,
// and parsing one back.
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

bool is_control(char c) {
  const auto b = static_cast<unsigned char>(c);
  return (b >= 0x01 && b <= 0x1f) || b == 0x7f;
}

}  // namespace

bool needs_escape(const char *name, name_form form) {
  for (const char *p = name; *p != '\0'; p++)
    if (*p == '\n' || *p == '\r' || (form == name_form::display && is_control(*p))) return true;
  return false;
}

void put_name(std::FILE *out, const char *name, bool escaped, name_form form) {
  if (!escaped) {
    std::fputs(name, out);
    return;
  }
  for (const char *p = name; *p != '\0'; p++) {
    if (*p == '\\')
      std::fputs("\\\\", out);
    else if (*p == '\n')
      std::fputs("\\n", out);
    else if (*p == '\r')
      std::fputs("\\r", out);
    else if (form == name_form::display && is_control(*p))
      std::fprintf(out, "\\x%02x", static_cast<unsigned char>(*p));
    else
      std::putc(*p, out);
  }
}

void write_digest_line(std::FILE *out, const unsigned char (&digest)[digest_size],
                       const char *fname) {
  const bool escaped = fname != nullptr && needs_escape(fname, name_form::list);
  if (escaped) std::putc('\\', out);
  // One write of the 64 digits: a printf per byte costs more than the
  // hash of a short file.
  static constexpr char digits[] = "0123456789abcdef";
  char hex[2 * digest_size];
  for (size_t idx = 0; idx < digest_size; idx++) {
    hex[2 * idx] = digits[digest[idx] >> 4];
    hex[2 * idx + 1] = digits[digest[idx] & 15];
  }
  std::fwrite(hex, 1, sizeof hex, out);
  if (fname == nullptr) {
    std::putc('\n', out);
    return;
  }
  std::fputs("  ", out);
  put_name(out, fname, escaped, name_form::list);
  std::putc('\n', out);
}

line_status read_list_line(std::FILE *list, list_line &line) {
  line.length = 0;
  bool overflow = false;
  int c;
  while ((c = getc_unlocked(list)) != EOF && c != '\n') {
    if (line.length < max_list_line)
      line.text[line.length++] = static_cast<char>(c);
    else
      overflow = true;
  }
  if (std::ferror(list)) return line_status::error;
  if (c == EOF && line.length == 0 && !overflow) return line_status::end;
  if (overflow) return line_status::too_long;
  if (c == '\n' && line.length > 0 && line.text[line.length - 1] == '\r') line.length--;
  line.text[line.length] = '\0';
  return line_status::line;
}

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
  return !escaped || unescape_name(p, end);
}

bool unescape_name(char *name, char *end) {
  char *out = name;
  for (char *p = name; p < end; p++) {
    if (*p != '\\') {
      *out++ = *p;
      continue;
    }
    const char kind = p + 1 < end ? p[1] : '\0';
    if (kind == '\\' || kind == 'n' || kind == 'r') {
      *out++ = kind == 'n' ? '\n' : kind == 'r' ? '\r' : '\\';
      p++;
    } else if (kind == 'x' && end - p >= 4 && hex_value(p[2]) >= 0 && hex_value(p[3]) >= 0) {
      const int byte = hex_value(p[2]) << 4 | hex_value(p[3]);
      if (byte == 0) return false;  // a name cannot hold a NUL
      *out++ = static_cast<char>(byte);
      p += 3;
    } else {
      return false;
    }
  }
  *out = '\0';
  return true;
}
