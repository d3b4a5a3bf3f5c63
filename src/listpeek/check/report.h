// listpeek check mode: the report of one input file. It gives each error its
// line and column and writes it as NAME:LINE:COLUMN: TEXT (offset OFFSET),
// in the order of the positions: while the grammar has an error still
// undecided that would stand before them (a length prefix or a display
// hint open), lines are held back and then written in order. With
// --max-errors the lines end after that many, with one that counts the
// rest. Positions count per input, from 1; a new line starts after each
// line feed. Line feeds are counted only when a position is needed and at
// the end of each piece of input, so data with few errors costs little
// more than its parse.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "grammar.h"
#include "transport.h"

namespace listpeek::check_stage {

struct position {
  uint64_t line;
  uint64_t column;
};

// The line feeds in [p, p + n), counted in byte lanes that the compiler
// turns into vector compares.
uint64_t count_line_feeds(const unsigned char *p, size_t n);

class input_report {
 public:
  static constexpr bool canonical = false;

  explicit input_report(const char *input_name);

  // The grammar whose errors these are, asked whether an error is still
  // undecided.
  void watch(const checker<input_report> *grammar) { source = grammar; }

  // The piece of input that the checker is about to take.
  void piece(const unsigned char *p, size_t n) {
    buf = p;
    len = n;
  }
  // The checker has taken the whole piece: its line feeds are counted
  // before the buffer is reused.
  void piece_done(void) {
    resolve_marks(base + len);
    sync(base + len);
    base += len;
    len = 0;
  }

  void set_mark(mark_slot slot, uint64_t at) {
    marks[slot].offset = at;
    marks[slot].pending = true;
  }

  void error(uint64_t at, const char *text) {
    resolve_marks(at);
    sync(at);
    emit(at, {line, at - line_start + 1}, text);
  }

  void error_at(mark_slot slot, const char *text) {
    mark &m = marks[slot];
    if (m.pending) resolve_marks(m.offset);
    emit(m.offset, m.at, text);
  }

  void transport_begin(void) { block.begin(); }
  void transport_byte(int c) { block.byte(c); }
  void transport_end(void) { block.end(); }

  // The end of the input: every line held back, and the count of those
  // past --max-errors.
  void finish(void);

 private:
  struct mark {
    uint64_t offset;
    position at;
    bool pending;
  };

  const char *name;
  bool escape_name;
  const checker<input_report> *source = nullptr;
  const unsigned char *buf = nullptr;
  size_t len = 0;
  uint64_t base = 0;        // offset of buf[0]
  uint64_t synced = 0;      // line feeds before this offset are counted
  uint64_t line = 1;        // the line of the byte at `synced`
  uint64_t line_start = 0;  // the offset of that line's first byte
  std::array<mark, MARK_SLOTS> marks{};
  transport_block<input_report> block{this};
  uint64_t written = 0;  // lines of this input, shown or not
  size_t nheld = 0;      // lines held back (report.cpp)

  void sync(uint64_t at);
  void resolve_marks(uint64_t at);
  void emit(uint64_t at, position pos, const char *text);
  void release(void);
  void write(uint64_t at, position pos, const char *text);
};

}  // namespace listpeek::check_stage
