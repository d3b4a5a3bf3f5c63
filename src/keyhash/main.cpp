// keyhash: prints the HMAC-SHA256 of files, or of standard input, under a
// key given on the command line or read from a file; or checks the files
// named in lists of such digests.  This file holds the options and the
// digest loop; the other concerns have files of their own.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "check.h"
#include "diag.h"
#include "digest_list.h"
#include "inputs.h"
#include "key.h"
#include "names/list.h"
#include "names/walk.h"
#include "reader.h"
#include "selftest.h"
#include "texts.h"

namespace {

// What the options ask for.
struct options {
  int use_binary = 0, tag = 0;
  int check = 0, strict = 0, warn = 0, quiet = 0, status_only = 0, ignore_missing = 0;
  int keep_going = 0;
  int progress = 0;
  int recursive = 0;
  int options_ended = 0;  // "--" came before the key
  const char *key_file = nullptr;
  const char *files_from = nullptr, *files0_from = nullptr;
  input_options inputs;  // the thread count of --jobs
};

[[noreturn]] void print_and_exit(const char *text) {
  std::fputs(text, stdout);
  check_output();
  std::exit(0);
}

// An option with a value, as "NAME VALUE" or "NAME=VALUE": returns the
// value and drops the option's arguments, or returns null and drops
// nothing when the first argument is not this option.  A missing or empty
// value is a wrong command line (missing says so).
const char *take_value(int &argc, char **&argv, const char *name, const char *missing) {
  const size_t n = std::strlen(name);
  if (std::strncmp(*argv, name, n) != 0) return nullptr;
  const char *value;
  if ((*argv)[n] == '=') {
    value = *argv + n + 1;
    argc--;
    argv++;
  } else if ((*argv)[n] == '\0') {
    if (argc < 2) wrong_usage(missing);
    value = argv[1];
    argc -= 2;
    argv += 2;
  } else {
    return nullptr;
  }
  if (*value == '\0') wrong_usage(missing);
  return value;
}

// Reads the options before the key, each a whole argument, and drops them
// from argc and argv.  The first argument that is none of them ends the
// options without being taken, so that it becomes the key.
options parse_options(int &argc, char **&argv) {
  // The options that only set a flag.
  options o;
  const struct {
    const char *name;
    int options::*flag;
  } flags[] = {
      {"--binary", &options::use_binary},
      {"--tag", &options::tag},
      {"--check", &options::check},
      {"--strict", &options::strict},
      {"--warn", &options::warn},
      {"--quiet", &options::quiet},
      {"--status", &options::status_only},
      {"--ignore-missing", &options::ignore_missing},
      {"--keep-going", &options::keep_going},
      {"--progress", &options::progress},
      {"--recursive", &options::recursive},
  };
  int last_argc = -1;
  while (argc > 0 && argc != last_argc) {
    last_argc = argc;
    if (std::strcmp(*argv, "--") == 0) {
      argc--;
      argv++;
      o.options_ended = 1;
      break;
    }
    if (std::strcmp(*argv, "--version") == 0) print_and_exit(version_text);
    if (std::strcmp(*argv, "--help") == 0 || std::strcmp(*argv, "-h") == 0)
      print_and_exit(help_text);
    for (const auto &f : flags) {
      if (std::strcmp(*argv, f.name) == 0) {
        o.*f.flag = 1;
        argc--;
        argv++;
        break;
      }
    }
    if (argc == last_argc) {
      if (const char *file = take_value(argc, argv, "--key-file", "--key-file needs a file name"))
        o.key_file = file;
      else if (const char *list =
                   take_value(argc, argv, "--files-from", "--files-from needs a file name"))
        o.files_from = list;
      else if (const char *list0 =
                   take_value(argc, argv, "--files0-from", "--files0-from needs a file name"))
        o.files0_from = list0;
      else if (const char *n = take_value(argc, argv, "--jobs", "--jobs needs a number of threads"))
        if (!parse_jobs(n, o.inputs.jobs)) wrong_usage("--jobs takes a whole number, 1 or more");
    }
  }
  return o;
}

// The options that do not go together, each with what is wrong.
void check_options(const options &o) {
  if (o.check && o.use_binary) wrong_usage("--binary cannot be used with --check");
  if (o.check && o.tag) wrong_usage("--tag cannot be used with --check");
  if (o.use_binary && o.tag) wrong_usage("--tag cannot be used with --binary");
  if (!o.check && o.quiet) wrong_usage("--quiet can only be used with --check");
  if (!o.check && o.status_only) wrong_usage("--status can only be used with --check");
  if (!o.check && o.ignore_missing) wrong_usage("--ignore-missing can only be used with --check");
  // A check fails on every line in no digest form and names each one:
  // what these ask of a checker is what it always does.
  if (!o.check && o.strict) wrong_usage("--strict can only be used with --check");
  if (!o.check && o.warn) wrong_usage("--warn can only be used with --check");
  if (o.check && o.recursive) wrong_usage("--recursive cannot be used with --check");
  if (o.check && o.files_from != nullptr) wrong_usage("--files-from cannot be used with --check");
  if (o.check && o.files0_from != nullptr) wrong_usage("--files0-from cannot be used with --check");
  if (o.files_from != nullptr && o.files0_from != nullptr)
    wrong_usage("--files-from cannot be used with --files0-from");
}

// The list the names come from, if they come from one, and its form.
const char *name_list_path(const options &o) {
  return o.files_from != nullptr ? o.files_from : o.files0_from;
}

// With the names in a list, no FILE may be named besides them: files is
// the count of arguments left for them.
void check_operands(const options &o, int files) {
  if (files == 0) return;
  if (o.files_from != nullptr) wrong_usage("a FILE cannot be named with --files-from");
  if (o.files0_from != nullptr) wrong_usage("a FILE cannot be named with --files0-from");
}

// Writes the digest of one input, or reports why there is none; returns
// whether it was written.  fname is null for standard input.
bool report_digest(const char *fname, const input_result &r, digest_form form) {
  if (r.failure != input_failure::none) {
    name_message(failure_words(r.failure), fname != nullptr ? fname : "-", ": %s\n",
                 std::strerror(r.error));
    return false;
  }
  if (form == digest_form::binary) {
    if (std::fwrite(r.digest, digest_size, 1, stdout) != 1)
      fail(1, "%s: error writing output: %s\n", pgm, std::strerror(errno));
  } else {
    write_digest_line(stdout, r.digest, fname, form);
  }
  // The digests leave in full buffers, and whenever the run waits for an
  // input (see inputs.h); a failing output stops the run a buffer after
  // the first lost digest at most.
  check_output_so_far();
  return true;
}

// What a run of named files keeps between their turns.
struct digest_run {
  digest_form form;
  int keep_going;
  int recursive;
  inputs *q = nullptr;
  int status = 0;
};

// A named file's turn: its digest, or the report of why there is none,
// which ends the run unless it is to keep going.
bool report_named(void *ctx, const char *name, const unsigned char (&)[digest_size],
                  const input_result &r) {
  auto &run = *static_cast<digest_run *>(ctx);
  if (r.failure == input_failure::left_out || report_digest(name, r, run.form)) return true;
  run.status = 1;
  return run.keep_going != 0;
}

constexpr unsigned char no_digest[digest_size] = {};

// A failure found before its turn, a directory that cannot be read say:
// reported once every input before it has had its turn, as a file that
// cannot be opened is.  Returns whether the run goes on.
bool report_early(digest_run &run, const char *name, int error) {
  return inputs_drain(run.q) &&
         report_named(&run, name, no_digest, {input_failure::open, error, {}});
}

// Hands in the named file, or with --recursive every file the walk from
// it finds; returns false once the run has ended.
bool add_name(digest_run &run, const char *name) {
  if (!run.recursive) return inputs_add(run.q, name, no_digest);
  tree_walk walk;
  if (!walk_start(walk, name))
    fail(1, "%s: can't allocate context: %s\n", pgm, std::strerror(ENOMEM));
  bool go_on = true;
  const char *found;
  int error = 0;
  for (walk_status s; go_on && (s = walk_next(walk, found, error)) != walk_status::end;)
    go_on = s == walk_status::failure
                ? report_early(run, found, error)
                : inputs_add(run.q, found, no_digest, s == walk_status::regular);
  walk_end(walk);
  return go_on;
}

// Before the run waits for more of a list, the results so far go out.
void push_results(void *ctx) {
  inputs_drain(static_cast<digest_run *>(ctx)->q);
  check_output();
}

// With the names read from standard input through a pipe, a FIFO, a
// terminal or a socket, a named input that is the same would take the
// rest of the names as its data: refused at its turn, after the lines
// before it.  (Named again, a regular file is read anew from its start,
// and only its turn's input is opened and read in place.)
struct stat names_input;

void refuse_names_input(const char *name, int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_dev != names_input.st_dev || st.st_ino != names_input.st_ino)
    return;
  name_fail("can't hash ", name, ": it is standard input, which holds the names to hash\n");
}

void guard_names_input(const name_list &list) {
  if (list.fd == STDIN_FILENO && fstat(STDIN_FILENO, &names_input) == 0 &&
      !S_ISREG(names_input.st_mode))
    set_opened_input_check(refuse_names_input);
}

// Hands in the names of the list at path, as they come.  A line that
// holds no name is reported in its place, after the results of the names
// before it, as an input that cannot be read; a list that cannot be read
// on ends the run there.
void add_listed(digest_run &run, const char *path, list_form form) {
  static name_list list;
  if (!name_list_open(list, path, form))
    name_fail("can't open ", path, ": %s\n", std::strerror(errno));
  guard_names_input(list);
  const char *entry = form == list_form::lines ? "line" : "entry";
  for (;;) {
    const char *name;
    const name_status s = name_list_next(list, name, push_results, &run);
    if (s == name_status::end) break;
    if (s == name_status::name) {
      if (!add_name(run, name)) break;
      continue;
    }
    const int read_errno = errno;
    run.status = 1;
    if (!inputs_drain(run.q)) break;
    if (s == name_status::error) {
      name_message("error reading ", path, ": %s\n", std::strerror(read_errno));
      break;
    }
    name_message("", path, ", %s %ju: %s\n", entry, list.number,
                 s == name_status::too_long ? "name too long" : "badly escaped name");
    if (!run.keep_going) break;
  }
  name_list_close(list);
}

// Hashes each named file, or standard input when there is none, and
// writes its digest, in the order named whatever order they are hashed
// in.  The first input that cannot be opened or read ends the run, or
// with keep_going is reported and left out.
int run_digests(key_bytes key, const options &o, int argc, char **argv) {
  const digest_form form = o.use_binary ? digest_form::binary
                           : o.tag      ? digest_form::tagged
                                        : digest_form::text;
  const char *list = name_list_path(o);
  if (argc == 0 && list == nullptr) {
    const bool written = report_digest(nullptr, hash_file(nullptr, key), form);
    check_output();
    return written ? 0 : 1;
  }
  digest_run run{form, o.keep_going, o.recursive};
  input_options inputs = o.inputs;
  inputs.progress = o.progress != 0;
  run.q = inputs_start(key, inputs, report_named, &run);
  if (run.q == nullptr) fail(1, "%s: can't allocate context: %s\n", pgm, std::strerror(ENOMEM));
  if (list != nullptr) {
    add_listed(run, list, o.files_from != nullptr ? list_form::lines : list_form::nul);
  } else {
    if (!o.recursive) inputs_expect(run.q, argv, static_cast<size_t>(argc));
    for (; argc > 0; argc--, argv++)
      if (!add_name(run, *argv)) break;
  }
  inputs_finish(run.q);
  check_output();
  return run.status;
}

}  // namespace

int main(int argc, char **argv) {
  // A message is written in several pieces (a name is escaped as it goes
  // out); line buffering gives each message one write, as one fprintf to
  // an unbuffered stream does.
  static char error_buffer[BUFSIZ];
  std::setvbuf(stderr, error_buffer, _IOLBF, sizeof error_buffer);
  if (argc > 0) {
    const char *slash = std::strrchr(argv[0], '/');
    pgm = slash != nullptr ? slash + 1 : argv[0];
    argc--;
    argv++;
  }
  const options o = parse_options(argc, argv);
  check_options(o);
  if (o.key_file == nullptr && argc == 0) usage();
  check_operands(o, o.key_file != nullptr ? argc : argc - 1);

  std::atexit(wipe_key);
  key_bytes key;
  if (o.key_file != nullptr) {
    const char *list = name_list_path(o);
    const char *stdin_holds =
        list == nullptr ? (argc == 0 ? "is the data to hash" : nullptr)
                        : (std::strcmp(list, "-") == 0 ? "holds the names to hash" : nullptr);
    key = read_key_file(o.key_file, stdin_holds);
  } else {
    if (!o.options_ended && looks_like_option(*argv))
      name_message("warning: taking ", *argv,
                   " as the key; put `--' before a key that begins with a dash\n");
    key = take_key_argument(*argv);
    argc--;
    argv++;
  }

  if (selftest() != 0) fail(2, "%s: fatal error: self-test failed\n", pgm);

  if (o.check) {
    input_options inputs = o.inputs;
    inputs.progress = o.progress != 0;
    checker ck{key, o.quiet, o.status_only, o.ignore_missing, inputs};
    return run_check(ck, argc, argv);
  }
  return run_digests(key, o, argc, argv);
}
