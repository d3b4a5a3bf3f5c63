// keyhash's named inputs, hashed on several threads and reported in the
// order they were named.  Only a regular file is opened and hashed ahead
// of its turn; anything else (a FIFO, a device, a socket, a directory, a
// name that cannot be opened) is opened and read only when its turn comes,
// exactly as one input after the other would.
#pragma once

#include <cstddef>

#include "digest_list.h"
#include "key.h"
#include "reader.h"

// Gets each input's result at its turn, in order, with the expected digest
// it was added with; returns false to end the run (nothing later is
// reported).
using input_report = bool (*)(void *ctx, const char *name,
                              const unsigned char (&expect)[digest_size],
                              const input_result &result);

// The thread count asked for with --jobs, or 0 for one per CPU; and
// whether --progress asked for the progress line.
struct input_options {
  unsigned jobs = 0;
  bool progress = false;
};

// Reads the number of --jobs: digits for 1 or more, taken as jobs_max
// when larger.  Returns false for anything else.
inline constexpr unsigned jobs_max = 1024;
bool parse_jobs(const char *text, unsigned &jobs);

struct inputs;

// Starts a run of named inputs.  With jobs 1 each input is done at once
// when it is added, one after the other.  Returns null when memory is
// short.
inputs *inputs_start(key_bytes key, const input_options &options, input_report report, void *ctx);

// Adds the input called name (copied) with the digest it should have;
// runs the turns of earlier inputs as room is needed.  Returns false once
// a report has ended the run.  found: a walk of a tree saw a regular file
// there, so it is opened with no stat of its own, as hash_found_file
// does.
bool inputs_add(inputs *q, const char *name, const unsigned char (&expect)[digest_size],
                bool found = false);

// Runs the turns of every input added so far, so that what is written
// next comes after their reports.  Returns false once a report has ended
// the run.
bool inputs_drain(inputs *q);

// Reports what is left, ends the threads and frees the run.  Returns false
// when a report ended it.
bool inputs_finish(inputs *q);

// Counts the count inputs at names, still to be added, into the progress
// line's totals from the start, when the line is shown, and tells the
// workers how many are coming, so that a few long files are spread over
// as many of them as they can keep busy.
void inputs_expect(inputs *q, char *const *names, size_t count);
