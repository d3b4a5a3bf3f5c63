// Reads listpeek's output back into what it says: the bytes shown, the
// annotations with the offset of the byte that each one marks, and the token
// characters echoed ahead of the dump lines. Reading also checks the fixed
// layout of every line, so any test that reads a dump checks the layout too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vornkit::test {

struct DumpReading {
  std::string bytes;                // every byte shown in the hex columns, in order
  std::vector<std::string> events;  // "open@0", "!zero prefixed length@1", ...
  std::string echoed;               // token characters written ahead of dump lines
  std::vector<std::string> faults;  // layout violations; empty for a sound dump
};

// `decimal`: offsets are printed in decimal. `no_echo`: no token characters
// stand ahead of dump lines, so offset fields wider than eight digits can be
// read.
DumpReading read_dump(const std::string &output, bool decimal = false, bool no_echo = false);

}  // namespace vornkit::test
