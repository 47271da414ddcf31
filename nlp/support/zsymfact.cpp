/*
 * Factors and inverts symmetric matrices in place, held as a lower triangle packed by rows, and
 * separately reduces one to tridiagonal form. The driver scales the matrix, sets a tolerance per
 * pivot and has zbkfact eliminate from the last row up. It calls zbksolve only when no pivot was
 * negligible. zbksolve then turns the factors into the inverse from the first row down, so it
 * needs ap and kpvt as zbkfact left them.
 */
#include "nlp/support/zsymfact.h"

#include <cmath>
#include <utility>

#include "nlp/support/zvecblas.h"
#include "support/numeric/zsafeblas.h"

namespace {

constexpr double kAlpha = 0.6403882032022076;  // (1 + sqrt(17)) / 8
constexpr double kTiny = 2.225073858507202e-308;
constexpr double kTinyDiag = 2.2250738585072014e-308;

// Row r follows 1 + 2 + ... + r elements, so row 3 starts at 6.
inline int64_t rowStart(int64_t r) { return r * (r + 1) / 2; }

struct Packed {
  double* ap;
  // Either index order reaches the same element: (1, 3) and (3, 1) are both ap[7]. A pointer from
  // row(r) is contiguous only up to the diagonal.
  double& operator()(int64_t r, int64_t c) const { return r >= c ? ap[rowStart(r) + c] : ap[rowStart(c) + r]; }
  double* row(int64_t r) const { return ap + rowStart(r); }
};

// The symmetric interchange of rows and columns p < k of the leading
// (k+1) x (k+1) block.
void interchange(const Packed& a, int64_t p, int64_t k) {
  for (int64_t j = 0; j < p; ++j) std::swap(a(k, j), a(p, j));
  std::swap(a(k, k), a(p, p));
  // Between p and k, row p continues as column p. Element (k, p) maps onto itself and stays.
  for (int64_t j = p + 1; j < k; ++j) std::swap(a(k, j), a(j, p));
}

// Multiplies the determinant by d and brings the mantissa into [1, 10).
void detTimes(SymDetInertia* rec, double d, double tiny, bool scaleByTenth) {
  double m = rec->mantissa * d;
  if (std::fabs(m) <= tiny) {
    rec->mantissa = 0.0;
    rec->exponent = 1.0;
    return;
  }
  // With mantissa 5 and d = 30, the product 150 becomes 1.5 and the exponent grows by 2.
  while (std::fabs(m) < 1.0) {
    m *= 10.0;
    rec->exponent -= 1.0;
  }
  while (std::fabs(m) >= 10.0) {
    m = scaleByTenth ? m * 0.1 : m / 10.0;
    rec->exponent += 1.0;
  }
  rec->mantissa = m;
}

}  // namespace

// Bunch-Kaufman factorization with 1 x 1 and 2 x 2 pivots; returns the number of pivots counted as
// negligible. tol is reordered along with the rows, and rec may be null when determinant and
// inertia are not wanted.
int32_t zbkfact(int32_t n, double* tol, SymDetInertia* rec, double* ap, int32_t* kpvt) {
  Packed a{ap};
  int32_t zeros = 0;
  int64_t k = n - 1;
  while (k >= 0) {
    if (k == 0) {
      kpvt[0] = 0;
      if (std::fabs(a(0, 0)) <= tol[0]) ++zeros;
      break;
    }
    const double absakk = std::fabs(a(k, k));
    int64_t imax = 0;
    double colmax = -1.0;
    for (int64_t j = 0; j < k; ++j) {
      double v = std::fabs(a(k, j));
      if (v > colmax) {
        colmax = v;
        imax = j;
      }
    }
    int32_t step = 1;
    bool swap = false;
    if (!(absakk >= kAlpha * colmax)) {
      // rowmax includes element (k, imax), so it is at least colmax; the ratio colmax / rowmax
      // stays at or below 1 and colmax is never squared.
      double rowmax = 0.0;
      for (int64_t j = 0; j < imax; ++j) rowmax = std::fmax(rowmax, std::fabs(a(imax, j)));
      for (int64_t j = imax + 1; j <= k; ++j) rowmax = std::fmax(rowmax, std::fabs(a(j, imax)));
      if (std::fabs(a(imax, imax)) >= kAlpha * rowmax) {
        swap = true;
      } else if (absakk >= kAlpha * colmax * (colmax / rowmax)) {
        swap = false;
      } else {
        // Neither diagonal is large enough alone. For rows (0, 1) and (1, 0), absakk = 0 and
        // colmax = rowmax = 1, so both rows form one pivot.
        step = 2;
        swap = imax != k - 1;
      }
    }
    if (std::fmax(absakk, colmax) <= tol[k]) {
      kpvt[k] = static_cast<int32_t>(k);
      if (step == 2) kpvt[k - 1] = static_cast<int32_t>(k - 1);
      zeros += step;
      k -= step;
      continue;
    }
    if (step == 1) {
      if (swap) {
        std::swap(tol[k], tol[imax]);
        interchange(a, imax, k);
      }
      const double r = 1.0 / a(k, k);
      // j must descend: row j needs the old a(k, 0..j), and each a(k, j) is replaced by its
      // negated multiplier once used.
      for (int64_t j = k - 1; j >= 0; --j) {
        double m = -r * a(k, j);
        zsafedaxpy(a.row(j), a.row(k), static_cast<int32_t>(j + 1), m);
        a(k, j) = m;
      }
      kpvt[k] = static_cast<int32_t>(swap ? imax : k);
    } else {
      if (swap) {
        std::swap(tol[k - 1], tol[imax]);
        interchange(a, imax, k - 1);
        std::swap(a(k, k - 1), a(k, imax));
      }
      if (k >= 2) {
        const double r = 1.0 / a(k, k - 1);
        const double ak = a(k, k) * r;
        const double akm1 = a(k - 1, k - 1) * r;
        // The pivot tests keep ak * akm1 below kAlpha squared, about 0.41, so the denominator
        // stays above 0.58.
        const double q = 1.0 / (1.0 - ak * akm1);
        for (int64_t j = k - 2; j >= 0; --j) {
          double bk = a(k, j) * r;
          double bkm1 = a(k - 1, j) * r;
          double mk = (akm1 * bk - bkm1) * q;
          double mkm1 = (ak * bkm1 - bk) * q;
          zsafedaxpy(a.row(j), a.row(k), static_cast<int32_t>(j + 1), mk);
          zsafedaxpy(a.row(j), a.row(k - 1), static_cast<int32_t>(j + 1), mkm1);
          a(k, j) = mk;
          a(k - 1, j) = mkm1;
        }
      }
      // The complement marks a 2 x 2 block and stays negative even for index 0, which becomes -1.
      // Both rows carry the same code.
      int32_t code = ~static_cast<int32_t>(swap ? imax : k - 1);
      kpvt[k] = kpvt[k - 1] = code;
    }
    k -= step;
  }

  if (rec != nullptr) {
    *rec = SymDetInertia{1.0, 0.0, 0.0, 0.0, 0.0};
    for (int64_t i = 0; i < n; ++i) {
      double d;
      if (kpvt[i] < 0 && i + 1 < n && kpvt[i + 1] == kpvt[i]) {
        double b = std::fabs(a(i + 1, i));
        // The block counts as two pivots, d and b, whose product is its determinant ac - b * b.
        // Rows (0, 1) and (1, 0) give d = -1 and b = 1, one of each sign.
        d = b <= kTiny ? 0.0 : (a(i, i) / b) * a(i + 1, i + 1) - b;
        // The second row of the block.
        if (rec->zero == 0) detTimes(rec, d, kTiny, false);
        if (std::fabs(d) > tol[i]) {
          (d > 0 ? rec->positive : rec->negative) += 1;
        } else {
          rec->zero += 1;
        }
        ++i;
        d = b;
      } else {
        d = a(i, i);
      }
      if (rec->zero == 0) detTimes(rec, d, kTiny, false);
      if (std::fabs(d) > tol[i]) {
        (d > 0 ? rec->positive : rec->negative) += 1;
      } else {
        rec->zero += 1;
      }
    }
    if (rec->zero != 0) rec->mantissa = rec->exponent = 0.0;
  }
  return zeros;
}

void zbksolve(int32_t n, double* ap, const int32_t* kpvt, double* work) {
  Packed a{ap};
  // Row r's new elements (r, 0..k-1): the inverse found so far (the leading
  // k x k block) times the old ones; then the diagonal gains their product.
  auto newRow = [&](int64_t r, int64_t k) {
    for (int64_t j = 0; j < k; ++j) work[j] = a(r, j);
    for (int64_t j = 0; j < k; ++j) a(r, j) = zdotchk(a.row(j), j, work, k);
    a(r, r) += zdotkernel(work, a.row(r), k);
  };
  int64_t k = 0;
  while (k < n) {
    int32_t step = kpvt[k] < 0 ? 2 : 1;
    if (step == 1) {
      // Pivots are inverted without a test, so the factorization must have returned 0.
      a(k, k) = 1.0 / a(k, k);
      if (k > 0) newRow(k, k);
    } else {
      const double av = a(k, k);
      const double b = a(k + 1, k);
      const double c = a(k + 1, k + 1);
      const double r = 1.0 / b;
      // q equals b / (ac - b * b), formed through ratios to b. For a = c = 2 and b = 4 it is -1/3,
      // and the new diagonal is 2 / -12 = -1/6.
      const double q = r / (r * av * r * c - 1.0);
      a(k, k) = q * r * c;
      a(k + 1, k) = -(q * r * b);
      a(k + 1, k + 1) = q * r * av;
      if (k > 0) {
        newRow(k + 1, k);
        // This product needs the old multipliers of row k, so it must come before newRow(k, k)
        // overwrites them.
        a(k + 1, k) += zdotkernel(a.row(k), a.row(k + 1), k);
        newRow(k, k);
      }
    }
    int64_t p = kpvt[k] < 0 ? ~kpvt[k] : kpvt[k];
    if (p != k) {
      interchange(a, p, k);
      // Row k + 1 lies outside the interchanged leading block, so its two elements are swapped
      // here.
      if (step == 2) std::swap(a(k + 1, p), a(k + 1, k));
    }
    k += step;
  }
}

// Returns -1 for a singular matrix, 0 on success and 1 on success with scaling. With n < 1 it
// returns 0 and leaves rec untouched. Storage 2 means ap holds just the n diagonal elements.
int32_t zsymsolvedrv(int32_t factonly, int32_t storage, int32_t n, double atol, double rtol, double dtol,
                     double* ap, SymDetInertia* rec, double* s, double* tol, int32_t* kpvt) {
  if (n < 1) return 0;
  if (storage == 2) {
    double m = 0.0;
    for (int32_t i = 0; i < n; ++i) m = std::fmax(m, std::fabs(ap[i]));
    const double threshold = std::fmax(atol, rtol * m);
    *rec = SymDetInertia{1.0, 0.0, 0.0, 0.0, 0.0};
    bool failed = false;
    for (int32_t i = 0; i < n; ++i) {
      if (threshold >= std::fabs(ap[i])) {
        rec->zero += 1;
        // The loop goes on after a negligible element so that the inertia counts still cover the
        // whole diagonal.
        failed = true;
        continue;
      }
      (ap[i] > 0 ? rec->positive : rec->negative) += 1;
      if (!failed) detTimes(rec, ap[i], kTinyDiag, true);
    }
    if (failed) {
      rec->mantissa = rec->exponent = 0.0;
      return -1;
    }
    if (factonly == 0) {
      for (int32_t i = 0; i < n; ++i) ap[i] = 1.0 / ap[i];
    }
    return 0;
  }

  Packed a{ap};
  double m = 0.0;
  double smin = 0.0;
  double logsum = 0.0;
  for (int64_t i = 0; i < n; ++i) {
    double g = std::fabs(a(i, i));
    m = std::fmax(m, g);
    s[i] = std::sqrt(g);
    smin = i == 0 ? s[i] : std::fmin(smin, s[i]);
    if (s[i] > 2.2250738585072014e-307) logsum += 2.0 * std::log10(s[i]);
  }
  // One zero or extremely small diagonal element turns scaling off for the whole matrix, since its
  // reciprocal root would be unusable.
  const bool equilibrate = smin > 1.491668147e-153;
  if (!equilibrate) {
    for (int64_t i = 0; i < n; ++i) tol[i] = std::fmax(std::fmax(atol, rtol * m), dtol * s[i] * s[i]);
  } else {
    for (int64_t i = 0; i < n; ++i) {
      const double ri = 1.0 / s[i];
      // Diagonal elements become 1 or -1. With diagonals 4 and 9 and off-diagonal 3, the roots are
      // 2 and 3 and the off-diagonal becomes 0.5.
      for (int64_t j = 0; j <= i; ++j) a(i, j) = (a(i, j) * ri) / s[j];
    }
    for (int64_t i = 0; i < n; ++i) {
      const double si = s[i];
      // The same limits as in the unscaled case, divided by the square of s[i] to match the scaled
      // pivots.
      tol[i] = std::fmax(dtol, std::fmax((rtol * m) / si / si, atol / si / si));
    }
  }
  if (zbkfact(n, tol, rec, ap, kpvt) != 0) return -1;
  // Scaling divided the determinant by the product of the squared roots; adding its base-10 log
  // restores it, so the exponent need not be whole.
  if (equilibrate) rec->exponent += logsum;
  if (factonly != 0) return equilibrate ? 1 : 0;
  // tol serves as workspace from here on, so the tolerances do not survive an inversion.
  zbksolve(n, ap, kpvt, tol);
  if (equilibrate) {
    for (int64_t i = 0; i < n; ++i) {
      const double ri = 1.0 / s[i];
      // The inverse of the scaled matrix needs the same division again: for the 1 x 1 matrix 4,
      // the scaled inverse 1 becomes 0.25.
      for (int64_t j = 0; j <= i; ++j) a(i, j) = (a(i, j) * ri) / s[j];
    }
  }
  return equilibrate ? 1 : 0;
}

// Householder reduction to tridiagonal form. w needs 4n elements: the diagonal, scratch, the
// off-diagonal and its squares; ap keeps the reflection vectors.
void zfactsing(int32_t n, double* ap, double* w) {
  Packed a{ap};
  double* d = w;
  double* pq = w + n;
  double* e = w + 2 * static_cast<int64_t>(n);
  double* e2 = w + 3 * static_cast<int64_t>(n);
  for (int64_t i = n - 1; i >= 0; --i) {
    const int64_t l = i;
    double* v = w;  // the Householder vector, in the part of d not yet used
    double scale = 0.0;
    for (int64_t j = 0; j < l; ++j) {
      v[j] = a(i, j);
      scale += std::fabs(v[j]);
    }
    double h = 0.0;
    if (l == 0 || scale <= kTiny) {
      e[i] = e2[i] = 0.0;
    } else {
      for (int64_t j = 0; j < l; ++j) {
        v[j] /= scale;
        h += v[j] * v[j];
      }
      e2[i] = scale * scale * h;
      const double f = v[l - 1];
      // g takes the sign opposite to f so that f - g cannot cancel. For the row part (3, 4), scale
      // is 7, e[i] is -5 and e2[i] is 25.
      const double g = f >= 0 ? -std::sqrt(h) : std::sqrt(h);
      e[i] = scale * g;
      h -= f * g;
      v[l - 1] = f - g;
      a(i, l - 1) = scale * (f - g);
      if (l > 1) {
        double f2 = 0.0;
        for (int64_t j = 0; j < l; ++j) {
          pq[j] = zdotchk(a.row(j), j, v, l) / h;
          f2 += pq[j] * v[j];
        }
        const double hh = f2 / (h + h);
        for (int64_t j = 0; j < l; ++j) {
          // j must ascend: the rank-two update of row j uses pq[0..j], all of which must already
          // be corrected.
          pq[j] -= hh * v[j];
          zsafedaxpy(a.row(j), pq, static_cast<int32_t>(j + 1), -v[j]);
          zsafedaxpy(a.row(j), v, static_cast<int32_t>(j + 1), -pq[j]);
        }
      }
    }
    // The reduced diagonal must be saved before its place in ap takes the vector's scale factor.
    d[i] = a(i, i);
    a(i, i) = scale * std::sqrt(h);
  }
}
