// The exchange refinements of the kept subsets, run by a harness on a
// record filled here after a random choice of kept subsets: every kept
// criterion ends no worse (or its branch finished), the best improves on
// the search's, and for the modes that try every exchange the final best
// subset admits no single exchange that lowers its criterion by the
// factor (checked by brute force here).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_fixture.h"
#include "robust/common/robkernels.h"
#include "robust/robout.h"
#include "robust/robstate.h"

namespace {

struct Harness {
  int32_t n, p;
  std::vector<double> x, y, residuals, work, trial, copy, square, packedR, savedQ, savedR, bestCoef, resDiag,
      keptCrit;
  std::vector<int32_t> subset, complement, bestSubset, kept, intWork;
  SubsetSearchState s{};

  Harness(int32_t n_, int32_t p_, uint32_t seed) : n(n_), p(p_) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> nd;
    x.resize(n * p);
    y.resize(n);
    for (int32_t i = 0; i < n; ++i) {
      for (int32_t j = 0; j < p; ++j) x[i * p + j] = nd(gen);
      y[i] = 1.5 * x[i * p] - 0.5 * x[i * p + p - 1] + 0.1 * nd(gen) + (i % 5 == 0 ? 8.0 : 0.0);
    }
    residuals.assign(n, 0);
    work.assign(2 * n, 0);
    trial.assign(p, 0);
    copy.assign(p, 0);
    square.assign(p * p, 0);
    packedR.assign(p * (p + 1), 0);
    savedQ.assign(p * p, 0);
    savedR.assign(p * (p + 1), 0);
    bestCoef.assign(p, 0);
    resDiag.assign(n, 0);
    keptCrit.assign(ROB_KEPT_MAX, ROB_BIG);
    subset.assign(p + 1, 0);
    complement.assign(n, 0);
    bestSubset.assign(p + 1, 0);
    kept.assign(ROB_KEPT_MAX * (p + 1), 0);
    intWork.assign(2 * n + p, 0);
    s.estimator = 0;
    s.p = p;
    s.n = n;
    s.noIntercept = 1;
    s.h = (n + p + 1) / 2;
    s.zeroTol = 1e-10;
    s.fraction = 0.05;
    s.packedSize = p * (p + 1) / 2;
    s.xStride = p;
    s.yStride = 1;
    s.x = x.data();
    s.y = y.data();
    s.residuals = residuals.data();
    s.work = work.data();
    s.trialCoef = trial.data();
    s.lsCoefCopy = copy.data();
    s.squareWork = square.data();
    s.packedR = packedR.data();
    s.savedQ = savedQ.data();
    s.savedR = savedR.data();
    s.bestCoef = bestCoef.data();
    s.resDiag = resDiag.data();
    s.keptCrit = keptCrit.data();
    s.subset = subset.data();
    s.complement = complement.data();
    s.bestSubset = bestSubset.data();
    s.keptSubsets = kept.data();
    s.intWork = intWork.data();
    // Ten random subsets as the search would keep them.
    s.bestCrit = ROB_BIG;
    for (int32_t k = 0; k < ROB_KEPT_MAX; ++k) {
      std::vector<int32_t> idx(n);
      for (int32_t i = 0; i < n; ++i) idx[i] = i;
      std::shuffle(idx.begin(), idx.end(), gen);
      std::sort(idx.begin(), idx.begin() + p);
      std::copy(idx.begin(), idx.begin() + p, kept.begin() + k * p);
      keptCrit[k] = crit(&kept[k * p]);
      s.bestCrit = std::min(s.bestCrit, keptCrit[k]);
    }
    s.keptCount = ROB_KEPT_MAX;
  }
  // The LMS criterion of the exact fit of a subset (LU), or infinity.
  double crit(const int32_t* sub) {
    std::copy(sub, sub + p, subset.begin());
    double q = 0;
    return zrobsubfit(&s, &q) == 0 ? q : HUGE_VAL;
  }
};

using RobustRefine = HostStep;

TEST_F(RobustRefine, KeptCriteriaImproveAndTheBestIsLocallyOptimal) {
  for (int32_t mode : {1, 2, 3}) {
    for (int32_t p : {2, 3}) {
      for (int32_t alt : {0, 1}) {
        Harness hn(40, p, 17 + p);
        hn.s.altEval = alt;
        const std::vector<double> before = hn.keptCrit;
        const double best0 = hn.s.bestCrit;
        const int32_t considered0 = hn.s.subsetsConsidered;
        (mode == 1 ? zrobrefine1 : mode == 2 ? zrobrefine2 : zrobrefine3)(&hn.s);
        EXPECT_LT(hn.s.bestCrit, best0) << "mode " << mode << " p " << p;
        EXPECT_GT(hn.s.subsetsConsidered, considered0);
        for (int32_t k = 0; k < ROB_KEPT_MAX; ++k) {
          if (std::isnan(hn.keptCrit[k])) continue;  // a finished branch
          EXPECT_LE(hn.keptCrit[k], before[k]) << "mode " << mode << " branch " << k;
        }
        // The best subset's criterion is the reported one.
        std::vector<int32_t> best(hn.bestSubset.begin(), hn.bestSubset.begin() + p);
        EXPECT_NEAR(hn.crit(best.data()), hn.s.bestCrit, 1e-12 * hn.s.bestCrit);
        if (mode == 3) continue;
        // No single exchange improves it by the factor.
        for (int32_t pos = 0; pos < p; ++pos) {
          for (int32_t v = 0; v < hn.n; ++v) {
            if (std::find(best.begin(), best.end(), v) != best.end()) continue;
            std::vector<int32_t> t = best;
            t[pos] = v;
            EXPECT_GE(hn.crit(t.data()), hn.s.bestCrit * 0.9999999999988898)
                << "mode " << mode << " p " << p << " alt " << alt << " pos " << pos << " v " << v;
          }
        }
      }
    }
  }
}

TEST_F(RobustRefine, MembersAndCandidatesTriedPerMode) {
  // The first `plane` observations have response 0, so a subset of them
  // fits with coefficients exactly 0 and leaves every one of them a zero
  // residual; a kept criterion of 1e-300 that no exchange can beat makes
  // one pass of one branch, whose exchanges the count shows: members times
  // candidates. Mode 3 with p = 12 tries 3 members, and 10 candidates when
  // fewer than 10 outside lie within the threshold (5 here), else
  // min(count, (n - p) / 4) (88 within: 47), and all when n - p < 10.
  struct Case {
    int32_t mode, n, plane, tried;
  };
  for (const Case& c : {Case{3, 200, 17, 3 * 10}, Case{3, 200, 100, 3 * 47}, Case{3, 20, 14, 3 * 8},
                        Case{1, 200, 100, 12 * 188}, Case{2, 200, 17, 12 * 188}}) {
    for (int32_t alt : {0, 1}) {
      const int32_t p = 12;
      Harness hn(c.n, p, 5);
      std::mt19937 gen(9);
      std::normal_distribution<double> nd;
      for (int32_t i = 0; i < c.n; ++i) hn.y[i] = i < c.plane ? 0.0 : 5 + std::fabs(nd(gen));
      hn.s.altEval = alt;
      hn.s.zeroTol = 0;
      hn.s.keptCount = 1;
      for (int32_t k = 0; k < p; ++k) hn.kept[k] = k;
      hn.keptCrit[0] = 1e-300;
      hn.s.bestCrit = 1e-300;
      hn.s.subsetsConsidered = 0;
      (c.mode == 1 ? zrobrefine1 : c.mode == 2 ? zrobrefine2 : zrobrefine3)(&hn.s);
      EXPECT_EQ(hn.s.subsetsConsidered, c.tried) << "mode " << c.mode << " n " << c.n << " plane " << c.plane;
      EXPECT_EQ(hn.s.bestCrit, 1e-300);
    }
  }
}

TEST_F(RobustRefine, ModeTwoEndsABranchOnALargeGainOnly) {
  // One regressor equal to 1: a subset {v} fits y_v. Observation 0, the
  // kept subset, sits next to v*, the observation of the smallest
  // criterion, so that v* is the first candidate tried. Against a kept criterion of q*/0.96 (a gain
  // below the fraction 0.05) the scan goes on through all n - 1 candidates;
  // against q*/0.94 the branch ends after v*. A second pass from {v*}
  // tries all n - 1 and finds nothing better.
  const int32_t n = 30;
  for (double ratio : {0.96, 0.94}) {
    Harness hn(n, 1, 4);
    std::mt19937 gen(21);
    std::uniform_real_distribution<double> u(0, 10);
    for (int32_t i = 0; i < n; ++i) {
      hn.x[i] = 1;
      hn.y[i] = u(gen);
    }
    auto critOf = [&](int32_t v) { return hn.crit(&v); };
    // v*: an observation that stays the best with observation 0 beside it.
    int32_t best = -1;
    for (int32_t b = 1; b < n && best < 0; ++b) {
      hn.y[0] = hn.y[b] + 1e-3;
      bool fits = true;
      for (int32_t v = 0; v < n && fits; ++v) {
        if (v == b) continue;
        fits = critOf(v) >= critOf(b) && (v == 0 || std::fabs(hn.y[v] - hn.y[0]) > 1e-3);
      }
      if (fits) best = b;
    }
    ASSERT_GE(best, 0);
    const double qBest = critOf(best);
    hn.s.keptCount = 1;
    hn.kept[0] = 0;
    hn.keptCrit[0] = qBest / ratio;
    hn.s.bestCrit = hn.keptCrit[0];
    hn.s.subsetsConsidered = 0;
    zrobrefine2(&hn.s);
    EXPECT_EQ(hn.s.subsetsConsidered, ratio > 0.95 ? 2 * (n - 1) : 1 + (n - 1)) << ratio;
    EXPECT_EQ(hn.bestSubset[0], best);
    EXPECT_EQ(hn.s.bestCrit, qBest);
  }
}

// One regressor equal to 1: a subset {v} fits y_v, every singleton is one
// exchange from every other, and mode 1 reaches the best singleton from
// any start.
// A row of the IterHist1 table as printed; criteria with ten decimals.
std::string num(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.10f", v);
  return b;
}
std::string row(int32_t subset, const std::string& curr, const std::string& br, const std::string& best) {
  char b[128];
  std::snprintf(b, sizeof b, "%6d %6d %12s %12s %12s", subset, 1, curr.c_str(), br.c_str(), best.c_str());
  return b;
}

struct OneLevel {
  Harness hn;
  explicit OneLevel(int32_t n) : hn(n, 1, 4) {
    std::mt19937 gen(21);
    std::uniform_real_distribution<double> u(0, 10);
    for (int32_t i = 0; i < n; ++i) {
      hn.x[i] = 1;
      hn.y[i] = u(gen);
    }
  }
  double critOf(int32_t v) { return hn.crit(&v); }
  int32_t best() {
    int32_t b = 0;
    for (int32_t v = 1; v < hn.n; ++v)
      if (critOf(v) < critOf(b)) b = v;
    return b;
  }
  // Moves observation 0 next to an observation that stays the best with 0
  // beside it, so that it is the first candidate mode 2 tries; returns it.
  int32_t placeZeroBesideBest() {
    for (int32_t b = 1; b < hn.n; ++b) {
      hn.y[0] = hn.y[b] + 1e-3;
      bool fits = true;
      for (int32_t v = 0; v < hn.n && fits; ++v) {
        if (v != b) fits = critOf(v) >= critOf(b) && (v == 0 || std::fabs(hn.y[v] - hn.y[0]) > 1e-3);
      }
      if (fits) return b;
    }
    return -1;
  }
};

TEST_F(RobustRefine, TwoBranchesMeetingAtOneSubsetFinishTheSecond) {
  const int32_t n = 30;
  OneLevel f(n);
  const int32_t g = f.best();
  const int32_t a = g == 0 ? 1 : 0, b = g == n - 1 ? n - 2 : n - 1;
  Harness& hn = f.hn;
  hn.s.keptCount = 2;
  hn.kept[0] = a;
  hn.kept[1] = b;
  hn.keptCrit[0] = f.critOf(a);
  hn.keptCrit[1] = f.critOf(b);
  hn.s.bestCrit = std::min(hn.keptCrit[0], hn.keptCrit[1]);
  hn.s.subsetsConsidered = 0;
  zrobrefine1(&hn.s);
  EXPECT_EQ(hn.bestSubset[0], g);
  EXPECT_EQ(hn.s.bestCrit, f.critOf(g));
  EXPECT_TRUE(std::isnan(hn.keptCrit[1]));  // the second to arrive is finished
  EXPECT_EQ(hn.keptCrit[0], f.critOf(g));
  // Both branches scan once; only the first scans again from the meeting
  // subset (a second branch left open would scan a second time too).
  EXPECT_EQ(hn.s.subsetsConsidered, 3 * (n - 1));
}

TEST_F(RobustRefine, IterHistRowsAtPrintLevelsTwoAndThree) {
  // Mode 2 from {0} with a kept criterion q*/0.94 (q* the best singleton's):
  // the first candidate tried is the best, the branch ends there and a
  // second pass finds nothing. Level 3 prints the improvement and both
  // branch ends; level 2 the branch ends only.
  const int32_t n = 30;
  for (int32_t level : {2, 3}) {
    hkOutSink().captureStart();
    OneLevel f(n);
    Harness& hn = f.hn;
    // Observation 0 next to the best so that the best comes first.
    const int32_t g = f.placeZeroBesideBest();
    ASSERT_GE(g, 0);
    const double q = f.critOf(g);
    hn.s.keptCount = 1;
    hn.kept[0] = 0;
    hn.keptCrit[0] = q / 0.94;
    hn.s.bestCrit = hn.keptCrit[0];
    hn.s.subsetsConsidered = 0;
    hn.s.printLevel = level;
    ASSERT_EQ(zrobmanageropen(&hn.s.manager), 0);
    zrobrefine2(&hn.s);
    zrobmanagerend(&hn.s.manager);
    ASSERT_EQ(hn.s.subsetsConsidered, 1 + (n - 1));
    // The table's rows: Subset, Branch, CurrCrit, BestBr, BestCrit.
    std::vector<std::string> rows;
    std::istringstream lines(out());
    for (std::string line; std::getline(lines, line);) {
      if (line.find("CurrCrit") != std::string::npos) rows.push_back(line);
      if (!rows.empty() && line.empty()) break;
      if (!rows.empty() && line.find("CurrCrit") == std::string::npos) rows.push_back(line);
    }
    ASSERT_FALSE(rows.empty()) << out();
    rows.erase(rows.begin());
    const std::string qs = num(q), ks = num(q / 0.94);
    std::vector<std::string> want = {row(1, ".", qs, ks), row(30, ".", qs, qs)};
    if (level == 3) want.insert(want.begin(), row(1, qs, ks, "."));
    EXPECT_EQ(rows, want) << out();
  }
}

TEST_F(RobustRefine, NoKeptSubsetChangesNothing) {
  Harness hn(20, 2, 3);
  hn.s.keptCount = 0;
  const double best = hn.s.bestCrit;
  zrobrefine1(&hn.s);
  EXPECT_EQ(hn.s.bestCrit, best);
  EXPECT_EQ(hn.s.subsetsConsidered, 0);
}

}  // namespace
