// Kernels of the reductions, ranks, permutations and combinations, against
// independent computations written here.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include "core/builtins/perm_kernels.h"
#include "core/builtins/rank_kernels.h"
#include "protocol/value.h"
#include "support/numeric/zreduce.h"

namespace {

// Checks numeric kernels on small or seeded inputs, where a slow but plain method can give the
// full answer. Thin wrappers such as reduce and rankOrder hide the accumulators and work arrays;
// reference functions rebuild the expected order, ranks or listing by sorting, pairwise counting
// or recursion. The two listing tests walk a whole listing and hold the stepping and numbering
// kernels to the same row at each place. The random generators have fixed seeds, so a failing
// round comes back on the next run.
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kDot = zmissdot();

// One accumulator runs through the arguments in order, so splitting the data must not change the
// result; kDot is the value handed over for a reduction that has none to give.
double reduce(ZReduceKind kind, const std::vector<std::vector<double>>& args) {
  ZReduceAcc acc;
  for (const auto& a : args) zreduceadd(kind, acc, a.data(), static_cast<int64_t>(a.size()));
  return zreduceresult(kind, acc, kDot);
}

// Needed for missing results: kDot is a NaN, so == would fail even on a correct one.
bool sameBits(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

TEST(ReductionKernel, SkipsMissingValuesNaNsAndInfinities) {
  // Only 1, -3 and 4 count: the range is 4 - (-3) = 7, the sum of squares 1 + 9 + 16 = 26 and the
  // product -12.
  std::vector<std::vector<double>> args = {{1, kInf, -3, kDot}, {kNaN, -kInf, 4}};
  EXPECT_EQ(reduce(ZRED_MAX, args), 4);
  EXPECT_EQ(reduce(ZRED_MIN, args), -3);
  EXPECT_EQ(reduce(ZRED_RANGE, args), 7);
  EXPECT_EQ(reduce(ZRED_SSQ, args), 26);
  EXPECT_EQ(reduce(ZRED_SUM, args), 2);
  EXPECT_EQ(reduce(ZRED_PROD, args), -12);
}

TEST(ReductionKernel, NothingUsedGivesEachReductionsOwnValue) {
  std::vector<std::vector<double>> none = {{kInf, kDot}, {}, {-kInf, kNaN}};
  EXPECT_EQ(reduce(ZRED_MAX, none), -DBL_MAX);
  EXPECT_EQ(reduce(ZRED_MIN, none), DBL_MAX);
  EXPECT_TRUE(sameBits(reduce(ZRED_RANGE, none), kDot));
  EXPECT_EQ(reduce(ZRED_SSQ, none), 0);
  EXPECT_EQ(reduce(ZRED_SUM, none), 0);
  EXPECT_TRUE(sameBits(reduce(ZRED_PROD, none), kDot));
  // RANGE counts "nothing found" by the minimum: an element equal to the
  // largest double looks like none.
  EXPECT_TRUE(sameBits(reduce(ZRED_RANGE, {{DBL_MAX}}), kDot));
}

TEST(ReductionKernel, SumsInArgumentOrder) {
  // Doubles near 1e16 are 2 apart, so 1e16 + 1 rounds back to 1e16 and the first 1 is lost; a
  // reordered or compensated sum would give 2.
  EXPECT_EQ(reduce(ZRED_SUM, {{1e16}, {1, -1e16}, {1}}), 1);
  EXPECT_EQ(reduce(ZRED_SUM, {{1e16, -1e16}, {1, 1}}), 2);
}

// ---- RANK's order -----------------------------------------------------------

std::vector<uint32_t> rankOrder(const std::vector<double>& x, bool skip) {
  // The kernel gets one 64-bit word per element and leaves the order as 32-bit positions packed at
  // the front, m of them.
  std::vector<uint64_t> work(x.size());
  int64_t m = qorrankorder(x.data(), static_cast<int64_t>(x.size()), work.data(), skip ? 1 : 0);
  const auto* pos = reinterpret_cast<const uint32_t*>(work.data());
  return std::vector<uint32_t>(pos, pos + m);
}

// The (value, position) order by a plain stable sort.
std::vector<uint32_t> referenceOrder(const std::vector<double>& x) {
  std::vector<uint32_t> p;
  for (uint32_t i = 0; i < x.size(); ++i) {
    if (!zismissing(x[i])) p.push_back(i);
  }
  // Positions go in ascending, so stability alone puts ties in position order; -0.0 and 0.0
  // compare equal and count as a tie.
  std::stable_sort(p.begin(), p.end(), [&](uint32_t a, uint32_t b) { return x[a] < x[b]; });
  return p;
}

TEST(RankOrder, OrdersByValueThenPosition) {
  std::mt19937_64 gen(7);
  for (int round = 0; round < 20; ++round) {
    std::vector<double> x(1000 + round * 37);
    for (double& v : x) {
      switch (gen() % 5) {
        case 0: v = static_cast<double>(gen() % 10); break;           // many ties
        // These differ by less than 1e-9, while floats near 1 are about 1e-7 apart, so a float key
        // cannot separate them and the full doubles must decide.
        case 1: v = 1.0 + static_cast<double>(gen() % 1000) * 1e-12; break;  // one float key
        // Nonzero values here are at least 1e297 in size, far beyond the float range.
        case 2: v = (static_cast<double>(gen() % 2000) - 1000) * 1e300 / 1000; break;  // clamped keys
        case 3: v = std::ldexp(static_cast<double>(gen() % 100000), -40); break;
        default: v = gen() % 7 == 0 ? kDot : static_cast<double>(gen() % 3) - 1.0; break;
      }
    }
    x[0] = kInf;
    x[1] = -kInf;
    x[2] = -0.0;
    x[3] = 0.0;
    x[4] = kNaN;
    EXPECT_EQ(rankOrder(x, true), referenceOrder(x)) << "round " << round;
  }
}

TEST(RankOrder, WithoutSkippingEveryPositionIsListed) {
  std::vector<double> x = {3, 1, 2, 1};
  EXPECT_EQ(rankOrder(x, false), (std::vector<uint32_t>{1, 3, 2, 0}));
}

// ---- BRANKS -----------------------------------------------------------------

// Midranks with exact ties, over the complete rows, and the bivariate
// rank by comparing every pair.
void referenceBranks(const std::vector<double>& c1, const std::vector<double>& c2, std::vector<double>* r,
                     std::vector<double>* s, std::vector<double>* q) {
  size_t n = c1.size();
  auto complete = [&](size_t i) { return !zismissing(c1[i]) && !zismissing(c2[i]); };
  auto midrank = [&](const std::vector<double>& c, size_t i) {
    double below = 0, equal = 0;
    for (size_t j = 0; j < n; ++j) {
      if (!complete(j)) continue;
      if (c[j] < c[i]) below += 1;
      if (c[j] == c[i]) equal += 1;
    }
    // Tied values share the mean of the places they fill: in 1, 2, 2, 5 each 2 has one below and
    // two equal, giving 1 + 3 / 2 = 2.5.
    return below + (equal + 1) / 2;
  };
  r->assign(n, 0);
  s->assign(n, 0);
  q->assign(n, 0);
  for (size_t i = 0; i < n; ++i) {
    if (!complete(i)) continue;
    (*r)[i] = midrank(c1, i);
    (*s)[i] = midrank(c2, i);
  }
  // A second pass, as it compares the finished midranks of both columns. For rows (1,1), (2,2),
  // (2,2) the last gets 1 + 1 + 0.25 = 2.25.
  for (size_t i = 0; i < n; ++i) {
    if (!complete(i)) continue;
    double v = 1;
    for (size_t j = 0; j < n; ++j) {
      if (j == i || !complete(j)) continue;
      double rj = (*r)[j], ri = (*r)[i], sj = (*s)[j], si = (*s)[i];
      if (rj < ri && sj < si) v += 1;
      else if ((rj == ri && sj < si) || (rj < ri && sj == si)) v += 0.5;
      else if (rj == ri && sj == si) v += 0.25;
    }
    (*q)[i] = v;
  }
}

TEST(BivariateRanks, MatchPairwiseCounts) {
  std::mt19937_64 gen(11);
  for (int round = 0; round < 30; ++round) {
    size_t n = 1 + gen() % 300;
    std::vector<double> c1(n), c2(n);
    int spread = 1 + static_cast<int>(gen() % 20);
    for (size_t i = 0; i < n; ++i) {
      c1[i] = gen() % 13 == 0 ? kDot : static_cast<double>(gen() % spread);
      c2[i] = gen() % 11 == 0 ? kInf : static_cast<double>(gen() % spread) * 0.5;
    }
    std::vector<double> r(n), s(n), q(n), rr, rs, rq;
    std::vector<int32_t> iwork(4 * n);
    int64_t m = qorbivrank(c1.data(), c2.data(), r.data(), s.data(), q.data(), static_cast<int64_t>(n),
                           iwork.data());
    referenceBranks(c1, c2, &rr, &rs, &rq);
    int64_t complete = 0;
    // A complete row's rank is at least 1 and the others keep 0, so this counts the complete rows.
    for (size_t i = 0; i < n; ++i) complete += rr[i] > 0 ? 1 : 0;
    EXPECT_EQ(m, complete);
    // Exact comparison works because ranks are multiples of a half and bivariate ranks multiples
    // of a quarter, which doubles hold exactly.
    EXPECT_EQ(r, rr) << "round " << round;
    EXPECT_EQ(s, rs) << "round " << round;
    EXPECT_EQ(q, rq) << "round " << round;
  }
}

// ---- Plain changes ----------------------------------------------------------

// Plain changes by their recursive description: the largest element sweeps
// right to left over each row of the smaller listing, then left to right
// over the next.
std::vector<std::vector<int32_t>> plainChanges(int32_t e) {
  if (e == 1) return {{0}};
  std::vector<std::vector<int32_t>> out;
  auto smaller = plainChanges(e - 1);
  for (size_t q = 0; q < smaller.size(); ++q) {
    for (int32_t t = 0; t < e; ++t) {
      // The sweep turns round with each smaller row, so neighbours differ by one adjacent
      // exchange. For e = 3 the rows are 012, 021, 201, 210, 120, 102.
      int32_t pos = q % 2 == 0 ? e - 1 - t : t;
      auto row = smaller[q];
      row.insert(row.begin() + pos, e - 1);
      out.push_back(row);
    }
  }
  return out;
}

TEST(PlainChanges, ExchangesAndNumbersGiveTheListing) {
  for (int32_t e = 1; e <= 8; ++e) {
    auto want = plainChanges(e);
    std::vector<int32_t> row(e);
    for (int32_t i = 0; i < e; ++i) row[i] = i;
    std::vector<int32_t> byNumber(e);
    for (size_t p = 1; p <= want.size(); ++p) {
      if (p > 1) {
        // Row numbers count from 1 here but from 0 in qorpermunrank. The result s is a 1-based
        // place: for e = 3, row 2 swaps places 2 and 3.
        int32_t s = qorpermexchange(static_cast<int64_t>(p), e);
        ASSERT_GE(s, 1) << e << " " << p;
        std::swap(row[s - 1], row[s]);
      }
      ASSERT_EQ(row, want[p - 1]) << "e " << e << " row " << p;
      qorpermunrank(p - 1, e, byNumber.data());
      ASSERT_EQ(byNumber, want[p - 1]) << "e " << e << " number " << p;
    }
  }
}

TEST(PlainChanges, LargeSetsByNumber) {
  std::vector<int32_t> row(18);
  qorpermunrank(6402373705728000ull - 1, 18, row.data());  // 18!: the last row is 2 1 3 ... 18
  std::vector<int32_t> want(18);
  for (int32_t i = 0; i < 18; ++i) want[i] = i;
  std::swap(want[0], want[1]);
  EXPECT_EQ(row, want);
}

// ---- Revolving door ---------------------------------------------------------

// The revolving-door listing by its recursive description: the listing of
// 1..n-1, then the (k-1)-listing of 1..n-1 backwards with n added.
std::vector<std::vector<int32_t>> revolvingDoor(int32_t n, int32_t k) {
  if (k == 0) return {{}};
  if (k == n) {
    std::vector<int32_t> all(n);
    for (int32_t i = 0; i < n; ++i) all[i] = i + 1;
    return {all};
  }
  auto out = revolvingDoor(n - 1, k);
  auto tail = revolvingDoor(n - 1, k - 1);
  // Going backwards makes the two parts meet in rows that differ by one exchange: for n = 3, k = 2
  // the listing is 12, 23, 13.
  for (auto it = tail.rbegin(); it != tail.rend(); ++it) {
    it->push_back(n);
    out.push_back(*it);
  }
  return out;
}

TEST(RevolvingDoor, StepsRanksAndNumbersGiveTheListing) {
  for (int32_t n = 1; n <= 9; ++n) {
    for (int32_t k = 1; k <= n; ++k) {
      auto want = revolvingDoor(n, k);
      ASSERT_EQ(static_cast<uint64_t>(qorcombcount(n, k)), want.size());
      std::vector<double> row(k), next(k);
      for (int32_t i = 0; i < k; ++i) row[i] = i + 1;
      std::vector<int32_t> c(k);
      // One more step than rows: after the last row comes the first again.
      for (size_t r = 0; r <= want.size(); ++r) {
        const auto& w = want[r % want.size()];
        for (int32_t i = 0; i < k; ++i) ASSERT_EQ(row[i], w[i]) << n << " " << k << " row " << r;
        EXPECT_EQ(static_cast<uint64_t>(qorcombrank(w.data(), k)), r % want.size());
        qorcombunrank(r % want.size(), n, k, c.data());
        ASSERT_EQ(c, w) << n << " " << k << " number " << r;
        ASSERT_EQ(qorbiallcombstep(row.data(), next.data(), n, k), 0);
        row = next;
      }
    }
  }
}

TEST(RevolvingDoor, StepRefusesRowsOutsideTheSet) {
  std::vector<double> next(2);
  // One row for each refusal: an element above n = 4, a fraction and a missing value.
  for (std::vector<double> bad : {std::vector<double>{1, 5}, {1.5, 3}, {1, kDot}}) {
    EXPECT_EQ(qorbiallcombstep(bad.data(), next.data(), 4, 2), 11);
  }
  // A row of zeros is accepted as a request for the first row.
  std::vector<double> zero = {0, 0};
  EXPECT_EQ(qorbiallcombstep(zero.data(), next.data(), 4, 2), 0);
  EXPECT_EQ(next, (std::vector<double>{1, 2}));
}

TEST(RevolvingDoor, CountsAreExactAndHeldAtTheCap) {
  EXPECT_EQ(static_cast<uint64_t>(qorcombcount(40, 20)), 137846528820ull);
  // This count is above the signed 64-bit range but still fits in 64 unsigned bits.
  EXPECT_EQ(static_cast<uint64_t>(qorcombcount(67, 33)), 14226520737620288370ull);
  EXPECT_EQ(qorcombcount(1000, 500), QOR_COMB_CAP);
  // Counts just below the cap are exact, though c * f passes it on the way.
  EXPECT_EQ(qorcombcount(126, 63), (static_cast<QorCombCount>(0x48a493d789a7b18ull) << 64) | 0x9e9a741cbf235740ull);
  EXPECT_EQ(qorcombcount(130, 65), QOR_COMB_CAP);
  EXPECT_EQ(qorcombcount(5, 6), 0u);
  // A large listing by number: the last row is {1, ..., k-1, n}.
  std::vector<int32_t> c(3);
  // The count is about 1.3e27, so the row number itself needs more than 64 bits.
  qorcombunrank(qorcombcount(2000000000, 3) - 1, 2000000000, 3, c.data());
  EXPECT_EQ(c, (std::vector<int32_t>{1, 2, 2000000000}));
}

}  // namespace
