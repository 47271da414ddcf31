// The constrained simplex over a state filled by the test: the evaluation
// rows, the trust-region step on its edge cases and on small linear
// programs solved exactly here, and the vertex table's rules (the optimal
// vertex, the move to the pole, the merit parameter, the vertex a trial
// point replaces).
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <vector>

#include "nlp/nlpstate.h"
#include "nlp/techniques/simplex/znlpnmc.h"

namespace {

// The work storage of the constrained simplex for n parameters and M rows.
struct Table {
  NlpState s{};
  std::vector<double> x, grad, gPrev, dir, work, xPrev, tech, vals, datmat;
  std::vector<int32_t> active;

  Table(int32_t n, int32_t M) {
    s.n = n;
    s.nConstraints = M;
    x.assign(n, 0.0);
    grad = gPrev = dir = work = xPrev = x;
    tech.assign(static_cast<size_t>((M + 3 * n + 5) * n + 2 * M + 2), 0.0);
    vals.assign(M + 2, 0.0);
    datmat.assign(static_cast<size_t>((M + 2) * (n + 1)), 0.0);
    active.assign(std::max(n, M + 1), -1);
    s.x = x.data();
    s.grad = grad.data();
    s.pointWork4 = gPrev.data();
    s.pointWork5 = dir.data();
    s.pointWork1 = work.data();
    s.pointWork3 = xPrev.data();
    s.techWork = tech.data();
    s.nlcJac = vals.data();
    s.nlcJac2 = datmat.data();
    s.conIdx = active.data();
  }
};

// The step for the model gradients cols (M + 1 columns of n) and b.
struct Lp {
  Table t;
  std::vector<double> A, W;
  int32_t n, M;
  Lp(int32_t n_, const std::vector<std::vector<double>>& cols, const std::vector<double>& b)
      : t(n_, static_cast<int32_t>(cols.size()) - 1), n(n_), M(static_cast<int32_t>(cols.size()) - 1) {
    A.assign(static_cast<size_t>(n * (M + 1)), 0.0);
    for (int32_t k = 0; k <= M; ++k) {
      for (int32_t i = 0; i < n; ++i) A[i * (M + 1) + k] = cols[k][i];
    }
    for (int32_t k = 0; k < static_cast<int32_t>(b.size()); ++k) t.vals[k] = b[k];
    W.assign(static_cast<size_t>(n * n + 3 * n + 2 * M + 2), 0.0);
  }
  int32_t run(double rho) { return znlpnmctrlp(&t.s, rho, A.data(), W.data()); }
  double d(int32_t i) const { return t.dir[i]; }
};

TEST(NlpNmsc, StepWithoutRowsGoesToTheBallAlongTheObjective) {
  Lp lp(3, {{3.0, -4.0, 12.0}}, {});
  EXPECT_EQ(lp.run(2.0), 1);
  EXPECT_NEAR(lp.d(0), 2.0 * 3 / 13, 1e-15);
  EXPECT_NEAR(lp.d(1), -2.0 * 4 / 13, 1e-15);
  EXPECT_NEAR(lp.d(2), 2.0 * 12 / 13, 1e-15);
}

TEST(NlpNmsc, ViolationBeyondTheBallIsReducedAlongItsGradient) {
  // 3 d1 + 4 d2 >= 10 cannot be met with |d| <= 1: the step is the
  // shortest one that reduces the violation most, whatever the objective.
  Lp lp(2, {{3.0, 4.0}, {-1.0, 1.0}}, {10.0});
  EXPECT_EQ(lp.run(1.0), 1);
  EXPECT_NEAR(lp.d(0), 0.6, 1e-15);
  EXPECT_NEAR(lp.d(1), 0.8, 1e-15);
}

TEST(NlpNmsc, LinearProgramsAreSolvedExactly) {
  struct Case {
    const char* what;
    std::vector<std::vector<double>> cols;  // rows' gradients, then the objective's
    std::vector<double> b;
    double rho;
    double d0, d1;
  };
  const Case cases[] = {
      // max d1 + 2 d2 with d1 + d2 <= 0.5 and d2 <= 0.3: the vertex (0.2, 0.3)
      {"vertex inside the ball", {{-1, -1}, {0, -1}, {1, 2}}, {-0.5, -0.3}, 1.0, 0.2, 0.3},
      // the same with d1 >= 0.1 violated at d = 0: stage one first
      {"from a violated row", {{-1, -1}, {0, -1}, {1, 0}, {1, 2}}, {-0.5, -0.3, 0.1}, 1.0, 0.2, 0.3},
      // max d1 with d2 >= 0.6 on the unit ball: (0.8, 0.6)
      {"on the ball", {{0, 1}, {1, 0}}, {0.6}, 1.0, 0.8, 0.6},
      // max d1 + d2 with d1 <= 0.25: on the ball at d1 = 0.25
      {"row and ball", {{-1, 0}, {1, 1}}, {-0.25}, 1.0, 0.25, std::sqrt(1 - 0.0625)},
  };
  for (const Case& c : cases) {
    Lp lp(2, c.cols, c.b);
    lp.run(c.rho);
    EXPECT_NEAR(lp.d(0), c.d0, 1e-14) << c.what;
    EXPECT_NEAR(lp.d(1), c.d1, 1e-14) << c.what;
  }
}

TEST(NlpNmsc, ObjectiveParallelToAnActiveRowStopsAtTheRow) {
  // max -d1 with d1 >= -0.5: the objective gradient depends on the row it
  // meets, so the exchange finds no row to give way and stage two ends
  // early at the row.
  Lp lp(2, {{1, 0}, {-1, 0}}, {-0.5});
  EXPECT_EQ(lp.run(1.0), 0);
  EXPECT_NEAR(lp.d(0), -0.5, 1e-15);
  EXPECT_NEAR(lp.d(1), 0.0, 1e-15);
}

TEST(NlpNmsc, ExchangeReplacesTheLastActiveRow) {
  // d1 >= 1, d2 >= 0.9 and d1 + d2 <= -0.5 + 1, all violated alike at the
  // least violation t = 1.4 / 3: the third row reaches the two active ones
  // when they already span the space, so an active row gives way. The
  // least violation leaves a single point, whatever the objective.
  Lp lp(2, {{1, 0}, {0, 1}, {-1, -1}, {1, 0}}, {1.0, 0.9, -0.5});
  lp.run(1.0);
  const double t = 1.4 / 3;
  EXPECT_NEAR(lp.d(0), 1 - t, 1e-14);
  EXPECT_NEAR(lp.d(1), 0.9 - t, 1e-14);
}

// A table of n = 2 over M rows with the given columns of datmat.
Table filled(int32_t M, const std::vector<std::vector<double>>& columns) {
  Table t(2, M);
  for (int32_t j = 0; j <= 2; ++j) {
    for (int32_t k = 0; k < M + 2; ++k) t.datmat[k * 3 + j] = columns[j][k];
  }
  return t;
}

TEST(NlpNmsc, OptimalVertexTies) {
  // Columns: rows c0, f, violation. Vertex 0 has the pole's merit at
  // parmu 0 and a smaller violation; vertex 1 the same merit again.
  {
    Table t = filled(1, {{-0.1, 5.0, 0.1}, {-0.1, 5.0, 0.1}, {-0.3, 5.0, 0.3}});
    double phi = 0;
    EXPECT_EQ(znlpnmcbest(&t.s, 0.0, &phi), 0);
    EXPECT_EQ(phi, 5.0);
    EXPECT_EQ(t.s.maxConViol, 0.1);
    // Any positive parmu: merit 5.1 and 5.3 decide, the first smaller wins
    EXPECT_EQ(znlpnmcbest(&t.s, 1.0, &phi), 0);
    EXPECT_DOUBLE_EQ(t.s.slope, 5.1);
    EXPECT_EQ(t.s.maxProjGrad, 1.0);
  }
  {
    // Vertex 1 ties with the pole at parmu 1 (merit 5.2) with no
    // violation: the pole stays; at parmu 2 vertex 1 is better.
    Table t = filled(1, {{-0.1, 5.2, 0.1}, {0.0, 5.2, 0.0}, {-0.2, 5.0, 0.2}});
    EXPECT_EQ(znlpnmcbest(&t.s, 1.0, nullptr), 2);
    EXPECT_EQ(t.s.f, 5.0);
    EXPECT_EQ(znlpnmcbest(&t.s, 2.0, nullptr), 1);
    EXPECT_EQ(t.s.f, 5.2);
  }
}

TEST(NlpNmsc, MoveToThePoleKeepsTheInverseExact) {
  Table t(3, 1);
  t.x = {0.5, -1.0, 2.0};
  t.s.x = t.x.data();
  nlpnmc::SimplexTable st(t.s);
  st.start(0.25);
  // A vertex replaced by a general step, then another moved to the pole.
  t.dir = {0.1, 0.2, -0.15};
  st.replace(1);
  EXPECT_LT(st.accuracy(), 1e-14);
  std::vector<double> before(3);
  st.point(1, before.data());
  st.toPole(1);
  EXPECT_LT(st.accuracy(), 1e-14);
  std::vector<double> pole(3);
  st.point(3, pole.data());
  for (int32_t i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(pole[i], before[i]);
  // The old pole is now vertex 1.
  std::vector<double> old(3);
  st.point(1, old.data());
  EXPECT_NEAR(old[0], 0.5, 1e-15);
  EXPECT_NEAR(old[1], -1.0, 1e-15);
  EXPECT_NEAR(old[2], 2.0, 1e-15);
}

TEST(NlpNmsc, MeritParameterFallsToZeroWithoutAContributingRow) {
  // Every row has cmin >= 0.5 cmax: no row contributes.
  Table t = filled(2, {{1.0, 2.0, 3.0, 0.0}, {1.2, 2.1, 1.0, 0.0}, {1.1, 2.2, 2.0, 0.0}});
  nlpnmc::SimplexTable st(t.s);
  double parmu = 3.0;
  st.lower(&parmu);
  EXPECT_EQ(parmu, 0.0);
  // Row 0 with a negative value contributes denom = 1.2 - (-0.5) = 1.7;
  // the objective's spread 2 is below parmu * denom, so parmu = 2 / 1.7.
  Table u = filled(2, {{-0.5, 2.0, 3.0, 0.5}, {1.2, 2.1, 1.0, 0.0}, {1.1, 2.2, 2.0, 0.0}});
  nlpnmc::SimplexTable su(u.s);
  parmu = 3.0;
  su.lower(&parmu);
  EXPECT_DOUBLE_EQ(parmu, 2.0 / 1.7);
}

TEST(NlpNmsc, TrialWithoutReductionStillReplacesAFarVertex) {
  Table t(2, 0);
  nlpnmc::SimplexTable st(t.s);
  st.start(1.0);
  st.measures(1.0);
  // trured <= 0: a step whose simi component exceeds 1 replaces that vertex
  t.dir = {1.5, 0.1};
  EXPECT_EQ(st.dropFor(-1.0, 1.0), 0);
  // a short step with no vertex beyond 1.1 rho replaces none
  t.dir = {0.3, 0.2};
  EXPECT_EQ(st.dropFor(-1.0, 1.0), -1);
  // with a reduction the vertex whose simi component is largest goes
  EXPECT_EQ(st.dropFor(0.5, 1.0), 0);
}

TEST(NlpNmsc, GeometryStepReplacesTheFirstLongestEdge) {
  // Both edges 3 > 2.1 rho: not acceptable, vertex 0 goes; its new step is
  // half a radius along row 0 of simi, signed to lower the objective model.
  Table t(2, 1);
  t.x = {1.0, 2.0};
  t.s.x = t.x.data();
  nlpnmc::SimplexTable st(t.s);
  st.start(3.0);
  EXPECT_EQ(st.measures(1.0), 0);
  EXPECT_EQ(st.geometry(1.0, 0.0), 0);
  EXPECT_DOUBLE_EQ(t.dir[0], 0.5);
  EXPECT_EQ(t.dir[1], 0.0);
  EXPECT_DOUBLE_EQ(t.x[0], 1.5);
  st.a(0, 1) = -1.0;  // the objective grows along x1
  EXPECT_EQ(st.geometry(1.0, 0.0), 0);
  EXPECT_DOUBLE_EQ(t.dir[0], -0.5);
  EXPECT_DOUBLE_EQ(t.x[0], 0.5);
  // An acceptable simplex is never given to the geometry step (the run's
  // acceptability test decides first).
  st.start(1.0);
  EXPECT_EQ(st.measures(1.0), 1);
}

// The evaluation rows: two nonlinear constraints (the first an equality),
// bounds, a linear equality and a linear inequality.
TEST(NlpNmsc, EvaluationRowsInTheirOrder) {
  // n = 2; rows: h0, h1, x1 - l1, x2 - l2, u2 - x2, v0, -v0, v1, -h0 = 9
  Table t(2, 9);
  std::vector<double> lo = {-1.0, 0.0}, up = {1.7976931348623157e308, 3.0};
  std::vector<double> rhs = {1.0, -2.0}, rowbuf(2);
  t.s.hasBounds = 1;
  t.s.lowerBound = lo.data();
  t.s.upperBound = up.data();
  t.s.hasLinear = 1;
  t.s.nLinear = 2;
  t.s.nLinearEq = 1;
  t.s.linRhs = rhs.data();
  t.s.conWork4 = rowbuf.data();
  t.s.nNonlinear = 2;
  t.s.nNonlinearEq = 1;
  t.x = {0.5, 2.0};
  t.s.x = t.x.data();
  t.s.cbFun = [](NlpState* s) -> int32_t {
    s->f = s->x[0] * s->x[1];
    s->lastStatus = 0;
    return 0;
  };
  t.s.cbNlc = [](NlpState* s) -> int32_t {
    s->nlcJac[0] = s->x[0] - 1.0;  // -0.5: violated by 0.5
    s->nlcJac[1] = s->x[1];
    return 0;
  };
  t.s.cbConRow = [](NlpState*, int32_t r, double* out) -> int32_t {
    out[0] = r == 0 ? 1.0 : 2.0;
    out[1] = r == 0 ? 1.0 : -1.0;
    return 0;
  };
  ASSERT_EQ(znlpnmceval(&t.s), 0);
  const double want[] = {-0.5, 2.0, 1.5, 2.0, 1.0, 1.5, -1.5, 1.0, 0.5, 1.0, 1.5};
  for (int32_t k = 0; k < 11; ++k) EXPECT_DOUBLE_EQ(t.vals[k], want[k]) << k;
  // A failing objective: -1, and the rows stay cleared.
  t.s.cbFun = [](NlpState* s) -> int32_t {
    s->lastStatus = 1;
    return 0;
  };
  EXPECT_EQ(znlpnmceval(&t.s), -1);
  EXPECT_EQ(t.vals[0], 0.0);
}

// The technique over n = 2 with the bound rows of 0 <= x <= 10 (M = 4),
// an objective and an iteration answer of the test's own.
struct Driver {
  Table t{2, 4};
  std::vector<double> lo{0.0, 0.0}, up{10.0, 10.0};
  std::function<double(const double*)> fun;
  std::function<int32_t(Driver&, int32_t)> answer;
  std::vector<int32_t> codes;
  std::vector<double> rhos;     // the radius at each report
  std::vector<int32_t> restarts;
  std::vector<size_t> at;       // the evaluations made before each report
  std::vector<std::vector<double>> points;

  explicit Driver(std::function<double(const double*)> f) : fun(std::move(f)) {
    NlpState& s = t.s;
    s.technique = TECH_NMSIMP;
    s.hasNonlinear = 1;
    s.hasBounds = 1;
    s.lowerBound = lo.data();
    s.upperBound = up.data();
    s.par2 = 0.5;
    s.absXConv = 1e-8;
    s.absConv = -1e300;
    s.maxFunc = 1e9;
    s.problem = reinterpret_cast<NlpProblem*>(this);
    s.cbFun = [](NlpState* st) -> int32_t {
      Driver& r = *reinterpret_cast<Driver*>(st->problem);
      r.points.emplace_back(st->x, st->x + st->n);
      st->nFun += 1;
      st->f = r.fun(st->x);
      st->lastStatus = std::isfinite(st->f) ? 0.0 : 1.0;
      return 0;
    };
    s.cbIter = [](NlpState* st, int32_t code) -> int32_t {
      Driver& r = *reinterpret_cast<Driver*>(st->problem);
      r.codes.push_back(code);
      r.rhos.push_back(st->rho);
      r.restarts.push_back(st->nRestart);
      r.at.push_back(r.points.size());
      return r.answer(r, code);
    };
    answer = [](Driver& r, int32_t code) -> int32_t {
      return code == 1 && r.t.s.rho <= 1e-8 ? 1 : 0;
    };
  }
  int32_t run(std::vector<double> x0) {
    t.x = std::move(x0);
    t.s.x = t.x.data();
    return znlpnmsimpc(&t.s);
  }
};

double bowl(const double* x) { return (x[0] - 3) * (x[0] - 3) + 2 * (x[1] - 1) * (x[1] - 1); }

TEST(NlpNmsc, TechniqueReachesTheMinimumAndTheSmallestRadius) {
  Driver r(bowl);
  EXPECT_EQ(r.run({1.0, 5.0}), 1);
  EXPECT_NEAR(r.t.x[0], 3.0, 1e-7);
  EXPECT_NEAR(r.t.x[1], 1.0, 1e-7);
  EXPECT_EQ(r.codes.front(), 10);
  EXPECT_EQ(r.rhos.back(), 1e-8);
  EXPECT_EQ(r.t.s.maxProjGrad, 0.0);
}

TEST(NlpNmsc, StartMeetingAbsconvReportsAtOnce) {
  Driver r(bowl);
  r.t.s.absConv = 1.0;
  r.answer = [](Driver&, int32_t code) { return code == 1 ? 1 : 0; };
  EXPECT_EQ(r.run({3.0, 1.0}), 1);
  EXPECT_EQ(r.codes, (std::vector<int32_t>{10, 1}));
  EXPECT_EQ(r.points.size(), 3u);  // the first simplex alone
}

TEST(NlpNmsc, AnswerHundredRebuildsWithTheSameRadius) {
  Driver r(bowl);
  r.answer = [](Driver& run, int32_t code) -> int32_t {
    if (code != 1) return code == 10 ? 100 : 0;  // 100 at code 10 counts as 0
    if (run.codes.size() == 2) return 100;
    return run.codes.size() == 3 ? 7 : 0;
  };
  EXPECT_EQ(r.run({1.0, 5.0}), 7);
  ASSERT_EQ(r.codes.size(), 3u);
  EXPECT_EQ(r.restarts[1], 0);
  EXPECT_EQ(r.restarts[2], 1);
  // The rebuilt simplex starts at x and x + rho e1, rho that of the report.
  const std::vector<double>& p0 = r.points[r.at[1]];
  const std::vector<double>& p1 = r.points[r.at[1] + 1];
  EXPECT_EQ(p1[0] - p0[0], r.rhos[1]);
  EXPECT_EQ(p1[1], p0[1]);
}

TEST(NlpNmsc, FunctionLimitEndsAfterATrustRegionTrial) {
  // A minimum far from the start: trust-region trials all the way.
  Driver r([](const double* x) { return (x[0] - 9) * (x[0] - 9) + 3 * (x[1] - 8) * (x[1] - 8); });
  r.t.s.maxFunc = 10;
  EXPECT_EQ(r.run({1.0, 1.0}), -8);
  EXPECT_GE(r.t.s.nFun, 20);
  EXPECT_LE(r.t.s.nFun, 23);
}

TEST(NlpNmsc, FailedBuildAtTheSmallestRadiusReturnsTheStart) {
  // Every evaluation fails: the table holds no simplex; the start comes
  // back with the missing value, never a point of an uninitialised table.
  Driver r([](const double*) { return std::nan(""); });
  r.t.s.par2 = 1e-8;
  std::fill(r.t.datmat.begin(), r.t.datmat.end(), -1e300);
  EXPECT_EQ(r.run({2.0, 4.0}), -1);
  EXPECT_EQ(r.t.x[0], 2.0);
  EXPECT_EQ(r.t.x[1], 4.0);
  EXPECT_EQ(std::bit_cast<uint64_t>(r.t.s.f), 0xFFFFD10000000000ull);
  EXPECT_TRUE(r.codes.empty());
  // A failure in the first build with a larger radius: the build starts
  // again from the start with half the radius; code 10 comes once.
  Driver q([](const double* x) { return x[0] > 2.3 ? std::nan("") : bowl(x); });
  q.run({2.0, 4.0});
  ASSERT_GE(q.points.size(), 4u);
  EXPECT_EQ(q.points[1], (std::vector<double>{2.5, 4.0}));
  EXPECT_EQ(q.points[2], (std::vector<double>{2.0, 4.0}));
  EXPECT_EQ(q.points[3], (std::vector<double>{2.25, 4.0}));
  EXPECT_EQ(std::count(q.codes.begin(), q.codes.end(), 10), 1);
  EXPECT_EQ(q.codes.front(), 10);
}

}  // namespace
