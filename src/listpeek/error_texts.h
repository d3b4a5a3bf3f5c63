// listpeek: every error text of the dump and of check mode, in one table
// that the scanner, check mode, the fuzz targets and the test of the manual
// page all take them from. Two of check mode's texts are printf formats
// with a number in them.
#pragma once

#include <cstddef>

namespace listpeek {

enum class err : unsigned char {
  unmatched_hint,
  nested_hint,
  no_open_hint,
  zero_prefixed_length,
  invalid_length,
  length_overflow,
  reserved_punctuation,
  bad_character,
  invalid_escape,
  odd_hex_digits,
  bad_hex_character,
  rescanning,
  no_data_length,
  no_open_list,
  length_mismatch,
  bad_base64_character,
  bad_base64_padding,
  bad_base64_length,
  bad_hint,
  hint_without_string,
  not_canonical,
  more_than_one,
  no_expression,
  end_in_hint,
  end_in_length,
  end_in_verbatim,
  end_in_string,
  end_in_escape,
  end_in_hex,
  end_in_base64,
  end_in_transport,
  end_in_lists,
  in_transport,
  count,
};

// Which of the two modes writes a text.
enum class reported_by : unsigned char { dump, check, both };

struct error_entry {
  err code;
  reported_by by;
  const char *text;
};

inline constexpr error_entry error_table[] = {
    {err::unmatched_hint, reported_by::both, "unmatched display hint"},
    {err::nested_hint, reported_by::both, "nested display hint"},
    {err::no_open_hint, reported_by::both, "no open display hint"},
    {err::zero_prefixed_length, reported_by::both, "zero prefixed length"},
    {err::invalid_length, reported_by::both, "invalid length specification"},
    {err::length_overflow, reported_by::both, "overflow in data length"},
    {err::reserved_punctuation, reported_by::both, "reserved punctuation detected"},
    {err::bad_character, reported_by::both, "bad character detected"},
    {err::invalid_escape, reported_by::both, "invalid escape sequence"},
    {err::odd_hex_digits, reported_by::both, "odd number of hex digits"},
    {err::bad_hex_character, reported_by::both, "bad hex character"},
    {err::rescanning, reported_by::dump, "rescanning is not supported"},
    {err::no_data_length, reported_by::dump, "no data length"},
    {err::no_open_list, reported_by::check, "no open list"},
    {err::length_mismatch, reported_by::check, "data length mismatch"},
    {err::bad_base64_character, reported_by::check, "bad base64 character"},
    {err::bad_base64_padding, reported_by::check, "bad base64 padding"},
    {err::bad_base64_length, reported_by::check, "bad base64 length"},
    {err::bad_hint, reported_by::check, "bad display hint"},
    {err::hint_without_string, reported_by::check, "display hint not followed by a string"},
    {err::not_canonical, reported_by::check, "not canonical"},
    {err::more_than_one, reported_by::check, "more than one expression"},
    {err::no_expression, reported_by::check, "no expression"},
    {err::end_in_hint, reported_by::check, "end of input inside a display hint"},
    {err::end_in_length, reported_by::check, "end of input inside a length"},
    {err::end_in_verbatim, reported_by::check, "end of input inside verbatim data"},
    {err::end_in_string, reported_by::check, "end of input inside a quoted string"},
    {err::end_in_escape, reported_by::check, "end of input inside an escape sequence"},
    {err::end_in_hex, reported_by::check, "end of input inside a hex literal"},
    {err::end_in_base64, reported_by::check, "end of input inside a base64 literal"},
    {err::end_in_transport, reported_by::check, "end of input inside transport data"},
    // The number of lists left open, and "s" unless it is one.
    {err::end_in_lists, reported_by::check, "end of input inside %llu list%s"},
    // The offset in the decoded block, and the text of the error there.
    {err::in_transport, reported_by::check, "in transport data at byte %llu: %s"},
};

// Each entry stands at the place of its code.
static_assert([] {
  for (size_t i = 0; i < sizeof error_table / sizeof error_table[0]; ++i)
    if (static_cast<size_t>(error_table[i].code) != i) return false;
  return sizeof error_table / sizeof error_table[0] == static_cast<size_t>(err::count);
}());

constexpr const char *text_of(err e) { return error_table[static_cast<size_t>(e)].text; }

}  // namespace listpeek
