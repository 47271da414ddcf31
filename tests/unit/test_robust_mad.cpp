// The robust module's entry and MAD: the scale and order-statistic
// kernels against their definitions by brute force (all pairs and windows,
// ties included), and the callback's argument handling where a program
// cannot reach (infinities, refused work memory, a numeric method).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "core/step/service_vector.h"
#include "host/hkkernel.h"
#include "protocol/rc.h"
#include "robust/robcalls.h"
#include "robust/robmodule.h"
#include "test_core_fixture.h"

namespace {

// Returns the k-th smallest value with k counted from 1, so k must lie in 1 to v.size(). The
// vector comes by value, so the sort leaves the caller's order alone.
double kth(std::vector<double> v, size_t k) {
  std::sort(v.begin(), v.end());
  return v[k - 1];
}

// Small-sample factor for Sn. The table covers m = 2 to 9 at index m - 2, so m below 2 would read
// before it. From 10 on only odd m are corrected: m = 11 gives 11 / 10.1, about 1.089.
double snConst(int m) {
  const double c[] = {0.743, 1.851, 0.954, 1.351, 0.993, 1.198, 1.005, 1.131};
  return m < 10 ? c[m - 2] : (m % 2 ? m / (m - 0.9) : 1.0);
}
// Counterpart for Qn with the same table indexing, but here even sizes above 9 are corrected too:
// m = 10 gives 10 / 13.8, about 0.725.
double qnConst(int m) {
  const double d[] = {0.399, 0.994, 0.512, 0.844, 0.611, 0.857, 0.669, 0.872};
  return m < 10 ? d[m - 2] : (m % 2 ? m / (m + 1.4) : m / (m + 3.8));
}

// Sn and Qn straight from their definitions.
double snBrute(const std::vector<double>& x) {
  size_t m = x.size();
  std::vector<double> a(m);
  for (size_t i = 0; i < m; ++i) {
    std::vector<double> d(m);
    // The distance of x[i] to itself stays in, so every d holds at least one zero, and the rank
    // below counts it.
    for (size_t j = 0; j < m; ++j) d[j] = std::fabs(x[i] - x[j]);
    // Rank m / 2 + 1 is the high median, while the outer step takes the low median at (m + 1) / 2.
    // For m = 4 these are the third and the second smallest; swapping them changes the result for
    // even m.
    a[i] = kth(d, m / 2 + 1);
  }
  return kth(a, (m + 1) / 2) * 1.1926 * snConst(static_cast<int>(m));
}
double qnBrute(const std::vector<double>& x) {
  size_t m = x.size();
  std::vector<double> d;
  for (size_t i = 0; i < m; ++i)
    for (size_t j = i + 1; j < m; ++j) d.push_back(std::fabs(x[i] - x[j]));
  // With h = m / 2 + 1 the rank is h(h - 1) / 2 among the m(m - 1) / 2 pair distances: m = 4 gives
  // h = 3 and the third of six. A single value has no pairs and would ask for rank 0, so m must be
  // at least 2.
  size_t h = m / 2 + 1;
  return kth(d, h * (h - 1) / 2) * 2.2219 * qnConst(static_cast<int>(m));
}

TEST(RobustScale, SnAndQnEqualTheirDefinitions) {
  std::mt19937 rng(20261217);
  // The sizes cross the change from tabulated to computed factors at 10 and take both parities on
  // each side.
  for (int m = 2; m <= 90; ++m) {
    for (int kind = 0; kind < 3; ++kind) {
      // Continuous values, heavy ties, and a constant run with outliers.
      std::vector<double> x(m);
      for (int i = 0; i < m; ++i) {
        if (kind == 0) x[i] = std::uniform_real_distribution<double>(-5, 5)(rng);
        // Four possible values make many pair distances exactly zero.
        if (kind == 1) x[i] = static_cast<double>(rng() % 4);
        if (kind == 2) x[i] = i % 5 == 0 ? 100.0 * i : 1.0;
      }
      // The kernels get writable pointers, so they work on the copy v, which is refilled before
      // the second call; the brute force reads the untouched x. The work arrays are sized by m: m
      // for a, 3m for w and 6m for iw.
      std::vector<double> v = x, a(m), w(3 * m);
      std::vector<int32_t> iw(6 * m);
      EXPECT_DOUBLE_EQ(zrobscalesn(m, v.data(), a.data()), snBrute(x)) << m << " kind " << kind;
      v = x;
      EXPECT_DOUBLE_EQ(zrobscaleqn(m, v.data(), w.data(), iw.data()), qnBrute(x)) << m << " kind " << kind;
    }
  }
  // Large enough for several narrowing steps of Qn.
  for (int m : {500, 1001}) {
    std::vector<double> x(m);
    for (int i = 0; i < m; ++i) x[i] = std::uniform_real_distribution<double>(0, 1)(rng);
    std::vector<double> v = x, w(3 * m);
    std::vector<int32_t> iw(6 * m);
    EXPECT_DOUBLE_EQ(zrobscaleqn(m, v.data(), w.data(), iw.data()), qnBrute(x)) << m;
  }
}

TEST(RobustScale, SmallCasesAndTheMedian) {
  double v[] = {1, 2, 3, 4};
  // The median is 2.5 and the deviations are 1.5, 0.5, 0.5 and 1.5, whose median is 1. A first
  // argument of 0 returns this unscaled.
  EXPECT_EQ(zrobscalemad(0, 4, v), 1.0);
  double two[] = {3, 7}, a[2], w[6];
  int32_t iw[12];
  EXPECT_DOUBLE_EQ(zrobscalesn(2, two, a), 0.743 * 1.1926 * 4);
  // The same gap of 4 in descending order: the input need not be sorted.
  double two2[] = {7, 3};
  EXPECT_DOUBLE_EQ(zrobscaleqn(2, two2, w, iw), 0.399 * 2.2219 * 4);
  double one[] = {5};
  EXPECT_EQ(zrobscalemad(1, 1, one), 0.0);
  EXPECT_EQ(zrobscalesn(1, one, a), 0.0);
  double n5[] = {9, 1, 5, 3, 7};
  // The median is 5 and the deviations sort to 0, 2, 2, 4, 4, giving 2. A first argument of 1
  // multiplies that by the normal-consistency factor.
  EXPECT_DOUBLE_EQ(zrobscalemad(1, 5, n5), 2.0 * 1.482602218505602);
  double sel[] = {5, 1, 4, 2, 3};
  for (int k = 1; k <= 5; ++k) {
    double c[5];
    std::memcpy(c, sel, sizeof c);
    // The rank passed is zero-based, and since the values are 1 to 5, rank k - 1 must return k.
    EXPECT_EQ(zrobkthsmall(k - 1, 5, c), k);
  }
}

TEST(RobustOrder, MedianAndQuartilesAgainstASort) {
  std::mt19937 rng(7);
  for (int n = 1; n <= 25; ++n) {
    std::vector<double> x(n);
    for (double& v : x) v = static_cast<double>(rng() % 10);
    std::vector<double> s = x;
    std::sort(s.begin(), s.end());
    int q = n / 2, k = q / 2;
    double med = n % 2 ? s[q] : (s[q - 1] + s[q]) / 2;
    std::vector<double> c = x;
    double out[3];
    zrobmedquart(0, n, c.data(), out);
    EXPECT_EQ(out[0], med) << n;
    // For n = 1 both q and k are 0, and the quartile formula below would index before the start of
    // s.
    if (n < 4) continue;
    c = x;
    zrobmedquart(1, n, c.data(), out);
    // The lower quartile is the median of the q smallest values: n = 10 has q = 5 and k = 2 and
    // takes s[2], while n = 8 has q = 4 and averages s[1] and s[2].
    EXPECT_EQ(out[0], q % 2 ? s[k] : (s[k - 1] + s[k]) / 2) << n;
    EXPECT_EQ(out[1], med) << n;
    EXPECT_EQ(out[2], q % 2 ? s[q + k] : (s[q + k - 1] + s[q + k]) / 2) << n;
    c = x;
    zrobsortd(0, n, c.data());
    EXPECT_EQ(c, s) << n;
  }
}

// The exact one-dimensional fits against every window.
TEST(RobustOrder, ShortestHalfAndBestWindow) {
  std::mt19937 rng(11);
  for (int n = 2; n <= 40; ++n) {
    // h runs from a bare majority up to n, where only one window is left.
    for (int h = n / 2 + 1; h <= n; ++h) {
      // Integers with ties for the shortest half; reals for the windows.
      std::vector<double> xi(n), xr(n);
      for (int i = 0; i < n; ++i) {
        xi[i] = static_cast<double>(rng() % 12);
        xr[i] = std::uniform_real_distribution<double>(0, 10)(rng);
      }
      std::sort(xi.begin(), xi.end());
      std::sort(xr.begin(), xr.end());
      double best = HUGE_VAL;
      // In sorted data the shortest interval holding h points starts and ends on points h - 1
      // places apart, so checking these windows is exhaustive.
      for (int j = 0; j + h <= n; ++j) best = std::min(best, xi[j + h - 1] - xi[j]);
      // Collects the midpoint of every window that ties for shortest. Comparing widths with == is
      // exact because the values are small integers.
      std::vector<double> mids;
      for (int j = 0; j + h <= n; ++j)
        if (xi[j + h - 1] - xi[j] == best) mids.push_back((xi[j] + xi[j + h - 1]) / 2);
      std::vector<double> list(n + 1);
      double loc, scale;
      zroblms1d(h, 0.0, 2.0, n, xi.data(), list.data(), &loc, &scale);
      // Here h can only be 2, so the window is the whole sample, and the factor 2.0 passed in must
      // not show in the scale.
      if (n == 2) {
        EXPECT_EQ(loc, (xi[0] + xi[h - 1]) / 2);
        EXPECT_EQ(scale, (xi[h - 1] - xi[0]) / 2);  // n = 2: no factor
      } else {
        // Among tied windows the lower middle one counts: two ties select index 0, three select
        // index 1.
        EXPECT_EQ(loc, mids[(mids.size() - 1) / 2]) << n << " " << h;
        EXPECT_EQ(scale, best / 2 * 2.0) << n << " " << h;
      }
      // The reference for the least-squares window: each window's sum of squares is taken about
      // its own mean, and the smallest one supplies both location and scale.
      double bestSs = HUGE_VAL, bestMean = 0;
      for (int j = 0; j + h <= n; ++j) {
        double m = 0, ss = 0;
        for (int i = j; i < j + h; ++i) m += xr[i];
        m /= h;
        for (int i = j; i < j + h; ++i) ss += (xr[i] - m) * (xr[i] - m);
        if (ss < bestSs) {
          bestSs = ss;
          bestMean = m;
        }
      }
      zroblts1d(h, 3.0, n, xr.data(), &loc, &scale);
      EXPECT_NEAR(loc, bestMean, 1e-12) << n << " " << h;
      EXPECT_NEAR(scale, std::sqrt(bestSs / h) * 3.0, 1e-9) << n << " " << h;
    }
  }
  // y = (1, 2, 3, 4, 100), h = 3: two shortest halves of length 2; the
  // first of the two ties (t = 1) is taken.
  const double y[] = {1, 2, 3, 4, 100};
  double list[5], loc, scale;
  zroblms1d(3, 0.0, 1.0, 5, y, list, &loc, &scale);
  EXPECT_EQ(loc, 2.0);
  EXPECT_EQ(scale, 1.0);
}

TEST(RobustOrder, Breakdown) {
  struct Case {
    int32_t h, n, p;
    double percent;
    int32_t highest;
  };
  // Each expected percentage is the smaller of n - h + 1 and h - p + 1, over n. For h = 13, n =
  // 21, p = 4 these are 9 and 10, giving 9 / 21; for h = 11 they are 11 and 8, giving 8 / 21. The
  // cases flagged 1 have h = (n + p + 1) / 2.
  const Case cases[] = {{3, 5, 1, 60.0, 1}, {4, 5, 1, 40.0, 0}, {13, 21, 4, 100.0 * 9 / 21, 1}, {11, 21, 4, 100.0 * 8 / 21, 0}};
  for (const Case& c : cases) {
    double pct;
    EXPECT_EQ(zrobbdpct(c.h, c.n, c.p, &pct), c.highest) << c.h << " " << c.n;
    EXPECT_DOUBLE_EQ(pct, c.percent) << c.h << " " << c.n;
  }
}

TEST(RobustScale, MethodPrefixes) {
  struct Case {
    const char* field;
    int32_t method;
  };
  // Fields are eight characters, padded with blanks. Text after a recognised prefix is ignored,
  // and NMA is enough for NMAD, but MA and Q are too short. The prefix must start in the first
  // position, and -1 means no match.
  const Case cases[] = {
      {"MAD     ", ROB_MAD}, {"MADX    ", ROB_MAD}, {"NMAD    ", ROB_NMAD}, {"NMADX   ", ROB_NMAD},
      {"NMA     ", ROB_NMAD}, {"SN      ", ROB_SN},  {"SNOW    ", ROB_SN},   {"QN      ", ROB_QN},
      {"Q       ", -1},       {"MA      ", -1},      {"        ", -1},       {"XMAD    ", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(zrobmethod(c.field), c.method) << c.field;
}

using RobustModuleEntry = HostStep;

TEST_F(RobustModuleEntry, DescribesItsTableAndHandsOverItsCallbacks) {
  auto* table = static_cast<FuncTableAnswer*>(zrobmodhandler(MH_DESCRIBE));
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->count, 5u);
  const char* names[] = {"MAD*", "LMS", "LTS", "MVE", "MCD"};
  const uint32_t types[] = {0x11, 0x249, 0x249, 0x49, 0x49};
  const int32_t maxArgs[] = {2, 4, 4, 3, 3};
  for (int k = 0; k < 5; ++k) {
    EXPECT_STREQ(table->table[k].name, names[k]);
    EXPECT_EQ(table->table[k].argTypes, types[k]) << names[k];
    EXPECT_EQ(table->table[k].maxArgs, maxArgs[k]) << names[k];
    EXPECT_EQ(table->table[k].letter, FD_LETTER_MODULE);
    EXPECT_EQ(table->table[k].kind, k == 0 ? FD_FUNCTION : FD_SUBROUTINE) << names[k];
  }
  auto* cb = static_cast<CallbackAnswer*>(zrobmodhandler(MH_CALLBACKS));
  ASSERT_NE(cb, nullptr);
  // The callbacks follow the order of the names above, so a new entry must take the same position
  // in both lists.
  const ModuleFn want[] = {&zrobmad, &zroblms, &zroblts, &zrobmve, &zrobmcd};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(cb->fn[k], want[k]) << k;
  EXPECT_EQ(zrobmodhandler(3), nullptr);
  EXPECT_EQ(zrobmodhandler(0), nullptr);
  // Both answers come from the host's answer pool and are left to the caller to free.
  hkPoolFree(zhostblock->answerPool, table);
  hkPoolFree(zhostblock->answerPool, cb);
}

// Calls the callbacks directly with hand-built arguments, which allows null entries and odd
// shapes. Results are read from service slot 0.
class RobustCalls : public CoreServiceUnit {
 protected:
  int32_t call(ModuleFn fn, std::vector<ValueDesc*> args) {
    int32_t n = static_cast<int32_t>(args.size());
    return fn(args.data(), &n);
  }
  // Builds a 1 x 1 character value whose element length is the text length, without padding or
  // terminator. The storage must be obtained before the copy, and the caller releases the value
  // with qorvalclear.
  ValueDesc* text(const char* s) {
    ValueDesc* v = qorvalnew("M", 1);
    v->type = VT_CHARACTER;
    v->elemLen = static_cast<uint32_t>(std::strlen(s));
    v->rows = 1;
    v->cols = 1;
    qortmpgetfor(v, std::strlen(s));
    std::memcpy(v->data, s, std::strlen(s));
    return v;
  }
  // Fetches the slot anew each time, so it shows the latest result; use it only after a call that
  // returned RC_OK.
  const double* out() { return static_cast<const double*>(cs_->slots[0]->data); }
};

TEST_F(RobustCalls, InfinitiesAndMissingValuesAreSkipped) {
  const double inf = HUGE_VAL;
  // Columns: with infinities, all missing, one finite value, plain.
  ValueDesc* x = matrix("X", 5, 4,
                        {1, zmissdot(), zmissdot(), 1,   //
                         inf, zmissdot(), 7, 2,          //
                         2, -inf, inf, 3,                //
                         -inf, zmissdot(), zmissdot(), 4,  //
                         3, zmissdot(), -inf, 5});
  ASSERT_EQ(call(&zrobmad, {x}), RC_OK);
  ASSERT_EQ(cs_->slots[0]->rows, 1);
  ASSERT_EQ(cs_->slots[0]->cols, 4);
  EXPECT_EQ(out()[0], 1.0);  // MAD of 1, 2, 3
  // With no finite value in the column the result is missing rather than 0, which is what a single
  // finite value gives.
  EXPECT_TRUE(zismissing(out()[1]));
  EXPECT_EQ(out()[2], 0.0);
  EXPECT_EQ(out()[3], 1.0);
  qorvalclear(x);
}

TEST_F(RobustCalls, MethodArgumentForms) {
  ValueDesc* x = matrix("X", 4, 1, {1, 2, 3, 4});
  ValueDesc* nmad = text("nmad");
  ASSERT_EQ(call(&zrobmad, {x, nmad}), RC_OK);
  // The unscaled MAD of 1 to 4 is 1, so the result is the factor itself. It also shows that a
  // short lowercase name is accepted.
  EXPECT_DOUBLE_EQ(out()[0], 1.482602218505602);
  // An empty second argument and an unset slot both mean MAD.
  ValueDesc* empty = matrix("E", 0, 0, {0});
  ASSERT_EQ(call(&zrobmad, {x, empty}), RC_OK);
  EXPECT_EQ(out()[0], 1.0);
  ASSERT_EQ(call(&zrobmad, {x, nullptr}), RC_OK);
  EXPECT_EQ(out()[0], 1.0);
  // A numeric 1 x 1, a text of 9 characters and a 1 x 2 text are refused.
  ValueDesc* num = matrix("N", 1, 1, {2});
  EXPECT_EQ(call(&zrobmad, {x, num}), RC_ARGRANGE);
  ValueDesc* nine = text("NMADNMADN");
  EXPECT_EQ(call(&zrobmad, {x, nine}), RC_ARGRANGE);
  // The four bytes are relabelled as two elements of two characters, so each is a valid method
  // name and only the shape can cause the refusal.
  ValueDesc* pair = text("SNQN");
  pair->elemLen = 2;
  pair->cols = 2;
  EXPECT_EQ(call(&zrobmad, {x, pair}), RC_ARGRANGE);
  // Not numeric, no elements.
  EXPECT_EQ(call(&zrobmad, {nmad}), RC_NOTNUMERIC);
  ValueDesc* none = matrix("Z", 0, 3, {0});
  EXPECT_EQ(call(&zrobmad, {none}), RC_BADSHAPE);
  for (ValueDesc* v : {x, nmad, empty, num, nine, pair, none}) qorvalclear(v);
}

TEST_F(RobustCalls, RefusedWorkMemoryIsReported) {
  ValueDesc* x = matrix("X", 3, 2, {1, 2, 3, 4, 5, 6});
  ValueDesc* qn = text("QN");
  // Counted after both arguments exist, so any difference later comes from the callback alone.
  size_t before = heap_.live.size();
  heap_.failAfter = 0;
  EXPECT_EQ(call(&zrobmad, {x, qn}), RC_NOMEM);
  // Lets allocations succeed again before the second call; the count must already be back at its
  // starting value, so the failed call kept nothing.
  heap_.failAfter = -1;
  EXPECT_EQ(heap_.live.size(), before);
  // The work area goes back; only the result stays.
  ASSERT_EQ(call(&zrobmad, {x, qn}), RC_OK);
  EXPECT_EQ(heap_.live.size(), before + 1);
  qorvalclear(x);
  qorvalclear(qn);
}

}  // namespace
