// libFuzzer target: listpeek's check mode on valid data. An expression
// drawn from the input bytes, written in the canonical, advanced and
// transport forms (one to three expressions, the first also as a transport
// block), passes check mode silently in every form.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "byte_classes.h"
#include "listpeek_fuzz.h"

namespace {

using listpeek_fuzz::fail;

// Holds a reference, so the string must outlive the draw. Past the end each draw gives 0, which
// `expression` turns into an empty list or, at depth 4, an empty string, so short inputs still
// finish.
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
    // A short last group is filled with zero bits. The single byte 0x41 gives v = 0x410000, whose
    // first two sextets are both 16, and k > 1 then yields padding: "QQ==".
    for (size_t k = 0; k < 3; ++k) v = v << 8 | (k < n ? static_cast<unsigned char>(s[i + k]) : 0u);
    for (size_t k = 0; k < 4; ++k) out += k <= n ? alphabet[(v >> (18 - 6 * k)) & 63] : '=';
  }
  return out;
}

// A token has no delimiters, so an empty string cannot be one, and a leading digit would read as
// the start of a length.
bool is_token(const std::string &s) {
  if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
  for (char ch : s)
    if (!listpeek::is_tokenchar(static_cast<unsigned char>(ch))) return false;
  return true;
}

// One octet string in a notation the draw picks, with or without a length.
std::string advanced_string(const std::string &s, Draw &d) {
  const unsigned how = d.next();
  // The length counts the bytes of `s`, not the characters of its quoted, hex or base64 spelling.
  // A bare token goes without it: how = 10 sets bit 3 but returns a token unprefixed.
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
          // Both escapes have a fixed width, so a digit that follows as plain text is not taken
          // into the escape: byte 0x0a before '1' may become \0121.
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
      // The raw bytes may hold anything, delimiters included, so here the length is required
      // whatever bit 3 says.
      return std::to_string(s.size()) + ":" + s;
  }
}

// An expression, in canonical and in advanced form at once.
void expression(Draw &d, int depth, std::string &canon, std::string &adv) {
  const unsigned kind = d.next();
  // Lists open only at depths 0 to 3, which bounds the recursion. At depth 4 the same kind falls
  // through to a plain string without a hint.
  if (depth < 4 && kind % 3 == 0) {
    canon += '(';
    adv += '(';
    for (unsigned n = d.next() % 5; n > 0; --n) {
      expression(d, depth + 1, canon, adv);
      // Without a separator two neighbouring tokens would merge into one; the canonical form needs
      // none, as its lengths mark the ends.
      adv += (d.next() & 1) ? " " : "\n\t";
      // Sometimes a transport block of a canonical expression of its own.
      if ((d.next() & 7) == 0) {
        std::string inner_canon, inner_adv;
        expression(d, depth + 1, inner_canon, inner_adv);
        canon += inner_canon;
        // The block carries the canonical bytes, so `inner_adv` is dropped and both forms still
        // describe the same list.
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
  const std::string bytes(reinterpret_cast<const char *>(data), size);
  listpeek_fuzz::pick_read_limit(0, 0);
  Draw d{bytes};
  std::string canon, adv, first;
  for (unsigned n = 1 + d.next() % 3; n > 0; --n) {
    const size_t from = canon.size();
    expression(d, 0, canon, adv);
    // An expression writes at least "()" or "0:", so this is taken in the first round only.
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
    const listpeek_fuzz::Inputs inputs({form}, false);
    const vornkit::test::InProcessRun r = inputs.run({"--check"});
    // Valid data must leave both streams empty as well as exit with 0, so even a warning counts as
    // a failure.
    if (r.status != 0 || !r.out.empty() || !r.err.empty())
      fail("a valid expression fails check mode:\n" + form + "\n", r.out + r.err);
  }
  return 0;
}
