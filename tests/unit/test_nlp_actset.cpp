// The active-set factorization under changes: constraints and bounds
// entering and leaving keep Q orthogonal, A_F Q anti-triangular with the
// stored T, activeIdx a partition and the reduced factor R with R'R = Z'HZ;
// then the rebuild, the additions after a step and the releases by
// multipliers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "nlp/constraints/znlpactive.h"
#include "nlp/constraints/znlpactset.h"
#include "nlp/constraints/znlpconviol.h"
#include "nlp_actstate.h"

using namespace nlpdense;

namespace {

constexpr double kBig = ConState::kBig;

// Every invariant of the factorization; R (order nRed) when given.
void checkInvariant(ActState& a, const std::vector<double>* R = nullptr, int32_t nRed = 0,
                    const std::vector<double>* H = nullptr) {
  NlpState& s = a.s;
  const int n = s.n, nBc = s.activeCount2, nAct = s.activeCount1, nFree = n - nBc, nNull = nFree - nAct;
  ASSERT_GE(nNull, 0);
  std::vector<int> seen(n, 0);
  for (int p = 0; p < n; ++p) {
    ASSERT_GE(a.varIdx[p], 0);
    ASSERT_LT(a.varIdx[p], n);
    ++seen[a.varIdx[p]];
    if (p >= nFree) {
      EXPECT_NE(a.flags[a.varIdx[p]], 0) << "held position " << p;
    }
  }
  for (int v = 0; v < n; ++v) ASSERT_EQ(seen[v], 1) << v;
  const auto q = [&](int i, int c) { return a.actQ[static_cast<size_t>(i) * n + c]; };
  for (int c = 0; c < nFree; ++c) {
    for (int d = 0; d < nFree; ++d) {
      double sum = 0;
      for (int i = 0; i < nFree; ++i) sum += q(i, c) * q(i, d);
      ASSERT_NEAR(sum, c == d ? 1.0 : 0.0, 1e-13) << c << "," << d;
    }
  }
  std::vector<double> row(n);
  for (int j = 0; j < nAct; ++j) {
    s.cbConRow(&s, a.list[j], row.data());
    for (int c = 0; c < nFree; ++c) {
      double v = 0;
      for (int i = 0; i < nFree; ++i) v += row[a.varIdx[i]] * q(i, c);
      const int first = nFree - 1 - j;
      const double want = c < first ? 0.0 : a.R[tri(j) + (c - first)];
      ASSERT_NEAR(v, want, 1e-12) << "row " << j << " column " << c;
    }
  }
  if (R == nullptr) return;
  ASSERT_EQ(nRed, nNull);
  // Z'HZ densely against R'R.
  for (int c = 0; c < nNull; ++c) {
    for (int d = 0; d <= c; ++d) {
      double zhz = 0;
      for (int i = 0; i < nFree; ++i) {
        for (int k = 0; k < nFree; ++k) {
          const int vi = a.varIdx[i], vk = a.varIdx[k];
          zhz += q(i, c) * (*H)[vi >= vk ? tri(vi) + vk : tri(vk) + vi] * q(k, d);
        }
      }
      double rr = 0;
      for (int i = 0; i <= d; ++i) rr += (*R)[tri(c) + i] * (*R)[tri(d) + i];
      ASSERT_NEAR(rr, zhz, 1e-10 * (1 + std::fabs(zhz))) << c << "," << d;
    }
  }
}

// Random rows (and two dependent ones: a copy times 3 and a sum).
std::vector<std::vector<double>> randomRows(std::mt19937_64& rng, int n, int m) {
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<std::vector<double>> rows(m, std::vector<double>(n));
  for (auto& r : rows) {
    for (auto& v : r) v = u(rng);
  }
  for (int j = 0; j < n; ++j) {
    rows[m - 2][j] = 3 * rows[0][j];
    rows[m - 1][j] = rows[1][j] + rows[2][j];
  }
  return rows;
}

// The packed Cholesky factor of an SPD H: L by rows is R' packed by columns.
std::vector<double> cholesky(const std::vector<double>& H, int n) {
  std::vector<double> L(H.size(), 0.0);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j <= i; ++j) {
      double sum = H[tri(i) + j];
      for (int k = 0; k < j; ++k) sum -= L[tri(i) + k] * L[tri(j) + k];
      L[tri(i) + j] = i == j ? std::sqrt(sum) : sum / L[tri(j) + j];
    }
  }
  return L;
}

void randomSequence(int32_t technique, uint64_t seed, bool withFactor) {
  const int n = 30, m = 20;
  std::mt19937_64 rng(seed);
  ActState a(n);
  a.s.technique = technique;
  a.bounds(std::vector<double>(n, -1.0), std::vector<double>(n, 1.0));
  a.rows(randomRows(rng, n, m), std::vector<double>(m, 0.0), 0);
  a.list.assign(n + 64, -1);
  a.plug();
  std::vector<double> H, R;
  int32_t nRed = n;
  if (withFactor) {
    std::uniform_real_distribution<double> u(-1, 1);
    Mat B(n, n);
    for (auto& v : B.v) v = u(rng);
    Mat Hd = mul(transpose(B), B);
    for (int i = 0; i < n; ++i) Hd(i, i) += n;
    H = pack(Hd);
    R = cholesky(H, n);
    R.resize(H.size() + n + 1, 0.0);
  }
  double* rf = withFactor ? R.data() : nullptr;
  int32_t* nr = withFactor ? &nRed : nullptr;
  const double* hf = withFactor ? H.data() : nullptr;
  int adds = 0, drops = 0, deps = 0;
  for (int step = 0; step < 200; ++step) {
    const int nAct = a.s.activeCount1, nBc = a.s.activeCount2;
    const int op = static_cast<int>(rng() % 4);
    if (op == 0) {
      const int k = static_cast<int>(rng() % m);
      if (std::find(a.list.begin(), a.list.begin() + nAct + a.s.nDepCon, k) != a.list.begin() + nAct + a.s.nDepCon)
        continue;
      const int rc = znlpactfact(&a.s, 0, 1, 0, 0, k, nr, nullptr, rf);
      rc == 0 ? ++adds : ++deps;
    } else if (op == 1) {
      const int p = static_cast<int>(rng() % n);
      const int v = a.varIdx[p];
      if (a.flags[v] != 0 || p >= n - nBc) continue;
      const int rc = znlpactfact(&a.s, 0, 1, 0, (rng() & 1) ? 1 : -1, v, nr, nullptr, rf);
      if (rc != 0) {
        // A dependent bound keeps its flag among the free variables: take
        // it back for the test's bookkeeping.
        a.flags[v] = 0;
        --a.s.nDepBc;
        ++deps;
      } else {
        ++adds;
      }
    } else if (op == 2 && nAct > 0) {
      EXPECT_EQ(znlpactdrop(&a.s, 1, 0, a.list[rng() % nAct], nr, nullptr, rf, hf), 0);
      ++drops;
    } else if (op == 3 && nBc > 0) {
      const int v = a.varIdx[n - nBc + static_cast<int>(rng() % nBc)];
      EXPECT_EQ(znlpactdrop(&a.s, 1, a.flags[v], v, nr, nullptr, rf, hf), 0);
      ++drops;
    }
    ASSERT_NO_FATAL_FAILURE(checkInvariant(a, withFactor ? &R : nullptr, nRed, &H)) << "step " << step;
  }
  EXPECT_GT(adds, 30);
  EXPECT_GT(drops, 30);
}

TEST(NlpActSet, RandomAddsAndDropsKeepTheFactorization) {
  for (uint64_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    randomSequence(TECH_TRUREG, seed, false);
    randomSequence(TECH_DBLDOG, seed, false);
    // The reduced factor follows Q: with a technique that keeps Q (under
    // the identity rule Q is reset when the last constraint leaves).
    randomSequence(TECH_DBLDOG, seed + 10, true);
    randomSequence(TECH_QUADAS, seed + 20, true);
  }
}

TEST(NlpActSet, DependenceCases) {
  ActState a(3);
  a.bounds({0, 0, 0}, {kBig, kBig, kBig});
  a.rows({{1, 1, 0}, {2, 2, 0}, {0, 1, 1}, {1, 0, -1}}, {0, 0, 0, 0}, 0);
  a.list.assign(16, -1);
  a.plug();
  // A multiple of an active row is dependent: tail of conIdx, nDepCon.
  EXPECT_EQ(znlpactfact(&a.s, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(znlpactfact(&a.s, 1, 0, 0, 0, 1, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(a.s.nDepCon, 0);  // testOnly records nothing
  EXPECT_EQ(znlpactfact(&a.s, 0, 0, 0, 0, 1, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(a.s.activeCount1, 1);
  EXPECT_EQ(a.s.nDepCon, 1);
  EXPECT_EQ(a.list[1], 1);
  // Row 3 = row 0 - row 2: dependent once rows 0 and 2 are active; the
  // dependent entry moves up when row 2 enters.
  EXPECT_EQ(znlpactfact(&a.s, 0, 0, 0, 0, 2, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(a.list[0], 0);
  EXPECT_EQ(a.list[1], 2);
  EXPECT_EQ(a.list[2], 1);
  EXPECT_EQ(znlpactfact(&a.s, 0, 0, 0, 0, 3, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(a.s.nDepCon, 2);
  // One free dimension left: a bound on x1 enters; then nFree = nActive
  // and every further constraint or bound is dependent.
  EXPECT_EQ(znlpactfact(&a.s, 0, 0, 0, 1, 0, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(a.s.activeCount2, 1);
  ASSERT_NO_FATAL_FAILURE(checkInvariant(a));
  EXPECT_EQ(znlpactfact(&a.s, 0, 0, 0, 1, 1, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(a.s.nDepBc, 1);
  EXPECT_EQ(a.flags[1], 1);  // the flag is kept, the variable stays free
  EXPECT_EQ(a.varIdx[2], 0);
}

TEST(NlpActSet, BoundFillExactlyAtTheTolerance) {
  // Q = I, row x1 + x2 active with T = [1] after a rotation by 45 degrees:
  // the fill of a bound on x2 is 1/sqrt(2) in magnitude; par5 set to that
  // value makes it dependent (the test is <=), just above it not.
  for (double factor : {1.0, 0.999}) {
    ActState a(2);
    a.s.technique = TECH_DBLDOG;
    a.bounds({0, 0}, {kBig, kBig});
    a.rows({{1, 1}}, {0}, 0);
    a.plug();
    ASSERT_EQ(znlpactfact(&a.s, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr), 0);
    // The fill is -s t_0 with the rotation of row 1 of Q into its last place.
    const double q10 = a.actQ[2], q11 = a.actQ[3];
    double fill = std::fabs(q10 / std::hypot(q10, q11) * a.R[0]);
    a.s.par5 = fill * factor;
    EXPECT_EQ(znlpactfact(&a.s, 1, 0, 0, 1, 1, nullptr, nullptr, nullptr), factor == 1.0 ? 1 : 0) << factor;
  }
}

TEST(NlpActSet, RebuildOrderAndDropIndicator) {
  // Bounds x >= 0, rows: equality x1 + x2 + x3 = 1, inequality x1 - x2 >= 0.
  // At x = (0.5, 0.5, 0): x3 at its bound, both rows active.
  ActState a(3);
  a.bounds({0, 0, 0}, {kBig, kBig, kBig});
  a.rows({{1, 1, 1}, {1, -1, 0}}, {1, 0}, 1);
  a.x = {0.5, 0.5, 0};
  a.list.assign(16, -1);
  a.plug();
  a.s.absGConv = 1e-5;
  a.s.par4 = std::nan("");
  ASSERT_EQ(znlpconviol(&a.s, 1, 0, 0), 0);
  EXPECT_EQ(a.s.activeCount2, 1);
  EXPECT_EQ(a.s.activeCount1, 2);
  // g = 1*(row 0) + 2*(row 1) + 3 e_3: all multipliers positive.
  a.grad = {3, -1, 4};
  a.plug();
  ASSERT_EQ(znlpactpart(&a.s, 0, 1, 0, nullptr, nullptr, nullptr), 0);
  ASSERT_NO_FATAL_FAILURE(checkInvariant(a));
  EXPECT_EQ(a.varIdx[2], 2);
  EXPECT_NEAR(a.mult[0], 3, 1e-13);
  EXPECT_NEAR(a.mult[1], 1, 1e-13);
  EXPECT_NEAR(a.mult[2], 2, 1e-13);
  EXPECT_EQ(a.s.activeSetNote, 0);
  // The inequality's multiplier negative: the indicator is -1.
  a.grad = {1 - 2 + 3 * 0, 1 + 2, 1 + 3};
  ASSERT_EQ(znlpactpart(&a.s, 0, 1, 0, nullptr, nullptr, nullptr), 0);
  EXPECT_NEAR(a.mult[2], -2, 1e-13);
  EXPECT_EQ(a.s.activeSetNote, -1);
  // No free dimension left and par4 missing: the threshold is
  // max(0.1 ABSGCONV, 1.1e-16) = 1e-6, so -5e-7 releases nothing.
  a.grad = {1 - 5e-7, 1 + 5e-7, 1 + 3};
  ASSERT_EQ(znlpactpart(&a.s, 0, 1, 0, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(a.s.activeSetNote, 0);
}

// The release cases of the update: a table of gradients at one point.
TEST(NlpActSet, UpdateReleases) {
  struct Case {
    const char* what;
    std::vector<double> grad;
    int32_t rc, note;
  };
  // Bounds only: x1, x2 at lower 0, x3 fixed at 1, x4 at upper 2.
  const std::vector<Case> bounds = {
      {"nothing below -thr", {1, 2, -5, -1}, 0, 0},
      {"equal magnitudes: the lower index", {-1, -1, -9, 0}, 1, 1},
      {"an upper bound with a positive gradient", {0, 0, 0, 4}, 4, 4},
      {"a fixed variable never", {0, 0, -10, 0}, 0, 0},
  };
  for (const Case& c : bounds) {
    ActState a(4);
    a.bounds({0, 0, 1, -kBig}, {kBig, kBig, 1, 2});
    a.x = {0, 0, 1, 2};
    a.s.absGConv = 1e-5;
    a.s.par4 = std::nan("");
    a.plug();
    ASSERT_EQ(znlpconviol(&a.s, 1, 0, 0), 0);
    ASSERT_EQ(znlpactpart(&a.s, 0, 0, 0, nullptr, nullptr, nullptr), 0);
    a.grad = c.grad;
    EXPECT_EQ(znlpactupdate(&a.s, 0, 0, nullptr, nullptr, nullptr), c.rc) << c.what;
    EXPECT_EQ(a.s.activeSetNote, c.note) << c.what;
    if (c.rc > 0) {
      EXPECT_EQ(a.flags[c.rc - 1], 0) << c.what;
      EXPECT_EQ(a.s.activeCount2, 3) << c.what;
      EXPECT_EQ(a.s.actChange, -1) << c.what;
    }
  }
  // Linear: x >= 0 in 2 dimensions, the inequality x1 + x2 >= 1 and the
  // equality x1 - x2 = 0 at (0.5, 0.5); g = u a + ... by chosen u.
  {
    ActState a(2);
    a.bounds({0, 0}, {kBig, kBig});
    a.rows({{1, -1}, {1, 1}}, {0, 1}, 1);
    a.x = {0.5, 0.5};
    a.list.assign(16, -1);
    a.s.absGConv = 1e-5;
    a.s.par4 = std::nan("");
    a.plug();
    ASSERT_EQ(znlpconviol(&a.s, 1, 0, 0), 0);
    ASSERT_EQ(znlpactpart(&a.s, 0, 0, 0, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(a.s.activeCount1, 2);
    // u_eq = 3, u_ineq = -1: the inequality is released along x1 = x2.
    a.grad = {3 - 1, -3 - 1};
    EXPECT_EQ(znlpactupdate(&a.s, 0, 0, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(a.s.activeSetNote, 2 + 1 + 1);
    EXPECT_EQ(a.s.activeCount1, 1);
    EXPECT_EQ(a.list[0], 0);  // the equality stays
    ASSERT_NO_FATAL_FAILURE(checkInvariant(a));
  }
  // A row released while a bound stays held.
  {
    ActState a(2);
    a.bounds({0, -kBig}, {kBig, kBig});
    a.rows({{-1, 1}}, {0}, 0);  // x2 >= x1 at the origin, x1 >= 0 active too
    a.x = {0, 0};
    a.list.assign(16, -1);
    a.s.absGConv = 1e-5;
    a.s.par4 = std::nan("");
    a.plug();
    ASSERT_EQ(znlpconviol(&a.s, 1, 0, 0), 0);
    ASSERT_EQ(znlpactpart(&a.s, 0, 0, 0, nullptr, nullptr, nullptr), 0);
    // g = u (-1, 1) + lam e1 with u = -1, lam = 2: the row is released
    // and the direction +x2 meets nothing.
    a.grad = {1 + 2, -1};
    const int32_t rc = znlpactupdate(&a.s, 0, 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(a.s.activeSetNote, 2 + 0 + 1);
    ASSERT_NO_FATAL_FAILURE(checkInvariant(a));
  }
}

TEST(NlpActSet, UpdateRetriesADependentRowAfterARelease) {
  // At the origin x1 >= 0, x1 + x2 >= 0 and 2 x1 + x2 >= 0 are all active
  // and the third is dependent. g = (0, 1): releasing the first lets the
  // third in, whose multiplier is then negative in turn; its release is
  // free along x1 = -x2.
  ActState a(2);
  a.rows({{1, 0}, {1, 1}, {2, 1}}, {0, 0, 0}, 0);
  a.x = {0, 0};
  a.list.assign(16, -1);
  a.s.absGConv = 1e-5;
  a.s.par4 = std::nan("");
  a.plug();
  ASSERT_EQ(znlpconviol(&a.s, 1, 0, 0), 0);
  ASSERT_EQ(znlpactpart(&a.s, 0, 0, 0, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(a.s.activeCount1, 2);
  ASSERT_EQ(a.s.nDepCon, 1);
  a.grad = {0, 1};
  EXPECT_EQ(znlpactupdate(&a.s, 0, 0, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(a.s.activeSetNote, 2 + 2 + 1);
  EXPECT_EQ(a.s.activeCount1, 1);
  EXPECT_EQ(a.list[0], 1);
  EXPECT_EQ(a.s.nDepCon, 0);
  EXPECT_EQ(a.s.actChange, -1);
  ASSERT_NO_FATAL_FAILURE(checkInvariant(a));
}

TEST(NlpActSet, BlockedSingleReleasesGoTogether) {
  // At the origin x1 >= 0 and x2 >= 0 are active with multipliers -1 and
  // -2; 3 x1 - x2 >= 0 and x2 - x1 >= 0 sit at their limits without being
  // active (a degenerate vertex). Releasing x2 >= 0 alone would move along
  // +x2 into the first, releasing x1 >= 0 alone along +x1 into the second:
  // each is added back in turn, and both go together along (1, 2), which
  // neither stops (the free-direction code).
  ActState a(2);
  a.rows({{1, 0}, {0, 1}, {3, -1}, {-1, 1}}, {0, 0, 0, 0}, 0);
  a.x = {0, 0};
  a.list.assign(16, -1);
  a.prevList.assign(16, -1);
  a.list[0] = 0;
  a.list[1] = 1;
  a.s.nConstraints = 4;
  a.s.absGConv = 1e-5;
  a.s.par4 = std::nan("");
  a.factor(2);
  a.grad = {-1, -2};
  EXPECT_EQ(znlpactupdate(&a.s, 0, 0, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(a.s.activeSetNote, 2147483647);
  EXPECT_EQ(a.s.activeCount1, 0);
  ASSERT_NO_FATAL_FAILURE(checkInvariant(a));
  // With only one of the two candidates negative, its blocked release is
  // taken back and nothing else is tried: 0, the active set as it was.
  ActState b(2);
  b.rows({{1, 0}, {0, 1}, {3, -1}, {-1, 1}}, {0, 0, 0, 0}, 0);
  b.x = {0, 0};
  b.list.assign(16, -1);
  b.prevList.assign(16, -1);
  b.list[0] = 0;
  b.list[1] = 1;
  b.s.nConstraints = 4;
  b.s.absGConv = 1e-5;
  b.s.par4 = std::nan("");
  b.factor(2);
  b.grad = {1, -2};
  EXPECT_EQ(znlpactupdate(&b.s, 0, 0, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(b.s.activeSetNote, 0);
  EXPECT_EQ(b.s.activeCount1, 2);
  ASSERT_NO_FATAL_FAILURE(checkInvariant(b));
}

TEST(NlpActSet, BlockAddsReachedBoundsAndRows) {
  ActState a(3);
  a.bounds({0, -kBig, 0}, {kBig, kBig, 1e-9});
  a.rows({{1, 1, 1}, {1, -1, 0}}, {2, 5}, 0);
  // x1 at its lower bound; x3 within tolerance of both bounds (not fixed:
  // they differ by more than par3), flagged -1 once; row 0 met exactly.
  a.upper[2] = 1.5e-8;
  a.x = {0, 2 - 0.75e-8, 0.75e-8};
  a.list.assign(16, -1);
  a.plug();
  const int32_t rc = znlpactblock(&a.s, 0, 1, nullptr, nullptr, nullptr);
  EXPECT_EQ(rc, -1);  // row 1 (x1 - x2 >= 5) is violated
  EXPECT_EQ(a.flags[0], 1);
  EXPECT_EQ(a.flags[2], -1);
  EXPECT_EQ(a.s.activeCount2, 2);
  EXPECT_EQ(a.s.activeCount1, 1);
  EXPECT_EQ(a.s.actChange, 3);
  ASSERT_NO_FATAL_FAILURE(checkInvariant(a));
}

}  // namespace
