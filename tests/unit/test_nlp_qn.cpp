// The quasi-Newton technique in both forms on an optimizer state with
// stand-in callbacks: a convex quadratic plus a quartic term in R^n, the
// iteration callback recording what each report sees, and a line search
// that records its entry state before it runs the default method.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "nlp/hessian/znlpqnupd.h"
#include "nlp/linesearch/znlplinesrch.h"
#include "nlp/nlpstate.h"
#include "nlp/hessian/znlphin.h"
#include "nlp/techniques/quasinewton/znlpquanew.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Report {
  int32_t mode;
  double iteration;
  int32_t sinceRestart, restarts, stepMark;
  double ridge, par2;
};

// f(x) = sum_i c_i (x_i - 1)^2 + (x_0 - 1)^4 / 4, c_i = i + 1.
struct Problem {
  static Problem* current;
  int n;
  NlpState s{};
  std::vector<double> x, grad, w1, xPrev, gPrev, dir, dirFree, hess;
  std::vector<Report> reports;
  std::vector<double> lsPar2, ridgeAtFun;
  std::function<int32_t(int32_t)> answer = [](int32_t) { return 0; };
  std::function<bool()> failFun = [] { return false; };
  std::function<int32_t()> lineSearch;  // null: the default method
  std::function<void(double*)> hessian;  // fills hessStore
  int hesCalls = 0;
  int32_t finalCode = 0;

  explicit Problem(int n_) : n(n_), x(n_, 3.0), grad(n_), w1(n_), xPrev(n_), gPrev(n_), dir(n_), dirFree(3 * n_),
                             hess(n_ * (n_ + 1) / 2) {
    current = this;
    s.n = n;
    s.nPacked = n * (n + 1) / 2;
    s.m = 1;
    s.x = x.data();
    s.grad = grad.data();
    s.pointWork1 = w1.data();
    s.pointWork3 = xPrev.data();
    s.pointWork4 = gPrev.data();
    s.pointWork5 = dir.data();
    s.techWork = dirFree.data();
    s.hessStore = hess.data();
    s.cbFun = &Problem::fun;
    s.cbGrd = &Problem::grd;
    s.cbHes = &Problem::hes;
    s.cbIter = &Problem::iter;
    s.lineSearchFn = &Problem::search;
    s.updateFn = znlpqnupd1;
    s.lineSearch = 2;
    s.update = 1;
    s.par1 = 1e-8;
    s.par2 = 1.0;
    s.par3 = 1e-8;
    s.par7 = kNaN;
    s.par10 = kNaN;
    s.lsPrec = 0.4;
    s.techLimit = 2147483647.0;
    s.stepLimit = 1e20;
    s.fDecrease = kNaN;
    s.fConv = 2.220446049250313e-16;
    s.secondOrderKind = 1;
    s.technique = TECH_QUANEW;
  }

  static double value(const std::vector<double>& x) {
    double f = 0;
    for (size_t i = 0; i < x.size(); ++i) f += (i + 1.0) * (x[i] - 1) * (x[i] - 1);
    return f + std::pow(x[0] - 1, 4) / 4;
  }
  static int32_t fun(NlpState* s) {
    Problem& p = *current;
    p.ridgeAtFun.push_back(s->ridge);
    s->nFun += 1;
    if (p.failFun()) {
      s->lastStatus = 1.0;
      return -1;
    }
    s->lastStatus = 0.0;
    s->f = value(p.x);
    return 0;
  }
  static int32_t grd(NlpState* s) {
    Problem& p = *current;
    s->nGrad += 1;
    s->lastStatus = 0.0;
    for (int i = 0; i < p.n; ++i) p.grad[i] = 2.0 * (i + 1.0) * (p.x[i] - 1);
    p.grad[0] += std::pow(p.x[0] - 1, 3);
    return 0;
  }
  static int32_t hes(NlpState* s) {
    Problem& p = *current;
    ++p.hesCalls;
    grd(s);
    p.hessian(s->hessStore);
    return 0;
  }
  static int32_t iter(NlpState* s, int32_t mode) {
    Problem& p = *current;
    p.reports.push_back({mode, s->iteration, s->itersSinceRestart, s->nRestart, s->stepMark, s->ridge, s->par2});
    if (mode != 1 && mode != 10) {
      p.finalCode = mode;
      return mode;
    }
    // Stop once the gradient is negligible (code 3, as ABSGCONV).
    if (mode == 1 && s->maxProjGrad < 1e-9) return 3;
    return p.answer(mode);
  }
  static int32_t search(NlpState* s) {
    Problem& p = *current;
    p.lsPar2.push_back(s->par2);
    return p.lineSearch ? p.lineSearch() : znlplinesrch2(s);
  }
  std::vector<Report> iterations() const {
    std::vector<Report> r;
    for (const Report& x : reports)
      if (x.mode == 1) r.push_back(x);
    return r;
  }
};
Problem* Problem::current = nullptr;

TEST(NlpQuanew, ConvergesInBothForms) {
  for (int inverse = 0; inverse < 2; ++inverse) {
    for (int upd = 1; upd <= 2; ++upd) {
      SCOPED_TRACE(testing::Message() << "inverse " << inverse << " update " << upd);
      Problem p(5);
      p.s.updateFn = znlpqnupdinstall(upd);
      p.s.update = upd;
      EXPECT_EQ(inverse ? znlpquanew10(&p.s) : znlpquanew(&p.s), 3);
      for (int i = 0; i < 5; ++i) EXPECT_NEAR(p.x[i], 1.0, 1e-6);
      EXPECT_EQ(p.reports.front().mode, 10);
      EXPECT_EQ(p.reports.front().iteration, 0.0);
      // One start report in the run.
      int starts = 0;
      for (const Report& r : p.reports) starts += r.mode == 10;
      EXPECT_EQ(starts, 1);
    }
  }
}

// par2 outside (0, 1] runs with 1.0; 0.5 comes back after every iteration
// while iter < 5, and the fifth search sets it to 1.
TEST(NlpQuanew, FirstStepBound) {
  for (double par2 : {0.0, 2.0}) {
    Problem p(3);
    p.s.par2 = par2;
    znlpquanew(&p.s);
    for (double v : p.lsPar2) EXPECT_EQ(v, 1.0) << par2;
  }
  Problem p(3);
  p.s.par2 = 0.5;
  znlpquanew(&p.s);
  ASSERT_GT(p.lsPar2.size(), 6u);
  for (size_t k = 0; k < 5; ++k) EXPECT_EQ(p.lsPar2[k], 0.5) << k;
  for (size_t k = 5; k < p.lsPar2.size(); ++k) EXPECT_EQ(p.lsPar2[k], 1.0) << k;
}

// The restart interval: 3 restarts after every third iteration with par2
// 1; 0 means none.
TEST(NlpQuanew, RestartInterval) {
  Problem p(6);
  p.s.techLimit = 3;
  p.s.par2 = 0.5;
  znlpquanew(&p.s);
  const std::vector<Report> it = p.iterations();
  ASSERT_GE(it.size(), 4u);
  for (size_t k = 0; k < it.size(); ++k) {
    EXPECT_EQ(it[k].sinceRestart, static_cast<int32_t>(k % 3) + 1) << k;
    EXPECT_EQ(it[k].restarts, static_cast<int32_t>(k / 3)) << k;
  }
  // The restart after the third iteration set par2 to 1.
  EXPECT_EQ(p.lsPar2[3], 1.0);

  Problem q(6);
  q.s.techLimit = 0;
  znlpquanew(&q.s);
  EXPECT_EQ(q.s.techLimit, 2147483647.0);
  const std::vector<Report> it2 = q.iterations();
  for (size_t k = 0; k < it2.size(); ++k) EXPECT_EQ(it2[k].sinceRestart, static_cast<int32_t>(k) + 1);
}

// An uphill start direction (a negative start diagonal) raises ridge by
// 0.0001, then fourfold, restarting each time; at 2^30 the run ends with -5.
TEST(NlpQuanew, UphillStartRaisesRidge) {
  Problem p(2);
  p.s.par10 = -1.0;
  EXPECT_EQ(znlpquanew(&p.s), 3);
  // The start evaluations saw ridge 0, 1e-4, 4e-4, ..., until -1 + ridge > 0.
  std::vector<double> want = {0.0};
  for (double r = 0.0001; want.back() <= 1.0; r *= 4) want.push_back(r);
  ASSERT_GE(p.ridgeAtFun.size(), want.size());
  for (size_t k = 0; k < want.size(); ++k) EXPECT_DOUBLE_EQ(p.ridgeAtFun[k], want[k]) << k;
  EXPECT_EQ(p.reports.front().mode, 10);
  EXPECT_DOUBLE_EQ(p.reports.front().ridge, want.back());
  // Every completed iteration sets ridge back to 0.
  EXPECT_EQ(p.iterations().back().ridge, 0.0);

  Problem q(2);
  q.s.par10 = -1e10;
  EXPECT_EQ(znlpquanew(&q.s), -5);
  EXPECT_EQ(q.finalCode, -5);
  EXPECT_GE(q.s.ridge, 1073741824.0);
  EXPECT_LT(q.s.ridge / 4, 1073741824.0);
  EXPECT_EQ(q.reports.size(), 1u);  // no start report, only the end
}

// A Hessian that cannot be factored is dropped: the run goes on from the
// diagonal start with ridge raised and never asks for the Hessian again.
// A good one is used as the start.
TEST(NlpQuanew, HessianModule) {
  Problem p(3);
  p.s.wantHessian = 1;
  p.hessian = [](double* h) {
    for (int k = 0; k < 6; ++k) h[k] = 0.0;
    h[0] = -1.0, h[2] = 4.0, h[5] = 6.0;
  };
  EXPECT_EQ(znlpquanew(&p.s), 3);
  EXPECT_EQ(p.hesCalls, 1);
  EXPECT_EQ(p.reports.front().ridge, 0.0001);

  Problem q(3);
  q.s.wantHessian = 1;
  q.hessian = [](double* h) {
    for (int k = 0; k < 6; ++k) h[k] = 0.0;
    h[0] = 2.0, h[2] = 4.0, h[5] = 6.0;
  };
  EXPECT_EQ(znlpquanew(&q.s), 3);
  EXPECT_EQ(q.reports.front().ridge, 0.0);
  EXPECT_GE(q.hesCalls, 1);
}

// With diagonal storage the delivered n values become the packed diagonal
// (positions 0, 2, 5, 9), the factor of a diagonal matrix being itself.
TEST(NlpQuanew, DiagonalHessianSpread) {
  Problem p(4);
  p.s.wantHessian = 1;
  p.s.hessKind = HESS_DIAG;
  p.hessian = [](double* h) {
    for (int k = 0; k < 10; ++k) h[k] = 7.0;  // stale values beyond the diagonal
    h[0] = 2.0, h[1] = 4.0, h[2] = 6.0, h[3] = 8.0;
  };
  std::vector<double> seen;
  p.answer = [&](int32_t mode) {
    if (mode == 10) seen = p.hess;
    return 0;
  };
  znlpquanew(&p.s);
  ASSERT_EQ(seen.size(), 10u);
  const std::vector<double> want = {2, 0, 4, 0, 0, 6, 0, 0, 0, 8};
  EXPECT_EQ(seen, want);
}

// A run that stagnates is restarted once it has gone more than 50
// iterations since the last restart, in both forms: tiny steps near x*
// (a decrease of at most 1e-6 fPrev, so tol 1e-4) along the start matrix
// 1e6 I, kept by a skipping update, give sqrt|g'd| <= 1e-4 (factor form)
// and |g'd| <= 1e-4 maxProjGrad^2 (inverse form).
TEST(NlpQuanew, StagnationRestart) {
  for (int inverse = 0; inverse < 2; ++inverse) {
    SCOPED_TRACE(inverse);
    Problem p(3);
    for (double& v : p.x) v = 1.0 + 1e-6;
    p.s.par10 = 1e6;
    p.s.updateFn = [](NlpState*, int32_t, int32_t, double*, double*, double*, double*, double*, double*) -> int32_t {
      return 1;
    };
    p.lineSearch = [&] {
      for (int i = 0; i < p.n; ++i) p.x[i] += 1e-10 * p.dir[i];
      p.s.stepSize = 1e-10;
      Problem::fun(&p.s);
      Problem::grd(&p.s);
      return 0;
    };
    p.answer = [&](int32_t) { return p.s.iteration >= 60.0 ? 3 : 0; };
    EXPECT_EQ(inverse ? znlpquanew10(&p.s) : znlpquanew(&p.s), 3);
    const std::vector<Report> it = p.iterations();
    ASSERT_EQ(it.size(), 60u);
    for (size_t k = 0; k < 51; ++k) {
      EXPECT_EQ(it[k].restarts, 0) << k;
      EXPECT_EQ(it[k].sinceRestart, static_cast<int32_t>(k) + 1) << k;
    }
    EXPECT_EQ(it[51].restarts, 1);
    EXPECT_EQ(it[51].sinceRestart, 1);
  }
}

// A skipped update marks the next report with '*' (stepMark 1).
TEST(NlpQuanew, SkippedUpdateMarked) {
  Problem p(3);
  static int calls;
  calls = 0;
  p.s.updateFn = [](NlpState* st, int32_t form, int32_t scale, double* s, double* y, double* F, double* w1,
                    double* w2, double* w3) -> int32_t {
    if (++calls == 2) return 1;
    return znlpqnupd1(st, form, scale, s, y, F, w1, w2, w3);
  };
  znlpquanew(&p.s);
  const std::vector<Report> it = p.iterations();
  ASSERT_GE(it.size(), 4u);
  EXPECT_EQ(it[1].stepMark, 0);
  EXPECT_EQ(it[2].stepMark, 1);
  EXPECT_EQ(it[3].stepMark, 0);
}

// A line search that fails in the first iteration ends the run with -5
// and no final evaluation; after an iteration it restarts instead.
TEST(NlpQuanew, LineSearchFailure) {
  Problem p(2);
  p.lineSearch = [] { return 1; };
  EXPECT_EQ(znlpquanew(&p.s), -5);
  EXPECT_EQ(p.finalCode, -5);
  EXPECT_EQ(p.s.nFun, 1);

  Problem q(2);
  int searches = 0;
  q.lineSearch = [&] {
    ++searches;
    return searches == 2 ? 1 : znlplinesrch2(&q.s);
  };
  EXPECT_EQ(znlpquanew10(&q.s), 3);
  const std::vector<Report> it = q.iterations();
  ASSERT_GE(it.size(), 2u);
  EXPECT_EQ(it[1].restarts, 1);
}

// The objective failing at a restart gives -1; at the final point -3.
TEST(NlpQuanew, FailureCodes) {
  Problem p(2);
  int calls = 0;
  p.answer = [&](int32_t mode) { return mode == 1 ? 100 : 0; };  // restart after the first iteration
  p.failFun = [&] { return ++calls > 1 && p.s.itersSinceRestart == 0 && p.s.iteration == 1.0; };
  EXPECT_EQ(znlpquanew(&p.s), -3);  // the restart fails (-1), then the final evaluation fails too
  EXPECT_EQ(p.finalCode, -3);

  Problem q(2);
  q.failFun = [] { return true; };
  EXPECT_EQ(znlpquanew(&q.s), -1);
}

// The start matrix: the default diagonal from the gradient, par10, and the
// inverse and Cholesky forms of a diagonal.
TEST(NlpQnHin, StartMatrix) {
  Problem p(2);
  p.grad = {0.0, 0.0};
  ZNLPHIN(&p.s, 1, 0, 0, 1, p.hess.data());
  EXPECT_EQ(p.hess, (std::vector<double>{0.01, 0, 0.01}));
  p.grad = {1000.0, 1.0};
  p.s.ridge = 0.5;
  ZNLPHIN(&p.s, 1, 0, 0, 0, p.hess.data());
  EXPECT_EQ(ZNLPHIN(&p.s, 2, 0, 0, 0, p.hess.data()), 0);
  EXPECT_EQ(p.hess, (std::vector<double>{1 / 100.5, 0, 1 / 100.5}));
  p.s.par10 = 4.0;
  p.s.ridge = 0.0;
  ZNLPHIN(&p.s, 1, 0, 0, 2, p.hess.data());
  EXPECT_EQ(ZNLPHIN(&p.s, 2, 0, 0, 2, p.hess.data()), 0);
  EXPECT_EQ(p.hess, (std::vector<double>{2, 0, 2}));
  // A zero diagonal has no inverse.
  p.s.par10 = 0.0;
  ZNLPHIN(&p.s, 1, 0, 0, 0, p.hess.data());
  EXPECT_EQ(ZNLPHIN(&p.s, 2, 0, 0, 0, p.hess.data()), 1);
  // A given Hessian with ridge 0 is left alone by mode 1.
  p.hess = {3, 1, 5};
  ZNLPHIN(&p.s, 1, 1, 0, 1, p.hess.data());
  EXPECT_EQ(p.hess, (std::vector<double>{3, 1, 5}));
}

}  // namespace
