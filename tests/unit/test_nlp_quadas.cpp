// The quadratic active-set technique: the factor of its reduced Hessian in
// the three storage forms against LAPACK, and whole runs on a stand-in
// state (the restart limit, the QP mode of the SQP sub-runs).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "nlp/nlpstate.h"
#include "nlp/techniques/quadratic/znlpquadas.h"
#include "sparse_fixture.h"

namespace {

constexpr double kDiagFloor = 4.806217383937356e-06;

inline int64_t tri(int64_t m) { return m * (m + 1) / 2; }

// Packed lower rows <-> row-major dense.
std::vector<double> dense(const std::vector<double>& p, int32_t n) {
  std::vector<double> d(static_cast<size_t>(n) * n);
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = 0; j <= i; ++j) d[i * n + j] = d[j * n + i] = p[tri(i) + j];
  return d;
}

// The lower factor (row major) held packed in p.
std::vector<double> lowerOf(const std::vector<double>& p, int32_t n) {
  std::vector<double> l(static_cast<size_t>(n) * n, 0.0);
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = 0; j <= i; ++j) l[i * n + j] = p[tri(i) + j];
  return l;
}

double maxDiff(const std::vector<double>& a, const std::vector<double>& b) {
  double m = 0.0;
  for (size_t i = 0; i < a.size(); ++i) m = std::max(m, std::fabs(a[i] - b[i]));
  return m;
}

// A state with no constraints over the packed or diagonal matrix h.
struct FactState {
  NlpState s{};
  std::vector<double> h, fact, w1, w4;
  std::vector<int32_t> idx, status;
  FactState(int32_t n, std::vector<double> hv, int32_t kind) : h(std::move(hv)) {
    s.n = n;
    s.nPacked = static_cast<int32_t>(tri(n));
    s.hessKind = kind;
    s.hessStore = h.data();
    s.par1 = 1e-8;
    s.par3 = 1e-8;
    fact.assign(std::max<int64_t>(tri(n), n), 0.0);
    w1.assign(n, 0.0);
    w4.assign(n, 0.0);
    s.pointWork1 = w1.data();
    s.pointWork4 = w4.data();
    idx.resize(n);
    status.assign(n, 0);
    for (int32_t i = 0; i < n; ++i) idx[i] = i;
    s.activeIdx = idx.data();
    s.boundStatus = status.data();
  }
};

// Random symmetric packed matrix with eigenvalues of both signs or all
// positive.
std::vector<double> randomSym(std::mt19937_64& g, int32_t n, double shift) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> p(tri(n));
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t j = 0; j < i; ++j) p[tri(i) + j] = u(g);
    p[tri(i) + i] = u(g) + shift;
  }
  return p;
}

TEST(NlpQuadasFact, DenseAgainstLapack) {
  std::mt19937_64 g(7);
  for (int32_t n : {1, 2, 5, 30}) {
    // Positive definite: the plain Cholesky factor, no ridge.
    {
      FactState f(n, randomSym(g, n, n), HESS_PACKED);
      int32_t nfree = -1;
      EXPECT_EQ(znlpquadasfact(&f.s, 0, 2, 0, &nfree, f.fact.data()), 0);
      EXPECT_EQ(nfree, n);
      EXPECT_EQ(f.s.ridge, 0.0);
      int info = 0;
      const std::vector<double> ref = sptest::lapackL(dense(f.h, n), n, &info);
      ASSERT_EQ(info, 0);
      EXPECT_LT(maxDiff(lowerOf(f.fact, n), ref), 1e-12 * n);
    }
    // A ridge already set (the x 0.25 refactor): the factor of H + ridge I.
    {
      FactState f(n, randomSym(g, n, 0.0), HESS_PACKED);
      f.s.ridge = 2.0 * n;
      int32_t nfree = 0;
      EXPECT_EQ(znlpquadasfact(&f.s, 0, 2, 0, &nfree, f.fact.data()), 0);
      EXPECT_EQ(f.s.ridge, 2.0 * n);
      std::vector<double> shifted = dense(f.h, n);
      for (int32_t i = 0; i < n; ++i) shifted[i * n + i] += 2.0 * n;
      int info = 0;
      const std::vector<double> ref = sptest::lapackL(shifted, n, &info);
      ASSERT_EQ(info, 0);
      EXPECT_LT(maxDiff(lowerOf(f.fact, n), ref), 1e-12 * n);
    }
  }
}

// The Gill-Murray factor of an indefinite matrix, computed here by the
// outer-product form on the dense matrix: L L' = A + diag(E), E >= 0, and
// ridge = max E; L is LAPACK's factor of that shifted matrix.
TEST(NlpQuadasFact, DenseIndefiniteIsModified) {
  std::mt19937_64 g(11);
  for (int32_t n : {1, 3, 8, 20}) {
    std::vector<double> a = randomSym(g, n, -0.5);
    if (n == 1) a[0] = -2.0;
    FactState f(n, a, HESS_PACKED);
    int32_t nfree = 0;
    EXPECT_EQ(znlpquadasfact(&f.s, 0, 2, 0, &nfree, f.fact.data()), 0);

    // Reference: the same modified factor by outer products.
    std::vector<double> c = dense(a, n), l(static_cast<size_t>(n) * n, 0.0), e(n, 0.0);
    double gamma = 1.110223024625157e-16, xi = 0.0;
    for (int32_t i = 0; i < n; ++i)
      for (int32_t j = 0; j < n; ++j) (i == j ? gamma : xi) = std::max(i == j ? gamma : xi, std::fabs(c[i * n + j]));
    const double beta2 = n >= 2 ? std::max(gamma, xi / std::sqrt(double(n) * n - 1.0)) : std::max(gamma, xi);
    for (int32_t j = 0; j < n; ++j) {
      double theta = 0.0;
      for (int32_t i = j + 1; i < n; ++i) theta = std::max(theta, std::fabs(c[i * n + j]));
      const double d = std::max({1e-8, std::fabs(c[j * n + j]), theta * theta / beta2});
      e[j] = d - c[j * n + j];
      l[j * n + j] = std::sqrt(d);
      for (int32_t i = j + 1; i < n; ++i) l[i * n + j] = c[i * n + j] / l[j * n + j];
      for (int32_t i = j + 1; i < n; ++i)
        for (int32_t k = j + 1; k <= i; ++k) {
          c[i * n + k] -= l[i * n + j] * l[k * n + j];
          c[k * n + i] = c[i * n + k];
        }
    }
    double emax = 0.0;
    for (double v : e) emax = std::max(emax, v);
    EXPECT_GT(f.s.ridge, 0.0);
    EXPECT_NEAR(f.s.ridge, emax, 1e-12 * std::max(1.0, emax));
    EXPECT_LT(maxDiff(lowerOf(f.fact, n), l), 1e-10);
    std::vector<double> shifted = dense(a, n);
    for (int32_t i = 0; i < n; ++i) {
      EXPECT_GE(e[i], -1e-14);
      shifted[i * n + i] += e[i];
    }
    int info = 0;
    const std::vector<double> ref = sptest::lapackL(shifted, n, &info);
    ASSERT_EQ(info, 0);
    EXPECT_LT(maxDiff(lowerOf(f.fact, n), ref), 1e-8);
  }
}

TEST(NlpQuadasFact, Diagonal) {
  struct Case {
    std::vector<double> d;
    std::vector<int32_t> held;  // variables held at a bound
    double ridge;
  };
  const Case cases[] = {
      {{1.0, 4.0, 9.0}, {}, 0.0},
      {{1.0, -2.0, 9.0}, {}, 2.0 + kDiagFloor},
      {{0.0, 4.0}, {}, kDiagFloor},
      // The held variable's -5 takes no part.
      {{-5.0, 4.0, -1.0}, {0}, 1.0 + kDiagFloor},
  };
  for (const Case& c : cases) {
    const int32_t n = static_cast<int32_t>(c.d.size());
    FactState f(n, c.d, HESS_DIAG);
    if (!c.held.empty()) {
      f.s.hasBounds = 1;
      int32_t p = 0;
      for (int32_t i = 0; i < n; ++i)
        if (std::find(c.held.begin(), c.held.end(), i) == c.held.end()) f.idx[p++] = i;
      for (int32_t i : c.held) f.idx[p++] = i;
      f.s.activeCount2 = static_cast<int32_t>(c.held.size());
    }
    int32_t nfree = 0;
    EXPECT_EQ(znlpquadasfact(&f.s, 2, 3, 0, &nfree, f.fact.data()), 0);
    EXPECT_EQ(nfree, n - static_cast<int32_t>(c.held.size()));
    EXPECT_DOUBLE_EQ(f.s.ridge, c.ridge);
    for (int32_t k = 0; k < nfree; ++k) {
      EXPECT_DOUBLE_EQ(f.fact[k], std::sqrt(c.d[f.idx[k]] + c.ridge));
      EXPECT_GE(f.fact[k], std::sqrt(kDiagFloor) * (1 - 1e-9));
    }
  }
}

// Sparse storage: the ridge grows 1e-4, 4e-4, 1.6e-3 ... until the factor
// is made (LAPACK's factor of the permuted, shifted matrix), or reaches its
// limit (-1).
TEST(NlpQuadasFact, SparseRidge) {
  struct Case {
    double shift;  // added to the diagonal of the grid Laplacian (m = 4)
    int32_t result;
  };
  // The Laplacian's smallest eigenvalue is 4 - 4 cos(pi/5) = 0.7639...;
  // shifted by -2.001 it is -1.2370..., which the ridges 1e-4 4^k first
  // pass at k = 7.
  const Case cases[] = {{0.0, 1}, {-2.001, 1}, {-1e300, -1}};
  for (const Case& c : cases) {
    sptest::SpMat a = sptest::laplacian(4);
    for (int32_t i = 0; i < a.n; ++i) a.val[i] += c.shift;
    sptest::SpFactor fs = sptest::setUp(a);
    NlpState s{};
    s.n = a.n;
    s.hessKind = HESS_SPARSE;
    s.hessIdx = a.idx.data();
    s.hessStore = a.val.data();
    s.spFacStart = fs.lIdx.data();
    s.spOrder = fs.posOf.data();
    s.spVarAt = fs.varAt.data();
    s.par1 = 1e-8;
    int32_t nfree = 0;
    EXPECT_EQ(znlpquadasfact(&s, 1, 6, 0, &nfree, fs.lVal.data()), c.result);
    if (c.result == -1) {
      EXPECT_GE(s.ridge, 1.7976931348623157e298);
      continue;
    }
    std::vector<double> ref = sptest::permuted(a, fs.posOf);
    for (int32_t i = 0; i < a.n; ++i) ref[i * a.n + i] += s.ridge;
    int info = 0;
    ref = sptest::lapackL(ref, a.n, &info);
    ASSERT_EQ(info, 0);
    EXPECT_LT(sptest::maxAbs([&] {
                std::vector<double> d = sptest::denseL(fs);
                for (size_t i = 0; i < d.size(); ++i) d[i] -= ref[i];
                return d;
              }()),
              1e-12);
    EXPECT_DOUBLE_EQ(s.ridge, c.shift == 0.0 ? 0.0 : 1e-4 * std::pow(4.0, 7));
  }
}

// ---- Whole runs on a stand-in state ----------------------------------------

// min 1/2 x'Gx + g'x over n = 2 with G = {2 1, 1 2}, g = (-1, -4); the
// minimum (-2/3, 7/3) without bounds, with x2 <= 1 at (0, 1).
struct QpRun {
  NlpState s{};
  double G[3] = {2.0, 1.0, 2.0};
  double g[2] = {-1.0, -4.0};
  double x[2] = {0.0, 0.0}, grad[2], w1[2], w3[2], w4[2], w5[2], tw[2], lo[2], up[2];
  double h[3], fact[3];
  int32_t idx[2] = {0, 1}, status[2] = {0, 0};
  std::vector<int32_t> codes;
  int32_t hessCalls = 0, failHessAt = 0, funCalls = 0, failFunAt = 0;
  int32_t (*answer)(QpRun&, int32_t) = nullptr;

  static QpRun& of(NlpState* s) { return *reinterpret_cast<QpRun*>(s); }
  static int32_t fun(NlpState* st) {
    QpRun& r = of(st);
    st->lastStatus = 0.0;
    if (++r.funCalls == r.failFunAt) {
      st->lastStatus = 1.0;
      return -1;
    }
    st->f = 0.5 * (r.G[0] * r.x[0] * r.x[0] + 2 * r.G[1] * r.x[0] * r.x[1] + r.G[2] * r.x[1] * r.x[1]) +
            r.g[0] * r.x[0] + r.g[1] * r.x[1];
    ++st->nFun;
    return 0;
  }
  static int32_t grd(NlpState* st) {
    QpRun& r = of(st);
    st->lastStatus = 0.0;
    r.grad[0] = r.G[0] * r.x[0] + r.G[1] * r.x[1] + r.g[0];
    r.grad[1] = r.G[1] * r.x[0] + r.G[2] * r.x[1] + r.g[1];
    ++st->nGrad;
    return 0;
  }
  static int32_t hes(NlpState* st) {
    QpRun& r = of(st);
    ++r.hessCalls;
    if (r.hessCalls == r.failHessAt) {
      st->lastStatus = 1.0;
      return -4;
    }
    std::copy(r.G, r.G + 3, r.h);
    return grd(st);
  }
  static int32_t iter(NlpState* st, int32_t code) {
    QpRun& r = of(st);
    r.codes.push_back(code);
    if (r.codes.size() > 40) return 3;  // a run that never ends stops here
    return r.answer(r, code);
  }
  explicit QpRun(bool bounded) {
    static_assert(offsetof(QpRun, s) == 0);
    s.n = 2;
    s.nPacked = 3;
    s.technique = TECH_QUADAS;
    s.hessKind = HESS_PACKED;
    s.x = x;
    s.grad = grad;
    s.pointWork1 = w1;
    s.pointWork3 = w3;
    s.pointWork4 = w4;
    s.pointWork5 = w5;
    s.techWork = tw;
    s.hessStore = h;
    s.hessFactor = fact;
    s.activeIdx = idx;
    s.boundStatus = status;
    s.par1 = 1e-8;
    s.par3 = 1e-8;
    s.techLimit = 2147483647.0;
    s.cbFun = &fun;
    s.cbGrd = &grd;
    s.cbHes = &hes;
    s.cbIter = &iter;
    lo[0] = lo[1] = -1.7976931348623157e308;
    up[0] = up[1] = 1.7976931348623157e308;
    if (bounded) {
      s.hasBounds = 1;
      up[1] = 1.0;
    }
    s.lowerBound = lo;
    s.upperBound = up;
    std::copy(G, G + 3, h);
    grd(&s);
  }
};

// The restart interval that a sub-run inherits may be 0 or less: it means
// no restart, so the iteration callback's stop answer ends the run.
TEST(NlpQuadasRun, RestartLimitOfZeroMeansNone) {
  for (double limit : {0.0, -5.0}) {
    QpRun r(false);
    r.s.techLimit = limit;
    r.answer = [](QpRun&, int32_t code) { return code == 1 ? 3 : 0; };
    EXPECT_EQ(znlpquadas(&r.s), 3);
    EXPECT_EQ(r.codes, (std::vector<int32_t>{10, 1}));
    EXPECT_NEAR(r.x[0], -2.0 / 3.0, 1e-14);
    EXPECT_NEAR(r.x[1], 7.0 / 3.0, 1e-14);
  }
  // A positive limit restarts after every iteration beyond it, and the
  // answer of that iteration is not obeyed: the run goes on.
  QpRun r(false);
  r.s.techLimit = 0.5;
  r.answer = [](QpRun&, int32_t code) { return code == 1 ? 3 : 0; };
  EXPECT_EQ(znlpquadas(&r.s), 3);
  EXPECT_GT(r.codes.size(), 2u);
  EXPECT_GT(r.s.nRestart, 0);
}

// A pass after the first that cannot start (here its objective fails) ends
// the run through the final report with that failure, as the first does.
TEST(NlpQuadasRun, FailedRestartEndsTheRun) {
  QpRun r(false);
  r.answer = [](QpRun& self, int32_t code) { return code == 1 && self.codes.size() == 2 ? 100 : code == 1 ? 3 : 0; };
  // Calls: the pass start, the trial step, then the restart's evaluation.
  r.failFunAt = 3;
  EXPECT_EQ(znlpquadas(&r.s), 0);
  EXPECT_EQ(r.codes, (std::vector<int32_t>{10, 1, -1}));
  EXPECT_EQ(r.s.nRestart, 1);
}

// QP mode: the caller's factor is used as it stands (no factorization at
// the start of a pass); a step that reaches a bound updates it in place.
TEST(NlpQuadasRun, QpMode) {
  for (bool bounded : {false, true}) {
    QpRun r(bounded);
    r.s.qpMode = 1;
    r.s.conForm = 1;
    r.s.absGConv = 1e-12;
    // The Cholesky factor of G, packed.
    r.fact[0] = std::sqrt(2.0);
    r.fact[1] = 1.0 / std::sqrt(2.0);
    r.fact[2] = std::sqrt(1.5);
    r.answer = [](QpRun& self, int32_t code) { return code == 1 && self.s.maxProjGrad <= 1e-12 ? 3 : 0; };
    EXPECT_EQ(znlpquadas(&r.s), 3);
    EXPECT_EQ(r.hessCalls, 1);
    if (!bounded) {
      EXPECT_NEAR(r.x[0], -2.0 / 3.0, 1e-14);
      EXPECT_NEAR(r.x[1], 7.0 / 3.0, 1e-14);
      EXPECT_EQ(r.fact[2], std::sqrt(1.5));
    } else {
      // x2 at its bound 1; x1 minimizes x1^2 + x1 (g1 + G12 x2 = 0): 0.
      EXPECT_NEAR(r.x[0], 0.0, 1e-14);
      EXPECT_EQ(r.x[1], 1.0);
      EXPECT_EQ(r.s.activeCount2, 1);
      EXPECT_NEAR(r.fact[0], std::sqrt(2.0), 1e-15);
    }
  }
}

}  // namespace
