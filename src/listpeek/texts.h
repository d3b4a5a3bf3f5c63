// listpeek: the fixed texts of the command line (version block, help text,
// short usage text), written by cli.cpp and expected by the tests.
#pragma once

namespace listpeek {

// Adjacent literals join at compile time, so VORNKIT_VERSION must be a macro that expands to a
// string literal and is defined before this header is read, as nothing is included here. A
// variable in its place would not compile.
inline constexpr char version_text[] =
    "listpeek (Vornkit) " VORNKIT_VERSION
    "\n"
    "Copyright (C) 2026 The Vornkit developers.\n"
    "This is free software, released under the MIT License; see the file LICENSE.\n"
    "There is NO WARRANTY, to the extent permitted by law: the software is\n"
    "provided \"as is\", without warranty of any kind.\n";

// Lost output counts as a failure for this text too: with standard output closed, --help ends with
// status 1. The window is counted in bytes but printed in whole lines: --skip 32 --length 16
// covers offsets 32 to 47, and any line holding one of them is shown in full.
inline constexpr char help_text[] =
    "\n"
    "Usage: listpeek [OPTIONS] [file]\n"
    "Debug tool for S-expressions\n"
    "\n"
    "  --decimal     Print offsets using decimal notation\n"
    "  --assume-hex  Assume input is a hex dump\n"
    "  --advanced    Print file in advanced format\n"
    "  --verbose     Show what we are doing\n"
    "  --skip N      Print the dump from the line that holds byte N on\n"
    "  --length N    Print it only up to the line that holds the Nth byte from there\n"
    "                (N in decimal, or in hex after 0x; also --skip=N, --length=N)\n"
    "  --check       Only list the errors, as FILE:LINE:COLUMN: TEXT\n"
    "  --max-errors N\n"
    "                With --check, list at most N errors of each file\n"
    "  --version     Print version of the program and exit\n"
    "  --help        Display this help and exit\n"
    "\n"
    "Please report bugs to <bugs@vornkit.org>.\n";

// The seven leading spaces match the width of "usage: ", which keeps the second line aligned under
// the program name.
inline constexpr char usage_text[] =
    "usage: listpeek [OPTIONS] NBYTES\n"
    "       (use --help to display options)\n";

}  // namespace listpeek
