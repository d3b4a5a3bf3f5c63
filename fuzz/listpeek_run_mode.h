// The run that the first byte of a listpeek fuzz input picks, shared by the
// targets that read the same seeds: the dump and check mode.
// The first input byte picks the run: its flags (bit 0 --verbose, 1
// --advanced, 2 --decimal, 3 --assume-hex), whether the rest comes on
// standard input or as one or two file operands (bits 4-5: standard input,
// one file, two files split where the first byte of the rest says, "--"
// and one file), and how many bytes each read(2) may return (bits 6-7).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "listpeek_fuzz.h"

namespace listpeek_fuzz {

// The inputs and the arguments that the mode byte picks.
struct Run {
  bool verbose, advanced, decimal, hex;
  unsigned route;
  std::vector<std::string> texts;
  std::vector<std::string> args;
};

Run pick_run(const uint8_t *data, size_t size) {
  const unsigned mode = data[0];
  const std::string rest(reinterpret_cast<const char *>(data + 1), size - 1);
  Run r{
      (mode & 1) != 0, (mode & 2) != 0, (mode & 4) != 0, (mode & 8) != 0, (mode >> 4) & 3, {}, {}};
  listpeek_fuzz::pick_read_limit(mode >> 6, size);
  if (r.route == 2) {
    const size_t split = rest.empty() ? 0 : static_cast<unsigned char>(rest[0]) % (rest.size() + 1);
    r.texts = {rest.substr(0, split), rest.substr(split)};
  } else {
    r.texts = {rest};
  }
  if (r.verbose) r.args.emplace_back("--verbose");
  if (r.advanced) r.args.emplace_back("--advanced");
  if (r.decimal) r.args.emplace_back("--decimal");
  if (r.hex) r.args.emplace_back("--assume-hex");
  if (r.route == 3) r.args.emplace_back("--");
  return r;
}

// The bytes the scanner sees in each input, and what standard error holds
// for malformed hex input.
struct Expected {
  std::vector<std::string> bytes;
  std::string all_bytes, errors;
  bool malformed_hex = false;
};

Expected expect(const Run &run) {
  Expected e;
  for (const auto &text : run.texts) {
    if (run.hex) {
      const listpeek_fuzz::HexDecoding d = listpeek_fuzz::decode_hex(text);
      e.bytes.push_back(d.bytes);
      e.errors += d.message;
      e.malformed_hex |= !d.message.empty();
    } else {
      e.bytes.push_back(text);
    }
    e.all_bytes += e.bytes.back();
  }
  return e;
}

}  // namespace listpeek_fuzz
