// The conjugate-gradient technique: its four direction updates as one
// table of cases, its gradient measure, and runs on stand-in callbacks.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "nlp/linesearch/znlplinesrch.h"
#include "nlp/nlpstate.h"
#include "nlp/techniques/quasinewton/znlpquanew.h"

namespace {

using Vec = std::vector<double>;

// A state holding g (grad), p (gradStart), d (direction) and the restart
// pair behind the free direction.
struct Cg {
  int n;
  NlpState s{};
  Vec g, p, d, dirFree, work, x, xPrev;
  std::vector<int32_t> flags, order;
  explicit Cg(int n_) : n(n_), g(n_), p(n_), d(n_), dirFree(3 * n_), work(n_), x(n_), xPrev(n_), flags(n_),
                        order(n_) {
    s.n = n;
    s.grad = g.data();
    s.gradStart = p.data();
    s.direction = d.data();
    s.dirReduced = dirFree.data();
    s.pointWork1 = work.data();
    s.x = x.data();
    s.pointWork3 = xPrev.data();
    s.update = 1;
    s.fConv = 2.220446049250313e-16;
    s.technique = TECH_CONGRA;
  }
  void pair(const Vec& dt, const Vec& yt) {
    for (int i = 0; i < n; ++i) {
      dirFree[n + i] = dt[i];
      dirFree[2 * n + i] = yt[i];
    }
  }
  Vec dt() const { return Vec(dirFree.begin() + n, dirFree.begin() + 2 * n); }
  Vec yt() const { return Vec(dirFree.begin() + 2 * n, dirFree.end()); }
};

void expectNear(const Vec& got, const Vec& want, double tol = 1e-15) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], tol) << i;
}

TEST(NlpCgUpdate, Cases) {
  struct Case {
    const char* what;
    int update, n;
    Vec g, p, d, dt, yt;
    double pairDen;
    int32_t k;         // itersSinceRestart
    bool updateDone;
    int32_t rc;        // 1: technique restart
    Vec dWant;         // empty when rc is 1
    bool newPair;      // the pair replaced by (d, g - p)
    double denWant;
  };
  const Vec z3 = {0, 0, 0};
  std::vector<Case> cases = {
      // n = 1, Fletcher-Reeves: (g2^2 / g1^2) d1 - g2.
      {"FR n = 1", 2, 1, {1}, {2}, {-2}, {0}, {0}, 1, 1, true, 0, {0.25 * -2 - 1}, false, 1},
      {"FR p = 0", 2, 2, {1, 1}, {0, 0}, {-1, 0}, {0, 0}, {0, 0}, 1, 1, true, 1, {}, false, 1},
      {"FR p'p = 1e-300", 2, 1, {1}, {1e-150}, {-1}, {0}, {0}, 1, 1, true, 1, {}, false, 1},
      {"PR p'p = 1e-300", 3, 1, {1}, {1e-150}, {-1}, {0}, {0}, 1, 1, true, 0, {(1 - 1e-150) / 1e-300 * -1 - 1}, false,
       1},
      {"PR", 3, 2, {1, 2}, {2, 0}, {-2, 0}, {0, 0}, {0, 0}, 1, 1, true, 0, {(1 - 2 + 4) / 4.0 * -2 - 1, -2}, false,
       1},
      {"CD", 4, 2, {1, 2}, {2, 0}, {-2, 1}, {0, 0}, {0, 0}, 1, 1, true, 0, {1.25 * -2 - 1, 1.25 - 2}, false, 1},
      {"CD p'd = 0", 4, 2, {1, 2}, {2, 0}, {0, 1}, {0, 0}, {0, 0}, 1, 1, true, 1, {}, false, 1},
      // Beale-Powell at k = 0 (first update after a start): Hestenes-Stiefel
      // beta = g'y / d'y = 1, restart pair (d, g - p) with d'y = 1.
      {"BP k = 0", 1, 3, {1, 0, 0}, {0, 1, 0}, {-1, -2, 0}, z3, z3, 5, 2, false, 0, {-2, -2, 0}, true, 1},
      // Beale's restart at k >= 2 with |g'p| >= 0.2 g'g: beta 0.5 / 1.5.
      {"BP Beale restart", 1, 3, {1, 0, 0}, {0.5, 1, 0}, {-1, -2, 0}, z3, z3, 5, 2, true, 0,
       {-1.0 / 3 - 1, -2.0 / 3, 0}, true, 1.5},
      // Three-term test, k = 2, beta = 2 (F set: -g + beta d not downhill):
      // q = -1 inside [-1.2G, -0.8G] takes the three-term step; q = -1.25
      // outside restarts with beta 0 (the steepest descent).
      {"BP three-term, F set, inside", 1, 3, {1, 0, 0}, {0, 1, 0}, {1, 0.5, 0}, {-2, 0, 0}, {1, 0, 0}, 1, 2, true,
       0, {2 * 1 - 1 - 2, 1, 0}, false, 1},
      {"BP three-term, F set, outside", 1, 3, {1, 0, 0}, {0, 1, 0}, {1, 0.5, 0}, {-2.25, 0, 0}, {1, 0, 0}, 1, 2, true,
       0, {-1, 0, 0}, true, 0.5},
      // beta = 1, F clear: q = -1.25 outside the range is still accepted.
      {"BP three-term, F clear, outside", 1, 3, {1, 0, 0}, {0, 1, 0}, {-1, -2, 0}, {0.75, 0, 0}, {1, 0, 0}, 1, 2,
       true, 0, {-1 - 1 + 0.75, -2, 0}, false, 1},
      // A vanished pair denominator restarts.
      {"BP pair den 0", 1, 3, {1, 0, 0}, {0, 1, 0}, {-1, -2, 0}, z3, z3, 0, 2, true, 0, {-2, -2, 0}, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Cg t(c.n);
    t.s.update = c.update;
    t.g = c.g;
    t.p = c.p;
    t.d = c.d;
    t.pair(c.dt, c.yt);
    t.s.itersSinceRestart = c.k;
    NlpCgPair pair{c.pairDen};
    const Vec d0 = c.d;
    EXPECT_EQ(znlpcgupdate(&t.s, &pair, c.updateDone), c.rc);
    if (c.rc != 0) continue;
    expectNear(t.d, c.dWant, 1e-12);
    if (c.newPair) {
      expectNear(t.dt(), d0);
      Vec y(c.n);
      for (int i = 0; i < c.n; ++i) y[i] = c.g[i] - c.p[i];
      expectNear(t.yt(), y);
      EXPECT_DOUBLE_EQ(pair.den, c.denWant);
      EXPECT_EQ(t.s.nRestart, 1);
      EXPECT_EQ(t.s.itersSinceRestart, 0);
    } else {
      expectNear(t.dt(), c.dt);
      if (c.update == 1) {
        EXPECT_EQ(t.s.nRestart, 0);
      }
    }
  }
}

// Under bounds the direction and the previous gradient are zero at the
// held variables before the sums and the restart pair.
TEST(NlpCgUpdate, HeldVariablesZeroed) {
  Cg t(3);
  t.s.hasBounds = 1;
  t.s.boundStatus = t.flags.data();
  t.s.activeIdx = t.order.data();
  t.s.activeCount2 = 1;
  t.flags = {0, 1, 0};
  t.order = {0, 2, 1};
  t.g = {1, 5, 0};
  t.p = {0, 7, 1};
  t.d = {-1, 9, -2};
  t.pair({4, 4, 4}, {4, 4, 4});
  NlpCgPair pair{1.0};
  EXPECT_EQ(znlpcgupdate(&t.s, &pair, false), 0);
  EXPECT_EQ(t.p[1], 0.0);
  EXPECT_EQ(t.dt()[1], 0.0);
  EXPECT_EQ(t.yt()[1], 0.0);
  // d'y = -1 - (-2) = 1, g'y = 1: beta 1 over the free variables 0 and 2;
  // the held one keeps its zero.
  expectNear(t.d, {-2, 0, -2});
}

// The gradient measure: |g|^2 |x - xPrev| / (|g - gPrev| r); DBL_MAX when
// the gradient did not change.
TEST(NlpCgFinish, GradientMeasure) {
  Cg t(2);
  t.x = {1, 1};
  t.xPrev = {0, 1};
  t.g = {3, 4};
  t.p = {0, 0};
  t.s.cgMeasure = 0;
  znlpcgfinish(&t.s, 0);
  // |g| = 5 > |gPrev| = 0: r = 0, so a = 0 and the measure is DBL_MAX.
  EXPECT_EQ(t.s.cgMeasure, DBL_MAX);
  t.p = {6, 8};  // |gPrev| = 10 >= |g|: r = 1
  znlpcgfinish(&t.s, 0);
  EXPECT_DOUBLE_EQ(t.s.cgMeasure, 25.0 * 1.0 / 5.0);
  t.p = t.g;  // no change of the gradient
  znlpcgfinish(&t.s, 0);
  EXPECT_EQ(t.s.cgMeasure, DBL_MAX);
  EXPECT_EQ(t.s.maxProjGrad, 4.0);
}

// Runs on a quadratic with stand-in callbacks.
struct CgRun {
  static CgRun* current;
  int n = 4;
  NlpState s{};
  Vec x, grad, w1, xPrev, gPrev, dir, dirFree;
  std::vector<int32_t> modes;
  std::vector<double> measures;
  CgRun() : x(4, 3.0), grad(4), w1(4), xPrev(4), gPrev(4), dir(4), dirFree(12) {
    current = this;
    s.n = n;
    s.m = 1;
    s.x = x.data();
    s.grad = grad.data();
    s.pointWork1 = w1.data();
    s.pointWork3 = xPrev.data();
    s.pointWork4 = gPrev.data();
    s.pointWork5 = dir.data();
    s.techWork = dirFree.data();
    s.cbFun = [](NlpState* st) {
      st->lastStatus = 0;
      double f = 0;
      for (int i = 0; i < 4; ++i) f += (i + 1.0) * (st->x[i] - 1) * (st->x[i] - 1);
      st->f = f;
      return 0;
    };
    s.cbGrd = [](NlpState* st) {
      st->lastStatus = 0;
      for (int i = 0; i < 4; ++i) st->grad[i] = 2 * (i + 1.0) * (st->x[i] - 1);
      return 0;
    };
    s.cbIter = [](NlpState* st, int32_t mode) {
      current->modes.push_back(mode);
      current->measures.push_back(st->cgMeasure);
      if (mode != 1 && mode != 10) return mode;
      return mode == 1 && st->maxProjGrad < 1e-9 ? 3 : 0;
    };
    s.lineSearchFn = znlplinesrch2;
    s.par2 = 1.0;
    s.par3 = 1e-8;
    s.par7 = std::numeric_limits<double>::quiet_NaN();
    s.fDecrease = s.par7;
    s.lsPrec = 0.1;
    s.stepLimit = 1e20;
    s.fConv = 2.220446049250313e-16;
    s.technique = TECH_CONGRA;
    s.secondOrderKind = 1;
  }
};
CgRun* CgRun::current = nullptr;

TEST(NlpCongra, Runs) {
  for (int upd = 1; upd <= 4; ++upd) {
    SCOPED_TRACE(upd);
    CgRun r;
    r.s.update = upd;
    EXPECT_EQ(znlpcongra(&r.s), 3);
    for (double v : r.x) EXPECT_NEAR(v, 1.0, 1e-9);
    // iterLimit2: unlimited under update 1, 10n below n = 8 otherwise.
    EXPECT_EQ(r.s.techLimit, upd == 1 ? 2147483647.0 : 40.0);
    EXPECT_EQ(r.modes.front(), 10);
    EXPECT_EQ(r.measures.front(), DBL_MAX);
  }
}

// A line search that fails before any update ends the run with -5.
TEST(NlpCongra, EarlyLineSearchFailure) {
  CgRun r;
  r.s.lineSearchFn = [](NlpState*) { return 1; };
  EXPECT_EQ(znlpcongra(&r.s), -5);
  EXPECT_EQ(r.modes.back(), -5);
}

}  // namespace
