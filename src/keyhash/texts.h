// keyhash's fixed texts: the version and the help, as the program prints
// them; the tests compare the output with these.
#pragma once

// Holds the program's fixed output as compile-time character arrays, with no code that runs.
// Adjacent literals are joined by the compiler with nothing between them, so each printed line
// carries its own \n, the last one included. VORNKIT_VERSION takes part in that joining: it must
// be a macro that expands to a string literal, defined before this point, or the array does not
// compile. Being constexpr at namespace scope, each array has internal linkage, so several sources
// can include this header without clashing definitions. sizeof counts the terminating zero, one
// more than the characters to print.
constexpr char version_text[] =
    "keyhash (Vornkit) " VORNKIT_VERSION
    "\n"
    "Copyright (C) 2026 The Vornkit developers.\n"
    "This is free software, released under the MIT License; see the file LICENSE.\n"
    "There is NO WARRANTY, to the extent permitted by law: the software is\n"
    "provided \"as is\", without warranty of any kind.\n";

// Descriptions start after 21 characters, and continuation lines are indented by the same 21
// spaces. The longest entry, --files0-from LIST, sets that width: 2 spaces of indent, 18
// characters and 1 space. A longer option would mean moving the whole column.
constexpr char help_text[] =
    "Usage: keyhash [OPTIONS] KEY [FILE]...\n"
    "  or:  keyhash [OPTIONS] --key-file KEYFILE [FILE]...\n"
    "Print the HMAC-SHA256 of each FILE, or of standard input, under the key.\n"
    "With --check, each FILE is a list of digests to check instead: lines as\n"
    "keyhash writes them, with a binary-mode marker (HEX *FILE), or tagged.\n"
    "\n"
    "  --binary           Write each digest as its 32 raw bytes\n"
    "  --tag              Write each digest line as HMAC-SHA256 (FILE) = HEX\n"
    "  --key-file FILE    Take the key from FILE: all its bytes, a last newline too\n"
    "                     (also --key-file=FILE; an empty FILE is refused)\n"
    "  --keep-going       Go on past a FILE that cannot be read; the status tells\n"
    "  --recursive        Hash every regular file under each directory FILE, each\n"
    "                     directory's entries in byte order; links are followed\n"
    "                     only when named\n"
    "  --files-from LIST  Hash the files named in LIST, one a line, escaped as in\n"
    "                     a digest list (- for standard input; also =LIST)\n"
    "  --files0-from LIST The same with each name ended by a NUL byte\n"
    "  --check            Check the files named in the digest lists\n"
    "  --ignore-missing   With --check, skip listed files that do not exist\n"
    "  --quiet            With --check, leave out the OK lines\n"
    "  --status           With --check, print nothing; the exit status tells\n"
    "  --strict           With --check, taken as given: a line in no digest form\n"
    "                     is always named, and fails the check\n"
    "  --warn             With --check, taken as given, as --strict\n"
    "  --jobs N           Hash N files at once (default: one per CPU)\n"
    "  --progress         Show progress on standard error when it is a terminal\n"
    "  --version          Print version of the program and exit\n"
    "  --help, -h         Display this help and exit\n"
    "  --                 End the options: the next argument is the key or a FILE\n"
    "\n"
    "With --files-from or --files0-from no FILE is named: the names come from LIST.\n"
    "The first argument that is not an option is the KEY.  A KEY that begins\n"
    "with a dash and a letter is taken with a warning: put -- before it.\n";
