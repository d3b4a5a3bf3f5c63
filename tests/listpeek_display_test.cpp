// In-process tests of listpeek's dump display, for states that would take
// gigabytes of input to reach through the program: the display functions are
// compiled into this test from the program's own source.

#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#define main listpeek_main
#include "../src/listpeek.cpp"
#undef main

namespace {

// Runs `body` with standard output sent to a temporary file and returns what
// it wrote.
template <typename Body>
std::string capture_stdout(Body body) {
  std::fflush(stdout);
  const int saved = dup(1);
  FILE* sink = std::tmpfile();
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
    databufferlen = skipdatabufferlen = nbytesprinted = 0;
    databufferoffset = 0;
    verbose = decimal = advanced = assume_hex = 0;
  }
};

TEST_F(DisplayState, FullLineIsPrintedWhenTheSeventeenthByteArrives) {
  const std::string out = capture_stdout([] {
    for (int b = 0x41; b <= 0x50; ++b) addrawdata(b);
    addrawdata(0x7c);
    addrawdata(0x7f);
    addrawdata(0x20);
    addrawdata(0x0a);
    flushdatabuffer();
  });
  EXPECT_EQ(out,
            "00000000  41 42 43 44 45 46 47 48  49 4a 4b 4c 4d 4e 4f 50  |ABCDEFGHIJKLMNOP|\n"
            "00000010  7c 7f 20 0a                                       |.. .|\n");
  // A line that has just filled is not printed yet.
  SetUp();
  const std::string nothing = capture_stdout([] {
    for (int b = 0; b < 16; ++b) addrawdata('x');
  });
  EXPECT_EQ(nothing, "");
}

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
    databufferoffset = c.start;
    const std::string out = capture_stdout([] {
      addrawdata('(');
      printctl("open");
      addrawdata('!');
      printerr("bad character detected");
    });
    EXPECT_EQ(out, c.out) << "decimal " << c.decimal << " from " << c.start;
  }
}

TEST_F(DisplayState, ControlLinesNeedVerboseWithoutAdvanced) {
  for (auto [v, a, shown] : {std::tuple{0, 0, false}, {0, 1, false}, {1, 1, false}, {1, 0, true}}) {
    SetUp();
    verbose = v;
    advanced = a;
    const std::string out = capture_stdout([] {
      addrawdata('(');
      printctl("open");
    });
    EXPECT_EQ(out, shown ? "00000000  28                                                |(|\n          ^ open\n" : "")
        << "verbose " << v << " advanced " << a;
  }
}

}  // namespace
