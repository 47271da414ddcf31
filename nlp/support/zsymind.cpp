/*
 * Factors a packed symmetric matrix in place and solves with the result. zsymindfact eliminates
 * from the last row up, leaving pivots and multipliers in A and the interchanges in ipiv. The sign
 * of ipiv is how detInertia and solve tell a 1 x 1 pivot from a 2 x 2 block, so A and ipiv must
 * reach the solves unchanged and together. swapVars touches the leading block alone, so
 * multipliers stored earlier are not permuted, and solve therefore interleaves each interchange
 * with its elimination.
 */
#include "nlp/support/zsymind.h"

#include <cmath>
#include <utility>

namespace {

constexpr double kAlpha = 0.6403882032022076;
constexpr double kTiny = 2.225073858507202e-308;

inline int64_t tri(int64_t m) { return m * (m + 1) / 2; }
inline int64_t pos(int64_t i, int64_t j) { return i >= j ? tri(i) + j : tri(j) + i; }

// Exchanges variables a and b within the leading block of order m; the
// element coupling them stays in place.
void swapVars(int64_t m, int64_t a, int64_t b, double* A) {
  if (a == b) return;
  if (a > b) std::swap(a, b);
  double* ra = A + tri(a);
  double* rb = A + tri(b);
  for (int64_t j = 0; j < a; ++j) std::swap(ra[j], rb[j]);
  std::swap(ra[a], rb[b]);
  // Between a and b, column a lies in the lower triangle while its partner lies in row b. With m =
  // 4, a = 0, b = 2 this exchanges (1,0) with (2,1), and the next loop exchanges (3,0) with (3,2).
  for (int64_t j = a + 1; j < b; ++j) std::swap(A[tri(j) + a], rb[j]);
  for (int64_t j = b + 1; j < m; ++j) std::swap(A[tri(j) + a], A[tri(j) + b]);
}

// The determinant and inertia record from the factored matrix.
void detInertia(int32_t n, double tol, int32_t negligible, const double* A, const int32_t* ipiv, double* det) {
  det[0] = 1.0;
  det[1] = det[2] = det[3] = det[4] = 0.0;
  double t = 0.0;
  for (int64_t i = 0; i < n; ++i) {
    double d;
    if (ipiv[i] >= 0) {
      d = A[tri(i) + i];
    } else if (t == 0.0) {
      // A nonzero t marks the second row of a block. The first row yields d = (a/t)c - t and the
      // second d = t, so their product is the block's determinant ac - t*t without forming t*t.
      // For a = c = 0, t = 2 the values are -2 and 2: determinant -4, one negative and one
      // positive pivot.
      t = std::fabs(A[tri(i + 1) + i]);
      d = t > kTiny ? (A[tri(i) + i] / t) * A[tri(i + 1) + i + 1] - t : 0.0;
    } else {
      d = t;
      t = 0.0;
    }
    if (negligible == 0) {
      det[0] *= d;
      // This must precede the scaling, since a zero mantissa would never grow to 1 in the loop
      // below. A product of 0.05 leaves that loop as 5 with the exponent lowered by 2.
      if (std::fabs(det[0]) <= kTiny) {
        det[0] = 0.0;
        det[1] = 1.0;
      } else {
        while (std::fabs(det[0]) < 1.0) {
          det[0] *= 10.0;
          det[1] -= 1.0;
        }
        while (std::fabs(det[0]) >= 10.0) {
          det[0] /= 10.0;
          det[1] += 1.0;
        }
      }
    }
    if (std::fabs(d) <= tol) {
      det[4] += 1.0;
    } else if (d > 0.0) {
      det[2] += 1.0;
    } else if (d < 0.0) {
      det[3] += 1.0;
    }
  }
  if (negligible != 0) det[0] = det[1] = 0.0;
}

// The two components of a 2 x 2 block solve on (k-1, k).
void blockSolve(const double* A, int64_t k, double* bkm1p, double* bkp) {
  // Dividing both equations by the off-diagonal element leaves ones off the diagonal and avoids
  // products of unscaled entries. For diagonal 1, 1, off-diagonal 2 and right side (3, 3): ak =
  // akm1 = 0.5, bk = bkm1 = 1.5, denom = -0.75, and both components become 1.
  const double r = 1.0 / A[tri(k) + k - 1];
  const double ak = A[tri(k) + k] * r, akm1 = A[tri(k - 1) + k - 1] * r;
  const double bk = *bkp * r, bkm1 = *bkm1p * r;
  const double denom = ak * akm1 - 1.0;
  *bkp = (akm1 * bk - bkm1) / denom;
  *bkm1p = (ak * bkm1 - bk) / denom;
}

// Both solves: full = false is the restricted one.
void solve(int32_t n, int32_t nrhs, int32_t ldb, bool full, double tol, const double* A, double* B,
           const int32_t* ipiv) {
  for (int64_t rhs = 0; rhs < nrhs; ++rhs) {
    double* b0 = B + rhs;
    auto b = [b0, ldb](int64_t i) -> double& { return b0[i * ldb]; };
    for (int64_t k = int64_t{n} - 1; k >= 0;) {
      const double* rk = A + tri(k);
      if (ipiv[k] >= 0) {
        // The comparison is signed, so in the restricted solve a negative pivot is only permuted
        // whenever tol is not negative.
        const bool use = full || rk[k] > tol;
        if (k > 0) {
          const int64_t p = ipiv[k];
          if (p != k) std::swap(b(k), b(p));
          if (use) {
            const double bk = b(k);
            for (int64_t j = 0; j < k; ++j) b(j) += bk * rk[j];
          }
        }
        if (use) b(k) /= rk[k];
        k -= 1;
      } else {
        // A block on rows 0 and 1 has no interchange, because the only candidate row is already
        // k-1, and no rows above it to eliminate.
        if (k > 1) {
          const int64_t p = -int64_t{ipiv[k]} - 1;
          if (p != k - 1) std::swap(b(k - 1), b(p));
          if (full) {
            const double* rk1 = A + tri(k - 1);
            const double bk = b(k), bk1 = b(k - 1);
            for (int64_t j = 0; j < k - 1; ++j) b(j) += bk * rk[j] + bk1 * rk1[j];
          }
        }
        if (full) blockSolve(A, k, &b(k - 1), &b(k));
        k -= 2;
      }
    }
    // The second pass applies the transposed factor upwards, undoing the first in reverse: each
    // row gathers its multipliers before its interchange, where the first pass interchanged before
    // eliminating.
    for (int64_t k = 0; k < n;) {
      const double* rk = A + tri(k);
      if (ipiv[k] >= 0) {
        if (k > 0) {
          if (full || rk[k] > tol) {
            double s = 0.0;
            for (int64_t j = 0; j < k; ++j) s += rk[j] * b(j);
            b(k) += s;
          }
          const int64_t p = ipiv[k];
          if (p != k) std::swap(b(k), b(p));
        }
        k += 1;
      } else {
        if (k > 0) {
          if (full) {
            const double* rk1 = A + tri(k + 1);
            double s = 0.0, s1 = 0.0;
            for (int64_t j = 0; j < k; ++j) {
              s += rk[j] * b(j);
              s1 += rk1[j] * b(j);
            }
            b(k) += s;
            b(k + 1) += s1;
          }
          const int64_t p = -int64_t{ipiv[k]} - 1;
          if (p != k) std::swap(b(k), b(p));
        }
        k += 2;
      }
    }
  }
}

}  // namespace

int32_t zsymindfact(int32_t n, double tol, double* det, double* A, int32_t* ipiv) {
  int32_t negligible = 0;
  for (int64_t k = int64_t{n} - 1; k >= 0;) {
    double* rk = A + tri(k);
    if (k == 0) {
      ipiv[0] = 0;
      if (std::fabs(rk[0]) <= tol) ++negligible;
      break;
    }
    const double absakk = std::fabs(rk[k]);
    double colmax = 0.0;
    int64_t imax = 0;
    for (int64_t j = 0; j < k; ++j) {
      if (std::fabs(rk[j]) > colmax) {
        colmax = std::fabs(rk[j]);
        imax = j;
      }
    }
    int64_t size = 1;
    int64_t kp = k;  // the row exchanged with k (1 x 1) or with k-1 (2 x 2)
    // With colmax 10 a diagonal of 7 is kept, since 7 >= 6.4, while a diagonal of 1 starts the
    // search of row imax. A zero colmax passes the test, so the division by rowmax below is
    // reached with colmax > 0.
    if (!(absakk >= kAlpha * colmax)) {
      double rowmax = 0.0;
      const double* ri = A + tri(imax);
      for (int64_t j = 0; j < imax; ++j) rowmax = std::fmax(rowmax, std::fabs(ri[j]));
      // The range includes j = k, whose element is colmax itself, so rowmax >= colmax and the
      // ratio colmax / rowmax stays at most 1.
      for (int64_t j = imax + 1; j <= k; ++j) rowmax = std::fmax(rowmax, std::fabs(A[tri(j) + imax]));
      if (std::fabs(ri[imax]) >= kAlpha * rowmax) {
        kp = imax;
      } else if (absakk >= kAlpha * colmax * (colmax / rowmax)) {
        kp = k;
      } else {
        size = 2;
        kp = imax;
      }
    }
    if (std::fmax(absakk, colmax) <= tol) {
      // Recording k with no interchange lets the solves read the row as a 1 x 1 pivot.
      ipiv[k] = static_cast<int32_t>(k);
      ++negligible;
      if (size == 2) {
        ipiv[k - 1] = static_cast<int32_t>(k - 1);
        ++negligible;
      }
      k -= size;
      continue;
    }
    if (size == 1) {
      if (kp != k) swapVars(k + 1, kp, k, A);
      const double r1 = 1.0 / rk[k];
      // Going down from k-1 matters: row j needs the original rk[0..j], and rk[j] is overwritten
      // by its multiplier only once row j is done. With rk = (2, 4) and a leading 5, m = -0.5 and
      // the 5 becomes 4.
      for (int64_t j = k - 1; j >= 0; --j) {
        const double m = -rk[j] * r1;
        double* rj = A + tri(j);
        for (int64_t i = 0; i <= j; ++i) rj[i] += m * rk[i];
        rk[j] = m;
      }
      ipiv[k] = static_cast<int32_t>(kp);
      k -= 1;
      continue;
    }
    if (kp != k - 1) swapVars(k + 1, kp, k - 1, A);
    double* rk1 = A + tri(k - 1);
    if (k >= 2) {
      const double r = 1.0 / rk[k - 1];
      const double ak = rk[k] * r, akm1 = rk1[k - 1] * r;
      // The pivot tests bound |ak * akm1| below kAlpha squared, about 0.41, so the denominator
      // stays away from 0. It is the negative of the one in blockSolve, which yields the
      // multipliers already negated.
      const double rd = 1.0 / (1.0 - ak * akm1);
      for (int64_t j = k - 2; j >= 0; --j) {
        const double bk = rk[j] * r, bkm1 = rk1[j] * r;
        const double mk = (akm1 * bk - bkm1) * rd;
        const double mkm1 = (ak * bkm1 - bk) * rd;
        double* rj = A + tri(j);
        for (int64_t i = 0; i <= j; ++i) rj[i] += mk * rk[i] + mkm1 * rk1[i];
        rk[j] = mk;
        rk1[j] = mkm1;
      }
    }
    // The added 1 keeps an interchange with row 0 negative, as -1, and so distinct from a 1 x 1
    // pivot.
    ipiv[k] = ipiv[k - 1] = static_cast<int32_t>(-(kp + 1));
    k -= 2;
  }
  if (det != nullptr) {
    if (n < 1) {
      det[0] = negligible != 0 ? 0.0 : 1.0;
      det[1] = det[2] = det[3] = det[4] = 0.0;
    } else {
      detInertia(n, tol, negligible, A, ipiv, det);
    }
  }
  return negligible;
}

void zsymindsolve(int32_t n, int32_t nrhs, int32_t ldb, const double* A, double* B, const int32_t* ipiv) {
  solve(n, nrhs, ldb, true, 0.0, A, B, ipiv);
}

void znlpsymindsolve2(int32_t n, int32_t nrhs, int32_t ldb, double tol, const double* A, double* B,
                      const int32_t* ipiv) {
  solve(n, nrhs, ldb, false, tol, A, B, ipiv);
}
