// keyhash's known-answer self-test of the HMAC-SHA256 operations against
// RFC 4231, and the table it runs.
#pragma once

#include <cstddef>

// One case of the test: the key and the data as zero-terminated byte
// strings (their lengths are taken with strlen), the HMAC-SHA256 expected.
// A record with a null desc ends a table.
struct selftest_record {
  const char *desc;
  const char *data;
  const char *key;
  unsigned char expect[32];
};

// The six RFC 4231 cases the program checks itself against, and the
// terminator: seven records.
constexpr size_t selftest_table_size = 7;
extern const selftest_record selftest_table[selftest_table_size];

// Runs the cases of tv up to its terminator: 0 when each gives its expected
// digest, -1 at the first that does not or when a context cannot be made.
int selftest_run(const selftest_record *tv);

// The program's self-test: selftest_run on selftest_table.
int selftest();
