// keyhash's lists of names to hash (--files-from, --files0-from), read as
// they come in, in bounded memory: one name a line, in the form digest
// lines give their names (a line led by a backslash holds the name
// escaped), or names each ended by a NUL byte, as find -print0 writes
// them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "digest_list.h"

enum class list_form { lines, nul };

struct name_list {
  int fd;
  list_form form;
  bool may_wait;          // a pipe or a terminal: the next name may be a while coming
  bool ended;             // the last read found the end
  size_t start, end;      // the bytes of buffer not yet taken
  std::uintmax_t number;  // of the name last read, from 1
  unsigned char buffer[64 * 1024];
  char name[max_list_line + 1];
};

enum class name_status {
  name,       // a name was read
  malformed,  // a line whose escapes are not the list form's, or that holds a NUL
  too_long,   // a name longer than any digest line holds, dropped as read
  end,        // the list has ended
  error,      // a read failed (errno is set)
};

// Opens the list at path, standard input for "-"; returns false, with
// errno set, when it cannot be opened.
bool name_list_open(name_list &list, const char *path, list_form form);

// Closes the list, unless it is standard input.
void name_list_close(name_list &list);

// Reads the next name, which stays in list until the next call.  A list that may keep the run
// waiting calls before_wait(ctx) before it waits for more of it: the
// moment to push out the results so far.  A last name without its line
// feed or NUL counts as a name.
name_status name_list_next(name_list &list, const char *&name, void (*before_wait)(void *),
                           void *ctx);
