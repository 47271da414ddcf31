// The kernels of the LMS/LTS subset search against their definitions: LU
// and its determinant, the orthogonalisation step, the enumeration and the
// draws, the binomial count and the list of the best subsets.
#include <cfenv>
#include <cmath>
#include <cstring>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "host_fixture.h"
#include "robust/common/robdraw.h"
#include "robust/regression/robfastlts.h"
#include "robust/common/robkernels.h"
#include "robust/robstate.h"

namespace {

TEST(RobustKernels, LuFactorsSolvesAndKeepsTheDeterminant) {
  double a[9] = {2, 0, 0, 0, 5, 0, 0, 0, 30};
  int32_t piv[3];
  double det[2];
  ASSERT_EQ(zroblufact(3, 3, 1e-12, det, a, piv), 0);
  EXPECT_DOUBLE_EQ(det[0], 3.0);
  EXPECT_EQ(det[1], 2.0);
  double h[1] = {0.5};
  int32_t p1[1];
  ASSERT_EQ(zroblufact(1, 1, 0, det, h, p1), 0);
  EXPECT_DOUBLE_EQ(det[0], 5.0);
  EXPECT_EQ(det[1], -1.0);
  // Pivoting (the upper of two equal candidates) and a solve against the
  // product A x.
  double m[9] = {1, 2, 3, -1, 2, 1, 4, 0, 2};
  const double x[3] = {1, -2, 0.5};
  double b[3], bt[3];
  for (int i = 0; i < 3; ++i) {
    b[i] = 0;
    bt[i] = 0;
    for (int j = 0; j < 3; ++j) {
      b[i] += m[i * 3 + j] * x[j];
      bt[i] += m[j * 3 + i] * x[j];
    }
  }
  double f[9];
  std::memcpy(f, m, sizeof f);
  ASSERT_EQ(zroblufact(3, 3, 1e-12, nullptr, f, piv), 0);
  EXPECT_EQ(piv[0], 2);
  EXPECT_EQ(zroblusolve(0, 3, 1, 3, 1, f, b, piv), 1);
  EXPECT_EQ(zroblusolve(1, 3, 1, 3, 1, f, bt, piv), 1);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(b[i], x[i], 1e-14);
    EXPECT_NEAR(bt[i], x[i], 1e-14);
  }
  double tie[4] = {1, 1, -1, 2};
  ASSERT_EQ(zroblufact(2, 2, 1e-12, nullptr, tie, piv), 0);
  EXPECT_EQ(piv[0], 0);
  // A zero column counts one negligible pivot; the determinant is {0, 0}.
  double sing[9] = {0, 1, 2, 0, 3, 4, 0, 5, 7};
  EXPECT_EQ(zroblufact(3, 3, 1e-12, det, sing, piv), 1);
  EXPECT_EQ(det[0], 0.0);
  EXPECT_EQ(det[1], 0.0);
}

TEST(RobustKernels, OrthogonalisationStep) {
  // Q holds e0 and (e1 + e2)/sqrt(2) as its first two columns.
  const double r2 = std::sqrt(0.5);
  double q[9] = {1, 0, 0, 0, r2, 0, 0, r2, 0};
  double work[6], r[2], norm;
  double v[3] = {3, 1, -1};
  ASSERT_EQ(zrobgsorth(3, 2, 3, 1, 1, q, v, r, &norm, work), 0);
  EXPECT_NEAR(r[0], 3, 1e-15);
  EXPECT_NEAR(r[1], 0, 1e-15);
  EXPECT_NEAR(norm, std::sqrt(2.0), 1e-15);
  EXPECT_NEAR(v[1], r2, 1e-15);
  EXPECT_NEAR(v[2], -r2, 1e-15);
  // A combination of the columns: dependent (a norm of almost nothing).
  double d[3] = {2, 3 * r2, 3 * r2};
  int32_t rc = zrobgsorth(3, 2, 3, 1, 1, q, d, r, &norm, work);
  EXPECT_TRUE(rc != 0 || norm < 1e-12) << norm;
  // As many columns as rows: v is all projection.
  double qi[4] = {1, 0, 0, 1};
  double u[2] = {4, 5};
  EXPECT_EQ(zrobgsorth(2, 2, 2, 1, 1, qi, u, r, &norm, work), 0);
  EXPECT_EQ(norm, 0.0);
  EXPECT_EQ(u[0], 0.0);
  EXPECT_EQ(r[1], 5.0);
  // More columns than rows, and a zero vector.
  EXPECT_EQ(zrobgsorth(1, 2, 2, 1, 1, qi, u, r, &norm, work), -1);
  double z[2] = {0, 0};
  EXPECT_EQ(zrobgsorth(2, 1, 2, 1, 1, qi, z, r, &norm, work), -2);
}

// The exchange draw takes the host's time seed for a seed it cannot use.
using RobustSearchStep = HostStep;

TEST_F(RobustSearchStep, EnumerationDrawsAndCounts) {
  // All C(6, 2) subsets in lexicographic order from {0, 0}.
  int32_t s[2] = {0, 0}, nw, old;
  std::vector<std::vector<int32_t>> seen;
  while (zrobnextcomb(2, 6, s, &nw, &old) == 0) seen.push_back({s[0], s[1]});
  ASSERT_EQ(seen.size(), 15u);
  EXPECT_EQ(seen.front(), (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(seen[5], (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(seen.back(), (std::vector<int32_t>{4, 5}));
  int32_t s3[3] = {0, 1, 1};
  int count = 0;
  while (zrobnextcomb(3, 23, s3, &nw, &old) == 0) ++count;
  EXPECT_EQ(count, zrobbinom(3, 23));
  EXPECT_EQ(zrobbinom(3, 23), 1771);
  EXPECT_EQ(zrobbinom(0, 5), 1);
  EXPECT_EQ(zrobbinom(20, 1000), 2147483647);
  // C(3000, 200) is about 1e322: capped without the product overflowing.
  std::feclearexcept(FE_OVERFLOW);
  EXPECT_EQ(zrobbinom(200, 3000), 2147483647);
  EXPECT_FALSE(std::fetestexcept(FE_OVERFLOW));
  EXPECT_EQ(zrobbinom(5, 3), 0);
  // Fresh draws: seed 0 gives index 1 of 100 first; indices are distinct.
  int32_t seed = 0, out[5];
  zrobdrawsub(1, 100, &seed, out);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(seed, 999);
  for (int k = 0; k < 200; ++k) {
    zrobdrawsub(5, 7, &seed, out);
    std::set<int32_t> u(out, out + 5);
    EXPECT_EQ(u.size(), 5u);
    EXPECT_LT(*u.rbegin(), 7);
  }
  // Exchange draws: one member replaced by a non-member; a seed that is a
  // multiple of 2^31 - 1 still moves.
  for (int32_t start : {12345, 0, 2147483647}) {
    int32_t sd = start, sub[3] = {0, 1, 2};
    zrobswapdraw(3, 10, &sd, sub, &nw, &old);
    std::set<int32_t> u(sub, sub + 3);
    EXPECT_EQ(u.size(), 3u) << start;
    EXPECT_NE(sd % 2147483647, 0) << start;
    EXPECT_TRUE(old >= 0 && old <= 2 && nw >= 3 && nw < 10) << start;
  }
}

TEST_F(RobustSearchStep, DrawsEndWhateverTheirSizes) {
  // More indices asked for than there are: every one of them, once, and
  // the count drawn; an exchange with no index outside the subset leaves
  // it alone.
  int32_t seed = 5, out[13];
  EXPECT_EQ(zrobdrawsub(13, 10, &seed, out), 10);
  std::set<int32_t> u(out, out + 10);
  EXPECT_EQ(u.size(), 10u);
  EXPECT_EQ(*u.rbegin(), 9);
  EXPECT_EQ(zrobdrawuni(13, 10, &seed, out), 10);
  EXPECT_EQ(std::set<int32_t>(out, out + 10).size(), 10u);
  EXPECT_EQ(zrobdrawsub(7, 7, &seed, out), 7);
  EXPECT_EQ(std::set<int32_t>(out, out + 7).size(), 7u);
  int32_t sub[4] = {3, 0, 2, 1}, nw = 0, old = 0;
  EXPECT_EQ(zrobswapdraw(4, 4, &seed, sub, &nw, &old), -1);
  EXPECT_EQ(nw, -1);
  EXPECT_EQ(old, -1);
  EXPECT_EQ(sub[0], 3);
  // A generator stuck on taken indices: after its tries, the first free
  // index above its last draw (wrapping), or -1 when none is free.
  const int32_t taken[4] = {6, 7, 9, 0};
  int64_t calls = 0;
  auto stuck = [&] {
    ++calls;
    return 7;
  };
  EXPECT_EQ(zrobdrawfree(taken, 4, 10, 50, stuck), 8);
  EXPECT_EQ(calls, 50);
  const int32_t wrap[3] = {7, 8, 9};
  EXPECT_EQ(zrobdrawfree(wrap, 3, 10, 5, stuck), 0);
  const int32_t all[3] = {0, 1, 2};
  EXPECT_EQ(zrobdrawfree(all, 3, 3, 5, stuck), -1);
}

TEST(RobustSearch, BestListKeepsTenInOrder) {
  SubsetSearchState s;
  std::memset(&s, 0, sizeof s);
  s.p = 2;
  int32_t kept[ROB_KEPT_MAX * 2], cur[2];
  double crit[ROB_KEPT_MAX];
  s.keptSubsets = kept;
  s.keptCrit = crit;
  s.subset = cur;
  s.worstKeptCrit = ROB_BIG;
  for (int i = 0; i < 12; ++i) {
    cur[0] = 20 - i;  // sorted on the way in
    cur[1] = i;
    zrobbestins(&s, 0, 1.0 + (i % 4));
  }
  EXPECT_EQ(s.keptCount, 10);
  for (int i = 1; i < 10; ++i) EXPECT_LE(crit[i - 1], crit[i]);
  EXPECT_EQ(s.worstKeptCrit, crit[9]);
  EXPECT_LT(kept[0], kept[1]);
  // An equal criterion goes before the kept equal ones; a duplicate of the
  // entry there is not added again.
  cur[0] = 0;
  cur[1] = 99;
  zrobbestins(&s, 0, 1.0);
  EXPECT_EQ(kept[0], 0);
  EXPECT_EQ(kept[1], 99);
  std::vector<double> before(crit, crit + 10);
  cur[0] = 99;
  cur[1] = 0;
  zrobbestins(&s, 0, 1.0);
  EXPECT_EQ(std::vector<double>(crit, crit + 10), before);
  // Index sorts carry their indices; equal keys stay in order.
  double keys[5] = {3, 1, 2, 1, 5};
  int32_t idx[5] = {0, 1, 2, 3, 4};
  zrobsortdix(1, 5, idx, keys);
  EXPECT_EQ(std::vector<int32_t>(idx, idx + 5), (std::vector<int32_t>{1, 3, 2, 0, 4}));
  zrobsortdix(0, 5, idx, keys);
  EXPECT_EQ(keys[0], 5.0);
  EXPECT_EQ(idx[0], 4);
}

}  // namespace
