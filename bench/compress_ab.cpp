// One transform's compression against libcrypto's SHA-256, in one process,
// the two taking turns many times over: a few milliseconds each, so that a
// burst of other work on a shared machine falls on both alike, and the
// fastest turn of each is its speed on a quiet moment.  OPENSSL_ia32cap in
// the environment holds libcrypto to the instructions of a CPU class, as it
// does for the openssl program.
//
//     compress_ab TRANSFORM [TURNS]
//     compress_ab --pair TRANSFORM [TURNS]
//     compress_ab --lanes TRANSFORM [TURNS]
//
// prints one line: the transform, its MB/s and libcrypto's at their best
// turns, the ratio of the two, and the median of the turns' ratios.  With
// --pair the peer is the transform's own one-message form: two messages of
// the same bytes compressed together by the pair form against one after
// the other, the figures as before.  With --lanes the transform's lane
// form compresses as many messages as it has lanes, each from a buffer of
// its own, and libcrypto the same bytes as one stream.
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lanes.h"
#include "transform.h"

namespace {

// 256 blocks (16 KiB, the piece size of openssl speed) stay in the
// first-level cache; eight of them make a turn of a few milliseconds.
constexpr size_t blocks_per_call = 256;
constexpr int calls_per_turn = 8;

double seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Times ours against peer, turn by turn, and prints the line described
// above, with what state() gives afterwards, so that no loop is dead.
template <typename Ours, typename Peer, typename State>
void take_turns(const char *name, int turns, double bytes, Ours ours, Peer peer, State state) {
  std::vector<double> ours_s, peer_s, ratios;
  for (int turn = 0; turn < turns; turn++) {
    const double t0 = seconds();
    ours();
    const double t1 = seconds();
    peer();
    const double t2 = seconds();
    ours_s.push_back(t1 - t0);
    peer_s.push_back(t2 - t1);
    ratios.push_back((t2 - t1) / (t1 - t0));
  }
  const double ours_best = *std::min_element(ours_s.begin(), ours_s.end());
  const double peer_best = *std::min_element(peer_s.begin(), peer_s.end());
  std::printf("%s\t%.0f\t%.0f\t%.3f\t%.3f\t%08x\n", name, bytes / ours_best / 1e6,
              bytes / peer_best / 1e6, peer_best / ours_best, median(ratios), state());
}

}  // namespace

int main(int argc, char **argv) {
  const bool pair = argc >= 2 && std::strcmp(argv[1], "--pair") == 0;
  const bool lanes = argc >= 2 && std::strcmp(argv[1], "--lanes") == 0;
  if (pair || lanes) {
    argc--;
    argv++;
  }
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: compress_ab [--pair | --lanes] TRANSFORM [TURNS]\n");
    return 2;
  }
  const int turns = argc == 3 ? std::atoi(argv[2]) : 401;
  if (turns < 1) {
    std::fprintf(stderr, "compress_ab: TURNS must be a positive number\n");
    return 2;
  }
  const keyhash_impl::transform_impl *t = nullptr;
  for (const keyhash_impl::transform_impl &candidate : keyhash_impl::transforms())
    if (std::strcmp(candidate.name, argv[1]) == 0) t = &candidate;
  if (t == nullptr || !t->supported()) {
    std::fprintf(stderr, "compress_ab: no transform %s in this build or on this CPU\n", argv[1]);
    return 2;
  }
  if (pair && t->blocks2 == nullptr) {
    std::fprintf(stderr, "compress_ab: transform %s has no pair form\n", argv[1]);
    return 2;
  }
  if (lanes && t->lanes == nullptr) {
    std::fprintf(stderr, "compress_ab: transform %s has no lane form\n", argv[1]);
    return 2;
  }

  std::vector<unsigned char> data(blocks_per_call * 64);
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<unsigned char>(i * 131 + 7);
  const double bytes = static_cast<double>(data.size()) * calls_per_turn;

  if (pair) {
    // Each side compresses the buffer twice a call, once per message.
    keyhash_impl::u32 a[8] = {}, b[8] = {}, c[8] = {}, d[8] = {};
    take_turns(
        t->name, turns, 2 * bytes,
        [&] {
          for (int i = 0; i < calls_per_turn; i++)
            t->blocks2(a, data.data(), b, data.data(), blocks_per_call);
        },
        [&] {
          for (int i = 0; i < calls_per_turn; i++) {
            t->blocks(c, data.data(), blocks_per_call);
            t->blocks(d, data.data(), blocks_per_call);
          }
        },
        [&] { return a[0] ^ d[1]; });
    return 0;
  }

  keyhash_impl::u32 ours[8] = {};
  EVP_MD_CTX *peer = EVP_MD_CTX_new();
  if (peer == nullptr || EVP_DigestInit_ex(peer, EVP_sha256(), nullptr) != 1) return 2;
  if (lanes) {
    // Each lane its own copy of the bytes, so that no two lanes share a
    // load; the peer hashes every copy in turn.
    const size_t width = t->width;
    std::vector<std::vector<unsigned char>> copies(width, data);
    std::vector<keyhash_impl::u32> chains(8 * width);
    keyhash_impl::u32 *h[keyhash_impl::max_lanes];
    const unsigned char *p[keyhash_impl::max_lanes];
    for (size_t i = 0; i < width; i++) {
      h[i] = chains.data() + 8 * i;
      p[i] = copies[i].data();
    }
    take_turns(
        t->name, turns, bytes * static_cast<double>(width),
        [&] {
          for (int i = 0; i < calls_per_turn; i++) t->lanes(h, p, blocks_per_call);
        },
        [&] {
          for (int i = 0; i < calls_per_turn; i++)
            for (size_t lane = 0; lane < width; lane++)
              EVP_DigestUpdate(peer, copies[lane].data(), data.size());
        },
        [&] { return chains[0] ^ chains[8 * width - 1]; });
  } else {
    take_turns(
        t->name, turns, bytes,
        [&] {
          for (int i = 0; i < calls_per_turn; i++) t->blocks(ours, data.data(), blocks_per_call);
        },
        [&] {
          for (int i = 0; i < calls_per_turn; i++) EVP_DigestUpdate(peer, data.data(), data.size());
        },
        [&] { return ours[0]; });
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(peer, digest, &length);
  EVP_MD_CTX_free(peer);
  return 0;
}
