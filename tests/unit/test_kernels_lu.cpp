// qorlusolve and qorlulogdet: solves, the pivot choice, the pivot
// threshold, the determinant's bounds and the log-determinant.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfenv>
#include <cfloat>
#include <cmath>
#include <climits>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "core/linalg/lu_kernels.h"
#include "core/linalg/maxabs.h"
#include "raise_fixture.h"

namespace {

using Matrix = std::vector<double>;

Matrix randomMatrix(int32_t rows, int32_t cols, std::mt19937_64& gen) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Matrix m(static_cast<size_t>(rows) * cols);
  for (double& v : m) v = u(gen);
  return m;
}

// Runs a kernel on a copy of a, with a fresh work array; perm is read back.
struct Lu {
  Matrix a;
  std::vector<double> work;
  explicit Lu(const Matrix& m, int32_t n) : a(m), work(4 * static_cast<size_t>(n), -1.0) {}
  int32_t perm(int32_t n, int32_t i) const {
    return reinterpret_cast<const int32_t*>(work.data() + 3 * static_cast<size_t>(n))[i];
  }
};

// Orders from which the blocked factorization runs: never (the row-oriented
// kernel) and always.
constexpr int32_t kRowsOnly = INT32_MAX;
constexpr int32_t kBlockedAlways = 1;

double det2(const Matrix& a, int32_t n, int32_t* status, int32_t blockedFrom = 64) {
  Lu lu(a, n);
  double d = -12345.0;
  *status = qorlusolveat(lu.a.data(), &d, n, 0, lu.work.data(), QOR_LU_DET, blockedFrom);
  return d;
}

TEST(LuSolve, SolvesRandomSystems) {
  std::mt19937_64 gen(3);
  for (int32_t n : {1, 2, 3, 7, 40}) {
    const int32_t m = 3;
    Matrix a = randomMatrix(n, n, gen);
    Matrix x = randomMatrix(n, m, gen);
    Matrix b(static_cast<size_t>(n) * m, 0.0);
    for (int32_t i = 0; i < n; ++i)
      for (int32_t c = 0; c < m; ++c)
        for (int32_t k = 0; k < n; ++k) b[i * m + c] += a[i * n + k] * x[k * m + c];
    Lu lu(a, n);
    ASSERT_EQ(qorlusolve(lu.a.data(), b.data(), n, m, lu.work.data(), QOR_LU_SOLVE), QOR_LU_OK);
    for (size_t i = 0; i < b.size(); ++i) EXPECT_NEAR(b[i], x[i], 1e-10) << n;
  }
}

TEST(LuSolve, OrderOne) {
  std::vector<double> work(4);
  double a = -4.0;
  double b = 3.0;
  EXPECT_EQ(qorlusolve(&a, &b, 1, 1, work.data(), QOR_LU_SOLVE), QOR_LU_OK);
  EXPECT_EQ(b, -0.75);
  double det = 0.0;
  a = -3.0;
  EXPECT_EQ(qorlusolve(&a, &det, 1, 0, work.data(), QOR_LU_DET), QOR_LU_OK);
  EXPECT_NEAR(det, -3.0, 4e-16 * 3.0);
  a = 0.0;
  b = 3.0;
  EXPECT_EQ(qorlusolve(&a, &b, 1, 1, work.data(), QOR_LU_SOLVE), QOR_LU_LASTPIVOT);
  EXPECT_EQ(b, 3.0);
}

// The largest scaled candidate wins, the earlier one on a tie.
TEST(LuSolve, ScaledPivotChoice) {
  struct Case {
    Matrix a;
    int32_t first;  // stored row at position 0
    double det;
  };
  const Case cases[] = {
      {{2, 2, 2, 1}, 0, -2.0},     // tie: no exchange
      {{1, 4, 2, 1}, 1, -7.0},     // the later row is larger
      {{3, 1000, 2, 1}, 1, -1997.0},  // unscaled, row 0 would win
      {{0, 1, 1, 0}, 1, -1.0},
  };
  for (const Case& c : cases) {
    Lu lu(c.a, 2);
    double d = 0.0;
    ASSERT_EQ(qorlusolve(lu.a.data(), &d, 2, 0, lu.work.data(), QOR_LU_DET), QOR_LU_OK);
    EXPECT_EQ(lu.perm(2, 0), c.first);
    EXPECT_NEAR(d, c.det, 1e-13 * std::fabs(c.det));
    // The rows stay where they are: the pivot row is untouched.
    EXPECT_EQ(lu.a[c.first * 2], c.a[c.first * 2]);
  }
}

TEST(LuSolve, PivotThresholdAndZeroRows) {
  struct Case {
    Matrix a;
    int32_t n;
    int32_t status;
  };
  const Case cases[] = {
      {{1, 1, 1, 1 + 5e-14}, 2, QOR_LU_LASTPIVOT},  // scaled pivot 4.996e-14
      {{1, 1, 1, 1 + 6e-14}, 2, QOR_LU_OK},         // 5.995e-14
      {{0, 0, 0, 1, 2, 3, 4, 5, 7}, 3, QOR_LU_LASTPIVOT},
      {{0, 0, 0, 0, 1, 2, 0, 3, 4}, 3, QOR_LU_NOPIVOT},
      {{1, 2, 3, 0, 0, 0, 4, 5, 7}, 3, QOR_LU_LASTPIVOT},
      {{1, 2, 3, 2, 4, 6, 1, 1, 1}, 3, QOR_LU_LASTPIVOT},
      {{0, 1, 0, 2}, 2, QOR_LU_NOPIVOT},
  };
  for (int32_t from : {kRowsOnly, kBlockedAlways}) {
    for (const Case& c : cases) {
      std::feclearexcept(FE_ALL_EXCEPT);
      int32_t status = 0;
      double d = det2(c.a, c.n, &status, from);
      EXPECT_EQ(status, c.status) << from;
      EXPECT_EQ(std::fetestexcept(FE_DIVBYZERO), 0);
      if (status != QOR_LU_OK) {
        EXPECT_EQ(std::bit_cast<uint64_t>(d), 0u);
      }
    }
  }
  // A failed factorization leaves the right-hand sides alone; m = 0 only
  // factors.
  Lu lu(cases[0].a, 2);
  Matrix b = {5.0, 6.0};
  EXPECT_EQ(qorlusolve(lu.a.data(), b.data(), 2, 1, lu.work.data(), QOR_LU_SOLVE), QOR_LU_LASTPIVOT);
  EXPECT_EQ(b, (Matrix{5.0, 6.0}));
  Lu ok(cases[1].a, 2);
  EXPECT_EQ(qorlusolve(ok.a.data(), nullptr, 2, 0, ok.work.data(), QOR_LU_SOLVE), QOR_LU_OK);
}

// The first pivot in order that crosses a bound decides.
TEST(LuSolve, DeterminantBounds) {
  struct Case {
    Matrix a;
    int32_t n;
    int32_t status;
    double det;  // NaN: compare to the product within rounding
  };
  const double nan = std::nan("");
  const Case cases[] = {
      {{1e200, 0, 0, 1e-200}, 2, QOR_LU_OVERFLOW, DBL_MAX},
      {{1e-200, 0, 0, 1e200}, 2, QOR_LU_OK, 0.0},
      {{-2e154, 1, 1, 2e154}, 2, QOR_LU_OVERFLOW, DBL_MAX},  // positive whatever the sign
      {{1e154, 0, 0, 0, 1e154, 0, 0, 0, 1e154}, 3, QOR_LU_OVERFLOW, DBL_MAX},  // the log sum
      // The first pivot 1e-160 gives 0, though the product is representable.
      {{1e-160, 2e-160, 1, 1e160}, 2, QOR_LU_OK, 0.0},
      {{4, 0, 0, 0.5}, 2, QOR_LU_OK, nan},
      {{0, 1, 1, 0}, 2, QOR_LU_OK, nan},
  };
  for (int32_t from : {kRowsOnly, kBlockedAlways}) {
    for (const Case& c : cases) {
      int32_t status = 0;
      double d = det2(c.a, c.n, &status, from);
      EXPECT_EQ(status, c.status) << from;
      if (std::isnan(c.det)) {
        double want = c.a[0] * c.a[3] - c.a[1] * c.a[2];
        EXPECT_NEAR(d, want, 4e-16 * std::fabs(want));
      } else {
        EXPECT_EQ(std::bit_cast<uint64_t>(d), std::bit_cast<uint64_t>(c.det)) << from;
      }
    }
  }
}

// The blocked factorization (from order 64) against the row-oriented one on
// the same matrices: random, graded (rows scaled by 1e100 and 1e-100) and
// ill-conditioned (columns scaled down to 1e-12: a condition near 1e12).
TEST(LuSolve, BlockedAgreesWithRowOriented) {
  std::mt19937_64 gen(17);
  for (int32_t n : {64, 100, 150, 300}) {
    for (int kind = 0; kind < 3; ++kind) {
      SCOPED_TRACE(::testing::Message() << "n " << n << " kind " << kind);
      Matrix a = randomMatrix(n, n, gen);
      if (kind == 1) {
        for (int32_t i = 0; i < n; ++i)
          for (int32_t j = 0; j < n; ++j) a[i * n + j] *= i % 2 == 0 ? 1e100 : 1e-100;
      }
      if (kind == 2) {
        for (int32_t i = 0; i < n; ++i)
          for (int32_t j = 0; j < n; ++j) a[i * n + j] *= std::pow(10.0, -12.0 * j / n);
      }
      // One right-hand side takes the level-2 solves, more the level-3 ones.
      for (int32_t m : {1, 2}) {
        Matrix b = randomMatrix(n, m, gen);
        Matrix xr = b, xb = b;
        Lu rows(a, n), blocked(a, n);
        ASSERT_EQ(qorlusolveat(rows.a.data(), xr.data(), n, m, rows.work.data(), QOR_LU_SOLVE, kRowsOnly),
                  QOR_LU_OK);
        ASSERT_EQ(qorlusolveat(blocked.a.data(), xb.data(), n, m, blocked.work.data(), QOR_LU_SOLVE,
                               kBlockedAlways),
                  QOR_LU_OK);
        // The pivots are the same rows, in the same order.
        for (int32_t i = 0; i < n; ++i) EXPECT_EQ(rows.perm(n, i), blocked.perm(n, i)) << i;
        double diff = 0, size = 0;
        for (size_t i = 0; i < xr.size(); ++i) {
          diff = std::fmax(diff, std::fabs(xr[i] - xb[i]));
          size = std::fmax(size, std::fabs(xr[i]));
        }
        EXPECT_LE(diff, 1e-12 * size) << "m " << m;
      }
      double outR[2], outB[2];
      Lu lr(a, n), lb(a, n);
      ASSERT_EQ(qorlulogdetat(lr.a.data(), outR, n, lr.work.data(), kRowsOnly), QOR_LU_OK);
      ASSERT_EQ(qorlulogdetat(lb.a.data(), outB, n, lb.work.data(), kBlockedAlways), QOR_LU_OK);
      EXPECT_EQ(outR[0], outB[0]);
      EXPECT_NEAR(outR[1], outB[1], 1e-12 * std::fabs(outR[1]) + 1e-10);
      if (kind == 0) {
        int32_t sr = 0, sb = 0;
        double dr = det2(a, n, &sr, kRowsOnly), db = det2(a, n, &sb, kBlockedAlways);
        EXPECT_EQ(sr, sb);
        EXPECT_NEAR(db, dr, 1e-12 * std::fabs(dr));
      }
    }
  }
}

// Pivots just either side of the threshold, early and last, at order 64.
TEST(LuSolve, BlockedPivotThreshold) {
  const int32_t n = 64;
  struct Case {
    int32_t at;  // where the 2 x 2 block [1 1; 1 1+delta] sits
    double delta;
    int32_t status;
  };
  for (const Case& c : {Case{n - 2, 5e-14, QOR_LU_LASTPIVOT}, Case{n - 2, 6e-14, QOR_LU_OK},
                        Case{0, 5e-14, QOR_LU_NOPIVOT}, Case{0, 6e-14, QOR_LU_OK}}) {
    Matrix a(static_cast<size_t>(n) * n, 0.0);
    for (int32_t i = 0; i < n; ++i) a[i * n + i] = 1.0;
    a[c.at * n + c.at + 1] = 1.0;
    a[(c.at + 1) * n + c.at] = 1.0;
    a[(c.at + 1) * n + c.at + 1] = 1.0 + c.delta;
    for (int32_t from : {kRowsOnly, kBlockedAlways}) {
      int32_t status = 0;
      det2(a, n, &status, from);
      EXPECT_EQ(status, c.status) << c.at << " " << c.delta << " " << from;
    }
  }
}

// Singular matrices at blocked orders give the row-oriented kernel's status,
// store 0 as the determinant and leave the right-hand side alone.
TEST(LuSolve, BlockedSingularStatus) {
  std::mt19937_64 gen(23);
  const int32_t n = 100;
  Matrix base = randomMatrix(n, n, gen);
  auto row = [&](Matrix& a, int32_t i) { return a.begin() + static_cast<int64_t>(i) * n; };
  Matrix zeroRow = base, zeroCol = base, twoRows = base, twoCols = base, combined = base;
  std::fill(row(zeroRow, n / 3), row(zeroRow, n / 3 + 1), 0.0);
  for (int32_t i = 0; i < n; ++i) zeroCol[static_cast<int64_t>(i) * n + n / 2] = 0.0;
  std::copy(row(twoRows, 5), row(twoRows, 6), row(twoRows, n - 7));
  for (int32_t i = 0; i < n; ++i) {
    twoCols[static_cast<int64_t>(i) * n + n - 20] = twoCols[static_cast<int64_t>(i) * n + 10];
  }
  // The last row a combination of two others, at another scale.
  for (int32_t j = 0; j < n; ++j) {
    combined[static_cast<int64_t>(n - 1) * n + j] = 1e30 * (combined[j] - 3.0 * combined[n + j]);
  }
  for (const Matrix* a : {&zeroRow, &zeroCol, &twoRows, &twoCols, &combined}) {
    SCOPED_TRACE(::testing::Message() << "case " << (a - &zeroRow));
    int32_t sr = 0, sb = 0;
    double dr = det2(*a, n, &sr, kRowsOnly);
    std::feclearexcept(FE_ALL_EXCEPT);
    double db = det2(*a, n, &sb, kBlockedAlways);
    EXPECT_EQ(std::fetestexcept(FE_DIVBYZERO | FE_OVERFLOW), 0);
    EXPECT_NE(sr, QOR_LU_OK);
    EXPECT_EQ(sb, sr);
    EXPECT_EQ(std::bit_cast<uint64_t>(dr), 0u);
    EXPECT_EQ(std::bit_cast<uint64_t>(db), 0u);
    Lu lu(*a, n);
    Matrix b(static_cast<size_t>(n), 2.5);
    EXPECT_EQ(qorlusolveat(lu.a.data(), b.data(), n, 1, lu.work.data(), QOR_LU_SOLVE, kBlockedAlways), sr);
    EXPECT_EQ(b, Matrix(static_cast<size_t>(n), 2.5));
    Lu ld(*a, n);
    double out[2] = {7.0, 7.0};
    EXPECT_EQ(qorlulogdetat(ld.a.data(), out, n, ld.work.data(), kBlockedAlways), sr);
    EXPECT_EQ(out[0], 7.0);
  }
}

// The determinant's bounds at a blocked order, a hair either side of each.
// The matrix is a row permutation of a diagonal one with a small coupling
// below the diagonal: its pivots are the diagonal's, which the blocked
// factorization gets back through the row scaling and the permutation.
TEST(LuSolve, BlockedDeterminantBounds) {
  const double over = std::bit_cast<double>(0x5FF0000000000087ull);
  const double under = std::bit_cast<double>(0x20000000002302ACull);
  const int32_t n = 72;
  struct Case {
    double pivot;  // at position 20
    double other;  // at position 40: decides only after the first; 2 at 60
    int32_t status;
    double det;  // NaN: nonzero, compared to the product
  };
  const double nan = std::nan("");
  const Case cases[] = {
      {over * (1 + 1e-9), 1.0, QOR_LU_OVERFLOW, DBL_MAX},
      {over * (1 - 1e-9), 1.0, QOR_LU_OK, nan},
      {-over * (1 + 1e-9), 1.0, QOR_LU_OVERFLOW, DBL_MAX},
      {under * (1 + 1e-9), 1e150, QOR_LU_OK, nan},
      {under * (1 - 1e-9), 1e160, QOR_LU_OK, 0.0},  // the first in order decides
      {over * (1 + 1e-9), 1e-160, QOR_LU_OVERFLOW, DBL_MAX},
      {over * (1 - 1e-9), over * (1 - 1e-9), QOR_LU_OVERFLOW, DBL_MAX},  // the log sum
  };
  for (const Case& c : cases) {
    std::vector<double> d(static_cast<size_t>(n), 1.0);
    d[20] = c.pivot;
    d[40] = c.other;
    d[60] = 2.0;
    Matrix a(static_cast<size_t>(n) * n, 0.0);
    // Position i sits in stored row (i * 5) mod n; 5 and 72 are coprime.
    for (int32_t i = 0; i < n; ++i) {
      int32_t r = (i * 5) % n;
      a[static_cast<int64_t>(r) * n + i] = d[i];
      if (i > 0) a[static_cast<int64_t>(r) * n + i - 1] = 1e-3 * d[i];
    }
    int32_t sr = 0, sb = 0;
    double dr = det2(a, n, &sr, kRowsOnly);
    double db = det2(a, n, &sb, kBlockedAlways);
    SCOPED_TRACE(::testing::Message() << c.pivot << " " << c.other);
    EXPECT_EQ(sr, c.status);
    EXPECT_EQ(sb, c.status);
    if (std::isnan(c.det)) {
      EXPECT_NE(dr, 0.0);
      EXPECT_NEAR(db, dr, 1e-12 * std::fabs(dr));
    } else {
      EXPECT_EQ(std::bit_cast<uint64_t>(dr), std::bit_cast<uint64_t>(c.det));
      EXPECT_EQ(std::bit_cast<uint64_t>(db), std::bit_cast<uint64_t>(c.det));
    }
  }
}

// Rows whose scales span more than the doubles' range below 1 are scaled
// exactly by powers of two: A = D G, for a diagonal D of powers of two
// spanning up to 2^2000, solves D G x = D c as G x = c does, bit for bit,
// at either order (A takes the row-oriented kernel), and its log-determinant
// is G's plus the powers' logs.
TEST(LuSolve, RowsFarApartAreScaledExactly) {
  std::mt19937_64 gen(41);
  struct Case {
    const char* name;
    int32_t (*power)(int32_t i, int32_t n);
  };
  const Case cases[] = {
      {"first and last", [](int32_t i, int32_t n) { return i == 0 ? 1000 : i == n - 1 ? -1000 : 0; }},
      {"alternate", [](int32_t i, int32_t) { return i % 2 == 0 ? 700 : -700; }},
      {"graded", [](int32_t i, int32_t n) { return -950 + 1900 * i / (n - 1); }},
  };
  for (int32_t n : {3, 80}) {
    const Matrix g = randomMatrix(n, n, gen);
    const Matrix c = randomMatrix(n, 1, gen);
    Matrix xg = c;
    Lu lg(g, n);
    ASSERT_EQ(qorlusolveat(lg.a.data(), xg.data(), n, 1, lg.work.data(), QOR_LU_SOLVE, kRowsOnly), QOR_LU_OK);
    double outG[2];
    Lu ldg(g, n);
    ASSERT_EQ(qorlulogdetat(ldg.a.data(), outG, n, ldg.work.data(), kRowsOnly), QOR_LU_OK);
    for (const Case& k : cases) {
      Matrix a = g, b = c;
      int32_t powers = 0;
      for (int32_t i = 0; i < n; ++i) {
        const int32_t e = k.power(i, n);
        powers += e;
        b[i] = std::ldexp(b[i], e);
        for (int32_t j = 0; j < n; ++j) a[i * n + j] = std::ldexp(a[i * n + j], e);
      }
      for (int32_t from : {kRowsOnly, kBlockedAlways}) {
        SCOPED_TRACE(::testing::Message() << "n " << n << " " << k.name << " from " << from);
        Lu la(a, n);
        Matrix x = b;
        ASSERT_EQ(qorlusolveat(la.a.data(), x.data(), n, 1, la.work.data(), QOR_LU_SOLVE, from), QOR_LU_OK);
        EXPECT_EQ(x, xg);
        double out[2];
        Lu ld(a, n);
        ASSERT_EQ(qorlulogdetat(ld.a.data(), out, n, ld.work.data(), from), QOR_LU_OK);
        EXPECT_EQ(out[0], outG[0]);
        EXPECT_NEAR(out[1], outG[1] + powers * std::log(2.0), 1e-12 * std::fabs(out[1]) + 1e-12);
      }
    }
  }
}

// A row whose elements span nearly the whole range of the doubles cannot be
// scaled near rows of order 1 without losing its smallest element: beside
// them, 2^1020 apart under any exact scaling, it is refused by every kernel
// and at both orders, and nothing is written. 2^994 apart, it is factored
// as it stands.
TEST(LuSolve, UnscalableRowsAreRefused) {
  for (int32_t n : {3, 64}) {
    for (double top : {1.7e308, 1e300}) {
      SCOPED_TRACE(::testing::Message() << "n " << n << " top " << top);
      Matrix a(static_cast<size_t>(n) * n, 0.0);
      for (int32_t i = 3; i < n; ++i) a[i * n + i] = 1.0;
      const double block[9] = {top, 1, 5e-324, 1, 2, 3, 4, 5, 7};
      for (int32_t i = 0; i < 3; ++i)
        for (int32_t j = 0; j < 3; ++j) a[i * n + j] = block[i * 3 + j];
      const int32_t want = top > 1e305 ? QOR_LU_UNSCALABLE : QOR_LU_OK;
      Lu lu(a, n);
      const Matrix ones(static_cast<size_t>(n), 1.0);
      Matrix x = ones;
      EXPECT_EQ(qorlusolve(lu.a.data(), x.data(), n, 1, lu.work.data(), QOR_LU_SOLVE), want);
      if (want == QOR_LU_OK) {
        // The rows of order 1 hold.
        EXPECT_NEAR(x[0] * 1 + x[1] * 2 + x[2] * 3, 1.0, 1e-14);
        EXPECT_NEAR(x[0] * 4 + x[1] * 5 + x[2] * 7, 1.0, 1e-14);
      } else {
        EXPECT_EQ(x, ones);
      }
      int32_t status = 0;
      const double d = det2(a, n, &status);
      EXPECT_EQ(status, want == QOR_LU_OK ? QOR_LU_OVERFLOW : want);  // the first pivot is above 2^512
      if (want != QOR_LU_OK) {
        EXPECT_EQ(d, 0.0);
      }
      Lu ld(a, n);
      double out[2] = {7.0, 7.0};
      EXPECT_EQ(qorlulogdet(ld.a.data(), out, n, ld.work.data()), want);
      if (want != QOR_LU_OK) {
        EXPECT_EQ(out[0], 7.0);
      }
    }
  }
}

TEST(LuLogDet, SignAndLogSum) {
  std::mt19937_64 gen(9);
  for (int32_t n : {1, 2, 5, 30}) {
    Matrix a = randomMatrix(n, n, gen);
    int32_t status = 0;
    double det = det2(a, n, &status);
    ASSERT_EQ(status, QOR_LU_OK);
    Lu lu(a, n);
    double out[2] = {0.0, 0.0};
    ASSERT_EQ(qorlulogdet(lu.a.data(), out, n, lu.work.data()), QOR_LU_OK);
    EXPECT_EQ(out[0], det < 0 ? -1.0 : 1.0);
    EXPECT_NEAR(out[1], std::log(std::fabs(det)), 1e-12);
  }
  Lu tiny({1e-200, 0, 0, -1e-200}, 2);
  double out[2] = {7.0, 7.0};
  ASSERT_EQ(qorlulogdet(tiny.a.data(), out, 2, tiny.work.data()), QOR_LU_OK);
  EXPECT_EQ(out[0], -1.0);
  EXPECT_NEAR(out[1], -921.0340371976183, 1e-12);
  Lu zeroRow({1, 2, 0, 0}, 2);
  out[0] = 7.0;
  EXPECT_EQ(qorlulogdet(zeroRow.a.data(), out, 2, zeroRow.work.data()), QOR_LU_LASTPIVOT);
  EXPECT_EQ(out[0], 7.0);
}

// The largest magnitude wherever it sits, in the paired lanes or the tail;
// a NaN never wins.
TEST(LuMaxAbs, EveryPositionAndLength) {
  EXPECT_EQ(qormaxabs(nullptr, 0), 0.0);
  for (int32_t count = 1; count <= 11; ++count) {
    for (int32_t at = 0; at < count; ++at) {
      Matrix x(static_cast<size_t>(count));
      for (int32_t k = 0; k < count; ++k) x[k] = (k % 2 == 0 ? -1.0 : 1.0) * (k + 1) * 0.01;
      x[at] = at % 2 == 0 ? -7.5 : 7.5;
      EXPECT_EQ(qormaxabs(x.data(), count), 7.5) << count << " " << at;
      x[(at + 1) % count] = std::nan("");
      if (count > 1) {
        EXPECT_EQ(qormaxabs(x.data(), count), 7.5) << count << " " << at;
      }
    }
  }
  const Matrix zeros = {-0.0, 0.0, -0.0, -0.0, -0.0};
  EXPECT_EQ(std::bit_cast<uint64_t>(qormaxabs(zeros.data(), 5)), 0u);
}

// Factoring from a source into another array gives the in-place factor bit
// for bit, on both sides of the crossover and at orders that leave partial
// tiles, and leaves the source as it was.
TEST(LuSolve, FromSourceMatchesInPlace) {
  std::mt19937_64 gen(29);
  for (int32_t n : {63, 64, 65, 95, 97, 100, 129}) {
    for (int kind = 0; kind < 3; ++kind) {
      SCOPED_TRACE(::testing::Message() << "n " << n << " kind " << kind);
      Matrix src = randomMatrix(n, n, gen);
      for (int32_t i = 0; i < n; ++i) {
        for (int32_t j = 0; j < n; ++j) {
          if (kind == 1) src[i * n + j] *= std::pow(10.0, (i % 7 - 3) * 50.0);
          if (kind == 2 && i == n - 3) src[i * n + j] = 0.0;  // singular
        }
      }
      const Matrix original = src;
      const int32_t m = 3;
      const Matrix b = randomMatrix(n, m, gen);
      auto same = [](const Matrix& x, const Matrix& y) {
        return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size() * sizeof(double)) == 0;
      };
      for (int32_t mode : {QOR_LU_SOLVE, QOR_LU_DET}) {
        Lu in(src, n), from(Matrix(src.size(), std::nan("")), n);
        Matrix xi = mode == QOR_LU_SOLVE ? b : Matrix{-1.0};
        Matrix xf = xi;
        int32_t si = qorlusolve(in.a.data(), xi.data(), n, m, in.work.data(), mode);
        int32_t sf = qorlusolvefrom(src.data(), from.a.data(), xf.data(), n, m, from.work.data(), mode);
        // The zero row is left to the last position.
        EXPECT_EQ(si, kind == 2 ? QOR_LU_LASTPIVOT : QOR_LU_OK);
        EXPECT_EQ(sf, si);
        EXPECT_TRUE(same(from.a, in.a)) << mode;
        EXPECT_TRUE(same(xf, xi)) << mode;
        for (int32_t i = 0; i < n; ++i) EXPECT_EQ(from.perm(n, i), in.perm(n, i));
        EXPECT_TRUE(same(src, original));
      }
      Lu in(src, n), from(Matrix(src.size(), 0.0), n);
      Matrix oi = {7.0, 7.0}, of = {7.0, 7.0};
      EXPECT_EQ(qorlulogdetfrom(src.data(), from.a.data(), of.data(), n, from.work.data()),
                qorlulogdet(in.a.data(), oi.data(), n, in.work.data()));
      EXPECT_TRUE(same(of, oi));
      EXPECT_TRUE(same(src, original));
    }
  }
}

// Where the row-oriented reduction of A overflows, the blocked one reports
// the overflow too, though its own reduction of the row-scaled matrix is
// finite; where neither overflows, neither does. An overflow is reported
// when it is raised or its flag is left for the caller's check.
class LuRaiseTest : public RaiseRecordingTest {
 protected:
  // Whether each kernel call on a reports an overflow: SOLVE with one and
  // with two right-hand sides, DET and the log-determinant.
  std::vector<bool> overflows(const Matrix& a, int32_t n, int32_t blockedFrom) {
    std::vector<bool> out;
    auto run = [&](auto call) {
      std::feclearexcept(FE_ALL_EXCEPT);
      raised.clear();
      call();
      out.push_back((!raised.empty() && raised[0] == HK_EXC_FLT_OVERFLOW) ||
                    std::fetestexcept(FE_OVERFLOW) != 0);
      std::feclearexcept(FE_ALL_EXCEPT);
    };
    for (int32_t m : {1, 2}) {
      run([&] {
        Lu lu(a, n);
        Matrix b(static_cast<size_t>(n) * m, 1.0);
        qorlusolveat(lu.a.data(), b.data(), n, m, lu.work.data(), QOR_LU_SOLVE, blockedFrom);
      });
    }
    run([&] {
      int32_t status = 0;
      det2(a, n, &status, blockedFrom);
    });
    run([&] {
      Lu ld(a, n);
      double o[2];
      qorlulogdetat(ld.a.data(), o, n, ld.work.data(), blockedFrom);
    });
    return out;
  }
};

TEST_F(LuRaiseTest, BlockedOverflowsWhereRowOrientedDoes) {
  const std::vector<bool> all(4, true), none(4, false);
  for (int32_t n : {64, 100}) {
    SCOPED_TRACE(::testing::Message() << "n " << n);
    // Well conditioned after row scaling; A's own first update overflows.
    Matrix a(static_cast<size_t>(n) * n, 1e299);
    for (int32_t i = 0; i < n; ++i) a[i * n + i] = 2.1e300;
    a[0] = 1e308, a[1] = 1e308, a[n] = -1e308, a[n + 1] = 1e308;
    EXPECT_EQ(overflows(a, n, INT32_MAX), all);
    EXPECT_EQ(overflows(a, n, 1), all);
    // Rows graded by 1e100 and 1e-100 alternately: nothing overflows. By
    // 1e200 A's own multipliers underflow and its course differs: that
    // matrix takes the row-oriented kernel at every order.
    std::mt19937_64 gen(29);
    Matrix g = randomMatrix(n, n, gen);
    for (double grade : {1e100, 1e200}) {
      Matrix h = g;
      for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j) h[i * n + j] *= i % 2 == 0 ? grade : 1.0 / grade;
      const std::vector<bool> rows = overflows(h, n, INT32_MAX);
      if (grade < 1e150) {
        EXPECT_EQ(rows, none);
      }
      EXPECT_EQ(overflows(h, n, 1), rows) << grade;
      int32_t sr = 0, sb = 0;
      double dr = det2(h, n, &sr, INT32_MAX), db = det2(h, n, &sb, 1);
      EXPECT_EQ(sb, sr);
      if (grade > 1e150) {
        EXPECT_EQ(std::bit_cast<uint64_t>(db), std::bit_cast<uint64_t>(dr));
      }
    }
  }
}

// A row of subnormal values, whose largest magnitude has no finite
// reciprocal: the row is scaled by a power of two, the pivots stay, and the
// blocked order hands the matrix to the row-oriented kernel.
TEST_F(LuRaiseTest, SubnormalRowIsScaled) {
  for (int32_t n : {3, 64}) {
    SCOPED_TRACE(::testing::Message() << "n " << n);
    const double t = 5e-309;
    Matrix a(static_cast<size_t>(n) * n, 0.0);
    for (int32_t i = 3; i < n; ++i) a[i * n + i] = 1.0;
    const double block[9] = {1, -1, 0, t, t, t, 0, 1, -1};
    for (int32_t i = 0; i < 3; ++i)
      for (int32_t j = 0; j < 3; ++j) a[i * n + j] = block[i * 3 + j];
    Matrix b(static_cast<size_t>(n), 1.0);
    b[0] = -1.0, b[1] = 6 * t, b[2] = -1.0;  // a * (1, 2, 3, 1, ..)
    for (int32_t from : {INT32_MAX, 1}) {
      Lu lu(a, n);
      Matrix x = b;
      ASSERT_EQ(qorlusolveat(lu.a.data(), x.data(), n, 1, lu.work.data(), QOR_LU_SOLVE, from), QOR_LU_OK);
      EXPECT_NEAR(x[0], 1.0, 1e-15);
      EXPECT_NEAR(x[1], 2.0, 1e-15);
      EXPECT_NEAR(x[2], 3.0, 1e-15);
      EXPECT_EQ(lu.perm(n, 0), 0);
      // The inverse's middle column is 1 / 3t, near the largest double.
      Lu li(a, n);
      Matrix e(static_cast<size_t>(n), 0.0);
      e[1] = 1.0;
      ASSERT_EQ(qorlusolveat(li.a.data(), e.data(), n, 1, li.work.data(), QOR_LU_SOLVE, from), QOR_LU_OK);
      EXPECT_NEAR(e[0], 1.0 / (3 * t), 1e-15 / (3 * t));
      // The determinant -3t lies below the first pivot bound: 0; its log
      // is exact.
      int32_t status = 0;
      EXPECT_EQ(det2(a, n, &status, from), 0.0);
      EXPECT_EQ(status, QOR_LU_OK);
      Lu ld(a, n);
      double o[2];
      ASSERT_EQ(qorlulogdetat(ld.a.data(), o, n, ld.work.data(), from), QOR_LU_OK);
      EXPECT_EQ(o[0], -1.0);
      EXPECT_NEAR(o[1], std::log(3 * t), 1e-13);
    }
    EXPECT_TRUE(raised.empty());
  }
}

}  // namespace
