// VMCWD's QP subproblem and its evaluations on stand-in states: the QP
// without rows, an incompatible linearization, a violated upper bound
// beside a fixed parameter, the evaluation counters around the QP, and the
// forward-difference constraint Jacobian.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "host/unwind.h"
#include "host_fixture.h"
#include "nlp/nlpstate.h"
#include "nlp/techniques/quadratic/znlpvmcwd.h"

namespace {

constexpr double kBig = 1.7976931348623157e308;

inline int64_t tri(int64_t m) { return m * (m + 1) / 2; }

// The QP's iteration callback: the ABSGCONV end and the iteration limit of
// the monitor, without its host services.
int32_t monitorCalls = 0;
int32_t monitor(NlpState* s, int32_t code) {
  ++monitorCalls;
  if (code == 10) return 0;
  if (code != 1) return code;
  if (s->techStatus == 0 && s->maxProjGrad <= s->absGConv) return 3;
  return s->iteration >= s->maxIter ? -8 : 0;
}

// A state laid out as the NLPVMC driver lays it out, for n parameters,
// nnlc nonlinear constraints (all inequalities) and the given bounds.
struct VmcState {
  NlpState s{};
  VmcwdRecord rec{};
  int32_t n;
  std::vector<double> point, tech, hess, fact, lower, upper, con, lin, lag, nlc, fdw;
  std::vector<int32_t> iw1, iw2, idx, flags, conIdx;
  std::vector<uint8_t> fixed;
  std::vector<double> jac;  // the Jacobian rows the constraint callback leaves

  VmcState(int32_t nPar, int32_t nnlc, int32_t m) : n(nPar) {
    const int32_t N = n + 1;
    const int32_t mx = std::max(m, N) + 8;
    s.n = n;
    s.nPacked = static_cast<int32_t>(tri(n));
    s.par3 = 1e-8;
    s.par1 = 1e-8;
    s.conForm = 1;
    s.technique = TECH_VMCWD;
    s.hessKind = HESS_PACKED;
    s.nNonlinear = nnlc;
    s.nConstraints = m;
    s.hasNonlinear = nnlc > 0 ? 1 : 0;
    s.maxTime = kBig;
    point.assign(6 * N, 0.0);
    s.x = point.data();
    s.pointWork1 = s.x + N;
    s.grad = s.x + 2 * N;
    s.pointWork3 = s.x + 3 * N;
    s.pointWork4 = s.x + 4 * N;
    s.pointWork5 = s.x + 5 * N;
    tech.assign(znlpvmcwdwork(n, m), 0.0);
    s.techWork = tech.data();
    iw1.assign(N, 0);
    iw2.assign(znlpvmcwdiwork(n), 0);
    s.intWork1 = iw1.data();
    s.intWork2 = iw2.data();
    hess.assign(tri(N), 0.0);
    fact.assign(tri(N), 0.0);
    s.hessStore = hess.data();
    s.hessFactor = fact.data();
    s.hessStore2 = fact.data();
    idx.assign(N, 0);
    flags.assign(N, 0);
    s.activeIdx = idx.data();
    s.boundStatus = flags.data();
    lower.assign(N, -kBig);
    upper.assign(N, kBig);
    s.lowerBound = lower.data();
    s.upperBound = upper.data();
    con.assign(N * (N + 5) + tri(N), 0.0);
    s.conWork1 = con.data();
    s.conWork2 = con.data() + N;
    s.conWork3 = con.data() + 2 * N;
    s.conWork4 = con.data() + 4 * N;
    s.conWork5 = con.data() + 5 * N;
    s.conWork6 = con.data() + 5 * N + N * N;
    conIdx.assign(2 * mx, 0);
    s.conIdx = conIdx.data();
    s.conIdx2 = conIdx.data() + mx;
    lin.assign(N, 0.0);
    lag.assign(N, 0.0);
    s.nlcWork1 = lin.data();
    s.nlcWork2 = lag.data();
    nlc.assign(nnlc * (n + 2) + 1, 0.0);
    s.nlcJac = nlc.data();
    s.nlcJac2 = nlc.data() + nnlc;
    fixed.assign(240, 0);
    s.fixedWork = fixed.data();
    s.cbIter = &monitor;
    znlpvmcwdcarve(&s, &rec);
    rec.hadLinear = 0;
  }
  // L = identity: B = I.
  void unitFactor() {
    for (int32_t i = 0; i < n; ++i) hess[tri(i) + i] = 1.0;
  }
};

class NlpQas : public HostStep {};
class NlpVmcDeriv : public HostStep {};
class NlpVmcPrint : public HostStep {};

// No constraints: a QP without rows; xi goes to 1, d = -g inside the box.
TEST_F(NlpQas, UnconstrainedQp) {
  VmcState v(2, 0, 0);
  v.unitFactor();
  v.s.grad[0] = 3.0;
  v.s.grad[1] = -2.0e7;
  v.s.nFun = 7;
  v.s.nGrad = 5;
  v.s.iteration = 4.0;
  const double Lsave[3] = {v.hess[0], v.hess[1], v.hess[2]};
  EXPECT_EQ(NLPQAS(&v.s, 1), 0);
  EXPECT_NEAR(v.rec.qpZ[0], -3.0, 1e-9);
  EXPECT_EQ(v.rec.qpZ[1], 1000000.0);  // the box
  EXPECT_EQ(v.rec.qpZ[2], 1.0);
  // The state is the problem's again, its counters and L untouched.
  EXPECT_EQ(v.s.n, 2);
  EXPECT_EQ(v.s.nFun, 7);
  EXPECT_EQ(v.s.nGrad, 5);
  EXPECT_EQ(v.s.iteration, 4.0);
  EXPECT_EQ(v.s.technique, TECH_VMCWD);
  EXPECT_EQ(v.s.x, v.point.data());
  EXPECT_EQ(v.s.grad[0], 3.0);
  EXPECT_EQ(v.s.grad[1], -2.0e7);
  EXPECT_EQ(v.hess[0], Lsave[0]);
  EXPECT_EQ(v.hess[1], Lsave[1]);
  EXPECT_EQ(v.hess[2], Lsave[2]);
  EXPECT_EQ(v.s.activeCount1 + v.s.activeCount2, 0);
}

// The QP runs as a sub-run on the call's state and inherits its restart
// interval, which the quasi-Newton techniques accept at 0 or less. Such a
// limit means none: the monitor's stop answer after the step ends the QP
// (a restart after every iteration would discard it and start a pass
// more), so every limit sees the same reports.
TEST_F(NlpQas, InheritedRestartLimit) {
  std::vector<int32_t> calls;
  for (double limit : {2147483647.0, 0.0, -3.0}) {
    SCOPED_TRACE(limit);
    VmcState v(2, 0, 0);
    v.unitFactor();
    v.s.techLimit = limit;
    v.s.grad[0] = 3.0;
    v.s.grad[1] = -2.0;
    monitorCalls = 0;
    EXPECT_EQ(NLPQAS(&v.s, 1), 0);
    calls.push_back(monitorCalls);
    EXPECT_NEAR(v.rec.qpZ[0], -3.0, 1e-9);
    EXPECT_NEAR(v.rec.qpZ[1], 2.0, 1e-9);
    EXPECT_EQ(v.rec.qpZ[2], 1.0);
    EXPECT_EQ(v.s.techLimit, limit);
  }
  EXPECT_EQ(calls[1], calls[0]);
  EXPECT_EQ(calls[2], calls[0]);
}

// Two linearized inequalities that no full step satisfies: d >= xi (c1 =
// -1 with row 1) and d <= 0.5 (c2 = 0.5 with row -1). The first QP ends at
// xi = 0.5, the second at its lowered bound 0.45, which counts.
TEST_F(NlpQas, IncompatibleLinearization) {
  VmcState v(1, 2, 2);
  v.unitFactor();
  v.s.grad[0] = 1.0;
  v.rec.conVal[0] = -1.0;
  v.rec.conVal[1] = 0.5;
  v.s.nlcJac2[0] = 1.0;
  v.s.nlcJac2[1] = -1.0;
  EXPECT_EQ(NLPQAS(&v.s, 1), 0);
  EXPECT_NEAR(v.rec.qpZ[1], 0.45, 1e-10);
  EXPECT_LT(v.rec.qpZ[1], 1.0);
  EXPECT_NEAR(v.rec.qpZ[0], 0.45, 1e-10);
  // Row 1 holds d >= xi, with its multiplier; row 2 is not active.
  EXPECT_GT(v.rec.mult[0], 0.0);
  EXPECT_EQ(v.rec.mult[1], 0.0);
  EXPECT_NE(log().find(" ***Second trial for feasible point."), std::string::npos);
  EXPECT_NE(log().find(" DO Second Call NLPQAS: x= 0.5"), std::string::npos);
}

// A fixed parameter (x0 = 1) and a violated upper bound of x1 (0 < 0.5):
// the fixed entry comes first in the tables, the bound's row follows it,
// with -1 in column 1 and the bound's value as the coefficient of xi.
TEST_F(NlpQas, ViolatedUpperBoundAfterFixedParameters) {
  VmcState v(3, 0, 2);
  v.s.hasBounds = 1;
  v.s.nEquality = 1;
  v.unitFactor();
  v.lower[0] = v.upper[0] = 1.0;
  v.flags[0] = 2;
  v.upper[1] = 0.0;
  v.s.x[0] = 1.0;
  v.s.x[1] = 0.5;
  v.s.grad[0] = 1.0;
  v.s.grad[1] = -1.0;
  v.s.grad[2] = 0.25;
  v.rec.conVal[0] = 0.0;   // x0 - lower
  v.rec.conVal[1] = -0.5;  // upper - x1
  EXPECT_EQ(NLPQAS(&v.s, 1), 0);
  EXPECT_EQ(v.rec.nFixedRows, 1);
  EXPECT_EQ(v.rec.nBoundRows, 2);
  EXPECT_EQ(v.rec.boundVar[0], 0);
  EXPECT_EQ(v.rec.boundVar[1], -2);
  EXPECT_EQ(v.rec.boundCon[1], 1);
  // The step: d0 = 0 (fixed), d1 onto the bound, d2 = -g2.
  EXPECT_NEAR(v.rec.qpZ[0], 0.0, 1e-12);
  EXPECT_NEAR(v.rec.qpZ[1], -0.5, 1e-10);
  EXPECT_NEAR(v.rec.qpZ[2], -0.25, 1e-10);
  EXPECT_EQ(v.rec.qpZ[3], 1.0);
  EXPECT_GT(v.rec.mult[1], 0.0);
  EXPECT_EQ(v.flags[0], 2);  // the fixed flag is back for the constraint order
  // The row during a QP.
  std::vector<double> out(5, 9.0);
  v.s.n = 4;
  v.s.nLinearEq = 1;
  znlpqasrow(&v.s, 1, out.data());
  EXPECT_EQ(out, (std::vector<double>{0.0, -1.0, 0.0, -0.5, 9.0}));
  znlpqasrow(&v.s, 0, out.data());
  EXPECT_EQ(out, (std::vector<double>{1.0, 0.0, 0.0, 0.0, 9.0}));
}

// The constraint callback of the Jacobian tests: c(x) = (x0^2, x0 x1),
// failing while x0 is perturbed by more than failAbove.
struct JacRun {
  static inline std::vector<std::vector<double>> calls;
  static inline double failAbove = 1e300;
  static inline double base = 0.0;
  static int32_t nlc(NlpState* s) {
    calls.push_back({s->x[0], s->x[1]});
    if (s->x[0] - base > failAbove) return 1;
    s->nlcJac[0] = s->x[0] * s->x[0];
    s->nlcJac[1] = s->x[0] * s->x[1];
    return 0;
  }
  static int32_t grd(NlpState* s) {
    s->grad[0] = s->grad[1] = 0.0;
    return 0;
  }
};

TEST_F(NlpVmcDeriv, ForwardDifferencesWithDigits) {
  VmcState v(2, 2, 2);
  v.s.cbNlc = &JacRun::nlc;
  v.s.cbGrd = &JacRun::grd;
  v.s.digitsF = 8.0;
  v.s.x[0] = 100.0;
  v.s.x[1] = 0.5;
  JacRun::calls.clear();
  JacRun::failAbove = 1e300;
  EXPECT_EQ(znlpvmcderiv(&v.s), 0);
  // h = 1e-4: x0 = 100 moves by 0.01, x1 = 0.5 by h itself.
  ASSERT_EQ(JacRun::calls.size(), 3u);
  EXPECT_NEAR(JacRun::calls[1][0] - 100.0, 0.01, 1e-12);
  EXPECT_NEAR(JacRun::calls[2][1] - 0.5, 1e-4, 1e-15);
  const double* J = v.s.nlcJac2;
  EXPECT_NEAR(J[0], 200.01, 1e-8);
  EXPECT_NEAR(J[1], 0.0, 1e-12);
  EXPECT_NEAR(J[2], 0.5, 1e-10);
  EXPECT_NEAR(J[3], 100.0, 1e-8);
  EXPECT_EQ(v.s.x[0], 100.0);
  EXPECT_EQ(v.s.x[1], 0.5);
  // A column that fails is made again with half the step, all columns anew.
  JacRun::calls.clear();
  JacRun::base = 100.0;
  JacRun::failAbove = 0.006;
  EXPECT_EQ(znlpvmcderiv(&v.s), 0);
  ASSERT_EQ(JacRun::calls.size(), 5u);
  EXPECT_NEAR(JacRun::calls[3][0] - 100.0, 0.005, 1e-12);
  EXPECT_NEAR(v.s.nlcJac2[0], 200.005, 1e-8);
  EXPECT_EQ(v.s.x[0], 100.0);
  // A column that keeps failing ends the Jacobian with -2, x restored.
  JacRun::calls.clear();
  JacRun::failAbove = 0.0;
  EXPECT_EQ(znlpvmcderiv(&v.s), -2);
  EXPECT_GT(JacRun::calls.size(), 40u);
  JacRun::failAbove = 1e300;
  JacRun::base = 0.0;
  JacRun::calls.clear();
  EXPECT_EQ(v.s.x[0], 100.0);
  // Without the constraint callback nothing is differenced (the objective
  // would give a zero Jacobian): an internal error ends the step.
  v.s.cbNlc = nullptr;
  v.s.cbFun = &JacRun::grd;
  EXPECT_THROW(znlpvmcderiv(&v.s), HkStepAbort);
  EXPECT_TRUE(JacRun::calls.empty());
}

// The vector printer: eleven values as two groups of five and one, each
// row after the text device's leading blank, width 11 with 4 decimals.
TEST_F(NlpVmcPrint, GroupsOfFive) {
  std::vector<double> v(11);
  for (int32_t i = 0; i < 11; ++i) v[i] = 1.5 * i - 3.0;
  znlpvmcprtvec(" X", 0, 11, v.data());
  const std::string want =
      "\n  X\n"
      "     -3.0000    -1.5000     0.0000     1.5000     3.0000\n\n"
      "      4.5000     6.0000     7.5000     9.0000    10.5000\n\n"
      "     12.0000\n\n";
  EXPECT_EQ(out(), want);
}

// The raise of the penalty weights: the shares rho |lambda_i| of the
// constraints whose reduction is predicted, and no weight made infinite,
// NaN or negative when the share S is 0, underflows or cancels.
TEST(NlpVmcWeights, RaisedByTheirShare) {
  struct Case {
    const char* what;
    std::vector<double> mult, pred, w, want;
    int32_t raised;
  };
  const double t = 1e-20;
  const std::vector<Case> cases = {
      // T = 2, S = 1 + 1: rho = 1.
      {"plain", {1.0, -0.5}, {1.0, 2.0}, {t, t}, {1.0, 0.5}, 2},
      // A weight above its share leaves: T = 2 - 3, S = 1, rho = -1, and
      // no reduction is left to raise.
      {"removed", {1.0, 1.0}, {1.0, 1.0}, {3.0, t}, {3.0, t}, 0},
      // Every reduction belongs to a zero multiplier: S = 0.
      {"no share", {0.0, 0.0}, {1.0, 2.0}, {t, t}, {t, t}, -1},
      // The products underflow: S is 0 again.
      {"underflow", {1e-200, 1e-200}, {1e-200, 1e-200}, {t, t}, {t, t}, -1},
      // S cancels to about 1e-17 after a removal: rho stays T/S of the
      // pass before, the weight stays finite.
      {"cancel", {1.0, 1.0, 1e-17}, {1.0, 0.1, 1.0}, {t, 100.0, t}, {0.0, 100.0, 0.0}, 2},
  };
  for (const Case& c : cases) {
    std::vector<double> pred = c.pred, w = c.w;
    const int32_t raised = znlpvmcweights(static_cast<int32_t>(w.size()), 1.0, c.mult.data(), pred.data(), w.data());
    for (size_t i = 0; i < w.size(); ++i) {
      EXPECT_TRUE(std::isfinite(w[i]) && w[i] >= 0.0) << c.what << " " << i << " " << w[i];
    }
    if (std::string(c.what) != "cancel") {
      EXPECT_EQ(raised, c.raised) << c.what;
      for (size_t i = 0; i < w.size(); ++i) EXPECT_NEAR(w[i], c.want[i], 1e-15) << c.what << " " << i;
    }
  }
}

// The uphill test asks for a predicted decrease of the merit W_k for
// either sign of W_k.
TEST(NlpVmcUphill, BothSigns) {
  EXPECT_TRUE(znlpvmcuphill(2.0, 2.0));
  EXPECT_FALSE(znlpvmcuphill(1.9, 2.0));
  EXPECT_TRUE(znlpvmcuphill(-1.9, -2.0));  // a predicted rise
  EXPECT_TRUE(znlpvmcuphill(-2.0, -2.0));
  EXPECT_FALSE(znlpvmcuphill(-2.1, -2.0));
  EXPECT_TRUE(znlpvmcuphill(0.0, 0.0));
}

}  // namespace
