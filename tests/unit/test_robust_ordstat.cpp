// Multiple order statistics against a sort done here: the value whose
// share holds each target and its companion, with and without weights,
// in both widths, with records moving beside their values.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "robust/common/robordstat.h"

namespace {

struct Result {
  std::vector<double> val, val2;
};

// The selection rule on a sorted copy: shares (C(i-1), C(i)], a target on
// a share's end (or above it by at most 2^-42 of the share) takes the next
// value as companion.
Result reference(std::vector<double> x, const std::vector<double>* w, const std::vector<double>& pos) {
  const size_t n = x.size();
  std::vector<size_t> ix(n);
  std::iota(ix.begin(), ix.end(), 0);
  std::stable_sort(ix.begin(), ix.end(), [&](size_t a, size_t b) { return x[a] < x[b]; });
  std::vector<double> v(n), z(n, 1.0);
  double W = 0;
  if (w != nullptr) {
    for (double t : *w) W += t;
  }
  for (size_t i = 0; i < n; ++i) {
    v[i] = x[ix[i]];
    if (w != nullptr) z[i] = n / W * (*w)[ix[i]];
  }
  Result r;
  for (double p : pos) {
    const double t = p + 1;
    double cum = 0;
    size_t i = 0;
    for (; i < n; ++i) {
      if (t <= cum + z[i] * (1 + 0x1p-42) || i + 1 == n) break;
      cum += z[i];
    }
    // Weighted targets above the total select the largest value.
    const bool boundary = t >= cum + z[i] && (w != nullptr || t == std::floor(t));
    r.val.push_back(v[i]);
    r.val2.push_back(boundary && i + 1 < n ? v[i + 1] : v[i]);
  }
  return r;
}

Result run(std::vector<double> x, std::vector<double>* w, const std::vector<double>& pos, int32_t* rc,
           bool wide = false) {
  Result r;
  r.val.assign(pos.size(), -99);
  r.val2.assign(pos.size(), -99);
  const int32_t k = static_cast<int32_t>(pos.size());
  double* wp = w != nullptr ? w->data() : nullptr;
  *rc = wide ? zrobordstat64(static_cast<int64_t>(x.size()), x.data(), wp, k, pos.data(), r.val.data(), r.val2.data(),
                             nullptr, 0, nullptr)
             : zrobordstat(static_cast<int32_t>(x.size()), x.data(), wp, k, pos.data(), r.val.data(), r.val2.data(),
                           nullptr, 0, nullptr);
  return r;
}

TEST(RobustOrdStat, ExamplesAndEdges) {
  struct Case {
    std::vector<double> x, w, pos, val, val2;
  };
  const Case cases[] = {
      {{5, 1, 4, 2, 3}, {}, {1.0, 2.5}, {2, 4}, {3, 4}},
      {{5, 1, 4, 2, 3}, {}, {-1.0, 0.0, 4.0}, {1, 1, 5}, {1, 2, 5}},
      {{5, 1, 1, 2, 3}, {}, {0.0}, {1}, {1}},
      {{1, 2, 3}, {1, 2, 1}, {0.5, 1.25}, {2, 2}, {2, 3}},
      {{1, 2, 3}, {1, 2, 1}, {7.0}, {3}, {3}},
      {{7}, {}, {-1, 0, 0}, {7, 7, 7}, {7, 7, 7}},
      {std::vector<double>(25, 4.5), {}, {0, 3, 12.5, 24}, {4.5, 4.5, 4.5, 4.5}, {4.5, 4.5, 4.5, 4.5}},
  };
  for (const Case& c : cases) {
    for (bool wide : {false, true}) {
      std::vector<double> w = c.w;
      int32_t rc = 0;
      const Result r = run(c.x, c.w.empty() ? nullptr : &w, c.pos, &rc, wide);
      ASSERT_EQ(rc, 0);
      EXPECT_EQ(r.val, c.val) << c.x.size() << " wide " << wide;
      EXPECT_EQ(r.val2, c.val2) << c.x.size() << " wide " << wide;
    }
  }
}

TEST(RobustOrdStat, RefusedRequests) {
  const std::vector<double> x = {3, 1, 2};
  struct Case {
    std::vector<double> pos;
    bool weighted;
    int32_t rc;
  };
  const Case cases[] = {{{-1.5}, false, -1}, {{1, 0.5}, false, -1}, {{2.5}, false, -1}, {{0.5}, true, -2}};
  for (const Case& c : cases) {
    std::vector<double> w = {1e-13, 1e-13, 1e-13};
    std::vector<double> xs = x;
    int32_t rc = 0;
    const Result r = run(xs, c.weighted ? &w : nullptr, c.pos, &rc);
    EXPECT_EQ(rc, c.rc);
    if (c.rc == -1) {
      EXPECT_EQ(r.val[0], -99);
    } else {
      EXPECT_EQ(r.val[0], c.pos[0] + 1);  // the target
    }
  }
  std::vector<double> xs = x;
  double v = 0;
  EXPECT_EQ(zrobordstat(0, xs.data(), nullptr, 1, &v, &v, nullptr, nullptr, 0, nullptr), -1);
  EXPECT_EQ(zrobordstat(3, xs.data(), nullptr, 0, &v, &v, nullptr, nullptr, 0, nullptr), -1);
}

// Random data with ties, many positions (more than either fixed stack),
// whole and fractional, weighted and not, in both widths, against the
// sort; records end beside their values.
TEST(RobustOrdStat, AgainstASort) {
  std::mt19937 gen(7);
  for (int trial = 0; trial < 60; ++trial) {
    const int32_t n = trial < 20 ? 1 + trial : trial < 40 ? 50 + 37 * trial : 2000;
    const int32_t levels = trial % 3 == 0 ? 5 : 1000;
    std::vector<double> x(n), w(n);
    for (int32_t i = 0; i < n; ++i) {
      x[i] = static_cast<double>(gen() % levels) / 4;
      w[i] = static_cast<double>(gen() % 7);
    }
    w[0] += 1;
    // More than 66 copies of the minimum in some trials.
    if (trial % 5 == 4 && n > 100) {
      for (int32_t i = 0; i < 80; ++i) x[(i * 13) % n] = -3;
    }
    const int32_t k = trial < 40 ? 1 + trial % 9 : 1000;
    std::vector<double> pos(k);
    for (int32_t q = 0; q < k; ++q) {
      pos[q] = gen() % 4 == 0 ? static_cast<double>(gen() % n) : (gen() % (4 * n)) / 4.0 - 1;
      if (pos[q] > n - 1) pos[q] = n - 1;
      if (pos[q] < -1) pos[q] = -1;
    }
    std::sort(pos.begin(), pos.end());
    for (bool weighted : {false, true}) {
      const Result want = reference(x, weighted ? &w : nullptr, pos);
      for (bool wide : {false, true}) {
        std::vector<double> wc = w;
        int32_t rc = 0;
        const Result got = run(x, weighted ? &wc : nullptr, pos, &rc, wide);
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(got.val, want.val) << "trial " << trial << " weighted " << weighted << " wide " << wide;
        EXPECT_EQ(got.val2, want.val2) << "trial " << trial << " weighted " << weighted << " wide " << wide;
      }
    }
    // Records: each value's index, its weight and value kept beside it.
    struct Rec {
      int32_t index;
      double value;
    };
    std::vector<Rec> rows(n);
    for (int32_t i = 0; i < n; ++i) rows[i] = Rec{i, x[i]};
    std::vector<double> xs = x, ws = w, val(k), val2(k);
    Rec tmp{};
    ASSERT_EQ(zrobordstat(n, xs.data(), ws.data(), k, pos.data(), val.data(), val2.data(), rows.data(),
                          sizeof(Rec), &tmp),
              0);
    for (int32_t i = 0; i < n; ++i) {
      EXPECT_EQ(rows[i].value, xs[i]);
      EXPECT_EQ(w[rows[i].index], ws[i]);
      EXPECT_EQ(x[rows[i].index], xs[i]);
    }
  }
}

// Weights summing to little more than 1e-12 still select; the shares of
// about 1 put the target 2 on the second value's end.
TEST(RobustOrdStat, TinyWeights) {
  std::vector<double> x = {4, 2, 9, 1}, w = {1e-12, 1e-12, 1e-12, 1e-12};
  int32_t rc = 0;
  const Result r = run(x, &w, {0.5, 1.0, 3.0}, &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(r.val, (std::vector<double>{2, 2, 9}));
  EXPECT_EQ(r.val2, (std::vector<double>{2, 4, 9}));
}

}  // namespace
