// listpeek: check mode (--check), which checks each input against the
// grammar and lists its errors as NAME:LINE:COLUMN: TEXT (offset OFFSET)
// instead of dumping it.
#pragma once

#include <cstdint>
#include <cstdio>

namespace listpeek {

// Error lines written so far, over all inputs of the run.
extern unsigned long check_errors;

// The state of a fresh run: no errors written.
void check_reset(void);

// Checks one input, named `name` in its error lines; 0, or -1 when the input
// could not be read to its end.
int32_t check_file(FILE *fp, const char *name);

}  // namespace listpeek
