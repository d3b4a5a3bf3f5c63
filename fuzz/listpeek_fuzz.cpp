// libFuzzer target: the whole of listpeek (option loop, reader, scanner,
// display) on arbitrary bytes, in-process, through listpeek::run.
//
// The first input byte picks the run: its flags, whether the rest comes on
// standard input or as one or two file operands, and how many bytes each
// read(2) may return (through the reader's read function). The program runs
// on it with its output captured, and the output must hold up:
//   - the dump reads back (tests/support/dump_reader) without a layout fault:
//     fixed line layout, offsets that count exactly the bytes shown, every
//     caret under the last used column of the line above it;
//   - the bytes shown are exactly the input bytes (raw mode) or the bytes
//     decoded from each operand up to its first malformed pair (hex mode);
//   - annotations stand in input order, control lines only with --verbose and
//     without --advanced, echoed characters are token characters;
//   - the exit status is 0 and standard error holds only what hex input
//     errors call for.
// Then the same inputs go through check mode (--check), whose lines must
// hold up: NAME:LINE:COLUMN: TEXT (offset OFFSET), the names in input order,
// LINE:COLUMN the position of the byte at OFFSET (or just past the end) of
// that input, a known text, and the exit status that they and any malformed
// hex input call for. Last, a round trip: an expression drawn from the
// input bytes, written in the canonical, advanced and transport forms,
// passes check mode silently in every form.
// Options that end the program (--help, --version, unknown ones) exit the
// process and are left to the command-line tests.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"
#include "dump_reader.h"
#include "io.h"
#include "scanner.h"

namespace {

// Largest piece one read(2) of the program may return; 0 means no limit.
// Pipes and terminals hand out short pieces, so the reader must not depend
// on whole buffers.
size_t read_limit;

ssize_t limited_read(int fd, void *buf, size_t count) {
  if (read_limit != 0 && count > read_limit) count = read_limit;
  return ::read(fd, buf, count);
}

[[noreturn]] void fail(const std::string &what, const std::string &output) {
  std::fprintf(stderr, "listpeek_fuzz: %s\n--- output ---\n%s--- end ---\n", what.c_str(),
               output.c_str());
  std::abort();
}

int memfd_with(const std::string &data) {
  const int fd = memfd_create("listpeek-fuzz", 0);
  if (fd < 0) fail(std::string("memfd_create: ") + std::strerror(errno), "");
  for (size_t done = 0; done < data.size();) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n <= 0) fail(std::string("write: ") + std::strerror(errno), "");
    done += static_cast<size_t>(n);
  }
  lseek(fd, 0, SEEK_SET);
  return fd;
}

std::string read_all(int fd) {
  struct stat st {};
  fstat(fd, &st);
  std::string s(static_cast<size_t>(st.st_size), '\0');
  if (!s.empty() && pread(fd, s.data(), s.size(), 0) != static_cast<ssize_t>(s.size()))
    fail("pread", "");
  return s;
}

// An independent decoder of the hex input: the bytes of the leading
// well-formed pairs and the message that ends them, if any.
struct HexDecoding {
  std::string bytes;
  std::string message;
};

HexDecoding decode_hex(const std::string &text) {
  auto space = [](char ch) { return ch == ' ' || ch == '\n' || ch == '\r' || ch == '\t'; };
  auto value = [](char ch) {
    const char *digits = "0123456789abcdef";
    const char lower = (ch >= 'A' && ch <= 'F') ? static_cast<char>(ch - 'A' + 'a') : ch;
    const char *p = ch != '\0' ? std::strchr(digits, lower) : nullptr;
    return p != nullptr ? static_cast<int>(p - digits) : -1;
  };
  HexDecoding d;
  size_t i = 0;
  for (;;) {
    while (i < text.size() && space(text[i])) ++i;
    if (i == text.size()) return d;
    const int hi = value(text[i++]);
    if (hi < 0) {
      d.message = "listpeek: non hex-digit encountered\n\n";
      return d;
    }
    while (i < text.size() && space(text[i])) ++i;
    if (i == text.size()) {
      d.message = "listpeek: error reading second hex nibble\n\n";
      return d;
    }
    const int lo = value(text[i++]);
    if (lo < 0) {
      d.message = "listpeek: second hex nibble is not a hex-digit\n\n";
      return d;
    }
    d.bytes.push_back(static_cast<char>(hi * 16 + lo));
  }
}

bool is_control_word(const std::string &w) {
  static const char *const words[] = {"open",      "close",  "beginstring", "endstring",
                                      "beginhex",  "endhex", "beginbase64", "endbase64",
                                      "begindata", "enddata"};
  for (const char *known : words)
    if (w == known) return true;
  return false;
}

bool is_error_text(const std::string &t) {
  static const char *const texts[] = {"unmatched display hint",
                                      "nested display hint",
                                      "no open display hint",
                                      "zero prefixed length",
                                      "rescanning is not supported",
                                      "reserved punctuation detected",
                                      "bad character detected",
                                      "overflow in data length",
                                      "no data length",
                                      "invalid length specification",
                                      "invalid escape sequence",
                                      "odd number of hex digits",
                                      "bad hex character"};
  for (const char *known : texts)
    if (t == known) return true;
  return false;
}

// Texts that only check mode reports, besides the scanner's.
bool is_check_text(const std::string &t) {
  static const char *const texts[] = {"no open list",
                                      "data length mismatch",
                                      "bad base64 character",
                                      "bad base64 padding",
                                      "bad base64 length",
                                      "bad display hint",
                                      "display hint not followed by a string",
                                      "not canonical",
                                      "more than one expression",
                                      "no expression"};
  for (const char *known : texts)
    if (t == known) return true;
  return t.rfind("end of input inside ", 0) == 0;
}

struct RunOutput {
  int status;
  std::string out, err;
};

// Line and column of byte `at` of `bytes`, as check mode counts them.
std::string position_of(const std::string &bytes, size_t at) {
  uint64_t line = 1, column = 1;
  for (size_t i = 0; i < at; ++i) {
    if (bytes[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return std::to_string(line) + ":" + std::to_string(column);
}

// Descriptors 0, 1 and the stderr stream, pointed elsewhere for one run.
struct Redirect {
  int saved_in = dup(0);
  int saved_out = dup(1);
  FILE *saved_err = stderr;
  Redirect(int in_fd, int out_fd, FILE *err) {
    if (in_fd >= 0) dup2(in_fd, 0);
    dup2(out_fd, 1);
    stderr = err;
  }
  ~Redirect() {
    stderr = saved_err;
    dup2(saved_in, 0);
    dup2(saved_out, 1);
    close(saved_in);
    close(saved_out);
  }
};

// Runs listpeek in-process on `args`, with standard input from `in_fd` when
// it is not -1, and captures what it writes.
RunOutput run_in_process(std::vector<std::string> args, int in_fd) {
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int out_fd = memfd_create("listpeek-fuzz-out", 0);
  char *err_text = nullptr;
  size_t err_len = 0;
  FILE *err = open_memstream(&err_text, &err_len);
  if (out_fd < 0 || err == nullptr) fail("cannot capture output", "");
  RunOutput r;
  {
    Redirect redirect(in_fd, out_fd, err);
    r.status = listpeek::run(static_cast<int>(argv.size() - 1), argv.data());
  }
  std::fclose(err);
  r.err.assign(err_text, err_len);
  std::free(err_text);
  r.out = read_all(out_fd);
  close(out_fd);
  return r;
}

// ---------------------------------------------------------------------------
// The round trip: an expression drawn from the input bytes, in each form.

struct Draw {
  const std::string &bytes;
  size_t at = 0;
  unsigned next() { return at < bytes.size() ? static_cast<unsigned char>(bytes[at++]) : 0; }
};

std::string base64_of(const std::string &s) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < s.size(); i += 3) {
    const size_t n = std::min<size_t>(3, s.size() - i);
    unsigned v = 0;
    for (size_t k = 0; k < 3; ++k) v = v << 8 | (k < n ? static_cast<unsigned char>(s[i + k]) : 0u);
    for (size_t k = 0; k < 4; ++k) out += k <= n ? alphabet[(v >> (18 - 6 * k)) & 63] : '=';
  }
  return out;
}

bool is_token(const std::string &s) {
  if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
  for (char ch : s)
    if (!listpeek::is_tokenchar(static_cast<unsigned char>(ch))) return false;
  return true;
}

// One octet string in a notation the draw picks, with or without a length.
std::string advanced_string(const std::string &s, Draw &d) {
  const unsigned how = d.next();
  const std::string prefix = (how & 8) ? std::to_string(s.size()) : "";
  switch (how % 5) {
    case 0:
      if (is_token(s)) return s;
      [[fallthrough]];
    case 1: {
      std::string q = prefix + "\"";
      for (char ch : s) {
        const auto b = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\' || b < 0x20 || b >= 0x7f) {
          char esc[8];
          std::snprintf(esc, sizeof esc, (d.next() & 1) ? "\\x%02x" : "\\%03o", b);
          q += esc;
        } else {
          q += ch;
        }
        if ((d.next() & 15) == 0) q += "\\\r\n";  // a line continuation
      }
      return q + "\"";
    }
    case 2: {
      std::string h = prefix + "#";
      for (char ch : s) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", static_cast<unsigned char>(ch));
        h += pair;
        if (d.next() & 1) h += ' ';
      }
      return h + "#";
    }
    case 3: {
      std::string b = base64_of(s);
      if (d.next() & 1)  // the padding may go
        while (!b.empty() && b.back() == '=') b.pop_back();
      return prefix + "|" + b + "|";
    }
    default:
      return std::to_string(s.size()) + ":" + s;
  }
}

// An expression, in canonical and in advanced form at once.
void expression(Draw &d, int depth, std::string &canon, std::string &adv) {
  const unsigned kind = d.next();
  if (depth < 4 && kind % 3 == 0) {
    canon += '(';
    adv += '(';
    for (unsigned n = d.next() % 5; n > 0; --n) {
      expression(d, depth + 1, canon, adv);
      adv += (d.next() & 1) ? " " : "\n\t";
      // Sometimes a transport block of a canonical expression of its own.
      if ((d.next() & 7) == 0) {
        std::string inner_canon, inner_adv;
        expression(d, depth + 1, inner_canon, inner_adv);
        canon += inner_canon;
        adv += "{" + base64_of(inner_canon) + "} ";
      }
    }
    canon += ')';
    adv += ')';
    return;
  }
  auto atom = [&] {
    std::string s;
    for (unsigned n = d.next() % 9; n > 0; --n) s += static_cast<char>(d.next());
    return s;
  };
  if (kind % 3 == 1) {
    const std::string hint = atom();
    canon += "[" + std::to_string(hint.size()) + ":" + hint + "]";
    adv += "[" + advanced_string(hint, d) + "]";
  }
  const std::string s = atom();
  canon += std::to_string(s.size()) + ":" + s;
  adv += advanced_string(s, d);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  listpeek::input_set_read(limited_read);
  const unsigned mode = data[0];
  const std::string rest(reinterpret_cast<const char *>(data + 1), size - 1);

  const bool want_verbose = mode & 1, want_advanced = mode & 2, want_decimal = mode & 4,
             want_hex = mode & 8;
  const unsigned route = (mode >> 4) & 3;  // 0 stdin, 1 one file, 2 two files, 3 "--" and one file
  static constexpr size_t limits[] = {0, 1, 5, 67};
  read_limit = limits[(mode >> 6) & 3];

  std::vector<std::string> inputs;
  if (route == 2) {
    const size_t split = rest.empty() ? 0 : static_cast<unsigned char>(rest[0]) % (rest.size() + 1);
    inputs = {rest.substr(0, split), rest.substr(split)};
  } else {
    inputs = {rest};
  }

  std::vector<std::string> args = {"listpeek"};
  if (want_verbose) args.emplace_back("--verbose");
  if (want_advanced) args.emplace_back("--advanced");
  if (want_decimal) args.emplace_back("--decimal");
  if (want_hex) args.emplace_back("--assume-hex");
  if (route == 3) args.emplace_back("--");

  std::vector<int> input_fds;
  std::vector<std::string> names;
  for (const auto &text : inputs) input_fds.push_back(memfd_with(text));
  if (route == 0) {
    names = {"-"};
  } else {
    for (int fd : input_fds) names.push_back("/proc/self/fd/" + std::to_string(fd));
  }

  auto run = [&](std::vector<std::string> run_args) {
    if (route != 0)
      for (const auto &name : names) run_args.push_back(name);
    if (route == 0) lseek(input_fds[0], 0, SEEK_SET);
    return run_in_process(run_args, route == 0 ? input_fds[0] : -1);
  };

  const RunOutput dumped = run(args);
  const int status = dumped.status;
  const std::string &errors = dumped.err;
  const std::string &output = dumped.out;

  std::string expected_bytes, expected_errors;
  std::vector<std::string> input_bytes;  // the bytes the scanner sees, per input
  bool malformed_hex = false;
  for (const auto &text : inputs) {
    if (want_hex) {
      const HexDecoding d = decode_hex(text);
      input_bytes.push_back(d.bytes);
      expected_errors += d.message;
      malformed_hex |= !d.message.empty();
    } else {
      input_bytes.push_back(text);
    }
    expected_bytes += input_bytes.back();
  }

  if (status != 0) fail("exit status " + std::to_string(status), output);
  if (errors != expected_errors)
    fail("standard error: \"" + errors + "\", expected \"" + expected_errors + "\"", output);

  const vornkit::test::DumpReading dump = vornkit::test::read_dump(output, want_decimal);
  if (!dump.faults.empty()) fail("layout fault: " + dump.faults.front(), output);
  if (dump.bytes != expected_bytes) fail("the dump does not show the input bytes", output);
  for (char ch : dump.echoed)
    if (!listpeek::is_tokenchar(static_cast<unsigned char>(ch)))
      fail("echoed a non-token character", output);

  const bool controls_shown = want_verbose && !want_advanced;
  uint64_t last_offset = 0;
  for (const std::string &event : dump.events) {
    const size_t at = event.rfind('@');
    const uint64_t offset = std::strtoull(event.c_str() + at + 1, nullptr, 10);
    if (offset < last_offset) fail("annotations out of input order: " + event, output);
    if (offset >= expected_bytes.size()) fail("annotation past the last byte: " + event, output);
    last_offset = offset;
    const bool is_error = event[0] == '!';
    const std::string word = event.substr(is_error ? 1 : 0, at - (is_error ? 1 : 0));
    if (is_error ? !is_error_text(word) : (!controls_shown || !is_control_word(word)))
      fail("unexpected annotation: " + event, output);
  }

  // Check mode: every line of a known form, at a byte of its input.
  args.insert(args.begin() + 1, "--check");  // ahead of any "--"
  const RunOutput checked = run(args);
  for (int fd : input_fds) close(fd);
  if (checked.err != expected_errors)
    fail("check mode's standard error: \"" + checked.err + "\"", checked.out);
  size_t file = 0;
  bool any_line = false;
  for (size_t start = 0; start < checked.out.size();) {
    const size_t nl = checked.out.find('\n', start);
    if (nl == std::string::npos) fail("check mode's output does not end in a newline", checked.out);
    const std::string line = checked.out.substr(start, nl - start);
    start = nl + 1;
    any_line = true;
    // The names ("-" and /proc/self/fd/N) hold no ':'.
    const size_t c1 = line.find(':');
    const size_t c2 = c1 == std::string::npos ? c1 : line.find(':', c1 + 1);
    const size_t c3 = c2 == std::string::npos ? c2 : line.find(": ", c2 + 1);
    const size_t paren = line.rfind(" (offset ");
    if (c3 == std::string::npos || paren == std::string::npos || paren < c3 || line.back() != ')')
      fail("check mode line of no known form: " + line, checked.out);
    const std::string name = line.substr(0, c1);
    while (file < names.size() && names[file] != name) ++file;
    if (file == names.size()) fail("check mode line out of input order: " + line, checked.out);
    const std::string digits = line.substr(paren + 9, line.size() - paren - 10);
    if (digits.size() < 8) fail("offset of fewer than eight digits: " + line, checked.out);
    const uint64_t offset = std::strtoull(digits.c_str(), nullptr, want_decimal ? 10 : 16);
    if (offset > input_bytes[file].size()) fail("offset past the end: " + line, checked.out);
    if (line.substr(c1 + 1, c3 - c1 - 1) != position_of(input_bytes[file], offset))
      fail("position and offset disagree: " + line, checked.out);
    std::string text = line.substr(c3 + 2, paren - c3 - 2);
    if (text.rfind("in transport data at byte ", 0) == 0) text = text.substr(text.find(": ") + 2);
    if (!is_error_text(text) && !is_check_text(text))
      fail("check mode's unknown error: " + line, checked.out);
  }
  const int expected_status = malformed_hex ? 2 : any_line ? 1 : 0;
  if (checked.status != expected_status)
    fail("check mode's exit status " + std::to_string(checked.status), checked.out);

  // The round trip: one to three expressions in canonical and advanced
  // form, the first also as a transport block.
  Draw d{rest};
  std::string canon, adv, first;
  for (unsigned n = 1 + d.next() % 3; n > 0; --n) {
    const size_t from = canon.size();
    expression(d, 0, canon, adv);
    if (first.empty()) first = canon.substr(from);
    adv += (d.next() & 1) ? "\n" : " ";
  }
  std::string transport = "{";
  for (char ch : base64_of(first)) {
    transport += ch;
    if ((d.next() & 31) == 0) transport += "\r\n ";
  }
  transport += "}";
  for (const std::string &form : {canon, adv, transport}) {
    const int fd = memfd_with(form);
    const RunOutput r =
        run_in_process({"listpeek", "--check", "/proc/self/fd/" + std::to_string(fd)}, -1);
    close(fd);
    if (r.status != 0 || !r.out.empty() || !r.err.empty())
      fail("a valid expression fails check mode:\n" + form + "\n", r.out + r.err);
  }
  return 0;
}
