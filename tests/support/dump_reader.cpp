/*
 * Takes a captured dump apart line by line and checks it against the fixed layout. A dump line
 * adds its bytes and leaves a LineInfo behind; the cursor line under it needs that record to work
 * out which byte the caret marks, so lines are read in order. Departures from the layout are
 * collected as faults, and reading carries on after them.
 */
#include "dump_reader.h"

#include <cstdlib>
#include <sstream>

namespace vornkit::test {

namespace {

constexpr int kHexArea = 49;  // 16 columns of three characters and the gap before column 8

// Start of a column's cell within the hex area. Column 7 starts at 21 and column 8 at 25, one
// further because of the gap; a cell is a blank followed by two digits.
int column_position(int column) { return 3 * column + (column >= 8 ? 1 : 0); }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A bar counts as unprintable here: with it shown as a dot, the bars in a dump line are just the
// two around the text column.
bool shows_as_itself(unsigned char b) { return b >= 0x20 && b <= 0x7e && b != '|'; }

struct LineInfo {
  uint64_t offset = 0;
  int used = 0;          // columns in use (text column length)
  int first_shown = -1;  // first column shown in hex, -1 if none
  int field = 9;         // width of the offset field, its space included
};

}  // namespace

DumpReading read_dump(const std::string &output, bool decimal, bool no_echo) {
  DumpReading r;
  auto fault = [&](size_t line_no, const std::string &what) {
    r.faults.push_back("line " + std::to_string(line_no + 1) + ": " + what);
  };

  std::vector<std::string> lines;
  {
    size_t start = 0;
    while (start < output.size()) {
      size_t nl = output.find('\n', start);
      if (nl == std::string::npos) {
        r.faults.push_back("output does not end in a newline");
        lines.push_back(output.substr(start));
        break;
      }
      lines.push_back(output.substr(start, nl - start));
      start = nl + 1;
    }
  }

  bool have_line = false;
  LineInfo last;
  uint64_t last_marked = 0;
  bool have_mark = false;
  uint64_t shown = 0;

  for (size_t n = 0; n < lines.size(); ++n) {
    const std::string &line = lines[n];
    const std::string blank9(9, ' ');

    // Tested ahead of the cursor lines because it starts with nine blanks too. A proper error line
    // is consumed together with its cursor line, so one met here stands alone.
    if (line.rfind("          Error: ", 0) == 0) {
      fault(n, "error line without a cursor line");
      continue;
    }

    if (line.rfind(blank9, 0) == 0) {
      // A cursor line under the last dump line.
      if (!have_line) {
        fault(n, "cursor line before any dump line");
        continue;
      }
      size_t caret = line.find('^');
      if (caret == std::string::npos || caret < 10) {
        fault(n, "cursor line without a caret");
        continue;
      }
      const int marked = last.used - 1;
      // The added 1 steps over the blank that opens each cell: with a field of 9, column 0 puts
      // the caret at 10 and column 8 at 35.
      if (static_cast<int>(caret) != last.field + column_position(marked) + 1)
        fault(n, "caret not under the last used column");
      if (line.find_first_not_of(' ') != caret) fault(n, "junk before the caret");
      uint64_t offset;
      // A dump line without hex bytes has its mark on a byte shown earlier, so the offset of the
      // previous mark is used again.
      if (last.first_shown < 0) {
        if (!have_mark) fault(n, "blank line marked with no earlier mark");
        offset = last_marked;
      } else {
        // The printed offset belongs to the first shown column. With offset 5, first shown column
        // 5 and eight columns in use, the mark is on 5 + (7 - 5) = 7.
        offset = last.offset + static_cast<uint64_t>(marked - last.first_shown);
      }
      last_marked = offset;
      have_mark = true;
      const std::string at = "@" + std::to_string(offset);

      size_t second = line.find('^', caret + 1);
      if (second != std::string::npos) {
        // Error: the caret in the text column, then the error line.
        if (static_cast<int>(second) != last.field + kHexArea + 3 + marked)
          fault(n, "second caret not under the text column");
        if (line.size() != second + 1) fault(n, "error cursor line runs on");
        if (n + 1 >= lines.size() || lines[n + 1].rfind("          Error: ", 0) != 0) {
          fault(n, "error cursor without its error line");
          continue;
        }
        // Drops the 17 characters of the indent and "Error: ". The ++n below keeps the error line
        // from being read again as a stray one.
        r.events.push_back("!" + lines[n + 1].substr(17) + at);
        ++n;
      } else {
        if (line.size() < caret + 3 || line[caret + 1] != ' ')
          fault(n, "control line without its word");
        r.events.push_back(line.substr(caret + 2) + at);
      }
      continue;
    }

    // A dump line, possibly preceded by echoed token characters. Echoed
    // characters never include '|', so the first bar opens the text column.
    size_t bar = line.find('|');
    if (bar == std::string::npos || bar < static_cast<size_t>(9 + kHexArea + 2) ||
        line.back() != '|' || line.size() < bar + 2) {
      fault(n, "not a dump line: \"" + line + "\"");
      continue;
    }
    const size_t hex_start = bar - 2 - kHexArea;
    // Echoed characters may end in digits, so without a hint the offset
    // field is taken to be the usual eight digits.
    const size_t off_start = no_echo ? 0 : hex_start - 9;
    r.echoed += line.substr(0, off_start);
    const std::string off_text = line.substr(off_start, hex_start - 1 - off_start);
    if (line[hex_start - 1] != ' ' || line.compare(bar - 2, 2, "  ") != 0)
      fault(n, "bad separators");
    char *end = nullptr;
    LineInfo info;
    info.field = static_cast<int>(hex_start - off_start);
    info.offset = std::strtoull(off_text.c_str(), &end, decimal ? 10 : 16);
    if (end != off_text.c_str() + off_text.size()) fault(n, "bad offset field");
    // An offset equals the number of bytes shown on the lines before it, so a skipped or repeated
    // byte surfaces at the next dump line.
    if (info.offset != shown)
      fault(n, "offset " + off_text + " but " + std::to_string(shown) + " bytes shown");
    const std::string text = line.substr(bar + 1, line.size() - bar - 2);
    info.used = static_cast<int>(text.size());
    if (info.used < 1 || info.used > 16) fault(n, "text column of bad width");

    for (int col = 0; col < 16; ++col) {
      const size_t p = hex_start + static_cast<size_t>(column_position(col));
      if (col == 8 && line[p - 1] != ' ') fault(n, "no gap before column 8");
      const std::string cell = line.substr(p, 3);
      if (cell == "   ") {
        // Blank cells are accepted ahead of the first shown byte, where earlier lines have already
        // used the columns, but not after it.
        if (col < info.used && info.first_shown >= 0) fault(n, "blank column after a shown one");
        if (col < info.used && text[static_cast<size_t>(col)] != ' ')
          fault(n, "blank column with text");
        continue;
      }
      int hi = hex_value(cell[1]), lo = hex_value(cell[2]);
      if (cell[0] != ' ' || hi < 0 || lo < 0 || col >= info.used) {
        fault(n, "bad hex column " + std::to_string(col));
        continue;
      }
      if (info.first_shown < 0) info.first_shown = col;
      const auto b = static_cast<unsigned char>(hi * 16 + lo);
      const char want = shows_as_itself(b) ? static_cast<char>(b) : '.';
      if (text[static_cast<size_t>(col)] != want) fault(n, "text column does not match byte");
      r.bytes.push_back(static_cast<char>(b));
      ++shown;
    }
    last = info;
    have_line = true;
  }
  return r;
}

}  // namespace vornkit::test
