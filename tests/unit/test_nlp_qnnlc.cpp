// The quasi-Newton technique under nonlinear constraints, below what a
// script reaches: the QP's row screening and its multipliers in
// constraint order, the modified Cholesky factor of a diagonal start
// Hessian, the outcomes of the feasibility restoration, and the console
// trace (print levels above those the calls allow).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "host/hkkernel.h"
#include "host_fixture.h"
#include "nlp/hessian/znlpqnupd.h"
#include "nlp/techniques/qnnlc/znlpqnnlc.h"
#include "nlp/techniques/quadratic/znlpquadas.h"

namespace {

constexpr double kBig = 1.7976931348623157e308;

// A state of n parameters and m nonlinear constraints (the first me of
// them equalities), with every work area the technique and its sub-runs
// use, sized as the call driver sizes them.
struct QnState {
  NlpState s{};
  QnlcRecord rec{};
  NlpState save{};
  int32_t fixed[60] = {};
  std::vector<double> x, grad, w1, w3, w4, w5, tech, hess, hess2, lin, lag, c1, c2, c3, c4, c5, c6, vals, jac;
  std::vector<int32_t> iw1, iw2, idx, flags, ci, ci2, ci3;
  // The problem's constraints: values and Jacobian at x.
  std::function<void(const double* x, double* c, double* J)> con;
  std::function<double(const double* x)> fun;

  QnState(int32_t n, int32_t m, int32_t me) {
    const int32_t N = n + 1, P = N * (N + 1) / 2, M = m;
    s.n = n;
    s.nPacked = n * (n + 1) / 2;
    s.nNonlinear = m;
    s.nNonlinearEq = me;
    s.nEquality = me;
    s.nConstraints = m;
    s.hasNonlinear = 1;
    s.technique = TECH_QUANEW;
    s.hessKind = HESS_PACKED;
    s.par1 = s.par3 = s.par5 = 1e-8;
    s.par2 = 1.0;
    s.techLimit = 2147483647.0;
    s.maxIter = s.maxFunc = s.maxTime = kBig;
    s.absConv = -kBig;
    s.stepLimit = 1e20;
    s.postStep = kBig * 10;
    s.fixedWork = fixed;
    const QnlcSizes z = znlpqnncsizes(n, m);
    x.assign(N, 0.0);
    grad.assign(N, 0.0);
    w1.assign(N, 0.0);
    w3.assign(N, 0.0);
    w4.assign(N, 0.0);
    w5.assign(N, 0.0);
    tech.assign(z.doubles, 0.0);
    iw2.assign(z.ints, 0);
    iw1.assign(N, 0);
    hess.assign(P, 0.0);
    hess2.assign(3 * P, 0.0);
    lin.assign(N, 0.0);
    lag.assign(N, 0.0);
    c1.assign(N, 0.0);
    c2.assign(N, 0.0);
    c3.assign(2 * N, 0.0);
    c4.assign(N, 0.0);
    c5.assign(N * N, 0.0);
    c6.assign(P, 0.0);
    idx.assign(N, 0);
    flags.assign(N, 0);
    ci.assign(2 * std::max(M, N), 0);
    ci2.assign(std::max(M, N), 0);
    ci3.assign(std::max(M, N), 0);
    vals.assign(m + 2, 0.0);
    jac.assign(static_cast<size_t>(m) * n + 1, 0.0);
    s.x = x.data();
    s.grad = grad.data();
    s.pointWork1 = w1.data();
    s.pointWork3 = w3.data();
    s.pointWork4 = w4.data();
    s.pointWork5 = w5.data();
    s.techWork = tech.data();
    s.intWork1 = iw1.data();
    s.intWork2 = iw2.data();
    s.hessStore = hess.data();
    s.hessStore2 = hess2.data();
    s.hessStoreFull = s.hessStore2Full = 1;
    s.nlcWork1 = lin.data();
    s.nlcWork2 = lag.data();
    s.conWork1 = c1.data();
    s.conWork2 = c2.data();
    s.conWork3 = c3.data();
    s.conWork4 = c4.data();
    s.conWork5 = c5.data();
    s.conWork6 = c6.data();
    s.activeIdx = idx.data();
    s.boundStatus = flags.data();
    s.conIdx = ci.data();
    s.conIdx2 = ci2.data();
    s.conIdx3 = ci3.data();
    s.nlcJac = vals.data();
    s.nlcJac2 = jac.data();
    s.conForm = 1;
    s.updateFn = &znlpqnupd1;
    s.cbFun = &cbFun;
    s.cbGrd = &cbGrd;
    s.cbNlc = &cbNlc;
    s.cbJacNlc = &cbJac;
    EXPECT_TRUE(znlpqnnccarve(&s, &rec));
    rec.state = &s;
    rec.stateSave = &save;
    rec.hadNonlinear = 1;
    s.techRec = &rec;
    s.elapsed = hkTimeNow();
  }
  static QnState& of(NlpState* st) { return *reinterpret_cast<QnState*>(st); }
  static int32_t cbFun(NlpState* st) {
    QnState& q = of(st);
    st->lastStatus = 0.0;
    st->nFun += 1;
    st->f = q.fun ? q.fun(st->x) : 0.0;
    return 0;
  }
  static int32_t cbGrd(NlpState* st) {
    for (int32_t j = 0; j < st->n; ++j) st->grad[j] = 0.0;
    st->nGrad += 1;
    return 0;
  }
  static int32_t cbNlc(NlpState* st) {
    if (st->hasNonlinear == 0) return 0;
    QnState& q = of(st);
    q.con(st->x, st->nlcJac, st->nlcJac2);
    return 0;
  }
  static int32_t cbJac(NlpState* st) { return cbNlc(st); }
};

class NlpQnnlc : public HostStep {};

// Six equality rows over two parameters at x = 0, with g = (1, 0) and
// B = I: a zero row, x1 + x2 - 1, its duplicate, its double (dependent),
// x1 - x2, and x1 - 1/2 (a third independent-looking row beyond n = 2).
// Only the second and fifth rows stay; the step solves them, and the
// multipliers of the rows dropped are 0.
TEST_F(NlpQnnlc, RowScreeningAndMultipliers) {
  QnState q(2, 6, 6);
  q.con = [](const double* x, double* c, double* J) {
    const double a[6][2] = {{0, 0}, {1, 1}, {1, 1}, {2, 2}, {1, -1}, {1, 0}};
    const double v[6] = {0.0, x[0] + x[1] - 1, x[0] + x[1] - 1, 2 * x[0] + 2 * x[1] - 2, x[0] - x[1], x[0] - 0.5};
    for (int32_t i = 0; i < 6; ++i) {
      c[i] = v[i];
      J[2 * i] = a[i][0];
      J[2 * i + 1] = a[i][1];
    }
  };
  NlpState& s = q.s;
  ASSERT_EQ(znlpqnccon(&s), 0);
  q.con(s.x, s.nlcJac, s.nlcJac2);
  s.hessStore[0] = s.hessStore[2] = 1.0;  // L = I
  s.grad[0] = 1.0;
  ASSERT_EQ(znlpqncqp(&s, 1), 0);
  EXPECT_NEAR(q.rec.qpZ[0], 0.5, 1e-12);
  EXPECT_NEAR(q.rec.qpZ[1], 0.5, 1e-12);
  // g + B d = (1.5, 0.5) = 1 (1, 1) + 0.5 (1, -1).
  const double want[6] = {0, 1.0, 0, 0, 0.5, 0};
  for (int32_t i = 0; i < 6; ++i) EXPECT_NEAR(q.rec.mult[i], want[i], 1e-12) << "row " << i;
  // The state is the problem's again, with the factor and the gradient back.
  EXPECT_EQ(s.n, 2);
  EXPECT_EQ(s.x, q.x.data());
  EXPECT_EQ(s.technique, TECH_QUANEW);
  EXPECT_EQ(s.hessStore[0], 1.0);
  EXPECT_EQ(s.hessStore[1], 0.0);
  EXPECT_EQ(s.grad[0], 1.0);
  EXPECT_EQ(s.activeCount1 + s.activeCount2, 0);
}

// The modified Cholesky factor of a diagonal Hessian: exact where every
// diagonal element is at least delta, raised to delta below.
TEST(NlpQnnlcFactor, DiagonalHessian) {
  const double delta = 1e-8;
  struct Case {
    std::vector<double> diag;
  };
  for (const Case& c : {Case{{4.0, 1.0, 9.0}}, Case{{4.0, 1e-12, 9.0}}, Case{{-2.0, 0.0, 1e-8}}}) {
    const int32_t n = static_cast<int32_t>(c.diag.size());
    std::vector<double> h(n * (n + 1) / 2, 0.0);
    for (int32_t j = 0; j < n; ++j) h[j * (j + 3) / 2] = c.diag[j];
    znlpquadasmodchol(n, delta, h.data());
    for (int32_t i = 0; i < n; ++i) {
      for (int32_t j = 0; j <= i; ++j) {
        const double want = i == j ? std::sqrt(std::fmax(std::fabs(c.diag[j]), delta)) : 0.0;
        EXPECT_DOUBLE_EQ(h[i * (i + 1) / 2 + j], want) << i << "," << j;
      }
    }
  }
}

// The restoration's outcomes on one violated constraint of one parameter.
TEST_F(NlpQnnlc, RestorationOutcomes) {
  struct Case {
    const char* name;
    int32_t me;
    std::function<void(const double*, double*, double*)> con;
    int32_t result;
    bool xBack;  // x back at the start
  };
  const Case cases[] = {
      // F0 = 5e-5 <= 0.001: nothing runs.
      {"small", 1, [](const double*, double* c, double* J) { c[0] = 0.01, J[0] = 0.0; }, 0, true},
      // F falls from 0.55125 towards 0.5, not below 0.8 F0: -1, x kept.
      {"little",
       0,
       [](const double* x, double* c, double* J) {
         const double e = 0.05 * std::exp(-(x[0] - 0.5) * (x[0] - 0.5));
         c[0] = -1.0 - e;
         J[0] = 2.0 * (x[0] - 0.5) * e;
       },
       -1,
       false},
      // F0 = 0.5 at the minimum of F: nothing lower, x back.
      {"rises",
       0,
       [](const double* x, double* c, double* J) {
         c[0] = -1.0 - x[0] * x[0];
         J[0] = -2.0 * x[0];
       },
       -1,
       true},
      // F falls far: 1.
      {"falls",
       1,
       [](const double* x, double* c, double* J) {
         c[0] = x[0] - 2.0;
         J[0] = 1.0;
       },
       1,
       false},
  };
  for (const Case& c : cases) {
    QnState q(1, 1, c.me);
    NlpState& s = q.s;
    s.tc20 = 50;
    s.x[0] = c.name[0] == 'l' ? 0.6 : 0.0;
    const double x0 = s.x[0];
    q.con = c.con;
    s.f = 123.0;
    s.nFun = 7;
    EXPECT_EQ(znlpqncrestore(&s), c.result) << c.name;
    if (c.xBack) {
      EXPECT_EQ(s.x[0], x0) << c.name;
    } else {
      EXPECT_NE(s.x[0], x0) << c.name;
    }
    // The state is as before but x and the counts.
    EXPECT_EQ(s.f, 123.0) << c.name;
    EXPECT_EQ(s.cbFun, &QnState::cbFun) << c.name;
    EXPECT_EQ(s.hasNonlinear, 1) << c.name;
    EXPECT_GE(s.nFun, 8) << c.name;
    if (c.result == 1) {
      EXPECT_NEAR(s.x[0], 2.0, 1e-3) << c.name;
    }
  }
}

// The trace: nothing at print level 9, the blocks at 11; a failure ends
// with the sentence of the optimal values.
TEST_F(NlpQnnlc, Report) {
  QnState q(2, 1, 1);
  NlpState& s = q.s;
  s.x[0] = 1.0;
  s.x[1] = 2.0;
  q.rec.conVal[0] = 0.5;
  q.rec.xBest[0] = 3.0;
  q.rec.conBest[0] = 0.25;
  s.f = 1.5;
  q.rec.merit = 2.0;
  s.iteration = 4;
  s.printLevel = 9;
  znlpqncreport(&s, 0, 2, 1.0, 1.25);
  EXPECT_EQ(out(), "");
  s.printLevel = 11;
  znlpqncreport(&s, 0, 2, 1.0, 1.25);
  const std::string a = out();
  EXPECT_NE(a.find("Iterations= 4, Function Calls= 0, Gradient Calls= 0"), std::string::npos) << a;
  EXPECT_NE(a.find("The current values of f, x, and c are as follows:"), std::string::npos) << a;
  EXPECT_NE(a.find("PSIcur=         2.0000000000"), std::string::npos) << a;
  EXPECT_NE(a.find("PSIopt=         1.2500000000"), std::string::npos) << a;
  EXPECT_NE(a.find("XOPT"), std::string::npos) << a;
  EXPECT_EQ(a.find("VMCWD Return Code"), std::string::npos) << a;
  znlpqncreport(&s, -5, 2, 1.0, 1.25);
  const std::string b = out().substr(a.size());
  EXPECT_NE(b.find("VMCWD Return Code: -5"), std::string::npos) << b;
  EXPECT_NE(b.find("These values are also the optimal ones."), std::string::npos) << b;
  EXPECT_EQ(b.find("XOPT"), std::string::npos) << b;
}

}  // namespace
