// NEWRAP's branches on stand-in evaluations: the Hessian that the
// technique sees is whatever the harness delivers at each call, the line
// search is a stand-in that takes the whole step (or fails on request),
// and the iteration callback records every report.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "nlp/nlpstate.h"
#include "nlp/techniques/newton/znlpnewrap.h"

namespace {

struct Report {
  int32_t mode;
  double iteration, ridge, slope, f;
  int32_t stepMark, restarts;
  double x0, x1;
};

struct Bench {
  static Bench* current;
  NlpState s{};
  std::vector<double> point = std::vector<double>(12), tech = std::vector<double>(4), hess = std::vector<double>(3),
                      fact = std::vector<double>(3), scale = {1.0, 1.0};
  std::vector<int32_t> piv = std::vector<int32_t>(2);
  std::function<double(const double*)> f;
  std::function<void(const double*, double*)> g;
  std::function<void(int32_t, const double*, double*)> h;  // call number from 1, x, packed H
  std::function<bool(int32_t)> lsFails = [](int32_t) { return false; };
  int32_t hessCalls = 0, searches = 0, stopAfter = 3;
  std::vector<Report> reports;

  Bench(double a, double b) {
    current = this;
    s.n = 2;
    s.nPacked = 3;
    s.technique = TECH_NEWRAP;
    s.hessKind = HESS_PACKED;
    s.par1 = 1e-8;
    s.par2 = 1.0;
    s.par7 = std::numeric_limits<double>::quiet_NaN();
    s.x = point.data();
    s.pointWork1 = point.data() + 2;
    s.grad = point.data() + 4;
    s.pointWork3 = point.data() + 6;
    s.pointWork4 = point.data() + 8;
    s.pointWork5 = point.data() + 10;
    s.techWork = tech.data();
    s.hessStore = hess.data();
    s.hessStore2 = fact.data();
    s.scaleVec = scale.data();
    s.intWork1 = piv.data();
    s.maxIter = 100;
    s.maxFunc = 1000;
    s.x[0] = a;
    s.x[1] = b;
    s.cbFun = [](NlpState* st) {
      st->f = current->f(st->x);
      st->nFun += 1;
      return 0;
    };
    s.cbGrd = [](NlpState* st) {
      current->g(st->x, st->grad);
      return 0;
    };
    s.cbHes = [](NlpState* st) {
      current->g(st->x, st->grad);
      current->h(++current->hessCalls, st->x, st->hessStore);
      return 0;
    };
    // The whole step, or a failure that leaves x alone.
    s.lineSearchFn = [](NlpState* st) {
      Bench& r = *current;
      ++r.searches;
      if (r.lsFails(r.searches)) {
        st->stepSize = 0.0;
        return 1;
      }
      for (int i = 0; i < 2; ++i) st->x[i] = st->pointWork3[i] + st->direction[i];
      st->f = r.f(st->x);
      st->stepSize = 1.0;
      return 0;
    };
    s.cbIter = [](NlpState* st, int32_t mode) {
      Bench& r = *current;
      r.reports.push_back({mode, st->iteration, st->ridge, st->slope, st->f, st->stepMark, st->nRestart, st->x[0],
                           st->x[1]});
      if (mode < 0) return mode;
      return mode == 1 && st->iteration >= r.stopAfter ? 1 : 0;
    };
  }
  int32_t go() { return znlpnewrap(&s); }
  // The reports after iterations (mode 1).
  std::vector<Report> iterations() const {
    std::vector<Report> out;
    for (const Report& r : reports) {
      if (r.mode == 1) out.push_back(r);
    }
    return out;
  }
};
Bench* Bench::current = nullptr;

void linear(Bench& r) {
  r.f = [](const double* x) { return x[0] + x[1]; };
  r.g = [](const double*, double* g) { g[0] = g[1] = 1.0; };
}

TEST(NlpNraTechnique, PositiveDefiniteGivesThePlainNewtonStep) {
  Bench r(1.0, 2.0);
  r.f = [](const double* x) { return x[0] * x[0] + 2.0 * x[1] * x[1]; };
  r.g = [](const double* x, double* g) {
    g[0] = 2.0 * x[0];
    g[1] = 4.0 * x[1];
  };
  r.h = [](int32_t, const double*, double* H) {
    H[0] = 2.0;
    H[1] = 0.0;
    H[2] = 4.0;
  };
  r.stopAfter = 1;
  EXPECT_EQ(r.go(), 1);
  const auto it = r.iterations();
  ASSERT_EQ(it.size(), 1u);
  EXPECT_EQ(it[0].stepMark, 0);
  EXPECT_EQ(it[0].ridge, 0.0);
  EXPECT_EQ(it[0].x0, 0.0);
  EXPECT_EQ(it[0].x1, 0.0);
  EXPECT_EQ(r.reports.front().mode, 10);
}

TEST(NlpNraTechnique, IndefiniteHessianIsModified) {
  Bench r(1.0, 0.1);
  r.f = [](const double* x) { return x[0] * x[0] - x[1] * x[1] + std::pow(x[1], 4); };
  r.g = [](const double* x, double* g) {
    g[0] = 2.0 * x[0];
    g[1] = -2.0 * x[1] + 4.0 * std::pow(x[1], 3);
  };
  r.h = [](int32_t, const double* x, double* H) {
    H[0] = 2.0;
    H[1] = 0.0;
    H[2] = -2.0 + 12.0 * x[1] * x[1];
  };
  r.stopAfter = 1;
  r.go();
  const auto it = r.iterations();
  ASSERT_EQ(it.size(), 1u);
  EXPECT_EQ(it[0].stepMark, 1);
  EXPECT_GE(it[0].ridge, 1e-4);
  EXPECT_GT(it[0].slope, 0.0);  // a descent direction
}

TEST(NlpNraTechnique, ZeroHessianStartsWithTheRidgeAndTheStepIsCapped) {
  // The step -g / ridge0 has length 1.4e4: cut to 10, while slope keeps
  // -g'd of the whole step, 2e4.
  Bench r(0.0, 0.0);
  linear(r);
  r.h = [](int32_t, const double*, double* H) { H[0] = H[1] = H[2] = 0.0; };
  r.stopAfter = 1;
  r.go();
  const auto it = r.iterations();
  ASSERT_EQ(it.size(), 1u);
  EXPECT_EQ(it[0].ridge, 1e-4);
  EXPECT_EQ(it[0].stepMark, 1);
  EXPECT_NEAR(it[0].slope, 2e4, 1e-8);
  EXPECT_NEAR(std::hypot(it[0].x0, it[0].x1), 10.0, 1e-12);
}

TEST(NlpNraTechnique, GoodStepsDropTheRidgeAndLowerTheStartingRidge) {
  // Far from the origin no cap applies, and on a linear objective every
  // step decreases f by its whole slope (ratio 1). An indefinite Hessian
  // first, then a positive one: the ridge of the modification falls by
  // 0.05 per step until it drops; a zero Hessian then starts at the
  // starting ridge lowered tenfold.
  Bench r(1e4, 1e4);
  linear(r);
  r.h = [](int32_t call, const double*, double* H) {
    H[1] = 0.0;
    H[0] = call == 5 ? 0.0 : 1e4;
    H[2] = call == 1 ? -1e-5 : call == 5 ? 0.0 : 1e4;
  };
  r.stopAfter = 5;
  r.go();
  const auto it = r.iterations();
  ASSERT_EQ(it.size(), 5u);
  EXPECT_GT(it[0].ridge, 1e-2);
  EXPECT_NEAR(it[1].ridge, it[0].ridge * 0.05, 1e-15);
  EXPECT_NEAR(it[2].ridge, it[1].ridge * 0.05, 1e-15);
  EXPECT_EQ(it[3].ridge, 0.0);
  EXPECT_EQ(it[3].stepMark, 0);
  EXPECT_EQ(it[4].ridge, 1e-5);
}

TEST(NlpNraTechnique, LineSearchFailures) {
  // At the first iteration: the end with -5, reported to the monitor.
  {
    Bench r(1.0, 2.0);
    linear(r);
    r.h = [](int32_t, const double*, double* H) {
      H[0] = H[2] = 1.0;
      H[1] = 0.0;
    };
    r.lsFails = [](int32_t) { return true; };
    EXPECT_EQ(r.go(), -5);
    EXPECT_EQ(r.reports.back().mode, -5);
    EXPECT_EQ(r.s.x[0], 1.0);
    EXPECT_EQ(r.s.x[1], 2.0);
  }
  // Later: the point is restored and the run restarts from it.
  {
    Bench r(1.0, 2.0);
    linear(r);
    r.h = [](int32_t, const double*, double* H) {
      H[0] = H[2] = 1.0;
      H[1] = 0.0;
    };
    r.lsFails = [](int32_t k) { return k == 2; };
    r.stopAfter = 2;
    EXPECT_EQ(r.go(), 1);
    const auto it = r.iterations();
    ASSERT_EQ(it.size(), 2u);
    EXPECT_EQ(it[0].restarts, 0);
    EXPECT_EQ(it[1].restarts, 1);
    EXPECT_EQ(r.searches, 3);
    EXPECT_EQ(it[1].x0, it[0].x0 - 1.0);  // the step after the restart from the first point
  }
}

TEST(NlpNraTechnique, ShallowDifferenceStepsUseMethodEight) {
  // With differences and slopes above -1e-6, the sixth such iteration
  // searches by method 8 instead of the configured search.
  Bench r(1e-4, 1e-4);
  r.f = [](const double* x) { return x[0] * x[0] + x[1] * x[1]; };
  r.g = [](const double* x, double* g) {
    g[0] = 2.0 * x[0];
    g[1] = 2.0 * x[1];
  };
  r.h = [](int32_t, const double*, double* H) {
    H[0] = H[2] = 2.0;
    H[1] = 0.0;
  };
  // The stand-in search halves the way to the minimum, so that every step
  // stays shallow.
  r.s.lineSearchFn = [](NlpState* st) {
    Bench& q = *Bench::current;
    ++q.searches;
    for (int i = 0; i < 2; ++i) st->x[i] = st->pointWork3[i] + 0.5 * st->direction[i];
    st->f = q.f(st->x);
    st->stepSize = 0.5;
    return 0;
  };
  r.s.fdFlags = 1;
  r.s.lsPrec = 0.4;
  r.stopAfter = 7;
  // Method 8 reaches the minimum itself, where the next step vanishes (-5).
  EXPECT_EQ(r.go(), -5);
  const auto it = r.iterations();
  ASSERT_EQ(it.size(), 6u);
  EXPECT_EQ(r.searches, 5);
  EXPECT_EQ(it[4].x0, 0.5 * it[3].x0);
  EXPECT_NE(it[5].x0, 0.5 * it[4].x0);
}

}  // namespace
