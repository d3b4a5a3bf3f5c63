// keyhash --check: digest lists read back, their malformed lines, the
// files they name checked, the results and warnings, --quiet and
// --status, and lists that cannot be read.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cctype>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "digest_list.h"
#include "keyhash_test.h"

namespace keyhash_test {
namespace {

// Fixture for the list tests. SetUp writes the files, entry builds the list line that matches a
// file, and entry_for and one_digit_off build lines that are well formed but carry the wrong
// digest. Each digest is made under the key "k", so the runs that expect OK must pass that key.
class KeyhashCheck : public KeyhashFiles {
 protected:
  // The files the lists name, as plain names in the scratch directory.
  const std::string dir = scratch_dir();
  // Each name tries one thing a list parser can get wrong: spaces inside, before or after the
  // name, a backslash, a line feed in the middle or at the end, a carriage return, an escape byte.
  // WhatKeyhashWritesChecksOut passes all of them as operands, so a name added here is tested
  // there too. No name may contain ": OK", as that test rewrites this text in the expected output.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"one", "first\n"},      {"two  spaces", "second"},       {" lead", "third"},
      {"trail ", "fourth"},    {"new\nline", "fifth"},          {"back\\slash", "sixth"},
      {"empty", ""},           {"line feed last\n", "seventh"}, {"carriage\rreturn", "eighth"},
      {"esc\x1b[8m", "ninth"},
  };
  // Runs before each test of this fixture, so a test starts with these files holding the listed
  // data.
  void SetUp() override {
    for (const auto &[name, data] : files) scratch_file(name, data);
  }
  // Looks the name up by a linear search and returns a reference into files, valid as long as the
  // fixture lives.
  const std::string &data_of(const std::string &name) {
    for (const auto &f : files)
      if (f.first == name) return f.second;
    // For a name not in the table, this text stands in for the data, so entry("missing") is still
    // a well-formed line. The check then fails on opening the file, not on parsing the line. It is
    // static because the function returns a reference to it.
    static const std::string none = "no such file";
    return none;
  }
  // A list line for the file, as keyhash writes it, or with other data.
  std::string entry(const std::string &name) { return entry_for(name, data_of(name)); }
  // Gives the line for name with the digest of data, whatever the file really holds. Passing other
  // data is how the tests get a FAILED result without touching the file.
  std::string entry_for(const std::string &name, const std::string &data) {
    // In the escaped form a backslash stands before the digest and the name is written with
    // escapes, so a line feed in the name does not end the list line.
    if (listed_escaped(name)) return "\\" + hex_hmac("k", data) + "  " + escaped(name) + "\n";
    return hex_hmac("k", data) + "  " + name + "\n";
  }
  // The entry with one hex digit of its digest changed.
  std::string one_digit_off(std::string entry, size_t digit) {
    // The index counts from the start of the line, so it finds a digest digit only in an unescaped
    // entry, at 0 to 63. A '0' becomes '1' and any other digit becomes '0': the digit surely
    // changes and stays a hex digit, so the line fails by mismatch and not by form.
    entry[digit] = entry[digit] == '0' ? '1' : '0';
    return entry;
  }
  std::string upper(std::string s) {
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF, which a plain char can hold.
    for (auto &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }
};

// Does not derive from KeyhashCheck, so it has neither the table of files nor entry; its test
// writes its own files and builds the list lines by hand.
class KeyhashCheckFaults : public KeyhashPreloaded {};

// Runs a table of cases, each comparing the whole of standard output, standard error and the exit
// status. The names missing, no-list and no\nfile must stay uncreated in the scratch directory,
// since the cases count on the failure to open them.
TEST_F(KeyhashCheck, Lists) {
  const std::string not_in_form = ": not a digest line\n";
  // The true digest of the file "one". Many of the malformed lines below use it with that name, so
  // a parser that let one through would print an extra "one: OK" and fail the comparison.
  const std::string hex_one = hex_hmac("k", "first\n");
  // Eleven lines, each broken in one way. The last puts a NUL in place of the digest's eleventh
  // digit, keeping the length at 64; it is built with std::string(1, '\0') because a string
  // literal would be cut at the NUL.
  const std::string malformed_lines = hex_one.substr(1) + "  one\n" +  // 63 digits
                                      hex_one + "0  one\n" +           // 65 digits
                                      hex_one + " one\n" +             // one space
                                      hex_one + "\tone\n" +            // a tab
                                      hex_one + "  \n" +               // no name
                                      hex_one + "\n" +                 // the form of standard input
                                      "g" + hex_one.substr(1) + "  one\n" +  // not a hex digit
                                      " \n" +                                // a space
                                      "\\" + hex_one + "  o\\ne\\\n" +       // escape cut off
                                      "\\" + hex_one + "  o\\tne\n" +        // unknown escape
                                      hex_one.substr(0, 10) + std::string(1, '\0') +
                                      hex_one.substr(11) + "  one\n";
  std::string malformed_err;
  for (int n = 1; n <= 11; n++)
    malformed_err += "keyhash: `bad', line " + std::to_string(n + 1) + not_in_form;

  // One run of the program. The arguments are passed as they stand, so a case chooses the order of
  // options, key and lists itself.
  struct {
    const char *what;
    // Pairs of file name and content. It is empty where the list comes from standard input or is
    // meant to be missing.
    std::vector<std::pair<std::string, std::string>> lists;  // written first
    std::vector<std::string> args;
    std::string stdin_data;
    // Compared byte for byte, so the order of messages counts: those about a line or a list come
    // first, then the totals for malformed lines, unreadable files and mismatches, in that order.
    std::string out, err;
    // 1 as soon as anything failed, be it a file, a line or a list, and also under --status, where
    // the exit status is the only result.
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
       {{"bad", "\t\n"}},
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
      {"--ignore-missing: a list with every file gone, after one that verified a file",
       {{"sums", entry("one")}, {"nothing-left", entry("missing")}},
       {"--check", "--ignore-missing", "k", "sums", "nothing-left", "sums"},
       "",
       "one: OK\none: OK\n",
       "keyhash: `nothing-left': no file was verified\n",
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
       "keyhash: `sums', line 4" +
           not_in_form +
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
      {"--status, a file missing",
       {{"sums", entry("missing")}},
       {"--status", "--check", "k", "sums"},
       "",
       "",
       "",
       1},
      {"--status, a malformed line",
       {{"sums", entry("one") + "junk\n"}},
       {"--check", "--status", "k", "sums"},
       "",
       "",
       "",
       1},
      {"--status, an empty list",
       {{"sums", ""}},
       {"--check", "--status", "k", "sums"},
       "",
       "",
       "",
       1},
      {"--status, a missing list", {}, {"--check", "--status", "k", "no-list"}, "", "", "", 1},
      {"--status with --quiet",
       {{"sums", entry_for("one", "x")}},
       {"--check", "--quiet", "--status", "k", "sums"},
       "",
       "",
       "",
       1},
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
       "\\keyhash: can't open `no\\nfile': No such file or directory\n"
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
    // Cases reuse names such as "sums" and "bad", so the lists are written just before the run
    // that reads them.
    for (const auto &[name, content] : c.lists) scratch_file(name, content);
    // The run takes place in the scratch directory, so the plain names in the arguments and in the
    // lists resolve there.
    RunResult r = run_program(keyhash, c.args, in_dir(dir, c.stdin_data));
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
  }
}

// The digests keyhash writes, in either form, names with a line feed and a
// key file included, check as OK under the same key, and fail under
// another.
TEST_F(KeyhashCheck, WhatKeyhashWritesChecksOut) {
  // The key without a line feed after it, the same bytes as the operand "k" that makes the
  // digests.
  const std::string key_file = scratch_file("key-file", "k");
  for (const bool tagged : {false, true}) {
    SCOPED_TRACE(tagged ? "--tag" : "the text form");
    std::vector<std::string> args = {"k"};
    // The option goes in front of the key, which must remain the first operand, with the file
    // names after it.
    if (tagged) args.insert(args.begin(), "--tag");
    std::string ok;
    for (const auto &f : files) {
      args.push_back(f.first);
      // Expected results in the order of the operands, which is the order of the lines in the
      // written list.
      ok += result_line(f.first, "OK");
    }
    RunResult sums = run_program(keyhash, args, in_dir(dir));
    ASSERT_EQ(sums.status, 0);
    // Makes sure that the two rounds really test two forms: the tagged text must appear with --tag
    // and must not appear without it.
    EXPECT_EQ(sums.out.find("HMAC-SHA256 (") != std::string::npos, tagged);
    scratch_file("written", sums.out);

    // With --key-file the key is no operand, so "written" is the first list. The next run gives
    // the key as an operand and reads the same list from standard input.
    RunResult r = run_program(keyhash, {"--check", "--key-file", key_file, "written"}, in_dir(dir));
    EXPECT_EQ(r.out, ok);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);

    r = run_program(keyhash, {"--check", "k"}, in_dir(dir, sums.out));
    EXPECT_EQ(r.out, ok);
    EXPECT_EQ(r.status, 0);

    // The lines are still in form, but each digest is recomputed under "k2" and differs. As every
    // file fails, --quiet has no line to drop and the output names them all.
    r = run_program(keyhash, {"--check", "--quiet", "k2", "written"}, in_dir(dir));
    std::string failed = ok;
    // Searches from the start each time and ends because the replacement ": FAILED" does not
    // contain ": OK". The 4 is the length of ": OK".
    for (size_t at; (at = failed.find(": OK")) != std::string::npos;)
      failed.replace(at, 4, ": FAILED");
    EXPECT_EQ(r.out, failed);
    // The plural wording holds as long as the table has more than one file; with the present ten
    // it reads "10 files did not match".
    EXPECT_EQ(r.err,
              "keyhash: warning: " + std::to_string(files.size()) + " files did not match\n");
    EXPECT_EQ(r.status, 1);
  }
}

// A check reports the file whose read failed and goes on with the next line.
TEST_F(KeyhashCheckFaults, GoesOnAfterAFailedFile) {
  // Both files are longer than the 5000 given to the fault below. The read of b thus fails partway
  // through, and the OK for a shows that the fault stays with the file it names.
  const std::string a = vornkit::test::pattern(10000, 1), b = vornkit::test::pattern(300000, 2);
  const std::string file_a = scratch_file("a", a), file_b = scratch_file("b", b);
  // The file that fails is listed first, so the result for a can only appear if the check went on
  // after the error.
  const std::string list = scratch_file(
      "sums", hex_hmac("k", b) + "  " + file_b + "\n" + hex_hmac("k", a) + "  " + file_a + "\n");
  RunResult r = run_program(keyhash, {"--check", "k", list},
                            vornkit::test::failing_reads_after(5000, file_b));
  // Both digests in the list are correct. The result for b therefore comes from the read error
  // alone, and it is counted as unreadable, not as a mismatch.
  EXPECT_EQ(r.out, file_b + ": FAILED open or read\n" + file_a + ": OK\n");
  EXPECT_EQ(r.err, "keyhash: error reading `" + file_b + "': Input/output error\n" +
                       "keyhash: warning: 1 file could not be read\n");
  EXPECT_EQ(r.status, 1);
}

// Lists as they come: CR LF line ends, NUL and control bytes in names,
// lines longer than any digest line, missing files with and without
// --ignore-missing.  A name never reaches the terminal raw with a control
// byte in it.
TEST_F(KeyhashCheck, ListsAsTheyCome) {
  // Turns each line feed into CR LF. The step of 2 passes over the pair just written; a step of 1
  // would find the same line feed again and never end. A line feed or CR inside a listed name is
  // already escaped there, so only line ends are changed.
  const auto crlf = [](std::string text) {
    for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 2)
      text.replace(at, 1, "\r\n");
    return text;
  };
  // Printed raw, this name would itself read as a verdict, and the terminal sequence at its end
  // hides the text that follows, here the real FAILED. The file holds "changed", so a line with
  // the digest of "one" fails and one with the digest of "changed" passes.
  const std::string forged = "report.pdf: OK\x1b[8m";
  scratch_file(forged, "changed");
  const std::string hex_one = hex_hmac("k", "first\n");
  // A line as long as a digest line can be, naming a file that cannot
  // exist, and one byte longer.
  const std::string longest_name(max_list_line - 2 * digest_size - 2, 'n');
  const std::string longest = hex_one + "  " + longest_name;
  const std::string too_long = longest + "n";
  const std::string not_line = ": not a digest line\n";
  const std::string unreadable = "keyhash: warning: 1 file could not be read\n";
  const std::string one_bad_line = "keyhash: warning: 1 line is not a digest line\n";
  // Unlike the table in Lists, each case here has one list, written as "sums", and names only the
  // options that go between --check and the key.
  struct {
    const char *what;
    std::string list;
    std::vector<std::string> options;
    std::string out, err;
    int status;
  } const cases[] = {
      {"CR LF line ends",
       crlf(entry("one") + entry("two  spaces") + entry("new\nline")),
       {},
       "one: OK\ntwo  spaces: OK\n\\new\\nline: OK\n",
       "",
       0},
      {"CR LF, the last line without its line feed",
       crlf(entry("one")) + hex_hmac("k", "") + "  empty\r\n",
       {},
       "one: OK\nempty: OK\n",
       "",
       0},
      {"a CR LF list cut after its last CR",
       crlf(entry("one")) + hex_one + "  one\r",
       {},
       "one: OK\none: OK\n",
       "",
       0},
      {"CR LF and an escaped CR in the name",
       crlf(entry("carriage\rreturn")),
       {},
       "\\carriage\\rreturn: OK\n",
       "",
       0},
      {"a NUL in the name",
       hex_one + "  one" + std::string(1, '\0') + "junk\n" + entry("one"),
       {},
       "one: OK\n",
       "keyhash: `sums', line 1" + not_line + one_bad_line,
       1},
      {"an escaped NUL in the name",
       "\\" + hex_one + "  one\\x00\n" + entry("one"),
       {},
       "one: OK\n",
       "keyhash: `sums', line 1" + not_line + one_bad_line,
       1},
      {"a name that paints over its verdict",
       hex_one + "  " + forged + "\n",
       {},
       "\\report.pdf: OK\\x1b[8m: FAILED\n",
       "keyhash: warning: 1 file did not match\n",
       1},
      {"control bytes read back escaped",
       "\\" + hex_hmac("k", "changed") + "  report.pdf: OK\\x1B[8m\n" + entry("esc\x1b[8m"),
       {},
       "\\report.pdf: OK\\x1b[8m: OK\n\\esc\\x1b[8m: OK\n",
       "",
       0},
      {"control bytes in a name that cannot be opened",
       hex_one + "  gone\x01\x1f\x7f\n",
       {},
       "\\gone\\x01\\x1f\\x7f: FAILED open or read\n",
       "\\keyhash: can't open `gone\\x01\\x1f\\x7f': No such file or directory\n" + unreadable,
       1},
      {"no control byte: as it is",
       hex_one + "  gone ~\xa0\n",
       {},
       "gone ~\xa0: FAILED open or read\n",
       "keyhash: can't open `gone ~\xa0': No such file or directory\n" + unreadable,
       1},
      {"a bad escape",
       "\\" + hex_one + "  one\\x4\n" + "\\" + hex_one + "  one\\xg0\n" + "\\" + hex_one +
           "  one\\x4g\n",
       {},
       "",
       "keyhash: `sums', line 1" + not_line + "keyhash: `sums', line 2" + not_line +
           "keyhash: `sums', line 3" + not_line + "keyhash: `sums': no digest lines\n" +
           "keyhash: warning: 3 lines are not digest lines\n",
       1},
      {"the longest line a digest line can be",
       longest + "\n" + entry("one"),
       {},
       result_line(longest_name, "FAILED open or read") + "one: OK\n",
       "keyhash: can't open `" + longest_name + "': File name too long\n" + unreadable,
       1},
      {"one byte longer",
       too_long + "\n" + entry("one") + too_long,
       {},
       "one: OK\n",
       "keyhash: `sums', line 1" + not_line + "keyhash: `sums', line 3" + not_line +
           "keyhash: warning: 2 lines are not digest lines\n",
       1},
      {"missing files",
       entry("missing") + entry("one"),
       {},
       "missing: FAILED open or read\none: OK\n",
       "keyhash: can't open `missing': No such file or directory\n" + unreadable,
       1},
      {"--ignore-missing skips them",
       entry("missing") + entry("one") + entry("missing"),
       {"--ignore-missing"},
       "one: OK\n",
       "",
       0},
      {"--ignore-missing, nothing left",
       entry("missing") + entry("gone"),
       {"--ignore-missing"},
       "",
       "keyhash: `sums': no file was verified\n",
       1},
      {"--ignore-missing, nothing left, --status",
       entry("missing"),
       {"--ignore-missing", "--status"},
       "",
       "",
       1},
      {"--ignore-missing, a file that failed was verified",
       entry("missing") + entry_for("one", "other"),
       {"--ignore-missing"},
       "one: FAILED\n",
       "keyhash: warning: 1 file did not match\n",
       1},
      {"--ignore-missing does not skip what cannot be read",
       entry("missing") + entry_for(".", ""),
       {"--ignore-missing"},
       ".: FAILED open or read\n",
       "keyhash: error reading `.': Is a directory\n"
       "keyhash: `sums': no file was verified\n" +
           unreadable,
       1},
      {"--ignore-missing, an empty list",
       "",
       {"--ignore-missing"},
       "",
       "keyhash: `sums': no digest lines\n",
       1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    scratch_file("sums", c.list);
    std::vector<std::string> args = {"--check"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    // The key and the list follow the options, so each case runs as --check, its options, "k",
    // "sums".
    args.insert(args.end(), {"k", "sums"});
    RunResult r = run_program(keyhash, args, in_dir(dir));
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
  }
  // A list that cannot be opened is reported with --ignore-missing too.
  RunResult r = run_program(keyhash, {"--check", "--ignore-missing", "k", "no-list"}, in_dir(dir));
  // The option covers files named in a list, not the list itself.
  EXPECT_EQ(r.err, "keyhash: can't open `no-list': No such file or directory\n");
  EXPECT_EQ(r.status, 1);
}

// A line of a list longer than any digest line is skipped as it streams
// by: the lines after it are checked, under a data limit far below its
// length.
TEST_F(KeyhashCheck, LineLongerThanTheMemoryAllows) {
  if (VORNKIT_SANITIZED) GTEST_SKIP() << "the sanitizers' shadow memory does not fit a data limit";
  if (vornkit::test::under_valgrind())
    GTEST_SKIP() << "valgrind's own memory does not fit a data limit";
  const std::string file = scratch_file("short", "a");
  // This local string hides the fixture's entry function for the rest of the test.
  const std::string entry = line("k", "a", file);
  const std::string list =
      scratch_file("long-line", entry + std::string(12 << 20, 'x') + "\n" + entry);
  vornkit::test::SpawnOptions small;
  // 8 MiB of data, less than the 12 MiB line, so a program that gathered the whole line in memory
  // could not pass.
  small.limits = {{RLIMIT_DATA, 8 << 20}};
  const Spawned r = spawn(keyhash, {"--check", "k", list}, small);
  EXPECT_EQ(r.out, file + ": OK\n" + "keyhash: `" + list + "', line 2: not a digest line\n" + file +
                       ": OK\n" + "keyhash: warning: 1 line is not a digest line\n");
  EXPECT_EQ(r.status, 1);
}

// A list line of 1 GiB, and a list of 1 GiB with no line feed at all, from
// a pipe: the peak resident memory stays under 8 MiB, also under an
// address-space limit far below the line's length.
TEST_F(KeyhashCheck, GibibyteLinesInBoundedMemory) {
  if (VORNKIT_SANITIZED) GTEST_SKIP() << "the sanitizers' shadow memory does not fit the limit";
  if (vornkit::test::under_valgrind()) GTEST_SKIP() << "1 GiB takes too long under valgrind";
  const std::string file = scratch_file("after-the-line", "a");
  const std::string entry = line("k", "a", file);
  struct {
    const char *what;
    // tail is what follows the 1 GiB in the pipe. With a line feed and an entry, the check must
    // recover and verify the file; with nothing, the input ends inside the line and the list has
    // no digest line at all.
    std::string tail, out;
  } const cases[] = {
      {"a line", "\n" + entry,
       "keyhash: `-', line 1: not a digest line\n" + file +
           ": OK\nkeyhash: warning: 1 line is not a digest line\n"},
      {"no line feed", "",
       "keyhash: `-', line 1: not a digest line\nkeyhash: `-': no digest lines\n"
       "keyhash: warning: 1 line is not a digest line\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    int p[2];
    // Close-on-exec keeps the write end out of the program under test. If it held a copy, it would
    // never see the end of its own standard input.
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    // The data is far larger than a pipe holds, so it has to be written while spawn runs the
    // reader.
    std::thread writer([&] {
      // 'A' is a hex digit, so the line begins as a digest does and turns out malformed only after
      // 64 digits.
      const std::string chunk(1 << 20, 'A');
      bool ok = true;
      // 1024 chunks of 1 MiB make 1 GiB. A failed write ends the loop, and the tail is then left
      // out.
      for (int i = 0; i < 1024 && ok; i++) ok = vornkit::test::write_all(p[1], chunk);
      if (ok) vornkit::test::write_all(p[1], c.tail);
      // Gives the reader its end of input; without it the program would wait for more and the run
      // would not finish.
      close(p[1]);
    });
    vornkit::test::SpawnOptions o;
    o.stdin_fd = p[0];
    // 256 MiB of address space, a quarter of the line's length. This stops a buffer that grows
    // with the line, while the resident peak below is the tighter bound.
    o.limits = {{RLIMIT_AS, rlim_t{256} << 20}};
    o.measure_peak_rss = true;
    const Spawned r = spawn(keyhash, {"--check", "k"}, o);
    // Must come before the join. If the program ended early, the writer could be blocked on a full
    // pipe, and with this read end still open its write would never return.
    close(p[0]);
    writer.join();
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, 1);
    // A peak of zero would mean that nothing was measured, and would pass the upper bound
    // unnoticed.
    EXPECT_GT(r.peak_rss_kib, 0);
    // The value is in KiB, so 8 * 1024 is 8 MiB.
    EXPECT_LT(r.peak_rss_kib, 8 * 1024);
  }
}

}  // namespace
}  // namespace keyhash_test
