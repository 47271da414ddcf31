// The kernels of the least-squares techniques: the shifted tridiagonal
// factor against LAPACK's dpttrf and its shift sequence, the
// Levenberg-Marquardt step against dense solves of (J'J + lambda I) p = -g
// on random Jacobians and radii and against MINPACK's lmpar (the C library
// loaded at run time), and the quasi-Newton start matrix and directions.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <random>
#include <vector>

#include "nlp/hessian/nlphessops.h"
#include "nlp/hessian/zpackupd.h"
#include "nlp/hessian/znlphin.h"
#include "nlp/nlpstate.h"
#include "nlp/support/zsymfact.h"
#include "nlp/techniques/lsq/znlphyquan.h"
#include "nlp/techniques/lsq/znlplevmar.h"
#include "nlp_actstate.h"
#include "platform/kernel/components.h"

extern "C" {
void dpttrf_(const int* n, double* d, double* e, int* info);
void dgesv_(const int* n, const int* nrhs, double* a, const int* lda, int* ipiv, double* b, const int* ldb,
            int* info);
}

namespace {

constexpr double kTol = 1.110223024625157e-14;

class NlpLm : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = zhostblock;
    zhostblock = hkHostBlock();
  }
  void TearDown() override { zhostblock = saved_; }

 private:
  HostBlock* saved_ = nullptr;
};

// L L' = T + mu I rebuilt from the factor, against T + mu I.
double factorResidual(const std::vector<double>& d, const std::vector<double>& e, double mu,
                      const std::vector<double>& l, const std::vector<double>& s) {
  double worst = 0.0;
  const size_t k = d.size();
  for (size_t i = 0; i < k; ++i) {
    const double diag = l[i] * l[i] + (i > 0 ? s[i] * s[i] : 0.0);
    worst = std::fmax(worst, std::fabs(diag - (d[i] + mu)));
    if (i > 0) worst = std::fmax(worst, std::fabs(s[i] * l[i - 1] - e[i]));
  }
  return worst;
}

TEST_F(NlpLm, TridiagonalFactorMatchesDpttrfAndShiftsByFours) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int trial = 0; trial < 20; ++trial) {
    const int k = 1 + trial % 7;
    std::vector<double> d(k), e(k, 0.0);
    for (int i = 0; i < k; ++i) d[i] = 3.0 + u(rng);
    for (int i = 1; i < k; ++i) e[i] = u(rng);
    std::vector<double> l(k), s(k), d0 = d;
    // Diagonally dominant: no shift, and the factor is dpttrf's.
    EXPECT_EQ(znlptridchol(k, kTol, d.data(), e.data(), l.data(), s.data()), 0.0);
    std::vector<double> ld = d0, le(e.begin() + 1, e.end());
    le.push_back(0.0);
    int info = 0;
    dpttrf_(&k, ld.data(), le.data(), &info);
    ASSERT_EQ(info, 0);
    for (int i = 0; i < k; ++i) {
      EXPECT_NEAR(l[i], std::sqrt(ld[i]), 1e-14 * std::sqrt(ld[i]));
      if (i > 0) {
        EXPECT_NEAR(s[i], le[i - 1] * l[i - 1], 1e-14);
      }
    }
    EXPECT_EQ(s[0], 0.0);
  }

  // Indefinite: the shift is the first of tol, 4 tol, 16 tol, ... that
  // works, the factor is that of T + mu I, and mu / 4 does not work.
  for (int trial = 0; trial < 20; ++trial) {
    const int k = 2 + trial % 6;
    std::vector<double> d(k), e(k, 0.0);
    for (int i = 0; i < k; ++i) d[i] = 0.5 * u(rng);
    for (int i = 1; i < k; ++i) e[i] = u(rng);
    const std::vector<double> dIn = d;
    std::vector<double> l(k), s(k);
    const double mu = znlptridchol(k, kTol, d.data(), e.data(), l.data(), s.data());
    ASSERT_GT(mu, 0.0);
    double largest = d[0];
    for (int i = 1; i < k; ++i) largest = std::fmax(largest, std::fmax(std::fabs(d[i]), std::fabs(e[i])));
    const double tol = kTol * (largest < 1.0 ? largest : 1.0);
    const double steps = std::log(mu / tol) / std::log(4.0);
    EXPECT_NEAR(steps, std::round(steps), 1e-9);
    EXPECT_EQ(d[0], std::fmax(dIn[0], 0.0));
    EXPECT_LT(factorResidual(d, e, mu, l, s), 1e-12 * (1.0 + mu));
    if (mu > tol) {
      std::vector<double> ld(k), le(k, 0.0);
      for (int i = 0; i < k; ++i) ld[i] = d[i] + mu / 4.0;
      for (int i = 1; i < k; ++i) le[i - 1] = e[i];
      int info = 0;
      dpttrf_(&k, ld.data(), le.data(), &info);
      bool small = info != 0;
      for (int i = 0; i < k && !small; ++i) small = ld[i] <= tol;
      EXPECT_TRUE(small) << "trial " << trial;
    }
  }

  // A zero matrix: tol leaves a zero pivot at tol, so 4 tol; a NaN first
  // value counts as 0.
  std::vector<double> d = {std::nan(""), 0.0, 0.0}, e = {0.0, 0.0, 0.0}, l(3), s(3);
  EXPECT_EQ(znlptridchol(3, kTol, d.data(), e.data(), l.data(), s.data()), 4.0 * kTol);
  EXPECT_EQ(d[0], 0.0);
}

// The Levenberg-Marquardt step of the model J'J, g = J'r with unit
// scaling, set up as the model routine leaves it.
struct LmFixture {
  int n;
  NlpState s{};
  std::vector<double> hess, work, gradStart, direction, grad, x;
  std::vector<double> H0, b0;

  LmFixture(std::mt19937_64& rng, int n_, int m) : n(n_) {
    std::normal_distribution<double> g(0.0, 1.0);
    std::vector<double> J(static_cast<size_t>(m) * n), r(m);
    for (double& v : J) v = g(rng);
    for (double& v : r) v = g(rng);
    hess.assign(static_cast<size_t>(n) * (n + 1) / 2, 0.0);
    b0.assign(n, 0.0);
    for (int i = 0; i < n; ++i) {
      for (int k = 0; k < m; ++k) b0[i] -= J[k * n + i] * r[k];
      for (int j = 0; j <= i; ++j) {
        double sum = 0.0;
        for (int k = 0; k < m; ++k) sum += J[k * n + i] * J[k * n + j];
        hess[i * (i + 1) / 2 + j] = sum;
      }
    }
    H0 = hess;
    work.assign(7 * static_cast<size_t>(n), 0.0);
    gradStart = b0;
    direction.assign(n, 0.0);
    grad.assign(n, 0.0);
    x.assign(n, 0.0);
    s.n = n;
    s.nPacked = n * (n + 1) / 2;
    s.technique = TECH_LEVMAR;
    s.hessStore = hess.data();
    s.techWork = work.data();
    s.gradStart = gradStart.data();
    s.direction = direction.data();
    s.grad = grad.data();
    s.x = x.data();
    zfactsing(n, s.hessStore, s.techWork);
    for (int i = 0; i < n; ++i) work[n + i] = work[2 * n + i];
    znlppackupd(0, n, s.hessStore, s.gradStart);
  }

  // (H0 + lambda I)^-1 b0, densely.
  std::vector<double> solve(double lambda) const {
    std::vector<double> a(static_cast<size_t>(n) * n), b = b0;
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) a[i * n + j] = H0[i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i];
      a[i * n + i] += lambda;
    }
    std::vector<int> piv(n);
    int one = 1, info = 0;
    dgesv_(&n, &one, a.data(), &n, piv.data(), b.data(), &n, &info);
    return b;
  }
};

double norm(const std::vector<double>& v) {
  double s = 0.0;
  for (double x : v) s += x * x;
  return std::sqrt(s);
}

TEST_F(NlpLm, StepSolvesTheShiftedModelWithinTheRadius) {
  std::mt19937_64 rng(11);
  int searched = 0;
  for (int trial = 0; trial < 40; ++trial) {
    const int n = 2 + trial % 5;
    LmFixture f(rng, n, n + 3);
    const double gn = norm(f.solve(0.0));
    // Radii from far inside to beyond the Gauss-Newton step.
    const double delta = gn * std::pow(10.0, -3.0 + 0.1 * (trial % 40));
    f.s.radius = delta;
    double q = 0.0, gnNorm = 0.0;
    ASSERT_EQ(znlplmstep(&f.s, norm(f.b0), &q, &gnNorm), 0) << "trial " << trial;
    EXPECT_NEAR(gnNorm, gn, 1e-9 * gn);
    EXPECT_EQ(f.s.ridge, 0.0);
    const std::vector<double> p(f.direction.begin(), f.direction.end());
    const std::vector<double> ref = f.solve(f.s.lambda);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(p[i], ref[i], 1e-8 * (1.0 + norm(ref))) << "trial " << trial;
    if (gn <= 1.1 * delta) {
      EXPECT_EQ(f.s.lambda, 0.0);
    } else {
      ++searched;
      EXPECT_GT(f.s.lambda, 0.0);
      EXPECT_GE(norm(p), 0.9 * delta * (1 - 1e-12));
      EXPECT_LE(norm(p), 1.1 * delta * (1 + 1e-12));
    }
    // q^2 = b'z at the final lambda, and the model decrease of the
    // Gauss-Newton step is g'H^-1 g.
    double bz = 0.0, gd = 0.0;
    const std::vector<double> z0 = f.solve(0.0);
    for (int i = 0; i < n; ++i) bz += f.b0[i] * ref[i], gd += f.b0[i] * z0[i];
    EXPECT_NEAR(q * q, bz, 1e-9 * bz);
    EXPECT_NEAR(f.s.lmMeasure, gd, 1e-9 * gd);
  }
  EXPECT_GT(searched, 10);
}

// MINPACK's QR factor and Levenberg-Marquardt parameter, from the C library.
struct Minpack {
  using Qrfac = void (*)(int m, int n, double* a, int lda, int pivot, int* ipvt, int lipvt, double* rdiag,
                         double* acnorm, double* wa);
  using Lmpar = void (*)(int n, double* r, int ldr, const int* ipvt, const double* diag, const double* qtb,
                         double delta, double* par, double* x, double* sdiag, double* wa1, double* wa2);
  void* lib = nullptr;
  Qrfac qrfac = nullptr;
  Lmpar lmpar = nullptr;
  Minpack() {
    for (const char* name : {"libcminpack.so.1", "libcminpack.so"}) {
      if ((lib = dlopen(name, RTLD_NOW | RTLD_LOCAL)) != nullptr) break;
    }
    if (lib == nullptr) return;
    qrfac = reinterpret_cast<Qrfac>(dlsym(lib, "qrfac"));
    lmpar = reinterpret_cast<Lmpar>(dlsym(lib, "lmpar"));
  }
  ~Minpack() {
    if (lib != nullptr) dlclose(lib);
  }
  // lmpar's parameter for min |J x - r| within |x| <= delta (unit scaling),
  // J m x n by rows, from the pivoted QR factor as MINPACK's driver makes it.
  double parameter(const std::vector<double>& J, const std::vector<double>& r, int m, int n, double delta) const {
    std::vector<double> a(static_cast<size_t>(m) * n), rdiag(n), acnorm(n), wa(m), qtf(n), diag(n, 1.0), x(n),
        sdiag(n), wa1(n), wa2(n), wa4 = r;
    for (int i = 0; i < m; ++i) {
      for (int j = 0; j < n; ++j) a[i + static_cast<size_t>(j) * m] = J[static_cast<size_t>(i) * n + j];
    }
    std::vector<int> ipvt(n);
    qrfac(m, n, a.data(), m, 1, ipvt.data(), n, rdiag.data(), acnorm.data(), wa.data());
    for (int j = 0; j < n; ++j) {
      double* col = a.data() + static_cast<size_t>(j) * m;
      if (col[j] != 0.0) {
        double sum = 0.0;
        for (int i = j; i < m; ++i) sum += col[i] * wa4[i];
        const double temp = -sum / col[j];
        for (int i = j; i < m; ++i) wa4[i] += col[i] * temp;
      }
      col[j] = rdiag[j];
      qtf[j] = wa4[j];
    }
    double par = 0.0;
    lmpar(n, a.data(), m, ipvt.data(), diag.data(), qtf.data(), delta, &par, x.data(), sdiag.data(), wa1.data(),
          wa2.data());
    return par;
  }
};

// Beside MINPACK's lmpar on random J and radii: both safeguarded Newton
// iterations stop in the band 0.9 Delta <= |p| <= 1.1 Delta, by different
// safeguards, so the two parameters lie in the same interval of lambda
// that the band makes (bisection on the dense solve, |p(lambda)| falling),
// not at the same point.
TEST_F(NlpLm, StepParameterInTheBandOfMinpackLmpar) {
  const Minpack mp;
  if (mp.qrfac == nullptr || mp.lmpar == nullptr) GTEST_SKIP() << "libcminpack is not installed";
  std::mt19937_64 rng(23);
  int searched = 0;
  for (int trial = 0; trial < 60; ++trial) {
    const int n = 2 + trial % 7, m = n + 1 + trial % 4;
    // The fixture draws J (m x n by rows), then r, from the generator.
    std::mt19937_64 copy = rng;
    std::normal_distribution<double> g(0.0, 1.0);
    std::vector<double> J(static_cast<size_t>(m) * n), r(m);
    for (double& v : J) v = g(copy);
    for (double& v : r) v = g(copy);
    LmFixture f(rng, n, m);
    const double gn = norm(f.solve(0.0));
    const double delta = gn * std::pow(10.0, -3.0 + 0.05 * trial);
    f.s.radius = delta;
    double q = 0.0, gnNorm = 0.0;
    ASSERT_EQ(znlplmstep(&f.s, norm(f.b0), &q, &gnNorm), 0) << "trial " << trial;
    const double par = mp.parameter(J, r, m, n, delta);
    if (gn <= 1.1 * delta) {
      EXPECT_EQ(par, 0.0);
      EXPECT_EQ(f.s.lambda, 0.0);
      continue;
    }
    ++searched;
    // lambda where |p| = c Delta.
    const auto at = [&](double c) {
      double lo = 0.0, hi = 1.0;
      while (norm(f.solve(hi)) > c * delta) hi *= 2.0;
      for (int it = 0; it < 200; ++it) {
        const double mid = 0.5 * (lo + hi);
        (norm(f.solve(mid)) > c * delta ? lo : hi) = mid;
      }
      return 0.5 * (lo + hi);
    };
    const double lo = at(1.1), hi = at(0.9);
    EXPECT_GE(par, lo * (1 - 1e-8)) << "trial " << trial;
    EXPECT_LE(par, hi * (1 + 1e-8)) << "trial " << trial;
    EXPECT_GE(f.s.lambda, lo * (1 - 1e-8)) << "trial " << trial;
    EXPECT_LE(f.s.lambda, hi * (1 + 1e-8)) << "trial " << trial;
  }
  EXPECT_GT(searched, 30);
}

TEST_F(NlpLm, DiagonalModelStepSolvesTheShiftedDiagonal) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> u(0.1, 4.0), g(-1.0, 1.0);
  int searched = 0;
  for (int trial = 0; trial < 30; ++trial) {
    const int n = 1 + trial % 6;
    std::vector<double> d(n), b(n), work(7 * static_cast<size_t>(n), 0.0), dir(n), hess(n), grad(n), x(n);
    for (int i = 0; i < n; ++i) d[i] = u(rng), b[i] = g(rng);
    // One zero curvature: the minimal shift is the scaled tolerance.
    if (trial % 5 == 0) d[0] = 0.0;
    NlpState s{};
    s.n = n;
    s.technique = TECH_LEVMAR;
    s.hessKind = HESS_DIAG;
    s.hessStore = hess.data();
    s.techWork = work.data();
    for (int i = 0; i < n; ++i) work[i] = d[i];
    std::vector<double> b0 = b;
    s.gradStart = b.data();
    s.direction = dir.data();
    s.grad = grad.data();
    s.x = x.data();
    double gn = 0.0, bnorm = 0.0;
    for (int i = 0; i < n; ++i) {
      const double di = d[i] > 0.0 ? d[i] : 1.0;
      gn += (b0[i] / di) * (b0[i] / di);
      bnorm += b0[i] * b0[i];
    }
    gn = std::sqrt(gn);
    s.radius = gn * std::pow(10.0, -2.0 + 0.1 * trial);
    double q = 0.0, gnNorm = 0.0;
    ASSERT_EQ(znlplmstep(&s, std::sqrt(bnorm), &q, &gnNorm), 0) << trial;
    const double mu = s.ridge;
    EXPECT_EQ(mu > 0.0, trial % 5 == 0) << trial;
    double pn = 0.0;
    for (int i = 0; i < n; ++i) {
      // (d_i + lambda) p_i = b_i; the minimal shift stands in for a zero
      // curvature.
      if (s.lambda == mu) {
        const double l2 = d[i] <= 0.0 ? mu : d[i] + mu;
        EXPECT_NEAR(dir[i], b0[i] / l2, 1e-12 * (1.0 + std::fabs(b0[i] / l2))) << trial;
      } else if (d[i] > 0.0) {
        EXPECT_NEAR(dir[i], b0[i] / (d[i] + s.lambda), 1e-9 * (1.0 + std::fabs(dir[i]))) << trial;
      }
      pn += dir[i] * dir[i];
    }
    pn = std::sqrt(pn);
    if (s.lambda != mu) {
      ++searched;
      EXPECT_GE(pn, 0.9 * s.radius * (1 - 1e-12)) << trial;
      EXPECT_LE(pn, 1.1 * s.radius * (1 + 1e-12)) << trial;
    }
  }
  EXPECT_GT(searched, 5);
}

// A state for the start matrix: n = 3, no constraints.
struct HinState {
  NlpState s{};
  std::vector<double> grad = {0, 0, 0}, H = std::vector<double>(6, 0.0), scale = {1, 1, 1};
  HinState() {
    s.n = 3;
    s.nPacked = 6;
    s.grad = grad.data();
    s.scaleVec = scale.data();
    s.par10 = std::nan("");
    s.par1 = 1e-8;
  }
  std::vector<double> diag() const { return {H[0], H[2], H[5]}; }
};

TEST_F(NlpLm, StartMatrixTable) {
  struct Case {
    const char* what;
    std::vector<double> grad;
    double par10, ridge;
    double want;
  } cases[] = {
      {"zero gradient: the floor 0.01", {0, 0, 0}, std::nan(""), 0.0, 0.01},
      {"zero gradient plus ridge", {0, 0, 0}, std::nan(""), 0.5, 0.51},
      {"a large gradient: the cap 100", {1000, 0, -3}, std::nan(""), 0.0, 100.0},
      {"0.2 times the largest gradient", {-20, 1, 3}, std::nan(""), 0.0, 4.0},
      {"par10 given", {1000, 0, 0}, 2.5, 0.25, 2.75},
  };
  for (const Case& c : cases) {
    HinState h;
    h.grad = c.grad;
    h.s.par10 = c.par10;
    h.s.ridge = c.ridge;
    h.H.assign(6, 7.0);
    EXPECT_EQ(ZNLPHIN(&h.s, 1, 0, 0, 1, h.H.data()), 0) << c.what;
    for (double v : h.diag()) EXPECT_DOUBLE_EQ(v, c.want) << c.what;
    EXPECT_EQ(h.H[1] + h.H[3] + h.H[4], 0.0) << c.what;
  }

  // A given matrix gets the ridge on its diagonal, and none without it.
  HinState g;
  g.H = {4, 1, 5, 0, 2, 6};
  const std::vector<double> given = g.H;
  EXPECT_EQ(ZNLPHIN(&g.s, 1, 1, 0, 1, g.H.data()), 0);
  EXPECT_EQ(g.H, given);
  g.s.ridge = 1.0;
  EXPECT_EQ(ZNLPHIN(&g.s, 1, 1, 0, 1, g.H.data()), 0);
  EXPECT_EQ(g.diag(), (std::vector<double>{5, 6, 7}));

  // Form 2 of the default diagonal: its square roots; form 0: inverses, and
  // 1 for a zero diagonal value (par10 = -ridge).
  HinState c2;
  c2.s.par10 = 4.0;
  ZNLPHIN(&c2.s, 1, 0, 0, 2, c2.H.data());
  EXPECT_EQ(ZNLPHIN(&c2.s, 2, 0, 0, 2, c2.H.data()), 0);
  EXPECT_EQ(c2.diag(), (std::vector<double>{2, 2, 2}));
  HinState c0;
  c0.s.par10 = 4.0;
  ZNLPHIN(&c0.s, 1, 0, 0, 0, c0.H.data());
  EXPECT_EQ(ZNLPHIN(&c0.s, 2, 0, 0, 0, c0.H.data()), 0);
  EXPECT_EQ(c0.diag(), (std::vector<double>{0.25, 0.25, 0.25}));
  HinState z;
  z.s.par10 = -0.5;
  z.s.ridge = 0.5;
  ZNLPHIN(&z.s, 1, 0, 0, 0, z.H.data());
  EXPECT_EQ(ZNLPHIN(&z.s, 2, 0, 0, 0, z.H.data()), 1);

  // A given matrix that is not positive definite does not factor.
  HinState bad;
  bad.H = {1, 2, 1, 0, 0, 1};
  EXPECT_NE(ZNLPHIN(&bad.s, 2, 1, 0, 2, bad.H.data()), 0);
}

void expectNear(const std::vector<double>& got, const std::vector<double>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-15) << i;
}

TEST_F(NlpLm, QuasiNewtonDirectionFallsBackToSteepestDescent) {
  HinState h;
  h.grad = {1, -2, 4};
  std::vector<double> d(3), out(3);
  // Factor of diag(1, 2, 4) (Cholesky): the direction -H^-1 g.
  h.H = {1, 0, std::sqrt(2.0), 0, 0, 2};
  EXPECT_EQ(znlpqnstep(&h.s, 1, 0, HCASE_CHOL, 3, d.data(), out.data(), h.H.data()), 0);
  expectNear(out, {-1, 1, -1});
  // A singular factor: -5 and -g.
  h.H = {1, 0, 0, 0, 0, 2};
  EXPECT_EQ(znlpqnstep(&h.s, 1, 0, HCASE_CHOL, 3, d.data(), out.data(), h.H.data()), -5);
  expectNear(out, {-1, 2, -4});
  // Mode 0 is steepest descent; a negative mode multiplies by the inverse.
  EXPECT_EQ(znlpqnstep(&h.s, 0, 0, HCASE_CHOL, 3, d.data(), out.data(), h.H.data()), 0);
  expectNear(out, {-1, 2, -4});
  h.H = {2, 0, 0.5, 0, 0, 1};
  EXPECT_EQ(znlpqnstep(&h.s, -1, 0, HCASE_CHOL, 3, d.data(), out.data(), h.H.data()), 0);
  expectNear(out, {-2, 1, -4});
}

}  // namespace

namespace {

// A two-parameter least-squares problem run through the technique with
// callbacks of its own: r = (x1 - 1, 5, x2 - 2), whose residual at the
// optimum is orthogonal to the Jacobian, so that near it the model
// predicts no relative decrease. Away from the start point the objective
// is made worse by `penalty`.
struct LmRun {
  static LmRun* on;
  NlpState s{};
  std::vector<double> block = std::vector<double>(6 * 2, 0.0), tech = std::vector<double>(14, 0.0),
                      hess = std::vector<double>(3, 0.0), scale = {1, 1};
  std::vector<double> x0;
  double penalty = 0.0;
  std::vector<int32_t> modes;
  std::vector<std::vector<double>> xs;
  std::vector<double> fs;
  int32_t answerAt1 = 2;  // the monitor's answer after an iteration
  int32_t restarts = 0;   // answers of 100 before it

  explicit LmRun(std::vector<double> start) : x0(start) {
    on = this;
    s.n = 2;
    s.nPacked = 3;
    s.m = 3;
    s.technique = TECH_LEVMAR;
    s.lsqFlag = 1;
    s.x = block.data();
    s.grad = block.data() + 2;
    s.pointWork3 = block.data() + 4;
    s.pointWork4 = block.data() + 6;
    s.pointWork5 = block.data() + 8;
    s.pointWork1 = block.data() + 10;
    s.techWork = tech.data();
    s.hessStore = hess.data();
    s.scaleVec = scale.data();
    s.scaling = 1;
    s.par2 = 1.0;
    s.techLimit = 40.0;
    s.gConv = 1e-8;
    s.fDecrease = std::nan("");
    s.x[0] = start[0];
    s.x[1] = start[1];
    s.cbFun = &fun;
    s.cbGrd = &hes;
    s.cbHes = &hes;
    s.cbIter = &iter;
  }
  static int32_t fun(NlpState* st) {
    const double* x = st->x;
    const double r0 = x[0] - 1.0, r2 = x[1] - 2.0;
    st->f = 0.5 * (r0 * r0 + 25.0 + r2 * r2);
    if (x[0] != on->x0[0] || x[1] != on->x0[1]) st->f += on->penalty;
    st->lastStatus = 0.0;
    return 0;
  }
  static int32_t hes(NlpState* st) {
    st->grad[0] = st->x[0] - 1.0;
    st->grad[1] = st->x[1] - 2.0;
    st->hessStore[0] = 1.0;
    st->hessStore[1] = 0.0;
    st->hessStore[2] = 1.0;
    st->lastStatus = 0.0;
    return 0;
  }
  static int32_t iter(NlpState* st, int32_t mode) {
    on->modes.push_back(mode);
    on->xs.push_back({st->x[0], st->x[1]});
    on->fs.push_back(st->f);
    if (mode != 1) return 0;
    if (on->restarts > 0) {
      --on->restarts;
      return 100;
    }
    return on->answerAt1;
  }
};
LmRun* LmRun::on = nullptr;

TEST_F(NlpLm, NoPredictedDecreaseKeepsTheBetterStartPoint) {
  // Nothing is predicted (the relative model decrease is about 1e-30) and
  // the trial is worse: the iteration reports xPrev and fPrev.
  LmRun r({1.0 + 1e-14, 2.0 - 1e-14});
  r.penalty = 1e-10;
  EXPECT_EQ(znlplevmar(&r.s), 2);
  ASSERT_EQ(r.modes, (std::vector<int32_t>{10, 1}));
  EXPECT_EQ(r.xs[1], r.x0);
  EXPECT_EQ(r.fs[1], r.fs[0]);
  EXPECT_EQ(r.s.iteration, 1.0);
}

TEST_F(NlpLm, StartReportOnceAcrossRestarts) {
  // Two restarts asked by the monitor: one start call, three iterations,
  // and the restarts counted.
  LmRun r({-3.0, 5.0});
  r.restarts = 2;
  EXPECT_EQ(znlplevmar(&r.s), 2);
  EXPECT_EQ(r.modes, (std::vector<int32_t>{10, 1, 1, 1}));
  EXPECT_EQ(r.s.nRestart, 2);
  EXPECT_EQ(r.s.iteration, 3.0);
  // A linear model: the first step reaches the optimum.
  EXPECT_NEAR(r.xs[1][0], 1.0, 1e-12);
  EXPECT_NEAR(r.xs[1][1], 2.0, 1e-12);
}

}  // namespace

namespace {

// The technique on a problem of its own with the Hessian model kept as the
// diagonal (HESS_DIAG) or packed: the model callback writes the diagonal
// of J'J, or the packed J'J, and the monitor records each point and stops
// once f is below 1e-24 (3) or after 500 iterations (-8).
struct LmModelRun {
  static LmModelRun* on;
  using Resid = void (*)(const double* x, double* r, double* jac);  // jac m x n by rows
  int32_t n, m;
  Resid resid;
  NlpState s{};
  std::vector<double> block, tech, hess, scale;
  std::vector<std::vector<double>> xs;
  std::vector<double> fs;

  LmModelRun(int32_t n_, int32_t m_, Resid r, const std::vector<double>& x0, bool diag, int32_t scaling)
      : n(n_), m(m_), resid(r) {
    on = this;
    block.assign(6 * static_cast<size_t>(n), 0.0);
    tech.assign(7 * static_cast<size_t>(n), 0.0);
    hess.assign(diag ? n : n * (n + 1) / 2, 0.0);
    scale.assign(n, 1.0);
    s.n = n;
    s.nPacked = n * (n + 1) / 2;
    s.m = m;
    s.technique = TECH_LEVMAR;
    s.lsqFlag = 1;
    s.hessKind = diag ? HESS_DIAG : HESS_PACKED;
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
    s.techLimit = 40.0;
    s.gConv = 1e-8;
    s.fDecrease = std::nan("");
    for (int32_t i = 0; i < n; ++i) s.x[i] = x0[i];
    s.cbFun = &fun;
    s.cbGrd = &model;
    s.cbHes = &model;
    s.cbIter = &iter;
  }
  static int32_t fun(NlpState* st) {
    std::vector<double> r(on->m), jac(static_cast<size_t>(on->m) * on->n);
    on->resid(st->x, r.data(), jac.data());
    double f = 0.0;
    for (double v : r) f += v * v;
    st->f = 0.5 * f;
    st->lastStatus = 0.0;
    return 0;
  }
  // The gradient J'r and the model J'J (its diagonal with HESS_DIAG).
  static int32_t model(NlpState* st) {
    const int32_t n = on->n, m = on->m;
    std::vector<double> r(m), jac(static_cast<size_t>(m) * n);
    on->resid(st->x, r.data(), jac.data());
    const auto J = [&](int32_t i, int32_t j) { return jac[static_cast<size_t>(i) * n + j]; };
    for (int32_t j = 0; j < n; ++j) {
      double g = 0.0;
      for (int32_t i = 0; i < m; ++i) g += J(i, j) * r[i];
      st->grad[j] = g;
      for (int32_t l = 0; l <= j; ++l) {
        double h = 0.0;
        for (int32_t i = 0; i < m; ++i) h += J(i, j) * J(i, l);
        if (st->hessKind == HESS_DIAG) {
          if (l == j) st->hessStore[j] = h;
        } else {
          st->hessStore[j * (j + 1) / 2 + l] = h;
        }
      }
    }
    st->lastStatus = 0.0;
    return 0;
  }
  static int32_t iter(NlpState* st, int32_t mode) {
    on->xs.emplace_back(st->x, st->x + on->n);
    on->fs.push_back(st->f);
    if (mode < 0) return mode;
    if (mode == 1 && st->f < 1e-24) return 3;
    if (mode == 1 && st->iteration >= 500) return -8;
    return 0;
  }
};
LmModelRun* LmModelRun::on = nullptr;

// Each residual depends on one parameter, so J'J is diagonal.
void separable(const double* x, double* r, double* jac) {
  r[0] = x[0] * x[0] - 4.0;
  r[1] = std::exp(x[1]) - 3.0;
  r[2] = std::atan(x[2]) - 0.5;
  for (int k = 0; k < 9; ++k) jac[k] = 0.0;
  jac[0] = 2.0 * x[0];
  jac[4] = std::exp(x[1]);
  jac[8] = 1.0 / (1.0 + x[2] * x[2]);
}

void rosenbrock(const double* x, double* r, double* jac) {
  r[0] = 10.0 * (x[1] - x[0] * x[0]);
  r[1] = 1.0 - x[0];
  jac[0] = -20.0 * x[0];
  jac[1] = 10.0;
  jac[2] = -1.0;
  jac[3] = 0.0;
}

TEST_F(NlpLm, DiagonalModelRunsLikeThePackedOneWhenJtJIsDiagonal) {
  // With a diagonal J'J both models are the same matrix: the two runs
  // visit the same points and reach the root, under each scaling rule.
  for (int32_t sc = 0; sc <= 3; ++sc) {
    SCOPED_TRACE(sc);
    LmModelRun d(3, 3, &separable, {3.0, 2.0, -1.0}, true, sc);
    EXPECT_EQ(znlplevmar(&d.s), 3);
    std::vector<std::vector<double>> dx = d.xs;
    LmModelRun p(3, 3, &separable, {3.0, 2.0, -1.0}, false, sc);
    EXPECT_EQ(znlplevmar(&p.s), 3);
    ASSERT_EQ(dx.size(), p.xs.size());
    for (size_t k = 0; k < dx.size(); ++k) {
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(dx[k][j], p.xs[k][j], 1e-12 * (1.0 + std::fabs(p.xs[k][j]))) << k;
    }
    EXPECT_NEAR(dx.back()[0], 2.0, 1e-12);
    EXPECT_NEAR(dx.back()[1], std::log(3.0), 1e-12);
    EXPECT_NEAR(dx.back()[2], std::tan(0.5), 1e-12);
  }
}

TEST_F(NlpLm, DiagonalModelOfRosenbrockDescendsAlongTheValley) {
  // The diagonal of J'J leaves out the coupling of the two parameters:
  // the steps are those of a scaled trust region on the gradient. f never
  // rises between reports, and the point creeps along the curved valley
  // towards (1, 1) as steepest descent does; the packed model reaches it.
  LmModelRun d(2, 2, &rosenbrock, {-1.2, 1.0}, true, 1);
  EXPECT_EQ(znlplevmar(&d.s), -8);
  for (size_t k = 1; k < d.fs.size(); ++k) EXPECT_LE(d.fs[k], d.fs[k - 1]) << k;
  const std::vector<double>& x = d.xs.back();
  EXPECT_GT(x[0], 0.5);
  EXPECT_LT(x[0], 1.0);
  EXPECT_NEAR(x[1], x[0] * x[0], 0.05);
  EXPECT_LT(d.fs.back(), 0.1);
  LmModelRun p(2, 2, &rosenbrock, {-1.2, 1.0}, false, 1);
  EXPECT_EQ(znlplevmar(&p.s), 3);
  EXPECT_NEAR(p.xs.back()[0], 1.0, 1e-10);
  EXPECT_NEAR(p.xs.back()[1], 1.0, 1e-10);
}

}  // namespace

namespace {

// Linear rows that no point satisfies (x1 + x2 >= 2 and x1 + x2 <= 1),
// handed to the technique itself, whose set-up finds the start point
// infeasible and runs the feasible-point finder: it fails, and the
// technique reports -6 to the monitor before any iteration, with the
// start point restored.
struct FinderRun {
  static FinderRun* on;
  ActState a{2};
  std::vector<double> tech = std::vector<double>(14, 0.0), B = std::vector<double>(3, 0.0),
                      res = std::vector<double>(6, 0.0);
  std::vector<int32_t> modes;
  explicit FinderRun(int32_t technique) {
    on = this;
    a.rows({{1, 1}, {-1, -1}}, {2, -1}, 0);
    a.list.assign(16, -1);
    a.prevList.assign(16, -1);
    a.x = {0.25, -0.5};
    a.plug();
    NlpState& s = a.s;
    s.technique = technique;
    s.nConstraints = 2 + 4;
    s.m = 2;
    s.lsqFlag = 1;
    s.techWork = tech.data();
    s.hessStore2 = B.data();
    s.funcWork2 = res.data();
    s.par2 = 1.0;
    s.techLimit = 40.0;
    s.fDecrease = std::nan("");
    s.cbFun = &fun;
    s.cbGrd = &hes;
    s.cbHes = &hes;
    s.cbIter = &iter;
  }
  // r = (x1 - 3, x2 - 3).
  static int32_t fun(NlpState* st) {
    st->f = 0.5 * ((st->x[0] - 3) * (st->x[0] - 3) + (st->x[1] - 3) * (st->x[1] - 3));
    st->lastStatus = 0.0;
    return 0;
  }
  static int32_t hes(NlpState* st) {
    st->grad[0] = st->x[0] - 3;
    st->grad[1] = st->x[1] - 3;
    st->hessStore[0] = 1.0;
    st->hessStore[1] = 0.0;
    st->hessStore[2] = 1.0;
    st->lastStatus = 0.0;
    return 0;
  }
  static int32_t iter(NlpState*, int32_t mode) {
    on->modes.push_back(mode);
    return mode < 0 ? mode : 0;
  }
};
FinderRun* FinderRun::on = nullptr;

TEST(NlpLsqFinder, AFinderFailureAtTheStartEndsWithMinusSix) {
  const struct {
    const char* name;
    int32_t technique;
    int32_t (*run)(NlpState*);
  } cases[] = {{"LEVMAR", TECH_LEVMAR, &znlplevmar}, {"HYQUAN", TECH_HYQUAN, &znlphyquan}};
  for (const auto& c : cases) {
    FinderRun r(c.technique);
    EXPECT_EQ(c.run(&r.a.s), -6) << c.name;
    EXPECT_EQ(r.modes, (std::vector<int32_t>{-6})) << c.name;
    EXPECT_EQ(r.a.x, (std::vector<double>{0.25, -0.5})) << c.name;
    EXPECT_EQ(r.a.s.iteration, 0.0) << c.name;
  }
}

}  // namespace
