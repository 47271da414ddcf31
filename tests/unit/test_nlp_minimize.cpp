// The small active-set minimizer on problems whose answers the test finds
// on its own: convex quadratics under box bounds (every active set tried)
// and under equality and inequality rows (their KKT system), and the
// minimizer's edge cases.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "nlp/support/zminimize.h"

extern "C" void dgesv_(const int* n, const int* nrhs, double* a, const int* lda, int* ipiv, double* b, const int* ldb,
                       int* info);

namespace {

constexpr double kBig = 1.7976931348623157e308;

int64_t tri(int64_t m) { return m * (m + 1) / 2; }

// f = 1/2 x'Qx + c'x with a constant model matrix.
struct Quadratic {
  int n;
  std::vector<double> Q;  // full n x n
  std::vector<double> c;
  std::vector<double> H, g, reduced, x0, x, area, lower, upper, A, b;
  std::vector<int32_t> active;
  MinWork w{};
  MinControl ctl{};
  int objectives = 0, updates = 0, tests = 0, releases = 0;
  std::vector<int32_t> nactAtTest;
  int forcedRelease = -1;
  double value(const double* p) const {
    double f = 0;
    for (int i = 0; i < n; ++i) {
      f += c[i] * p[i];
      for (int j = 0; j < n; ++j) f += 0.5 * p[i] * Q[i * n + j] * p[j];
    }
    return f;
  }
  Quadratic(int order, std::vector<double> q, std::vector<double> lin) : n(order), Q(std::move(q)), c(std::move(lin)) {
    H.assign(tri(n), 0);
    for (int r = 0; r < n; ++r) {
      for (int k = 0; k <= r; ++k) H[tri(r) + k] = Q[r * n + k];
    }
    g.assign(n, 0);
    reduced.assign(n, 0);
    x0.assign(n, 0);
    x.assign(n, 0);
    lower.assign(n, -kBig);
    upper.assign(n, kBig);
    area.assign(4 * static_cast<size_t>(n) * n + 64 * n + 64, 0);
    active.assign(n + 8, 0);
    ctl.n = n;
    ctl.boundsform = 1;
    ctl.setdefaults = 1;
  }
  void wire() {
    w.area = area.data();
    w.H = H.data();
    w.g = g.data();
    w.reduced = reduced.data();
    w.x0 = x0.data();
    w.x = x.data();
    w.lower = lower.data();
    w.upper = upper.data();
    w.A = A.empty() ? nullptr : A.data();
    w.b = b.empty() ? nullptr : b.data();
    w.active = ctl.boundsform != 0 ? active.data() : nullptr;
  }
  static double objective(void* p) {
    auto* q = static_cast<Quadratic*>(p);
    ++q->objectives;
    return q->value(q->x.data());
  }
  static void update(void* p) {
    auto* q = static_cast<Quadratic*>(p);
    ++q->updates;
    for (int i = 0; i < q->n; ++i) {
      double s = q->c[i];
      for (int j = 0; j < q->n; ++j) s += q->Q[i * q->n + j] * q->x[j];
      q->g[i] = s;
    }
  }
  // Bounds: converged when the free gradient vanishes and every active
  // bound holds the gradient the right way; else release the worst.
  static int32_t testBounds(void* p) {
    auto* q = static_cast<Quadratic*>(p);
    ++q->tests;
    q->nactAtTest.push_back(q->ctl.nact);
    if (q->forcedRelease >= 0) {
      int32_t v = q->forcedRelease;
      q->forcedRelease = -1;
      ++q->releases;
      return -1 - v;
    }
    double worstFree = 0;
    int32_t release = -1;
    double worstSign = 1e-10;
    for (int i = 0; i < q->n; ++i) {
      if (q->w.free[i] != 0.0) {
        worstFree = std::fmax(worstFree, std::fabs(q->g[i]));
        continue;
      }
      bool atLower = q->x[i] <= q->lower[i] + 1e-12;
      double wrong = atLower ? -q->g[i] : q->g[i];
      if (wrong > worstSign) {
        worstSign = wrong;
        release = i;
      }
    }
    if (worstFree > 1e-9) return 1;
    if (release >= 0) {
      ++q->releases;
      return -1 - release;
    }
    return 0;
  }
  // Linear rows: converged when g lies in the span of the active rows with
  // inequality multipliers of the right sign.
  static int32_t testRows(void* p) {
    auto* q = static_cast<Quadratic*>(p);
    ++q->tests;
    const int k = q->ctl.nact;
    const int n = q->n;
    std::vector<double> M(static_cast<size_t>(k) * k), r(k);
    for (int i = 0; i < k; ++i) {
      for (int j = 0; j < k; ++j) {
        double s = 0;
        for (int t = 0; t < n; ++t) s += q->A[i * n + t] * q->A[j * n + t];
        M[i + j * k] = s;
      }
      double s = 0;
      for (int t = 0; t < n; ++t) s += q->A[i * n + t] * q->g[t];
      r[i] = s;
    }
    if (k > 0) {
      std::vector<int> piv(k);
      int one = 1, info = 0;
      dgesv_(&k, &one, M.data(), &k, piv.data(), r.data(), &k, &info);
    }
    double resid = 0;
    for (int t = 0; t < n; ++t) {
      double s = q->g[t];
      for (int i = 0; i < k; ++i) s -= r[i] * q->A[i * n + t];
      resid = std::fmax(resid, std::fabs(s));
    }
    if (resid > 1e-9) return 1;
    for (int i = q->ctl.meq; i < k; ++i) {
      if (r[i] < -1e-10) {
        ++q->releases;
        return -1 - i;
      }
    }
    return 0;
  }
  static int32_t testDone(void* p) {
    ++static_cast<Quadratic*>(p)->tests;
    return 0;
  }
  int32_t run(double* damping, MinTestFn test = &testBounds) {
    wire();
    return zminimize(this, &w, &ctl, damping, &objective, &update, test);
  }
};

// The box minimum found by trying every active set: each variable free,
// at its lower or at its upper bound.
std::vector<double> boxByEnumeration(const Quadratic& q, double* best) {
  const int n = q.n;
  std::vector<double> answer;
  *best = kBig;
  int total = 1;
  for (int i = 0; i < n; ++i) total *= 3;
  for (int code = 0; code < total; ++code) {
    std::vector<int> kind(n);
    std::vector<double> x(n, 0);
    std::vector<int> freeIdx;
    for (int i = 0, c = code; i < n; ++i, c /= 3) {
      kind[i] = c % 3;
      if (kind[i] == 1) x[i] = q.lower[i];
      if (kind[i] == 2) x[i] = q.upper[i];
      if (kind[i] == 0) freeIdx.push_back(i);
    }
    int m = static_cast<int>(freeIdx.size());
    if (m > 0) {
      std::vector<double> M(static_cast<size_t>(m) * m), r(m);
      for (int a = 0; a < m; ++a) {
        double s = -q.c[freeIdx[a]];
        for (int j = 0; j < n; ++j) {
          if (kind[j] != 0) s -= q.Q[freeIdx[a] * n + j] * x[j];
        }
        r[a] = s;
        for (int b2 = 0; b2 < m; ++b2) M[a + b2 * m] = q.Q[freeIdx[a] * n + freeIdx[b2]];
      }
      std::vector<int> piv(m);
      int one = 1, info = 0;
      dgesv_(&m, &one, M.data(), &m, piv.data(), r.data(), &m, &info);
      for (int a = 0; a < m; ++a) x[freeIdx[a]] = r[a];
    }
    bool feasible = true;
    for (int i = 0; i < n; ++i) feasible = feasible && x[i] >= q.lower[i] - 1e-12 && x[i] <= q.upper[i] + 1e-12;
    if (!feasible) continue;
    double f = q.value(x.data());
    if (f < *best) {
      *best = f;
      answer = x;
    }
  }
  return answer;
}

TEST(NlpMinimize, ConvexQuadraticsUnderBoxBounds) {
  std::mt19937_64 rng(31);
  std::normal_distribution<double> g;
  int releases = 0;
  for (int trial = 0; trial < 40; ++trial) {
    SCOPED_TRACE(trial);
    const int n = 2 + trial % 4;
    std::vector<double> B(static_cast<size_t>(n) * n), Q(static_cast<size_t>(n) * n), c(n);
    for (double& v : B) v = g(rng);
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) {
        double s = i == j ? 0.5 : 0.0;
        for (int k = 0; k < n; ++k) s += B[k * n + i] * B[k * n + j];
        Q[i * n + j] = s;
      }
    }
    for (double& v : c) v = 3 * g(rng);
    Quadratic q(n, Q, c);
    for (int i = 0; i < n; ++i) {
      q.lower[i] = -1;
      q.upper[i] = i % 3 == 2 ? kBig : 1;
    }
    double best = 0;
    std::vector<double> want = boxByEnumeration(q, &best);
    double damping = -1;
    ASSERT_EQ(q.run(&damping), 0);
    EXPECT_EQ(damping, 0.0);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(q.x[i], want[i], 1e-8) << i;
    EXPECT_NEAR(q.w.f, best, 1e-10 * (1 + std::fabs(best)));
    releases += q.releases;
  }
  // Some paths met a bound that the minimum does not hold.
  EXPECT_GT(releases, 0);
}

TEST(NlpMinimize, ConvexQuadraticUnderRowsMatchesItsKktSystem) {
  // 1/2 |x - p|^2, x1 + x2 + x3 = 1, x1 >= 0.5, x3 >= -5, p = (0, 1, 1).
  Quadratic q(3, {1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, -1, -1});
  q.ctl.boundsform = 0;
  q.ctl.meq = 1;
  q.ctl.mineq = 2;
  q.A = {1, 1, 1, 1, 0, 0, 0, 0, 1};
  q.b = {1, 0.5, -5};
  q.x = {1, 0, 0};
  double damping = -1;
  ASSERT_EQ(q.run(&damping, &Quadratic::testRows), 0);
  // The KKT system of the active set {the equality, x1 >= 0.5}.
  int five = 5, one = 1, info = 0;
  std::vector<int> piv(5);
  std::vector<double> K = {1, 0, 0, 1, 1, 0, 1, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 0, 0, 1, 0, 0, 0, 0};
  std::vector<double> rhs = {0, 1, 1, 1, 0.5};
  dgesv_(&five, &one, K.data(), &five, piv.data(), rhs.data(), &five, &info);
  ASSERT_EQ(info, 0);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(q.x[i], rhs[i], 1e-12) << i;
  EXPECT_NEAR(q.x[0], 0.5, 1e-12);
  EXPECT_EQ(q.ctl.nact, 2);
  // An infeasible start: 5 before any iteration.
  Quadratic bad(3, {1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, -1, -1});
  bad.ctl.boundsform = 0;
  bad.ctl.meq = 1;
  bad.ctl.mineq = 2;
  bad.A = q.A;
  bad.b = {1, 0.5, -5};
  bad.x = {0.2, 0.4, 0.4};
  EXPECT_EQ(bad.run(&damping, &Quadratic::testRows), 5);
  EXPECT_EQ(bad.tests, 0);
}

TEST(NlpMinimize, StartOutsideABound) {
  Quadratic q(2, {1, 0, 0, 1}, {0, 0});
  q.lower = {0, 0};
  q.upper = {1, 1};
  q.x = {0.5, 1.5};
  double damping = -1;
  EXPECT_EQ(q.run(&damping), 5);
  EXPECT_EQ(q.objectives, 1);
  EXPECT_EQ(q.updates, 1);
  EXPECT_EQ(q.tests, 0);
}

TEST(NlpMinimize, IndefiniteModelRunsTheDampingOut) {
  // Order 200 and H = -I: no ridge up to 1024 makes it positive definite.
  const int n = 200;
  std::vector<double> Q(static_cast<size_t>(n) * n, 0.0);
  for (int i = 0; i < n; ++i) Q[i * n + i] = -1;
  for (double maxdamp : {1024.0, 300.0}) {
    Quadratic q(n, Q, std::vector<double>(n, 1.0));
    for (int i = 0; i < n; ++i) q.x[i] = 0.01 * i;
    std::vector<double> start = q.x;
    q.ctl.setdefaults = 0;
    q.ctl.maxiter = 50;
    q.ctl.noextrap = 1;
    q.ctl.tol = 1e-6;
    q.ctl.maxdamp = maxdamp;
    q.ctl.damp0 = 0.3125;
    q.ctl.dampfac = 4.0;
    double damping = -1;
    EXPECT_EQ(q.run(&damping), 3);
    // 0.3125, 1.25, 5, 20, 80, 320, 1280: the first above the limit stops.
    EXPECT_EQ(damping, maxdamp == 1024.0 ? 1280.0 : 320.0);
    EXPECT_EQ(q.x, start);
    EXPECT_EQ(q.tests, 0);
  }
}

TEST(NlpMinimize, RidgeBelowTolBecomesOne) {
  // f = x with H = -1e-12: the ridge damping * |F| is below tol, so 1.0
  // is used: the step is -1 / (1 - 1e-12), not a huge one; at convergence
  // the unridged model is not positive definite.
  Quadratic q(1, {-1e-12}, {1});
  q.x = {5};
  double damping = -1;
  EXPECT_EQ(q.run(&damping, &Quadratic::testDone), 4);
  EXPECT_EQ(damping, 0.3125);
  EXPECT_NEAR(q.x[0], 4.0, 1e-9);
}

TEST(NlpMinimize, NearBlockingBoundAndEmptyFreeSpace) {
  // f = 1/2 (x + 1)^2 from 1e-6 above its lower bound 0: the bound blocks
  // within 1e-5, x moves onto it and it becomes active without the update
  // and test callbacks; the next iteration has no free variable (m = 0)
  // and a zero step.
  Quadratic q(1, {1}, {1});
  q.lower = {0};
  q.x = {1e-6};
  double damping = -1;
  EXPECT_EQ(q.run(&damping), 0);
  EXPECT_LE(std::fabs(q.x[0]), 1e-15);
  EXPECT_EQ(q.ctl.nact, 1);
  EXPECT_EQ(q.active[0], 0);
  EXPECT_EQ(q.updates, 2);
  EXPECT_EQ(q.tests, 1);
  EXPECT_EQ(q.nactAtTest, std::vector<int32_t>{1});
}

TEST(NlpMinimize, ReleaseRequestedByTheTest) {
  // f = 1/2 (x1 - 2)^2 + 1/2 (x2 - 0.5)^2 in [0, 1]^2: x1 stops at its upper
  // bound. The test releases it once; it is blocked again at once, and the
  // minimum stays (1, 0.5).
  Quadratic q(2, {1, 0, 0, 1}, {-2, -0.5});
  q.lower = {0, 0};
  q.upper = {1, 1};
  q.x = {0.5, 0.5};
  q.forcedRelease = -1;
  double damping = -1;
  // First run: no release.
  ASSERT_EQ(q.run(&damping), 0);
  EXPECT_NEAR(q.x[0], 1, 1e-15);
  EXPECT_NEAR(q.x[1], 0.5, 1e-12);
  EXPECT_EQ(q.ctl.nact, 1);
  int testsPlain = q.tests;
  // Again, releasing x1 at the first test.
  Quadratic r(2, {1, 0, 0, 1}, {-2, -0.5});
  r.lower = {0, 0};
  r.upper = {1, 1};
  r.x = {0.5, 0.5};
  r.forcedRelease = 0;
  ASSERT_EQ(r.run(&damping), 0);
  EXPECT_NEAR(r.x[0], 1, 1e-15);
  EXPECT_NEAR(r.x[1], 0.5, 1e-12);
  EXPECT_EQ(r.ctl.nact, 1);
  EXPECT_EQ(r.active[0], 0);
  EXPECT_EQ(r.active[1], -1);
  // The release made one more iteration, which re-blocked x1 (m = 1 there).
  EXPECT_GT(r.tests, testsPlain);
  EXPECT_EQ(r.nactAtTest.front(), 1);
}

TEST(NlpMinimize, PackedKernels) {
  // A = L L' with L = [[2], [1, 3], [0.5, -1, 1]].
  std::vector<double> L = {2, 1, 3, 0.5, -1, 1};
  std::vector<double> A(6);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c <= r; ++c) {
      double s = 0;
      for (int k = 0; k <= c; ++k) s += L[tri(r) + k] * L[tri(c) + k];
      A[tri(r) + c] = s;
    }
  }
  std::vector<double> F = A;
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(zpackcholrow(k, F.data(), 1e-12), L[tri(k) + k] * L[tri(k) + k], 1e-12);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(F[i], L[i], 1e-14) << i;
  EXPECT_EQ(zpackcholrow(-1, F.data(), 0), 0.0);
  std::vector<double> b = {1, 2, 3};
  zpackfwdsolve(3, F.data(), b.data());
  zpackbacksolve(3, F.data(), b.data());
  // A b = (1, 2, 3).
  for (int r = 0; r < 3; ++r) {
    double s = 0;
    for (int c = 0; c < 3; ++c) s += (r >= c ? A[tri(r) + c] : A[tri(c) + r]) * b[c];
    EXPECT_NEAR(s, r + 1.0, 1e-12);
  }
  std::vector<double> S(9);
  zpacktosq(A.data(), S.data(), 3);
  EXPECT_EQ(S[1], A[1]);
  EXPECT_EQ(S[5], A[4]);
  std::vector<double> P(3);
  zsqtopack(S.data(), P.data(), 2, 3, 3);
  EXPECT_EQ(P, (std::vector<double>{A[2], A[4], A[5]}));
  // A reflection maps (3, 0, 4) onto (-5, 0, 0); applied to another vector
  // it keeps the norm.
  std::vector<double> a = {3, 0, 4};
  std::vector<double> store(6, 0);
  double beta = 0;
  EXPECT_EQ(zhousegen(a.data(), store.data(), &beta, 0, 1, 3), 0);
  EXPECT_NEAR(a[0], -5, 1e-15);
  EXPECT_EQ(a[2], 0.0);
  std::vector<double> v = {3, 0, 4};
  EXPECT_EQ(zhouseapply(v.data(), store.data(), 0, beta, 1, 3), 0);
  EXPECT_NEAR(v[0], -5, 1e-14);
  EXPECT_NEAR(v[2], 0, 1e-14);
  std::vector<double> zero = {0, 0, 0};
  EXPECT_EQ(zhousegen(zero.data(), store.data(), &beta, 0, 1, 3), 1);
  EXPECT_EQ(beta, 0.0);
  EXPECT_EQ(zhouseapply(v.data(), store.data(), 0, 0.0, 1, 3), 1);
}

}  // namespace
