// The kernels of the LTS criterion against the plain loops they replace,
// bit for bit: window sums on every vector width, the radix sort against
// the comparison sort, and the h smallest squares by merge against the
// sort of all of them, on ties, zeros of both signs, infinities, missing
// values, overflow and the sizes around every block edge.
#include <algorithm>
#include <bit>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "test_core_fixture.h"
#include "robust/robcalls.h"
#include "robust/robstate.h"
#include "robust/common/robwinsum.h"

namespace {

std::vector<double> plainSums(const std::vector<double>& x, int32_t h, int32_t windows) {
  std::vector<double> s(static_cast<size_t>(windows));
  for (int32_t j = 0; j < windows; ++j) {
    double t = 0.0;
    for (int32_t i = j; i < j + h; ++i) t += x[static_cast<size_t>(i)];
    s[static_cast<size_t>(j)] = t;
  }
  return s;
}

bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), sizeof(double) * a.size()) == 0);
}

// Values of mixed magnitudes, so that nearly every sum rounds, with runs of
// ties, sorted as the fits see them.
std::vector<double> roundingValues(size_t n, uint64_t seed) {
  std::mt19937_64 g(seed);
  std::normal_distribution<double> nd;
  std::vector<double> x(n);
  for (size_t i = 0; i < n; ++i) x[i] = i % 7 == 3 && i > 0 ? x[i - 1] : nd(g) * std::ldexp(1.0, static_cast<int>(g() % 40) - 20);
  std::sort(x.begin(), x.end());
  return x;
}

// The vector widths this processor can run, the narrowest first.
std::vector<int32_t> widths() {
  std::vector<int32_t> w;
  for (int32_t b : {128, 256, 512}) {
    if (b <= zrobwindowbits()) w.push_back(b);
  }
  return w;
}

TEST(RobustWindowSums, EveryWidthIsThePlainLoopBitForBit) {
  // Window counts around each width's block (16, 56 and 128 windows) and
  // its overlapping last block; h below and above each width's skew.
  for (int32_t h : {1, 2, 3, 14, 15, 52, 53, 120, 121, 300}) {
    for (int32_t windows : {0, 1, 15, 16, 17, 31, 55, 56, 57, 100, 127, 128, 129, 200, 255, 256, 300}) {
      const auto x = roundingValues(static_cast<size_t>(windows + h), 17u + static_cast<uint64_t>(h * 1000 + windows));
      const auto want = plainSums(x, h, windows);
      for (int32_t bits : widths()) {
        std::vector<double> got(static_cast<size_t>(windows), -1.0);
        zrobwindowsumson(bits, x.data(), h, windows, got.data());
        EXPECT_TRUE(sameBits(got, want)) << bits << " bits, h " << h << " windows " << windows;
      }
    }
  }
}

TEST(RobustWindowSums, ZerosInfinitiesAndMissingValuesStayThePlainLoops) {
  const double inf = std::numeric_limits<double>::infinity();
  // A window of negative zeros sums to +0 from the first addition on; an
  // infinity, both infinities (NaN), an overflow and a missing value carry
  // through their windows only (no window holds two kinds of NaN, whose payloads the
  // order of the operands would choose between).
  std::vector<double> x(300, -0.0);
  x[20] = inf;
  x[140] = -inf;
  x[142] = inf;
  for (size_t i = 200; i < x.size(); ++i) x[i] = 1e307;  // sums that overflow
  x[260] = zmissdot();
  for (int32_t h : {1, 4, 9, 40}) {
    const int32_t windows = static_cast<int32_t>(x.size()) - h + 1;
    const auto want = plainSums(x, h, windows);
    for (int32_t bits : widths()) {
      std::vector<double> got(static_cast<size_t>(windows));
      zrobwindowsumson(bits, x.data(), h, windows, got.data());
      EXPECT_TRUE(sameBits(got, want)) << bits << " bits, h " << h;
    }
    std::vector<double> got(static_cast<size_t>(windows));
    zrobwindowsums(x.data(), h, windows, got.data());
    EXPECT_TRUE(sameBits(got, want)) << "h " << h;
  }
}

TEST(RobustRadixSort, GivesTheComparisonSortsArray) {
  const double inf = std::numeric_limits<double>::infinity();
  std::mt19937_64 g(5);
  std::normal_distribution<double> nd;
  for (size_t n : {1u, 2u, 1023u, 1024u, 1025u, 2048u, 5003u}) {
    std::vector<std::vector<double>> cases;
    std::vector<double> v(n);
    for (double& t : v) t = nd(g) * std::ldexp(1.0, static_cast<int>(g() % 2000) - 1000);
    cases.push_back(v);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<double>(g() % 5) - 2.0;  // ties, +0
    cases.push_back(v);
    for (size_t i = 0; i < n; ++i) v[i] = i % 3 == 0 ? std::ldexp(static_cast<double>(g() % 9), -1074) : -inf;
    cases.push_back(v);                       // subnormals beside an infinity
    cases.push_back(std::vector<double>(n, 0.25));  // one value: no pass at all
    for (size_t i = 0; i < n; ++i) v[i] = (i % 2 == 0 ? 1.0 : -3.0) + std::ldexp(static_cast<double>(g() % 4096), -50);
    cases.push_back(v);  // two long runs that only the low bits order
    for (size_t i = 0; i < n; ++i) {
      const auto group = static_cast<double>((i * 7919) % n / 5);
      v[i] = -(1.0 + std::ldexp(group, -11)) * (1.0 + std::ldexp(static_cast<double>(g() % 100), -45));
    }
    cases.push_back(v);  // short runs of five, finished by insertion
    v = cases[0];
    v[n / 2] = -0.0;
    v[n - 1] = 0.0;
    cases.push_back(v);  // both zeros: the comparison sort's own order
    v = cases[0];
    v[0] = zmissdot();
    v[n / 3] = std::nan("");
    cases.push_back(v);  // NaNs go last, as the comparison sort puts them
    for (const auto& c : cases) {
      auto want = c, got = c;
      std::vector<double> work(n, 7.0);
      zrobsortd(0, static_cast<int32_t>(n), want.data());
      zrobsortdw(static_cast<int32_t>(n), got.data(), work.data());
      EXPECT_TRUE(sameBits(got, want)) << "n " << n;
    }
  }
}

}  // namespace

namespace {

// The LTS criterion with the intercept fitted exactly, as it was formed
// before the merge: every square sorted and the h smallest summed.
double sortedCriterion(const std::vector<double>& X, const std::vector<double>& y, int32_t p, int32_t h,
                       std::vector<double>& theta) {
  const auto n = static_cast<int32_t>(y.size());
  std::vector<double> r(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    double fit = 0;
    for (int32_t j = 0; j < p; ++j) fit += X[static_cast<size_t>(i * p + j)] * theta[static_cast<size_t>(j)];
    r[static_cast<size_t>(i)] = y[static_cast<size_t>(i)] - fit;
  }
  std::vector<double> w = r;
  std::sort(w.begin(), w.end());
  double location = 0, scale = 0;
  zroblts1d(h, 1.0, n, w.data(), &location, &scale);
  theta[static_cast<size_t>(p - 1)] += location;
  for (int32_t i = 0; i < n; ++i) {
    const double sq = r[static_cast<size_t>(i)] - X[static_cast<size_t>(i * p + p - 1)] * location;
    r[static_cast<size_t>(i)] = sq * sq;
  }
  std::sort(r.begin(), r.end());
  double sum = 0;
  for (int32_t i = 0; i < h; ++i) sum += r[static_cast<size_t>(i)];
  return std::sqrt(sum / h);
}

struct CritCase {
  const char* what;
  std::vector<double> X, y;
  int32_t p, h;
  bool overflows;
};

// The criterion and the exact fits poll BREAK, which asks the host and
// the core.
class RobustLtsCriterion : public CoreServiceUnit {};

TEST_F(RobustLtsCriterion, TheMergedSquaresGiveTheSortsCriterionAndFlags) {
  std::mt19937_64 g(3);
  std::normal_distribution<double> nd;
  std::vector<CritCase> cases;
  {
    CritCase c{"ties, 1501 rows, p 2", {}, {}, 2, 751, false};
    for (int i = 0; i < 1501; ++i) {
      const double xi = i % 3 == 0 ? 0.5 : nd(g);
      c.X.insert(c.X.end(), {xi, 1.0});
      c.y.push_back(i % 5 == 0 ? 2.0 : 2 * xi + nd(g) * 0.1);
    }
    cases.push_back(c);
    c.what = "an intercept column not all ones: the sort";
    c.X[7] = 1.0 + 1e-13;
    cases.push_back(c);
  }
  // The residual 1.2e154 squares to a finite value, and so do the window
  // sums and their squares, but less the location of about -2e153 it does
  // not: the sort of all squares overflowed, and so must the merge.
  cases.push_back({"a shifted square that overflows", {1, 1, 1, 1, 1},
                   {-2e153, 1.2e154, -2.0000001e153, -1.9999999e153, -2.0000002e153}, 1, 3, true});
  cases.push_back({"no overflow", {1, 1, 1, 1, 1}, {-2, 12, -2.0000001, -1.9999999, -2.0000002}, 1, 3, false});
  for (const CritCase& c : cases) {
    const auto n = static_cast<int32_t>(c.y.size());
    std::vector<double> X = c.X, y = c.y, residuals(static_cast<size_t>(n)), work(2 * static_cast<size_t>(n) + 2);
    SubsetSearchState s{};
    s.estimator = 1;
    s.n = n;
    s.p = c.p;
    s.h = c.h;
    s.xStride = c.p;
    s.yStride = 1;
    s.x = X.data();
    s.y = y.data();
    s.residuals = residuals.data();
    s.work = work.data();
    std::vector<double> theta(static_cast<size_t>(c.p), 0.0), want = theta;
    if (c.p == 2) theta[0] = want[0] = 1.9;
    std::feclearexcept(FE_OVERFLOW);
    const double got = zrobcrit(&s, 1, theta.data());
    const bool overflowed = std::fetestexcept(FE_OVERFLOW) != 0;
    const double expect = sortedCriterion(c.X, c.y, c.p, c.h, want);
    std::feclearexcept(FE_OVERFLOW);
    EXPECT_EQ(std::bit_cast<uint64_t>(got), std::bit_cast<uint64_t>(expect)) << c.what;
    EXPECT_TRUE(sameBits(theta, want)) << c.what;
    EXPECT_EQ(overflowed, c.overflows) << c.what;
  }
}

}  // namespace

namespace {

// The exact one-dimensional LTS as it ran before its windows were summed
// by the vector kernel.
void plainLts1d(int32_t h, double factor, int32_t n, const double* x, double* location, double* scale) {
  auto windowSum = [&](int32_t j) {
    double s = 0.0;
    for (int32_t i = j; i < j + h; ++i) s += x[i];
    return s;
  };
  double s = windowSum(0), sq = 0.0;
  for (int32_t i = 0; i < h; ++i) sq += x[i] * x[i];
  double q = sq - s * s / h;
  double bestQ = q, bestS = s;
  for (int32_t j = 1; j <= n - h; ++j) {
    const double sj = windowSum(j);
    q = q + x[j + h - 1] * x[j + h - 1] - x[j - 1] * x[j - 1] - sj * sj / h + s * s / h;
    s = sj;
    if (q < bestQ) {
      bestQ = q;
      bestS = s;
    }
  }
  *location = bestS / h;
  *scale = std::sqrt((bestQ > 0.0 ? bestQ : 0.0) / h) * factor;
}

class RobustLts1d : public CoreServiceUnit {};

TEST_F(RobustLts1d, TheBlockedWindowsGiveThePlainFit) {
  // Window counts within one block of sums and across several, the last
  // one partial; h from the smallest to three quarters of n.
  for (int32_t n : {5, 64, 700, 2100, 2600, 5003}) {
    const auto x = roundingValues(static_cast<size_t>(n), static_cast<uint64_t>(n));
    for (int32_t h : {n / 2 + 1, (n + 6) / 2, 3 * n / 4}) {
      double loc = 0, scale = 0, wantLoc = 0, wantScale = 0;
      zroblts1d(h, 2.5, n, x.data(), &loc, &scale);
      plainLts1d(h, 2.5, n, x.data(), &wantLoc, &wantScale);
      EXPECT_EQ(std::bit_cast<uint64_t>(loc), std::bit_cast<uint64_t>(wantLoc)) << n << " " << h;
      EXPECT_EQ(std::bit_cast<uint64_t>(scale), std::bit_cast<uint64_t>(wantScale)) << n << " " << h;
    }
  }
}


// The location without every window's sum anew: where the sliding sums
// decide, it is the full fit's bit for bit; where they cannot (exact ties,
// windows within rounding of each other, squares that vanish, values too
// large), the full fit gives it. On data around 0 they nearly always
// decide.
TEST_F(RobustLts1d, TheLocationFromSlidingSumsIsTheFullFits) {
  struct Family {
    const char* what;
    std::vector<double> (*make)(int32_t n, std::mt19937_64& g);
    double minDecided;  // the share of the cases decided without the full fit
  };
  const Family families[] = {
      {"normal", [](int32_t n, std::mt19937_64& g) {
         std::normal_distribution<double> nd;
         std::vector<double> x(n);
         for (double& v : x) v = nd(g);
         return x;
       }, 0.9},
      {"normal with outliers, far from 0", [](int32_t n, std::mt19937_64& g) {
         std::normal_distribution<double> nd;
         std::vector<double> x(n);
         for (int32_t i = 0; i < n; ++i) x[i] = 1e6 + nd(g) + (i % 10 == 0 ? 50 : 0);
         return x;
       }, 0},
      {"tiny", [](int32_t n, std::mt19937_64& g) {
         std::normal_distribution<double> nd;
         std::vector<double> x(n);
         for (double& v : x) v = 1e-300 * nd(g);
         return x;
       }, 0},
      {"mixed magnitudes with ties", [](int32_t n, std::mt19937_64& g) { return roundingValues(n, g()); }, 0},
      {"integers: exact ties", [](int32_t n, std::mt19937_64& g) {
         std::vector<double> x(n);
         for (double& v : x) v = static_cast<double>(g() % 7);
         return x;
       }, 0},
      {"symmetric: first and last windows alike", [](int32_t n, std::mt19937_64&) {
         std::vector<double> x(n);
         for (int32_t i = 0; i < n; ++i) x[i] = (i - (n - 1) / 2.0) * 0.1;
         return x;
       }, 0},
      {"beyond 1e100", [](int32_t n, std::mt19937_64& g) {
         std::normal_distribution<double> nd;
         std::vector<double> x(n);
         for (double& v : x) v = 1e120 * nd(g);
         return x;
       }, 0},
  };
  std::mt19937_64 g(11);
  for (const Family& f : families) {
    int32_t cases = 0, decided = 0;
    for (int32_t n : {12, 101, 1000, 4097, 20000}) {
      for (int32_t rep = 0; rep < 8; ++rep) {
        std::vector<double> x = f.make(n, g);
        std::sort(x.begin(), x.end());
        const int32_t h = rep % 2 == 0 ? (n + 6) / 2 : 3 * n / 4;
        double want = 0, scale = 0, got = 0;
        zroblts1d(h, 1.0, n, x.data(), &want, &scale);
        ++cases;
        if (zroblts1dfast(h, n, x.data(), &got)) {
          ++decided;
          EXPECT_EQ(std::bit_cast<uint64_t>(got), std::bit_cast<uint64_t>(want)) << f.what << " n " << n << " h " << h;
        }
        EXPECT_EQ(std::bit_cast<uint64_t>(zroblts1dloc(h, n, x.data())), std::bit_cast<uint64_t>(want)) << f.what;
      }
    }
    EXPECT_GE(decided, f.minDecided * cases) << f.what << ": " << decided << " of " << cases;
  }
}

}  // namespace
