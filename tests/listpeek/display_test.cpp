// In-process tests of listpeek's dump display, for states that would take
// gigabytes of input to reach through the program: the display functions
// are called directly, on a display state set up by the test.

#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "dump.h"
#include "io.h"
#include "options.h"

namespace {

using namespace listpeek;

// Runs `body` with standard output sent to a temporary file and returns what
// it wrote.
template <typename Body>
std::string capture_stdout(Body body) {
  std::fflush(stdout);
  const int saved = dup(1);
  FILE *sink = std::tmpfile();
  dup2(fileno(sink), 1);
  body();
  out_flush();
  dup2(saved, 1);
  close(saved);
  std::string out;
  std::rewind(sink);
  for (int ch; (ch = std::getc(sink)) != EOF;) out.push_back(static_cast<char>(ch));
  std::fclose(sink);
  return out;
}

class DisplayState : public ::testing::Test {
 protected:
  void SetUp() override {
    display_reset();
    output_reset(false);
    verbose = decimal = advanced = assume_hex = 0;
  }
};

// Offsets that need more than eight digits widen the offset field; the
// cursor line under a dump line is indented by that line's field, so both
// carets stay under their byte. Each case starts one byte below the widening
// and marks a byte on each side of it: a control and an error.
TEST_F(DisplayState, CaretsStayUnderTheirByteAcrossTheWidening) {
  struct Case {
    int decimal;
    unsigned long start;
    const char *out;
  };
  const Case cases[] = {
      {0, 0xffffffffUL,
       "ffffffff  28                                                |(|\n"
       "          ^ open\n"
       "100000000     21                                             | !|\n"
       "              ^                                                ^\n"
       "          Error: bad character detected\n"},
      {1, 99999999UL,
       "99999999  28                                                |(|\n"
       "          ^ open\n"
       "100000000     21                                             | !|\n"
       "              ^                                                ^\n"
       "          Error: bad character detected\n"},
      // Twenty digits, the widest field.
      {1, 18446744073709551614UL,
       "18446744073709551614  28                                                |(|\n"
       "                      ^ open\n"
       "18446744073709551615     21                                             | !|\n"
       "                         ^                                                ^\n"
       "          Error: bad character detected\n"},
  };
  for (const Case &c : cases) {
    SetUp();
    decimal = c.decimal;
    verbose = 1;
    display.databufferoffset = c.start;
    const std::string out = capture_stdout([] {
      addrawdata('(');
      printctl("open");
      addrawdata('!');
      printerr("bad character detected");
    });
    EXPECT_EQ(out, c.out) << "decimal " << c.decimal << " from " << c.start;
  }
}

// The longest cursor line: twenty digits and a mark in the last column.
TEST_F(DisplayState, LongestCursorLine) {
  decimal = 1;
  display.databufferoffset = 18446744073709551600UL;
  const std::string out = capture_stdout([] {
    for (int i = 0; i < 15; ++i) addrawdata('(');
    addrawdata('!');
    printerr("bad character detected");
  });
  EXPECT_EQ(out,
            "18446744073709551600  28 28 28 28 28 28 28 28  28 28 28 28 28 28 28 21"
            "  |(((((((((((((((!|\n" +
                std::string(68, ' ') + "^" + std::string(19, ' ') + "^\n" +
                "          Error: bad character detected\n");
}

}  // namespace
