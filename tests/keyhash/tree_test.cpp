// keyhash over a tree in one run: for a table of small trees, --recursive
// and the names from --files-from and --files0-from (a file and standard
// input) give, under several --jobs, byte for byte what the operand form
// gives for the files in the walk's order, and a FIFO inside a tree is
// never opened.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "keyhash_test.h"
#include "tree_builder.h"

namespace keyhash_test {
namespace {

struct tree_case {
  const char *what;
  std::vector<node> nodes;
  std::vector<std::string> roots;     // the operands of --recursive
  std::vector<std::string> expected;  // the files, in the order documented
};

// Names in a directory sort by their bytes: "B" before "_" before "a",
// "a" (and all under it) before "a-" and "a.b", UTF-8 last.
const tree_case tree_cases[] = {
    {"nested directories in byte order",
     {{kind::dir, "t"},
      {kind::file, "t/a.b", "dot"},
      {kind::file, "t/\xc3\xa9", "e acute"},
      {kind::dir, "t/a"},
      {kind::file, "t/a/z", "z"},
      {kind::dir, "t/a/b"},
      {kind::file, "t/a/b/deep", std::string(5000, 'd')},
      {kind::dir, "t/a/b/empty"},
      {kind::file, "t/_", ""},
      {kind::file, "t/a-", "dash"},
      {kind::file, "t/B", "capital"}},
     {"t"},
     {"t/B", "t/_", "t/a/b/deep", "t/a/z", "t/a-", "t/a.b", "t/\xc3\xa9"}},
    {"an empty directory", {{kind::dir, "t"}, {kind::dir, "t/empty"}}, {"t"}, {}},
    {"links inside the tree are not followed",
     {{kind::dir, "t"},
      {kind::dir, "t/sub"},
      {kind::file, "t/sub/s", "in sub"},
      {kind::file, "t/f", "plain"},
      {kind::link, "t/to-file", "f"},
      {kind::link, "t/to-dir", "sub"},
      {kind::link, "t/dangling", "nowhere"},
      {kind::link, "t/loop", "."}},
     {"t"},
     {"t/f", "t/sub/s"}},
    {"links as operands are followed",
     {{kind::dir, "t"},
      {kind::dir, "t/sub"},
      {kind::file, "t/sub/s", "in sub"},
      {kind::link, "t/sub/inner", "s"},
      {kind::file, "t/f", "plain"},
      {kind::link, "to-dir", "t/sub"},
      {kind::link, "to-file", "t/f"},
      {kind::link, "dangling", "nowhere"}},
     {"to-dir", "to-file", "dangling", "t/f"},
     {"to-dir/s", "to-file", "dangling", "t/f"}},
    {"FIFOs and sockets inside are left out",
     {{kind::dir, "t"},
      {kind::fifo, "t/fifo"},
      {kind::socket, "t/sock"},
      {kind::dir, "t/d"},
      {kind::fifo, "t/d/deeper"},
      {kind::file, "t/d/f", "beside the FIFO"}},
     {"t"},
     {"t/d/f"}},
    {"names with spaces, line ends and control bytes",
     {{kind::dir, "t"},
      {kind::file, "t/with space", "1"},
      {kind::file, "t/new\nline", "2"},
      {kind::file, "t/cr\r", "3"},
      {kind::file, "t/back\\slash", "4"},
      {kind::file,
       "t/\x01"
       "ctl",
       "5"},
      {kind::file, "t/tab\t", "6"},
      {kind::dir, "t/\\n"},
      {kind::file, "t/\\n/x", "7"}},
     {"t"},
     {"t/\x01"
      "ctl",
      "t/\\n/x", "t/back\\slash", "t/cr\r", "t/new\nline", "t/tab\t", "t/with space"}},
    {"files, directories and missing names as operands, in their order",
     {{kind::dir, "t"},
      {kind::file, "t/x", "x"},
      {kind::dir, "t/d"},
      {kind::file, "t/d/y", "y"},
      {kind::file, "t/d/z", "z"}},
     {"t/x", "t/d/", "t/x", "missing", "t/d"},
     {"t/x", "t/d/y", "t/d/z", "t/x", "missing", "t/d/y", "t/d/z"}},
};

// The runs of one tree: its operand form, once, against every way of
// naming the same files under each --jobs.
class KeyhashTree : public ::testing::TestWithParam<size_t> {};

TEST_P(KeyhashTree, SameAsTheOperandForm) {
  const tree_case &c = tree_cases[GetParam()];
  SCOPED_TRACE(c.what);
  const std::string dir = scratch_dir() + "/tree-" + std::to_string(GetParam());
  build(dir, c.nodes);
  if (HasFatalFailure()) return;
  std::vector<std::unique_ptr<fifo_guard>> fifos;
  for (const node &n : c.nodes)
    if (n.what == kind::fifo) fifos.push_back(std::make_unique<fifo_guard>(dir + "/" + n.path));
  vornkit::test::scratch_file("tree-" + std::to_string(GetParam()) + "/names",
                              line_list(c.expected));
  vornkit::test::scratch_file("tree-" + std::to_string(GetParam()) + "/roots", line_list(c.roots));
  vornkit::test::scratch_file("tree-" + std::to_string(GetParam()) + "/names0",
                              nul_list(c.expected));

  // The options that change the output, and a source with what it reads
  // from standard input.
  const std::vector<std::vector<std::string>> option_sets =
      vornkit::test::under_valgrind()
          ? std::vector<std::vector<std::string>>{{}}
          : std::vector<std::vector<std::string>>{{}, {"--keep-going", "--binary"}};
  struct source {
    std::vector<std::string> args;
    std::string input;
  };
  const source sources[] = {
      {concat({"k"}, c.roots), ""},
      {{"--files-from=names", "k"}, ""},
      {{"--files-from", "-", "k"}, line_list(c.expected)},
      {{"--files0-from", "names0", "k"}, ""},
      {{"--files0-from=-", "k"}, nul_list(c.expected)},
      {{"--files-from=roots", "k"}, ""},
      {{"--files0-from=-", "k"}, nul_list(c.roots)},
  };
  // The sources that name the roots are walked.
  const bool walked[] = {true, false, false, false, false, true, true};
  const std::vector<std::string> jobs = vornkit::test::under_valgrind()
                                            ? std::vector<std::string>{"--jobs=1", "--jobs=3"}
                                            : std::vector<std::string>{"--jobs=1", "--jobs=3", ""};
  for (const auto &options : option_sets) {
    RunResult want;
    want.status = 0;
    if (!c.expected.empty())
      want = run_program(keyhash, concat(concat({"--jobs=1"}, options), concat({"k"}, c.expected)),
                         in_dir(dir));
    for (size_t i = 0; i < std::size(sources); i++) {
      for (const std::string &j : jobs) {
        std::vector<std::string> args = options;
        if (walked[i]) args.push_back("--recursive");
        if (!j.empty()) args.push_back(j);
        args = concat(args, sources[i].args);
        SCOPED_TRACE(::testing::PrintToString(args));
        const RunResult r = run_program(keyhash, args, in_dir(dir, sources[i].input));
        EXPECT_EQ(r.out, want.out);
        EXPECT_EQ(r.err, want.err);
        EXPECT_EQ(r.status, want.status);
      }
    }
  }
  for (auto &f : fifos) EXPECT_TRUE(f->untouched()) << "a FIFO in the tree was opened";
}

INSTANTIATE_TEST_SUITE_P(Trees, KeyhashTree, ::testing::Range<size_t>(0, std::size(tree_cases)));

}  // namespace
}  // namespace keyhash_test
