// The second form of the quadratic active-set technique: its gradient
// update g = gPrev + alpha H d in the three storages against a dense
// product, and whole runs on a stand-in state whose Hessian stays in
// memory: a box QP against its optimality conditions, and the model check
// that recomputes f from the quadratic when the algebraic value rises.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "nlp/nlpstate.h"
#include "nlp/techniques/quadratic/znlpquadas.h"
#include "nlp_rangestate.h"
#include "sparse_fixture.h"

namespace {

int64_t tri(int64_t i) { return i * (i + 1) / 2; }

// Dense symmetric (row major) from packed lower rows.
std::vector<double> unpack(const std::vector<double>& p, int32_t n) {
  std::vector<double> d(static_cast<size_t>(n) * n);
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = 0; j <= i; ++j) d[i * n + j] = d[j * n + i] = p[tri(i) + j];
  return d;
}

TEST(NlpQuadas2Grad, ThreeStorages) {
  const int32_t n = 7;
  const double alpha = 0.37;
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int32_t kind : {HESS_PACKED, HESS_DIAG, HESS_SPARSE}) {
    SCOPED_TRACE(kind);
    std::vector<double> store, dense;
    std::vector<int32_t> idx;
    if (kind == HESS_PACKED) {
      store.resize(tri(n));
      for (double& v : store) v = u(rng);
      dense = unpack(store, n);
    } else if (kind == HESS_DIAG) {
      store.resize(n);
      dense.assign(static_cast<size_t>(n) * n, 0.0);
      for (int32_t i = 0; i < n; ++i) dense[i * n + i] = store[i] = u(rng);
    } else {
      sptest::SpMat a = sptest::randomSpd(n, 0.4, 11);
      store = a.val;
      idx = a.idx;
      dense = a.dense();
    }
    std::vector<double> g(n), gPrev(n), dir(n), work(n);
    for (int32_t i = 0; i < n; ++i) gPrev[i] = u(rng), dir[i] = u(rng);
    NlpState s{};
    s.n = n;
    s.hessKind = kind;
    s.hessStore = store.data();
    s.hessIdx = idx.empty() ? nullptr : idx.data();
    s.grad = g.data();
    s.gradStart = gPrev.data();
    s.direction = dir.data();
    s.pointWork1 = work.data();
    znlpquadas2grad(&s, alpha);
    for (int32_t i = 0; i < n; ++i) {
      double hd = 0.0;
      for (int32_t j = 0; j < n; ++j) hd += dense[i * n + j] * dir[j];
      EXPECT_NEAR(g[i], gPrev[i] + alpha * hd, 1e-14);
    }
  }
}

// min 0.5 x'Hx + lin'x over a box, H packed, without a scratch file; the
// iteration callback records its codes and answers stop() of them.
struct Qp2Run {
  RangeState r;
  std::vector<double> H, lin, fact, w1, w4, w5, tech;
  std::vector<int32_t> order;
  std::vector<int32_t> codes;
  double fShift = 0.0;     // the first evaluation of f is off by this much
  int32_t minReports = 0;  // reports answered 0 whatever the point
  explicit Qp2Run(int32_t n) : r(n) {
    NlpState& s = r.s;
    s.technique = TECH_QUADAS;
    s.variant = 1;
    s.hessKind = HESS_PACKED;
    s.par1 = 1e-8;
    s.quaLinear = 1;
    fact.assign(tri(n), 0.0);
    w1.assign(n, 0.0);
    w4.assign(n, 0.0);
    w5.assign(n, 0.0);
    tech.assign(n, 0.0);
    order.assign(n, 0);
    lin.assign(n, 0.0);
    registry()[&s] = this;
  }
  ~Qp2Run() { registry().erase(&r.s); }
  static std::map<const NlpState*, Qp2Run*>& registry() {
    static std::map<const NlpState*, Qp2Run*> m;
    return m;
  }
  void wire() {
    NlpState& s = r.s;
    r.wire();
    s.hessStore = H.data();
    s.hessFactor = fact.data();
    s.nlcWork1 = lin.data();
    s.pointWork1 = w1.data();
    s.pointWork4 = w4.data();
    s.pointWork5 = w5.data();
    s.techWork = tech.data();
    s.hessIdxWork = order.data();
    s.cbFun = &fun;
    s.cbGrd = &grd;
    s.cbIter = &iter;
  }
  double value(const double* x) const {
    const int32_t n = r.s.n;
    const std::vector<double> d = unpack(H, n);
    double f = 0.0;
    for (int32_t i = 0; i < n; ++i) {
      f += lin[i] * x[i];
      for (int32_t j = 0; j < n; ++j) f += 0.5 * x[i] * d[i * n + j] * x[j];
    }
    return f;
  }
  static int32_t fun(NlpState* s) {
    Qp2Run& t = *registry().at(s);
    s->f = t.value(s->x) + t.fShift;
    t.fShift = 0;
    s->lastStatus = 0.0;
    ++s->nFun;
    return 0;
  }
  static int32_t grd(NlpState* s) {
    Qp2Run& t = *registry().at(s);
    const int32_t n = s->n;
    const std::vector<double> d = unpack(t.H, n);
    for (int32_t i = 0; i < n; ++i) {
      double g = t.lin[i];
      for (int32_t j = 0; j < n; ++j) g += d[i * n + j] * s->x[j];
      s->grad[i] = g;
    }
    s->lastStatus = 0.0;
    ++s->nGrad;
    return 0;
  }
  static int32_t iter(NlpState* s, int32_t code) {
    Qp2Run& t = *registry().at(s);
    t.codes.push_back(code);
    const auto k = static_cast<int32_t>(t.codes.size());
    if (code < 0 || k >= 60) return code < 0 ? code : 9;
    return k > t.minReports && s->maxProjGrad <= 1e-12 ? 3 : 0;
  }
};

// H = tridiagonal (4, -1), lin_i = -5 cos(i), 0 <= x <= 0.5: the point the
// run returns satisfies the box's optimality conditions, also from a start
// outside the box, which the pass start brings back inside.
TEST(NlpQuadas2Run, BoxQp) {
  for (double x0 : {0.25, 0.9}) {
    SCOPED_TRACE(x0);
    const int32_t n = 12;
    Qp2Run t(n);
    t.H.assign(tri(n), 0.0);
    for (int32_t i = 0; i < n; ++i) {
      t.H[tri(i) + i] = 4.0;
      if (i > 0) t.H[tri(i) + i - 1] = -1.0;
      t.lin[i] = -5.0 * std::cos(i + 1.0);
    }
    t.r.bounds(std::vector<double>(n, 0.0), std::vector<double>(n, 0.5));
    t.wire();
    for (int32_t i = 0; i < n; ++i) t.r.x[i] = x0;
    // The callback stops once the free space's gradient measure vanishes.
    EXPECT_EQ(znlpquadas2(&t.r.s), 3);
    EXPECT_GT(t.r.s.activeCount2, 0);
    Qp2Run::grd(&t.r.s);
    for (int32_t i = 0; i < n; ++i) {
      const double x = t.r.x[i], gi = t.r.grad[i];
      if (x <= 1e-12) {
        EXPECT_GE(gi, -1e-10) << i;
      } else if (x >= 0.5 - 1e-12) {
        EXPECT_LE(gi, 1e-10) << i;
      } else {
        EXPECT_NEAR(gi, 0.0, 1e-10) << i;
      }
      EXPECT_GE(x, 0.0);
      EXPECT_LE(x, 0.5);
    }
    // The value kept by the algebraic updates is the quadratic's.
    EXPECT_NEAR(t.r.s.f, t.value(t.r.x.data()), 1e-12);
  }
}

// Without constraints a full step leaves B as it was: a second step along
// it makes the model's f rise. The first evaluation is 5 too high, so the
// quadratic's own value at x0 + 2p still lies below it: the step stands and
// the gradient is recomputed. The third step rises for the quadratic too:
// x goes back and a new pass from x0 + 2p reaches the minimum (-1, 1).
TEST(NlpQuadas2Run, ModelCheck) {
  Qp2Run t(2);
  t.H = {2.0, 1.0, 2.0};
  t.lin = {1.0, -1.0};
  t.wire();
  t.fShift = 5.0;
  t.minReports = 2;
  EXPECT_EQ(znlpquadas2(&t.r.s), 3);
  EXPECT_EQ(t.codes, (std::vector<int32_t>{1, 1, 1}));
  EXPECT_EQ(t.r.s.nRestart, 1);
  EXPECT_NEAR(t.r.x[0], -1.0, 1e-14);
  EXPECT_NEAR(t.r.x[1], 1.0, 1e-14);
  EXPECT_NEAR(t.r.s.f, -1.0, 1e-14);
  // Evaluations: the two passes' callbacks, three algebraic updates and one
  // step of the new pass, and the two recomputations of f (one of g).
  EXPECT_EQ(t.r.s.nFun, 2 + 4 + 2);
  EXPECT_EQ(t.r.s.nGrad, 2 + 4 + 1);
}

// Rows that no point satisfies (x1 >= 1 and -x1 >= 0): the pass start
// cannot restore the start point and the run ends with -6 at once, without
// a report.
TEST(NlpQuadas2Run, InfeasibleRows) {
  Qp2Run t(2);
  t.H = {2.0, 0.0, 2.0};
  t.r.rows({{1.0, 0.0}, {-1.0, 0.0}}, {1.0, 0.0}, 2, 0);
  t.wire();
  t.r.x[0] = 0.5;
  EXPECT_EQ(znlpquadas2(&t.r.s), -6);
  EXPECT_TRUE(t.codes.empty());
  EXPECT_EQ(t.r.s.nFun, 0);
}

}  // namespace
