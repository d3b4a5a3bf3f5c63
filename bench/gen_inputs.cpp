// Writes the benchmark's input files, the same bytes on every run (a fixed
// seed and a generator of our own, not the library's).
//
//   gen_inputs random    FILE SIZE   SIZE random bytes
//   gen_inputs canonical FILE SIZE   one canonical S-expression of exactly
//                                    SIZE bytes: a list of a few tokens and
//                                    one large verbatim item of random bytes,
//                                    (4:blob(4:name5:hello)(4:dataN:...))
//   gen_inputs advanced  FILE SIZE   about SIZE bytes (stops at the first
//                                    record boundary past it) of advanced-form
//                                    lists dense in tokens, quoted strings with
//                                    escapes, hex and base64 literals and
//                                    display hints
//   gen_inputs dense     FILE SIZE   about SIZE bytes (stops at the first
//                                    record boundary past it) of canonical
//                                    lists nested up to four deep, dense in
//                                    verbatim atoms of 1 to 20 random bytes
//   gen_inputs tree      DIR  COUNT  a tree of COUNT files of random bytes in
//                                    COUNT/100 directories nested up to 8
//                                    deep, sized as a system's files are: most
//                                    of 1 to 16 KiB, some of up to 512 KiB,
//                                    one in a hundred of 1 to 32 MiB
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// xoshiro256** seeded through splitmix64.
struct Rng {
  std::uint64_t s[4];
  explicit Rng(std::uint64_t seed) {
    for (auto &w : s) {
      seed += 0x9e3779b97f4a7c15ULL;
      std::uint64_t z = seed;
      z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
      z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
      w = z ^ (z >> 31);
    }
  }
  static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  std::uint64_t next() {
    const std::uint64_t result = rotl(s[1] * 5, 7) * 9;
    const std::uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = rotl(s[3], 45);
    return result;
  }
  unsigned below(unsigned n) { return static_cast<unsigned>(next() % n); }
  void fill(unsigned char *p, size_t n) {
    for (; n >= 8; n -= 8, p += 8) {
      const std::uint64_t v = next();
      std::memcpy(p, &v, 8);
    }
    if (n > 0) {
      const std::uint64_t v = next();
      std::memcpy(p, &v, n);
    }
  }
};

[[noreturn]] void die(const char *what, const char *file) {
  std::perror(file);
  std::fprintf(stderr, "gen_inputs: %s\n", what);
  std::exit(1);
}

void put(std::FILE *f, const void *p, size_t n, const char *file) {
  if (std::fwrite(p, 1, n, f) != n) die("write failed", file);
}

void write_random(std::FILE *f, std::uint64_t size, Rng &rng, const char *file) {
  std::vector<unsigned char> chunk(1 << 20);
  while (size > 0) {
    const size_t n = size < chunk.size() ? static_cast<size_t>(size) : chunk.size();
    rng.fill(chunk.data(), n);
    put(f, chunk.data(), n, file);
    size -= n;
  }
}

void canonical(std::FILE *f, std::uint64_t size, Rng &rng, const char *file) {
  const std::string head = "(4:blob(4:name5:hello)(4:data";
  const std::string tail = "))";
  // Find the data length whose decimal prefix makes the total come out.
  std::uint64_t n = 0;
  for (int digits = 1; digits < 20; digits++) {
    const std::uint64_t fixed = head.size() + digits + 1 + tail.size();
    if (size <= fixed) break;
    const std::uint64_t candidate = size - fixed;
    if (std::to_string(candidate).size() == static_cast<size_t>(digits)) n = candidate;
  }
  if (n == 0) {
    std::fprintf(stderr, "gen_inputs: size too small for a canonical S-expression\n");
    std::exit(1);
  }
  const std::string prefix = head + std::to_string(n) + ":";
  put(f, prefix.data(), prefix.size(), file);
  write_random(f, n, rng, file);
  put(f, tail.data(), tail.size(), file);
}

// One advanced-form record, e.g.
//   (k7f.x [text/plain] "a\n\"b\x41\101" #0a1b 2c# |QUJD| (n-3 4:wxyz) *=)
std::string record(Rng &rng) {
  static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  static const char tokenchars[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-./_:*+=";
  static const char hexdigits[] = "0123456789abcdefABCDEF";
  static const char b64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  static const char *const hints[] = {"[text/plain]", "[image/png]", "[application/octet-stream]",
                                      "[charset=utf-8]"};
  static const char *const escapes[] = {"\\n", "\\t",  "\\r",   "\\b",   "\\v",   "\\f",  "\\\"",
                                        "\\'", "\\\\", "\\x41", "\\x7e", "\\101", "\\177"};

  auto token = [&](std::string &out) {
    out += letters[rng.below(sizeof letters - 1)];
    for (unsigned i = rng.below(10); i > 0; i--)
      out += tokenchars[rng.below(sizeof tokenchars - 1)];
  };

  std::string r = "(";
  token(r);
  for (unsigned items = 4 + rng.below(6); items > 0; items--) {
    r += ' ';
    switch (rng.below(7)) {
      case 0:
      case 1:
        token(r);
        break;
      case 2:  // display hint, then a quoted string
        r += hints[rng.below(4)];
        [[fallthrough]];
      case 3:
        r += '"';
        for (unsigned i = 3 + rng.below(20); i > 0; i--) {
          if (rng.below(5) == 0) {
            r += escapes[rng.below(sizeof escapes / sizeof escapes[0])];
          } else {
            char ch = static_cast<char>(' ' + rng.below(95));
            if (ch == '"' || ch == '\\') ch = 'q';
            r += ch;
          }
        }
        r += '"';
        break;
      case 4: {  // hex literal, digits in pairs, sometimes a space between pairs
        r += '#';
        for (unsigned i = 1 + rng.below(12); i > 0; i--) {
          r += hexdigits[rng.below(sizeof hexdigits - 1)];
          r += hexdigits[rng.below(sizeof hexdigits - 1)];
          if (i > 1 && rng.below(4) == 0) r += ' ';
        }
        r += '#';
        break;
      }
      case 5: {  // base64 literal
        r += '|';
        const unsigned quads = 1 + rng.below(8);
        for (unsigned i = 0; i < quads * 4; i++) r += b64[rng.below(64)];
        r += '|';
        break;
      }
      default: {  // nested list with a short verbatim item
        r += '(';
        token(r);
        const unsigned n = 1 + rng.below(9);
        r += ' ' + std::to_string(n) + ':';
        for (unsigned i = 0; i < n; i++) r += letters[rng.below(sizeof letters - 1)];
        r += ')';
        break;
      }
    }
  }
  r += ")\n";
  return r;
}

void advanced(std::FILE *f, std::uint64_t size, Rng &rng, const char *file) {
  std::string chunk;
  std::uint64_t written = 0;
  while (written < size) {
    chunk.clear();
    while (chunk.size() < (1 << 16) && written + chunk.size() < size) chunk += record(rng);
    put(f, chunk.data(), chunk.size(), file);
    written += chunk.size();
  }
}

// One dense canonical record: a list of atoms and lists, `depth` more
// levels allowed below it.
void dense_record(std::string &r, Rng &rng, int depth) {
  unsigned char atom[20];
  r += '(';
  for (unsigned items = 2 + rng.below(7); items > 0; --items) {
    if (depth > 0 && rng.below(4) == 0) {
      dense_record(r, rng, depth - 1);
      continue;
    }
    const unsigned n = 1 + rng.below(20);
    rng.fill(atom, n);
    r += std::to_string(n);
    r += ':';
    r.append(reinterpret_cast<const char *>(atom), n);
  }
  r += ')';
}

void dense(std::FILE *f, std::uint64_t size, Rng &rng, const char *file) {
  std::string chunk;
  std::uint64_t written = 0;
  while (written < size) {
    chunk.clear();
    while (chunk.size() < (1 << 16) && written + chunk.size() < size) dense_record(chunk, rng, 3);
    put(f, chunk.data(), chunk.size(), file);
    written += chunk.size();
  }
}

// A size between lo and hi, spread evenly over its logarithm.
std::uint64_t log_uniform(Rng &rng, double lo, double hi) {
  const double u = static_cast<double>(rng.next() >> 11) / 9007199254740992.0;
  return static_cast<std::uint64_t>(std::exp(std::log(lo) + u * (std::log(hi) - std::log(lo))));
}

void tree(const std::string &root, std::uint64_t count, Rng &rng) {
  if (mkdir(root.c_str(), 0755) != 0) die("cannot create", root.c_str());
  // Each directory under one made before it, at most 8 deep.
  std::vector<std::string> dirs = {root};
  std::vector<int> depth = {0};
  for (std::uint64_t d = 1; d <= count / 100; d++) {
    size_t parent;
    do parent = rng.below(static_cast<unsigned>(dirs.size()));
    while (depth[parent] >= 8);
    char name[32];
    std::snprintf(name, sizeof name, "/d%03llu", static_cast<unsigned long long>(d));
    dirs.push_back(dirs[parent] + name);
    depth.push_back(depth[parent] + 1);
    if (mkdir(dirs.back().c_str(), 0755) != 0) die("cannot create", dirs.back().c_str());
  }
  static const char *const suffixes[] = {".so", ".h", ".py", ".txt", ".gz", ""};
  std::vector<unsigned char> data;
  std::uint64_t total = 0;
  for (std::uint64_t i = 0; i < count; i++) {
    const unsigned kind = rng.below(100);
    const std::uint64_t size = kind == 0   ? log_uniform(rng, 1 << 20, 32 << 20)
                               : kind < 15 ? log_uniform(rng, 16 << 10, 512 << 10)
                                           : log_uniform(rng, 1 << 10, 16 << 10);
    char name[32];
    std::snprintf(name, sizeof name, "/f%05llu%s", static_cast<unsigned long long>(i),
                  suffixes[rng.below(6)]);
    const std::string path = dirs[rng.below(static_cast<unsigned>(dirs.size()))] + name;
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) die("cannot create", path.c_str());
    data.resize(size);
    rng.fill(data.data(), data.size());
    put(f, data.data(), data.size(), path.c_str());
    if (std::fclose(f) != 0) die("write failed", path.c_str());
    total += size;
  }
  std::printf("%llu files, %llu bytes, %zu directories\n", static_cast<unsigned long long>(count),
              static_cast<unsigned long long>(total), dirs.size());
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr,
                 "usage: gen_inputs random|canonical|advanced|dense FILE SIZE\n"
                 "       gen_inputs tree DIR COUNT\n");
    return 2;
  }
  const std::string kind = argv[1];
  const char *file = argv[2];
  const std::uint64_t size = std::strtoull(argv[3], nullptr, 10);
  if (kind == "tree") {
    Rng rng(5);
    tree(file, size, rng);
    return 0;
  }
  std::FILE *f = std::fopen(file, "wb");
  if (f == nullptr) die("cannot create", file);
  // One seed per kind, so each file is the same whatever else is generated.
  if (kind == "random") {
    Rng rng(1);
    write_random(f, size, rng, file);
  } else if (kind == "canonical") {
    Rng rng(2);
    canonical(f, size, rng, file);
  } else if (kind == "advanced") {
    Rng rng(3);
    advanced(f, size, rng, file);
  } else if (kind == "dense") {
    Rng rng(4);
    dense(f, size, rng, file);
  } else {
    std::fprintf(stderr, "gen_inputs: unknown kind %s\n", argv[1]);
    return 2;
  }
  if (std::fclose(f) != 0) die("write failed", file);
  return 0;
}
