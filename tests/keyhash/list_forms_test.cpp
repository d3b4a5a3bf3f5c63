// keyhash --check over the list forms other tools write for the same
// digests, comments and blank lines among them; the names in results and
// messages that could change what a terminal shows; and a list that names
// its own input.
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "keyhash_test.h"

namespace keyhash_test {
namespace {

class KeyhashListForms : public ::testing::Test {
 protected:
  const std::string dir = scratch_dir();
  const std::string hex_one = hex_hmac("k", "first\n");
  const std::string hex_two = hex_hmac("k", "second");
  void SetUp() override {
    scratch_file("one", "first\n");
    scratch_file("two", "second");
    scratch_file("a) = b", "second");
    scratch_file("new\nline", "second");
  }
  RunResult check(const std::vector<std::string> &options, const std::string &list) {
    scratch_file("sums", list);
    std::vector<std::string> args = {"--check"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"k", "sums"});
    return run_program(keyhash, args, in_dir(dir));
  }
};

TEST_F(KeyhashListForms, FormsOfOtherTools) {
  const std::string not_line = ": not a digest line\n";
  const std::string one_bad = "keyhash: warning: 1 line is not a digest line\n";
  const std::string upper_two = [&] {
    std::string s = hex_two;
    for (auto &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }();
  struct {
    const char *what;
    std::string list, out, err;
    int status;
  } const cases[] = {
      {"the binary-mode marker", hex_one + " *one\n" + hex_two + "  two\n", "one: OK\ntwo: OK\n",
       "", 0},
      {"the marker's name is what follows it", hex_one + " **one\n" + hex_one + "  *one\n",
       "*one: FAILED open or read\n*one: FAILED open or read\n",
       "keyhash: can't open `*one': No such file or directory\n"
       "keyhash: can't open `*one': No such file or directory\n"
       "keyhash: warning: 2 files could not be read\n",
       1},
      {"the tagged form",
       "HMAC-SHA256 (one) = " + hex_one + "\nHMAC-SHA256 (two) = " + upper_two + "\n",
       "one: OK\ntwo: OK\n", "", 0},
      {"the compact forms, both names",
       "HMAC-SHA2-256(one)= " + hex_one + "\nHMAC-SHA256(two)= " + hex_two + "\n",
       "one: OK\ntwo: OK\n", "", 0},
      {"a name with the closing words in it",
       "HMAC-SHA256 (a) = b) = " + hex_two + "\nHMAC-SHA2-256(a) = b)= " + hex_two + "\n",
       "a) = b: OK\na) = b: OK\n", "", 0},
      {"escaped names in every form",
       "\\" + hex_two + " *new\\nline\n\\HMAC-SHA256 (new\\nline) = " + hex_two +
           "\n\\HMAC-SHA2-256(new\\nline)= " + hex_two + "\n",
       "\\new\\nline: OK\n\\new\\nline: OK\n\\new\\nline: OK\n", "", 0},
      {"comments and empty lines go by",
       "# made on the build host\n\n" + hex_one + "  one\r\n#" + hex_two + "  two\n\r\n",
       "one: OK\n", "", 0},
      {"only comments", "# nothing yet\n\n", "", "keyhash: `sums': no digest lines\n", 1},
      {"tagged lines of other digests",
       "SHA256 (one) = " + hex_one + "\nHMAC-SHA512(one)= " + hex_one + hex_one +
           "\nBLAKE2b (one) = 6Q+/z=\n" + std::string(32, 'A') + "(one)= ab\n" + hex_two +
           "  two\n",
       "two: OK\n",
       "keyhash: `sums', line 1: SHA256 digest, not HMAC-SHA256\n"
       "keyhash: `sums', line 2: HMAC-SHA512 digest, not HMAC-SHA256\n"
       "keyhash: `sums', line 3: BLAKE2b digest, not HMAC-SHA256\n"
       "keyhash: `sums', line 4: " +
           std::string(32, 'A') + " digest, not HMAC-SHA256\n" +
           "keyhash: warning: 4 lines are not digest lines\n",
       1},
      {"tagged lines that are no digest lines",
       "HMAC-SHA256 (one) = " + hex_one.substr(1) + "\n" +       // 63 digits
           "HMAC-SHA256 (one) = " + hex_one + "0\n" +            // 65 digits
           "HMAC-SHA256 (one)= " + hex_one + "\n" +              // the layouts mixed
           "HMAC-SHA256(one) = " + hex_one + "\n" +              //
           "HMAC-SHA256 () = " + hex_one + "\n" +                // no name
           "HMAC-SHA256 (one) = g" + hex_one.substr(1) + "\n" +  // not a hex digit
           "HMAC-SHA256 one = " + hex_one + "\n" +               // no parenthesis
           "(one) = " + hex_one + "\n" +                         // no tag
           "SHA256 (one) = \n" +                                 // no digest
           "SHA256 (one) = ab cd\n" +                            // not a digest
           "SHA-256! (one) = ab\n" +                             // not a tag
           std::string(33, 'A') + " (one) = ab\n" +              // a tag too long
           "\\HMAC-SHA256 (o\\tne) = " + hex_one + "\n",         // unknown escape
       "",
       [&] {
         std::string err;
         for (int n = 1; n <= 13; n++)
           err += "keyhash: `sums', line " + std::to_string(n) + not_line;
         return err + "keyhash: `sums': no digest lines\n" +
                "keyhash: warning: 13 lines are not digest lines\n";
       }(),
       1},
      {"a NUL in a tagged name",
       "HMAC-SHA256 (one" + std::string(1, '\0') + "x) = " + hex_one + "\n" + hex_one + "  one\n",
       "one: OK\n", "keyhash: `sums', line 1" + not_line + one_bad, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const RunResult r = check({}, c.list);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
  }
}

// Names that hold a C1 control or a bidirectional override or isolate are
// shown with those bytes as \xHH, in results and in messages alike; other
// characters outside ASCII, and bytes that only look like such
// characters, as they are.  Digest lines keep every name raw.
TEST_F(KeyhashListForms, NamesThatCannotPaintTheTerminal) {
  struct {
    std::string name, shown;  // shown: as results show it, "\" first when escaped
  } const cases[] = {
      {"c1\xc2\x9b"
       "2Jx",
       "\\c1\\xc2\\x9b2Jx"},
      {"raw\x9b"
       "2J",
       "\\raw\\x9b2J"},
      {"first\xc2\x80 last\xc2\x9f", "\\first\\xc2\\x80 last\\xc2\\x9f"},
      {"raw\x80 and\x9f", "\\raw\\x80 and\\x9f"},
      {"rlo\xe2\x80\xae"
       "cod.exe",
       "\\rlo\\xe2\\x80\\xaecod.exe"},
      {"lre\xe2\x80\xaa pdf\xe2\x80\xac", "\\lre\\xe2\\x80\\xaa pdf\\xe2\\x80\\xac"},
      {"lri\xe2\x81\xa6 pdi\xe2\x81\xa9", "\\lri\\xe2\\x81\\xa6 pdi\\xe2\\x81\\xa9"},
      // An overlong or cut sequence is no character: its bytes stand alone.
      {"long\xc1\x9b", "\\long\xc1\\x9b"},
      {"long\xe0\x82\x9b", "\\long\xe0\\x82\\x9b"},
      {"cut\xe2\x80", "\\cut\xe2\\x80"},
      {"surrogate\xed\xa0\x80", "\\surrogate\xed\xa0\\x80"},
      {"past\xf4\x90\x80\x80", "\\past\xf4\\x90\\x80\\x80"},
      {"long\xf0\x8f\xbf\xbf", "\\long\xf0\\x8f\xbf\xbf"},
      {"esc\x1b[0m\xc2\x9b", "\\esc\\x1b[0m\\xc2\\x9b"},
      // As they are.
      {"caf\xc3\xa9 \xe2\x82\xac \xc2\xa0", "caf\xc3\xa9 \xe2\x82\xac \xc2\xa0"},
      {"near\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
       "near\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
      {"four\xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf", "four\xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf"},
      {"bytes\xa0\xff\xc2", "bytes\xa0\xff\xc2"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.shown);
    scratch_file(c.name, "second");
    const std::string listed = hex_two + "  " + c.name + "\n";
    const RunResult sums = run_program(keyhash, {"k", c.name}, in_dir(dir));
    EXPECT_EQ(sums.out, listed);

    RunResult r = check({}, listed + hex_two + "  " + c.name + "-gone\n");
    const bool escaped = c.shown[0] == '\\';
    EXPECT_EQ(r.out, c.shown + ": OK\n" + c.shown + "-gone: FAILED open or read\n");
    EXPECT_EQ(r.err, (escaped ? "\\keyhash: can't open `" + c.shown.substr(1)
                              : "keyhash: can't open `" + c.shown) +
                         "-gone': No such file or directory\n"
                         "keyhash: warning: 1 file could not be read\n");
    r = run_program(keyhash, {"--tag", "k", c.name}, in_dir(dir));
    EXPECT_EQ(r.out, "HMAC-SHA256 (" + c.name + ") = " + hex_two + "\n");
  }
}

// A list read from a pipe that names the pipe itself, by any of its names,
// would give the lines it reads to the file: such a line is refused, the
// same with one job and with four.  A list in a regular file shares no
// reading with the file it names, and is hashed as any file.
TEST_F(KeyhashListForms, ListThatNamesItsOwnInput) {
  const std::string digest = hex_one;
  const std::string tail = digest + "  one\n" + digest + "  one\n";
  const std::string refused = ": FAILED open or read\n";
  for (const char *jobs : {"--jobs=1", "--jobs=4"}) {
    for (const std::string self : {"/dev/stdin", "/dev/fd/0", "/proc/self/fd/0"}) {
      SCOPED_TRACE(std::string(jobs) + " " + self);
      int p[2];
      ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
      ASSERT_TRUE(vornkit::test::write_all(p[1], digest + "  " + self + "\n" + tail));
      close(p[1]);
      vornkit::test::SpawnOptions o;
      o.stdin_fd = p[0];
      o.cwd = dir;
      const Spawned r = spawn(keyhash, {"--check", jobs, "k"}, o);
      close(p[0]);
      // Standard output and standard error, as one stream.
      EXPECT_EQ(r.out, "keyhash: can't open `" + self + "': it is the list being read\n" + self +
                           refused + "one: OK\none: OK\n" +
                           "keyhash: warning: 1 file could not be read\n");
      EXPECT_EQ(r.status, 1);
    }
  }
  const std::string list = scratch_file("self", "");
  const std::string self_line = hex_hmac("k", "") + "  " + list + "\n";
  scratch_file("self", self_line);
  // Hashed, not refused: no digest can hold itself, so it fails.
  const RunResult r = run_program(keyhash, {"--check", "k", list}, in_dir(dir));
  EXPECT_EQ(r.out, list + ": FAILED\n");
  EXPECT_EQ(r.status, 1);
}

}  // namespace
}  // namespace keyhash_test
