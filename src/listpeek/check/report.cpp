// listpeek check mode: the report of one input file (report.h).

#include "report.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "../dump.h"
#include "../io.h"
#include "../options.h"
#include "names.h"

namespace listpeek {

unsigned long check_errors;

namespace check_stage {

namespace {

// The lines held back, of one input at a time, in offset order. An input
// with more lines than this inside one undecided item has the rest go out
// as they come; inputs of a few KiB never do.
struct held_line {
  uint64_t offset;
  position at;
  char text[112];
};
std::array<held_line, 4096> held;

char *put_decimal(char *p, uint64_t v) {
  char digits[20];
  size_t n = 0;
  do digits[n++] = static_cast<char>('0' + v % 10);
  while ((v /= 10) != 0);
  while (n) *p++ = digits[--n];
  return p;
}

}  // namespace

uint64_t count_line_feeds(const unsigned char *p, size_t n) {
  uint64_t total = 0;
  while (n > 0) {
    const size_t block = std::min<size_t>(n, 255 * 16);
    unsigned char lanes[16] = {};
    size_t i = 0;
    for (; i + 16 <= block; i += 16)
      for (size_t j = 0; j < 16; ++j)
        lanes[j] = static_cast<unsigned char>(lanes[j] + (p[i + j] == '\n'));
    for (unsigned char lane : lanes) total += lane;
    for (; i < block; ++i) total += p[i] == '\n';
    p += block;
    n -= block;
  }
  return total;
}

input_report::input_report(const char *input_name)
    : name(input_name), escape_name(name_needs_escape(input_name)) {}

// Counts the line feeds up to `at`, which lies in the current piece or just
// past it.
void input_report::sync(uint64_t at) {
  if (at <= synced) return;
  const unsigned char *p = buf + (synced - base);
  const auto n = static_cast<size_t>(at - synced);
  if (const auto *last = static_cast<const unsigned char *>(memrchr(p, '\n', n)); last != nullptr) {
    line += count_line_feeds(p, static_cast<size_t>(last + 1 - p));
    line_start = base + static_cast<uint64_t>(last - buf) + 1;
  }
  synced = at;
}

// Gives every mark up to `at` its position, in order, before the count
// passes it.
void input_report::resolve_marks(uint64_t at) {
  for (;;) {
    mark *next = nullptr;
    for (mark &m : marks)
      if (m.pending && m.offset <= at && (next == nullptr || m.offset < next->offset)) next = &m;
    if (next == nullptr) return;
    sync(next->offset);
    next->at = {line, next->offset - line_start + 1};
    next->pending = false;
  }
}

void input_report::emit(uint64_t at, position pos, const char *text) {
  ++check_errors;
  if (source != nullptr && source->undecided() && nheld < held.size()) {
    // After the lines at the same offset or before it.
    size_t k = nheld;
    for (; k > 0 && held[k - 1].offset > at; --k) held[k] = held[k - 1];
    held[k].offset = at;
    held[k].at = pos;
    std::snprintf(held[k].text, sizeof held[k].text, "%s", text);
    ++nheld;
    return;
  }
  release();
  write(at, pos, text);
}

void input_report::release(void) {
  for (size_t k = 0; k < nheld; ++k) write(held[k].offset, held[k].at, held[k].text);
  nheld = 0;
}

void input_report::finish(void) {
  release();
  if (written <= max_errors) return;
  const uint64_t rest = written - max_errors;
  put_name(name, escape_name, [](const char *p, size_t n) { out_write(p, n); });
  char tail[48];
  char *p = tail;
  *p++ = ':';
  *p++ = ' ';
  p = put_decimal(p, rest);
  const char *more = rest == 1 ? " more error\n" : " more errors\n";
  out_write(tail, static_cast<size_t>(p - tail));
  out_text(more);
}

void input_report::write(uint64_t at, position pos, const char *text) {
  if (++written > max_errors) return;
  put_name(name, escape_name, [](const char *p, size_t n) { out_write(p, n); });
  char head[2 * 20 + 4];
  char *p = head;
  *p++ = ':';
  p = put_decimal(p, pos.line);
  *p++ = ':';
  p = put_decimal(p, pos.column);
  *p++ = ':';
  *p++ = ' ';
  out_write(head, static_cast<size_t>(p - head));
  out_text(text);
  char tail[20 + 12];
  p = tail;
  std::memcpy(p, " (offset ", 9);
  p = put_offset_digits(p + 9, at);
  *p++ = ')';
  *p++ = '\n';
  out_write(tail, static_cast<size_t>(p - tail));
}

}  // namespace check_stage
}  // namespace listpeek
