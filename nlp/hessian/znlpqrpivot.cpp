/*
 * Reduces A to triangular form column by column: columns held at the front or back are placed
 * first, then step l picks a column, builds its reflection and applies it at once to the later
 * columns and to Y. Frame's column moves go over all m rows, because the rows above l already hold
 * finished parts of R. During the steps jpvt, rdiag and hvec run parallel to the columns, so with
 * pivoting a column exchange or rotation has to be repeated in them.
 */
#include "nlp/hessian/znlpqrpivot.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "nlp/support/zvecblas.h"

namespace {

struct Frame {
  int32_t m, p, lda;
  double* A;
  double& at(int64_t i, int64_t j) const { return A[i * lda + j]; }
  void swapColumns(int32_t a, int32_t b) const {
    if (a == b) return;
    for (int32_t i = 0; i < m; ++i) std::swap(at(i, a), at(i, b));
  }
  // Moves column l to the last place, the columns after it one place forward.
  void rotateToEnd(int32_t l) const {
    for (int32_t i = 0; i < m; ++i) {
      const double v = at(i, l);
      for (int32_t j = l; j < p - 1; ++j) at(i, j) = at(i, j + 1);
      at(i, p - 1) = v;
    }
  }
  // The norm of column j from row r down.
  double norm(int32_t r, int32_t j) const { return znorm2(m - r, lda, &at(r, j)); }
};

template <typename T>
void rotateToEnd(T* v, int32_t l, int32_t p) {
  const T first = v[l];
  for (int32_t j = l; j < p - 1; ++j) v[j] = v[j + 1];
  v[p - 1] = first;
}

}  // namespace

int32_t znlpqrpivot(int32_t m, int32_t p, int32_t ny, int32_t lda, int32_t ldy, int32_t* jpvt, double tol,
                    double* A, double* Y, double* rdiag, double* hvec) {
  if (m < 1 || p < 1) return 0;
  const Frame a{m, p, lda, A};
  const bool pivot = jpvt != nullptr;
  int32_t ni = 0, nf = 0;

  if (pivot) {
    // The codes wait in hvec until the columns are placed; a code names a
    // front position when positive and a back position when negative.
    for (int32_t j = 0; j < p; ++j) {
      hvec[j] = jpvt[j];
      if (jpvt[j] > 0) ++ni;
      if (jpvt[j] < 0) ++nf;
      jpvt[j] = j;
    }
    // Exchanges the column that carries the wanted code into position k. With p = 5 and one column
    // held at the back, its code must be -5.
    auto place = [&](int32_t k, int32_t from, double code) {
      int32_t j = from;
      while (j < p && hvec[j] != code) ++j;
      if (j == p) return false;
      a.swapColumns(k, j);
      std::swap(jpvt[k], jpvt[j]);
      std::swap(hvec[k], hvec[j]);
      return true;
    };
    for (int32_t k = 0; k < ni; ++k)
      if (!place(k, k, k + 1.0)) return -1 - k;
    for (int32_t k = p - nf; k < p; ++k)
      if (!place(k, ni, -(k + 1.0))) return -1 - k;
  }
  for (int32_t j = 0; j < p; ++j) {
    rdiag[j] = a.norm(0, j);
    if (pivot) hvec[j] = rdiag[j];
  }

  int32_t zeros = 0;
  int32_t moved = 0;
  const int32_t steps = std::min(m, p);
  for (int32_t l = 0; l < steps; ++l) {
    if (pivot && l >= ni && l < p - nf) {
      int32_t best = l;
      for (int32_t j = l + 1; j < p - nf; ++j)
        if (rdiag[j] > rdiag[best]) best = j;
      if (best != l) {
        a.swapColumns(l, best);
        std::swap(jpvt[l], jpvt[best]);
        std::swap(rdiag[l], rdiag[best]);
        std::swap(hvec[l], hvec[best]);
      }
    }
    double nrm = 0.0;
    for (;;) {
      nrm = a.norm(l, l);
      rdiag[l] = 0.0;
      if (pivot) hvec[l] = 0.0;
      // moved counts the columns already sent to the end. Once it reaches the p - l - 1 places
      // behind l, those columns were all found small, and more rotations would only cycle through
      // them.
      if (nrm > tol || !pivot || moved >= p - l - 1) break;
      a.rotateToEnd(l);
      rotateToEnd(jpvt, l, p);
      rotateToEnd(rdiag, l, p);
      rotateToEnd(hvec, l, p);
      ++moved;
    }
    if (nrm <= tol) {
      ++zeros;
      a.at(l, l) = 0.0;
      continue;
    }
    // nu takes the sign of the diagonal element, so the scaled element is not negative and adding
    // 1 cannot cancel. The column (3, 4) has nu = 5, gives the vector (1.6, 0.8) and leaves -5 as
    // R's diagonal.
    const double nu = a.at(l, l) >= 0.0 ? nrm : -nrm;
    for (int32_t i = l; i < m; ++i) a.at(i, l) /= nu;
    a.at(l, l) += 1.0;
    rdiag[l] = -nu;
    if (pivot) hvec[l] = -a.at(l, l);
    const double ull = a.at(l, l);
    for (int32_t j = l + 1; j < p; ++j) {
      double sum = 0.0;
      for (int32_t i = l; i < m; ++i) sum += a.at(i, l) * a.at(i, j);
      const double t = -sum / ull;
      for (int32_t i = l; i < m; ++i) a.at(i, j) += t * a.at(i, l);
      if (!pivot || rdiag[j] == 0.0 || l + 1 >= m) continue;
      // The norm below row l follows from the old one without a new pass: with norm 5 and 3 in row
      // l, r = 0.6 and 4 remains. An element as large as the kept norm would leave nothing usable,
      // so the norm is then computed afresh.
      if (std::fabs(a.at(l, j)) >= std::fabs(rdiag[j])) {
        rdiag[j] = a.norm(l + 1, j);
        hvec[j] = rdiag[j];
      } else {
        const double r = a.at(l, j) / rdiag[j];
        rdiag[j] *= std::sqrt(std::fmax(0.0, 1.0 - r * r));
      }
    }
    for (int32_t k = 0; Y != nullptr && k < ny; ++k) {
      double sum = 0.0;
      for (int32_t i = l; i < m; ++i) sum += a.at(i, l) * Y[static_cast<int64_t>(i) * ldy + k];
      const double t = -sum / ull;
      for (int32_t i = l; i < m; ++i) Y[static_cast<int64_t>(i) * ldy + k] += t * a.at(i, l);
    }
  }
  return zeros;
}
