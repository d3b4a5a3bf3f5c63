// What the keyhash suites share: the program's path, small builders of
// run options, the expected forms of its lines, and the files most tests
// hash.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "faults.h"
#include "reference_digest.h"
#include "run_program.h"
#include "test_bytes.h"

namespace keyhash_test {

using vornkit::test::hex_hmac;
using vornkit::test::run_program;
using vornkit::test::RunOptions;
using vornkit::test::RunResult;
using vornkit::test::scratch_dir;
using vornkit::test::scratch_file;
using vornkit::test::spawn;
using vornkit::test::Spawned;

inline const std::string keyhash = KEYHASH_PATH;

inline const std::string usage = "usage: keyhash [--binary] key [filename]\n";

// The raw digest, as --binary writes it.
inline std::string raw_hmac(const std::string &key, const std::string &data) {
  return vornkit::test::reference_digest(key, data);
}

// RunOptions built field by field (designated initializers would have to
// name every member to stay warning-free).
inline RunOptions with_stdin(const std::string &data) {
  RunOptions o;
  o.stdin_data = data;
  return o;
}

inline RunOptions with_argv0(const std::string &argv0) {
  RunOptions o;
  o.argv0 = argv0;
  return o;
}

inline RunOptions stdout_to(const std::string &path, const std::string &data = "") {
  RunOptions o;
  o.stdin_data = data;
  o.stdout_path = path;
  return o;
}

inline RunOptions stdout_closed() {
  RunOptions o;
  o.close_stdout = true;
  return o;
}

inline RunOptions in_dir(const std::string &dir, const std::string &data = "") {
  RunOptions o;
  o.cwd = dir;
  o.stdin_data = data;
  return o;
}

// A name in its escaped form: as a digest line writes a name with a line
// feed or a carriage return, or, displayed, as results and messages write
// a name with any control byte.
inline std::string escaped(const std::string &name, bool displayed = false) {
  std::string out;
  for (const char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (displayed && (b < 0x20 || b == 0x7f)) {
      const char digits[] = "0123456789abcdef";
      out += std::string("\\x") + digits[b >> 4] + digits[b & 15];
    } else {
      out += c;
    }
  }
  return out;
}

// Whether a digest line writes the name escaped.
inline bool listed_escaped(const std::string &name) {
  return name.find_first_of("\n\r") != std::string::npos;
}

// A result line of a check, the name escaped when it holds a control byte.
inline std::string result_line(const std::string &name, const std::string &result) {
  bool control = false;
  for (const char c : name) control = control || static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  return (control ? "\\" + escaped(name, true) : name) + ": " + result + "\n";
}

// Two files to hash, one longer than a single read, and a name that does
// not exist.
class KeyhashFiles : public ::testing::Test {
 protected:
  const std::string data_a = "first file\n";
  const std::string data_b = std::string(5000, 'b');
  const std::string file_a = scratch_file("a.txt", data_a);
  const std::string file_b = scratch_file("b.bin", data_b);
  const std::string missing = scratch_dir() + "/missing";

  // The digest line of a named file.
  static std::string line(const std::string &key, const std::string &data,
                          const std::string &name) {
    return hex_hmac(key, data) + "  " + name + "\n";
  }
};

// Skips a test whose fault comes from a preloaded library that cannot
// reach this build's program.
class KeyhashPreloaded : public KeyhashFiles {
 protected:
  void SetUp() override {
    if (!vornkit::test::preload_reaches_libc())
      GTEST_SKIP() << "the sanitizer runtime in the executable takes read() and free() first";
  }
};

}  // namespace keyhash_test
