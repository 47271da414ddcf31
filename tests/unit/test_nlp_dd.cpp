// The double-dogleg step against an independent construction of the
// double-dogleg point: the scaled Cauchy point, the Newton point shortened
// by eta, and the point of radius delta on the segment between them, for
// random SPD H, gradients, scales and radii over all four cases.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "nlp/hessian/znlpqnupd.h"
#include "nlp/nlpstate.h"
#include "nlp/techniques/newton/znlpdbldog.h"

extern "C" void dgesv_(const int* n, const int* nrhs, double* a, const int* lda, int* ipiv, double* b, const int* ldb,
                       int* info);

namespace {

double dot(const std::vector<double>& a, const std::vector<double>& b) {
  double s = 0.0;
  for (size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

TEST(NlpDd, DoglegStepIsTheDoubleDoglegPoint) {
  std::mt19937_64 rng(17);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  int cases[4] = {0, 0, 0, 0};
  for (int trial = 0; trial < 400; ++trial) {
    const int k = 2 + trial % 4;
    // H = B B' + 0.1 I, g and D random.
    std::vector<double> B(k * k), H(k * k), g(k), d(k);
    for (double& v : B) v = u(rng);
    for (int i = 0; i < k; ++i) {
      for (int j = 0; j < k; ++j) {
        double v = i == j ? 0.1 : 0.0;
        for (int l = 0; l < k; ++l) v += B[i * k + l] * B[j * k + l];
        H[i * k + j] = v;
      }
      g[i] = u(rng);
      d[i] = std::exp(u(rng));
    }
    auto Hv = [&](const std::vector<double>& v) {
      std::vector<double> out(k, 0.0);
      for (int i = 0; i < k; ++i) {
        for (int j = 0; j < k; ++j) out[i] += H[i * k + j] * v[j];
      }
      return out;
    };
    auto scaledNorm = [&](const std::vector<double>& v) {
      double s = 0.0;
      for (int i = 0; i < k; ++i) s += d[i] * v[i] * d[i] * v[i];
      return std::sqrt(s);
    };
    // Newton direction w1 = H^-1 g and w3 = D^-2 g.
    std::vector<double> w1 = g, Hc = H, w3(k);
    std::vector<int> ipiv(k);
    int kk = k, one = 1, info = 0;
    dgesv_(&kk, &one, Hc.data(), &kk, ipiv.data(), w1.data(), &kk, &info);
    ASSERT_EQ(info, 0);
    for (int i = 0; i < k; ++i) w3[i] = g[i] / (d[i] * d[i]);
    const double P = dot(g, w1);
    const double N = scaledNorm(w1);
    std::vector<double> dg(k);
    for (int i = 0; i < k; ++i) dg[i] = g[i] / d[i];
    const double a = std::sqrt(dot(dg, dg));
    const double b = std::sqrt(dot(w3, Hv(w3)));

    NlpState s{};
    DogContext c{};
    c.state = &s;
    c.newtonLength = N;
    c.newtonReduction = P / 2.0;
    c.scaledGradNorm = a;
    c.curvNorm = b;
    // Radii spread around the Cauchy and Newton lengths.
    const double Lc = a * a * a / (b * b);
    const double pick[4] = {1.5 * N, 0.5 * (std::fmin(Lc, N) + N), 0.5 * Lc, 0.3 * (Lc + N)};
    const double delta = pick[trial % 4] * std::exp(0.3 * u(rng));
    std::vector<double> step(k);
    znlpdogstep(&c, k, delta, w1.data(), w3.data(), step.data());

    // The independent point.
    std::vector<double> sn(k), sc(k), want(k);
    for (int i = 0; i < k; ++i) {
      sn[i] = -w1[i];
      sc[i] = -(a * a / (b * b)) * w3[i];
    }
    const double eta = 0.2 + 0.8 * (a * a * a * a) / (b * b * P);
    int which = 0;
    if (N <= delta) {
      want = sn;
      which = 0;
    } else if (eta * N <= delta) {
      for (int i = 0; i < k; ++i) want[i] = (delta / N) * sn[i];
      which = 1;
    } else if (Lc >= delta) {
      for (int i = 0; i < k; ++i) want[i] = (delta / Lc) * sc[i];
      which = 3;
    } else {
      // ||D (sc + mu (eta sn - sc))|| = delta, mu in [0, 1].
      std::vector<double> e(k);
      for (int i = 0; i < k; ++i) e[i] = eta * sn[i] - sc[i];
      double qa = 0, qb = 0, qc = -delta * delta;
      for (int i = 0; i < k; ++i) {
        qa += d[i] * d[i] * e[i] * e[i];
        qb += 2.0 * d[i] * d[i] * sc[i] * e[i];
        qc += d[i] * d[i] * sc[i] * sc[i];
      }
      const double mu = (-qb + std::sqrt(qb * qb - 4.0 * qa * qc)) / (2.0 * qa);
      ASSERT_GE(mu, 0.0);
      ASSERT_LE(mu, 1.0);
      for (int i = 0; i < k; ++i) want[i] = sc[i] + mu * e[i];
      which = 2;
      EXPECT_NEAR(s.lambda, 2.0 - mu, 1e-10);
    }
    cases[which] += 1;
    for (int i = 0; i < k; ++i) EXPECT_NEAR(step[i], want[i], 1e-10 * (1.0 + std::fabs(want[i]))) << "trial " << trial;
    // The case by lambda, the length, g's and the predicted reduction.
    const bool inRange = which == 0   ? s.lambda == 0.0
                         : which == 1 ? s.lambda > 0.0 && s.lambda <= 1.0
                         : which == 2 ? s.lambda > 1.0 && s.lambda < 2.0
                                      : s.lambda >= 2.0;
    EXPECT_TRUE(inRange) << "case " << which << " lambda " << s.lambda;
    EXPECT_NEAR(c.stepLength, which == 0 ? N : delta, 1e-10 * delta);
    const double gs = dot(g, want);
    EXPECT_NEAR(c.gradStep, gs, 1e-10 * (1.0 + std::fabs(gs)));
    const double predicted = -gs - 0.5 * dot(want, Hv(want));
    EXPECT_NEAR(s.slope, predicted, 1e-10 * (1.0 + std::fabs(predicted)));
  }
  for (int w = 0; w < 4; ++w) EXPECT_GT(cases[w], 10) << "case " << w;
}

}  // namespace

namespace {

// The technique on f = sum_i exp(x_i) - c_i x_i, whose Hessian is
// diagonal, with the start matrix from the Hessian callback: kept as its n
// diagonal values (HESS_DIAG) or packed. The monitor records each point
// and stops once the gradient is below 1e-7 (3) or after 200 iterations
// (-8).
struct DogRun {
  static DogRun* on;
  static constexpr int32_t n = 3;
  const double c[n] = {2.0, 3.0, 0.5};
  NlpState s{};
  std::vector<double> block = std::vector<double>(6 * n, 0.0), tech = std::vector<double>(5 * n, 0.0),
                      hess = std::vector<double>(n * (n + 1) / 2, 0.0), scale = std::vector<double>(n, 1.0);
  std::vector<std::vector<double>> xs;

  DogRun(bool diag, int32_t scaling) {
    on = this;
    s.n = n;
    s.nPacked = n * (n + 1) / 2;
    s.technique = TECH_DBLDOG;
    s.hessKind = diag ? HESS_DIAG : HESS_PACKED;
    s.wantHessian = 1;
    s.x = block.data();
    s.grad = block.data() + n;
    s.pointWork3 = block.data() + 2 * n;
    s.pointWork4 = block.data() + 3 * n;
    s.pointWork5 = block.data() + 4 * n;
    s.pointWork1 = block.data() + 5 * n;
    s.techWork = tech.data();
    s.hessStore = hess.data();
    s.scaleVec = scale.data();
    s.scaling = scaling;
    s.par2 = 1.0;
    s.techLimit = 0.0;
    s.fDecrease = std::nan("");
    s.update = 1;
    s.updateFn = znlpqnupdinstall(1);
    s.cbFun = &fun;
    s.cbGrd = &grd;
    s.cbHes = &hes;
    s.cbIter = &iter;
  }
  static int32_t fun(NlpState* st) {
    double f = 0.0;
    for (int i = 0; i < n; ++i) f += std::exp(st->x[i]) - on->c[i] * st->x[i];
    st->f = f;
    st->lastStatus = 0.0;
    return 0;
  }
  static int32_t grd(NlpState* st) {
    for (int i = 0; i < n; ++i) st->grad[i] = std::exp(st->x[i]) - on->c[i];
    st->lastStatus = 0.0;
    return 0;
  }
  static int32_t hes(NlpState* st) {
    grd(st);
    for (int i = 0; i < n; ++i) {
      if (st->hessKind == HESS_DIAG) {
        st->hessStore[i] = std::exp(st->x[i]);
      } else {
        for (int j = 0; j <= i; ++j) st->hessStore[i * (i + 1) / 2 + j] = i == j ? std::exp(st->x[i]) : 0.0;
      }
    }
    return 0;
  }
  static int32_t iter(NlpState* st, int32_t mode) {
    on->xs.emplace_back(st->x, st->x + n);
    if (mode < 0) return mode;
    double g = 0.0;
    for (int i = 0; i < n; ++i) g = std::fmax(g, std::fabs(st->grad[i]));
    if (mode == 1 && g < 1e-7) return 3;
    if (mode == 1 && st->iteration >= 200) return -8;
    return 0;
  }
};
DogRun* DogRun::on = nullptr;

TEST(NlpDd, StartMatrixFromDiagonalHessianStorageMatchesThePackedOne) {
  // The n diagonal values are spread onto the packed diagonal before the
  // start matrix is built: both runs visit the same points, under each
  // scaling rule, and reach x_i = log c_i.
  for (int32_t sc = 0; sc <= 3; ++sc) {
    SCOPED_TRACE(sc);
    DogRun d(true, sc);
    EXPECT_EQ(znlpdbldog(&d.s), 3);
    const std::vector<std::vector<double>> dx = d.xs;
    DogRun p(false, sc);
    EXPECT_EQ(znlpdbldog(&p.s), 3);
    ASSERT_EQ(dx.size(), p.xs.size());
    for (size_t k = 0; k < dx.size(); ++k) {
      for (int j = 0; j < DogRun::n; ++j) EXPECT_EQ(dx[k][j], p.xs[k][j]) << k;
    }
    for (int j = 0; j < DogRun::n; ++j) EXPECT_NEAR(dx.back()[j], std::log(p.c[j]), 1e-7);
  }
}

}  // namespace
