// The post-convergence checks on a small optimizer state with stand-in
// callbacks: the pivoted factorization, the curvature check, the probe and
// the constrained line search of the curvature check.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "host/hkcall.h"
#include "host/hksupervisor.h"
#include "host/unwind.h"
#include "nlp/linesearch/znlplinesrch.h"
#include "nlp/nlpstate.h"
#include "nlp/techniques/postopt/znlppostopt.h"
#include "platform/kernel/components.h"
#include "host_fixture.h"

extern "C" void dsyevd_(const char* jobz, const char* uplo, const int* n, double* a, const int* lda, double* w,
                        double* work, const int* lwork, int* iwork, const int* liwork, int* info);

namespace {

constexpr double kBig = 1.7976931348623157e308;
constexpr int N = 3;

using Fun = std::function<double(const double*)>;
using Hes = std::function<void(const double*, double*)>;  // packed lower triangle

struct Problem {
  static Problem* cur;
  NlpState s{};
  double x[N] = {}, xs[N] = {}, g[N] = {}, d[N] = {}, w1[N] = {}, w4[N] = {}, w5[N] = {}, row[N] = {};
  double hess[N * (N + 1) / 2] = {};
  double lb[N], ub[N], nlc[2] = {}, fw[4] = {};
  int32_t flags[N] = {}, act[N] = {}, con[8] = {};
  Fun f;
  Hes h;
  std::function<void(const double*, double*)> gr;  // the gradient callback's
  std::function<int32_t(const double*, double*)> c;  // nonlinear constraints; nonzero fails
  std::vector<std::vector<double>> trials;
  int nf = 0, ng = 0;

  Problem(int32_t n, Fun fn, Hes hn = nullptr) : f(std::move(fn)), h(std::move(hn)) {
    cur = this;
    s.n = n;
    s.nPacked = n * (n + 1) / 2;
    s.x = x;
    s.pointWork3 = xs;
    s.grad = g;
    s.direction = d;
    s.pointWork1 = w1;
    s.pointWork4 = w4;
    s.pointWork5 = w5;
    s.conWork4 = row;
    s.hessStore = hess;
    s.lowerBound = lb;
    s.upperBound = ub;
    s.boundStatus = flags;
    s.activeIdx = act;
    s.conIdx = con;
    s.nlcJac = nlc;
    s.m = 1;
    s.funcWork = fw;
    s.cbFun = &Problem::fun;
    s.cbHes = &Problem::hes;
    s.cbNlc = &Problem::con_;
    s.par3 = 1e-8;
    s.par2 = 1.0;
    s.par7 = std::numeric_limits<double>::quiet_NaN();
    s.postStep = std::numeric_limits<double>::quiet_NaN();
    s.fDecrease = std::numeric_limits<double>::quiet_NaN();
    s.stepLimit = 1e20;
    s.maxStep = kBig;
    s.secondOrderKind = 1;
    s.fConv = 2.220446049250313e-16;
    for (int i = 0; i < N; ++i) {
      lb[i] = -kBig;
      ub[i] = kBig;
      act[i] = i;
    }
  }
  void at(std::initializer_list<double> p) {
    int i = 0;
    for (double v : p) x[i++] = v;
    s.f = f(x);
  }
  static int32_t fun(NlpState* st) {
    Problem& p = *cur;
    p.trials.emplace_back(st->x, st->x + st->n);
    ++p.nf;
    st->lastStatus = 0.0;
    st->f = p.f(st->x);
    st->funcWork[0] = st->f;
    return 0;
  }
  static int32_t grd(NlpState* st) {
    ++cur->ng;
    cur->gr(st->x, st->grad);
    return 0;
  }
  static int32_t hes(NlpState* st) {
    cur->h(st->x, st->hessStore);
    return 0;
  }
  static int32_t con_(NlpState* st) { return cur->c(st->x, st->nlcJac); }
};
Problem* Problem::cur = nullptr;

// ---- The pivoted factorization ------------------------------------------------

struct PivCase {
  const char* name;
  int32_t r;
  std::vector<double> H;  // packed lower triangle
  int32_t rc;
  std::vector<double> dir;
  double curv;
};

TEST(PostPivChol, Cases) {
  const PivCase cases[] = {
      {"all ones: one pivot, then an exact zero", 2, {1, 1, 1}, 1, {}, 0},
      {"positive definite", 2, {4, 1, 3}, 2, {}, 0},
      {"the more negative remaining entry", 3, {2, 0, -1, 0, 0, -3}, 0, {0, 0, -1}, -3},
      {"the first of equal entries", 3, {2, 0, -3, 0, 0, -3}, 0, {0, -1, 0}, -3},
      {"back substitution over the pivot", 2, {4, 2, -1}, 0, {0.5, -1}, -2},
      {"no pivot at all", 2, {-1, 0, -2}, 0, {0, -1}, -2},
  };
  for (const PivCase& c : cases) {
    std::vector<double> H = c.H, dir(c.r, 7.0);
    std::vector<int32_t> idx(c.r);
    double curv = 0.0;
    EXPECT_EQ(znlppivchol(c.r, H.data(), idx.data(), dir.data(), &curv), c.rc) << c.name;
    if (c.rc != 0) continue;
    EXPECT_DOUBLE_EQ(curv, c.curv) << c.name;
    for (int32_t i = 0; i < c.r; ++i) EXPECT_DOUBLE_EQ(dir[i], c.dir[i]) << c.name << " " << i;
  }
}

// Random symmetric matrices Q diag(lambda) Q' with a known spectrum: the
// direction's curvature is the chosen pivot, negative whenever the matrix
// has a negative eigenvalue.
TEST(PostPivChol, RandomIndefinite) {
  uint32_t seed = 12345;
  auto uni = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<double>(seed >> 8) / 16777216.0 - 0.5;
  };
  for (int trial = 0; trial < 200; ++trial) {
    const int r = 2 + trial % 5;
    std::vector<double> A(r * r, 0.0), lam(r);
    for (int i = 0; i < r; ++i) lam[i] = 4.0 * uni();
    if (trial % 3 == 0) lam[0] = std::fabs(lam[0]) + 0.1;  // some definite ones
    if (trial % 3 == 0)
      for (int i = 1; i < r; ++i) lam[i] = std::fabs(lam[i]) + 0.1;
    for (int i = 0; i < r; ++i) A[i * r + i] = lam[i];
    // Householder reflections applied on both sides.
    for (int k = 0; k < 2; ++k) {
      std::vector<double> v(r);
      double nv = 0.0;
      for (int i = 0; i < r; ++i) nv += (v[i] = uni()) * v[i];
      std::vector<double> Av(r, 0.0);
      for (int i = 0; i < r; ++i)
        for (int j = 0; j < r; ++j) Av[i] += A[i * r + j] * v[j];
      double vAv = 0.0;
      for (int i = 0; i < r; ++i) vAv += v[i] * Av[i];
      const double b = 2.0 / nv;
      for (int i = 0; i < r; ++i)
        for (int j = 0; j < r; ++j) A[i * r + j] += -b * (v[i] * Av[j] + Av[i] * v[j]) + b * b * vAv * v[i] * v[j];
    }
    std::vector<double> H(r * (r + 1) / 2), dir(r);
    double norm = 0.0;
    for (int i = 0; i < r; ++i)
      for (int j = 0; j <= i; ++j) {
        H[i * (i + 1) / 2 + j] = 0.5 * (A[i * r + j] + A[j * r + i]);
        norm = std::fmax(norm, std::fabs(A[i * r + j]));
      }
    std::vector<int32_t> idx(r);
    double curv = 0.0, lmin = lam[0];
    for (double l : lam) lmin = std::fmin(lmin, l);
    const int32_t rc = znlppivchol(r, H.data(), idx.data(), dir.data(), &curv);
    if (lmin < -1e-8 * norm) {
      ASSERT_EQ(rc, 0) << trial;
      double dHd = 0.0;
      for (int i = 0; i < r; ++i)
        for (int j = 0; j < r; ++j) dHd += dir[i] * A[i * r + j] * dir[j];
      EXPECT_LT(curv, 0.0);
      EXPECT_NEAR(dHd, curv, 1e-9 * norm * (1.0 + std::fabs(curv))) << trial;
    } else {
      EXPECT_EQ(rc, 2) << trial;
    }
  }
}

// General random symmetric matrices, some of them semidefinite and
// singular (B B' of lower rank), against the spectrum from LAPACK: a
// direction is found whenever the smallest eigenvalue is clearly negative,
// its curvature d'Hd is the chosen pivot, and its Rayleigh quotient is
// never below the smallest eigenvalue.
TEST(PostPivChol, RandomSymmetricAgainstLapack) {
  uint32_t seed = 977;
  auto uni = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<double>(seed >> 8) / 16777216.0 - 0.5;
  };
  int found = 0, definite = 0;
  for (int trial = 0; trial < 300; ++trial) {
    const int r = 1 + trial % 7;
    std::vector<double> A(r * r, 0.0);
    if (trial % 4 == 3) {
      // Semidefinite of rank r - 1 (or 0 for r = 1), shifted by a tiny
      // multiple of the identity in either direction.
      const int k = r - 1;
      std::vector<double> B(r * std::max(k, 1));
      for (double& b : B) b = uni();
      for (int i = 0; i < r; ++i)
        for (int j = 0; j < r; ++j)
          for (int l = 0; l < k; ++l) A[i * r + j] += B[i * k + l] * B[j * k + l];
      const double shift = (trial % 8 == 3 ? 1e-3 : -1e-3) * (trial % 16 < 8 ? 1.0 : 1e-6);
      for (int i = 0; i < r; ++i) A[i * r + i] += shift;
    } else {
      for (int i = 0; i < r; ++i)
        for (int j = 0; j <= i; ++j) A[i * r + j] = A[j * r + i] = 4.0 * uni();
      if (trial % 4 == 1)
        for (int i = 0; i < r; ++i) A[i * r + i] += 2.0 * r;  // diagonally dominant
    }
    std::vector<double> full = A, lam(r);
    int lwork = -1, liwork = -1, info = 0, iq = 0;
    double q = 0.0;
    dsyevd_("N", "L", &r, full.data(), &r, lam.data(), &q, &lwork, &iq, &liwork, &info);
    ASSERT_EQ(info, 0);
    lwork = static_cast<int>(q);
    liwork = iq;
    std::vector<double> work(lwork);
    std::vector<int> iwork(liwork);
    dsyevd_("N", "L", &r, full.data(), &r, lam.data(), work.data(), &lwork, iwork.data(), &liwork, &info);
    ASSERT_EQ(info, 0);
    const double lmin = lam[0];  // ascending
    double norm = 0.0;
    std::vector<double> H(r * (r + 1) / 2), dir(r);
    for (int i = 0; i < r; ++i)
      for (int j = 0; j <= i; ++j) {
        H[i * (i + 1) / 2 + j] = A[i * r + j];
        norm = std::fmax(norm, std::fabs(A[i * r + j]));
      }
    std::vector<int32_t> idx(r);
    double curv = 0.0;
    const int32_t rc = znlppivchol(r, H.data(), idx.data(), dir.data(), &curv);
    if (lmin < -1e-8 * norm) {
      ASSERT_EQ(rc, 0) << trial << " lmin " << lmin;
    } else if (lmin > 1e-8 * norm) {
      EXPECT_EQ(rc, 2) << trial << " lmin " << lmin;
    }
    if (rc != 0) {
      if (rc == 2) ++definite;
      continue;
    }
    ++found;
    double dHd = 0.0, dd = 0.0;
    for (int i = 0; i < r; ++i) {
      dd += dir[i] * dir[i];
      for (int j = 0; j < r; ++j) dHd += dir[i] * A[i * r + j] * dir[j];
    }
    EXPECT_LT(curv, 0.0) << trial;
    EXPECT_NEAR(dHd, curv, 1e-10 * norm * dd) << trial;
    EXPECT_GE(dHd / dd, lmin - 1e-12 * norm) << trial;
  }
  // The matrices reach both the direction and the definite outcome.
  EXPECT_GT(found, 50);
  EXPECT_GT(definite, 20);
}

// ---- The curvature check ------------------------------------------------------

double saddle(const double* x) { return x[0] * x[0] - x[1] * x[1] + x[1] * x[1] * x[1] * x[1]; }
void saddleHess(const double* x, double* H) {
  H[0] = 2.0;
  H[1] = 0.0;
  H[2] = -2.0 + 12.0 * x[1] * x[1];
}

class PostCheck : public HostStep {};

TEST_F(PostCheck, SaddleEscapeMinimumAndNotApplicable) {
  Problem p(2, saddle, saddleHess);
  p.at({0.0, 0.0});
  EXPECT_EQ(znlppostopt2(&p.s, 1), 0);
  EXPECT_EQ(p.x[0], 0.0);
  EXPECT_LT(p.s.f, -0.1);
  EXPECT_NEAR(std::fabs(p.x[1]), std::sqrt(0.5), 0.2);
  EXPECT_EQ(p.s.hessStore, p.hess);

  Problem m(2, [](const double* x) { return (x[0] - 1) * (x[0] - 1) + x[1] * x[1]; },
            [](const double*, double* H) { H[0] = 2, H[1] = 0, H[2] = 2; });
  m.at({1.0, 0.0});
  EXPECT_EQ(znlppostopt2(&m.s, 1), 2);
  EXPECT_EQ(m.x[0], 1.0);
  EXPECT_EQ(m.x[1], 0.0);

  m.s.secondOrderKind = 0;
  const int before = m.nf;
  EXPECT_EQ(znlppostopt2(&m.s, 1), -1);
  EXPECT_EQ(m.nf, before);
}

TEST_F(PostCheck, DiagonalStorage) {
  // Two equal negative entries: the first gives the direction.
  Problem p(3, [](const double* x) {
    return 0.5 * x[0] * x[0] - x[1] * x[1] - x[2] * x[2] + std::pow(x[1], 4) + std::pow(x[2], 4);
  }, [](const double* x, double* H) { H[0] = 1, H[1] = -2 + 12 * x[1] * x[1], H[2] = -2 + 12 * x[2] * x[2]; });
  p.s.hessKind = HESS_DIAG;
  p.at({0.0, 0.0, 0.0});
  EXPECT_EQ(znlppostopt2(&p.s, 1), 0);
  EXPECT_NE(p.x[1], 0.0);
  EXPECT_EQ(p.x[2], 0.0);
  EXPECT_LT(p.s.f, 0.0);
}

TEST_F(PostCheck, UnderflowingCurvatureIsNoDirection) {
  // A pivot just below zero whose product with the direction underflows
  // the guarded sum: no usable negative curvature, x stays.
  Problem p(2, [](const double* x) { return x[0] * x[0]; },
            [](const double*, double* H) { H[0] = 2, H[1] = 0, H[2] = -1e-306; });
  p.at({0.5, 0.25});
  EXPECT_EQ(znlppostopt2(&p.s, 1), 1);
  EXPECT_EQ(p.x[0], 0.5);
  EXPECT_EQ(p.x[1], 0.25);
}

TEST_F(PostCheck, AllVariablesFixedGivesTwo) {
  Problem p(2, saddle, saddleHess);
  p.s.hasBounds = 1;
  p.lb[0] = p.ub[0] = 0.0;
  p.lb[1] = p.ub[1] = 0.0;
  p.at({0.0, 0.0});
  EXPECT_EQ(znlppostopt2(&p.s, 1), 2);
  EXPECT_EQ(p.x[1], 0.0);
}

HkPoolCreateFn* realCreate = nullptr;
int32_t refuseCreate(HkPool**, int64_t, int64_t, uint32_t, void*) { return HK_ERR_NO_MEMORY; }

TEST_F(PostCheck, RefusedPool) {
  Problem p(2, saddle, saddleHess);
  p.at({0.0, 0.0});
  realCreate = hkEntry<HkPoolCreateFn>(HK_SUPERVISOR, HK_SLOT_POOL_CREATE);
  hkSlotSet<HkPoolCreateFn>(HK_SUPERVISOR, HK_SLOT_POOL_CREATE, &refuseCreate);
  const int32_t rc = znlppostopt2(&p.s, 1);
  hkSlotSet<HkPoolCreateFn>(HK_SUPERVISOR, HK_SLOT_POOL_CREATE, realCreate);
  EXPECT_EQ(rc, -2);
  EXPECT_EQ(p.nf, 0);
  EXPECT_EQ(p.s.hessStore, p.hess);
  EXPECT_EQ(p.x[1], 0.0);
}

// ---- The difference Hessian ----------------------------------------------------

TEST(PostFdMethod, FromTheFlags) {
  struct Case {
    int32_t flags, level;
    bool gradient;
    int32_t method;
  };
  const Case cases[] = {
      {0, 1, true, 3},    {10000, 4, true, 3},    {0, 0, true, 1},     {0, 1, false, 1},
      {1000, 1, true, 1}, {2001, 1, true, 2},  {3000, 0, true, 3},  {4000, 3, true, 4},
      {4000, 1, false, 2}, {3000, 1, false, 1}, {5000, 1, true, 1}, {12022, 1, true, 2},
      // Gradients by differences: the value forms.
      {1, 1, true, 1},    {2, 1, true, 1},     {4002, 1, true, 2},  {111, 3, true, 1},
  };
  for (const Case& c : cases) {
    NlpState s{};
    s.fdFlags = c.flags;
    s.secondOrderKind = c.level;
    s.cbGrd = c.gradient ? &Problem::grd : nullptr;
    EXPECT_EQ(znlppostfdmethod(&s), c.method) << c.flags << " " << c.level << " " << c.gradient;
  }
}

void saddleGrad(const double* x, double* g) {
  g[0] = 2 * x[0];
  g[1] = -2 * x[1] + 4 * x[1] * x[1] * x[1];
}

// Without a Hessian callback the check differences gradients (or, without
// a gradient callback, values) in room of its own, and leaves the saddle
// along the negative curvature; the call's pointers are as they were.
TEST_F(PostCheck, DifferencesWithoutHessianCallback) {
  for (const bool gradient : {true, false}) {
    Problem p(2, saddle);
    p.s.cbHes = nullptr;
    if (gradient) {
      p.gr = saddleGrad;
      p.s.cbGrd = &Problem::grd;
    }
    p.at({0.0, 0.0});
    EXPECT_EQ(znlppostopt2(&p.s, 1), 0) << gradient;
    EXPECT_NEAR(p.x[0], 0.0, 1e-6) << gradient;
    EXPECT_NEAR(std::fabs(p.x[1]), std::sqrt(0.5), 0.2) << gradient;
    EXPECT_LT(p.s.f, -0.1) << gradient;
    EXPECT_EQ(p.s.fdWork, nullptr);
    EXPECT_EQ(p.s.hessStore, p.hess);
    EXPECT_EQ(p.ng > 0, gradient);
    // The difference evaluations are not the technique's.
    EXPECT_EQ(p.s.evalContext, 0.0);
  }

  // x1 held at its upper bound 0: the differences shift inside the bound
  // and back, and the direction runs along x2 alone.
  Problem b(2, saddle);
  b.s.cbHes = nullptr;
  b.s.hasBounds = 1;
  b.ub[0] = 0.0;
  b.at({0.0, 0.0});
  EXPECT_EQ(znlppostopt2(&b.s, 1), 0);
  EXPECT_EQ(b.x[0], 0.0);
  EXPECT_NEAR(std::fabs(b.x[1]), std::sqrt(0.5), 0.2);
  // The steps are taken at the shifted x, whose own step ends at the bound.
  for (const auto& t : b.trials) EXPECT_LE(t[0], 0.0);

  // A minimum by differences: positive definite, x and f stay.
  Problem m(2, [](const double* x) { return (x[0] - 1) * (x[0] - 1) + 3 * x[1] * x[1]; });
  m.s.cbHes = nullptr;
  m.gr = [](const double* x, double* g) { g[0] = 2 * (x[0] - 1), g[1] = 6 * x[1]; };
  m.s.cbGrd = &Problem::grd;
  m.at({1.0, 0.0});
  EXPECT_EQ(znlppostopt2(&m.s, 1), 2);
  EXPECT_EQ(m.x[0], 1.0);
  EXPECT_EQ(m.x[1], 0.0);
  EXPECT_EQ(m.s.f, 0.0);
}

// Least squares r = (x1, x2^2 - 1) at x = 0: the cross products of the
// Jacobian are semidefinite there, the true Hessian is not. The check
// takes differences and reaches x2 = +-1 even with a Hessian callback.
TEST_F(PostCheck, LeastSquaresTakesDifferences) {
  auto f = [](const double* x) {
    const double r2 = x[1] * x[1] - 1;
    return 0.5 * (x[0] * x[0] + r2 * r2);
  };
  Problem p(2, f, [](const double* x, double* H) {  // J'J
    H[0] = 1, H[1] = 0, H[2] = 4 * x[1] * x[1];
  });
  p.gr = [](const double* x, double* g) { g[0] = x[0], g[1] = 2 * x[1] * (x[1] * x[1] - 1); };
  p.s.cbGrd = &Problem::grd;
  p.s.lsqFlag = 1;
  p.s.secondOrderKind = 3;
  p.at({0.0, 0.0});
  EXPECT_EQ(znlppostopt2(&p.s, 1), 0);
  EXPECT_NEAR(std::fabs(p.x[1]), 1.0, 0.3);
  EXPECT_LT(p.s.f, 0.25);

  p.s.lsqFlag = 0;  // the same callback in the general form: no direction
  p.at({0.0, 0.0});
  EXPECT_EQ(znlppostopt2(&p.s, 1), 1);
  EXPECT_EQ(p.x[1], 0.0);
}

// ---- The probe ----------------------------------------------------------------

TEST_F(PostCheck, ProbeAtMinimumMovesNothing) {
  Problem p(2, [](const double* x) { return (x[0] - 1) * (x[0] - 1) + x[1] * x[1]; });
  p.at({1.0, 0.0});
  EXPECT_EQ(znlppostopt(&p.s, 1), 0);
  EXPECT_EQ(p.x[0], 1.0);
  EXPECT_EQ(p.x[1], 0.0);
  EXPECT_EQ(p.s.f, 0.0);
  EXPECT_EQ(p.nf, 1 + 2 * 2 + 10);
  p.nf = 0;
  EXPECT_EQ(znlppostopt(&p.s, 0), 0);
  EXPECT_EQ(p.nf, 1 + 2 * 2 + 20);
}

TEST_F(PostCheck, ProbeCoordinateTrialFound) {
  Problem p(2, [](const double* x) { return (x[0] - 1) * (x[0] - 1) + x[1] * x[1]; });
  p.s.secondOrderKind = 0;
  p.at({0.5, 0.0});
  EXPECT_EQ(znlppostopt(&p.s, 1), 1);
  EXPECT_LT(p.s.f, 0.25);
  EXPECT_GT(p.x[0], 0.5);
  EXPECT_EQ(p.s.fPrev, 0.25);
}

TEST_F(PostCheck, ProbeRandomPointsFromSeedThree) {
  // Coordinate trials rise; points along the diagonal fall.
  Problem p(2, [](const double* x) { return x[0] * x[0] + x[1] * x[1] - 3 * x[0] * x[1]; });
  p.s.secondOrderKind = 0;
  p.at({0.0, 0.0});
  ASSERT_EQ(znlppostopt(&p.s, 1), 1);
  const double x0 = p.x[0], x1 = p.x[1];
  // The first random trial: u from seed 3, s = 2 delta (u - 0.5), delta 0.01.
  const double u0 = (static_cast<double>((uint64_t{3} * 397204094u) % 2147483647u)) / 2147483647.0;
  ASSERT_GE(p.trials.size(), 6u);
  EXPECT_DOUBLE_EQ(p.trials[5][0], 2 * 0.01 * (u0 - 0.5));
  p.at({0.0, 0.0});
  ASSERT_EQ(znlppostopt(&p.s, 1), 1);
  EXPECT_EQ(p.x[0], x0);
  EXPECT_EQ(p.x[1], x1);
}

TEST_F(PostCheck, ProbeBoundsAndMaximization) {
  // x0 at its upper bound, x1 fixed: one backward trial for x0, none for x1.
  Problem p(2, [](const double* x) { return x[0] * x[0] + x[1] * x[1]; });
  p.s.hasBounds = 1;
  p.ub[0] = 0.0;
  p.lb[1] = p.ub[1] = 0.0;
  p.at({0.0, 0.0});
  p.trials.clear();
  EXPECT_EQ(znlppostopt(&p.s, 1), 0);
  ASSERT_GE(p.trials.size(), 2u);
  EXPECT_LT(p.trials[1][0], 0.0);
  for (const auto& t : p.trials) {
    EXPECT_LE(t[0], 0.0);
    EXPECT_EQ(t[1], 0.0);
  }

  // A failed last evaluation under maximization: nothing is accepted.
  Problem q(2, [](const double* x) { return (x[0] - 1) * (x[0] - 1); });
  q.s.maximize = 1;
  q.at({0.0, 0.0});
  int32_t (*failing)(NlpState*) = [](NlpState* st) {
    Problem::fun(st);
    if (Problem::cur->nf == 1) st->f = std::numeric_limits<double>::quiet_NaN();
    return 0;
  };
  q.s.cbFun = failing;
  EXPECT_EQ(znlppostopt(&q.s, 1), 0);
  EXPECT_EQ(q.x[0], 0.0);
}

// ---- The constrained line search ----------------------------------------------

struct LsCase {
  const char* name;
  double slack;   // c(x) = slack - x >= 0
  bool failNlc;
  double viol0;
  int32_t rc;
  std::vector<double> steps;  // the trial steps
  double conTol;              // maxConViol afterwards
};

TEST(PostLineSearch, Cases) {
  const LsCase cases[] = {
      {"a rise of violation in the expansion reduces from 0.618 of the way", 1.5, false, 0.05, 0,
       {1, 2, 1.6180339887498949, 1.6180339887498949 * 0.6180339887498949}, 0.0},
      {"a rejected first trial reduces from 0.618 of it", 0.5, false, 0.0, 0,
       {1, 0.6180339887498949, 0.6180339887498949 * 0.6180339887498949}, 0.0},
      {"a failing constraint module rejects every trial", 10.0, true, 0.0, 1, {}, 0.0},
      {"no constraints", -1.0, false, 0.0, 0, {}, 0.0},
  };
  for (const LsCase& c : cases) {
    Problem p(1, [](const double* x) { return -x[0] < -3 ? -3 : -x[0]; });
    p.s.hasNonlinear = c.slack >= 0 ? 1 : 0;
    p.s.nNonlinear = 1;
    const double slack = c.slack;
    const bool fail = c.failNlc;
    p.c = [slack, fail](const double* x, double* v) {
      v[0] = slack - x[0];
      return fail ? 1 : 0;
    };
    p.s.maxConViol = c.viol0;
    p.s.par7 = 2.0;
    p.s.stepSize = 1.0;
    p.d[0] = 1.0;
    p.xs[0] = 0.0;
    p.at({0.0});
    p.trials.clear();
    EXPECT_EQ(znlplinesrch6b(&p.s), c.rc) << c.name;
    EXPECT_DOUBLE_EQ(p.s.maxConViol, c.conTol) << c.name;
    if (c.rc == 1) {
      EXPECT_EQ(p.x[0], 0.0) << c.name;
      EXPECT_EQ(p.s.f, 0.0) << c.name;
      EXPECT_EQ(p.s.stepSize, 0.0) << c.name;
    } else {
      EXPECT_LT(p.s.f, 0.0) << c.name;
    }
    if (!c.steps.empty()) {
      ASSERT_EQ(p.trials.size(), c.steps.size()) << c.name;
      for (size_t i = 0; i < c.steps.size(); ++i) EXPECT_DOUBLE_EQ(p.trials[i][0], c.steps[i]) << c.name << i;
    }
  }
  // No room: nothing evaluated.
  Problem p(1, [](const double* x) { return -x[0]; });
  p.s.maxStep = 1e-305;
  p.d[0] = 1.0;
  p.at({0.0});
  p.trials.clear();
  EXPECT_EQ(znlplinesrch6b(&p.s), 0);
  EXPECT_EQ(p.s.stepSize, 0.0);
  EXPECT_TRUE(p.trials.empty());
}

}  // namespace
