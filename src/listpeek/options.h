// listpeek: the option flags, set once by the option loop (cli.cpp) and read
// by the reader, the dump and check mode.
#pragma once

#include <cstdint>

namespace listpeek {

extern int verbose;     // print control lines
extern int decimal;     // decimal offsets instead of hexadecimal
extern int assume_hex;  // the input is a hex dump of the bytes
extern int advanced;    // suppress control lines even with --verbose
extern int check;       // no dump: one line per error, with its file, line and column

// Check mode: the lines of each file; past them the errors are only counted.
extern uint64_t max_errors;

// The window of the dump (--skip, --length): only the dump lines that hold
// bytes of [skip_offset, skip_offset + dump_length) are printed.
inline constexpr uint64_t to_the_end = UINT64_MAX;  // dump_length without --length
extern uint64_t skip_offset;
extern uint64_t dump_length;

}  // namespace listpeek
