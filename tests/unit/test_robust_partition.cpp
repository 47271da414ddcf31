// The subdatasets of FAST-LTS and FAST-MCD against the partitions that
// tests/robust/make_partition_reference.R replays from the generators'
// arithmetic, and the size rule.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "robust/common/robpartition.h"
#include "tests/robust/partition_reference.h"

namespace {

TEST(RobustPartition, DrawsTheReplayedRowsAndSubdatasets) {
  for (const PartitionCase& c : kPartitionCases) {
    int32_t m = 0;
    for (int32_t i = 0; i < c.g; ++i) m += c.sizes[i];
    // One element more than the m drawn rows, filled with -7, so that a write past the end shows
    // in the checks after the loop.
    std::vector<int32_t> rows(m + 1, -7), groups(m + 1, -7);
    zrobpartition(c.gen, c.n, c.g, c.sizes, c.seed, rows.data(), groups.data());
    // The expected groups are a string with one digit per drawn row; a length other than m would
    // make the indexing below run past it or leave digits unchecked.
    ASSERT_EQ(static_cast<int32_t>(std::strlen(c.groups)), m);
    for (int32_t i = 0; i < m; ++i) {
      // A case without a row list expects the rows 0 to m - 1 in order.
      EXPECT_EQ(rows[i], c.rows != nullptr ? c.rows[i] : i) << "gen " << c.gen << " n " << c.n << " seed " << c.seed << " at " << i;
      EXPECT_EQ(groups[i], c.groups[i] - '0') << "gen " << c.gen << " n " << c.n << " seed " << c.seed << " at " << i;
    }
    EXPECT_EQ(rows[m], -7);
    EXPECT_EQ(groups[m], -7);
  }
}

TEST(RobustPartition, InsertionTakesTheRthRowNotYetDrawn) {
  int32_t a[6] = {1, 4, 5};
  int32_t g[6] = {0, 0, 0};
  // Free rows 0, 2, 3, 6, ...: r = 2 enters 3; then r = 0 enters 0; then
  // the free rows are 2, 6, 7, 8, ... and r = 3 appends 8.
  EXPECT_EQ(zrobinsertnth(a, 3, 2, g, 1), 1);
  // The returned value is the index the new row took, and the rows behind it shift up with their
  // groups: {1, 4, 5} becomes {1, 3, 4, 5}.
  EXPECT_EQ(a[1], 3);
  EXPECT_EQ(zrobinsertnth(a, 4, 0, g, 2), 0);
  EXPECT_EQ(zrobinsertnth(a, 5, 3, g, 3), 5);
  const int32_t want[6] = {0, 1, 3, 4, 5, 8};
  const int32_t wantG[6] = {2, 0, 1, 0, 0, 3};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(a[i], want[i]);
    EXPECT_EQ(g[i], wantG[i]);
  }
}

// Sizes may differ by one, and g = 2 at n = 1000 takes the first two of the three sizes that g = 3
// gives.
TEST(RobustPartition, SizeRule) {
  struct Case {
    int32_t n, g, sz;
    std::vector<int32_t> want;
  };
  const Case cases[] = {
      {600, 2, 300, {300, 300}},          {601, 2, 300, {300, 301}},
      {1000, 2, 300, {333, 334}},         {1000, 3, 300, {333, 334, 333}},
      {900, 3, 300, {300, 300, 300}},     {1200, 4, 300, {300, 300, 300, 300}},
      {1203, 4, 300, {300, 301, 301, 301}}, {1499, 4, 300, {374, 375, 375, 375}},
      {1501, 5, 300, {300, 300, 300, 300, 300}}, {5001, 7, 300, {300, 300, 300, 300, 300, 300, 300}},
  };
  for (const Case& c : cases) {
    std::vector<int32_t> out(c.g, -1);
    zrobsubsizes(c.n, c.g, c.sz, out.data());
    EXPECT_EQ(out, c.want) << c.n;
  }
}

TEST(RobustPartition, SixteenBitGenerator) {
  int32_t seed = 0;
  EXPECT_DOUBLE_EQ(zrobnext16(&seed), 999 / 65536.0);
  EXPECT_EQ(seed, 999);
  // The largest state wraps: 65535 * 5761 + 999 = 377548134 still fits in 32 bits and leaves
  // 60774.
  seed = 65535;
  zrobnext16(&seed);
  EXPECT_EQ(seed, (65535 * 5761 + 999) % 65536);
}

}  // namespace
