// listpeek check mode: transport blocks {...}. A block's base64 is decoded
// as it streams by, a few bytes at a time, into a canonical checker of its
// own; the block's first error, and only that one, is reported at its '{'
// with its offset in the decoded data.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>

#include "base64.h"
#include "fast.h"
#include "grammar.h"
#include "literals.h"

namespace listpeek::check_stage {

// `Outer` is the report of the input, which takes the block's error at its
// OPEN_MARK.
template <typename Outer>
class transport_block {
 public:
  explicit transport_block(Outer *outer_report) : outer(outer_report) {}

  void begin(void) {
    failed = false;
    inner = checker<inner_report>(&report);
    stream = base64_stream{};
    bits = 0;
    nbits = 0;
    ndecoded = 0;
  }

  void byte(int c) {
    if (failed) return;
    const int v = stream.push(c);
    if (stream.fault != nullptr) return fault(stream.fault);
    if (v < 0) return;
    bits = (bits << 6) | static_cast<unsigned>(v);
    nbits += 6;
    if (nbits >= 8) {
      nbits -= 8;
      decoded[ndecoded++] = static_cast<unsigned char>(bits >> nbits);
      bits &= (1u << nbits) - 1;
      if (ndecoded == decoded.size()) feed_decoded();
    }
  }

  void end(void) {
    if (failed) return;
    if (const char *text = stream.end(); text != nullptr) return fault(text);
    feed_decoded();
    if (!failed) inner.finish();
  }

 private:
  // The decoded data's own errors, with their offsets in it.
  struct inner_report {
    static constexpr bool canonical = true;
    transport_block *block;
    std::array<uint64_t, MARK_SLOTS> marks{};

    void set_mark(mark_slot slot, uint64_t at) { marks[slot] = at; }
    void error(uint64_t at, const char *text) { block->inner_error(at, text); }
    void error_at(mark_slot slot, const char *text) { error(marks[slot], text); }
  };

  Outer *outer;
  bool failed = false;  // the block's error is reported
  inner_report report{this};
  checker<inner_report> inner{&report};
  base64_stream stream{};
  unsigned bits = 0;  // not yet making a byte
  int nbits = 0;
  std::array<unsigned char, 192> decoded{};  // bytes not yet checked
  size_t ndecoded = 0;

  void feed_decoded(void) {
    if (ndecoded != 0 && !failed) inner.feed(decoded.data(), ndecoded);
    ndecoded = 0;
  }

  void fault(const char *text) {
    failed = true;
    outer->error_at(OPEN_MARK, text);
  }

  void inner_error(uint64_t at, const char *text) {
    if (failed) return;
    char line[128];
    std::snprintf(line, sizeof line, text_of(err::in_transport),
                  static_cast<unsigned long long>(at), text);
    fault(line);
  }
};

}  // namespace listpeek::check_stage
