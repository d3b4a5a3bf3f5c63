// HMAC-SHA256 of many messages in memory on one core: 2,048 messages of
// 32 KiB under one key, through keyhash's lanes (each lane form forced in
// turn, and the library's own choice for many messages), keyhash one
// message at a time, libcrypto's one-stream HMAC and, where the build found
// it, the multi-buffer library's AVX2 job manager, with the SHA extensions
// and in its eight AVX2 lanes.  The ways take turns, five rounds; each line
// gives the median rate and the median of each turn's ratio to the last
// line's: the eight AVX2 lanes of the job manager (or ours where it is
// not there).  Every way's
// tags are checked against libcrypto's before any time counts.
//
//   lanes_bench [ROUNDS]
#define OPENSSL_SUPPRESS_DEPRECATED

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "keyhash.h"
#include "lanes.h"
#include "transform.h"

#if VORNKIT_HAVE_IPSEC_MB
#include <intel-ipsec-mb.h>
#endif

namespace {

constexpr size_t message_count = 2048;
constexpr size_t message_size = 32768;
const unsigned char key[] = "a key for the lanes";
constexpr size_t keylen = sizeof key - 1;

struct corpus {
  std::vector<unsigned char> bytes = std::vector<unsigned char>(message_count * message_size);
  std::vector<unsigned char> tags = std::vector<unsigned char>(message_count * 32);
  const unsigned char *message(size_t i) const { return bytes.data() + i * message_size; }
};

void libcrypto_all(corpus &c) {
  for (size_t i = 0; i < message_count; i++) {
    unsigned int len = 32;
    HMAC(EVP_sha256(), key, keylen, c.message(i), message_size, c.tags.data() + 32 * i, &len);
  }
}

void keyhash_one_by_one(corpus &c) {
  for (size_t i = 0; i < message_count; i++) {
    keyhash_context_t hd = _vorn_keyhash_new(key, keylen);
    _vorn_keyhash_update(hd, c.message(i), message_size);
    std::memcpy(c.tags.data() + 32 * i, _vorn_keyhash_finalize(hd, nullptr), 32);
    _vorn_keyhash_release(hd);
  }
}

// As many messages in flight as the lane form in use has lanes, each fed
// in pieces of piece bytes, a lane taking the next message when its own
// ends.
void keyhash_lanes(corpus &c) {
  constexpr size_t piece = 8192;
  const size_t width = keyhash_impl::lane_width();
  keyhash_context_t contexts[keyhash_impl::max_lanes];
  const void *buffers[keyhash_impl::max_lanes];
  size_t lengths[keyhash_impl::max_lanes];
  for (size_t first = 0; first < message_count; first += width) {
    const size_t n = std::min(width, message_count - first);
    for (size_t i = 0; i < n; i++) contexts[i] = _vorn_keyhash_new(key, keylen);
    for (size_t done = 0; done < message_size; done += piece) {
      for (size_t i = 0; i < n; i++) {
        buffers[i] = c.message(first + i) + done;
        lengths[i] = piece;
      }
      keyhash_impl::update_lanes(contexts, buffers, lengths, n);
    }
    for (size_t i = 0; i < n; i++) {
      std::memcpy(c.tags.data() + 32 * (first + i), _vorn_keyhash_finalize(contexts[i], nullptr),
                  32);
      _vorn_keyhash_release(contexts[i]);
    }
  }
}

#if VORNKIT_HAVE_IPSEC_MB
struct job_manager {
  IMB_MGR *mgr;
  alignas(16) unsigned char ipad_state[32], opad_state[32];
  explicit job_manager(std::uint64_t flags) : mgr(alloc_mb_mgr(flags)) {
    init_mb_mgr_avx2(mgr);
    unsigned char ipad[64] = {}, opad[64] = {};
    std::memcpy(ipad, key, keylen);
    std::memcpy(opad, key, keylen);
    for (int i = 0; i < 64; i++) {
      ipad[i] ^= 0x36;
      opad[i] ^= 0x5c;
    }
    IMB_SHA256_ONE_BLOCK(mgr, ipad, ipad_state);
    IMB_SHA256_ONE_BLOCK(mgr, opad, opad_state);
  }
  ~job_manager() { free_mb_mgr(mgr); }
  job_manager(const job_manager &) = delete;
  job_manager &operator=(const job_manager &) = delete;
};

bool all_ok = true;

// The AVX2 manager hashes HMAC-SHA256 jobs in eight AVX2 lanes when told
// not to use the SHA extensions, and through them where it may.
template <bool sha_extensions>
void job_manager_all(corpus &c) {
  static job_manager jm(sha_extensions ? 0 : IMB_FLAG_SHANI_OFF);
  for (size_t i = 0; i < message_count; i++) {
    IMB_JOB *job = IMB_GET_NEXT_JOB(jm.mgr);
    job->cipher_mode = IMB_CIPHER_NULL;
    job->cipher_direction = IMB_DIR_ENCRYPT;
    job->chain_order = IMB_ORDER_HASH_CIPHER;
    job->hash_alg = IMB_AUTH_HMAC_SHA_256;
    job->src = c.message(i);
    job->dst = nullptr;
    job->msg_len_to_cipher_in_bytes = 0;
    job->cipher_start_src_offset_in_bytes = 0;
    job->hash_start_src_offset_in_bytes = 0;
    job->msg_len_to_hash_in_bytes = message_size;
    job->auth_tag_output = c.tags.data() + 32 * i;
    job->auth_tag_output_len_in_bytes = 32;
    job->u.HMAC._hashed_auth_key_xor_ipad = jm.ipad_state;
    job->u.HMAC._hashed_auth_key_xor_opad = jm.opad_state;
    job = IMB_SUBMIT_JOB(jm.mgr);
    while (job != nullptr) {
      all_ok = all_ok && job->status == IMB_STATUS_COMPLETED;
      job = IMB_GET_COMPLETED_JOB(jm.mgr);
    }
  }
  while (IMB_JOB *job = IMB_FLUSH_JOB(jm.mgr))
    all_ok = all_ok && job->status == IMB_STATUS_COMPLETED;
}
#endif

struct way {
  std::string name;
  const char *transform;  // forced before each run; null: the library's choice
  bool many;              // the library's choice for many messages
  std::function<void(corpus &)> run;
  std::vector<double> seconds;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  corpus c;
  for (size_t i = 0; i < c.bytes.size(); i++)
    c.bytes[i] = static_cast<unsigned char>((i * 2654435761u) >> 13);

  std::vector<way> ways;
  ways.push_back({"libcrypto HMAC, one message at a time", nullptr, false, libcrypto_all, {}});
  ways.push_back({"keyhash, one message at a time", nullptr, false, keyhash_one_by_one, {}});
  for (const keyhash_impl::transform_impl &t : keyhash_impl::transforms()) {
    if (t.lanes == nullptr || !t.supported()) continue;
    ways.push_back({std::string("keyhash lanes, ") + t.name + " x" + std::to_string(t.width),
                    t.name,
                    false,
                    keyhash_lanes,
                    {}});
  }
  ways.push_back({"keyhash lanes, the choice for many messages", nullptr, true, keyhash_lanes, {}});
#if VORNKIT_HAVE_IPSEC_MB
  ways.push_back({"multi-buffer library, AVX2 manager, SHA extensions",
                  nullptr,
                  false,
                  job_manager_all<true>,
                  {}});
  ways.push_back(
      {"multi-buffer library, AVX2 manager x8", nullptr, false, job_manager_all<false>, {}});
#endif

  // Every way's tags against libcrypto's first.
  corpus reference = c;
  libcrypto_all(reference);
  auto prepare = [](const way &w) {
    keyhash_impl::select_transform(w.transform);
    if (w.many) keyhash_impl::choose_for_many_messages();
  };
  for (way &w : ways) {
    prepare(w);
    std::fill(c.tags.begin(), c.tags.end(), 0);
    w.run(c);
    if (c.tags != reference.tags) {
      std::fprintf(stderr, "lanes_bench: %s gives wrong tags\n", w.name.c_str());
      return 1;
    }
  }
#if VORNKIT_HAVE_IPSEC_MB
  if (!all_ok) {
    std::fprintf(stderr, "lanes_bench: the job manager failed a job\n");
    return 1;
  }
#endif

  for (int r = 0; r < rounds; r++) {
    for (way &w : ways) {
      prepare(w);
      const auto t0 = std::chrono::steady_clock::now();
      w.run(c);
      const auto t1 = std::chrono::steady_clock::now();
      w.seconds.push_back(std::chrono::duration<double>(t1 - t0).count());
    }
  }
  const double bytes = static_cast<double>(message_count * message_size);
  const std::vector<double> &peer = ways.back().seconds;
  std::printf("HMAC-SHA256, %zu messages of %zu KiB in memory, one core, median of %d turns\n",
              message_count, message_size / 1024, rounds);
  if (keyhash_impl::select_transform(nullptr)) keyhash_impl::choose_for_many_messages();
  std::printf("(the choice for many messages here: lanes of %s from %zu messages)\n",
              keyhash_impl::lanes_in_use().t->name, keyhash_impl::lanes_in_use().fewest);
#if !VORNKIT_HAVE_IPSEC_MB
  std::printf("(the multi-buffer library is not installed, or not for this CPU: no row of it)\n");
#endif
  for (const way &w : ways) {
    // The ratio of each turn, whose runs came one right after the other,
    // then their median: steadier on a shared machine than two medians.
    std::vector<double> ratios;
    for (size_t r = 0; r < w.seconds.size(); r++) ratios.push_back(peer[r] / w.seconds[r]);
    const double s = median(w.seconds);
    std::printf("%-52s %6.3f s  %5.2f GB/s  %5.2fx the last row\n", w.name.c_str(), s,
                bytes / s / 1e9, median(ratios));
  }
  return 0;
}
