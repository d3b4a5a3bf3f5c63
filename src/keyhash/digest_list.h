// The digest-line form that keyhash writes and its check mode reads back:
// 64 hex digits, two spaces and the name, the whole line led by a
// backslash when the name is written escaped; and the escaped form of
// names in results and messages.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdio>

constexpr size_t digest_size = 32;

// The longest line a digest line can be: a leading backslash, 64 hex
// digits, two spaces, a name of PATH_MAX bytes each escaped in four
// ("\x1b"), and the CR of a CR LF line end.  A list line is held in a
// buffer of this size; anything longer is no digest line.
constexpr size_t max_list_line = 1 + 2 * digest_size + 2 + 4 * PATH_MAX + 1;

// How a name is written.  A name with a line feed or a carriage return
// cannot stand as it is on a line of its own, in a list or on a terminal;
// a name with any other control byte could forge what a terminal shows.
// Escaped, the line is led by a backslash and the name has "\\" for a
// backslash, "\n" for a line feed, "\r" for a carriage return and, in the
// displayed form only, "\xHH" for every other control byte (0x01 to 0x1f,
// 0x7f).  The list form keeps those raw, so that lists stay what other
// tools read.
enum class name_form { list, display };

// Whether the name is written escaped in that form.
bool needs_escape(const char *name, name_form form);

// Writes the name to out, in its escaped form when escaped is set.
void put_name(std::FILE *out, const char *name, bool escaped, name_form form);

// The text form: the digest in hex, then two spaces and the name, or
// nothing more for standard input (a null fname).
void write_digest_line(std::FILE *out, const unsigned char (&digest)[digest_size],
                       const char *fname);

// One line of a list as read, its line end removed.
struct list_line {
  char text[max_list_line + 1];
  size_t length;
};

enum class line_status {
  line,      // a line is in the buffer
  too_long,  // a line longer than any digest line went by, dropped as read
  end,       // the list has ended
  error,     // a read failed (errno is set)
};

// Reads the next line of list.  A line that ends in CR LF is read as if it
// ended in LF; a last line without a line feed counts as a line.
line_status read_list_line(std::FILE *list, list_line &line);

// Parses a line: the expected digest, and the name (decoded in place when
// escaped, and then zero-terminated).  Returns false for a line in any
// other form, the digest line of standard input (no name) included.
bool parse_digest_line(char *line, size_t len, unsigned char (&expect)[digest_size],
                       const char *&name);

// Decodes in place the escaped name from name up to end ("\\", "\n", "\r"
// and "\xHH", the forms a list may hold) and zero-terminates it.  Returns
// false when it holds any other backslash or a "\x00".
bool unescape_name(char *name, char *end);
