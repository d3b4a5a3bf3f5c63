// listpeek's whole dump cut by lines: what an aimed dump (--skip, --length)
// must print, for the tests and the fuzz targets alike.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vornkit::test {

// A dump line with the cursor, control and error lines under it.
struct DumpGroup {
  uint64_t offset;  // the dump line's offset
  int bytes;        // bytes it shows in hex
  std::string text;
};

// Reads a dump of offsets of eight digits back into its groups. A dump line
// is any line that does not start with a blank; the token characters echoed
// ahead of it are part of it.  The first line that does not read sets fault
// and ends the reading.
inline std::vector<DumpGroup> dump_groups(const std::string &dump, bool decimal,
                                          std::string &fault) {
  std::vector<DumpGroup> groups;
  for (size_t start = 0; start < dump.size();) {
    const size_t end = dump.find('\n', start);
    if (end == std::string::npos) {
      fault = "unended line";
      break;
    }
    const std::string line = dump.substr(start, end + 1 - start);
    start = end + 1;
    if (line[0] == ' ') {
      if (groups.empty()) {
        fault = "a mark before any dump line";
        break;
      }
      groups.back().text += line;
      continue;
    }
    // offset, a blank, 49 characters of hex, "  |", the text column, "|"
    const size_t bar = line.size() < 3 ? std::string::npos : line.rfind('|', line.size() - 3);
    if (bar == std::string::npos || bar < 60) {
      fault = "not a dump line: " + line;
      break;
    }
    const std::string hex = line.substr(bar - 51, 49);
    const std::string digits = line.substr(bar - 60, 8);
    const auto shown = std::count_if(hex.begin(), hex.end(), [](char c) { return c != ' '; });
    groups.push_back(
        {std::stoull(digits, nullptr, decimal ? 10 : 16), static_cast<int>(shown / 2), line});
  }
  return groups;
}

// The groups of the window [skip, skip + length): those whose dump line holds
// one of its bytes, and blank ones whose mark is on one, the byte before
// their offset.
inline std::string dump_cut(const std::vector<DumpGroup> &groups, uint64_t skip,
                            std::optional<uint64_t> length) {
  const uint64_t end = length ? skip + *length : UINT64_MAX;
  std::string out;
  for (const DumpGroup &g : groups) {
    const bool in = g.bytes > 0 ? std::max(g.offset, skip) < std::min(g.offset + g.bytes, end)
                                : g.offset > skip && g.offset <= end;
    if (in) out += g.text;
  }
  return out;
}

}  // namespace vornkit::test
