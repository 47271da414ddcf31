// The difference routines on a state with stand-in callbacks: the bound
// shift and the restored point, the overflow guard, the restart rule of the
// value Hessians under per-parameter intervals, and the constraint
// Jacobians with their counters and failure codes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <algorithm>
#include <functional>
#include <vector>

#include "host/hkfile.h"
#include "nlp/calls/nlpfdiff.h"
#include "nlp/calls/nlpscratch.h"
#include "nlp/nlpstate.h"
#include "host_fixture.h"

namespace {

constexpr double kDigits = 15.653559774527022;

struct Bench {
  static Bench* current;
  int n;
  NlpState s{};
  std::vector<double> x, grad, w1, fw, fdw, hess, nlc, jac, lb, ub, fint, fint2;
  std::function<double(const double*)> fn;
  std::function<void(const double*, double*)> con;
  std::function<bool(const double*)> fails = [](const double*) { return false; };
  std::vector<std::vector<double>> points;  // every objective evaluation
  int nlcCalls = 0;
  int nlcFailAt = -1;

  Bench(int n_, std::function<double(const double*)> f, std::vector<double> start)
      : n(n_), x(std::move(start)), grad(n_), w1(n_), fw(2), fdw(2 * n_ + 4), hess(n_ * (n_ + 1) / 2),
        fn(std::move(f)) {
    current = this;
    s.n = n;
    s.nPacked = n * (n + 1) / 2;
    s.m = 1;
    s.x = x.data();
    s.grad = grad.data();
    s.pointWork1 = w1.data();
    s.funcWork = fw.data();
    s.fdWork = fdw.data();
    s.hessStore = hess.data();
    s.hessKind = HESS_PACKED;
    s.digitsF = s.digitsC = kDigits;
    s.fdFlags = 1001;
    s.cbFun = &Bench::fun;
    s.evalContext = 2.0;
    fun(&s);
    points.clear();
  }

  void bounds(std::vector<double> l, std::vector<double> u) {
    lb = std::move(l);
    ub = std::move(u);
    s.hasBounds = 1;
    s.lowerBound = lb.data();
    s.upperBound = ub.data();
  }

  void constraints(int k, std::function<void(const double*, double*)> c) {
    nlc.assign(k, 0.0);
    jac.assign(static_cast<size_t>(k) * n, -7.0);
    con = std::move(c);
    con(x.data(), nlc.data());
    s.hasNonlinear = 1;
    s.nNonlinear = k;
    s.nlcJac = nlc.data();
    s.nlcJac2 = jac.data();
    s.cbNlc = &Bench::cons;
  }

  static int32_t fun(NlpState* st) {
    Bench& b = *current;
    b.points.emplace_back(st->x, st->x + b.n);
    if (b.fails(st->x)) return 1;
    st->f = st->funcWork[0] = b.fn(st->x);
    st->lastStatus = 0.0;
    return 0;
  }
  static int32_t cons(NlpState* st) {
    Bench& b = *current;
    if (b.nlcCalls++ == b.nlcFailAt) return 1;
    b.con(st->x, st->nlcJac);
    st->lastStatus = 0.0;
    return 0;
  }
};
Bench* Bench::current = nullptr;

// At an upper bound the forward gradient is taken at ub - h; central ones
// move inside by h at either bound; x and f are the caller's afterwards.
TEST(NlpFdiff, BoundShiftAndRestore) {
  struct Row {
    bool central;
    double x, lb, ub;
    int side;  // where the first difference point lies: -1 below x, +1 above
  } rows[] = {{false, 1.0, -1.0, 1.0, -1}, {true, 1.0, -1.0, 1.0, -1}, {true, -1.0, -1.0, 1.0, 1}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.central ? "central" : "forward");
    Bench b(1, [](const double* x) { return x[0] * x[0] * x[0]; }, {r.x});
    b.bounds({r.lb}, {r.ub});
    const double f = b.s.f;
    ASSERT_EQ(r.central ? znlpfdgrdctr(&b.s) : znlpfdgrdfwd(&b.s), 0);
    EXPECT_EQ(b.x[0], r.x);
    EXPECT_EQ(b.s.f, f);
    EXPECT_EQ(b.s.funcWork[0], f);
    // The shifted base, the differences, then x itself once more.
    ASSERT_GE(b.points.size(), 3u);
    EXPECT_EQ((b.points[0][0] - r.x) > 0 ? 1 : -1, r.side);
    EXPECT_EQ(b.points.back()[0], r.x);
    for (const auto& p : b.points) {
      EXPECT_LE(p[0], r.ub);
      EXPECT_GE(p[0], r.lb);
    }
    EXPECT_NEAR(b.grad[0], 3.0, 1e-4);
  }
}

// A slope beyond the guard: the element is capped and the code is -3.
TEST(NlpFdiff, OverflowGuard) {
  Bench b(2, [](const double* x) { return 1e307 * x[0] + x[1]; }, {0.0, 0.0});
  EXPECT_EQ(znlpfdgrdfwd(&b.s), -3);
  EXPECT_EQ(b.grad[0], 1.7976931348623157e308);
}

// With per-parameter intervals the restart factor does not enter the
// steps: a cross point that always fails is retried about 50 times (t
// halves from 1 down to the resolution), then -4.
TEST(NlpFdiff, RestartUnderIntervalsEndsWithMinusFour) {
  Bench b(2, [](const double* x) { return x[0] * x[1]; }, {0.5, 0.5});
  b.fint = {1e-6, 1e-6};
  b.fint2 = {1e-5, 1e-5};
  b.s.fdIntervalMode = 1;
  b.s.fdInterval = b.fint.data();
  b.s.fdInterval2 = b.fint2.data();
  b.fails = [](const double* x) { return x[0] > 0.5 && x[1] > 0.5; };
  EXPECT_EQ(znlpfdhesfwd(&b.s), -4);
  int cross = 0;
  for (const auto& p : b.points) cross += p[0] > 0.5 && p[1] > 0.5;
  EXPECT_GE(cross, 49);
  EXPECT_LE(cross, 52);
  EXPECT_EQ(b.x[0], 0.5);
  EXPECT_EQ(b.x[1], 0.5);

  // Without the failure: 2n + n(n-1)/2 evaluations and H21 = 1.
  Bench c(2, [](const double* x) { return x[0] * x[1]; }, {0.5, 0.5});
  c.s.fdFlags = 1000;  // the gradient by central differences afterwards
  ASSERT_EQ(znlpfdhesfwd(&c.s), 0);
  EXPECT_NEAR(c.hess[1], 1.0, 1e-6);
  EXPECT_NEAR(c.hess[0], 0.0, 1e-6);
}

// The constraint Jacobian: forward and central against the exact one, one
// call counted, x restored and the constraint values those of x.
TEST(NlpFdiff, ConstraintJacobian) {
  for (bool central : {false, true}) {
    SCOPED_TRACE(central ? "central" : "forward");
    Bench b(2, [](const double* x) { return x[0] + x[1]; }, {0.5, 2.0});
    b.constraints(2, [](const double* x, double* v) {
      v[0] = x[0] * x[0] * x[1];
      v[1] = std::exp(x[0]) - 3 * x[1];
    });
    b.s.nConJac = 0;
    ASSERT_EQ(central ? znlpfdjacnlcctr(&b.s) : znlpfdjacnlc(&b.s), 0);
    const double tol = central ? 1e-8 : 1e-6;
    EXPECT_NEAR(b.jac[0], 2 * 0.5 * 2.0, tol);
    EXPECT_NEAR(b.jac[1], 0.25, tol);
    EXPECT_NEAR(b.jac[2], std::exp(0.5), tol);
    EXPECT_NEAR(b.jac[3], -3.0, tol);
    EXPECT_EQ(b.s.nConJac, 1);
    EXPECT_EQ(b.x[0], 0.5);
    EXPECT_EQ(b.x[1], 2.0);
    EXPECT_DOUBLE_EQ(b.nlc[0], 0.5);
    // forward: base, n columns, closing; central: 2n, closing
    EXPECT_EQ(b.nlcCalls, central ? 5 : 4);
  }
  // Failures: the base (-1), a column whose retries run out (-2).
  Bench b(1, [](const double* x) { return x[0]; }, {1.0});
  b.constraints(1, [](const double* x, double* v) { v[0] = x[0]; });
  b.nlcFailAt = 0;
  EXPECT_EQ(znlpfdjacnlc(&b.s), -1);
  EXPECT_EQ(b.x[0], 1.0);
  Bench c(1, [](const double* x) { return x[0]; }, {1.0});
  c.constraints(1, [](const double* x, double* v) { v[0] = x[0]; });
  c.s.cbNlc = [](NlpState* st) -> int32_t {
    Bench& bb = *Bench::current;
    ++bb.nlcCalls;
    st->nlcJac[0] = st->x[0];
    st->lastStatus = st->x[0] == 1.0 ? 0.0 : 1.0;  // only x itself succeeds
    return 0;
  };
  EXPECT_EQ(znlpfdjacnlcctr(&c.s), -2);
  EXPECT_EQ(c.x[0], 1.0);
  EXPECT_EQ(c.nlc[0], 1.0);
}

// Three residuals: one record per parameter on the row file, each the
// column's (index, value) pairs closed by -1, after the form word 0; the
// gradient is J'r.
class NlpFdiffRows : public HostStep {};

TEST_F(NlpFdiffRows, JacobianColumnsOnTheRowFile) {
  Bench b(2, [](const double*) { return 0.0; }, {1.0, 2.0});
  b.fw.assign(3, 0.0);
  b.fdw.assign(6, 0.0);
  b.s.m = 3;
  b.s.lsqFlag = 1;
  b.s.funcWork = b.fw.data();
  b.s.fdWork = b.fdw.data();
  // r = (x1 x2, 3 x1, x2^2 - 4): column 1 (2, 3, 0), column 2 (1, 0, 4)
  b.s.cbFun = [](NlpState* st) -> int32_t {
    st->funcWork[0] = st->x[0] * st->x[1];
    st->funcWork[1] = 3 * st->x[0];
    st->funcWork[2] = st->x[1] * st->x[1] - 4;
    st->f = 0.5 * (st->funcWork[0] * st->funcWork[0] + st->funcWork[1] * st->funcWork[1] +
                   st->funcWork[2] * st->funcWork[2]);
    st->lastStatus = 0.0;
    return 0;
  };
  b.s.cbFun(&b.s);
  znlpwfopen(&b.s.rowFile);
  ASSERT_EQ(znlpfdjacctr(&b.s), 0);
  ASSERT_EQ(hkWorkFileRewind(b.s.rowFile), 0);
  int32_t form = -9;
  ASSERT_EQ(hkWorkFileRead(b.s.rowFile, &form, 4), 0);
  EXPECT_EQ(form, 0);
  const std::vector<std::vector<std::pair<int32_t, double>>> want = {{{0, 2.0}, {1, 3.0}}, {{0, 1.0}, {2, 4.0}}};
  for (const auto& col : want) {
    for (const auto& [i, v] : col) {
      int32_t idx = -9;
      double val = 0;
      ASSERT_EQ(hkWorkFileRead(b.s.rowFile, &idx, 4), 0);
      ASSERT_EQ(hkWorkFileRead(b.s.rowFile, &val, 8), 0);
      EXPECT_EQ(idx, i);
      EXPECT_NEAR(val, v, 1e-8);
    }
    int32_t end = 0;
    ASSERT_EQ(hkWorkFileRead(b.s.rowFile, &end, 4), 0);
    EXPECT_EQ(end, -1);
  }
  // r(x) = (2, 3, 0): J'r = (2*2 + 3*3, 2*1 + 0)
  EXPECT_NEAR(b.grad[0], 13.0, 1e-7);
  EXPECT_NEAR(b.grad[1], 2.0, 1e-7);
  EXPECT_EQ(b.fw[0], 2.0);
  znlpwfclose(&b.s.rowFile);
}

// The stored columns of a sparse row file, read element by element.
std::vector<std::vector<std::pair<int32_t, double>>> rawColumns(void* file, int n) {
  EXPECT_EQ(hkWorkFileRewind(file), 0);
  int32_t form = -9;
  EXPECT_EQ(hkWorkFileRead(file, &form, 4), 0);
  EXPECT_EQ(form, 0);
  std::vector<std::vector<std::pair<int32_t, double>>> cols(n);
  for (int j = 0; j < n; ++j) {
    for (;;) {
      int32_t i = 0;
      double e = 0;
      EXPECT_EQ(hkWorkFileRead(file, &i, 4), 0);
      if (i < 0) break;
      EXPECT_EQ(hkWorkFileRead(file, &e, 8), 0);
      cols[j].push_back({i, e});
    }
  }
  return cols;
}

// Long sparse columns (records across the readers' blocks) written as the
// difference Jacobian writes them, each followed by its dot products with
// the columns before it, the last one refused by the guard; the products,
// the place where the readers leave the file, J x and J itself against
// the elements read one by one, and a row file whose length the writer
// does not know.
TEST_F(NlpFdiffRows, BlockedReadsGiveTheElementByElementValues) {
  const int m = 7001, n = 5;
  NlpState s{};
  s.m = m;
  s.n = n;
  std::vector<double> w1(n);
  s.pointWork1 = w1.data();
  std::vector<double> jac(static_cast<size_t>(m) * n);
  for (int i = 0; i < m; ++i) {
    for (int j = 0; j < n; ++j) {
      const double v = std::sin(1.0 + i * 0.37 + j * 1.3) * std::pow(10.0, (i * 7 + j) % 9 - 4);
      jac[static_cast<size_t>(i) * n + j] = (i + j) % 5 == 0 || (j == n - 1 && i % 3 != 0) ? 0.0 : v;
    }
  }
  // Times v[4000] it passes the guard's limit; the column keeps what
  // exceeds 1.1e-15 of it.
  jac[static_cast<size_t>(4000) * n + n - 1] = 1e305;
  jac[static_cast<size_t>(4003) * n + n - 1] = 1e292;
  std::vector<double> v(m);
  for (int i = 0; i < m; ++i) v[i] = std::cos(i * 0.11) * 1e3;
  znlpwfopen(&s.rowFile);
  std::vector<std::vector<std::pair<int32_t, double>>> cols;
  for (int j = 0; j < n; ++j) {
    znlpwfputrow(&s, 0, j, n, jac.data() + j);
    cols = rawColumns(s.rowFile, j + 1);
    std::vector<double> want(j + 1, -7.0);
    int32_t wantRc = 0;
    for (int l = 0; l <= j && wantRc == 0; ++l) {
      double sum = 0.0;
      for (const auto& [i, e] : cols[l]) {
        if (znlpwfaccprod(&s, &sum, 0.0, e, v[i]) != 0) {
          wantRc = -1;
          break;
        }
      }
      want[l] = sum;
    }
    std::vector<double> got(j + 1, -7.0);
    EXPECT_EQ(znlpwfcoldots(&s, j, nullptr, v.data(), got.data()), wantRc) << j;
    EXPECT_EQ(got, want) << j;
    EXPECT_EQ(wantRc, j == n - 1 ? -1 : 0);
  }
  // The refused pair was the last one read: the column's other pair follows.
  int32_t next = 0;
  ASSERT_EQ(hkWorkFileRead(s.rowFile, &next, 4), 0);
  ASSERT_EQ(cols[n - 1].size(), 2u);
  EXPECT_EQ(cols[n - 1][0].first, 4000);
  EXPECT_EQ(next, 4003);
  // Every column went after the one before, wherever the readers stopped.
  EXPECT_EQ(rawColumns(s.rowFile, n), cols);
  std::vector<double> x = {1.5, -2.0, 0.25, 1e-3, 3.0}, wantY(m, 0.0), wantA(static_cast<size_t>(m) * n, 0.0);
  for (int j = 0; j < n; ++j) {
    for (const auto& [i, e] : cols[j]) {
      wantY[i] += e * x[j];
      wantA[static_cast<size_t>(i) * n + j] = e;
    }
  }
  EXPECT_EQ(cols[0].size(), static_cast<size_t>(m - (m + 4) / 5));
  std::vector<double> y(m, 9.0), a(static_cast<size_t>(m) * n, 9.0);
  znlpwfmatvec(&s, x.data(), y.data());
  znlpwfgetmat(&s, a.data());
  EXPECT_EQ(y, wantY);
  EXPECT_EQ(a, wantA);
  // The same bytes written by hand: the readers take them one at a time.
  std::vector<unsigned char> bytes;
  auto put = [&](const void* p, size_t k) {
    bytes.insert(bytes.end(), static_cast<const unsigned char*>(p), static_cast<const unsigned char*>(p) + k);
  };
  const int32_t form = 0, end = -1;
  put(&form, 4);
  for (const auto& col : cols) {
    for (const auto& [i, e] : col) {
      put(&i, 4);
      put(&e, 8);
    }
    put(&end, 4);
  }
  znlpwfrewind(s.rowFile);
  znlpwfwrite(s.rowFile, bytes.data(), static_cast<int64_t>(bytes.size()));
  s.rowFileBytes = 0;
  std::fill(y.begin(), y.end(), 9.0);
  znlpwfmatvec(&s, x.data(), y.data());
  EXPECT_EQ(y, wantY);
  znlpwfclose(&s.rowFile);
}

}  // namespace
