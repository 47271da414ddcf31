// Eigenvalues and eigenvectors of a full symmetric matrix: Householder
// reduction to tridiagonal form with the transformation accumulated, and
// implicit QL with the eigenvectors rotated along; the checked sum of
// magnitudes and the plane rotation they use.
#include <bit>
#include <cmath>
#include <cstdint>

#include "nlp/support/zvecblas.h"
#include "robust/covariance/robmcd.h"
#include "support/numeric/zmaskedcall.h"
#include "support/numeric/zsafeblas.h"

// Finds the eigenvalues and eigenvectors of a symmetric matrix in two calls that must come in
// order: zrobtridiag turns the matrix into a diagonal d, a subdiagonal e and the transformation,
// and zrobtriql consumes d and e and rotates that transformation into eigenvectors. The array
// stores column c of the transformation as its row c, so a finished eigenvector is one contiguous
// array row. zsafedasum supplies the row scale of the reduction, and zrobrot applies the rotations
// of the iteration.
extern "C" double dasum_(const int* n, const double* x, const int* incx);

namespace {

constexpr double kEpsH = std::bit_cast<double>(0x3CA0000000000002ull);  // two units above 2^-53

}  // namespace

double zsafedasum(const double* x, int32_t incx, int32_t n) {
  if (n <= 0) return 0.0;
  double sum = 0.0;
  // The caller's control word comes back unchanged: no trapping word is loaded.
  MaskedCall call;
  for (int32_t first = 0; first < n; first += kBlasChunk) {
    const int len = n - first < kBlasChunk ? n - first : kBlasChunk;
    const int inc = incx;
    const int64_t offset = incx >= 0 ? static_cast<int64_t>(first) * incx
                                     : static_cast<int64_t>(n - first - len) * -incx;
    sum += dasum_(&len, x + offset, &inc);
  }
  zraiseif(call.finish());
  return sum;
}

void zrobrot(double* x, int32_t incx, double* y, int32_t incy, int32_t n, double c, double s) {
  for (int32_t k = 0; k < n; ++k) {
    double& a = x[static_cast<int64_t>(k) * incx];
    double& b = y[static_cast<int64_t>(k) * incy];
    // t keeps the new x value until y is done, since both formulas need the old a. With c = 0 and
    // s = 1 the pair (a, b) becomes (b, -a).
    const double t = c * a + s * b;
    b = c * b - s * a;
    a = t;
  }
}

void zrobtridiag(int32_t n, double* a, double* d, double* e) {
  // Z(r, c) = a[c n + r]: column c of Z is array row c.
  auto z = [&](int32_t r, int32_t c) -> double& { return a[static_cast<int64_t>(c) * n + r]; };
  for (int32_t i = n - 1; i >= 1; --i) {
    const int32_t l = i - 1;
    // Row 1 has a single element left of the diagonal and needs no reflection. Dividing the longer
    // rows by their sum of magnitudes keeps the squares in h from overflowing or vanishing.
    const double scale = i > 1 ? zsafedasum(&z(i, 0), n, i) : 0.0;
    if (scale == 0) {
      e[i] = z(i, l);
      d[i] = 0;
      continue;
    }
    double h = 0;
    for (int32_t k = 0; k <= l; ++k) {
      z(i, k) /= scale;
      h += z(i, k) * z(i, k);
    }
    const double f = z(i, l);
    // g takes the sign opposite to f, so f - g cancels nothing. A row (3, 4) has scale 7 and g =
    // -5/7, hence e[i] = -5 and h = 45/49, half the squared length of u = (3/7, 9/7).
    const double g = f >= 0 ? -std::sqrt(h) : std::sqrt(h);
    e[i] = scale * g;
    h -= f * g;
    z(i, l) = f - g;
    for (int32_t k = 0; k <= l; ++k) z(k, i) = z(i, k);
    const double* u = &z(0, i);  // contiguous: array row i
    // p = A u / h from the lower triangle of the leading block, in e.
    for (int32_t k = 0; k <= l; ++k) e[k] = 0;
    for (int32_t k = 0; k <= l; ++k) {
      const double* col = &z(k, k);  // Z(k..l, k)
      e[k] += zsafeddot2(col, u + k, l - k + 1);
      if (k < l) zsafedaxpy(e + k + 1, col + 1, l - k, u[k]);
    }
    double kk = 0;
    for (int32_t k = 0; k <= l; ++k) {
      e[k] /= h;
      kk += e[k] * u[k];
    }
    kk /= 2 * h;
    for (int32_t k = 0; k <= l; ++k) e[k] -= kk * u[k];
    // The rank-two update touches the lower triangle alone; the saved vectors u lie above the
    // diagonal.
    for (int32_t k = 0; k <= l; ++k) {
      for (int32_t j = k; j <= l; ++j) z(j, k) -= u[j] * e[k] + e[j] * u[k];
    }
    d[i] = h;
  }
  d[0] = 0;
  e[0] = 0;
  for (int32_t i = 0; i < n; ++i) {
    // d[i] still holds h here, and 0 marks a step without a reflection. It may take the diagonal
    // element only after the reflection has been applied to the leading block.
    if (d[i] > 0) {
      const double* u = &z(0, i);
      for (int32_t j = 0; j < i; ++j) {
        double g = 0;
        for (int32_t k = 0; k < i; ++k) g += u[k] * z(k, j);
        const double t = g / d[i];
        for (int32_t k = 0; k < i; ++k) z(k, j) -= t * u[k];
      }
    }
    d[i] = z(i, i);
    z(i, i) = 1;
    for (int32_t j = 0; j < i; ++j) {
      z(i, j) = 0;
      z(j, i) = 0;
    }
  }
}

int32_t zrobtriql(int32_t n, double* z, double* d, double* e, int32_t wantvec) {
  if (n < 1) return 0;
  if (n == 1) {
    e[0] = 0;
    return 0;
  }
  for (int32_t i = 1; i < n; ++i) e[i - 1] = e[i];
  // This zero ends the search for m below at n - 1 at the latest, since b is not negative.
  e[n - 1] = 0;
  double f = 0, b = 0;
  for (int32_t l = 0; l < n; ++l) {
    int32_t iter = 0;
    const double t = kEpsH * (std::fabs(d[l]) + std::fabs(e[l]));
    b = t > b ? t : b;
    int32_t m = l;
    while (std::fabs(e[m]) > b) ++m;
    if (m != l) {
      do {
        if (iter == 50) return -(l + 1);
        ++iter;
        double g = d[l];
        double p = (d[l + 1] - g) / (2.0 * e[l]);
        // The second form avoids the overflow of p * p: for p = 1e200 it gives 1e200.
        double r = std::fabs(p) <= 1 ? std::sqrt(1.0 + p * p) : std::fabs(p) * std::sqrt(1.0 + 1.0 / (p * p));
        d[l] = e[l] / (p >= 0 ? p + r : p - r);
        double h = g - d[l];
        for (int32_t i = l + 1; i < n; ++i) d[i] -= h;
        f += h;
        p = d[m];
        double c = 1.0, s = 0.0;
        for (int32_t i = m - 1; i >= l; --i) {
          g = c * e[i];
          h = c * p;
          if (std::fabs(e[i]) > std::fabs(p)) {
            const double cc = p / e[i];
            r = std::sqrt(cc * cc + 1.0);
            e[i + 1] = s * e[i] * r;
            s = 1.0 / r;
            c = cc / r;
          } else {
            const double cc = e[i] / p;
            r = std::sqrt(cc * cc + 1.0);
            e[i + 1] = s * p * r;
            s = cc / r;
            c = 1.0 / r;
          }
          p = c * d[i] - s * g;
          d[i + 1] = h + s * (c * g + s * d[i]);
          if (wantvec != 0) {
            zrobrot(z + static_cast<int64_t>(i + 1) * n, 1, z + static_cast<int64_t>(i) * n, 1, n, c, s);
          }
        }
        e[l] = s * p;
        d[l] = c * p;
      } while (std::fabs(e[l]) > b);
    }
    // f is the sum of the shifts taken off d so far, so adding it restores the eigenvalue.
    d[l] += f;
  }
  for (int32_t i = 0; i < n; ++i) {
    int32_t k = i;
    for (int32_t j = i + 1; j < n; ++j) {
      // Descending order puts the smallest eigenvalue last, where the hyperplane code reads its
      // normal.
      if (d[j] > d[k]) k = j;
    }
    if (k == i) continue;
    const double t = d[i];
    d[i] = d[k];
    d[k] = t;
    if (wantvec != 0) {
      for (int32_t j = 0; j < n; ++j) {
        const double v = z[static_cast<int64_t>(i) * n + j];
        z[static_cast<int64_t>(i) * n + j] = z[static_cast<int64_t>(k) * n + j];
        z[static_cast<int64_t>(k) * n + j] = v;
      }
    }
  }
  return 0;
}
