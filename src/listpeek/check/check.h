// listpeek: check mode (--check), which checks each input against the
// grammar and lists its errors as NAME:LINE:COLUMN: TEXT (offset OFFSET)
// instead of dumping it. Its stages, each a file of this folder: window.h
// (the classes of 64 bytes at once), base64.h, grammar.h and literals.h
// (every rule, a byte at a time), fast.h (what the grammar need not see byte
// by byte), transport.h, report.h and names.h. The byte classes are the
// scanner's (../byte_classes.h), the texts those of ../error_texts.h.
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

// The diagnostic of an input that cannot be opened, with the name written
// as check mode's lines write it.
void check_cant_open(const char *name, int error);

namespace check_stage {
// Whether the fast stage goes past what it proves well formed (on unless
// built with LISTPEEK_PLAIN_CHECK); off, the grammar takes every byte
// itself. The output is the same either way.
extern bool fast_stage;
}  // namespace check_stage

}  // namespace listpeek
