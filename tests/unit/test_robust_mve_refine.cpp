// The exchange refinements of the kept MVE subsets, run by a harness on a
// record filled here after a random choice of kept subsets: every kept
// criterion ends no worse (or its branch finished), the best improves on
// the search's and is what a fresh evaluation of the best subset gives,
// and for the modes that try every exchange no single exchange of the
// final best lowers its criterion (checked by brute force here).
#include <algorithm>
#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_fixture.h"
#include "robust/covariance/robmve.h"
#include "robust/robout.h"
#include "robust/robstate.h"

namespace {

struct MveHarness {
  int32_t n, p, k;
  std::vector<double> x, square, trial, work, dist, loc, keptCrit;
  std::vector<int32_t> subset, bestSubset, complement, kept, intWork;
  SubsetSearchState s{};

  MveHarness(int32_t n_, int32_t p_, uint32_t seed) : n(n_), p(p_), k(p_ + 1) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> nd;
    x.resize(static_cast<size_t>(n * p));
    for (int32_t i = 0; i < n; ++i) {
      for (int32_t j = 0; j < p; ++j) x[i * p + j] = nd(gen) + (i % 6 == 0 ? 6.0 : 0.0);
      if (p > 1) x[i * p + 1] += 0.5 * x[i * p];
    }
    square.assign(static_cast<size_t>((p + 1) * (p + 2)), 0);
    trial.assign(static_cast<size_t>(p + n), 0);
    work.assign(static_cast<size_t>(4 * n + 4 * p), 0);
    dist.assign(n, 0);
    loc.assign(p, 0);
    keptCrit.assign(ROB_KEPT_MAX, ROB_BIG);
    subset.assign(k, 0);
    bestSubset.assign(k, 0);
    complement.assign(n, 0);
    kept.assign(ROB_KEPT_MAX * k, 0);
    intWork.assign(2 * n + p, 0);
    s.p = p;
    s.n = n;
    s.h = (n + p + 1) / 2;
    s.tolerance = 1e-10;
    s.fraction = 0.05;
    s.packedSize = p * (p + 1) / 2;
    s.xStride = p;
    s.x = x.data();
    s.squareWork = square.data();
    s.packedWork = square.data() + (p + 1) * (p + 2) / 2;
    s.trialCoef = trial.data();
    s.work = work.data();
    s.mcdRows[1] = dist.data();
    s.mcdRows[2] = loc.data();
    s.keptCrit = keptCrit.data();
    s.subset = subset.data();
    s.bestSubset = bestSubset.data();
    s.complement = complement.data();
    s.keptSubsets = kept.data();
    s.intWork = intWork.data();
    // Random subsets kept as the search keeps them (only those no worse
    // than the last kept one enter).
    s.mcdBestCrit = ROB_BIG;
    s.worstKeptCrit = ROB_BIG;
    for (int32_t draw = 0; draw < 30; ++draw) {
      std::vector<int32_t> idx(n);
      for (int32_t i = 0; i < n; ++i) idx[i] = i;
      std::shuffle(idx.begin(), idx.end(), gen);
      std::copy(idx.begin(), idx.begin() + k, subset.begin());
      double m = 0;
      const double v = crit(subset.data(), &m);
      if (!(v < ROB_BIG)) continue;
      ++s.subsetsConsidered;
      if (v < s.mcdBestCrit) {
        s.mcdBestCrit = v;
        s.mcdBestScale = m;
        bestSubset = subset;
      }
      if (v <= s.worstKeptCrit) zrobbestins(&s, 2, v);
    }
  }
  // The volume criterion of a subset fitted afresh, or infinity.
  double crit(const int32_t* sub, double* m) {
    std::copy(sub, sub + k, subset.begin());
    double logdet = 0;
    if (zrobmvefit(&s, &logdet) != 0) return HUGE_VAL;
    return zrobmvecrit(&s, logdet, m);
  }
};

using RobustMveRefine = HostStep;

TEST_F(RobustMveRefine, KeptCriteriaImproveAndTheBestIsLocallyOptimal) {
  for (int32_t mode : {1, 2, 3}) {
    for (int32_t p : {2, 3}) {
      for (int32_t alt : {0, 1}) {
        MveHarness hn(36, p, 11 + p);
        hn.s.altEval = alt;
        ASSERT_GE(hn.s.keptCount, 3);
        const std::vector<double> before = hn.keptCrit;
        const double best0 = hn.s.mcdBestCrit;
        const int32_t considered0 = hn.s.subsetsConsidered;
        if (mode == 1) {
          zrobmverefine(&hn.s, 1);
        } else {
          (mode == 2 ? zrobmverefine2 : zrobmverefine3)(&hn.s);
        }
        const std::string what = "mode " + std::to_string(mode) + " p " + std::to_string(p) + " alt " +
                                 std::to_string(alt);
        EXPECT_LT(hn.s.mcdBestCrit, best0) << what;
        EXPECT_GT(hn.s.subsetsConsidered, considered0) << what;
        for (int32_t j = 0; j < ROB_KEPT_MAX; ++j) {
          if (std::isnan(hn.keptCrit[j])) continue;  // a finished branch
          EXPECT_LE(hn.keptCrit[j], before[j]) << what << " branch " << j;
        }
        // The best subset, kept ascending, gives the reported criterion and scale.
        std::vector<int32_t> best(hn.bestSubset.begin(), hn.bestSubset.end());
        EXPECT_TRUE(std::is_sorted(best.begin(), best.end()));
        double m = 0;
        EXPECT_NEAR(hn.crit(best.data(), &m), hn.s.mcdBestCrit, 1e-9 * hn.s.mcdBestCrit) << what;
        EXPECT_NEAR(m, hn.s.mcdBestScale, 1e-9 * m) << what;
        if (mode == 3) continue;
        for (int32_t pos = 0; pos < hn.k; ++pos) {
          for (int32_t v = 0; v < hn.n; ++v) {
            if (std::find(best.begin(), best.end(), v) != best.end()) continue;
            std::vector<int32_t> t = best;
            t[pos] = v;
            EXPECT_GE(hn.crit(t.data(), &m), hn.s.mcdBestCrit * (1 - 1e-9)) << what << " pos " << pos << " v " << v;
          }
        }
      }
    }
  }
}

// The IterHist1 rows printed by a refinement: Subset, CurrCrit, BestBr,
// BestCrit ("." missing read as NaN), the Branch column dropped.
struct HistRow {
  int32_t subset;
  double curr, bestBr, best;
};
std::vector<HistRow> histRows(const std::string& o) {
  std::vector<HistRow> rows;
  std::istringstream lines(o);
  bool in = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("CurrCrit") != std::string::npos) {
      in = true;
      continue;
    }
    if (!in) continue;
    if (line.empty()) break;
    std::istringstream f(line);
    std::string c[5];
    for (auto& t : c) f >> t;
    auto val = [](const std::string& t) { return t == "." ? NAN : std::stod(t); };
    rows.push_back({std::stoi(c[0]), val(c[2]), val(c[3]), val(c[4])});
  }
  return rows;
}

TEST_F(RobustMveRefine, IterHistRowsAtPrintLevelsTwoAndThree) {
  // Level 3 prints every improvement (its criterion below the branch's
  // best so far) and every branch end; level 2 the branch ends that
  // finish a branch or improve the overall best, which are the level-3
  // branch ends less those that improved their branch but not the best.
  std::vector<HistRow> at[4];
  int32_t considered[4] = {};
  for (int32_t level : {2, 3}) {
    hkOutSink().captureStart();
    MveHarness hn(36, 2, 13);
    hn.s.printLevel = level;
    const int32_t start = hn.s.subsetsConsidered;
    ASSERT_EQ(zrobmanageropen(&hn.s.manager), 0);
    zrobmverefine2(&hn.s);
    zrobmanagerend(&hn.s.manager);
    considered[level] = hn.s.subsetsConsidered;
    at[level] = histRows(out());
    ASSERT_FALSE(at[level].empty()) << out();
    EXPECT_EQ(at[level].back().subset, considered[level]);
    EXPECT_GT(at[level].front().subset, start);
    for (size_t i = 1; i < at[level].size(); ++i) EXPECT_GE(at[level][i].subset, at[level][i - 1].subset);
  }
  EXPECT_EQ(considered[2], considered[3]);
  int32_t improvements = 0;
  size_t next2 = 0;
  double overall = HUGE_VAL;
  for (const HistRow& r : at[3]) {
    if (!std::isnan(r.curr)) {
      EXPECT_LT(r.curr, r.bestBr);
      EXPECT_TRUE(std::isnan(r.best));
      ++improvements;
      continue;
    }
    overall = std::min(overall, r.best);
    // A branch end that the level-2 table shows next, or one that improved
    // its branch without reaching the overall best.
    if (next2 < at[2].size() && at[2][next2].subset == r.subset && at[2][next2].bestBr == r.bestBr &&
        at[2][next2].best == r.best) {
      ++next2;
    } else {
      EXPECT_GE(r.bestBr, r.best) << "row at " << r.subset << " missing at level 2";
    }
  }
  EXPECT_EQ(next2, at[2].size());
  EXPECT_GT(improvements, 0);
  for (const HistRow& r : at[2]) EXPECT_TRUE(std::isnan(r.curr));
}

TEST_F(RobustMveRefine, MembersAndCandidatesTriedPerMode) {
  // p = 12: the kept subset is the first 13 observations, next come c
  // copies of the member of the smallest squared distance (within every
  // threshold), then points far off (beyond it). A kept criterion that no
  // exchange can beat makes one pass of one branch, whose exchanges the
  // count shows. Mode 3 tries 13 / 4 = 3 members, and 10 candidates when
  // fewer than 10 lie within the threshold, else min(count, (n - 13) / 4)
  // (100 within: 46), and all when n - 13 < 10.
  struct Case {
    int32_t mode, n, copies, tried;
  };
  for (const Case& c : {Case{3, 200, 5, 3 * 10}, Case{3, 200, 100, 3 * 46}, Case{3, 20, 7, 3 * 7},
                        Case{1, 200, 100, 13 * 187}, Case{2, 200, 5, 13 * 187}}) {
    for (int32_t alt : {0, 1}) {
      const int32_t p = 12, k = p + 1;
      MveHarness hn(c.n, p, 5);
      std::mt19937 gen(9);
      std::normal_distribution<double> nd;
      for (int32_t i = 0; i < c.n * p; ++i) hn.x[i] = nd(gen);
      std::vector<int32_t> first(k);
      for (int32_t i = 0; i < k; ++i) first[i] = i;
      double m = 0;
      ASSERT_LT(hn.crit(first.data(), &m), HUGE_VAL);
      int32_t near = 0;
      for (int32_t i = 1; i < k; ++i)
        if (std::fabs(hn.dist[i]) < std::fabs(hn.dist[near])) near = i;
      for (int32_t i = k; i < c.n; ++i) {
        for (int32_t j = 0; j < p; ++j) hn.x[i * p + j] = i < k + c.copies ? hn.x[near * p + j] : hn.x[i * p + j] + 1000;
      }
      hn.s.altEval = alt;
      hn.s.keptCount = 1;
      std::copy(first.begin(), first.end(), hn.kept.begin());
      hn.keptCrit[0] = -1e300;
      hn.s.mcdBestCrit = -1e300;
      hn.s.subsetsConsidered = 0;
      if (c.mode == 1) {
        zrobmverefine(&hn.s, 1);
      } else {
        (c.mode == 2 ? zrobmverefine2 : zrobmverefine3)(&hn.s);
      }
      EXPECT_EQ(hn.s.subsetsConsidered, c.tried) << "mode " << c.mode << " n " << c.n << " copies " << c.copies
                                                 << " alt " << alt;
      EXPECT_EQ(hn.s.mcdBestCrit, -1e300);
    }
  }
}

TEST_F(RobustMveRefine, ModeTwoEndsABranchOnALargeGainOnly) {
  // One kept subset; a first run against a kept criterion that every
  // exchange beats shows at level 3 the first exchange that fits (Subset s1)
  // and its criterion q1. Against q1/0.96 (a gain below the fraction 0.05)
  // the first pass goes on past s1; against q1/0.94 it ends at s1.
  auto run = [&](double keptCrit) {
    hkOutSink().captureStart();
    MveHarness hn(36, 2, 13);
    hn.s.keptCount = 1;
    hn.keptCrit[0] = keptCrit;
    hn.s.mcdBestCrit = keptCrit;
    hn.s.printLevel = 3;
    EXPECT_EQ(zrobmanageropen(&hn.s.manager), 0);
    zrobmverefine2(&hn.s);
    zrobmanagerend(&hn.s.manager);
    return histRows(out());
  };
  const std::vector<HistRow> first = run(1e300);
  ASSERT_GE(first.size(), 2u);
  ASSERT_FALSE(std::isnan(first[0].curr));
  const double q1 = first[0].curr;
  const int32_t s1 = first[0].subset;
  ASSERT_GT(q1, 0);
  for (double ratio : {0.96, 0.94}) {
    const std::vector<HistRow> rows = run(q1 / ratio);
    ASSERT_GE(rows.size(), 2u) << ratio;
    EXPECT_EQ(rows[0].subset, s1) << ratio;
    EXPECT_FALSE(std::isnan(rows[0].curr)) << ratio;
    size_t end = 1;
    while (end < rows.size() && !std::isnan(rows[end].curr)) ++end;
    ASSERT_LT(end, rows.size()) << ratio;
    if (ratio > 0.95) {
      EXPECT_GT(rows[end].subset, s1);
    } else {
      EXPECT_EQ(end, 1u);
      EXPECT_EQ(rows[end].subset, s1);
    }
  }
}

TEST_F(RobustMveRefine, NoKeptSubsetChangesNothing) {
  MveHarness hn(20, 2, 3);
  hn.s.keptCount = 0;
  const double best = hn.s.mcdBestCrit;
  const int32_t considered = hn.s.subsetsConsidered;
  zrobmverefine2(&hn.s);
  EXPECT_EQ(hn.s.mcdBestCrit, best);
  EXPECT_EQ(hn.s.subsetsConsidered, considered);
}

TEST_F(RobustMveRefine, TwoBranchesMeetingAtOneSubsetFinishTheSecond) {
  // Two kept subsets one exchange apart from a third that beats both and
  // that no exchange improves: the first branch reaches it, the second
  // reaches it too and is finished as a duplicate.
  MveHarness hn(30, 2, 7);
  // The best subset of the data by brute force over one exchange chain.
  std::vector<int32_t> target(hn.bestSubset);
  double m = 0;
  double tc = hn.crit(target.data(), &m);
  for (bool moved = true; moved;) {
    moved = false;
    for (int32_t pos = 0; pos < hn.k; ++pos) {
      for (int32_t v = 0; v < hn.n; ++v) {
        if (std::find(target.begin(), target.end(), v) != target.end()) continue;
        std::vector<int32_t> t = target;
        t[pos] = v;
        const double c = hn.crit(t.data(), &m);
        if (c < tc * 0.9999999999988898) {
          tc = c;
          target = t;
          moved = true;
        }
      }
    }
  }
  std::sort(target.begin(), target.end());
  // Two neighbours of the target, each worse, as the only kept subsets.
  std::vector<int32_t> a = target, b = target;
  for (int32_t v = 0, made = 0; v < hn.n && made < 2; ++v) {
    if (std::find(target.begin(), target.end(), v) != target.end()) continue;
    std::vector<int32_t>& t = made == 0 ? a : b;
    t[made] = v;
    std::sort(t.begin(), t.end());
    ++made;
  }
  const double ca = hn.crit(a.data(), &m), cb = hn.crit(b.data(), &m);
  ASSERT_GT(ca, tc);
  ASSERT_GT(cb, tc);
  hn.s.keptCount = 2;
  std::copy(a.begin(), a.end(), hn.kept.begin());
  std::copy(b.begin(), b.end(), hn.kept.begin() + hn.k);
  hn.keptCrit[0] = ca;
  hn.keptCrit[1] = cb;
  hn.s.mcdBestCrit = std::min(ca, cb);
  hn.s.altEval = 1;
  zrobmverefine(&hn.s, 1);
  EXPECT_NEAR(hn.s.mcdBestCrit, tc, 1e-9 * tc);
  EXPECT_EQ(std::vector<int32_t>(hn.bestSubset.begin(), hn.bestSubset.end()), target);
  EXPECT_TRUE(std::isnan(hn.keptCrit[1]));  // the second to arrive is finished
  EXPECT_NEAR(hn.keptCrit[0], tc, 1e-9 * tc);
}

}  // namespace
