// The digest-line form that keyhash writes and its check mode reads back:
// 64 hex digits, two spaces and the name, the whole line led by a
// backslash when the name is written escaped.
#pragma once

#include <cstddef>

constexpr size_t digest_size = 32;

// A name with a line feed cannot stand as it is on a line of its own.
bool needs_escape(const char *name);

// Writes name to standard output, escaped or exactly as it is.
void put_name(const char *name, bool escaped);

// The text form: the digest in hex, then two spaces and the name, or
// nothing more for standard input (a null fname).
void print_digest_line(const unsigned char (&digest)[digest_size], const char *fname);

// Reads one line of a list, its line feed removed.  An escaped name is
// decoded in place.  Returns false for a line in any other form, the digest
// line of standard input (no name) included.
bool parse_digest_line(char *line, size_t len, unsigned char (&expect)[digest_size],
                       const char *&name);
