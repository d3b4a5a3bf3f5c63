// keyhash's messages: the program name they start with, the writing of a
// message on standard error, the fatal exits, the short usage text, and
// the check that what went to standard output got there.
#pragma once

// The name of the program in every message: the last component of argv[0].
extern const char *pgm;

// A message on standard error.  Standard output goes out first, so that
// with both streams on one file the lines already printed stand ahead of
// the message.
[[gnu::format(printf, 1, 2)]] void message(const char *format, ...);

// Ends the run with a message on standard error.
[[noreturn, gnu::format(printf, 2, 3)]] void fail(int status, const char *format, ...);

// Ends the run with the short usage text, status 1.
[[noreturn]] void usage();

// A digest that did not reach its destination must not end in status 0:
// ends the run with the write message when standard output has failed.
void check_output();
