// The least-squares line searches: the minima of the quartic residual model
// against numpy.roots, and the Gauss-Newton and hybrid quasi-Newton
// searches on residual vectors along a line with stand-in callbacks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "nlp/constraints/znlpreduced.h"
#include "nlp/linesearch/znlplinesrch.h"
#include "nlp/nlpstate.h"
#include "refs/quartic_minima.h"


namespace {

constexpr double kBig = 1.7976931348623157e308;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---- The quartic model ----------------------------------------------------------

struct Model {
  NlpState s{};
  std::vector<double> r, ab;
  Model(std::vector<double> r_, const std::vector<double>& a, const std::vector<double>& b) : r(std::move(r_)) {
    s.m = static_cast<int32_t>(r.size());
    s.lsModel = r.data();
    ab = a;
    ab.insert(ab.end(), b.begin(), b.end());
  }
  struct Pairs {
    double t1, y1, t2, y2;
  };
  Pairs run(double lo, double hi, double t0) {
    Pairs p{};
    znlpstepcubic(&s, lo, hi, t0, &p.t1, &p.y1, &p.t2, &p.y2, ab.data());
    return p;
  }
};

TEST(NlpStepCubic, Cases) {
  struct Case {
    const char* what;
    std::vector<double> r, a, b;
    double lo, hi, t0;
    Model::Pairs want;
  };
  const Case cases[] = {
      {"linear residual", {1}, {-1}, {0}, 0, 10, 0, {1, 0, 1, 0}},
      {"roots 1, 1.5, 2 from 0", {2}, {-3}, {1}, 0, 10, 0, {1, 0, 2, 0}},
      {"roots 1, 1.5, 2 from 1.8", {2}, {-3}, {1}, 0, 10, 1.8, {2, 0, 1, 0}},
      {"clamped at 1.5", {2}, {-3}, {1}, 0, 1.5, 0, {1, 0, 1.5, 0.03125}},
      // Residual (t + 1)(t - 2): the smallest root of phi' is negative.
      {"negative smallest root", {-2}, {-1}, {1}, -10, 10, 0, {2, 0, 2, 0}},
      {"lo above hi: every step is hi", {2}, {-3}, {1}, 3, 1, 0, {1, 0, 1, 0}},
      // Nothing along the line changes: the reference step stands.
      {"a = b = 0", {1.5, -2}, {0, 0}, {0, 0}, 0, 10, 0.7, {0.7, 3.125, 0.7, 3.125}},
      {"a = b = 0 clamped", {1.5, -2}, {0, 0}, {0, 0}, 0, 0.5, 0.7, {0.5, 3.125, 0.5, 3.125}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Model M(c.r, c.a, c.b);
    Model::Pairs p = M.run(c.lo, c.hi, c.t0);
    const Model::Pairs& w = c.want;
    EXPECT_NEAR(p.t1, w.t1, 1e-12);
    EXPECT_NEAR(p.y1, w.y1, 1e-12);
    EXPECT_NEAR(p.t2, w.t2, 1e-12);
    EXPECT_NEAR(p.y2, w.y2, 1e-12);
    EXPECT_FALSE(std::isnan(p.t1) || std::isnan(p.t2));
  }
}

// Random quartics: each returned step is a local minimum found by
// numpy.roots, its value the model's there; with two minima and the closed
// form both are returned, the one on t0's side first.
TEST(NlpStepCubic, RandomQuartics) {
  for (const QuarticCase& q : kQuarticCases) {
    SCOPED_TRACE(testing::Message() << "m " << q.m << " t0 " << q.t0 << " minima " << q.nmin);
    Model M(std::vector<double>(q.r, q.r + q.m), std::vector<double>(q.a, q.a + q.m),
            std::vector<double>(q.b, q.b + q.m));
    Model::Pairs p = M.run(-1e10, 1e10, q.t0);
    const auto isMin = [&](double t) {
      for (int k = 0; k < q.nmin; ++k) {
        if (std::fabs(t - q.minima[k]) <= 1e-5 * std::fmax(1.0, std::fabs(t))) return true;
      }
      return false;
    };
    const double* a = M.ab.data();
    const double* b = a + q.m;
    EXPECT_TRUE(isMin(p.t1)) << p.t1;
    EXPECT_TRUE(isMin(p.t2)) << p.t2;
    EXPECT_NEAR(p.y1, znlpquartic(q.m, q.r, a, b, p.t1), 1e-12 * std::fmax(1.0, p.y1));
    EXPECT_NEAR(p.y2, znlpquartic(q.m, q.r, a, b, p.t2), 1e-12 * std::fmax(1.0, p.y2));
    if (q.nmin == 2 && p.t1 != p.t2) {
      // The maximum between the minima separates t0's side.
      const double lo = std::fmin(q.minima[0], q.minima[1]), hi = std::fmax(q.minima[0], q.minima[1]);
      EXPECT_GE(lo, 0.0);
      double mid = 0.5 * (lo + hi), best = -1;
      for (int i = 0; i <= 2000; ++i) {
        const double t = lo + (hi - lo) * i / 2000.0;
        const double v = znlpquartic(q.m, q.r, a, b, t);
        if (v > best) best = v, mid = t;
      }
      EXPECT_EQ(std::fabs(p.t1 - lo) < std::fabs(p.t1 - hi), mid >= q.t0 - 1e-3 * (hi - lo));
    }
  }
}

// ---- Residuals along a line -------------------------------------------------------

using Resid = std::function<void(double alpha, double* r, double* dr)>;

// m residuals along the line x0 + alpha e1 (exact steps); the search
// direction is scale e1.
struct LsqLine {
  static LsqLine* current;
  static constexpr int n = 3;
  int m;
  double scale;
  Resid resid;
  std::function<double(double)> fOverride;  // an objective other than 1/2 |r|^2
  std::function<bool(double)> failF, failG;
  std::vector<double> trials;
  int nf = 0, ng = 0;
  NlpState s{};
  double x[n], xStart[n], grad[n], gradStart[n], dir[n], dirRed[n], proj[n];
  std::vector<double> res, model, dres;

  LsqLine(int m_, double scale_, Resid r) : m(m_), scale(scale_), resid(std::move(r)), res(m_), model(3 * m_), dres(m_) {
    current = this;
    s.n = n;
    s.m = m;
    s.x = x;
    s.pointWork3 = xStart;
    s.grad = grad;
    s.gradStart = gradStart;
    s.direction = dir;
    s.dirReduced = dirRed;
    s.conWork1 = proj;
    s.funcWork = res.data();
    s.lsModel = model.data();
    s.cbFun = &LsqLine::fun;
    s.cbGrd = &LsqLine::grd;
    s.maxStep = kBig;
    s.stepLimit = 1e20;
    s.lsPrec = 0.4;
    s.par2 = 1.0;
    s.par7 = 1.0;
    s.fDecrease = kNaN;
    s.absGConv = 1e-5;
    s.gConv = 1e-8;
    s.secondOrderKind = 1;
    s.evalKind = 1;
    for (int i = 0; i < n; ++i) {
      x[i] = xStart[i] = 0.0;
      dir[i] = dirRed[i] = i == 0 ? scale : 0.0;
    }
    // What the technique prepares: f, residuals and their derivatives along
    // the direction, the gradient.
    valueAt(0.0, res.data());
    s.f = s.fPrev = objective(0.0, res.data());
    std::copy(res.begin(), res.end(), model.begin());
    for (int i = 0; i < m; ++i) model[m + i] = dres[i] * scale;
    gradAt(0.0, grad);
    std::memcpy(gradStart, grad, sizeof grad);
    znlpprojgrad(&s, 0, nullptr);
  }
  ~LsqLine() { current = nullptr; }

  void valueAt(double alpha, double* r) { resid(alpha, r, dres.data()); }
  double objective(double alpha, const double* r) const {
    if (fOverride) return fOverride(alpha);
    double f = 0;
    for (int i = 0; i < m; ++i) f += r[i] * r[i];
    return 0.5 * f;
  }
  void gradAt(double alpha, double* g) {
    std::vector<double> r(m), dr(m);
    resid(alpha, r.data(), dr.data());
    double d = 0;
    for (int i = 0; i < m; ++i) d += r[i] * dr[i];
    g[0] = d;
    g[1] = g[2] = 0.0;
  }
  static int32_t fun(NlpState* st) {
    LsqLine& L = *current;
    const double alpha = st->x[0];
    L.trials.push_back(alpha / L.scale);
    ++L.nf;
    if (L.failF && L.failF(alpha / L.scale)) {
      st->lastStatus = 1.0;
      return 0;
    }
    st->lastStatus = 0.0;
    L.valueAt(alpha, st->funcWork);
    st->f = L.objective(alpha, st->funcWork);
    return 0;
  }
  static int32_t grd(NlpState* st) {
    LsqLine& L = *current;
    ++L.ng;
    if (L.failG && L.failG(st->x[0] / L.scale)) {
      st->lastStatus = 1.0;
      return 0;
    }
    st->lastStatus = 0.0;
    L.gradAt(st->x[0], st->grad);
    return 0;
  }
  bool atStart() const { return x[0] == 0.0 && x[1] == 0.0 && x[2] == 0.0; }
};
LsqLine* LsqLine::current = nullptr;

// Quadratic residuals r_i(alpha) = c_i + d_i alpha + e_i alpha^2, m of them.
Resid quadratic(std::vector<double> c, std::vector<double> d, std::vector<double> e) {
  return [=](double a, double* r, double* dr) {
    for (size_t i = 0; i < c.size(); ++i) {
      r[i] = c[i] + a * (d[i] + a * e[i]);
      dr[i] = d[i] + 2 * a * e[i];
    }
  };
}

// Residuals of m = 1 to 20 that vanish together at alpha = 1.7 (scaled so
// that the model step is exact).
Resid common(int m) {
  std::vector<double> c(m), d(m), e(m);
  for (int i = 0; i < m; ++i) {
    const double w = 1.0 + 0.25 * i;
    // w (alpha - 1.7)(1 + 0.1 alpha): a quadratic in alpha.
    c[i] = -1.7 * w;
    d[i] = w * (1.0 - 0.17);
    e[i] = 0.1 * w;
  }
  return quadratic(c, d, e);
}

// ---- The Gauss-Newton search -------------------------------------------------------

// Exactly quadratic residuals: the curvature measured at the first trial
// is exact, so the model step hits the common zero; the search ends there
// after the first trial and the model step.
TEST(NlpLsGaunew, ExactQuadraticResiduals) {
  for (int m : {1, 2, 5, 20}) {
    SCOPED_TRACE(m);
    LsqLine L(m, 1.0, common(m));
    ASSERT_EQ(znlplsgaunew(&L.s), 0);
    EXPECT_NEAR(L.s.stepSize, 1.7, 1e-10);
    EXPECT_NEAR(L.s.f, 0.0, 1e-18);
    EXPECT_LE(L.nf, 3);
    EXPECT_EQ(L.ng, 0);
    EXPECT_NEAR(L.s.x[0], 1.7, 1e-10);
    // lsResid belongs to the accepted point, and so does block 1.
    for (int i = 0; i < m; ++i) {
      EXPECT_NEAR(L.s.funcWork[i], 0.0, 1e-9);
      EXPECT_EQ(L.s.funcWork[i], L.model[i]);
    }
  }
}

TEST(NlpLsGaunew, EdgeCases) {
  // Flat: no step, nothing evaluated.
  {
    LsqLine L(2, 1.0, quadratic({1, 2}, {0, 0}, {0, 0}));
    const double f = L.s.f;
    EXPECT_EQ(znlplsgaunew(&L.s), 0);
    EXPECT_EQ(L.s.stepSize, 0.0);
    EXPECT_EQ(L.nf, 0);
    EXPECT_TRUE(L.atStart());
    EXPECT_EQ(L.s.f, f);
  }
  // No room.
  {
    LsqLine L(1, 1.0, common(1));
    L.s.maxStep = 2.2250738585072014e-304;
    EXPECT_EQ(znlplsgaunew(&L.s), 0);
    EXPECT_EQ(L.s.stepSize, 0.0);
    EXPECT_EQ(L.nf, 0);
  }
  // Uphill: -1 before any evaluation.
  {
    LsqLine L(1, -1.0, common(1));
    EXPECT_EQ(znlplsgaunew(&L.s), -1);
    EXPECT_EQ(L.nf, 0);
    EXPECT_TRUE(L.atStart());
  }
  // The first trial failing: retried at a/4, a/16, ...; eleven failures
  // give -3.
  {
    LsqLine L(1, 1.0, common(1));
    L.failF = [](double) { return true; };
    EXPECT_EQ(znlplsgaunew(&L.s), -3);
    ASSERT_EQ(L.nf, 11);
    for (int k = 0; k < 11; ++k) EXPECT_EQ(L.trials[k], std::pow(0.25, k)) << k;
    EXPECT_TRUE(L.atStart());
    EXPECT_EQ(L.s.stepSize, 0.0);
  }
  // A first trial that is acceptable and whose model promises no large
  // gain is the result after one evaluation: residual linear in alpha with
  // its zero at the first trial.
  {
    LsqLine L(1, 1.0, quadratic({-1}, {1}, {0}));
    EXPECT_EQ(znlplsgaunew(&L.s), 0);
    EXPECT_EQ(L.nf, 1);
    EXPECT_EQ(L.s.stepSize, 1.0);
  }
  // A failing refinement trial: -11. The first trial 1 is acceptable and
  // the model step 4 promises much.
  {
    LsqLine L(1, 1.0, quadratic({-4}, {1}, {0}));
    L.failF = [](double a) { return a > 2; };
    EXPECT_EQ(znlplsgaunew(&L.s), -11);
    EXPECT_EQ(L.trials, std::vector<double>({1.0, 4.0}));
    EXPECT_TRUE(L.atStart());
    EXPECT_EQ(L.s.stepSize, 0.0);
    EXPECT_EQ(L.s.f, 4.5);  // left as the last evaluation left it
  }
  // A failing model step after an unacceptable first trial: -1. The
  // stand-in objective falls far less than the residuals' slope promises.
  {
    LsqLine L(1, 1.0, quadratic({-4}, {1}, {0}));
    L.fOverride = [](double a) { return 8.0 * (1.0 - 0.01 * a); };
    L.s.f = L.s.fPrev = 8.0;
    L.failF = [](double a) { return a > 2; };
    EXPECT_EQ(znlplsgaunew(&L.s), -1);
    EXPECT_EQ(L.trials, std::vector<double>({1.0, 4.0}));
    EXPECT_TRUE(L.atStart());
    EXPECT_EQ(L.s.f, 7.92);
  }
  // Backtracking from a bad model step needs only a plain decrease.
  {
    LsqLine L(1, 1.0, quadratic({-4}, {1}, {0}));
    L.fOverride = [](double a) { return a < 1.5 ? 8.0 - 1e-3 * a : 9.0; };
    L.s.f = L.s.fPrev = 8.0;
    EXPECT_EQ(znlplsgaunew(&L.s), 0);
    EXPECT_EQ(L.trials, std::vector<double>({1.0, 4.0, 1.0}));
    EXPECT_EQ(L.s.stepSize, 1.0);
    EXPECT_EQ(L.s.f, 8.0 - 1e-3);
  }
}

// Three points on a line: the parabola through them has no vertex, so the
// newest point stands instead of a step at the end of the range.
TEST(NlpLsGaunew, CollinearValuesKeepTheNewestPoint) {
  LsqLine L(1, 1.0, quadratic({-2}, {1}, {0}));
  // Stand-in objective exactly linear along the line; its start slope (from
  // the residuals) is -2, so the first trial at 1 is not acceptable.
  L.fOverride = [](double a) { return 1.0 - 0.375 * a; };
  L.s.f = L.s.fPrev = 1.0;
  ASSERT_EQ(znlplsgaunew(&L.s), 0);
  EXPECT_EQ(L.trials, std::vector<double>({1.0, 2.0}));
  EXPECT_EQ(L.s.stepSize, 2.0);
  EXPECT_EQ(L.s.f, 0.25);
}

// ---- The hybrid quasi-Newton search ------------------------------------------------------

TEST(NlpLsHyquan, ExactQuadraticResiduals) {
  for (int m : {1, 3, 20}) {
    SCOPED_TRACE(m);
    // A first trial of 4 decreases too little; the quartic model through it
    // is exact, so the second trial is the common zero.
    LsqLine L(m, 4.0, common(m));
    L.s.lsPrec = 0.01;
    ASSERT_EQ(znlplshyquan(&L.s), 0);
    ASSERT_GE(L.trials.size(), 2u);
    EXPECT_NEAR(L.trials[1] * 4.0, 1.7, 1e-10);
    EXPECT_NEAR(L.s.stepSize * 4.0, 1.7, 1e-10);
    EXPECT_EQ(L.nf, 2);
  }
}

TEST(NlpLsHyquan, EdgeCases) {
  // Small projected gradient: no search, state as on entry.
  {
    LsqLine L(1, 1.0, common(1));
    L.s.absGConv = 1e6;
    EXPECT_EQ(znlplshyquan(&L.s), 0);
    EXPECT_EQ(L.s.stepSize, 0.0);
    EXPECT_EQ(L.nf, 0);
    EXPECT_TRUE(L.atStart());
  }
  // Uphill: -1 and the restore.
  {
    LsqLine L(2, -1.0, common(2));
    EXPECT_EQ(znlplshyquan(&L.s), -1);
    EXPECT_EQ(L.nf, 0);
    EXPECT_TRUE(L.atStart());
  }
  // A failing trial: the next one is the midpoint of [aLo, a].
  {
    LsqLine L(1, 1.0, common(1));
    L.failF = [](double a) { return a > 0.9; };
    EXPECT_EQ(znlplshyquan(&L.s), 0);
    ASSERT_GE(L.trials.size(), 2u);
    EXPECT_EQ(L.trials[0], 1.0);
    EXPECT_EQ(L.trials[1], 0.5);
  }
  // Every evaluation failing: -3 with everything restored, the residuals
  // from block 1 and the gradient from gradStart.
  {
    LsqLine L(3, 1.0, common(3));
    L.failF = [](double) { return true; };
    const std::vector<double> start(L.res);
    const double g0 = L.grad[0], gmax0 = L.s.maxProjGrad;
    EXPECT_EQ(znlplshyquan(&L.s), -3);
    EXPECT_TRUE(L.atStart());
    EXPECT_EQ(L.s.f, L.s.fPrev);
    EXPECT_EQ(L.s.stepSize, 0.0);
    EXPECT_EQ(L.s.maxProjGrad, gmax0);
    EXPECT_EQ(L.grad[0], g0);
    EXPECT_EQ(L.res, start);
  }
  // A failing gradient after the decrease sufficed halves towards aLo too;
  // the best point, at 1, then fails again when the search finishes there.
  {
    LsqLine L(1, 1.0, common(1));
    L.failG = [](double a) { return a > 0.9; };
    EXPECT_EQ(znlplshyquan(&L.s), -1);
    EXPECT_TRUE(L.atStart());
    ASSERT_GE(L.trials.size(), 2u);
    EXPECT_EQ(L.trials[1], 0.5);
  }
  // The fifth search of a run that succeeds sets par2.
  {
    LsqLine L(1, 1.0, common(1));
    L.s.lsCount = 4;
    L.s.par2 = 0.5;
    L.s.par7 = kNaN;
    EXPECT_EQ(znlplshyquan(&L.s), 0);
    EXPECT_EQ(L.s.par2, 1.0);
  }
}

}  // namespace
