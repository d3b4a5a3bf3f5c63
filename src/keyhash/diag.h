// keyhash's messages: the program name they start with, the writing of a
// message on standard error, names shown in them so that they cannot
// forge what a terminal shows, the fatal exits, the usage texts, and the
// check that what went to standard output got there.
#pragma once

// The name of the program in every message: the last component of argv[0].
extern const char *pgm;

// A message on standard error.  Standard output goes out first, so that
// with both streams on one file the lines already printed stand ahead of
// the message.
[[gnu::format(printf, 1, 2)]] void message(const char *format, ...);

// "PGM: BEFORE`NAME'AFTER" on standard error, AFTER formatted with the
// arguments.  A name with a control byte is written in its escaped form,
// the line led by a backslash.
[[gnu::format(printf, 3, 4)]] void name_message(const char *before, const char *name,
                                                const char *after, ...);

// Ends the run with a message on standard error.
[[noreturn, gnu::format(printf, 2, 3)]] void fail(int status, const char *format, ...);

// Ends the run with status 1 after a message about a name.
[[noreturn, gnu::format(printf, 3, 4)]] void name_fail(const char *before, const char *name,
                                                       const char *after, ...);

// Ends the run with the short usage text, status 1.
[[noreturn]] void usage();

// Ends the run with "PGM: WHAT" and then the short usage text, status 1.
[[noreturn]] void wrong_usage(const char *what);

// A digest that did not reach its destination must not end in status 0:
// pushes out what standard output holds, and ends the run with the write
// message when it has failed.
void check_output();

// The same without pushing anything out: ends the run when a write of
// standard output has already failed.  Lines then leave in full buffers,
// and the run stops within a buffer of the first lost one.
void check_output_so_far();
