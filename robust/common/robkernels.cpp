// Dense kernels of the subset fits: the orthogonalisation step of the
// incremental QR, and LU factorisation with partial pivoting and its solve.
#include <bit>
#include <cmath>
#include <cstdint>

#include "nlp/support/zvecblas.h"
#include "robust/common/robkernels.h"

namespace {

// One unit above the smallest normal double.
const double kTiny = std::bit_cast<double>(uint64_t{0x0010000000000001});

double norm2(int32_t m, int32_t inc, const double* v) { return znorm2(m, inc, v); }

}  // namespace

// Splits v into Q r plus a rest by repeated Gram-Schmidt passes, scales the rest to length 1 and
// reports its length in rnorm. Q is m x n, stored by rows, with orthonormal columns; work needs n
// + m doubles. Returns -1 when m < n, -2 for a negligible v, -3 when ten passes do not settle.
int32_t zrobgsorth(int32_t m, int32_t n, int32_t ldq, int32_t incv, int32_t incr, const double* q, double* v,
                   double* r, double* rnorm, double* work) {
  *rnorm = 0;
  if (m < n) return -1;
  double nrm = norm2(m, incv, v);
  if (nrm <= kTiny) {
    *rnorm = nrm;
    return -2;
  }
  if (n < 1 || q == nullptr) {
    *rnorm = nrm;
    for (int32_t i = 0; i < m; ++i) v[static_cast<int64_t>(i) * incv] /= nrm;
    return 0;
  }
  *rnorm = nrm;
  for (int32_t j = 0; j < n; ++j) r[static_cast<int64_t>(j) * incr] = 0;
  bool restarted = false, degenerate = false;
  int32_t passes = 0;
  double cur = nrm;
  double* w = work;
  double* proj = work + n;
  int32_t result = 0;
  for (;;) {
    const double old = cur;
    ++passes;
    for (int32_t i = 0; i < m; ++i) proj[i] = 0;
    for (int32_t j = 0; j < n; ++j) {
      double s = 0;
      for (int32_t i = 0; i < m; ++i) s += q[static_cast<int64_t>(i) * ldq + j] * v[static_cast<int64_t>(i) * incv];
      w[j] = s;
      for (int32_t i = 0; i < m; ++i) proj[i] += s * q[static_cast<int64_t>(i) * ldq + j];
    }
    // Later passes only correct the first, so r sums them. Once v has been replaced by a unit
    // vector, its coefficients no longer belong to r.
    if (!degenerate) {
      for (int32_t j = 0; j < n; ++j) r[static_cast<int64_t>(j) * incr] += w[j];
    }
    if (m == n) {
      for (int32_t i = 0; i < m; ++i) v[static_cast<int64_t>(i) * incv] = 0;
      *rnorm = 0;
      return 0;
    }
    for (int32_t i = 0; i < m; ++i) v[static_cast<int64_t>(i) * incv] -= proj[i];
    cur = norm2(m, incv, v);
    // A pass that keeps more than about 0.707 of the length has lost little to cancellation, so v
    // counts as orthogonal: going from 1.0 to 0.8 ends the loop, to 0.6 runs another pass.
    if (1.4142135623730951 * cur > old) break;
    if (passes >= 10) {
      result = -3;
      break;
    }
    if (!restarted && cur <= 1.110223024625157e-17 * nrm) {
      // v lies in the span of Q: restart from the coordinate vector of the
      // row of Q with the least weight.
      restarted = true;
      // The squared row weights of Q sum to n, and n < m here, so the lightest row weighs less
      // than 1 and its coordinate vector cannot lie wholly in the span.
      int32_t row = 0;
      double least = 1.7976931348623157e308;
      for (int32_t i = 0; i < m; ++i) {
        double s = 0;
        for (int32_t j = 0; j < n; ++j) s += q[static_cast<int64_t>(i) * ldq + j] * q[static_cast<int64_t>(i) * ldq + j];
        if (s < least) {
          least = s;
          row = i;
        }
      }
      if (cur <= kTiny) {
        cur = 1.0;
        degenerate = true;
      }
      for (int32_t i = 0; i < m; ++i) v[static_cast<int64_t>(i) * incv] = 0;
      v[static_cast<int64_t>(row) * incv] = cur;
      passes = 0;
    }
  }
  if (cur <= kTiny || degenerate) {
    *rnorm = 0;
    return result;
  }
  for (int32_t i = 0; i < m; ++i) v[static_cast<int64_t>(i) * incv] /= cur;
  *rnorm = cur;
  return result;
}

// Finds c and s that turn (a, b) into (r, 0). For 3 and 4, sigma is 7, r is 7 * sqrt(25/49) = 5, c
// is 0.6 and s is 0.8. Dividing by sigma keeps the squares from overflowing.
void zrobgivens(double* a, double* b, double* c, double* s) {
  if (*b == 0.0) {
    *c = 1.0;
    *s = 0.0;
    return;
  }
  if (*a == 0.0) {
    *a = *b;
    *b = 0.0;
    *c = 0.0;
    *s = 1.0;
    return;
  }
  const double sigma = std::fabs(*a) + std::fabs(*b);
  const double larger = std::fabs(*a) > std::fabs(*b) ? *a : *b;
  const double ua = *a / sigma, ub = *b / sigma;
  const double r = (larger < 0 ? -sigma : sigma) * std::sqrt(ua * ua + ub * ub);
  *c = *a / r;
  *s = *b / r;
  *a = r;
  *b = 0.0;
}

// Updates Q and R for moving column k, counted from 0, behind the others. R is packed by columns,
// Q is m x m by rows, and work needs p doubles. With p = 4 and k = 1, columns 2 and 3 become 1 and
// 2, and the old column 1 goes last.
int32_t zrobqrdel(int32_t m, int32_t p, int32_t k, double* q, double* r, double* work) {
  if (k >= p - 1) return 0;
  auto col = [r](int32_t j) { return r + static_cast<int64_t>(j) * (j + 1) / 2; };
  for (int32_t i = 0; i <= k; ++i) work[i] = col(k)[i];
  // A shifted column's old diagonal falls below the new one, where packed storage has no room, so
  // work[j] keeps it for the rotations. Ascending order copies each column before it is
  // overwritten.
  for (int32_t j = k + 1; j < p; ++j) {
    work[j] = col(j)[j];
    double* from = col(j);
    double* to = col(j - 1);
    for (int32_t i = 0; i < j; ++i) to[i] = from[i];
  }
  double* last = col(p - 1);
  for (int32_t i = 0; i < p; ++i) last[i] = i <= k ? work[i] : 0.0;
  for (int32_t g = k; g < p - 1; ++g) {
    double c = 1, s = 0;
    zrobgivens(&col(g)[g], &work[g + 1], &c, &s);
    for (int32_t j = g + 1; j < p; ++j) {
      double* cj = col(j);
      const double u = cj[g], v = cj[g + 1];
      cj[g] = c * u + s * v;
      cj[g + 1] = c * v - s * u;
    }
    if (s == 0) continue;
    for (int32_t i = 0; i < m; ++i) {
      double* qi = q + static_cast<int64_t>(i) * m;
      const double u = qi[g], v = qi[g + 1];
      qi[g] = c * u + s * v;
      qi[g + 1] = c * v - s * u;
    }
  }
  return 0;
}

// Factors A in place and returns how many pivots were at or below tol; zroblusolve needs a return
// of 0. The determinant is det[0] * 10^det[1]. Rows (1, 2) and (4, 6) swap, giving pivots 4 and
// 0.5 and det[0] = -2.
int32_t zroblufact(int32_t n, int32_t lda, double tol, double* det, double* a, int32_t* ipvt) {
  if (det != nullptr) {
    det[0] = 1;
    det[1] = 0;
  }
  if (n < 1) return 0;
  auto at = [&](int32_t i, int32_t j) -> double& { return a[static_cast<int64_t>(i) * lda + j]; };
  int32_t count = 0;
  for (int32_t k = 0; k + 1 < n; ++k) {
    int32_t l = k;
    for (int32_t i = k + 1; i < n; ++i) {
      if (std::fabs(at(i, k)) > std::fabs(at(l, k))) l = i;
    }
    ipvt[k] = l;
    if (std::fabs(at(l, k)) <= tol) {
      ++count;
      continue;
    }
    if (l != k) std::swap(at(l, k), at(k, k));
    // Multipliers are stored negated, so the solver adds. Later swaps do not move them, so the
    // solver must apply swap i just before elimination step i.
    const double t = -1 / at(k, k);
    for (int32_t i = k + 1; i < n; ++i) at(i, k) *= t;
    for (int32_t j = k + 1; j < n; ++j) {
      if (l != k) std::swap(at(l, j), at(k, j));
      const double akj = at(k, j);
      for (int32_t i = k + 1; i < n; ++i) at(i, j) += akj * at(i, k);
    }
  }
  ipvt[n - 1] = n - 1;
  if (std::fabs(at(n - 1, n - 1)) <= tol) ++count;
  if (count > 0) {
    if (det != nullptr) det[0] = det[1] = 0;
    return count;
  }
  if (det != nullptr) {
    for (int32_t k = 0; k < n; ++k) {
      if (ipvt[k] != k) det[0] = -det[0];
      det[0] *= at(k, k);
      // Zero has to leave here, since multiplying by 10 would never bring it up to 1.
      if (std::fabs(det[0]) <= kTiny) {
        det[0] = 0;
        det[1] = 1;
        continue;
      }
      while (std::fabs(det[0]) < 1) {
        det[0] *= 10;
        det[1] -= 1;
      }
      while (std::fabs(det[0]) >= 10) {
        det[0] /= 10;
        det[1] += 1;
      }
    }
  }
  return 0;
}

// Overwrites each of the nrhs columns of b with its solution, for A when job is 0 and for its
// transpose otherwise.
int32_t zroblusolve(int32_t job, int32_t n, int32_t nrhs, int32_t lda, int32_t ldb, const double* a, double* b,
                    const int32_t* ipvt) {
  auto A = [&](int32_t i, int32_t j) { return a[static_cast<int64_t>(i) * lda + j]; };
  for (int32_t k = 0; k < nrhs; ++k) {
    auto B = [&](int32_t i) -> double& { return b[static_cast<int64_t>(i) * ldb + k]; };
    if (job == 0) {
      for (int32_t i = 0; i + 1 < n; ++i) {
        const int32_t l = ipvt[i];
        const double t = B(l);
        if (l != i) {
          B(l) = B(i);
          B(i) = t;
        }
        for (int32_t j = i + 1; j < n; ++j) B(j) += t * A(j, i);
      }
      for (int32_t i = n - 1; i >= 0; --i) {
        B(i) /= A(i, i);
        const double t = -B(i);
        for (int32_t j = 0; j < i; ++j) B(j) += t * A(j, i);
      }
    } else {
      // The transpose reverses the order: the upper factor first, then the multipliers, with the
      // swaps applied from last to first.
      for (int32_t i = 0; i < n; ++i) {
        double s = 0;
        for (int32_t j = 0; j < i; ++j) s += A(j, i) * B(j);
        B(i) = (B(i) - s) / A(i, i);
      }
      for (int32_t i = n - 2; i >= 0; --i) {
        double s = 0;
        for (int32_t j = i + 1; j < n; ++j) s += A(j, i) * B(j);
        B(i) += s;
        const int32_t l = ipvt[i];
        if (l != i) std::swap(B(l), B(i));
      }
    }
  }
  return nrhs;
}
