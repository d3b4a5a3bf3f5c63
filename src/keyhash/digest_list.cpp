// The digest-line forms (see digest_list.h): writing a digest line with
// its name, escaped where it must be, reading list lines in bounded
// memory, and parsing each form back.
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

bool is_control(unsigned char b) { return (b >= 0x01 && b <= 0x1f) || b == 0x7f; }

bool in(unsigned char b, unsigned char low, unsigned char high) { return b >= low && b <= high; }

// The length of the well-formed UTF-8 sequence of two or more bytes at p,
// or 0 where none begins; its code point goes to cp.
size_t utf8_sequence(const unsigned char *p, unsigned &cp) {
  size_t n;
  unsigned char low = 0x80, high = 0xbf;  // the second byte's range
  if (in(p[0], 0xc2, 0xdf)) {
    n = 2;
  } else if (in(p[0], 0xe0, 0xef)) {
    n = 3;
    if (p[0] == 0xe0) low = 0xa0;
    if (p[0] == 0xed) high = 0x9f;
  } else if (in(p[0], 0xf0, 0xf4)) {
    n = 4;
    if (p[0] == 0xf0) low = 0x90;
    if (p[0] == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  if (!in(p[1], low, high)) return 0;
  cp = p[0] & (0x7f >> n);
  for (size_t i = 1; i < n; i++) {
    if (!in(p[i], 0x80, 0xbf)) return 0;
    cp = cp << 6 | (p[i] & 0x3f);
  }
  return n;
}

// One character of a name as displayed: its bytes, and whether they are
// shown escaped because a terminal would act on them.  A byte that starts
// no well-formed sequence is a character of its own.
struct character {
  size_t length;
  bool control;
};

character display_character(const char *at) {
  const auto *p = reinterpret_cast<const unsigned char *>(at);
  unsigned cp = 0;
  if (const size_t n = utf8_sequence(p, cp); n > 0)
    return {n, cp <= 0x9f || (cp >= 0x202a && cp <= 0x202e) || (cp >= 0x2066 && cp <= 0x2069)};
  return {1, is_control(p[0]) || in(p[0], 0x80, 0x9f)};
}

bool parse_hex(const char *p, unsigned char (&expect)[digest_size]) {
  for (size_t i = 0; i < digest_size; i++) {
    const int high = hex_value(p[2 * i]), low = hex_value(p[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    expect[i] = static_cast<unsigned char>(high << 4 | low);
  }
  return true;
}

bool starts_with(const char *p, const char *end, const char *word) {
  const size_t n = std::strlen(word);
  return static_cast<size_t>(end - p) >= n && std::memcmp(p, word, n) == 0;
}

// The tag of a tagged line ends where its name's parenthesis begins: " ("
// in the tagged form, "(" in the compact one, whose closing words differ.
struct tag_layout {
  const char *opening, *closing;
};
constexpr tag_layout layouts[] = {{" (", ") = "}, {"(", ")= "}};
constexpr const char *our_tags[] = {"HMAC-SHA256", "HMAC-SHA2-256"};
// A longer word before the parenthesis is taken for no tag.
constexpr size_t longest_tag = 32;

bool tag_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// Whether the line from p to end is a tagged line of some other digest:
// after the name and the closing words, a digest in hex or base64.
bool other_digest(const char *p, const char *end, const char *closing) {
  const size_t n = std::strlen(closing);
  for (const char *at = end - n; at > p; at--) {
    if (std::memcmp(at, closing, n) != 0) continue;
    const char *digits = at + n;
    if (digits == end) return false;
    for (; digits < end; digits++)
      if (!tag_character(*digits) && *digits != '+' && *digits != '/' && *digits != '=')
        return false;
    return true;
  }
  return false;
}

line_kind parse_tagged(char *p, char *end, bool escaped, unsigned char (&expect)[digest_size],
                       const char *&name) {
  char *tag_end = p;
  while (tag_end < end && tag_character(*tag_end)) tag_end++;
  const size_t tag_length = static_cast<size_t>(tag_end - p);
  if (tag_length == 0 || tag_length > longest_tag) return line_kind::not_a_digest;
  for (const tag_layout &layout : layouts) {
    if (!starts_with(tag_end, end, layout.opening)) continue;
    char *const name_start = tag_end + std::strlen(layout.opening);
    bool ours = false;
    for (const char *tag : our_tags)
      ours = ours || (std::strlen(tag) == tag_length && std::memcmp(p, tag, tag_length) == 0);
    if (!ours) {
      if (!other_digest(name_start, end, layout.closing)) return line_kind::not_a_digest;
      *tag_end = '\0';
      name = p;
      return line_kind::other_kind;
    }
    const size_t closing = std::strlen(layout.closing);
    if (end - name_start < static_cast<std::ptrdiff_t>(1 + closing + 2 * digest_size))
      return line_kind::not_a_digest;
    char *const name_end = end - 2 * digest_size - closing;
    if (std::memcmp(name_end, layout.closing, closing) != 0 ||
        !parse_hex(end - 2 * digest_size, expect))
      return line_kind::not_a_digest;
    name = name_start;
    if (!escaped) {
      *name_end = '\0';
      return line_kind::digest;
    }
    return unescape_name(name_start, name_end) ? line_kind::digest : line_kind::not_a_digest;
  }
  return line_kind::not_a_digest;
}

}  // namespace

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

bool needs_escape(const char *name, name_form form) {
  for (const char *p = name; *p != '\0';) {
    if (*p == '\n' || *p == '\r') return true;
    if (form == name_form::list) {
      p++;
      continue;
    }
    const character c = display_character(p);
    if (c.control) return true;
    p += c.length;
  }
  return false;
}

void put_name(std::FILE *out, const char *name, bool escaped, name_form form) {
  if (!escaped) {
    std::fputs(name, out);
    return;
  }
  for (const char *p = name; *p != '\0';) {
    const character c = form == name_form::display ? display_character(p) : character{1, false};
    if (*p == '\\') {
      std::fputs("\\\\", out);
    } else if (*p == '\n') {
      std::fputs("\\n", out);
    } else if (*p == '\r') {
      std::fputs("\\r", out);
    } else if (c.control) {
      for (size_t i = 0; i < c.length; i++)
        std::fprintf(out, "\\x%02x", static_cast<unsigned char>(p[i]));
    } else {
      std::fwrite(p, 1, c.length, out);
    }
    p += c.length;
  }
}

void write_digest_line(std::FILE *out, const unsigned char (&digest)[digest_size],
                       const char *fname, digest_form form) {
  const bool tagged = form == digest_form::tagged;
  if (tagged && fname == nullptr) fname = "-";
  const bool escaped = fname != nullptr && needs_escape(fname, name_form::list);
  if (escaped) std::putc('\\', out);
  if (tagged) {
    std::fputs("HMAC-SHA256 (", out);
    put_name(out, fname, escaped, name_form::list);
    std::fputs(") = ", out);
  }
  // One write of the 64 digits: a printf per byte costs more than the
  // hash of a short file.
  static constexpr char digits[] = "0123456789abcdef";
  char hex[2 * digest_size];
  for (size_t idx = 0; idx < digest_size; idx++) {
    hex[2 * idx] = digits[digest[idx] >> 4];
    hex[2 * idx + 1] = digits[digest[idx] & 15];
  }
  std::fwrite(hex, 1, sizeof hex, out);
  if (!tagged && fname != nullptr) {
    std::fputs("  ", out);
    put_name(out, fname, escaped, name_form::list);
  }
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
  // keyhash writes a CR in a name escaped, so a raw one at the end is
  // part of the line end, of a CR LF list cut short after it too.
  if (line.length > 0 && line.text[line.length - 1] == '\r') line.length--;
  line.text[line.length] = '\0';
  return line_status::line;
}

line_kind parse_list_line(char *line, size_t len, unsigned char (&expect)[digest_size],
                          const char *&name) {
  if (len == 0 || line[0] == '#') return line_kind::skipped;
  if (std::memchr(line, '\0', len) != nullptr) return line_kind::not_a_digest;
  char *const end = line + len;
  const bool escaped = line[0] == '\\';
  char *p = escaped ? line + 1 : line;
  if (end - p < static_cast<std::ptrdiff_t>(2 * digest_size + 3) || !parse_hex(p, expect))
    return parse_tagged(p, end, escaped, expect, name);
  p += 2 * digest_size;
  // Two spaces, or a space and the binary-mode marker: the digest is the
  // same in either mode.
  if (p[0] != ' ' || (p[1] != ' ' && p[1] != '*')) return line_kind::not_a_digest;
  p += 2;
  name = p;
  if (!escaped) return line_kind::digest;
  return unescape_name(p, end) ? line_kind::digest : line_kind::not_a_digest;
}
