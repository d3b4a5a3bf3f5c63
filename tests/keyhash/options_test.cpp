// The keyhash command line: the options before the key, the usage,
// version and help texts, the program name in messages, and operands that
// look like options.
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "keyhash_test.h"
#include "texts.h"

namespace keyhash_test {
namespace {

class KeyhashOptions : public KeyhashFiles {};

TEST_F(KeyhashOptions, UsageAndVersion) {
  const std::string no_key_file = "keyhash: --key-file needs a file name\n";
  const std::string binary_with_check = "keyhash: --binary cannot be used with --check\n";
  struct {
    std::vector<std::string> args;
    std::string out, err;
    int status;
  } const cases[] = {
      {{}, "", usage, 1},
      {{"--binary"}, "", usage, 1},
      {{"--binary", "--"}, "", usage, 1},
      {{"--"}, "", usage, 1},
      {{"--version"}, version_text, "", 0},
      {{"--binary", "--version"}, version_text, "", 0},
      {{"--version", "key", "/nonexistent"}, version_text, "", 0},
      // Help, like the version, at once wherever it stands among the options.
      {{"--help"}, help_text, "", 0},
      {{"-h"}, help_text, "", 0},
      {{"--binary", "--help"}, help_text, "", 0},
      {{"--check", "-h", "key"}, help_text, "", 0},
      {{"--key-file", "/nonexistent", "--help"}, help_text, "", 0},
      {{"--help", "--version"}, help_text, "", 0},
      {{"--version", "--help"}, version_text, "", 0},
      // Wrong command lines: what is wrong, if more than the missing key,
      // and the short usage, before any key file is read.
      {{"--key-file"}, "", no_key_file + usage, 1},
      {{"--binary", "--key-file"}, "", no_key_file + usage, 1},
      {{"--key-file="}, "", no_key_file + usage, 1},
      {{"--key-file", ""}, "", no_key_file + usage, 1},
      {{"--check"}, "", usage, 1},
      {{"--check", "--"}, "", usage, 1},
      {{"--check", "--keep-going", "--ignore-missing"}, "", usage, 1},
      {{"--check", "--binary", "k"}, "", binary_with_check + usage, 1},
      {{"--binary", "--check", "--key-file", "/nonexistent"}, "", binary_with_check + usage, 1},
      {{"--quiet", "k"}, "", "keyhash: --quiet can only be used with --check\n" + usage, 1},
      {{"--status", "k"}, "", "keyhash: --status can only be used with --check\n" + usage, 1},
      {{"--ignore-missing", "--key-file", "/nonexistent"},
       "",
       "keyhash: --ignore-missing can only be used with --check\n" + usage,
       1},
      {{"--check", "--quiet", "--status"}, "", usage, 1},
      {{"--strict", "k"}, "", "keyhash: --strict can only be used with --check\n" + usage, 1},
      {{"--warn", "--key-file", "/nonexistent"},
       "",
       "keyhash: --warn can only be used with --check\n" + usage,
       1},
      {{"--check", "--tag", "k"}, "", "keyhash: --tag cannot be used with --check\n" + usage, 1},
      {{"--tag", "--binary", "k"}, "", "keyhash: --tag cannot be used with --binary\n" + usage, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    RunResult r = run_program(keyhash, c.args, with_stdin("ignored"));
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
  }
}

// The program name is the last component of argv[0], whatever it is.
TEST_F(KeyhashOptions, ProgramNameFromArgv0) {
  struct {
    std::string argv0, name;
  } const cases[] = {
      {"/usr/local/bin/hmac-tool", "hmac-tool"},
      {"plain", "plain"},
      {"rel/dir/kh", "kh"},
      {"trailing/", ""},
      {"", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.argv0);
    RunResult r = run_program(keyhash, {}, with_argv0(c.argv0));
    EXPECT_EQ(r.err, "usage: " + c.name + " [--binary] key [filename]\n");
    EXPECT_EQ(r.status, 1);
    r = run_program(keyhash, {"k", missing}, with_argv0(c.argv0));
    EXPECT_EQ(r.err, c.name + ": can't open `" + missing + "': No such file or directory\n");
  }
}

// With no arguments at all the name is "?".  Linux since 5.18 hands such a
// program a single empty argument instead, which gives the empty name.
TEST_F(KeyhashOptions, EmptyArgumentVector) {
  vornkit::test::SpawnOptions o;
  o.stdin_fd = open("/dev/null", O_RDONLY);
  o.empty_argv = true;
  Spawned r = spawn(keyhash, {}, o);
  close(o.stdin_fd);
  EXPECT_EQ(r.status, 1);
  const std::string no_argv = "usage: ? [--binary] key [filename]\n";
  const std::string empty_argv0 = "usage:  [--binary] key [filename]\n";
  EXPECT_EQ(r.out, r.out == empty_argv0 ? empty_argv0 : no_argv);
}

// A key followed by "--version" takes it as a file name (and there is no
// such file in the scratch directory).
TEST_F(KeyhashOptions, VersionAfterTheKeyIsAFileName) {
  vornkit::test::SpawnOptions o;
  o.stdin_fd = open("/dev/null", O_RDONLY);
  o.cwd = scratch_dir();
  Spawned r = spawn(keyhash, {"k", "--version"}, o);
  close(o.stdin_fd);
  EXPECT_EQ(r.out, "keyhash: can't open `--version': No such file or directory\n");
  EXPECT_EQ(r.status, 1);
}

// A file literally named "-" is a file, not standard input.
TEST_F(KeyhashOptions, DashIsAFileName) {
  const std::string dir = scratch_dir();
  scratch_file("-", "dash file");
  vornkit::test::SpawnOptions o;
  o.stdin_fd = open("/dev/null", O_RDONLY);
  o.cwd = dir;
  Spawned r = spawn(keyhash, {"k", "-"}, o);
  close(o.stdin_fd);
  EXPECT_EQ(r.out, hex_hmac("k", "dash file") + "  -\n");
  EXPECT_EQ(r.status, 0);
}

// Command lines as people type them, right and wrong: the value forms of
// --key-file, mistyped options taken as the key (with a warning, once, and
// the digest exactly as before), keys after "--", --keep-going, options
// that do not go together, and keys that cannot be meant.
TEST_F(KeyhashOptions, CommandLinesAsTyped) {
  const std::string dir = scratch_dir();
  const std::string data = "typed data\n";
  scratch_file("typed", data);
  scratch_file("k.key", "secret");
  scratch_file("empty.key", "");
  scratch_file("typed.sums", line("secret", data, "typed"));
  const auto warning = [](const std::string &shown) {
    return "keyhash: warning: taking `" + shown +
           "' as the key; put `--' before a key that begins with a dash\n";
  };
  const std::string no_key_file = "keyhash: --key-file needs a file name\n" + usage;
  const std::string only_check = " can only be used with --check\n" + usage;
  const std::string missing_typed = "keyhash: can't open `missing': No such file or directory\n";
  const std::string stdin_key = " is standard input, which is the data to hash\n";
  struct {
    std::vector<std::string> args;
    std::string stdin_data, out, err;
    int status;
  } const cases[] = {
      // --key-file=FILE is --key-file FILE; an empty FILE is wrong.
      {{"--key-file=k.key", "typed"}, "", line("secret", data, "typed"), "", 0},
      {{"--key-file", "k.key", "typed"}, "", line("secret", data, "typed"), "", 0},
      {{"--check", "--key-file=k.key", "typed.sums"}, "", "typed: OK\n", "", 0},
      {{"--key-file=k.key", "--key-file=empty.key", "--key-file=k.key"},
       data,
       hex_hmac("secret", data) + "\n",
       "",
       0},
      {{"--key-file="}, "", "", no_key_file, 1},
      {{"--key-file=", "typed"}, "", "", no_key_file, 1},
      {{"--key-file", ""}, "", "", no_key_file, 1},
      {{"--key-file"}, "", "", no_key_file, 1},
      // What looks like an option is the key, with a warning.
      {{"-c", "typed"}, "", line("-c", data, "typed"), warning("-c"), 0},
      {{"--base64", "typed"}, "", line("--base64", data, "typed"), warning("--base64"), 0},
      {{"--verbose", "typed"}, "", line("--verbose", data, "typed"), warning("--verbose"), 0},
      {{"--key-filex=k.key", "typed"},
       "",
       line("--key-filex=k.key", data, "typed"),
       warning("--key-filex=k.key"),
       0},
      {{"--check", "-c", "typed.sums"},
       "",
       "typed: FAILED\n",
       warning("-c") + "keyhash: warning: 1 file did not match\n",
       1},
      {{"--binary", "-x"}, data, raw_hmac("-x", data), warning("-x"), 0},
      {{"-a\x1b[8m", "typed"},
       "",
       line("-a\x1b[8m", data, "typed"),
       "\\" + warning("-a\\x1b[8m"),
       0},
      // Not like an option: no warning.
      {{"-", "typed"}, "", line("-", data, "typed"), "", 0},
      {{"-1", "typed"}, "", line("-1", data, "typed"), "", 0},
      {{"---x", "typed"}, "", line("---x", data, "typed"), "", 0},
      // After "--", whatever it looks like, silently.
      {{"--", "-c", "typed"}, "", line("-c", data, "typed"), "", 0},
      {{"--", "--ignore-missing", "typed"}, "", line("--ignore-missing", data, "typed"), "", 0},
      {{"--", "--keep-going", "typed"}, "", line("--keep-going", data, "typed"), "", 0},
      {{"--", "--key-file=k.key", "typed"}, "", line("--key-file=k.key", data, "typed"), "", 0},
      {{"--binary", "--", "-x"}, data, raw_hmac("-x", data), "", 0},
      // Options only before the key.
      {{"k", "--keep-going", "typed"},
       "",
       "",
       "keyhash: can't open `--keep-going': No such file or directory\n",
       1},
      // --keep-going: past inputs that cannot be read, status 1 at the end.
      {{"k", "typed", "missing", "typed"}, "", line("k", data, "typed"), missing_typed, 1},
      {{"--keep-going", "k", "typed", "missing", "typed"},
       "",
       line("k", data, "typed") + line("k", data, "typed"),
       missing_typed,
       1},
      {{"--keep-going", "k", "missing", ".", "typed"},
       "",
       line("k", data, "typed"),
       missing_typed + "keyhash: error reading `.': Is a directory\n",
       1},
      {{"--keep-going", "--binary", "k", "missing", "typed"},
       "",
       raw_hmac("k", data),
       missing_typed,
       1},
      {{"--keep-going", "k", "typed"}, "", line("k", data, "typed"), "", 0},
      {{"--keep-going", "k"}, data, hex_hmac("k", data) + "\n", "", 0},
      {{"--check", "--keep-going", "--key-file", "k.key", "typed.sums"}, "", "typed: OK\n", "", 0},
      // The options checkers take: in check mode what it does anyway.
      {{"--check", "--strict", "--key-file=k.key", "typed.sums"}, "", "typed: OK\n", "", 0},
      {{"--warn", "--check", "--strict", "secret", "typed.sums"}, "", "typed: OK\n", "", 0},
      {{"--check", "--strict", "k", "typed.sums"},
       "",
       "typed: FAILED\n",
       "keyhash: warning: 1 file did not match\n",
       1},
      {{"--", "--strict", "typed"}, "", line("--strict", data, "typed"), "", 0},
      // The tagged form, standard input's line named "-".
      {{"--tag", "k", "typed"}, "", "HMAC-SHA256 (typed) = " + hex_hmac("k", data) + "\n", "", 0},
      {{"--tag", "--keep-going", "k", "missing", "typed"},
       "",
       "HMAC-SHA256 (typed) = " + hex_hmac("k", data) + "\n",
       missing_typed,
       1},
      {{"--tag", "k"}, data, "HMAC-SHA256 (-) = " + hex_hmac("k", data) + "\n", "", 0},
      // Options that do not go together: what is wrong, then the usage.
      {{"--binary", "--check", "k", "typed.sums"},
       "",
       "",
       "keyhash: --binary cannot be used with --check\n" + usage,
       1},
      {{"--quiet", "k", "typed"}, "", "", "keyhash: --quiet" + only_check, 1},
      {{"--status", "k", "typed"}, "", "", "keyhash: --status" + only_check, 1},
      {{"--ignore-missing", "k", "typed"}, "", "", "keyhash: --ignore-missing" + only_check, 1},
      {{"--strict", "k", "typed"}, "", "", "keyhash: --strict" + only_check, 1},
      {{"--warn", "k", "typed"}, "", "", "keyhash: --warn" + only_check, 1},
      // Keys that cannot be meant: refused before the self-test and before
      // any input.
      {{"--key-file", "empty.key", "missing"},
       "",
       "",
       "keyhash: key file `empty.key' is empty\n",
       1},
      {{"--key-file", "/dev/null", "typed"}, "", "", "keyhash: key file `/dev/null' is empty\n", 1},
      {{"--check", "--key-file=empty.key"}, "x", "", "keyhash: key file `empty.key' is empty\n", 1},
      {{"--key-file", "/dev/stdin"}, "secret", "", "keyhash: key file `/dev/stdin'" + stdin_key, 1},
      {{"--check", "--key-file", "/dev/stdin"},
       "secret",
       "",
       "keyhash: key file `/dev/stdin'" + stdin_key,
       1},
      {{"--key-file", "/dev/stdin", "typed"}, "secret", line("secret", data, "typed"), "", 0},
      // An empty key argument stays allowed.
      {{"", "typed"}, "", line("", data, "typed"), "", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    RunResult r = run_program(keyhash, c.args, in_dir(dir, c.stdin_data));
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
  }
}

}  // namespace
}  // namespace keyhash_test
