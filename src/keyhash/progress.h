// keyhash's progress line: the counters that the hashing threads keep, and
// the one line on a terminal's standard error that shows them.
#pragma once

#include <cstdint>

// Adds n bytes hashed; any thread, at any time, line shown or not.
void progress_add_bytes(std::uint64_t n);
// The bytes hashed so far.
std::uint64_t progress_bytes();

// Shows the line from now on, rewritten ten times a second, when standard
// error is a terminal, and returns whether it does.  The totals start at
// 0; progress_add_total adds to them.
bool progress_start();
void progress_add_total(std::uint64_t files, std::uint64_t bytes);
// Counts one input whose result is out.
void progress_file_done();

// Around every write to a terminal while the line may be shown: hold
// erases the line and keeps it off, release lets it come back.
void progress_hold();
void progress_release();

// Erases the line for good.  Also before exit, when shown.
void progress_stop();

// The line itself, without the cursor moves: "3/10 files, 1.5 MiB of
// 12.0 MiB, 200.0 MiB/s, 0:01 left", cut to width columns (at most 200),
// into out, which holds width + 1 bytes.
void progress_format(char *out, unsigned width, std::uint64_t files_done, std::uint64_t files_total,
                     std::uint64_t bytes_done, std::uint64_t bytes_total, double seconds);
