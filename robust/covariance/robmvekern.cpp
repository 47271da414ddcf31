// Dense kernels of the robust covariance estimators: sums of an
// observation, row updates and downdates of a packed triangular factor,
// and the eigenvalues of a symmetric tridiagonal matrix.
#include <bit>
#include <cmath>
#include <cstdint>

#include "nlp/support/zvecblas.h"
#include "robust/common/robkernels.h"
#include "robust/covariance/robmve.h"

namespace {

// kTiny and kTiny10 are floors for divisors and scales: a magnitude at or under them counts as
// zero and is not divided by.
constexpr double kTiny = std::bit_cast<double>(0x0010000000000001ull);
constexpr double kTiny10 = std::bit_cast<double>(0x0222A05F20000001ull);
// Relative bound of zrobtrieigval for an off-diagonal element beside its two diagonal neighbours.
// kRootMin is the absolute bound that still works when those neighbours are near zero themselves.
constexpr double kEpsH = std::bit_cast<double>(0x3CA0000000000002ull);
constexpr double kRootMin = std::bit_cast<double>(0x20000000002302ACull);

// Column j starts after the j(j+1)/2 elements of the columns before it, so (1, 2) is element 4.
// The cast comes before the product to keep large orders out of 32-bit overflow.
inline int64_t at(int32_t i, int32_t j) { return static_cast<int64_t>(j) * (j + 1) / 2 + i; }  // (i, j), i <= j


}  // namespace

// Adds to sum and cross without clearing them, so the caller zeroes both before the first
// observation. Row i of cross holds i + 1 elements, the same layout as at() with its indices
// swapped.
void zrobaccum(int32_t p, const double* x, double* sum, double* cross) {
  for (int32_t i = 0; i < p; ++i) sum[i] += x[i];
  double* row = cross;
  for (int32_t i = 0; i < p; ++i) {
    for (int32_t j = 0; j <= i; ++j) row[j] += x[j] * x[i];
    row += i + 1;
  }
}

// Turns the factor of R'R into that of R'R + xx'. Column j first goes through rotations 0 to j-1,
// then rotation j is formed from the diagonal and what is left of x[j]. x is only read; c and s
// receive n values each.
void zrobcholrowadd(int32_t n, int32_t incx, double* r, const double* x, double* c, double* s) {
  if (n < 1) return;
  for (int32_t j = 0; j < n; ++j) {
    double t = x[static_cast<int64_t>(j) * incx];
    for (int32_t i = 0; i < j; ++i) {
      double& rij = r[at(i, j)];
      const double u = rij;
      rij = c[i] * u + s[i] * t;
      t = c[i] * t - s[i] * u;
    }
    zrobgivens(&r[at(j, j)], &t, &c[j], &s[j]);
  }
  // Negating a whole row leaves R'R unchanged. A non-negative diagonal matters to zrobcholrowdel,
  // which refuses a diagonal element at or below its tolerance.
  for (int32_t i = 0; i < n; ++i) {
    if (r[at(i, i)] >= 0) continue;
    for (int32_t j = i; j < n; ++j) r[at(i, j)] = -r[at(i, j)];
  }
}

namespace {

// A residual norm grown by the part a rotated out of the right-hand side.
void growNorm(double a, double* rho) {
  // A negative norm is left as it is, which lets a caller switch the update off for one column.
  if (a == 0 || *rho < 0) return;
  const double sigma = a + *rho;
  // Dividing by the sum first keeps the squares from overflowing. With a = 3 and a norm of 4,
  // sigma is 7 and the result 7 * sqrt(9/49 + 16/49) = 5.
  if (sigma > kTiny) *rho = sigma * std::sqrt((a / sigma) * (a / sigma) + (*rho / sigma) * (*rho / sigma));
}

}  // namespace

// The same rotation scheme as zrobcholrowadd on a full array stored by rows, of which only the
// upper triangle is used. The rotations are then carried over to the nz right-hand sides in z.
// Diagonal signs are not normalised here.
void zrobqrrowadd(int32_t p, int32_t nz, int32_t ldr, int32_t incx, int32_t ldz, double* r, const double* x,
                  double* z, const double* y, double* rho, double* c, double* s) {
  for (int32_t j = 0; j < p; ++j) {
    double t = x[static_cast<int64_t>(j) * incx];
    for (int32_t i = 0; i < j; ++i) {
      double& rij = r[static_cast<int64_t>(i) * ldr + j];
      const double u = rij;
      rij = c[i] * u + s[i] * t;
      t = c[i] * t - s[i] * u;
    }
    zrobgivens(&r[static_cast<int64_t>(j) * ldr + j], &t, &c[j], &s[j]);
  }
  for (int32_t k = 0; k < nz; ++k) {
    double zeta = y[k];
    for (int32_t i = 0; i < p; ++i) {
      double& zik = z[static_cast<int64_t>(i) * ldz + k];
      const double u = zik;
      zik = c[i] * u + s[i] * zeta;
      zeta = c[i] * zeta - s[i] * u;
    }
    // What is left of y[k] after p rotations lies outside the fitted part, so its size joins the
    // residual norm.
    if (rho != nullptr) growNorm(std::fabs(zeta), &rho[k]);
  }
}

// Updates a lower factor so that L'L gains xx'. It runs from the last row upwards because row i
// has no elements beyond column i, so elements of x already rotated away stay zero. x and y are
// overwritten, and y ends as the leftover that growNorm takes.
void zrobltrowadd(int32_t n, int32_t nz, int32_t ldl, int32_t incx, int32_t ldz, double* l, double* x, double* z,
                  double* y, double* rho, double* c, double* s) {
  double c1 = 1, s1 = 0;
  for (int32_t i = n - 1; i >= 0; --i) {
    // Rotations are stored in the order they are made: with n = 4, row 3 fills c[0] and row 0
    // fills c[3]. A null c or s falls back on one local value, which serves only the current row.
    double* ci = c != nullptr ? &c[n - 1 - i] : &c1;
    double* si = s != nullptr ? &s[n - 1 - i] : &s1;
    double* row = l + static_cast<int64_t>(i) * ldl;
    zrobgivens(&row[i], &x[static_cast<int64_t>(i) * incx], ci, si);
    for (int32_t j = 0; j < i; ++j) {
      double& xj = x[static_cast<int64_t>(j) * incx];
      const double u = row[j], t = xj;
      row[j] = *ci * u + *si * t;
      xj = *ci * t - *si * u;
    }
    for (int32_t k = 0; k < nz; ++k) {
      double& zik = z[static_cast<int64_t>(i) * ldz + k];
      const double yk = y[k], u = zik;
      y[k] = *ci * yk - *si * u;
      zik = *ci * u + *si * yk;
    }
  }
  if (rho != nullptr) {
    for (int32_t k = 0; k < nz; ++k) growNorm(std::fabs(y[k]), &rho[k]);
  }
}

// Removes an observation, the reverse of zrobqrrowadd. It returns 0 on success, 1 when some
// residual norm had to be set to 0, and a negative code when the downdate is refused. All refusals
// come before R and z are touched, though c and s may be partly written.
int32_t zrobqrrowdel(int32_t p, int32_t nz, int32_t ldr, int32_t ldz, double* r, const double* x, double* z,
                     const double* y, double* rho, double* c, double* s) {
  auto R = [&](int32_t i, int32_t j) -> double& { return r[static_cast<int64_t>(i) * ldr + j]; };
  // R' a = x into s.
  if (p < 1) return 0;
  if (std::fabs(R(0, 0)) <= kTiny) return -1;
  // Forward substitution down the columns of R, as R' is lower triangular.
  s[0] = x[0] / R(0, 0);
  for (int32_t j = 1; j < p; ++j) {
    double v = x[j];
    for (int32_t i = 0; i < j; ++i) v -= R(i, j) * s[i];
    if (std::fabs(R(j, j)) <= kTiny10) return -2;
    s[j] = v / R(j, j);
  }
  const double nu = znorm2(p, 1, s);
  // R'R - xx' equals R'(I - aa')R, so a norm of a above 1 would leave an indefinite matrix with no
  // real factor.
  if (nu > 1.0) return -3;
  double alpha = std::sqrt(1.0 - nu * nu);
  // Folds a into alpha from the last element up. For p = 1 and a = 0.6, alpha starts at 0.8, sigma
  // is 1.4, and the rotation comes out as c = 0.8, s = 0.6 with alpha back at 1.
  for (int32_t i = p - 1; i >= 0; --i) {
    const double sigma = alpha + std::fabs(s[i]);
    if (sigma <= kTiny10) return -4;
    const double a = alpha / sigma, b = s[i] / sigma;
    const double q = std::sqrt(a * a + b * b);
    if (q <= kTiny10) return -4;
    c[i] = a / q;
    s[i] = b / q;
    alpha = sigma * q;
  }
  // The extra row starts at zero and fills up as the rotations run from the diagonal upwards. With
  // R = 5 and x = 3 the new R is 0.8 * 5 = 4, and 16 = 25 - 9.
  for (int32_t j = 0; j < p; ++j) {
    double xi = 0;
    for (int32_t i = j; i >= 0; --i) {
      const double t = c[i] * xi + s[i] * R(i, j);
      R(i, j) = c[i] * R(i, j) - s[i] * xi;
      xi = t;
    }
  }
  int32_t result = 0;
  for (int32_t k = 0; k < nz; ++k) {
    double zeta = y[k];
    for (int32_t i = 0; i < p; ++i) {
      double& zik = z[static_cast<int64_t>(i) * ldz + k];
      // Solves the forward rotation for the old z. The next line needs this new value, so the two
      // cannot be swapped.
      if (std::fabs(c[i]) > kTiny) zik = (zik - s[i] * zeta) / c[i];
      zeta = c[i] * zeta - s[i] * zik;
    }
    if (rho == nullptr) continue;
    double a = std::fabs(zeta);
    // Absorbs rounding: a leftover that equals the norm to about 1e-12 gives a norm of 0 without
    // raising the result to 1.
    if (a > 0.999999999999 * rho[k] && a < 1.000000000001 * rho[k]) a = rho[k];
    if (a > rho[k]) {
      rho[k] = 0;
      result = 1;
    } else if (a > 0) {  // a norm of 0 losing nothing stays 0 (0/0 otherwise)
      rho[k] = rho[k] * std::sqrt(1 - (a / rho[k]) * (a / rho[k]));
    }
  }
  return result;
}

// Packed form of zrobqrrowdel without right-hand sides. Diagonal elements must be positive and
// above tol, not just large in magnitude.
int32_t zrobcholrowdel(int32_t n, int32_t incx, double tol, double* r, const double* x, double* c, double* s) {
  if (n < 1) return 0;
  // R' a = x into s.
  if (r[0] <= tol) return -1;
  s[0] = x[0] / r[0];
  for (int32_t j = 1; j < n; ++j) {
    double v = x[static_cast<int64_t>(j) * incx];
    for (int32_t i = 0; i < j; ++i) v -= r[at(i, j)] * s[i];
    const double d = r[at(j, j)];
    if (d <= tol) return -2;
    s[j] = v / d;
  }
  const double nu = znorm2(n, 1, s);
  if (nu > 1.0) return -3;
  double alpha = std::sqrt(1.0 - nu * nu);
  for (int32_t i = n - 1; i >= 0; --i) {
    const double sigma = alpha + std::fabs(s[i]);
    if (sigma <= tol) return -4;
    const double a = alpha / sigma, b = s[i] / sigma;
    const double rho = std::sqrt(a * a + b * b);
    if (rho <= tol) return -4;
    c[i] = a / rho;
    s[i] = b / rho;
    alpha = sigma * rho;
  }
  double largest = 0;
  for (int32_t j = 0; j < n; ++j) {
    double xi = 0;
    for (int32_t i = j; i >= 0; --i) {
      double& rij = r[at(i, j)];
      const double t = c[i] * xi + s[i] * rij;
      rij = c[i] * rij - s[i] * xi;
      xi = t;
    }
    if (r[at(j, j)] > largest) largest = r[at(j, j)];
  }
  for (int32_t j = 0; j < n; ++j) {
    // Relative check of the finished factor. Unlike the earlier refusals, this one comes when r
    // has already been overwritten, so the caller cannot go on with the old factor.
    if (r[at(j, j)] <= tol * largest) return -4;
  }
  return 0;
}

// Implicit QL iteration. dee holds three runs of n: the diagonal, the subdiagonal from its second
// place on, and a run whose zeros mark splits and which is written here. w receives the
// eigenvalues in descending order, ind the block tag of each; -(l + 1) means that eigenvalue l
// failed.
int32_t zrobtrieigval(int32_t n, double* dee, double* w, int32_t* ind, double* rv) {
  if (n < 1) return 0;
  const double* d = dee;
  const double* e = dee + n;
  double* e2 = dee + 2 * static_cast<int64_t>(n);
  for (int32_t i = 0; i < n; ++i) {
    w[i] = d[i];
    // Shifted down by one, so that rv[m] couples rows m and m + 1.
    if (i > 0) rv[i - 1] = e[i];
  }
  e2[0] = 0;
  rv[n - 1] = 0;
  // k is the last row of the newest tagged block. Tags start at 1.
  int32_t tag = 0, k = -1;
  for (int32_t l = 0; l < n; ++l) {
    int32_t iter = 0;
    double p = 0;
    for (;;) {
      // A split at m: a negligible subdiagonal, or one found zero before.
      int32_t m = l;
      for (;; ++m) {
        if (m == n - 1) break;
        if ((std::fabs(w[m]) + std::fabs(w[m + 1])) * kEpsH >= std::fabs(rv[m]) || std::fabs(rv[m]) <= kRootMin) break;
        if (e2[m + 1] == 0) {
          k = m;
          ++tag;
          // The offset of one keeps row 0 distinguishable: 0 becomes -1, and 3 becomes -4.
          m = -m - 1;  // marks the other kind of split
          break;
        }
      }
      if (m < 0) {
        m = -m - 1;
      } else if (m > k) {
        if (m < n - 1) e2[m + 1] = 0;
        k = m;
        ++tag;
      }
      p = w[l];
      if (m == l) break;
      if (iter == 50) return -(l + 1);
      ++iter;
      double g = (w[l + 1] - p) / (2.0 * rv[l]);
      // For a large g the square may overflow; then 1 / (g * g) is 0 and r is simply |g|.
      double r = std::fabs(g) > 1 ? std::fabs(g) * std::sqrt(1.0 + 1.0 / (g * g)) : std::sqrt(g * g + 1.0);
      // Shift from the leading 2 by 2 block. Adding r with the sign of g avoids cancellation in
      // the divisor.
      g = w[m] - p + rv[l] / (g >= 0 ? g + r : g - r);
      double s = 1.0, c = 1.0;
      p = 0;
      const double before = rv[l];
      for (int32_t i = m - 1; i >= l; --i) {
        const double f = s * rv[i];
        const double b = c * rv[i];
        // Dividing by the larger of the two keeps |q| at most 1. With f = 4 and g = 3, q is 0.75,
        // root 1.25, r = 5, s = 0.8 and c = 0.6.
        if (std::fabs(f) >= std::fabs(g)) {
          const double q = std::fabs(f) <= kTiny ? 0.0 : g / f;
          const double root = std::sqrt(q * q + 1.0);
          r = f * root;
          s = 1.0 / root;
          c = q * s;
        } else {
          const double q = std::fabs(g) <= kTiny ? 0.0 : f / g;
          const double root = std::sqrt(q * q + 1.0);
          r = g * root;
          c = 1.0 / root;
          s = q * c;
        }
        rv[i + 1] = r;
        g = w[i + 1] - p;
        r = (w[i] - g) * s + 2.0 * c * b;
        p = s * r;
        w[i + 1] = g + p;
        g = c * r - b;
      }
      // A sweep that moved neither the diagonal nor the coupling would only repeat itself, so the
      // value is accepted or refused now instead of after 50 rounds.
      const bool stalled = std::fabs(p) <= kTiny && std::fabs(before - g) <= kTiny;
      w[l] -= p;
      rv[l] = g;
      rv[m] = 0;
      if (!stalled) continue;
      const bool accept = std::fabs(rv[l]) <= kRootMin ||
                          (std::fabs(w[l]) <= kEpsH && std::fabs(rv[l]) <= 1.053671212772351e-08 * std::fabs(w[l]));
      if (!accept) return -(l + 1);
      if (l > k) {
        if (l < n - 1) e2[l + 1] = 0;
        k = l;
        ++tag;
      }
      p = w[l];
      break;
    }
    // Descending insertion: equal values keep the order they were found in.
    int32_t i = l;
    // w and ind shift together; only places up to l move, so the rows still to be solved are
    // undisturbed.
    while (i > 0 && w[i - 1] < p) {
      w[i] = w[i - 1];
      ind[i] = ind[i - 1];
      --i;
    }
    w[i] = p;
    ind[i] = tag;
  }
  return 0;
}
