// Feasibility restoration over the range-space active set: constraint sets
// with known feasible regions from infeasible starts, each result checked
// by evaluating every bound and row; the relaxation of the tolerance and
// the restored start point when no feasible point exists.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "host/unwind.h"
#include "host_fixture.h"
#include "nlp/calls/nlpscratch.h"
#include "nlp/constraints/rangespace/rangespace.h"
#include "nlp_rangestate.h"

namespace {

// Stands for a missing bound in the cases below. The bound checks need no special branch for it:
// the distance to such a bound is huge and the scaled tolerance beside it stays finite.
constexpr double kBig = RangeState::kBig;

// The fields are filled by position in cases(), so their order matters. Rows that are equalities
// must come first, since nEq only counts them from the front.
struct FeasCase {
  std::string name;
  int n;
  std::vector<double> lower, upper;            // empty: no bounds
  std::vector<std::vector<double>> rows;       // a'x >= b, the first nEq as a'x = b
  std::vector<double> rhs;
  int nEq;
  std::vector<double> x0;
};

std::vector<FeasCase> cases() {
  std::vector<FeasCase> c;
  const double r3 = std::sqrt(3.0);
  // The start breaks both kinds of constraint: -1 is below the bound 2, 60 is above 50, and the
  // row gives 10 * -1 - 60 = -70 against the required 10.
  c.push_back({"hs21", 2, {2, -50}, {50, 50}, {{10, -1}}, {10}, 0, {-1, 60}});
  c.push_back({"hs24", 2, {0, 0}, {kBig, kBig}, {{1 / r3, -1}, {1, r3}, {-1, -r3}}, {0, 0, -6}, 0, {5, 5}});
  c.push_back({"hs35", 3, {0, 0, 0}, {kBig, kBig, kBig}, {{-1, -1, -2}}, {-3}, 0, {4, 4, 4}});
  c.push_back({"hs37", 3, {0, 0, 0}, {42, 42, 42}, {{-1, -2, -2}, {1, 2, 2}}, {-72, 0}, 0, {50, 40, -3}});
  {
    // HS118: three blocks of ramp rows and five sums.
    FeasCase h{"hs118", 15, {}, {}, {}, {}, 0, {}};
    h.lower = {8, 43, 3};
    h.upper = {21, 57, 16};
    for (int k = 1; k <= 4; ++k) {
      h.lower.insert(h.lower.end(), {0, 0, 0});
      h.upper.insert(h.upper.end(), {90, 120, 60});
    }
    // With the shift by 7, each variable may differ from its counterpart in the block before by -7
    // up to hi - 7, which is 6, 7 or 6.
    const double hi[3] = {13, 14, 13};
    for (int j = 1; j <= 4; ++j) {
      for (int c3 = 0; c3 < 3; ++c3) {
        std::vector<double> a(15, 0.0);
        a[3 * j + c3] = 1;
        a[3 * j + c3 - 3] = -1;
        h.rows.push_back(a);
        h.rhs.push_back(-7);
        // The upper limit is the negated row: x - y <= 6 becomes y - x >= -6 = 7 - 13. The first
        // push_back stored a copy, so flipping a in place leaves that row alone.
        for (double& e : a) e = -e;
        h.rows.push_back(a);
        h.rhs.push_back(7 - hi[c3]);
      }
    }
    const double sums[5] = {60, 50, 70, 85, 100};
    for (int k = 0; k < 5; ++k) {
      std::vector<double> a(15, 0.0);
      for (int l = 0; l < 3; ++l) a[3 * k + l] = 1;
      h.rows.push_back(a);
      h.rhs.push_back(sums[k]);
    }
    h.x0.assign(15, 100.0);
    // With the next block at 100, the first ramp is 105 against a limit of 6, so the start breaks
    // ramps as well as bounds.
    h.x0[0] = -5;
    c.push_back(h);
  }
  c.push_back({"two non-orthogonal equalities", 3, {}, {}, {{1, 1, 0}, {1, 2, 1}, {0, 0, 1}}, {2, 5, -10}, 2, {9, -9, -20}});
  // The second row is twice the first, so the two equalities are linearly dependent yet
  // consistent.
  c.push_back({"a repeated equality", 3, {-1, -1, -1}, {10, 10, 10}, {{1, 1, 1}, {2, 2, 2}, {1, -1, 0}}, {3, 6, 0.5}, 2, {-5, 9, 9}});
  // With x0 and x2 held at 0, the equality leaves x1 + x3 = 2 and the row x1 - x3 >= 1, which x1 =
  // 1.5, x3 = 0.5 satisfies.
  c.push_back({"fixed variables at 0", 4, {0, -5, 0, -5}, {0, 5, 0, 5}, {{1, 1, 1, 1}, {0, 1, -1, -1}}, {2, 1}, 1, {3, -8, 2, 9}});
  c.push_back({"bounds only", 3, {0, 1, -2}, {1, 2, -1}, {}, {}, 0, {5, -5, 0}});
  return c;
}

class RangeFeas : public HostStep {};

void setUp(RangeState& r, const FeasCase& c) {
  if (!c.lower.empty()) r.bounds(c.lower, c.upper);
  r.rows(c.rows, c.rhs, static_cast<int32_t>(c.rows.size()), c.nEq);
  r.x = c.x0;
  r.wire();
}

// Every bound and row at x, at the tolerance par3 10^relaxCount.
void expectFeasible(const RangeState& r, const FeasCase& c) {
  double tol = r.s.par3;
  // A result reached after two relaxations is judged at 100 par3.
  for (int i = 0; i < r.s.relaxCount; ++i) tol *= 10;
  for (int j = 0; j < c.n && !c.lower.empty(); ++j) {
    EXPECT_GE(r.x[j] - c.lower[j], -tol * (1 + std::fabs(c.lower[j]))) << "lower " << j;
    EXPECT_GE(c.upper[j] - r.x[j], -tol * (1 + std::fabs(c.upper[j]))) << "upper " << j;
  }
  for (size_t i = 0; i < c.rows.size(); ++i) {
    double ax = 0;
    for (int j = 0; j < c.n; ++j) ax += c.rows[i][j] * r.x[j];
    // The allowance grows with the right-hand side: a row with -72 gets 73 tol.
    const double res = ax - c.rhs[i], t = std::fmax(tol, tol * (1 + std::fabs(c.rhs[i])));
    if (static_cast<int>(i) < c.nEq) {
      EXPECT_LE(std::fabs(res), t) << "equality " << i;
    } else {
      EXPECT_GE(res, -t) << "row " << i;
    }
  }
}

TEST_F(RangeFeas, KnownRegionsFromInfeasibleStartsInMemoryAndInTheFile) {
  for (const auto& c : cases()) {
    std::vector<double> xMem;
    // The in-memory run must come first, because it fills xMem for the exact comparison in the
    // file run.
    for (bool inFile : {false, true}) {
      SCOPED_TRACE(c.name + (inFile ? " (file)" : ""));
      RangeState r(c.n);
      setUp(r, c);
      if (inFile) {
        znlpwfopen(&r.s.scratchFile);
        r.s.qRows = nullptr;
      }
      const int32_t rc = znlpsecorder(&r.s);
      // Every start in cases() is infeasible, so 0, the answer for a point that needs no work,
      // would be wrong here.
      EXPECT_GE(rc, 1);
      EXPECT_LE(rc, 2);
      expectFeasible(r, c);
      if (inFile) {
        EXPECT_EQ(r.x, xMem);
        znlpwfclose(&r.s.scratchFile);
      } else {
        xMem = r.x;
        EXPECT_EQ(r.xStart, c.x0);
      }
    }
  }
}

TEST_F(RangeFeas, FeasibleStartsAndNoConstraintsChangeNothing) {
  RangeState r(2);
  r.x = {1, 2};
  r.wire();
  // An arbitrary marker: finding it unchanged shows that the call returned before touching the
  // active set.
  r.s.activeCount1 = 5;
  EXPECT_EQ(znlpsecorder(&r.s), 0);
  EXPECT_EQ(r.s.activeCount1, 5);
  r.bounds({0, 0}, {3, 3});
  // Deliberately different from x, so a start point saved despite x being feasible would show up.
  r.xStart = {-1, -1};
  EXPECT_EQ(znlpsecorder(&r.s), 0);
  EXPECT_EQ(r.x, (std::vector<double>{1, 2}));
  EXPECT_EQ(r.xStart, (std::vector<double>{-1, -1}));
}

TEST_F(RangeFeas, ProjectionHoldsTwoEqualitiesAndPutsFixedVariablesOnTheirBound) {
  RangeState r(3);
  r.bounds({-kBig, 0, -kBig}, {kBig, 0, kBig});
  r.rows({{1, 1, 0}, {1, 2, 1}}, {2, 5}, 2, 2);
  r.x = {7, 3, -4};
  r.wire();
  // The projection is called directly here, so the test sets the flags and the relaxation count
  // itself.
  r.flags = {0, 2, 0};
  r.s.relaxCount = 0;
  EXPECT_EQ(znlpfeasproj(&r.s), 0);
  // The fixed variable and the two equalities determine the point completely: x1 = 0 gives x0 = 2,
  // and then x2 = 5 - 2 = 3.
  EXPECT_EQ(r.x[1], 0.0);
  EXPECT_NEAR(r.x[0] + r.x[1], 2, 1e-12);
  EXPECT_NEAR(r.x[0] + 2 * r.x[1] + r.x[2], 5, 1e-12);
  EXPECT_EQ(r.s.activeCount1, 2);
  EXPECT_EQ(r.s.activeCount2, 1);
}

TEST_F(RangeFeas, NoFeasiblePointRelaxesToThreeThenFailsWithTheStartRestored) {
  // x0 >= 1 by its bound, x0 <= 0 by a row; then two rows that contradict.
  const std::vector<FeasCase> bad = {
      {"bound against row", 2, {1, -kBig}, {kBig, kBig}, {{-1, 0}}, {0}, 0, {-3, 4}},
      {"rows against rows", 2, {}, {}, {{1, 1}, {-1, -1}}, {1, 0}, 0, {-2, -2}},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.name);
    RangeState r(c.n);
    setUp(r, c);
    const int32_t rc = znlpsecorder(&r.s);
    EXPECT_EQ(rc, -2);
    // The tolerance has then grown to 1000 par3, and the contradiction, a gap of 1 in both cases,
    // still remains.
    EXPECT_EQ(r.s.relaxCount, 3);
    EXPECT_EQ(r.x, c.x0);
  }
}

}  // namespace
