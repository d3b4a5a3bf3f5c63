// The digest lines that keyhash writes and its check mode reads back, in
// their two written forms: 64 hex digits, two spaces and the name, or the
// tagged form "HMAC-SHA256 (NAME) = HEX"; either led by a backslash when
// the name is written escaped.  Check mode also reads the forms other
// tools write for the same digests.  And the escaped form of names in
// results and messages.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdio>

constexpr size_t digest_size = 32;

// The longest line a digest line can be: a leading backslash, the words of
// the longest form around the name ("HMAC-SHA256 (" and ") = "), 64 hex
// digits, a name of PATH_MAX bytes each escaped in four ("\x1b"), and a
// carriage return.  A list line is held in a buffer of this size; anything
// longer is no digest line.
constexpr size_t max_list_line = 1 + 17 + 2 * digest_size + 4 * PATH_MAX + 1;

// How a name is written.  A name with a line feed or a carriage return
// cannot stand as it is on a line of its own, in a list or on a terminal;
// a name with any other control character could forge what a terminal
// shows.  Escaped, the line is led by a backslash and the name has "\\"
// for a backslash, "\n" for a line feed, "\r" for a carriage return and,
// in the displayed form only, "\xHH" for each byte of every other control
// character: 0x01 to 0x1f and 0x7f; the C1 controls, raw (0x80 to 0x9f
// outside a UTF-8 sequence) or encoded (U+0080 to U+009F); and the
// bidirectional overrides and isolates (U+202A to U+202E, U+2066 to
// U+2069).  The list form keeps those raw, so that lists stay what other
// tools read.
enum class name_form { list, display };

// Whether the name is written escaped in that form.
bool needs_escape(const char *name, name_form form);

// Writes the name to out, in its escaped form when escaped is set.
void put_name(std::FILE *out, const char *name, bool escaped, name_form form);

// How digests are written: the text form, the tagged form, raw bytes.
enum class digest_form { text, tagged, binary };

// A digest line in the text form (the digest in hex, then two spaces and
// the name, or nothing more for standard input: a null fname) or the
// tagged form (standard input named "-").
void write_digest_line(std::FILE *out, const unsigned char (&digest)[digest_size],
                       const char *fname, digest_form form);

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

// Reads the next line of list.  A line that ends in CR LF, or a last line
// that ends in a CR alone, is read as if it ended in LF; a last line
// without a line feed counts as a line.
line_status read_list_line(std::FILE *list, list_line &line);

// What a line of a list is.
enum class line_kind {
  digest,       // a digest line: the expected digest, and the file's name
  skipped,      // an empty line, or a comment (a line that begins with '#')
  other_kind,   // a tagged line of another kind of digest, named by name
  not_a_digest  // anything else, the line of standard input (no name) too
};

// Parses a line in any of the forms check mode reads: keyhash's own
// ("HEX  NAME"), with the binary-mode marker ("HEX *NAME"), the tagged
// forms ("HMAC-SHA256 (NAME) = HEX", and "HMAC-SHA2-256(NAME)= HEX" or
// "HMAC-SHA256(NAME)= HEX"), each led by a backslash when its name is
// escaped.  In the tagged forms the name ends at the last ") = " (or
// ")= ") before the 64 digits at the end of the line.  name points into
// the line, decoded in place and zero-terminated; a name that holds a NUL
// byte makes no digest line.
line_kind parse_list_line(char *line, size_t len, unsigned char (&expect)[digest_size],
                          const char *&name);

// Decodes in place the escaped name from name up to end ("\\", "\n", "\r"
// and "\xHH", the forms a list may hold) and zero-terminates it.  Returns
// false when it holds any other backslash or a "\x00".
bool unescape_name(char *name, char *end);
