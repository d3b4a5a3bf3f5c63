// keyhash's walk of a tree (see walk.h), with the C library's fts: by
// path (no change of directory), sorted by a plain byte comparison of the
// entries' names.
#include "names/walk.h"

#include <cerrno>
#include <cstring>

namespace {

int by_bytes(const FTSENT **a, const FTSENT **b) {
  return std::strcmp((*a)->fts_name, (*b)->fts_name);
}

}  // namespace

bool walk_start(tree_walk &walk, const char *root) {
  char *roots[] = {const_cast<char *>(root), nullptr};
  walk.root = root;
  walk.fts = fts_open(roots, FTS_PHYSICAL | FTS_COMFOLLOW | FTS_NOCHDIR, by_bytes);
  // Refused only for want of memory, or for an empty name, which the
  // turn reports as a file that cannot be opened.
  return walk.fts != nullptr || errno != ENOMEM;
}

walk_status walk_next(tree_walk &walk, const char *&name, int &error) {
  if (walk.fts == nullptr) {
    name = walk.root;
    walk.root = nullptr;
    return name != nullptr ? walk_status::file : walk_status::end;
  }
  for (;;) {
    errno = 0;
    const FTSENT *e = fts_read(walk.fts);
    if (e == nullptr) break;
    const bool root = e->fts_level == FTS_ROOTLEVEL;
    name = root ? walk.root : e->fts_path;
    switch (e->fts_info) {
      case FTS_D:
      case FTS_DP:
      case FTS_DC:
        continue;
      case FTS_DNR:
      case FTS_ERR:
        error = e->fts_errno;
        return walk_status::failure;
      case FTS_F:
        return root ? walk_status::file : walk_status::regular;
      case FTS_NS:
        // Inside the tree, a name that went before its type was seen;
        // the root as it stands, for its turn to report.
        if (root) return walk_status::file;
        error = e->fts_errno;
        return walk_status::failure;
      default:
        // The root as it stands (a FIFO say, opened at its turn as an
        // operand is); inside the tree, a link or no regular file.
        if (root) return walk_status::file;
        continue;
    }
  }
  if (errno == 0) return walk_status::end;
  // The walk cannot go on: reported as the root's failure, and over.
  error = errno;
  name = walk.root;
  walk_end(walk);
  walk.root = nullptr;
  return walk_status::failure;
}

void walk_end(tree_walk &walk) {
  if (walk.fts != nullptr) fts_close(walk.fts);
  walk.fts = nullptr;
}
