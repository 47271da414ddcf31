// Row updates of triangular factors: in full row storage, a factor built
// row by row from zero, rows added to and removed from it, checked
// against the normal equations of the rows themselves (R'R = A'A, the
// least-squares solution and residual norm), and the degenerate cases;
// the removal of a row from the subset fits' Q R by columns.
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "robust/common/robkernels.h"
#include "robust/covariance/robmve.h"
#include "robust/robstate.h"

namespace {

using Mat = std::vector<double>;

// A'A + the outer products, solved by a Cholesky factor of our own.
struct Normal {
  int p;
  Mat ata, atb;
  double btb = 0;
  explicit Normal(int p_) : p(p_), ata(p_ * p_, 0.0), atb(p_, 0.0) {}
  void add(const double* x, double y, double sign = 1) {
    for (int i = 0; i < p; ++i) {
      for (int j = 0; j < p; ++j) ata[i * p + j] += sign * x[i] * x[j];
      atb[i] += sign * x[i] * y;
    }
    btb += sign * y * y;
  }
  // The least-squares solution and the residual norm.
  std::vector<double> solve(double* rss) const {
    Mat l(p * p, 0.0);
    for (int j = 0; j < p; ++j) {
      double d = ata[j * p + j];
      for (int k = 0; k < j; ++k) d -= l[j * p + k] * l[j * p + k];
      l[j * p + j] = std::sqrt(d);
      for (int i = j + 1; i < p; ++i) {
        double v = ata[i * p + j];
        for (int k = 0; k < j; ++k) v -= l[i * p + k] * l[j * p + k];
        l[i * p + j] = v / l[j * p + j];
      }
    }
    std::vector<double> z(p), b(p);
    for (int i = 0; i < p; ++i) {
      double v = atb[i];
      for (int k = 0; k < i; ++k) v -= l[i * p + k] * z[k];
      z[i] = v / l[i * p + i];
    }
    for (int i = p - 1; i >= 0; --i) {
      double v = z[i];
      for (int k = i + 1; k < p; ++k) v -= l[k * p + i] * b[k];
      b[i] = v / l[i * p + i];
    }
    double zz = 0;
    for (double t : z) zz += t * t;
    *rss = std::sqrt(std::fmax(btb - zz, 0.0));
    return b;
  }
};

// R'R (R upper, leading dimension ld) against A'A, relative to its size.
void expectGram(const Mat& r, int p, int ld, const Normal& ne, double tol) {
  double scale = 0;
  for (double v : ne.ata) scale = std::fmax(scale, std::fabs(v));
  for (int i = 0; i < p; ++i) {
    for (int j = 0; j < p; ++j) {
      double v = 0;
      for (int k = 0; k <= std::min(i, j); ++k) v += r[k * ld + i] * r[k * ld + j];
      EXPECT_NEAR(v, ne.ata[i * p + j], tol * scale) << i << "," << j;
    }
  }
}

// The solution of R b = z.
std::vector<double> back(const Mat& r, int p, int ld, const Mat& z) {
  std::vector<double> b(p);
  for (int i = p - 1; i >= 0; --i) {
    double v = z[i];
    for (int k = i + 1; k < p; ++k) v -= r[i * ld + k] * b[k];
    b[i] = v / r[i * ld + i];
  }
  return b;
}

TEST(RobustRowUpdates, QrAddThenRemoveEveryRow) {
  std::mt19937 gen(11);
  std::normal_distribution<double> nd;
  for (int p : {1, 2, 5}) {
    const int m = 3 * p + 4, ld = p + 2;
    Mat a(m * p), y(m);
    for (double& v : a) v = nd(gen);
    for (double& v : y) v = nd(gen);
    Mat r(p * ld, 0.0), z(p, 0.0), c(p), s(p);
    double rho = 0;
    Normal ne(p);
    for (int i = 0; i < m; ++i) {
      zrobqrrowadd(p, 1, ld, 1, 1, r.data(), &a[i * p], z.data(), &y[i], &rho, c.data(), s.data());
      ne.add(&a[i * p], y[i]);
    }
    expectGram(r, p, ld, ne, 1e-12);
    double rss = 0;
    const std::vector<double> want = ne.solve(&rss);
    const std::vector<double> got = back(r, p, ld, z);
    for (int j = 0; j < p; ++j) EXPECT_NEAR(got[j], want[j], 1e-10);
    EXPECT_NEAR(rho, rss, 1e-10);
    // Removing each row in turn (and adding it back) leaves the factor of
    // the other rows.
    for (int i = 0; i < m; ++i) {
      Mat r2 = r, z2 = z;
      double rho2 = rho;
      ASSERT_EQ(zrobqrrowdel(p, 1, ld, 1, r2.data(), &a[i * p], z2.data(), &y[i], &rho2, c.data(), s.data()), 0);
      Normal less = ne;
      less.add(&a[i * p], y[i], -1);
      expectGram(r2, p, ld, less, 1e-12);
      double rss2 = 0;
      const std::vector<double> w2 = less.solve(&rss2);
      const std::vector<double> g2 = back(r2, p, ld, z2);
      for (int j = 0; j < p; ++j) EXPECT_NEAR(g2[j], w2[j], 1e-9) << "p " << p << " row " << i;
      EXPECT_NEAR(rho2, rss2, 1e-9) << "p " << p << " row " << i;
    }
  }
}

TEST(RobustRowUpdates, LowerFactorAddKeepsItsInvariants) {
  std::mt19937 gen(5);
  std::normal_distribution<double> nd;
  const int n = 4, nz = 2, ld = 5;
  Mat l(n * ld, 0.0), z(n * nz), x(n), y(nz);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j <= i; ++j) l[i * ld + j] = nd(gen) + (i == j ? 3 : 0);
    for (int k = 0; k < nz; ++k) z[i * nz + k] = nd(gen);
  }
  for (double& v : x) v = nd(gen);
  for (double& v : y) v = nd(gen);
  double rho[nz] = {0.5, 2.0};
  const Mat l0 = l, z0 = z, x0 = x, y0 = y;
  Mat c(n), s(n);
  zrobltrowadd(n, nz, ld, 1, nz, l.data(), x.data(), z.data(), y.data(), rho, c.data(), s.data());
  for (double v : x) EXPECT_NEAR(v, 0, 1e-13);
  // L'L + x x', L'Z + x y' and Z'Z + y y' are kept by the rotations.
  auto gram = [&](const Mat& a, int ca, const Mat& b, int cb, int i, int j) {
    double v = 0;
    for (int k = 0; k < n; ++k) v += a[k * (ca == n ? ld : nz) + i] * b[k * (cb == n ? ld : nz) + j];
    return v;
  };
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      EXPECT_NEAR(gram(l, n, l, n, i, j), gram(l0, n, l0, n, i, j) + x0[i] * x0[j], 1e-12);
    }
    for (int k = 0; k < nz; ++k) {
      EXPECT_NEAR(gram(l, n, z, nz, i, k), gram(l0, n, z0, nz, i, k) + x0[i] * y0[k], 1e-12);
    }
  }
  for (int k = 0; k < nz; ++k) {
    EXPECT_NEAR(gram(z, nz, z, nz, k, k) + y[k] * y[k], gram(z0, nz, z0, nz, k, k) + y0[k] * y0[k], 1e-12);
  }
  EXPECT_NEAR(rho[0], std::hypot(0.5, y[0]), 1e-14);
  EXPECT_NEAR(rho[1], std::hypot(2.0, y[1]), 1e-14);
  // Without rotation arrays the factor comes out the same.
  Mat l2 = l0, z2 = z0, x2 = x0, y2 = y0;
  zrobltrowadd(n, nz, ld, 1, nz, l2.data(), x2.data(), z2.data(), y2.data(), nullptr, nullptr, nullptr);
  EXPECT_EQ(l2, l);
  EXPECT_EQ(z2, z);
}

TEST(RobustRowUpdates, RemovalFailures) {
  // R = diag(2, 3) of the rows (2, 0) and (0, 3).
  const int p = 2, ld = 2;
  struct Case {
    Mat r;
    Mat x, z;
    double y, rho;
    int32_t rc;
    double rhoAfter;
  };
  const Case cases[] = {
      {{0, 1, 0, 3}, {1, 1}, {0.5, 0.5}, 0, 1, -1, 1},       // R(0, 0) = 0
      {{2, 1, 0, 1e-300}, {1, 1}, {0.5, 0.5}, 0, 1, -2, 1},  // a later diagonal near 0
      {{2, 0, 0, 3}, {3, 0}, {0.5, 0.5}, 0, 1, -3, 1},       // not a row of the factor
      {{2, 0, 0, 3}, {2, 0}, {0.5, 0.5}, 0, 1, -4, 1},       // the whole first column
      {{2, 0, 0, 3}, {1, 1}, {0.5, 0.5}, 5, 1, 1, 0},        // a residual that cannot go
      {{2, 0, 0, 3}, {1, 1}, {0, 0}, 0, 0, 0, 0},            // a zero norm losing nothing stays 0
  };
  for (const Case& k : cases) {
    Mat r = k.r, z = k.z, c(p), s(p);
    double rho = k.rho;
    EXPECT_EQ(zrobqrrowdel(p, 1, ld, 1, r.data(), k.x.data(), z.data(), &k.y, &rho, c.data(), s.data()), k.rc)
        << k.x[0] << " " << k.y;
    if (k.rc >= 0) {
      EXPECT_EQ(rho, k.rhoAfter);
    }
  }
}

}  // namespace

namespace {

// The QR of a subset's rows by appended columns, then each row removed:
// Q stays orthogonal and Q times the first p - 1 columns of R gives the
// remaining rows in their order.
TEST(RobustRowUpdates, QrDeleteKeepsTheOtherRows) {
  std::mt19937 gen(3);
  std::normal_distribution<double> nd;
  for (int p : {1, 2, 3, 6}) {
    Mat a(p * p);
    for (double& v : a) v = nd(gen);
    Mat q0(p * p), r0(p * (p + 1) / 2), work(2 * p + 2), row(p);
    for (int k = 0; k < p; ++k) {
      for (int j = 0; j < p; ++j) row[j] = a[k * p + j];
      ASSERT_EQ(zrobqrext(p, k, row.data(), q0.data(), r0.data(), work.data()), 0);
    }
    for (int k = 0; k < p; ++k) {
      Mat q = q0, r = r0;
      ASSERT_EQ(zrobqrdel(p, p, k, q.data(), r.data(), work.data()), 0);
      for (int i = 0; i < p; ++i) {
        for (int j = 0; j < p; ++j) {
          double v = 0;
          for (int t = 0; t < p; ++t) v += q[t * p + i] * q[t * p + j];
          EXPECT_NEAR(v, i == j ? 1.0 : 0.0, 1e-13);
        }
      }
      for (int c = 0; c + 1 < p; ++c) {
        const int src = c < k ? c : c + 1;
        const double* col = r.data() + c * (c + 1) / 2;
        for (int i = 0; i < p; ++i) {
          double v = 0;
          for (int t = 0; t <= c; ++t) v += q[i * p + t] * col[t];
          EXPECT_NEAR(v, a[src * p + i], 1e-12) << "p " << p << " k " << k << " column " << c;
        }
      }
    }
  }
}

}  // namespace
