// Householder QR with column pivoting, and the products with its Q.
#include "nlp/techniques/znlpgnqr.h"

#include <cmath>
#include <cstdlib>
#include <utility>

#include "nlp/support/zvecblas.h"

namespace {

// Exchanges move whole columns, the finished rows of R included, together with their jpvt, rdiag
// and hvec entries, so all of them stay matched.
struct Cols {
  int32_t m, p, lda;
  double* A;
  int32_t* jpvt;
  double* rdiag;
  double* hvec;

  double& at(int64_t i, int64_t j) const { return A[i * lda + j]; }

  void swap(int32_t a, int32_t b) const {
    if (a == b) return;
    for (int32_t i = 0; i < m; ++i) std::swap(at(i, a), at(i, b));
    if (jpvt != nullptr) std::swap(jpvt[a], jpvt[b]);
    std::swap(rdiag[a], rdiag[b]);
    if (hvec != nullptr) std::swap(hvec[a], hvec[b]);
  }

  // Column l to the last place, the ones after it one place forward.
  void toBack(int32_t l) const {
    for (int32_t j = l; j < p - 1; ++j) swap(j, j + 1);
  }
};

// t = -(v'y)/v_l over rows l..m-1, then y += t v.
void reflect(const double* A, int32_t lda, int32_t m, int32_t l, double* y, int32_t ldy) {
  // The leading element must be non-zero. v is a unit column with 1 added to its first element, so
  // v'v = 2 v_l and dividing by v_l gives an orthogonal reflection.
  const double vl = A[static_cast<int64_t>(l) * lda + l];
  double sum = 0.0;
  for (int32_t i = l; i < m; ++i) sum += A[static_cast<int64_t>(i) * lda + l] * y[static_cast<int64_t>(i) * ldy];
  const double t = -sum / vl;
  for (int32_t i = l; i < m; ++i) y[static_cast<int64_t>(i) * ldy] += t * A[static_cast<int64_t>(i) * lda + l];
}

}  // namespace

int32_t znlpqrpivot(int32_t m, int32_t p, int32_t ny, int32_t lda, int32_t ldy, int32_t* jpvt, double tol, double* A,
                    double* Y, double* rdiag, double* hvec) {
  if (m < 1 || p < 1) return 0;
  const bool pivot = jpvt != nullptr;
  Cols c{m, p, lda, A, jpvt, rdiag, pivot ? hvec : nullptr};
  int32_t ni = 0, nf = 0;
  if (pivot) {
    // The codes sit in hvec while the columns are placed.
    for (int32_t j = 0; j < p; ++j) {
      if (jpvt[j] > 0) ++ni;
      if (jpvt[j] < 0) ++nf;
      // Swaps carry the codes along with the columns, so each search sees the current places:
      // codes {0, 2, 1} end with jpvt {2, 1, 0}.
      hvec[j] = std::abs(jpvt[j]);
      jpvt[j] = j;
    }
    for (int32_t k = 0; k < ni; ++k) {
      int32_t j = k;
      while (j < p && hvec[j] != k + 1) ++j;
      if (j == p) return -1 - k;
      c.swap(j, k);
    }
    for (int32_t k = p - nf; k < p; ++k) {
      int32_t j = ni;
      while (j < p && hvec[j] != k + 1) ++j;
      if (j == p) return -1 - k;
      c.swap(j, k);
    }
  }
  for (int32_t j = 0; j < p; ++j) {
    // Until column j is processed, rdiag[j] is the norm of its remaining rows and steers the
    // pivoting; afterwards it is R's diagonal element.
    rdiag[j] = znorm2(m, lda, A + j);
    if (pivot) hvec[j] = rdiag[j];
  }
  int32_t zeros = 0, moved = 0;
  const int32_t steps = m < p ? m : p;
  for (int32_t l = 0; l < steps; ++l) {
    if (pivot && l >= ni && l < p - nf) {
      int32_t best = l;
      for (int32_t j = l + 1; j < p - nf; ++j) {
        if (rdiag[j] > rdiag[best]) best = j;
      }
      c.swap(best, l);
    }
    double nrm = 0.0;
    bool empty = false;
    for (;;) {
      // Measured afresh, so rounding in the updated norms cannot decide the tolerance test.
      nrm = znorm2(m - l, lda, &c.at(l, l));
      rdiag[l] = 0.0;
      if (pivot) hvec[l] = 0.0;
      if (nrm > tol) break;
      // The moved count ends the cycling: once the places behind l are all taken by columns sent
      // back earlier, a negligible column is counted where it stands.
      if (pivot && moved < p - l - 1) {
        c.toBack(l);
        ++moved;
        continue;
      }
      ++zeros;
      c.at(l, l) = 0.0;
      empty = true;
      break;
    }
    if (empty) continue;
    // Taking the sign of the leading element keeps v_l between 1 and 2, free of cancellation.
    // Column (3, 4) gives nu = 5, v = (1.6, 0.8) and rdiag = -5.
    const double nu = c.at(l, l) >= 0.0 ? nrm : -nrm;
    for (int32_t i = l; i < m; ++i) c.at(i, l) /= nu;
    c.at(l, l) += 1.0;
    rdiag[l] = -nu;
    if (pivot) hvec[l] = -c.at(l, l);
    for (int32_t j = l + 1; j < p; ++j) {
      reflect(A, lda, m, l, A + j, lda);
      if (pivot && rdiag[j] != 0.0 && l + 1 < m) {
        // An element as large as the recorded norm leaves nothing reliable to update, so the norm
        // is recomputed. Otherwise it is scaled: norm 5 with element 3 becomes 5 * 0.8 = 4.
        if (std::fabs(c.at(l, j)) >= std::fabs(rdiag[j])) {
          rdiag[j] = znorm2(m - l - 1, lda, &c.at(l + 1, j));
          hvec[j] = rdiag[j];
        } else {
          const double q = c.at(l, j) / rdiag[j];
          rdiag[j] *= std::sqrt(std::fmax(0.0, 1.0 - q * q));
        }
      }
    }
    for (int32_t k = 0; k < ny && Y != nullptr; ++k) reflect(A, lda, m, l, Y + k, ldy);
  }
  return zeros;
}

int32_t znlpqrapply(int32_t mode, int32_t m, int32_t k, int32_t one, int32_t ld, int32_t one2, const double* A, double* y,
                    double* b, double* unused, double* xb, const double* diag) {
  (void)one;
  (void)one2;
  (void)unused;
  const auto lead = [&](int32_t j) { return A[static_cast<int64_t>(j) * ld + j]; };
  if (mode == 4) {
    for (int32_t i = k; i < m; ++i) y[i] = 0.0;
    // Q = H_0 H_1 ... H_(k-1), so applying Q starts with the last reflection, while Q' below
    // starts with the first.
    for (int32_t j = k - 1; j >= 0; --j) {
      if (lead(j) != 0.0) reflect(A, ld, m, j, y, 1);
    }
    return 0;
  }
  int32_t empty = 0;
  for (int32_t j = 0; j < k; ++j) {
    if (lead(j) == 0.0) {
      ++empty;
    } else {
      reflect(A, ld, m, j, y, 1);
    }
  }
  if (b != nullptr) {
    for (int32_t j = k - 1; j >= 0; --j) {
      // Back substitution from the last row up. The diagonal comes from diag because A's own
      // diagonal holds the leading elements of the reflection vectors.
      double sum = y[j];
      for (int32_t l = j + 1; l < k; ++l) sum -= A[static_cast<int64_t>(j) * ld + l] * b[l];
      b[j] = diag[j] == 0.0 ? 0.0 : sum / diag[j];
    }
  }
  if (xb != nullptr) {
    // y already holds Q'y here, so cutting it after k entries and applying Q projects the original
    // y onto the first k columns of Q.
    for (int32_t i = 0; i < m; ++i) xb[i] = i < k ? y[i] : 0.0;
    for (int32_t j = k - 1; j >= 0; --j) {
      if (lead(j) != 0.0) reflect(A, ld, m, j, xb, 1);
    }
  }
  return empty;
}
