// listpeek: the byte-at-a-time S-expression scanner (canonical and advanced
// forms) of the dump.
//
// The scanner owns the state machine and nothing else. It reports what it
// finds to a sink (dump.cpp), whose type is a template parameter so that the
// sink's calls are inlined into the state machine:
//   sink.byte(c)           every byte taken, before its events
//   sink.run(p, n)         the same for each of n bytes of verbatim data, none
//                          of which has an event
//   sink.event(e)          a structural event at the newest byte
//   sink.error(text)       an error at the newest byte
//   sink.token(c)          a character of a token, echoed
//   sink.init_data(), sink.push_data(c), sink.flush_data()
//                          the contents of a data item
// Nothing is reported at the end of the input.

#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "byte_classes.h"
#include "error_texts.h"
#include "io.h"

namespace listpeek {

enum scan_state {
  INIT_STATE,  // between items
  IN_NUMBER,   // digits of a length prefix
  PRE_DATA,    // after "N:", the next byte is the first data byte
  IN_DATA,     // verbatim data, counted down
  IN_STRING,   // quoted string
  IN_ESCAPE,   // after a backslash in a quoted string
  IN_OCT_ESC,  // digits of an octal escape
  IN_HEX_ESC,  // digits of a \x escape
  CR_ESC,      // after an escaped carriage return
  LF_ESC,      // after an escaped line feed
  IN_HEXFMT,   // #hex literal#
  IN_BASE64,   // |base64 literal|
};

enum class scan_event {
  open,
  close,
  beginstring,
  endstring,
  beginhex,
  endhex,
  beginbase64,
  endbase64,
  begindata,
  enddata,
};

constexpr const char *event_text(scan_event e) {
  constexpr const char *texts[] = {"open",   "close",       "beginstring", "endstring", "beginhex",
                                   "endhex", "beginbase64", "endbase64",   "begindata", "enddata"};
  return texts[static_cast<int>(e)];
}

// Scans the input started with input_start to its end.
template <typename Sink>
void scan(Sink &sink, FILE *fp) {
  int32_t c;
  int32_t tokenc = 0;
  int32_t hexcount = 0;
  int32_t disphint = 0;
  uint64_t datalen = 0;
  unsigned char quote_buf[10];
  int32_t quote_idx = 0;
  scan_state state = INIT_STATE;
  uint64_t tmp;

  // Bytes that begin a literal act the same whether they come between
  // items or straight after a length prefix.
  auto open_literal = [&]() -> bool {
    switch (c) {
      case '"':
        state = IN_STRING;
        sink.event(scan_event::beginstring);
        sink.init_data();
        return true;
      case '#':
        state = IN_HEXFMT;
        hexcount = 0;
        sink.event(scan_event::beginhex);
        sink.init_data();
        return true;
      case '|':
        state = IN_BASE64;
        sink.event(scan_event::beginbase64);
        sink.init_data();
        return true;
      default:
        return false;
    }
  };

  for (;;) {
    // Inside verbatim data nothing happens until its last byte, so a run of
    // raw input bytes up to that one goes to the sink at once. (The data
    // hook does nothing with single bytes either.)
    if (state == IN_DATA && datalen > 1 && !assume_hex && in.pos < in.len) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(datalen - 1, in.len - in.pos));
      sink.run(&in.data[in.pos], n);
      in.pos += n;
      datalen -= n;
      continue;
    }
    if ((c = my_getc(fp)) == -1) break;
    sink.byte(c);

    switch (state) {
      case INIT_STATE:
        if (tokenc) {
          if (is_tokenchar(c)) {
            sink.token(c);
            break;
          }
          tokenc = 0;
        }
        if (c == '(' || c == ')') {
          if (disphint) {
            sink.error(text_of(err::unmatched_hint));
            disphint = 0;
          }
          sink.event(c == '(' ? scan_event::open : scan_event::close);
        } else if (open_literal()) {
        } else if (c == '[') {
          if (disphint) sink.error(text_of(err::nested_hint));
          disphint = '[';
        } else if (c == ']') {
          if (!disphint) sink.error(text_of(err::no_open_hint));
          disphint = 0;
        } else if (c == '0') {
          sink.error(text_of(err::zero_prefixed_length));
          state = IN_NUMBER;
          datalen = 0;
        } else if (c >= '1' && c <= '9') {
          state = IN_NUMBER;
          datalen = static_cast<uint64_t>(c - '0');
        } else if (is_tokenchar(c)) {
          sink.token(c);
          tokenc = c;
        } else if (whitespace_p(c)) {
        } else if (c == '{') {
          sink.error(text_of(err::rescanning));
        } else if (c == '&' || c == '\\') {
          sink.error(text_of(err::reserved_punctuation));
        } else {
          sink.error(text_of(err::bad_character));
        }
        break;

      case IN_NUMBER:
        if (c >= '0' && c <= '9') {
          const auto d = static_cast<uint64_t>(c - '0');
          if (datalen > (UINT64_MAX - d) / 10) {
            sink.error(text_of(err::length_overflow));
            state = INIT_STATE;
            datalen = 0;
          } else {
            tmp = datalen * 10 + d;
            datalen = tmp;
          }
        } else if (c == ':') {
          if (datalen == 0) {
            sink.error(text_of(err::no_data_length));
            state = INIT_STATE;
          } else {
            state = PRE_DATA;
          }
        } else if (open_literal()) {
        } else {
          sink.error(text_of(err::invalid_length));
        }
        break;

      case PRE_DATA:
        state = IN_DATA;
        sink.event(scan_event::begindata);
        sink.init_data();
        [[fallthrough]];
      case IN_DATA:
        sink.push_data(c);
        if (--datalen == 0) {
          state = INIT_STATE;
          sink.event(scan_event::enddata);
          sink.flush_data();
        }
        break;

      case IN_STRING:
        if (c == '"') {
          sink.event(scan_event::endstring);
          sink.flush_data();
          state = INIT_STATE;
        } else if (c == '\\') {
          state = IN_ESCAPE;
        } else {
          sink.push_data(c);
        }
        break;

      case IN_ESCAPE:
        if (escape_table[static_cast<size_t>(c)]) {
          sink.push_data(escape_table[static_cast<size_t>(c)]);
          state = IN_STRING;
        } else if (is_octdigit(c)) {
          quote_idx = 0;
          quote_buf[quote_idx++] = static_cast<unsigned char>(c);
          state = IN_OCT_ESC;
        } else if (c == 'x') {
          quote_idx = 0;
          state = IN_HEX_ESC;
        } else if (c == '\r') {
          state = CR_ESC;
        } else if (c == '\n') {
          state = LF_ESC;
        } else {
          sink.error(text_of(err::invalid_escape));
          state = IN_STRING;
        }
        break;

      case IN_OCT_ESC:
        if (is_octdigit(c) && quote_idx < 3) {
          quote_buf[quote_idx++] = static_cast<unsigned char>(c);
          if (quote_idx == 3) {
            sink.push_data((quote_buf[0] - '0') * 64 + (quote_buf[1] - '0') * 8 +
                           (quote_buf[2] - '0'));
            state = IN_STRING;
          }
        } else {
          state = IN_STRING;
        }
        break;

      case IN_HEX_ESC:
        if (hexdigit_value(c) >= 0 && quote_idx < 2) {
          quote_buf[quote_idx++] = static_cast<unsigned char>(c);
          if (quote_idx == 2) {
            sink.push_data(hexdigit_value(quote_buf[0]) * 16 + hexdigit_value(quote_buf[1]));
            state = IN_STRING;
          }
        } else {
          state = IN_STRING;
        }
        break;

      case CR_ESC:
      case LF_ESC:
        // The byte after an escaped line end is dropped, whatever it is.
        state = IN_STRING;
        break;

      case IN_HEXFMT:
        if (hexdigit_value(c) >= 0) {
          sink.push_data(c);
          ++hexcount;
        } else if (c == '#') {
          if (hexcount % 2) sink.error(text_of(err::odd_hex_digits));
          sink.event(scan_event::endhex);
          sink.flush_data();
          state = INIT_STATE;
        } else if (!whitespace_p(c)) {
          sink.error(text_of(err::bad_hex_character));
        }
        break;

      case IN_BASE64:
        if (c == '|') {
          sink.event(scan_event::endbase64);
          sink.flush_data();
          state = INIT_STATE;
        } else {
          sink.push_data(c);
        }
        break;

      default:
        logit("invalid state %d detected", static_cast<int>(state));
        std::exit(1);
    }
  }
}

}  // namespace listpeek
