// libFuzzer target: keyhash's digest-list reader and writer.
//
// Input: one mode byte, then bytes.  As a list (the bytes repeated one to
// eight times, as the low three bits of the mode say, so that lines longer
// than the reader's buffer are reached), every line the reader hands out
// fits its one fixed buffer, is terminated, and a parsed name is no longer
// than its line.  Every name that parses and fits PATH_MAX, and the bytes
// themselves taken as a name (up to the first NUL, at most PATH_MAX), are
// written as keyhash writes them, in a digest line of either form and in
// the displayed form of results, and must read back to the same name and
// digest; the displayed form holds no control byte, C1 control or
// bidirectional override.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include <locale.h>

#include "digest_list.h"

namespace {

void check(bool ok, const char *what) {
  if (!ok) {
    std::fprintf(stderr, "keyhash_list_fuzz: %s\n", what);
    std::abort();
  }
}

// What f (an open_memstream) was given, as a string; closes it.
std::string contents(std::FILE *f, char *&buffer, size_t &size) {
  std::fclose(f);
  std::string s(buffer, size);
  std::free(buffer);
  return s;
}

// Reads the one line of text back: its digest and name.
void read_back(const std::string &text, const std::string &name,
               const unsigned char (&digest)[digest_size]) {
  std::FILE *in = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
  check(in != nullptr, "fmemopen");
  static list_line line;
  check(read_list_line(in, line) == line_status::line, "a written line does not read back");
  unsigned char expect[digest_size];
  const char *parsed = nullptr;
  check(parse_list_line(line.text, line.length, expect, parsed) == line_kind::digest,
        "a written line is malformed");
  check(std::string(parsed) == name, "a written name reads back changed");
  check(std::memcmp(expect, digest, digest_size) == 0, "a written digest reads back changed");
  check(read_list_line(in, line) == line_status::end, "a written line reads back as more");
  std::fclose(in);
}

// Whether text holds what a terminal acts on: a control byte, a C1
// control raw or encoded, or a bidirectional override or isolate, as the
// C library's UTF-8 decoder reads it.
bool paints(const std::string &text) {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  check(utf8 != nullptr, "no C.UTF-8 locale");
  const locale_t before = uselocale(utf8);
  bool found = false;
  std::mbstate_t state{};
  for (size_t i = 0; i < text.size() && !found;) {
    wchar_t wc = 0;
    const size_t n = std::mbrtowc(&wc, text.data() + i, text.size() - i, &state);
    unsigned cp;
    if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) {
      state = {};
      cp = static_cast<unsigned char>(text[i]);
      i++;
    } else {
      cp = static_cast<unsigned>(wc);
      i += n == 0 ? 1 : n;
    }
    found = cp < 0x20 || (cp >= 0x7f && cp <= 0x9f) || (cp >= 0x202a && cp <= 0x202e) ||
            (cp >= 0x2066 && cp <= 0x2069);
  }
  uselocale(before);
  return found;
}

// Writes name in a digest line of each form and in the displayed form,
// and reads them back.
void round_trip(const std::string &name, const unsigned char (&digest)[digest_size]) {
  char *buffer = nullptr;
  size_t size = 0;
  std::FILE *out;
  for (const digest_form form : {digest_form::text, digest_form::tagged}) {
    out = open_memstream(&buffer, &size);
    write_digest_line(out, digest, name.c_str(), form);
    const std::string listed = contents(out, buffer, size);
    read_back(listed, name, digest);
    for (const char c : listed.substr(0, listed.size() - 1))
      check(c != '\n' && c != '\r', "a digest line holds a line end");
  }

  out = open_memstream(&buffer, &size);
  const bool escaped = needs_escape(name.c_str(), name_form::display);
  put_name(out, name.c_str(), escaped, name_form::display);
  const std::string shown = contents(out, buffer, size);
  check(!paints(shown), "a displayed name holds a control character");
  // The displayed form, as the name of an escaped line, reads back too.
  std::string line = "\\";
  for (const unsigned char d : digest) {
    const char digits[] = "0123456789abcdef";
    line += digits[d >> 4];
    line += digits[d & 15];
  }
  if (escaped) read_back(line + "  " + shown + "\n", name, digest);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const int repeats = (data[0] & 7) + 1;
  const std::string bytes(reinterpret_cast<const char *>(data + 1), size - 1);
  std::string list;
  for (int i = 0; i < repeats; i++) list += bytes;

  unsigned char digest[digest_size];
  for (size_t i = 0; i < digest_size; i++) digest[i] = static_cast<unsigned char>(i * 37 + size);

  std::FILE *in = fmemopen(list.empty() ? nullptr : list.data(), list.size(), "r");
  if (in != nullptr) {
    static list_line line;
    size_t lines = 0;
    for (line_status s; (s = read_list_line(in, line)) != line_status::end; lines++) {
      check(s != line_status::error, "a read from memory failed");
      check(lines <= list.size(), "more lines than bytes");
      if (s == line_status::too_long) continue;
      check(line.length <= max_list_line, "a line past the buffer");
      check(line.text[line.length] == '\0', "a line without its terminator");
      unsigned char expect[digest_size];
      const char *name = nullptr;
      if (parse_list_line(line.text, line.length, expect, name) != line_kind::digest) continue;
      const size_t name_length = std::strlen(name);
      check(name_length > 0 && name_length <= line.length, "a name longer than its line");
      if (name_length <= PATH_MAX) round_trip(std::string(name, name_length), expect);
    }
    std::fclose(in);
  }

  const std::string name = bytes.substr(0, std::min(bytes.find('\0'), size_t{PATH_MAX}));
  if (!name.empty()) round_trip(name, digest);
  return 0;
}
