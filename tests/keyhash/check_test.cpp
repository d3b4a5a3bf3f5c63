// keyhash --check: digest lists read back, their malformed lines, the
// files they name checked, the results and warnings, --quiet and
// --status, and lists that cannot be read.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cctype>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "keyhash_test.h"

namespace keyhash_test {
namespace {

class KeyhashCheck : public KeyhashFiles {
 protected:
  // The files the lists name, as plain names in the scratch directory.
  const std::string dir = scratch_dir();
  const std::vector<std::pair<std::string, std::string>> files = {
      {"one", "first\n"},    {"two  spaces", "second"}, {" lead", "third"},
      {"trail ", "fourth"},  {"new\nline", "fifth"},    {"back\\slash", "sixth"},
      {"empty", ""},         {"line feed last\n", "seventh"},
  };
  void SetUp() override {
    for (const auto &[name, data] : files) scratch_file(name, data);
  }
  const std::string &data_of(const std::string &name) {
    for (const auto &f : files)
      if (f.first == name) return f.second;
    static const std::string none = "no such file";
    return none;
  }
  // A list line for the file, as keyhash writes it, or with other data.
  std::string entry(const std::string &name) { return entry_for(name, data_of(name)); }
  std::string entry_for(const std::string &name, const std::string &data) {
    if (name.find('\n') != std::string::npos)
      return "\\" + hex_hmac("k", data) + "  " + escaped(name) + "\n";
    return hex_hmac("k", data) + "  " + name + "\n";
  }
  // The entry with one hex digit of its digest changed.
  std::string one_digit_off(std::string entry, size_t digit) {
    entry[digit] = entry[digit] == '0' ? '1' : '0';
    return entry;
  }
  std::string upper(std::string s) {
    for (auto &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }
};

class KeyhashCheckFaults : public KeyhashPreloaded {};

TEST_F(KeyhashCheck, Lists) {
  const std::string not_in_form = ": not a digest line\n";
  const std::string hex_one = hex_hmac("k", "first\n");
  const std::string malformed_lines =
      hex_one.substr(1) + "  one\n" +                    // 63 digits
      hex_one + "0  one\n" +                             // 65 digits
      hex_one + " one\n" +                               // one space
      hex_one + "\tone\n" +                              // a tab
      hex_one + "  \n" +                                 // no name
      hex_one + "\n" +                                   // the form of standard input
      "g" + hex_one.substr(1) + "  one\n" +              // not a hex digit
      "\n" +                                             // empty
      "\\" + hex_one + "  o\\ne\\\n" +                   // escape cut off
      "\\" + hex_one + "  o\\tne\n" +                    // unknown escape
      hex_one.substr(0, 10) + std::string(1, '\0') + hex_one.substr(11) + "  one\n";
  std::string malformed_err;
  for (int n = 1; n <= 11; n++)
    malformed_err += "keyhash: `bad', line " + std::to_string(n + 1) + not_in_form;

  struct {
    const char *what;
    std::vector<std::pair<std::string, std::string>> lists;  // written first
    std::vector<std::string> args;
    std::string stdin_data;
    std::string out, err;
    int status;
  } const cases[] = {
      {"all OK",
       {{"sums", entry("one") + entry("empty")}},
       {"--check", "k", "sums"},
       "",
       "one: OK\nempty: OK\n",
       "",
       0},
      {"one file changed",
       {{"sums", entry("one") + entry_for("empty", "was not empty") + entry("back\\slash")}},
       {"--check", "k", "sums"},
       "",
       "one: OK\nempty: FAILED\nback\\slash: OK\n",
       "keyhash: warning: 1 file did not match\n",
       1},
      {"a digest off in its first byte, in its last byte",
       {{"sums", one_digit_off(entry("one"), 0) + one_digit_off(entry("one"), 63) + entry("one")}},
       {"--check", "k", "sums"},
       "",
       "one: FAILED\none: FAILED\none: OK\n",
       "keyhash: warning: 2 files did not match\n",
       1},
      {"a file missing, one a directory",
       {{"sums", entry("missing") + entry("one") + entry_for(".", "")}},
       {"--check", "k", "sums"},
       "",
       "missing: FAILED open or read\none: OK\n.: FAILED open or read\n",
       "keyhash: can't open `missing': No such file or directory\n"
       "keyhash: error reading `.': Is a directory\n"
       "keyhash: warning: 2 files could not be read\n",
       1},
      {"malformed lines among good ones",
       {{"bad", entry("one") + malformed_lines + entry("empty")}},
       {"--check", "k", "bad"},
       "",
       "one: OK\nempty: OK\n",
       malformed_err + "keyhash: warning: 11 lines are not digest lines\n",
       1},
      {"one malformed line, the last without its line feed",
       {{"bad", entry("one") + hex_one + "  "}},
       {"--check", "k", "bad"},
       "",
       "one: OK\n",
       "keyhash: `bad', line 2" + not_in_form + "keyhash: warning: 1 line is not a digest line\n",
       1},
      {"the last line without its line feed",
       {{"sums", entry("one") + hex_hmac("k", "") + "  empty"}},
       {"--check", "k", "sums"},
       "",
       "one: OK\nempty: OK\n",
       "",
       0},
      {"empty list",
       {{"nothing", ""}},
       {"--check", "k", "nothing"},
       "",
       "",
       "keyhash: `nothing': no digest lines\n",
       1},
      {"no line in the form",
       {{"bad", "\n"}},
       {"--check", "k", "bad"},
       "",
       "",
       "keyhash: `bad', line 1" + not_in_form + "keyhash: `bad': no digest lines\n" +
           "keyhash: warning: 1 line is not a digest line\n",
       1},
      {"list from standard input",
       {},
       {"--check", "k"},
       entry("one") + "junk\n" + entry_for("one", "other"),
       "one: OK\none: FAILED\n",
       "keyhash: `-', line 2" + not_in_form +
           "keyhash: warning: 1 line is not a digest line\n"
           "keyhash: warning: 1 file did not match\n",
       1},
      {"-- then the key",
       {{"sums", entry("one")}},
       {"--check", "--", "k", "sums"},
       "",
       "one: OK\n",
       "",
       0},
      {"several lists, one missing, one a directory",
       {{"sums", entry("one")}, {"sums2", entry("empty")}},
       {"--check", "k", "sums", "no-list", ".", "sums2"},
       "",
       "one: OK\nempty: OK\n",
       "keyhash: can't open `no-list': No such file or directory\n"
       "keyhash: error reading `.': Is a directory\n",
       1},
      {"--quiet: only what failed",
       {{"sums", entry("one") + entry_for("empty", "x") + entry("missing") + "junk\n"}},
       {"--check", "--quiet", "k", "sums"},
       "",
       "empty: FAILED\nmissing: FAILED open or read\n",
       "keyhash: can't open `missing': No such file or directory\n"
       "keyhash: `sums', line 4" + not_in_form +
           "keyhash: warning: 1 line is not a digest line\n"
           "keyhash: warning: 1 file could not be read\n"
           "keyhash: warning: 1 file did not match\n",
       1},
      {"--quiet, all OK",
       {{"sums", entry("one") + entry("empty")}},
       {"--quiet", "--check", "k", "sums"},
       "",
       "",
       "",
       0},
      {"--status, all OK",
       {{"sums", entry("one") + entry("empty")}},
       {"--check", "--status", "k", "sums"},
       "",
       "",
       "",
       0},
      {"--status, one file changed",
       {{"sums", entry("one") + entry_for("empty", "x")}},
       {"--check", "--status", "k", "sums"},
       "",
       "",
       "",
       1},
      {"--status, a file missing", {{"sums", entry("missing")}}, {"--status", "--check", "k", "sums"},
       "", "", "", 1},
      {"--status, a malformed line", {{"sums", entry("one") + "junk\n"}},
       {"--check", "--status", "k", "sums"}, "", "", "", 1},
      {"--status, an empty list", {{"sums", ""}}, {"--check", "--status", "k", "sums"}, "", "", "",
       1},
      {"--status, a missing list", {}, {"--check", "--status", "k", "no-list"}, "", "", "", 1},
      {"--status with --quiet", {{"sums", entry_for("one", "x")}},
       {"--check", "--quiet", "--status", "k", "sums"}, "", "", "", 1},
      {"names with spaces",
       {{"sums", entry("two  spaces") + entry(" lead") + entry("trail ")}},
       {"--check", "k", "sums"},
       "",
       "two  spaces: OK\n lead: OK\ntrail : OK\n",
       "",
       0},
      {"an escaped name, and backslashes in names",
       {{"sums", entry("new\nline") + entry("back\\slash") + "\\" + hex_hmac("k", "sixth") +
                     "  back\\\\slash\n" + entry("line feed last\n")}},
       {"--check", "k", "sums"},
       "",
       "\\new\\nline: OK\nback\\slash: OK\nback\\slash: OK\n\\line feed last\\n: OK\n",
       "",
       0},
      {"an escaped name that fails",
       {{"sums", entry_for("new\nline", "x") + "\\" + hex_hmac("k", "x") + "  no\\nfile\n"}},
       {"--check", "k", "sums"},
       "",
       "\\new\\nline: FAILED\n\\no\\nfile: FAILED open or read\n",
       "keyhash: can't open `no\nfile': No such file or directory\n"
       "keyhash: warning: 1 file could not be read\n"
       "keyhash: warning: 1 file did not match\n",
       1},
      {"upper-case digits",
       {{"sums", upper(hex_one) + "  one\n"}},
       {"--check", "k", "sums"},
       "",
       "one: OK\n",
       "",
       0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto &[name, content] : c.lists) scratch_file(name, content);
    RunResult r = run_program(keyhash, c.args, in_dir(dir, c.stdin_data));
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
  }
}

// The digests keyhash writes, names with a line feed and a key file
// included, check as OK under the same key, and fail under another.
TEST_F(KeyhashCheck, WhatKeyhashWritesChecksOut) {
  std::vector<std::string> args = {"k"};
  std::string ok;
  for (const auto &f : files) {
    args.push_back(f.first);
    ok += (f.first.find('\n') != std::string::npos ? "\\" + escaped(f.first) : f.first) + ": OK\n";
  }
  RunResult sums = run_program(keyhash, args, in_dir(dir));
  ASSERT_EQ(sums.status, 0);
  scratch_file("written", sums.out);
  const std::string key_file = scratch_file("key-file", "k");

  RunResult r = run_program(keyhash, {"--check", "--key-file", key_file, "written"}, in_dir(dir));
  EXPECT_EQ(r.out, ok);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);

  r = run_program(keyhash, {"--check", "k"}, in_dir(dir, sums.out));
  EXPECT_EQ(r.out, ok);
  EXPECT_EQ(r.status, 0);

  r = run_program(keyhash, {"--check", "--quiet", "k2", "written"}, in_dir(dir));
  std::string failed = ok;
  for (size_t at; (at = failed.find(": OK")) != std::string::npos;) failed.replace(at, 4, ": FAILED");
  EXPECT_EQ(r.out, failed);
  EXPECT_EQ(r.err, "keyhash: warning: " + std::to_string(files.size()) + " files did not match\n");
  EXPECT_EQ(r.status, 1);
}

// A check reports the file whose read failed and goes on with the next line.
TEST_F(KeyhashCheckFaults, GoesOnAfterAFailedFile) {
  const std::string a = vornkit::test::pattern(10000, 1), b = vornkit::test::pattern(300000, 2);
  const std::string file_a = scratch_file("a", a), file_b = scratch_file("b", b);
  const std::string list = scratch_file("sums", hex_hmac("k", b) + "  " + file_b + "\n" +
                                                    hex_hmac("k", a) + "  " + file_a + "\n");
  RunResult r = run_program(keyhash, {"--check", "k", list}, vornkit::test::failing_reads_after(5000, file_b));
  EXPECT_EQ(r.out, file_b + ": FAILED open or read\n" + file_a + ": OK\n");
  EXPECT_EQ(r.err, "keyhash: error reading `" + file_b + "': Input/output error\n" +
                       "keyhash: warning: 1 file could not be read\n");
  EXPECT_EQ(r.status, 1);
}

// A line of a list longer than the memory there is.  The list is reported
// as unreadable; the lines after it must not be dropped as though the list
// had ended, which would pass what was never checked.
TEST_F(KeyhashCheck, LineLongerThanTheMemoryAllows) {
  if (VORNKIT_SANITIZED) GTEST_SKIP() << "the sanitizers' shadow memory does not fit a data limit";
  if (vornkit::test::under_valgrind())
    GTEST_SKIP() << "valgrind's own memory does not fit a data limit";
  const std::string file = scratch_file("short", "a");
  const std::string entry = line("k", "a", file);
  const std::string list =
      scratch_file("long-line", entry + std::string(12 << 20, 'x') + "\n" + entry);
  vornkit::test::SpawnOptions small;
  small.limits = {{RLIMIT_DATA, 8 << 20}};
  const Spawned r = spawn(keyhash, {"--check", "k", list}, small);
  EXPECT_EQ(r.out,
            file + ": OK\n" + "keyhash: error reading `" + list + "': Cannot allocate memory\n");
  EXPECT_EQ(r.status, 1);
}

}  // namespace
}  // namespace keyhash_test
