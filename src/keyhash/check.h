// keyhash's check mode: each list of digest lines read back, each file it
// names hashed again and compared, the results and the closing counts.
// Every list and every file in it is tried whatever went wrong before.
#pragma once

#include <cstdint>

#include "inputs.h"
#include "key.h"

struct checker {
  key_bytes key;
  int quiet;           // leave out the OK lines
  int status_only;     // print nothing at all
  int ignore_missing;  // skip listed files that do not exist
  input_options inputs;
  std::uintmax_t malformed = 0, unreadable = 0, mismatched = 0;
  std::uintmax_t compared = 0;  // files whose digests were compared
  int list_failed = 0;          // a list could not be read, or held no digest line
};

// Checks every list named (argc of them at argv), or the one on standard
// input when there is none, and returns the exit status.
int run_check(checker &ck, int argc, char **argv);
