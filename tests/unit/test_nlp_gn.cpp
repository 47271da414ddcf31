// The Gauss-Newton kernels: the factor and rank of the Jacobian with held
// columns last against LAPACK's dgeqp3 (free block) and dgeqrf (the rest),
// the products with Q against dormqr, and the Newton step with second
// differences against the analytic Newton step of quadratic residuals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "nlp/nlpstate.h"
#include "nlp/techniques/lsq/znlpgaunew.h"
#include "nlp/techniques/lsq/znlpgnqr.h"
#include "platform/kernel/components.h"

extern "C" {
void dgeqp3_(const int* m, const int* n, double* a, const int* lda, int* jpvt, double* tau, double* work,
             const int* lwork, int* info);
void dgeqrf_(const int* m, const int* n, double* a, const int* lda, double* tau, double* work, const int* lwork,
             int* info);
void dormqr_(const char* side, const char* trans, const int* m, const int* n, const int* k, const double* a,
             const int* lda, const double* tau, double* c, const int* ldc, double* work, const int* lwork, int* info);
void dgesv_(const int* n, const int* nrhs, double* a, const int* lda, int* ipiv, double* b, const int* ldb,
            int* info);
}

namespace {

// Residuals of the test problems: r = J x - y, or quadratic ones
// r_i = 0.5 x'A_i x + b_i'x + c_i.
struct Problem {
  int m = 0, n = 0;
  std::vector<double> J, y;        // linear part (row-major m x n)
  std::vector<std::vector<double>> A;  // quadratic terms (n x n each), empty for linear
  void eval(const double* x, double* r) const {
    for (int i = 0; i < m; ++i) {
      double v = -y[i];
      for (int j = 0; j < n; ++j) v += J[i * n + j] * x[j];
      if (!A.empty()) {
        for (int j = 0; j < n; ++j) {
          for (int l = 0; l < n; ++l) v += 0.5 * x[j] * A[i][j * n + l] * x[l];
        }
      }
      r[i] = v;
    }
  }
};
const Problem* current = nullptr;

int32_t fun(NlpState* s) {
  current->eval(s->x, s->funcWork);
  double f = 0.0;
  for (int i = 0; i < s->m; ++i) f += s->funcWork[i] * s->funcWork[i];
  s->f = 0.5 * f;
  s->lastStatus = 0.0;
  s->nFun += 1;
  return 0;
}
// A Jacobian callback that fails: the kernel takes forward differences.
int32_t noJac(NlpState* s) {
  s->lastStatus = 1.0;
  return 1;
}

// The state and arrays of one kernel call.
struct Fixture {
  NlpState s{};
  GnStepState g{};
  std::vector<double> x, grad, r, res3, jac, tw, sc, w1, w4, w5, hess, lo, up;
  std::vector<int32_t> perm, flags;
  Fixture(const Problem& p, const std::vector<int32_t>& held) {
    current = &p;
    const int n = p.n, m = p.m;
    x.assign(n, 0.5);
    grad.assign(n, 0.0);
    r.assign(m, 0.0);
    res3.assign(3 * m, 0.0);
    jac.assign(static_cast<size_t>(m) * n, 0.0);
    tw.assign(n, 0.0);
    sc.assign(n, 1.0);
    w1.assign(n, 0.0);
    w4.assign(n, 0.0);
    w5.assign(n, 0.0);
    hess.assign(static_cast<size_t>(n) * (n + 1) / 2, 0.0);
    perm.assign(n, 0);
    flags = held;
    lo.assign(n, -1.7976931348623157e308);
    up.assign(n, 1.7976931348623157e308);
    s.n = n;
    s.m = m;
    s.nPacked = n * (n + 1) / 2;
    s.x = x.data();
    s.grad = grad.data();
    s.funcWork = r.data();
    s.funcWork2 = res3.data();
    s.hessStore2 = jac.data();
    s.techWork = tw.data();
    s.scaleVec = sc.data();
    s.pointWork1 = w1.data();
    s.pointWork4 = w4.data();
    s.pointWork5 = w5.data();
    s.hessStore = hess.data();
    s.intWork1 = perm.data();
    s.boundStatus = flags.data();
    s.lowerBound = lo.data();
    s.upperBound = up.data();
    s.par1 = 1e-8;
    s.cbFun = &fun;
    s.cbJac = &noJac;
    s.iteration = 1.0;
    for (int j = 0; j < n; ++j) {
      if (flags[j] != 0) s.activeCount2 += 1;
      // Held columns are fixed, so no release test changes the factor.
      if (flags[j] != 0) lo[j] = up[j] = x[j];
    }
    g.state = &s;
    g.kind = 1;
    g.released = -1;
    g.prevKind = g.prevKind2 = 1;
    fun(&s);
    g.fCur = s.f;
    // grad = J'r at x, as the Jacobian callback leaves it.
    for (int j = 0; j < n; ++j) {
      double v = 0.0;
      for (int i = 0; i < m; ++i) v += p.J[i * n + j] * r[i];
      grad[j] = v;
    }
  }
};

Problem randomLinear(std::mt19937_64& rng, int m, int n) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Problem p;
  p.m = m, p.n = n;
  p.J.resize(static_cast<size_t>(m) * n);
  p.y.resize(m);
  for (double& v : p.J) v = u(rng);
  for (double& v : p.y) v = u(rng);
  return p;
}

// Column-major copy of a row-major m x n block of columns cols.
std::vector<double> colMajor(const Problem& p, const std::vector<int>& cols) {
  std::vector<double> a(static_cast<size_t>(p.m) * cols.size());
  for (size_t c = 0; c < cols.size(); ++c) {
    for (int i = 0; i < p.m; ++i) a[c * p.m + i] = p.J[i * p.n + cols[c]];
  }
  return a;
}

TEST(NlpGn, FactorAndRankMatchLapackWithHeldColumnsLast) {
  std::mt19937_64 rng(11);
  for (int trial = 0; trial < 12; ++trial) {
    const int m = 9, n = 6;
    Problem p = randomLinear(rng, m, n);
    std::vector<int32_t> held(n, 0);
    held[1] = 2;
    held[4] = 2;
    // In half the trials two free columns are equal: rank nFree - 1.
    const bool deficient = trial % 2 == 1;
    if (deficient) {
      for (int i = 0; i < m; ++i) p.J[i * n + 3] = p.J[i * n + 0];
    }
    Fixture fx(p, held);
    int32_t rank = 0;
    double pred = 0.0, projRes = 0.0, gradNorm = 0.0;
    ASSERT_EQ(znlpgnstep(&fx.g, &rank, &pred, &projRes, &gradNorm), 0);
    const int nFree = 4;
    EXPECT_EQ(rank, deficient ? nFree - 1 : nFree);

    // LAPACK: the free block with pivoting, then Q' on the held columns
    // and an unpivoted QR of what is left below.
    std::vector<int> freeCols = {0, 2, 3, 5}, heldCols = {1, 4};
    std::vector<double> a = colMajor(p, freeCols);
    std::vector<int> jp(nFree, 0);
    std::vector<double> tau(nFree), work(512);
    int lwork = 512, info = 0, mm = m, nf = nFree, nh = 2;
    dgeqp3_(&mm, &nf, a.data(), &mm, jp.data(), tau.data(), work.data(), &lwork, &info);
    ASSERT_EQ(info, 0);
    std::vector<double> h = colMajor(p, heldCols);
    dormqr_("L", "T", &mm, &nh, &nf, a.data(), &mm, tau.data(), h.data(), &mm, work.data(), &lwork, &info);
    ASSERT_EQ(info, 0);
    int rest = m - nFree;
    std::vector<double> b(static_cast<size_t>(rest) * 2), tau2(2);
    for (int c = 0; c < 2; ++c) {
      for (int i = 0; i < rest; ++i) b[c * rest + i] = h[c * m + nFree + i];
    }
    dgeqrf_(&rest, &nh, b.data(), &rest, tau2.data(), work.data(), &lwork, &info);
    ASSERT_EQ(info, 0);
    // The reference R (upper n x n, column-major) and column order.
    std::vector<double> R(static_cast<size_t>(n) * n, 0.0);
    std::vector<int> order(n);
    for (int c = 0; c < nFree; ++c) {
      order[c] = freeCols[jp[c] - 1];
      for (int i = 0; i <= c; ++i) R[c * n + i] = a[c * m + i];
    }
    for (int c = 0; c < 2; ++c) {
      order[nFree + c] = heldCols[c];
      for (int i = 0; i < nFree; ++i) R[(nFree + c) * n + i] = h[c * m + i];
      for (int i = 0; i <= c; ++i) R[(nFree + c) * n + nFree + i] = b[c * rest + i];
    }
    if (deficient) {
      // Equal columns: the pivots agree up to the order of the two.
      EXPECT_NEAR(std::fabs(fx.tw[nFree - 1]), 0.0, 1e-6);
      continue;
    }
    for (int c = 0; c < n; ++c) EXPECT_EQ(fx.perm[c], order[c]) << "trial " << trial << " position " << c;
    for (int c = 0; c < n; ++c) {
      for (int i = 0; i <= c; ++i) {
        const double ours = i == c ? fx.tw[c] : fx.jac[i * n + c];
        EXPECT_NEAR(std::fabs(ours), std::fabs(R[c * n + i]), 1e-6) << "R(" << i << "," << c << ")";
      }
    }
  }
}

TEST(NlpGn, QProductsMatchDormqr) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int trial = 0; trial < 10; ++trial) {
    const int m = 7, n = 4;
    std::vector<double> A(m * n), y(m);
    for (double& v : A) v = u(rng);
    for (double& v : y) v = u(rng);
    std::vector<double> ours = A, rdiag(n), hv(n);
    ASSERT_EQ(znlpqrpivot(m, n, 0, n, 1, nullptr, 2.2250738585072014e-308, ours.data(), nullptr, rdiag.data(),
                          hv.data()),
              0);
    std::vector<double> a(m * n);
    for (int j = 0; j < n; ++j) {
      for (int i = 0; i < m; ++i) a[j * m + i] = A[i * n + j];
    }
    std::vector<double> tau(n), work(256);
    int mm = m, nn = n, one = 1, lwork = 256, info = 0;
    dgeqrf_(&mm, &nn, a.data(), &mm, tau.data(), work.data(), &lwork, &info);
    ASSERT_EQ(info, 0);
    for (int k = 1; k <= n; ++k) {
      // Q'y over the first k reflections.
      std::vector<double> qt = y, ref = y;
      EXPECT_EQ(znlpqrapply(3, m, k, 1, n, 1, ours.data(), qt.data(), nullptr, nullptr, nullptr, nullptr), 0);
      dormqr_("L", "T", &mm, &one, &k, a.data(), &mm, tau.data(), ref.data(), &mm, work.data(), &lwork, &info);
      for (int i = 0; i < m; ++i) EXPECT_NEAR(qt[i], ref[i], 1e-13);
      // Q y with y's entries from k on cleared first.
      std::vector<double> q = y, refq = y;
      for (int i = k; i < m; ++i) refq[i] = 0.0;
      EXPECT_EQ(znlpqrapply(4, m, k, 1, n, 1, ours.data(), q.data(), nullptr, nullptr, nullptr, nullptr), 0);
      dormqr_("L", "N", &mm, &one, &k, a.data(), &mm, tau.data(), refq.data(), &mm, work.data(), &lwork, &info);
      for (int i = 0; i < m; ++i) EXPECT_NEAR(q[i], refq[i], 1e-13);
    }
    // The diagonal of R agrees in sign as well.
    for (int j = 0; j < n; ++j) EXPECT_NEAR(rdiag[j], a[j * m + j], 1e-13);
  }
}

TEST(NlpGn, NewtonStepMatchesTheAnalyticNewtonStepOfQuadraticResiduals) {
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int trial = 0; trial < 6; ++trial) {
    const int m = 6, n = 3;
    Problem p = randomLinear(rng, m, n);
    // A well-conditioned model, so that the rounding of the second
    // differences stays small in the step.
    for (int j = 0; j < n; ++j) p.J[j * n + j] += 3.0;
    p.A.assign(m, std::vector<double>(n * n));
    for (int i = 0; i < m; ++i) {
      for (int j = 0; j < n; ++j) {
        for (int l = 0; l <= j; ++l) p.A[i][j * n + l] = p.A[i][l * n + j] = 0.3 * u(rng);
      }
    }
    Fixture fx(p, std::vector<int32_t>(n, 0));
    // The true Jacobian and gradient at x.
    std::vector<double> Jx(m * n);
    for (int i = 0; i < m; ++i) {
      for (int j = 0; j < n; ++j) {
        double v = p.J[i * n + j];
        for (int l = 0; l < n; ++l) v += p.A[i][j * n + l] * fx.x[l];
        Jx[i * n + j] = v;
      }
    }
    for (int j = 0; j < n; ++j) {
      double v = 0.0;
      for (int i = 0; i < m; ++i) v += Jx[i * n + j] * fx.r[i];
      fx.grad[j] = v;
    }
    int32_t rank = 0;
    double pred = 0.0, projRes = 0.0, gradNorm = 0.0;
    ASSERT_EQ(znlpgnstep(&fx.g, &rank, &pred, &projRes, &gradNorm), 0);
    fx.g.rank = rank;
    fx.g.kind = -2;
    fx.g.restart = 0;
    ASSERT_EQ(znlpgnstrategy(&fx.g), 0);
    EXPECT_EQ(fx.g.kind, -2);
    EXPECT_EQ(fx.s.ridge, 0.0);
    // (J'J + sum r_i A_i) d = -J'r.
    std::vector<double> H(n * n), d(n);
    for (int j = 0; j < n; ++j) {
      d[j] = -fx.grad[j];
      for (int l = 0; l < n; ++l) {
        double v = 0.0;
        for (int i = 0; i < m; ++i) v += Jx[i * n + j] * Jx[i * n + l] + fx.r[i] * p.A[i][j * n + l];
        H[l * n + j] = v;
      }
    }
    std::vector<int> ipiv(n);
    int nn = n, one = 1, info = 0;
    dgesv_(&nn, &one, H.data(), &nn, ipiv.data(), d.data(), &nn, &info);
    ASSERT_EQ(info, 0);
    for (int j = 0; j < n; ++j) EXPECT_NEAR(fx.w5[j], d[j], 1e-4 * (1.0 + std::fabs(d[j]))) << "trial " << trial;
  }
}

}  // namespace
