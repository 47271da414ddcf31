// NRLINS on the small active-set minimizer, over a constraint state owned
// by the test: bounds kept as bounds without rows, bounds turned into rows
// beside linear constraints and the caller's data put back on every exit,
// the mapping of the minimizer's results, and a failing scratch file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "host/hkcall.h"
#include "host/hkfile.h"
#include "host/unwind.h"
#include "platform/kernel/components.h"
#include "host_fixture.h"
#include "nlp/calls/nlpscratch.h"
#include "nlp_actstate.h"
#include "nlp/techniques/newton/znlpnrlins.h"

namespace {

struct Problem {
  std::function<double(const double*)> f;
  std::function<void(const double*, double*)> g;
  std::function<void(const double*, double*)> h;  // packed
};

Problem* current = nullptr;
int32_t stopAt10 = 0;  // the answer to the start report
std::vector<int32_t> modes;

int32_t fun(NlpState* s) {
  s->f = current->f(s->x);
  s->nFun += 1;
  s->lastStatus = std::isfinite(s->f) ? 0.0 : 1.0;
  return 0;
}
int32_t hes(NlpState* s) {
  current->g(s->x, s->grad);
  current->h(s->x, s->hessStore);
  s->lastStatus = 0.0;
  return 0;
}
// A stand-in monitor: ends on a small projected gradient.
int32_t iter(NlpState* s, int32_t mode) {
  modes.push_back(mode);
  if (mode == 10) return stopAt10;
  if (mode < 0) return mode;
  return s->maxProjGrad < 1e-9 ? 3 : 0;
}

int32_t failingWrite(void*, void*, int64_t) { return -3; }

class NlpNrlins : public HostStep {
 protected:
  void SetUp() override {
    HostStep::SetUp();
    modes.clear();
    stopAt10 = 0;
  }
  void TearDown() override {
    znlpwfclose(&st_->s.rowFile);
    HostStep::TearDown();
  }
  // The state for n parameters with room for extra rows.
  void make(int32_t n) {
    st_ = std::make_unique<ActState>(n);
    NlpState& s = st_->s;
    s.technique = TECH_NRLINS;
    s.hessKind = HESS_PACKED;
    s.par1 = 1e-8;
    s.maxIter = 100;
    s.cbFun = &fun;
    s.cbHes = &hes;
    s.cbIter = &iter;
    fact_.assign(s.nPacked, 0.0);
    s.hessStore2 = fact_.data();
    ints_.assign(n + 1, 0);
    s.intWork2 = ints_.data();
  }
  void rows(const std::vector<std::vector<double>>& a, const std::vector<double>& b, int32_t nEq) {
    st_->rows(a, b, nEq);
    NlpState& s = st_->s;
    const int32_t n = s.n;
    // Room for 2n more rows of one entry each.
    const size_t nnz = st_->vals.size(), r = st_->rhs.size();
    st_->vals.resize(nnz + 2 * n, 0.0);
    st_->cols.resize(nnz + 2 * n, 0);
    st_->ends.resize(r + 2 * n, 0);
    st_->rhs.resize(r + 2 * n, 0.0);
    st_->plug();
    s.linRowCap = static_cast<int32_t>(r) + 2 * n;
    s.linNnzCap = static_cast<int32_t>(nnz) + 2 * n;
  }
  void area() {
    NlpState& s = st_->s;
    tech_.assign(znlpnrlinsarea(s.n, s.nLinear + 2 * s.n), -1.0);
    s.techWork = tech_.data();
  }
  int32_t go() { return znlpnrlins(&st_->s); }

  std::unique_ptr<ActState> st_;
  std::vector<double> fact_, tech_;
  std::vector<int32_t> ints_;
};

Problem bowl() {
  // (x0 - 3)^2 + (x1 + 1)^2 + x0 x1 / 2
  return {[](const double* x) { return (x[0] - 3) * (x[0] - 3) + (x[1] + 1) * (x[1] + 1) + 0.5 * x[0] * x[1]; },
          [](const double* x, double* g) {
            g[0] = 2 * (x[0] - 3) + 0.5 * x[1];
            g[1] = 2 * (x[1] + 1) + 0.5 * x[0];
          },
          [](const double*, double* H) {
            H[0] = 2;
            H[1] = 0.5;
            H[2] = 2;
          }};
}

TEST_F(NlpNrlins, BoundsStayBoundsWithoutRows) {
  Problem p = bowl();
  current = &p;
  make(2);
  st_->bounds({0, 0}, {2, 5});
  st_->s.x[0] = 1;
  st_->s.x[1] = 1;
  area();
  EXPECT_EQ(go(), 3);
  EXPECT_NEAR(st_->s.x[0], 2.0, 1e-10);
  EXPECT_NEAR(st_->s.x[1], 0.0, 1e-10);
  EXPECT_EQ(st_->s.hasBounds, 1);
  EXPECT_EQ(st_->s.rowFile, nullptr);
  EXPECT_EQ(modes.front(), 10);
}

TEST_F(NlpNrlins, MinimizerResultsMapToStatuses) {
  Problem p = bowl();
  current = &p;
  // The iteration limit: -8.
  make(2);
  st_->bounds({-10, -10}, {10, 10});
  st_->s.maxIter = 1;
  area();
  st_->s.x[0] = 9;
  st_->s.x[1] = 9;
  Problem slow = p;
  slow.h = [](const double*, double* H) {  // a tenth of the curvature: no convergence in one step
    H[0] = 20;
    H[1] = 0;
    H[2] = 20;
  };
  current = &slow;
  EXPECT_EQ(go(), -8);
  // The damping past its limit on a Hessian that no ridge makes positive
  // definite (its ridge is relative to the matrix, so only a matrix without
  // a usable size does that): -5.
  make(2);
  st_->bounds({-10, -10}, {10, 10});
  area();
  Problem neg = p;
  neg.h = [](const double*, double* H) {
    H[0] = H[1] = H[2] = std::nan("");
  };
  current = &neg;
  EXPECT_EQ(go(), -5);
  // A start the tolerant test accepts and the minimizer refuses: -7.
  make(2);
  st_->bounds({0, 0}, {2, 5});
  area();
  current = &p;
  st_->s.x[0] = -1e-12;
  st_->s.x[1] = 1;
  EXPECT_EQ(go(), -7);
}

// HS21: 0.01 x0^2 + x1^2 - 100 with 2 <= x0 <= 50, -50 <= x1 <= 50 and
// 10 x0 - x1 >= 10, and a fixed third variable.
Problem hs21() {
  return {[](const double* x) { return 0.01 * x[0] * x[0] + x[1] * x[1] - 100 + (x[2] - 1) * (x[2] - 1); },
          [](const double* x, double* g) {
            g[0] = 0.02 * x[0];
            g[1] = 2 * x[1];
            g[2] = 2 * (x[2] - 1);
          },
          [](const double*, double* H) {
            for (int k = 0; k < 6; ++k) H[k] = 0;
            H[0] = 0.02;
            H[2] = 2;
            H[5] = 2;
          }};
}

struct Snapshot {
  std::vector<double> vals, rhs, lower, upper;
  std::vector<int32_t> cols, ends;
  int32_t nLinear, nLinearEq, hasBounds;
  // The caller's part of the arrays (the spare room is the technique's).
  explicit Snapshot(const ActState& a)
      : lower(a.lower), upper(a.upper), nLinear(a.s.nLinear), nLinearEq(a.s.nLinearEq), hasBounds(a.s.hasBounds) {
    const int32_t nnz = a.ends[nLinear - 1];
    vals.assign(a.vals.begin(), a.vals.begin() + nnz);
    cols.assign(a.cols.begin(), a.cols.begin() + nnz);
    ends.assign(a.ends.begin(), a.ends.begin() + nLinear);
    rhs.assign(a.rhs.begin(), a.rhs.begin() + nLinear);
  }
  void expectSame(const ActState& a) const {
    const Snapshot now(a);
    ASSERT_EQ(nLinear, now.nLinear);
    EXPECT_EQ(nLinearEq, now.nLinearEq);
    EXPECT_EQ(hasBounds, now.hasBounds);
    for (const auto& [x, y] : {std::pair{&vals, &now.vals}, {&rhs, &now.rhs}, {&lower, &now.lower}, {&upper, &now.upper}})
      EXPECT_EQ(0, std::memcmp(x->data(), y->data(), 8 * x->size()));
    EXPECT_EQ(cols, now.cols);
    EXPECT_EQ(ends, now.ends);
  }
};

TEST_F(NlpNrlins, RowsAndBoundsComeBackOnEveryExit) {
  Problem p = hs21();
  current = &p;
  make(3);
  st_->bounds({2, -50, 1}, {50, 50, 1});
  rows({{10, -1, 0}, {1, 1, 1}}, {10, -100}, 0);
  st_->s.x[0] = 3;
  st_->s.x[1] = 1;
  st_->s.x[2] = 1;
  area();
  const Snapshot before(*st_);
  EXPECT_EQ(go(), 3);
  EXPECT_NEAR(st_->s.x[0], 2.0, 1e-9);
  EXPECT_NEAR(st_->s.x[1], 0.0, 1e-9);
  EXPECT_EQ(st_->s.x[2], 1.0);
  before.expectSame(*st_);

  // The monitor ends the run at its start report.
  st_->s.x[0] = 3;
  st_->s.x[1] = 1;
  stopAt10 = 7;
  EXPECT_EQ(go(), 7);
  before.expectSame(*st_);

  // No room for the rows of the bounds.
  stopAt10 = 0;
  st_->s.linRowCap = st_->s.nLinear + 1;
  try {
    go();
    ADD_FAILURE() << "no abort";
  } catch (const HkStepAbort& e) {
    EXPECT_EQ(e.endCode(), 9999);
  }
}

TEST_F(NlpNrlins, AFailingScratchWriteEndsTheStep) {
  Problem p = hs21();
  current = &p;
  make(3);
  st_->bounds({2, -50, 1}, {50, 50, 1});
  rows({{10, -1, 0}}, {10}, 0);
  area();
  auto* real = hkEntry<HkWorkFileIoFn>(HK_FILE_IO, HK_SLOT_WORK_WRITE);
  hkSlotSet<HkWorkFileIoFn>(HK_FILE_IO, HK_SLOT_WORK_WRITE, &failingWrite);
  try {
    go();
    ADD_FAILURE() << "no abort";
  } catch (const HkStepAbort& e) {
    EXPECT_EQ(e.endCode(), 1020);
  }
  hkSlotSet<HkWorkFileIoFn>(HK_FILE_IO, HK_SLOT_WORK_WRITE, real);
}

}  // namespace
