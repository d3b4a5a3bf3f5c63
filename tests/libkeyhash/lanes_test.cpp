// The lane forms and update_lanes under every transform the CPU runs,
// against libcrypto: the raw lane form over runs of blocks from every
// alignment, and many contexts fed together, messages of different lengths
// ending at different blocks and lanes refilled as their messages end.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "every_transform.h"
#include "keyhash.h"
#include "lanes.h"
#include "reference_digest.h"
#include "test_bytes.h"
#include "transform.h"

namespace {

using keyhash_impl::max_lanes;
using keyhash_impl::transform_impl;
using keyhash_impl::u32;
using vornkit::test::all_transforms;
using vornkit::test::Chain;
using vornkit::test::chain_for;
using vornkit::test::libcrypto_blocks;
using EveryLaneForm = vornkit::test::EveryTransform;
using vornkit::test::hex;
using vornkit::test::Key;
using vornkit::test::reference_hex;

TEST_P(EveryLaneForm, WidthFitsTheLaneForm) {
  const transform_impl *t = GetParam();
  EXPECT_EQ(keyhash_impl::lane_width(), t->width);
  EXPECT_LE(t->width, max_lanes);
  EXPECT_EQ(t->lanes == nullptr, t->width == 1);
  EXPECT_EQ(t->blocks2 != nullptr, t->width == 2);
  EXPECT_GE(t->fewest_lanes, t->width == 1 ? 1u : 2u);
  EXPECT_LE(t->fewest_lanes, t->width);
}

// The raw lane form, every lane from its own chaining value over its own
// bytes, against libcrypto: runs of 0 to 40 blocks with each lane at each
// of the 64 alignments (the lanes at different ones), and longer runs up to
// 1000 blocks at one set of alignments each.
TEST_P(EveryLaneForm, LaneFormMatchesLibcrypto) {
  const transform_impl *t = GetParam();
  if (t->lanes == nullptr) GTEST_SKIP() << "transform \"" << t->name << "\" has no lane form";
  std::vector<std::string> data;
  for (size_t i = 0; i < t->width; i++)
    data.push_back(vornkit::test::pattern(1000 * 64 + 64, 20 + static_cast<unsigned>(i)));
  std::vector<size_t> runs;
  for (size_t n = 0; n <= 40; n++) runs.push_back(n);
  for (size_t n = 41; n <= 1000; n += 97) runs.push_back(n);
  runs.push_back(1000);
  unsigned seed = 0;
  for (size_t nblocks : runs) {
    for (size_t shift = 0; shift < (nblocks <= 40 ? 64u : 1u); shift++) {
      Chain chains[max_lanes], want[max_lanes];
      u32 *h[max_lanes];
      const unsigned char *p[max_lanes];
      for (size_t i = 0; i < t->width; i++) {
        const size_t offset = (shift + 17 * i + nblocks) % 64;
        p[i] = reinterpret_cast<const unsigned char *>(data[i].data()) + offset;
        chains[i] = chain_for(seed++);
        want[i] = libcrypto_blocks(chains[i], p[i], nblocks);
        h[i] = chains[i].data();
      }
      t->lanes(h, p, nblocks);
      for (size_t i = 0; i < t->width; i++)
        ASSERT_EQ(chains[i], want[i])
            << "lane " << i << ", " << nblocks << " blocks at offset "
            << (p[i] - reinterpret_cast<const unsigned char *>(data[i].data()));
    }
  }
}

// Every lane the same bytes from the same chaining value, and blocks of
// extreme words: no lane may leak into another.
TEST_P(EveryLaneForm, LanesAreIndependent) {
  const transform_impl *t = GetParam();
  if (t->lanes == nullptr) GTEST_SKIP() << "transform \"" << t->name << "\" has no lane form";
  const std::string same = vornkit::test::pattern(5 * 64, 40);
  for (unsigned char fill : {0x00, 0xff, 0x80}) {
    const std::string extreme(3 * 64, static_cast<char>(fill));
    Chain chains[max_lanes];
    u32 *h[max_lanes];
    const unsigned char *p[max_lanes];
    for (size_t i = 0; i < t->width; i++) {
      // Odd lanes the extreme bytes from all-ones, even ones the same bytes.
      chains[i] = i % 2 ? Chain{~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u} : chain_for(7);
      p[i] = reinterpret_cast<const unsigned char *>(i % 2 ? extreme.data() : same.data());
      h[i] = chains[i].data();
    }
    t->lanes(h, p, 3);
    for (size_t i = 0; i < t->width; i++)
      EXPECT_EQ(chains[i],
                libcrypto_blocks(
                    i % 2 ? Chain{~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u} : chain_for(7), p[i], 3))
          << "lane " << i << ", fill " << static_cast<int>(fill);
  }
}

// One lane's run of messages for update_lanes: each message's key, bytes
// and the size of the pieces it is fed in.
struct Message {
  Key key;
  std::string data;
  size_t piece;
};

// count lanes, each hashing three messages one after the other: a lane
// whose message ends takes its next one at the following call, while the
// others go on.  The 3 * count lengths are distinct numbers of blocks from
// 0 to 1000 (211 is prime to 1001), plus 0 to 63 bytes, each message at
// its own alignment and fed in pieces of its own size, so lanes end at
// different blocks and stand at different blocks of their messages.
std::vector<std::vector<Message>> lane_runs(size_t count, const std::string &bytes) {
  const Key keys[] = {std::nullopt, "", "lane key", vornkit::test::pattern(100, 3)};
  std::vector<std::vector<Message>> lanes(count);
  for (size_t m = 0; m < 3 * count; m++) {
    const size_t blocks = (m * 211 + count * 37) % 1001;
    const size_t length = 64 * blocks + (m * 13 + count) % 64;
    const size_t offset = (m * 29 + count) % 64;
    const size_t piece = 64 * (1 + (m * 7) % 40) + (m % 3 == 0 ? 0 : (m * 11) % 64);
    lanes[m % count].push_back({keys[m % 4], bytes.substr(offset, length), piece});
  }
  return lanes;
}

// update_lanes on every count of lanes from 1 to max_lanes, each digest
// against libcrypto's.
void check_lane_runs() {
  const std::string bytes = vornkit::test::pattern(1001 * 64 + 128, 41);
  for (size_t count = 1; count <= max_lanes; count++) {
    SCOPED_TRACE(::testing::Message() << count << " lanes");
    const std::vector<std::vector<Message>> runs = lane_runs(count, bytes);
    std::vector<size_t> next(count, 0), fed(count, 0);
    std::vector<keyhash_context_t> contexts(count, nullptr);
    auto start = [&](size_t lane) {
      const Message &m = runs[lane][next[lane]];
      contexts[lane] =
          m.key ? _vorn_keyhash_new(m.key->data(), m.key->size()) : _vorn_keyhash_new(nullptr, 0);
      fed[lane] = 0;
    };
    for (size_t lane = 0; lane < count; lane++) start(lane);
    for (;;) {
      keyhash_context_t ctx[max_lanes];
      const void *buffers[max_lanes];
      size_t lengths[max_lanes], lane_of[max_lanes], n = 0;
      for (size_t lane = 0; lane < count; lane++) {
        if (next[lane] == runs[lane].size()) continue;
        const Message &m = runs[lane][next[lane]];
        ASSERT_NE(contexts[lane], nullptr);
        ctx[n] = contexts[lane];
        buffers[n] = m.data.data() + fed[lane];
        lengths[n] = std::min(m.piece, m.data.size() - fed[lane]);
        lane_of[n++] = lane;
      }
      if (n == 0) break;
      keyhash_impl::update_lanes(ctx, buffers, lengths, n);
      for (size_t k = 0; k < n; k++) {
        const size_t lane = lane_of[k];
        fed[lane] += lengths[k];
        const Message &m = runs[lane][next[lane]];
        if (fed[lane] < m.data.size()) continue;
        const unsigned char *digest = _vorn_keyhash_finalize(contexts[lane], nullptr);
        ASSERT_NE(digest, nullptr);
        ASSERT_EQ(hex(digest, 32), reference_hex(m.key, m.data))
            << "lane " << lane << ", message " << next[lane] << " of " << m.data.size() << " bytes";
        _vorn_keyhash_release(contexts[lane]);
        contexts[lane] = nullptr;
        if (++next[lane] < runs[lane].size()) start(lane);
      }
    }
  }
}

TEST_P(EveryLaneForm, UpdateLanesMatchesLibcrypto) { check_lane_runs(); }

// The same with the library's own choice for many messages, which may mix
// one transform's lane form with another's.
TEST(ManyMessages, UpdateLanesMatchesLibcrypto) {
  ASSERT_TRUE(keyhash_impl::select_transform(nullptr));
  keyhash_impl::choose_for_many_messages();
  SCOPED_TRACE(::testing::Message() << "lanes of " << keyhash_impl::lanes_in_use().t->name
                                    << ", one message " << keyhash_impl::current_transform().name);
  check_lane_runs();
}

// Null buffers and finalized contexts among the lanes are taken as
// _vorn_keyhash_update takes them, and a context with a partial block
// goes on from it.
TEST_P(EveryLaneForm, NullBuffersAndFinalizedContexts) {
  const std::string data = vornkit::test::pattern(64 * 40 + 5, 42);
  keyhash_context_t ctx[max_lanes];
  const void *buffers[max_lanes];
  size_t lengths[max_lanes];
  std::vector<std::string> want(max_lanes);
  for (size_t i = 0; i < max_lanes; i++) {
    ctx[i] = _vorn_keyhash_new("k", 1);
    ASSERT_NE(ctx[i], nullptr);
    // A partial block first, of i bytes.
    _vorn_keyhash_update(ctx[i], data.data(), i);
    buffers[i] = data.data() + i;
    lengths[i] = data.size() - i;
    want[i] = reference_hex("k", data);
  }
  // Lane 3 is given nothing, lane 5 is finalized already.
  buffers[3] = nullptr;
  want[3] = reference_hex("k", data.substr(0, 3));
  _vorn_keyhash_finalize(ctx[5], nullptr);
  want[5] = reference_hex("k", data.substr(0, 5));
  keyhash_impl::update_lanes(ctx, buffers, lengths, max_lanes);
  for (size_t i = 0; i < max_lanes; i++) {
    EXPECT_EQ(hex(_vorn_keyhash_finalize(ctx[i], nullptr), 32), want[i]) << "lane " << i;
    _vorn_keyhash_release(ctx[i]);
  }
}

INSTANTIATE_TEST_SUITE_P(Transforms, EveryLaneForm, ::testing::ValuesIn(all_transforms()),
                         vornkit::test::transform_test_name);

}  // namespace
