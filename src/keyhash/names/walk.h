// keyhash's walk of a tree (--recursive): every regular file under a
// directory, each directory's entries in byte order, depth first, so that
// a tree gives the same names in the same order on every machine.
// Symbolic links inside the tree are not followed and FIFOs, devices and
// sockets are left out, none of them opened; the root is followed when it
// is a link.  A root that is no directory is its own one name.
#pragma once

#include <fts.h>

struct tree_walk {
  FTS *fts;
  const char *root;
};

enum class walk_status {
  file,     // a name to hash
  regular,  // a name to hash inside the tree, a regular file as the walk saw it
  failure,  // a directory that cannot be read, or a name whose type cannot be had
  end,      // nothing more under the root
};

// Starts the walk of root; returns false, with errno set, when memory is
// short.
bool walk_start(tree_walk &walk, const char *root);

// The next name under the root, or a failure with its errno; the name
// stays until the next call.
walk_status walk_next(tree_walk &walk, const char *&name, int &error);

void walk_end(tree_walk &walk);
