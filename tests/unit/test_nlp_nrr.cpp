// The ridged Newton-Raphson technique: its trial step against LAPACK's
// dposv, and its branches on stand-in evaluations (the Hessian that the
// technique sees is whatever the harness delivers, and the iteration
// callback records every report).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "nlp/nlpstate.h"
#include "nlp/techniques/newton/znlpnrridg.h"
#include "tests/unit/nlp_dense.h"

extern "C" void dposv_(const char* uplo, const int* n, const int* nrhs, double* a, const int* lda, double* b,
                       const int* ldb, int* info);

namespace {

using nlpdense::Mat;

// (H + ridge I)^-1 b through the tridiagonal form, for orders 1 to 60,
// with the work area of a larger problem (n > m: the off-diagonal moves
// across the region it came from) and of one of the same order.
TEST(NlpNrr, TrialStepSolvesTheRidgedSystem) {
  std::mt19937_64 rng(11);
  for (int m = 1; m <= 60; ++m) {
    for (int extra : {0, 3, m - 1}) {
      const int n = m + extra;
      std::vector<double> H = nlpdense::randomPacked(rng, m);
      const double ridge = 0.5 + m;  // the shifted matrix is positive definite
      std::vector<double> b = nlpdense::randomVec(rng, m), b0 = b, hq = H, dirFree(6 * n, -7.0), out(m);
      znlpnrrreduce(n, m, hq.data(), dirFree.data(), b.data());
      ASSERT_EQ(znlpnrrtrial(n, m, ridge, 1e-8, hq.data(), dirFree.data(), b.data(), out.data()), 0) << m;
      Mat a = nlpdense::unpack(H, m);
      for (int i = 0; i < m; ++i) a(i, i) += ridge;
      int info = 0, one = 1;
      std::vector<double> ref = b0;
      dposv_("U", &m, &one, a.v.data(), &m, ref.data(), &m, &info);
      ASSERT_EQ(info, 0);
      double big = 0.0;
      for (double v : ref) big = std::fmax(big, std::fabs(v));
      for (int i = 0; i < m; ++i) EXPECT_NEAR(out[i], ref[i], 1e-10 * big) << "m " << m << " n " << n;
    }
  }
}

struct Report {
  int32_t mode;
  double iteration, ridge, rho, f;
  std::vector<double> x;
};

struct Bench {
  static Bench* current;
  int n;
  NlpState s{};
  std::vector<double> point, tech, hess, fact, scale;
  std::function<double(const double*)> f;
  std::function<void(const double*, double*)> g;
  std::function<bool(int32_t, const double*, double*)> h;  // call number from 1, x, packed H; false fails
  int32_t hessCalls = 0, stopAfter = 3;
  std::vector<Report> reports;

  explicit Bench(std::vector<double> x0) : n(static_cast<int>(x0.size())) {
    current = this;
    const int P = n * (n + 1) / 2;
    point.assign(6 * n, 0.0);
    tech.assign(6 * n, 0.0);
    hess.assign(P, 0.0);
    fact.assign(P, 0.0);
    scale.assign(n, 1.0);
    s.n = n;
    s.nPacked = P;
    s.technique = TECH_NRRIDG;
    s.hessKind = HESS_PACKED;
    s.par1 = 1e-8;
    s.x = point.data();
    s.pointWork1 = point.data() + n;
    s.grad = point.data() + 2 * n;
    s.pointWork3 = point.data() + 3 * n;
    s.pointWork4 = point.data() + 4 * n;
    s.pointWork5 = point.data() + 5 * n;
    s.techWork = tech.data();
    s.hessStore = hess.data();
    s.hessStore2 = fact.data();
    s.scaleVec = scale.data();
    for (int i = 0; i < n; ++i) s.x[i] = x0[i];
    s.cbFun = [](NlpState* st) {
      st->f = current->f(st->x);
      st->nFun += 1;
      st->lastStatus = std::isfinite(st->f) ? 0.0 : 1.0;
      return 0;
    };
    s.cbGrd = [](NlpState* st) {
      current->g(st->x, st->grad);
      st->lastStatus = 0.0;
      return 0;
    };
    s.cbHes = [](NlpState* st) {
      current->g(st->x, st->grad);
      const bool ok = current->h(++current->hessCalls, st->x, st->hessStore);
      st->lastStatus = ok ? 0.0 : 1.0;
      return ok ? 0 : -1;
    };
    s.cbIter = [](NlpState* st, int32_t mode) {
      Bench& r = *current;
      r.reports.push_back({mode, st->iteration, st->ridge, st->rho, st->f, std::vector<double>(st->x, st->x + r.n)});
      if (mode < 0) return mode;
      return mode == 1 && st->iteration >= r.stopAfter ? 1 : 0;
    };
  }
  int32_t go() { return znlpnrridg(&s); }
  std::vector<Report> iterations() const {
    std::vector<Report> out;
    for (const Report& r : reports)
      if (r.mode == 1) out.push_back(r);
    return out;
  }
};
Bench* Bench::current = nullptr;

// f = x'Ax/2 - c'x with a constant packed A.
void quadratic(Bench& r, std::vector<double> A, std::vector<double> c) {
  const int n = r.n;
  auto grad = [A, c, n](const double* x, double* g) {
    Mat a = nlpdense::unpack(A, n);
    for (int i = 0; i < n; ++i) {
      g[i] = -c[i];
      for (int j = 0; j < n; ++j) g[i] += a(i, j) * x[j];
    }
  };
  r.g = grad;
  r.f = [grad, c, n](const double* x) {
    std::vector<double> g(n);
    grad(x, g.data());
    double v = 0.0;
    for (int i = 0; i < n; ++i) v += 0.5 * x[i] * (g[i] + c[i]) - c[i] * x[i];
    return v;
  };
  r.h = [A](int32_t, const double*, double* H) {
    for (size_t k = 0; k < A.size(); ++k) H[k] = A[k];
    return true;
  };
}

TEST(NlpNrr, RidgeStaysZeroWhileNoTrialNeedsARaise) {
  // A positive definite quadratic: the first step is the Newton step to
  // the minimum, whatever the ratio.
  Bench r({3.0, -1.0, 2.0});
  quadratic(r, {4, 1, 3, 0, 1, 2}, {1, 2, 3});
  r.stopAfter = 2;
  r.go();
  const auto it = r.iterations();
  ASSERT_EQ(it.size(), 2u);
  for (const Report& rep : it) EXPECT_EQ(rep.ridge, 0.0);
  std::vector<double> g(3);
  r.g(it[0].x.data(), g.data());
  for (double v : g) EXPECT_NEAR(v, 0.0, 1e-12);
  EXPECT_EQ(r.reports.front().mode, 10);
}

TEST(NlpNrr, IndefiniteHessianRaisesTheRidgeByFour) {
  // T = diag(2, -1): ridges 0, 0.03125, 0.125, 0.5 fail the factor, 2 is
  // the first that passes.
  Bench r({1.0, 0.5});
  r.f = [](const double* x) { return x[0] * x[0] - 0.5 * x[1] * x[1] + x[1] * x[1] * x[1] * x[1]; };
  r.g = [](const double* x, double* g) {
    g[0] = 2.0 * x[0];
    g[1] = -x[1] + 4.0 * x[1] * x[1] * x[1];
  };
  r.h = [](int32_t, const double*, double* H) {
    H[0] = 2.0;
    H[1] = 0.0;
    H[2] = -1.0;
    return true;
  };
  r.stopAfter = 1;
  r.go();
  const auto it = r.iterations();
  ASSERT_EQ(it.size(), 1u);
  EXPECT_EQ(it[0].ridge, 2.0);
  EXPECT_LT(it[0].f, r.f(std::vector<double>{1.0, 0.5}.data()));
}

TEST(NlpNrr, RidgeOverflowInTheFirstIterationEnds) {
  // No ridge below 1.8e298 makes -1e300 I positive definite: the end with
  // -5 after the restart's first iteration, from the start point.
  Bench r({1.0, 2.0});
  r.f = [](const double* x) { return x[0] * x[0] + x[1] * x[1]; };
  r.g = [](const double* x, double* g) {
    g[0] = 2.0 * x[0];
    g[1] = 2.0 * x[1];
  };
  r.h = [](int32_t, const double*, double* H) {
    H[0] = H[2] = -1e300;
    H[1] = 0.0;
    return true;
  };
  EXPECT_EQ(r.go(), -5);
  EXPECT_EQ(r.reports.back().mode, -5);
  EXPECT_EQ(r.reports.back().x, (std::vector<double>{1.0, 2.0}));
  EXPECT_TRUE(r.iterations().empty());
}

TEST(NlpNrr, ARiseIsNeverAccepted) {
  // A Hessian a thousand times too small: the Newton step overshoots and
  // the ridge grows until the objective falls.
  Bench r({1.0, 1.0});
  r.f = [](const double* x) { return x[0] * x[0] + x[1] * x[1]; };
  r.g = [](const double* x, double* g) {
    g[0] = 2.0 * x[0];
    g[1] = 2.0 * x[1];
  };
  r.h = [](int32_t, const double*, double* H) {
    H[0] = H[2] = 2e-3;
    H[1] = 0.0;
    return true;
  };
  r.stopAfter = 3;
  r.go();
  const auto it = r.iterations();
  ASSERT_EQ(it.size(), 3u);
  double prev = 2.0;
  for (const Report& rep : it) {
    EXPECT_LT(rep.f, prev);
    EXPECT_GT(rep.ridge, 0.0);
    prev = rep.f;
  }
}

TEST(NlpNrr, NegligibleChangeClosesTheBracketAtZero) {
  // f below 1e-14: every change is negligible, the Newton step of the
  // quartic overshoots along the directional derivative, and the bracket
  // [0, 0] collapses.
  Bench r({1e-4, 2e-4});
  r.f = [](const double* x) { return std::pow(x[0], 4) + std::pow(x[1], 4); };
  r.g = [](const double* x, double* g) {
    g[0] = 4.0 * std::pow(x[0], 3);
    g[1] = 4.0 * std::pow(x[1], 3);
  };
  r.h = [](int32_t, const double* x, double* H) {
    H[0] = 12.0 * x[0] * x[0];
    H[1] = 0.0;
    H[2] = 12.0 * x[1] * x[1];
    return true;
  };
  EXPECT_EQ(r.go(), -5);
  EXPECT_TRUE(r.iterations().empty());
}

TEST(NlpNrr, FailedHessianAtAnAcceptedPointKeepsTheReflections) {
  // The Hessian evaluation at the first accepted point scribbles over the
  // Hessian storage and fails: the raised-ridge trial from the start must
  // still be (H + ridge I)^-1 times the negative gradient.
  const std::vector<double> A = {4, 1, 3, 0.5, 1, 2, 0.25, 0.5, 1, 5};
  const std::vector<double> c = {1, 2, 3, 4};
  const std::vector<double> x0 = {3.0, -1.0, 2.0, 1.0};
  Bench r(x0);
  quadratic(r, A, c);
  r.h = [A](int32_t call, const double*, double* H) {
    if (call == 2) {
      for (size_t k = 0; k < A.size(); ++k) H[k] = 1e3 * (k + 1.0);
      return false;
    }
    for (size_t k = 0; k < A.size(); ++k) H[k] = A[k];
    return true;
  };
  r.stopAfter = 1;
  r.go();
  const auto it = r.iterations();
  ASSERT_EQ(it.size(), 1u);
  EXPECT_EQ(it[0].ridge, 0.03125);
  Mat a = nlpdense::unpack(A, 4);
  std::vector<double> step(4);
  r.g(x0.data(), step.data());
  for (int i = 0; i < 4; ++i) {
    a(i, i) += 0.03125;
    step[i] = -step[i];
  }
  int info = 0, one = 1, n = 4;
  dposv_("U", &n, &one, a.v.data(), &n, step.data(), &n, &info);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(it[0].x[i], x0[i] + step[i], 1e-12);
}

TEST(NlpNrr, LoweredRidgeFallsBelowTheFloor) {
  // On |x|^2 with the exact Hessian a ridge r gives the ratio
  // 2(1 + r)/(2 + r): between 1 and 2, so each report quarters the ridge.
  // Below the floor 0.03125 it becomes 0 and the floor shrinks tenfold:
  // the next raise starts at 0.003125.
  Bench r({1e3, 1e3});
  r.f = [](const double* x) { return x[0] * x[0] + x[1] * x[1]; };
  r.g = [](const double* x, double* g) {
    g[0] = 2.0 * x[0];
    g[1] = 2.0 * x[1];
  };
  // Indefinite at the start (8 is the first ridge that passes) and at the
  // seventh point by a little.
  r.h = [](int32_t call, const double*, double* H) {
    H[1] = 0.0;
    H[0] = 2.0;
    H[2] = call == 1 ? -3.0 : call == 7 ? -1e-4 : 2.0;
    return true;
  };
  r.stopAfter = 7;
  r.go();
  const auto it = r.iterations();
  ASSERT_EQ(it.size(), 7u);
  const double ridges[] = {8.0, 2.0, 0.5, 0.125, 0.03125, 0.0, 0.003125};
  for (int k = 0; k < 7; ++k) EXPECT_DOUBLE_EQ(it[k].ridge, ridges[k]) << "iteration " << k + 1;
}

}  // namespace
