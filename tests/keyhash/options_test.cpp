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
      // Wrong command lines: the short usage, before any key file is read.
      {{"--key-file"}, "", usage, 1},
      {{"--binary", "--key-file"}, "", usage, 1},
      {{"--check"}, "", usage, 1},
      {{"--check", "--"}, "", usage, 1},
      {{"--check", "--binary", "k"}, "", usage, 1},
      {{"--binary", "--check", "--key-file", "/nonexistent"}, "", usage, 1},
      {{"--quiet", "k"}, "", usage, 1},
      {{"--status", "k"}, "", usage, 1},
      {{"--check", "--quiet", "--status"}, "", usage, 1},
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

}  // namespace
}  // namespace keyhash_test
