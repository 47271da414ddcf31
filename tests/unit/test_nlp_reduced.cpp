// The reduced-space kernels in their three forms (full space, free
// variables, null space of the active constraints) against dense products
// with a random orthonormal basis, and their edge cases: no free variable,
// the shortcut by technique, guarded products, truncation at the bounds,
// the scale updates and the bound placement.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "host/unwind.h"
#include "host_fixture.h"
#include "nlp/constraints/znlpreduced.h"
#include "nlp_constate.h"
#include "nlp_dense.h"

using namespace nlpdense;

namespace {

// A bound of this size stands for no bound on that side, as in the truncation and placement cases
// below.
constexpr double kBig = ConState::kBig;

// The enum is unscoped, so a failure message prints the form as 0, 1 or 2 in this order.
enum Form { FULL, FREE, NULLSPACE };

// n = 8; with bounds variables 2 and 5 are held; with linear rows two are
// active and Q is a random orthonormal basis of the free space.
struct Space {
  ConState c{8};
  Form form;
  // Both counts drop to 6 once two variables are held, and nRed drops to 4 when two rows are
  // active as well.
  int nFree = 8, nRed = 8;
  Mat q;  // nFree x nFree
  explicit Space(Form f, std::mt19937_64& rng) : form(f) {
    c.grad = randomVec(rng, 8);
    c.hess = randomPacked(rng, 8);
    if (f != FULL) {
      c.bounds(std::vector<double>(8, -10.0), std::vector<double>(8, 10.0));
      c.flags = {0, 0, 1, 0, 0, -1, 0, 0};
      // The free variables come first in increasing order, then the held ones. The first nFree
      // places define the rows of q, so place 2 is variable 3.
      c.varIdx = {0, 1, 3, 4, 6, 7, 2, 5};
      c.s.activeCount2 = 2;
      nFree = nRed = 6;
    }
    q = Mat(nFree, nFree);
    for (int i = 0; i < nFree; ++i) q(i, i) = 1.0;
    if (f == NULLSPACE) {
      // The two rows involve free variables alone. The basis is not computed from them: the
      // kernels take actQ as given, so a random orthonormal q serves, with its first nRed = 4
      // columns as Z.
      c.rows({{1, 1, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 1, -1, 0, 0, 0}}, {0, 0}, 0);
      c.s.activeCount1 = 2;
      nRed = 4;
      q = randomOrthonormal(rng, nFree);
      for (int i = 0; i < nFree; ++i) {
        // The stored basis has a row stride of n = 8, not nFree = 6, and its row i belongs to
        // place i in varIdx, not to variable i.
        for (int k = 0; k < nFree; ++k) c.actQ[static_cast<size_t>(i) * 8 + k] = q(i, k);
      }
    }
    c.wire();
  }
  // The reduced vector of v, densely: Z' v_F.
  std::vector<double> reduce(const std::vector<double>& v) const {
    if (form == FULL) return v;
    std::vector<double> r(nRed, 0.0);
    for (int k = 0; k < nRed; ++k) {
      for (int i = 0; i < nFree; ++i) r[k] += q(i, k) * v[c.varIdx[i]];
    }
    return r;
  }
  // The reduced Hessian Z' H_FF Z, packed.
  std::vector<double> reduceHess() const {
    // In the full form varIdx is not set by Space, so this relies on the order ConState starts
    // with. With q the identity the product then gives back the whole Hessian.
    const Mat h = unpack(c.hess, 8);
    Mat hff(nFree, nFree), z(nFree, nRed);
    for (int i = 0; i < nFree; ++i) {
      for (int j = 0; j < nFree; ++j) hff(i, j) = h(c.varIdx[i], c.varIdx[j]);
      for (int k = 0; k < nRed; ++k) z(i, k) = q(i, k);
    }
    return pack(mul(mul(transpose(z), hff), z));
  }
};

TEST(NlpReduced, KernelsInTheThreeFormsMatchDenseProducts) {
  std::mt19937_64 rng(31);
  for (Form f : {FULL, FREE, NULLSPACE}) {
    Space t(f, rng);
    NlpState& s = t.c.s;
    const std::vector<double> want = t.reduce(t.c.grad);

    std::vector<double> g(8, 99.0);
    znlpprojgrad(&s, 1, g.data());
    // The kernel also leaves the largest absolute component of the reduced gradient in
    // maxProjGrad, which is recomputed here from the dense result.
    double big = 0;
    for (int k = 0; k < t.nRed; ++k) {
      EXPECT_NEAR(g[k], want[k], 1e-14) << f << " " << k;
      big = std::fmax(big, std::fabs(want[k]));
    }
    EXPECT_NEAR(s.maxProjGrad, big, 1e-14) << f;

    // Gather, then scatter back: Z Z' v_F at the free places, 0 elsewhere.
    const std::vector<double> v = randomVec(rng, 8);
    // The fill of 55 shows whether the scatter writes the held places too: they must come back as
    // 0, not keep their old content.
    std::vector<double> r(8, 0.0), back(8, 55.0);
    znlpgatherfree(&s, v.data(), r.data());
    const std::vector<double> wantR = t.reduce(v);
    for (int k = 0; k < t.nRed; ++k) EXPECT_NEAR(r[k], wantR[k], 1e-14) << f;
    znlpscatterfree(&s, r.data(), back.data());
    for (int i = 0; i < 8; ++i) {
      double w = 0;
      bool freeVar = f == FULL;
      // This searches for the place p of variable i, since q is indexed by place. A held variable
      // is not found among the first nFree places and keeps freeVar false. In the null space Z has
      // 4 of 6 columns, so w is the projection of v and not v itself.
      for (int p = 0; p < t.nFree && f != FULL; ++p) {
        if (t.c.varIdx[p] != i) continue;
        freeVar = true;
        for (int k = 0; k < t.nRed; ++k) w += t.q(p, k) * wantR[k];
      }
      if (f == FULL) w = v[i];
      EXPECT_NEAR(back[i], freeVar ? w : 0.0, 1e-14) << f << " " << i;
    }

    // Dot products: u'v in the null space, x'y over the free variables.
    const std::vector<double> x = randomVec(rng, 8), y = randomVec(rng, 8);
    double dot = 0;
    // In the null space the vectors are already reduced, so positions 0 to 3 are multiplied
    // directly. In the other forms they are indexed by variable and must go through varIdx.
    if (f == NULLSPACE) {
      for (int k = 0; k < t.nRed; ++k) dot += x[k] * y[k];
    } else {
      for (int p = 0; p < t.nFree; ++p) dot += x[t.c.varIdx[p]] * y[t.c.varIdx[p]];
    }
    EXPECT_NEAR(znlpprojdot(&s, x.data(), y.data(), x.data(), y.data()), dot, 1e-14) << f;

    // The reduced Hessian (form 2) with the projected gradient and the
    // relative gradient measure.
    s.f = 2.5;
    // 36 is the packed length for order 8. The smaller forms fill the front of it: 21 entries for
    // order 6 and 10 for order 4.
    std::vector<double> hOut(36, 0.0), gOut(8, 0.0);
    znlpprojhess(&s, 2, HESS_PACKED, gOut.data(), t.c.hess.data(), hOut.data());
    const std::vector<double> wantH = t.reduceHess();
    EXPECT_LT(maxDiff(hOut, wantH, wantH.size()), 1e-13) << f;
    double measure = 0;
    for (int k = 0; k < t.nRed; ++k) {
      EXPECT_NEAR(gOut[k], want[k], 1e-14) << f;
      // The packed storage holds the lower triangle by rows, so the diagonal of row k is at tri(k)
      // + k, which is 5 for k = 2.
      const double hkk = wantH[tri(k) + k];
      // Diagonals that are not positive are left out of the measure. With a gradient component of
      // 3, f = 2.5 and a diagonal of 10 the term is 3 / sqrt(25) = 0.6.
      if (hkk > 0) measure = std::fmax(measure, std::fabs(want[k]) / std::sqrt(std::fabs(s.f * hkk)));
    }
    EXPECT_NEAR(s.resColMax, measure, 1e-12) << f;

    // The step norm and its scatter.
    std::vector<double> step = randomVec(rng, t.nRed), out(8, 0.0);
    double norm = 0;
    for (double e : step) norm += e * e;
    t.c.xPrev.assign(8, 0.0);
    EXPECT_NEAR(znlpprojnorm(&s, 1, step.data(), out.data()), std::sqrt(norm), 1e-14) << f;
  }
}

TEST(NlpReduced, TheShortcutDependsOnTheTechnique) {
  std::mt19937_64 rng(32);
  Space t(NULLSPACE, rng);
  // Space has filled actQ with a random basis, so a copy and a product with Q' give different
  // results and the test can tell which path ran.
  t.c.s.activeCount1 = 0;  // no linear row active
  const std::vector<double> v = randomVec(rng, 8);
  std::vector<double> r(8, 0.0);
  t.c.s.technique = TECH_TRUREG;
  znlpgatherfree(&t.c.s, v.data(), r.data());
  // The comparison is exact because this technique copies the free values without multiplying by
  // the basis.
  for (int p = 0; p < 6; ++p) EXPECT_EQ(r[p], v[t.c.varIdx[p]]);
  t.c.s.technique = TECH_DBLDOG;
  znlpgatherfree(&t.c.s, v.data(), r.data());
  // With no active row Z is the whole basis, so reduce must use six columns instead of the four
  // set by Space.
  t.nRed = 6;
  const std::vector<double> want = t.reduce(v);
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(r[k], want[k], 1e-14);
}

TEST(NlpReduced, NoFreeVariableTouchesNothing) {
  ConState c(3);
  c.bounds({0, 0, 0}, {1, 1, 1});
  c.flags = {1, -1, 2};
  // The held count equals n, which leaves a reduced space of dimension 0. The flags cover a lower
  // bound, an upper bound and a fixed variable.
  c.s.activeCount2 = 3;
  c.grad = {1, 2, 3};
  c.projGrad = {7, 7, 7};
  c.wire();
  // The nonzero start values show that the two measures are really reset to 0 and not just left
  // alone.
  c.s.maxProjGrad = 5;
  c.s.resColMax = 5;
  znlpprojgrad(&c.s, 0, nullptr);
  EXPECT_EQ(c.s.maxProjGrad, 0.0);
  std::vector<double> h(6, 4.0), hOut(6, 4.0), g(3, 4.0);
  c.s.maxProjGrad = 5;
  znlpprojhess(&c.s, 1, HESS_PACKED, g.data(), h.data(), hOut.data());
  EXPECT_EQ(c.s.maxProjGrad, 0.0);
  EXPECT_EQ(c.s.resColMax, 0.0);
  EXPECT_EQ(h, std::vector<double>(6, 4.0));
  EXPECT_EQ(g, std::vector<double>(3, 4.0));
  std::vector<double> out(3, 8.0), step(3, 1.0);
  EXPECT_EQ(znlpprojnorm(&c.s, 1, step.data(), out.data()), 0.0);
  znlpgatherfree(&c.s, c.grad.data(), out.data());
  znlpscatterfree(&c.s, c.grad.data(), out.data());
  // Here the scatter does not write zeros to the held places as it does when free variables exist:
  // out keeps its 8s.
  EXPECT_EQ(out, std::vector<double>(3, 8.0));
  EXPECT_EQ(c.projGrad, std::vector<double>(3, 7.0));
}

TEST(NlpReduced, BoundsOnlyGradientWithoutTarget) {
  ConState c(3);
  c.bounds({0, 0, 0}, {1, 1, 1});
  c.flags = {0, 1, 0};
  c.varIdx = {0, 2, 1};
  c.s.activeCount2 = 1;
  c.grad = {-1, 9, 4};
  c.projGrad = {7, 7, 7};
  c.wire();
  // Without a target the maximum is still taken over the free variables 0 and 2, max(1, 4) = 4,
  // and projGrad is not used as a substitute target.
  znlpprojgrad(&c.s, 0, nullptr);
  EXPECT_EQ(c.s.maxProjGrad, 4.0);  // the held variable's 9 is not counted
  EXPECT_EQ(c.projGrad, std::vector<double>(3, 7.0));
}

TEST(NlpReduced, GuardedProductsDropUnderflow) {
  struct Case {
    const char* what;
    bool bounds, linear;
    double want;
  };
  const Case cases[] = {
      {"linear: guarded", true, true, 0.0},
      {"no constraints: guarded", false, false, 0.0},
      {"bounds only: plain", true, false, 3e-310},
  };
  for (const Case& t : cases) {
    ConState c(3);
    if (t.bounds) c.bounds({-1, -1, -1}, {1, 1, 1});
    if (t.linear) c.rows({{1, 1, 1}}, {0}, 0);
    // Each product is 1e-310, below the normal range of a double but not zero. The plain sum is
    // therefore 3e-310, while the guarded form drops the three terms and gives 0.
    const std::vector<double> u = {1e-155, 1e-155, 1e-155}, v = {1e-155, 1e-155, 1e-155};
    EXPECT_NEAR(znlpprojdot(&c.s, u.data(), v.data(), u.data(), v.data()), t.want, 1e-323) << t.what;
  }
  // Terms kept: a small factor beside a large one, and ordinary products.
  EXPECT_EQ(znlpguardedterm(1e-160, 1e10), 1e-150);
  EXPECT_EQ(znlpguardedterm(2.0, 3.0), 6.0);
  // A product of 1e-200 is still a normal number and must survive. The next one, 1e-340, lies
  // below the smallest subnormal.
  EXPECT_EQ(znlpguardedterm(1e-100, 1e-100), 1e-200);
  EXPECT_EQ(znlpguardedterm(1e-200, 1e-140), 0.0);
}

TEST(NlpReduced, StepsAreTruncatedAtTheBounds) {
  ConState c(2);
  c.bounds({1, -kBig}, {kBig, 3});
  c.xPrev = {2, 2};
  c.wire();
  // Variable 0 ends 1e-12 above its lower bound: the step reaches it exactly.
  std::vector<double> step = {-1 + 1e-12, 0.5}, out(2, 0.0);
  // The step is corrected in place as well as in out: the trial point 2 - 1 + 1e-12 lies close
  // enough to the bound 1 that the step becomes exactly -1. Variable 1 ends at 2.5, clear of its
  // bound 3, and keeps its step.
  znlpprojnorm(&c.s, 0, step.data(), out.data());
  EXPECT_EQ(step[0], -1.0);
  EXPECT_EQ(c.xPrev[0] + out[0], 1.0);
  EXPECT_EQ(out[1], 0.5);
  // Both bounds within tolerance of the trial point: the upper one wins.
  ConState d(1);
  d.bounds({0}, {1e-8});
  d.xPrev = {5e-9};
  d.wire();
  std::vector<double> s1 = {0.0}, o1 = {0.0};
  znlpprojnorm(&d.s, 0, s1.data(), o1.data());
  // The trial point 5e-9 is equally far from both bounds. The expected value is written as upper
  // minus xPrev so that it rounds the same way as the step.
  EXPECT_EQ(s1[0], 1e-8 - 5e-9);
  // The predicted decrease of mode 2.
  ConState e(2);
  e.grad = {2, -4};
  e.wire();
  std::vector<double> s2 = {1, 1}, o2(2);
  // The gradient times the step is 2 - 4 = -2, and the result is half of its negative.
  EXPECT_EQ(znlpprojnorm(&e.s, 2, s2.data(), o2.data()), 1.0);
}

TEST(NlpReduced, ScaleUpdates) {
  struct Case {
    const char* what;
    int32_t scaling, iters, mark;
    double old, h, want;
  };
  // The new candidate is the square root of the diagonal, 2 for h = 4. Rule 2 takes the larger of
  // 0.6 x 10 = 6 and 2, rule 1 the larger of 1.5 and 2. A diagonal of 0 falls to the floor value,
  // and the last two rows set the scale to 1 whatever the old value was.
  const Case cases[] = {
      {"rule 2 keeps 0.6 of the old", 2, 5, 0, 10, 4, 6},
      {"rule 2 with h 0", 2, 5, 0, 10, 0, 6},
      {"after a restart: replace", 2, 0, 0, 10, 4, 2},
      {"rule 1: the larger", 1, 5, 0, 1.5, 4, 2},
      {"rule 3: replace", 3, 5, 0, 10, 4, 2},
      {"the floor", 3, 5, 0, 10, 0, 1.053671212772351e-8},
      {"an iteration mark resets", 1, 5, 1, 10, 4, 1},
      {"no scaling", 0, 5, 0, 10, 4, 1},
  };
  for (const Case& t : cases) {
    ConState c(2);
    c.s.scaling = t.scaling;
    c.s.itersSinceRestart = t.iters;
    c.s.stepMark = t.mark;
    c.scale = {t.old, t.old};
    c.wire();
    // Order 2 in packed form has its diagonal at positions 0 and 2, so both variables see the same
    // h.
    const std::vector<double> packed = {t.h, 0, t.h};
    znlpscaleupd(&c.s, HESS_PACKED, 2, packed.data());
    EXPECT_EQ(c.scale[0], t.want) << t.what;
    EXPECT_EQ(c.scale[1], t.want) << t.what;
  }
  // With linear constraints a changed active set replaces too.
  ConState c(1);
  c.rows({{1}}, {0}, 0);
  c.s.scaling = 1;
  c.s.itersSinceRestart = 3;
  // Rule 1 alone would keep the larger old value 10, and 3 iterations since the restart do not
  // force a replacement. It is the changed active set that gives sqrt(4) = 2.
  c.s.actChange = 1;
  c.scale = {10};
  c.wire();
  const double diag = 4;
  znlpscaleupd(&c.s, HESS_DIAG, 1, &diag);
  EXPECT_EQ(c.scale[0], 2.0);
}

TEST(NlpReduced, ScaledGradientAndUnscaling) {
  // Bounds only: variable 1 held; the packed Hessian of the free ones.
  ConState c(3);
  c.bounds({-5, -5, -5}, {5, 5, 5});
  c.flags = {0, 1, 0};
  // Gradient and scale are indexed by variable, the packed Hessian by place. Place 1 is variable
  // 2, so it uses the gradient -6 and the scale 3, not 100 and 7.
  c.varIdx = {0, 2, 1};
  c.s.activeCount2 = 1;
  c.s.scaling = 1;
  c.grad = {4, 100, -6};
  c.scale = {2, 7, 3};
  c.hess = {8, 6, 9};  // order 2: (0,0), (1,0), (1,1)
  c.wire();
  std::vector<double> out(3, 0.0);
  // The components are the negative gradient over the scale: -4/2 = -2 and 6/3 = 2, with norm
  // sqrt(8).
  EXPECT_NEAR(znlpscalegrad(&c.s, HESS_PACKED, out.data()), std::sqrt(8.0), 1e-15);
  EXPECT_EQ(out[0], -2.0);
  EXPECT_EQ(out[1], 2.0);
  // The stored Hessian is scaled in place by both factors: 8/(2x2), 6/(2x3) and 9/(3x3). A caller
  // that still needs the unscaled matrix has to copy it first.
  EXPECT_EQ(c.hess[0], 2.0);
  EXPECT_EQ(c.hess[1], 1.0);
  EXPECT_EQ(c.hess[2], 1.0);
  std::vector<double> v = {4, 9};
  znlpunscale(&c.s, v.data());
  EXPECT_EQ(v, (std::vector<double>{2, 3}));
  // Linear rows: the reduced gradient and the reduced Hessian, by position.
  ConState d(2);
  d.rows({{1, 1}}, {0}, 0);
  d.s.scaling = 2;
  // With linear rows the input is projGrad and redHess instead of grad and hess: -3/3 = -1 and 8/4
  // = 2, and the matrix entries 9, 12 and 16 are divided by 9, 12 and 16.
  d.projGrad = {3, -8};
  d.scale = {3, 4};
  d.redHess = {9, 12, 16};
  d.wire();
  std::vector<double> o(2);
  EXPECT_NEAR(znlpscalegrad(&d.s, HESS_PACKED, o.data()), std::sqrt(5.0), 1e-15);
  EXPECT_EQ(o, (std::vector<double>{-1, 2}));
  EXPECT_EQ(d.redHess, (std::vector<double>{1, 1, 1}));
}

TEST(NlpReduced, BoundsOnlyReductionInPlace) {
  std::mt19937_64 rng(33);
  ConState c(5);
  c.bounds(std::vector<double>(5, 0.0), std::vector<double>(5, 1.0));
  c.flags = {0, 1, 0, 2, 0};
  c.varIdx = {4, 3, 2, 1, 0};  // stale: the reduction rebuilds it
  c.s.activeCount2 = 2;
  c.hess = randomPacked(rng, 5);
  c.wire();
  // The dense copy must be taken before the call, because the reduction overwrites the packed
  // matrix.
  const Mat h = unpack(c.hess, 5);
  std::vector<double> g(5);
  c.s.f = 1;
  znlpprojhess(&c.s, 1, HESS_PACKED, g.data(), c.hess.data(), nullptr);
  EXPECT_EQ(c.varIdx, (std::vector<int32_t>{0, 2, 4, 1, 3}));
  const int keep[] = {0, 2, 4};
  for (int i = 0; i < 3; ++i) {
    // The kept rows move to the front as a packed matrix of order 3. Position 4, row 2 and column
    // 1, receives the entry of variables 4 and 2, which was at position 12.
    for (int j = 0; j <= i; ++j) EXPECT_EQ(c.hess[tri(i) + j], h(keep[i], keep[j]));
  }
  // The diagonal kind compresses to the free values in variable order.
  ConState d(4);
  d.bounds(std::vector<double>(4, 0.0), std::vector<double>(4, 1.0));
  // Variables 0 and 3 are held, so the values 2 and 3 of variables 1 and 2 move to the front.
  // Places past the free count are not checked.
  d.flags = {1, 0, 0, -1};
  d.s.activeCount2 = 2;
  std::vector<double> diag = {1, 2, 3, 4};
  d.wire();
  znlpprojhess(&d.s, 0, HESS_DIAG, g.data(), diag.data(), nullptr);
  EXPECT_EQ(diag[0], 2.0);
  EXPECT_EQ(diag[1], 3.0);
}

TEST(NlpReduced, BoundPlacement) {
  struct Case {
    const char* what;
    int32_t mode, relax;
    double l, u, x;
    double wantX, wantU;
    int32_t flag, count;
  };
  // Mode 0 projects x onto the box, modes 1 and 2 move it inside. Bounds that nearly coincide are
  // merged: upper is set to lower, x goes there and the flag becomes 2. The box of width 5e-7
  // shows the relaxation: it is fixed with relaxCount 2, while with 0 the point 0.3 is just
  // projected onto the upper bound.
  const Case cases[] = {
      {"coinciding bounds fix", 0, 0, 0, 1e-9, 0.5, 0, 0, 2, 1},
      {"interior, no upper bound", 1, 0, 10, kBig, 10, 11, kBig, 0, 0},
      {"narrow box: the midpoint", 1, 0, 10, 12, 10, 11, 12, 0, 0},
      {"wide box: 0.001 of it", 1, 0, 10, 110, 10, 10.1, 110, 0, 0},
      {"mode 2 from the upper bound", 2, 0, 0, 100, 100, 90, 100, 0, 0},
      {"projection onto the lower bound", 0, 0, 1, 5, -3, 1, 5, 1, 1},
      {"projection onto the upper bound", 0, 0, 1, 5, 7, 5, 5, -1, 1},
      {"inside stays", 0, 0, 1, 5, 2, 2, 5, 0, 0},
      {"relaxed: par3 x 100 fixes", 0, 2, 0, 5e-7, 0.3, 0, 0, 2, 1},
      {"not relaxed: no fix", 0, 0, 0, 5e-7, 0.3, 5e-7, 5e-7, -1, 1},
  };
  for (const Case& t : cases) {
    ConState c(1);
    c.bounds({t.l}, {t.u});
    c.x[0] = t.x;
    // 9 is no valid outcome in the table, so a flag of 0 proves that the status is written for a
    // free variable too.
    c.flags[0] = 9;
    c.s.relaxCount = t.relax;
    c.wire();
    // The return value is the number of variables held at a bound, fixed ones included.
    EXPECT_EQ(znlpbndplace(&c.s, t.mode), t.count) << t.what;
    EXPECT_EQ(c.x[0], t.wantX) << t.what;
    EXPECT_EQ(c.upper[0], t.wantU) << t.what;
    EXPECT_EQ(c.flags[0], t.flag) << t.what;
  }
  // Without bounds nothing is moved even in mode 1, however large x is.
  ConState none(2);
  none.x = {1e300, 5};
  none.wire();
  EXPECT_EQ(znlpbndplace(&none.s, 1), 0);
  EXPECT_EQ(none.x, (std::vector<double>{1e300, 5}));
}

TEST(NlpReduced, LargeNullSpaceRoundTrip) {
  // n = 2000 with a Householder reflector as the basis: gather and scatter
  // are the O(n^2) products, and Z Z' is the identity when nothing is active.
  const int n = 2000;
  ConState c(n);
  std::vector<std::vector<double>> row(1, std::vector<double>(n, 0.0));
  row[0][0] = 1;
  c.rows(row, {0}, 0);
  // No row is marked active, and this technique still multiplies by the basis then, as the
  // shortcut test shows. Another choice could turn the round trip into two copies.
  c.s.technique = TECH_DBLDOG;
  std::mt19937_64 rng(34);
  const std::vector<double> h = randomVec(rng, n);
  double hh = 0;
  for (double e : h) hh += e * e;
  for (int i = 0; i < n; ++i) {
    // The matrix I - 2hh'/(h'h) is orthogonal and symmetric, and dividing by h'h spares
    // normalizing h. Applying it twice gives back v up to rounding.
    for (int j = 0; j < n; ++j) c.actQ[static_cast<size_t>(i) * n + j] = (i == j ? 1.0 : 0.0) - 2 * h[i] * h[j] / hh;
  }
  c.wire();
  const std::vector<double> v = randomVec(rng, n);
  std::vector<double> r(n), back(n);
  znlpgatherfree(&c.s, v.data(), r.data());
  znlpscatterfree(&c.s, r.data(), back.data());
  EXPECT_LT(maxDiff(back, v, n), 1e-12);
}

class NlpReducedHost : public HostStep {};

TEST_F(NlpReducedHost, TheTransformedFormIsRefused) {
  ConState c(2);
  c.rows({{1, 1}}, {0}, 0);
  // Form 2 of the constraints is not supported by these kernels, which must end the step instead
  // of returning a result.
  c.s.conForm = 2;
  std::vector<double> v(2), out(2), h(3);
  const std::function<void()> calls[] = {
      [&] { znlpprojgrad(&c.s, 1, out.data()); },
      [&] { znlpprojhess(&c.s, 2, HESS_PACKED, out.data(), h.data(), h.data()); },
      [&] { znlpredhess(&c.s, 2, 0, HESS_PACKED, out.data(), h.data(), h.data()); },
      [&] { znlpgatherfree(&c.s, v.data(), out.data()); },
      [&] { znlpscatterfree(&c.s, v.data(), out.data()); },
      [&] { znlpprojnorm(&c.s, 0, v.data(), out.data()); },
  };
  // Each call has its own try block, so one refusal does not keep the remaining kernels from being
  // tested. A call that returns normally is recorded as a failure.
  for (const auto& call : calls) {
    try {
      call();
      ADD_FAILURE() << "no abort";
    } catch (const HkStepAbort& e) {
      EXPECT_EQ(e.endCode(), 9999);
    }
  }
}

}  // namespace
