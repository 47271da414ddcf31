// The feasible-point finder: its results and points on small cases, and on
// random problems built around a known feasible point, checked by the
// test's own constraint test.
#include <gtest/gtest.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cmath>
#include <random>
#include <vector>

#include "ds_fixture.h"
#include "nlp/constraints/znlpfeasible.h"
#include "nlp/constraints/znlplindep.h"
#include "nlp_actstate.h"

namespace {

constexpr double kBig = ConState::kBig;

struct Problem {
  std::vector<double> lower, upper;
  std::vector<std::vector<double>> rows;
  std::vector<double> rhs;
  int nEq = 0;
};

// The largest violation, relative to 1 + |bound|, of x.
double worstViolation(const Problem& p, const std::vector<double>& x) {
  double worst = 0;
  for (size_t j = 0; j < x.size(); ++j) {
    if (!p.lower.empty() && p.lower[j] > -kBig) worst = std::fmax(worst, (p.lower[j] - x[j]) / (1 + std::fabs(p.lower[j])));
    if (!p.upper.empty() && p.upper[j] < kBig) worst = std::fmax(worst, (x[j] - p.upper[j]) / (1 + std::fabs(p.upper[j])));
  }
  for (size_t i = 0; i < p.rows.size(); ++i) {
    double ax = 0;
    for (size_t j = 0; j < x.size(); ++j) ax += p.rows[i][j] * x[j];
    const double r = (ax - p.rhs[i]) / (1 + std::fabs(p.rhs[i]));
    worst = std::fmax(worst, static_cast<int>(i) < p.nEq ? std::fabs(r) : -r);
  }
  return worst;
}

// Runs the finder from x0; the state is left for inspection.
struct FeasRun {
  ActState a;
  int32_t rc;
  FeasRun(const Problem& p, const std::vector<double>& x0, int32_t mode = 2) : a(static_cast<int32_t>(x0.size())) {
    const int n = static_cast<int>(x0.size());
    if (!p.lower.empty()) a.bounds(p.lower, p.upper);
    if (!p.rows.empty()) a.rows(p.rows, p.rhs, p.nEq);
    const size_t cap = p.rows.size() + 2 * n + 8;
    a.list.assign(cap, -1);
    a.prevList.assign(cap, -1);
    a.x = x0;
    a.s.technique = 0;
    a.s.nConstraints = static_cast<int32_t>(p.rows.size()) + 2 * n;
    a.plug();
    rc = znlpfeasible(&a.s, mode);
  }
};

bool sameBits(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

TEST(NlpFeas, BoundsOnly) {
  Problem p;
  p.lower = {0, 0, 1, -kBig};
  p.upper = {10, 2, kBig, 5};
  {
    FeasRun r(p, {-3, 7, -4, 9});
    EXPECT_EQ(r.rc, 1);
    // Width >= 4: lower + 0.1 width; below 4: the midpoint; one bound:
    // max(1, 0.1 |bound|) inside.
    EXPECT_DOUBLE_EQ(r.a.x[0], 1.0);
    EXPECT_DOUBLE_EQ(r.a.x[1], 1.0);
    EXPECT_DOUBLE_EQ(r.a.x[2], 2.0);
    EXPECT_DOUBLE_EQ(r.a.x[3], 4.0);
  }
  {
    // A feasible start comes back bit for bit and the start is not copied.
    const std::vector<double> x0 = {0.1 + 0.2, 2.0, 1e300, -1e-300};
    FeasRun r(p, x0);
    EXPECT_EQ(r.rc, 0);
    for (int j = 0; j < 4; ++j) EXPECT_TRUE(sameBits(r.a.x[j], x0[j])) << j;
    for (int j = 0; j < 4; ++j) EXPECT_EQ(r.a.xPrev[j], 0.0) << j;
  }
}

TEST(NlpFeas, SmallLinearCases) {
  struct Case {
    const char* what;
    Problem p;
    std::vector<double> x0;
    int32_t rc;
  };
  const std::vector<Case> cases = {
      {"contradictory pair", {{}, {}, {{1, 1}, {-1, -1}}, {2, -1}, 0}, {0, 0}, -2},
      {"dependent consistent equalities", {{}, {}, {{1, 1}, {2, 2}}, {1, 2}, 2}, {0, 0}, 2},
      {"one violated inequality", {{}, {}, {{1, 2}}, {3}, 0}, {0, 0}, 2},
      {"fixed variable and a row", {{2, -kBig}, {2, kBig}, {{1, 1}}, {5}, 1}, {0, 0}, 2},
      {"bound and row against each other", {{0, 0}, {1, 1}, {{1, 1}}, {3}, 0}, {0.5, 0.5}, -2},
      {"rows and bounds", {{0, 0, 0}, {kBig, kBig, kBig}, {{1, 1, 1}, {1, -1, 0}, {0, 1, -2}}, {1, 0.1, 0}, 1},
       {-1, 5, 3}, 2},
  };
  for (const Case& c : cases) {
    FeasRun r(c.p, c.x0);
    EXPECT_EQ(r.rc, c.rc) << c.what;
    if (r.rc >= 0) {
      EXPECT_LE(worstViolation(c.p, r.a.x), 1e-8) << c.what;
    } else {
      EXPECT_EQ(r.a.x, c.x0) << c.what;
    }
  }
  // The fixed variable sits on its bound.
  FeasRun r(cases[3].p, cases[3].x0);
  EXPECT_EQ(r.a.x[0], 2.0);
  EXPECT_NEAR(r.a.x[1], 3.0, 1e-12);
}

TEST(NlpFeas, RelaxedToleranceGivesThree) {
  // x1 + x2 >= 1 and x1 + x2 <= 1 - 5e-8: meetable only within 10 par3.
  Problem p{{}, {}, {{1, 1}, {-1, -1}}, {1, -(1 - 5e-8)}, 0};
  FeasRun r(p, {0, 0});
  EXPECT_EQ(r.rc, 3);
  EXPECT_GE(r.a.s.relaxCount, 1);
  EXPECT_LE(worstViolation(p, r.a.x), 1e-8 * std::pow(10.0, r.a.s.relaxCount));
}

// A random problem of n up to 60 variables and up to 100 rows (the first
// few equalities) that the point xs meets.
Problem aroundAPoint(std::mt19937_64& rng, std::vector<double>& xs) {
  std::uniform_real_distribution<double> u(-1, 1);
  const int n = 2 + static_cast<int>(rng() % 59);
  const int m = static_cast<int>(rng() % 101);
  const int nEq = std::min<int>(static_cast<int>(rng() % 4), std::max(0, n - 1));
  xs.resize(n);
  for (auto& v : xs) v = 5 * u(rng);
  Problem p;
  p.nEq = std::min(nEq, m);
  p.lower.assign(n, -kBig);
  p.upper.assign(n, kBig);
  for (int j = 0; j < n; ++j) {
    if (rng() % 2) p.lower[j] = xs[j] - std::fabs(u(rng)) * 3;
    if (rng() % 2) p.upper[j] = xs[j] + std::fabs(u(rng)) * 3;
  }
  for (int i = 0; i < m; ++i) {
    std::vector<double> a(n, 0.0);
    for (int j = 0; j < n; ++j) {
      if (rng() % 3 == 0) a[j] = u(rng);
    }
    a[rng() % n] += 1.0;
    double ax = 0;
    for (int j = 0; j < n; ++j) ax += a[j] * xs[j];
    p.rows.push_back(a);
    p.rhs.push_back(i < p.nEq ? ax : ax - std::fabs(u(rng)));
  }
  return p;
}

TEST(NlpFeas, RandomProblemsAroundAKnownPoint) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(-1, 1);
  int solved = 0;
  for (int trial = 0; trial < 40; ++trial) {
    std::vector<double> xs;
    const Problem p = aroundAPoint(rng, xs);
    const int n = static_cast<int>(xs.size()), m = static_cast<int>(p.rows.size());
    std::vector<double> x0(n);
    for (auto& v : x0) v = 20 * u(rng);
    FeasRun r(p, x0);
    SCOPED_TRACE(testing::Message() << "trial " << trial << " n " << n << " m " << m);
    ASSERT_GE(r.rc, 0);
    const double tol = 1e-8 * std::pow(10.0, r.a.s.relaxCount);
    EXPECT_LE(worstViolation(p, r.a.x), tol * 1.0000001);
    ++solved;
  }
  EXPECT_EQ(solved, 40);
}

TEST(NlpFeas, RandomProblemsWithAnInfeasibilityCertificate) {
  // Each problem of the kind above gets one more inequality that no point
  // can meet together with k of its inequalities: c = -sum u_i a_i with
  // u > 0 and a right-hand side above -sum u_i b_i by a clear margin (the
  // Farkas certificate the generator keeps). The finder must end in -2 with
  // x back at its start; on the feasible half every result is >= 0 and
  // feasible by the test's check.
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> u(-1, 1);
  int infeasible = 0;
  for (int trial = 0; trial < 40; ++trial) {
    std::vector<double> xs;
    Problem p = aroundAPoint(rng, xs);
    const int n = static_cast<int>(xs.size());
    const bool certify = trial % 2 == 1 && static_cast<int>(p.rows.size()) > p.nEq;
    if (certify) {
      const int m = static_cast<int>(p.rows.size());
      const int k = 1 + static_cast<int>(rng() % std::min(5, m - p.nEq));
      std::vector<double> c(n, 0.0);
      double b = 0, scale = 0;
      for (int t = 0; t < k; ++t) {
        const int i = p.nEq + static_cast<int>(rng() % (m - p.nEq));
        const double w = 0.5 + std::fabs(u(rng));
        for (int j = 0; j < n; ++j) c[j] -= w * p.rows[i][j];
        b -= w * p.rhs[i];
        scale += w * (1 + std::fabs(p.rhs[i]));
      }
      const auto pos = static_cast<std::ptrdiff_t>(p.nEq + rng() % (m - p.nEq + 1));
      p.rows.insert(p.rows.begin() + pos, c);
      p.rhs.insert(p.rhs.begin() + pos, b + 0.1 * scale);
    }
    std::vector<double> x0(n);
    for (auto& v : x0) v = 20 * u(rng);
    FeasRun r(p, x0);
    SCOPED_TRACE(testing::Message() << "trial " << trial << " n " << n << " m " << p.rows.size());
    if (certify) {
      ++infeasible;
      EXPECT_EQ(r.rc, -2);
      EXPECT_EQ(r.a.x, x0);
    } else {
      ASSERT_GE(r.rc, 0);
      EXPECT_LE(worstViolation(p, r.a.x), 1e-8 * std::pow(10.0, r.a.s.relaxCount) * 1.0000001);
    }
  }
  EXPECT_GE(infeasible, 15);
}

// splitmix64: the generator of tests/nlp/ref_feas_linprog.py, exact in
// both languages.
struct SplitMix {
  uint64_t state;
  uint64_t next() {
    state += 0x9E3779B97F4A7C15ULL;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  double u() { return static_cast<double>(next() >> 11) * 0x1p-53; }
};

TEST(NlpFeas, RandomProblemsAgainstLinearProgramming) {
  // Rows a'x >= b with random right-hand sides, about a third of them
  // infeasible; the verdicts are those of scipy.optimize.linprog on the
  // same problems (tests/nlp/ref_feas_linprog.py): 1 feasible with a
  // margin of at least 1e-6, 0 infeasible by at least as much.
  const int verdicts[] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 1, 1, 1, 0, 1, 1, 0, 1, 0, 0, 1, 0, 0, 1, 1,
                          1, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 1, 1, 1, 1, 0, 0, 0, 1, 1, 0, 0, 1, 1, 1};
  for (int k = 0; k < 60; ++k) {
    SplitMix g{static_cast<uint64_t>(k + 1)};
    const int n = 2 + static_cast<int>(g.next() % 59), m = 1 + static_cast<int>(g.next() % 100);
    Problem p;
    p.lower.assign(n, -kBig);
    p.upper.assign(n, kBig);
    for (int j = 0; j < n; ++j) {
      if (g.next() % 2) p.lower[j] = -(1 + 4 * g.u());
      if (g.next() % 2) p.upper[j] = 1 + 4 * g.u();
    }
    for (int i = 0; i < m; ++i) {
      std::vector<double> a(n, 0.0);
      for (int j = 0; j < n; ++j) {
        if (g.next() % 3 == 0) a[j] = 2 * g.u() - 1;
      }
      a[g.next() % n] += 1;
      p.rows.push_back(a);
      p.rhs.push_back(3.0 * (2 * g.u() - 1));
    }
    std::vector<double> x0(n);
    for (auto& v : x0) v = 20 * (2 * g.u() - 1);
    FeasRun r(p, x0);
    SCOPED_TRACE(testing::Message() << "problem " << k << " n " << n << " m " << m);
    if (verdicts[k] == 1) {
      ASSERT_GE(r.rc, 0);
      EXPECT_LE(worstViolation(p, r.a.x), 1e-8 * std::pow(10.0, r.a.s.relaxCount) * 1.0000001);
    } else {
      EXPECT_EQ(r.rc, -2);
      EXPECT_EQ(r.a.x, x0);
    }
  }
}

TEST(NlpFeas, MoveAndCoreLimitsRestoreTheStart) {
  // An infeasible problem the phases cannot solve ends in -2 with x back
  // at its start, however far the phases moved it.
  Problem p{{0, 0, 0}, {kBig, kBig, kBig}, {{1, 1, 1}, {-1, -1, -1}, {1, -1, 0}}, {3, -2, 0.5}, 0};
  const std::vector<double> x0 = {-1, 4, 0.25};
  FeasRun r(p, x0);
  EXPECT_EQ(r.rc, -2);
  EXPECT_EQ(r.a.x, x0);
}

TEST(NlpFeas, CoreStopsAfterAHundredOuterIterations) {
  // x >= 1e4 from x = 0 with a row x <= 2e4 far ahead: every outer step of
  // the core takes at most eight directions' lengths (the doubling stops
  // past 10), so its hundredth outer iteration ends with -10 at x = 800,
  // feasibility not reached. With the bound at 700 the same steps reach it.
  for (const double lo : {1e4, 700.0}) {
    FeasRun r({{lo}, {kBig}, {{-1}}, {-2e4}, 0}, {0});
    r.a.x = {0};
    r.a.s.relaxCount = 0;
    r.a.s.activeCount2 = r.a.s.activeCount1 = 0;
    const int32_t rc = znlpfeascore(&r.a.s);
    SCOPED_TRACE(lo);
    if (lo > 1000) {
      EXPECT_EQ(rc, -10);
      EXPECT_EQ(r.a.x[0], 800.0);
    } else {
      EXPECT_EQ(rc, 0);
      EXPECT_GE(r.a.x[0], 700.0);
      EXPECT_LE(r.a.x[0], 2e4);
    }
  }
}

}  // namespace

// The dependence test of the equality rows gives the same verdicts with
// the rotation factor (conForm 1), the basis in a temporary work file
// (conForm 0) and the basis in memory (conForm 2): on eight variables, two
// of them fixed (so the basis vectors use 6 of their 8 places), a
// consistent combination of accepted rows goes, an inconsistent one and a
// row over the fixed variables that their values violate stay, and a row
// over the fixed variables that their values meet goes.
class NlpLinDep : public DsEngine {};

TEST_F(NlpLinDep, TheBasisFormsAgree) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> u(-1, 1);
  const int n = 8;
  std::vector<std::vector<double>> rows;
  std::vector<double> rhs;
  std::vector<double> lower(n, -kBig), upper(n, kBig);
  lower[2] = upper[2] = 1.5;
  lower[6] = upper[6] = -2;
  for (int i = 0; i < 3; ++i) {
    std::vector<double> a(n);
    for (auto& v : a) v = u(rng);
    rows.push_back(a);
    rhs.push_back(u(rng));
  }
  const auto combine = [&](double shift) {
    std::vector<double> a(n, 0.0);
    double b = shift;
    const double w[] = {0.5, -2, 1.25};
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < n; ++j) a[j] += w[i] * rows[i][j];
      b += w[i] * rhs[i];
    }
    rows.push_back(a);
    rhs.push_back(b);
  };
  combine(0.0);   // row 3: dependent and consistent
  combine(0.25);  // row 4: dependent, inconsistent
  rows.push_back({0, 0, 2, 0, 0, 0, 1, 0});
  rhs.push_back(1);  // row 5: 2 (1.5) + (-2) = 1, met by the fixed values
  rows.push_back({0, 0, 1, 0, 0, 0, 1, 0});
  rhs.push_back(0);  // row 6: -0.5, violated
  {
    std::vector<double> a(n);
    for (auto& v : a) v = u(rng);
    rows.push_back(a);  // row 7: independent
    rhs.push_back(u(rng));
  }
  rows.push_back({1, 1, 0, 1, 1, 1, 0, 1});
  rhs.push_back(3);  // row 8: an inequality, never tested
  const int nEq = 8;
  struct Result {
    int32_t nLinear, nLinearEq;
    std::vector<double> rhs;
  };
  const auto run = [&](int32_t form) {
    ActState a(n);
    a.bounds(lower, upper);
    a.rows(rows, rhs, nEq);
    a.list.assign(rows.size() + 2 * n, -1);
    a.prevList.assign(rows.size() + 2 * n, -1);
    a.s.nConstraints = static_cast<int32_t>(rows.size());
    a.s.nEquality = nEq;
    a.plug();
    if (form == 0) {
      // The form without a factor (the simplex's layout) has no factor
      // arrays: the test keeps its basis and work elsewhere.
      a.s.conWork1 = a.s.conWork3 = a.s.conWork5 = a.s.conWork6 = a.s.pointWork1 = nullptr;
    }
    znlplindep(&a.s, form, 1, a.cols.data(), a.ends.data(), a.vals.data());
    return Result{a.s.nLinear, a.s.nLinearEq, std::vector<double>(a.rhs.begin(), a.rhs.begin() + a.s.nLinear)};
  };
  const Result rot = run(1), file = run(0), mem = run(2);
  EXPECT_EQ(rot.nLinear, 7);
  EXPECT_EQ(rot.nLinearEq, 6);
  const std::vector<double> kept = {rhs[0], rhs[1], rhs[2], rhs[4], rhs[6], rhs[7], rhs[8]};
  EXPECT_EQ(rot.rhs, kept);
  for (const Result* r : {&file, &mem}) {
    EXPECT_EQ(r->nLinear, rot.nLinear);
    EXPECT_EQ(r->nLinearEq, rot.nLinearEq);
    EXPECT_EQ(r->rhs, rot.rhs);
  }
}
