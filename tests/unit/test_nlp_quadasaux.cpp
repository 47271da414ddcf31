// Bending a blocked search direction onto the bounds.
#include <gtest/gtest.h>

#include <cstdint>

#include "nlp/hessian/znlpquadasaux.h"
#include "nlp/nlpstate.h"

namespace {

constexpr double kBig = 1.7976931348623157e308;

struct Box {
  NlpState s{};
  double x0[2] = {0.5, 0.5}, d[2], g[2], work[2], lower[2] = {0.0, 0.0}, upper[2] = {1.0, 1.0};
  int32_t status[2] = {0, 0}, order[2] = {0, 1};
  Box(double d0, double d1, double g0, double g1) : d{d0, d1}, g{g0, g1} {
    s.n = 2;
    s.hasBounds = 1;
    s.pointWork3 = x0;
    s.direction = d;
    s.grad = g;
    s.pointWork1 = work;
    s.lowerBound = lower;
    s.upperBound = upper;
    s.boundStatus = status;
    s.activeIdx = order;
    s.par3 = 1e-8;
  }
};

TEST(NlpQuadasAux, Cases) {
  // x0 reaches its upper bound at 0.5 of the step: the full step with x0 put
  // on the bound is taken, the slope replaced.
  {
    Box b(1.0, -0.2, -1.0, 0.1);
    double slope = -1.02;
    EXPECT_EQ(znlpquadasaux(&b.s, 0, &slope), 1);
    EXPECT_EQ(b.d[0], 0.5);
    EXPECT_EQ(b.d[1], -0.2);
    EXPECT_NEAR(slope, -0.52, 1e-15);
    EXPECT_EQ(b.s.maxStep, 1.0);
  }
  // Nothing blocks the full step: unchanged.
  {
    Box b(0.2, -0.2, -1.0, 0.1);
    double slope = -0.22;
    EXPECT_EQ(znlpquadasaux(&b.s, 0, &slope), 0);
    EXPECT_EQ(b.d[0], 0.2);
    EXPECT_EQ(slope, -0.22);
  }
  // The blocked step reaches 0.998 of the full one: q below 0.001, no trials.
  {
    Box b(0.5 / 0.998, 0.0, -1.0, 0.0);
    double slope = -0.5 / 0.998;
    EXPECT_EQ(znlpquadasaux(&b.s, 0, &slope), 0);
    EXPECT_EQ(b.d[0], 0.5 / 0.998);
  }
  // No trial lowers the slope enough: the bent step would only move x0,
  // whose gradient component is 0.
  {
    Box b(1.0, 0.0, 0.0, -1.0);
    double slope = -1e-12;
    EXPECT_EQ(znlpquadasaux(&b.s, 0, &slope), 0);
    EXPECT_EQ(b.d[0], 1.0);
  }
  // No bounds and no rows: maxStep unbounded, nothing else.
  {
    Box b(1.0, 0.0, -1.0, 0.0);
    b.s.hasBounds = 0;
    double slope = -1.0;
    EXPECT_EQ(znlpquadasaux(&b.s, 0, &slope), 0);
    EXPECT_EQ(b.s.maxStep, kBig);
  }
}

}  // namespace
