// listpeek: the window of an aimed dump (--skip, --length): which dump lines
// it prints, and when the input may end.
//
// An aimed dump prints the dump lines that hold bytes of the window, each
// with the cursor, control and error lines under it, so that its output is
// the whole dump cut down by lines. A dump line of blank columns belongs to
// the byte that its cursor marks, the last one shown before it. The scanner
// still reads from the start, since every byte's meaning depends on the bytes
// before it; once no later byte can print a line of the window, the input
// ends and the inputs after it are not read.
#pragma once

#include <cstdint>

namespace listpeek {

// Whether --skip or --length aims the dump at a window.
bool dump_aimed(void);

// The offset past the window, at most 2^64-1.
uint64_t window_end(void);

// Whether the dump line of `n` bytes shown from offset `off` is in the
// window.
bool line_in_window(uint64_t off, uint64_t n);

// Whether the window is behind the dump: no later byte or input can print a
// line of it. Always true for an empty window, never for a dump not aimed.
bool window_past(void);

}  // namespace listpeek
