// What the listpeek fuzz targets share: the run of the program in-process
// on inputs given as memory files, read(2) in pieces of a limited size, an
// independent decoder of hex input, and the check of what check mode
// writes.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "error_texts.h"
#include "io.h"
#include "listpeek_in_process.h"

namespace listpeek_fuzz {

using vornkit::test::InProcessRun;

[[noreturn]] inline void fail(const std::string &what, const std::string &output) {
  std::fprintf(stderr, "listpeek fuzz: %s\n--- output ---\n%s--- end ---\n", what.c_str(),
               output.c_str());
  std::abort();
}

// Largest piece one read(2) of the program may return; 0 means no limit.
// Pipes and terminals hand out short pieces, so the reader must not depend
// on whole buffers.
inline size_t read_limit;

inline ssize_t limited_read(int fd, void *buf, size_t count) {
  if (read_limit != 0 && count > read_limit) count = read_limit;
  return ::read(fd, buf, count);
}

// The limit that two bits of a mode byte pick, raised for long inputs so
// that no run takes more than some 200 reads.
inline void pick_read_limit(unsigned bits, size_t input_size) {
  static constexpr size_t limits[] = {0, 1, 5, 67};
  read_limit = limits[bits & 3];
  if (read_limit != 0 && read_limit < input_size / 200) read_limit = input_size / 200;
  listpeek::input_set_read(limited_read);
}

// The inputs of one run, as memory files, given on the command line or
// (the first one) on standard input.
struct Inputs {
  std::vector<std::string> bytes;
  std::vector<int> fds;
  std::vector<std::string> names;
  bool on_stdin;

  Inputs(std::vector<std::string> texts, bool stdin_input) : bytes(std::move(texts)) {
    on_stdin = stdin_input;
    for (const auto &text : bytes) fds.push_back(vornkit::test::memfd_holding(text));
    if (on_stdin) {
      names = {"-"};
    } else {
      for (int fd : fds) names.push_back("/proc/self/fd/" + std::to_string(fd));
    }
  }
  ~Inputs() {
    for (int fd : fds) close(fd);
  }
  Inputs(const Inputs &) = delete;
  Inputs &operator=(const Inputs &) = delete;

  InProcessRun run(std::vector<std::string> args) const {
    if (on_stdin) {
      lseek(fds[0], 0, SEEK_SET);
      return vornkit::test::run_listpeek_in_process(args, fds[0]);
    }
    args.insert(args.end(), names.begin(), names.end());
    return vornkit::test::run_listpeek_in_process(args);
  }
};

// An independent decoder of the hex input: the bytes of the leading
// well-formed pairs and the message that ends them, if any.
struct HexDecoding {
  std::string bytes;
  std::string message;
};

inline HexDecoding decode_hex(const std::string &text) {
  auto space = [](char ch) { return ch == ' ' || ch == '\n' || ch == '\r' || ch == '\t'; };
  auto value = [](char ch) {
    const char *digits = "0123456789abcdef";
    const char lower = (ch >= 'A' && ch <= 'F') ? static_cast<char>(ch - 'A' + 'a') : ch;
    const char *p = ch != '\0' ? std::strchr(digits, lower) : nullptr;
    return p != nullptr ? static_cast<int>(p - digits) : -1;
  };
  HexDecoding d;
  size_t i = 0;
  for (;;) {
    while (i < text.size() && space(text[i])) ++i;
    if (i == text.size()) return d;
    const int hi = value(text[i++]);
    if (hi < 0) {
      d.message = "listpeek: non hex-digit encountered\n\n";
      return d;
    }
    while (i < text.size() && space(text[i])) ++i;
    if (i == text.size()) {
      d.message = "listpeek: error reading second hex nibble\n\n";
      return d;
    }
    const int lo = value(text[i++]);
    if (lo < 0) {
      d.message = "listpeek: second hex nibble is not a hex-digit\n\n";
      return d;
    }
    d.bytes.push_back(static_cast<char>(hi * 16 + lo));
  }
}

// Whether `t` is a text of the table that `mode` writes; a format matches
// any line that starts with its part before the number. Checked for every
// line, so by its first byte before any comparison.
inline bool is_error_text(const std::string &t, listpeek::reported_by mode) {
  if (t.empty()) return false;
  for (const listpeek::error_entry &e : listpeek::error_table) {
    if (e.text[0] != t[0] || (e.by != mode && e.by != listpeek::reported_by::both)) continue;
    const char *percent = std::strchr(e.text, '%');
    if (percent == nullptr ? t == e.text
                           : t.compare(0, static_cast<size_t>(percent - e.text), e.text,
                                       static_cast<size_t>(percent - e.text)) == 0)
      return true;
  }
  return false;
}

}  // namespace listpeek_fuzz
