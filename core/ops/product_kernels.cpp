/*
 * Computes products of row-major arrays of doubles into buffers supplied by the caller, without
 * allocating or returning a status. The transposed products come in pairs: a general form fills
 * the whole result, while a symmetric form fills the lower triangle and then mirrors it. Those
 * four do not test for missing values; the two scaling kernels do, passing each element through
 * one shared rule.
 */
#include "core/ops/product_kernels.h"

#include "protocol/value.h"

namespace {

// Computed in int64_t, as an offset may exceed int32_t though both indices fit.
inline int64_t at(int64_t i, int64_t j, int64_t cols) { return i * cols + j; }

// Copies the elements below the diagonal of c (n x n) over their mirrors.
void mirrorLower(double* c, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t j = 0; j < i; ++j) c[at(j, i, n)] = c[at(i, j, n)];
  }
}

void zero(double* c, int64_t n) {
  for (int64_t i = 0; i < n; ++i) c[i] = 0.0;
}

// Under zeroMiss, 0 times a missing value is 0 whichever operand is the 0; two missing operands
// still give missing.
inline double scaled(double s, double x, double missing, bool zeroMiss) {
  bool ms = zismissing(s);
  bool mx = zismissing(x);
  if (!ms && !mx) return s * x;
  if (zeroMiss && ((ms && !mx && x == 0.0) || (mx && !ms && s == 0.0))) return 0.0;
  return missing;
}

}  // namespace

// Reads a and b row by row instead of down their columns, adding each row's share to all of c.
// Hence c must start at zero.
void qortransmulkernel(double* c, const double* a, const double* b, int32_t r, int32_t p,
                       int32_t q) {
  zero(c, static_cast<int64_t>(p) * q);
  for (int32_t k = 0; k < r; ++k) {
    const double* arow = a + at(k, 0, p);
    const double* brow = b + at(k, 0, q);
    for (int32_t i = 0; i < p; ++i) {
      double f = arow[i];
      double* crow = c + at(i, 0, q);
      for (int32_t j = 0; j < q; ++j) crow[j] += f * brow[j];
    }
  }
}

void qortransmulsymkernel(double* c, const double* a, int32_t r, int32_t p) {
  zero(c, static_cast<int64_t>(p) * p);
  for (int32_t k = 0; k < r; ++k) {
    const double* arow = a + at(k, 0, p);
    for (int32_t i = 0; i < p; ++i) {
      double f = arow[i];
      double* crow = c + at(i, 0, p);
      // Stops at the diagonal; the elements above it stay 0 until mirrorLower overwrites them.
      for (int32_t j = 0; j <= i; ++j) crow[j] += f * arow[j];
    }
  }
  mirrorLower(c, p);
}

// Both operands of each dot product are contiguous rows, so the sum is kept in s and c needs no
// clearing. Here k is the shared column count and q the summation index.
void qormultranskernel(double* c, const double* a, const double* b, int32_t m, int32_t n,
                       int32_t k) {
  for (int32_t i = 0; i < m; ++i) {
    const double* arow = a + at(i, 0, k);
    for (int32_t j = 0; j < n; ++j) {
      const double* brow = b + at(j, 0, k);
      double s = 0.0;
      for (int32_t q = 0; q < k; ++q) s += arow[q] * brow[q];
      c[at(i, j, n)] = s;
    }
  }
}

void qormultranssymkernel(double* c, const double* a, int32_t m, int32_t k) {
  for (int32_t i = 0; i < m; ++i) {
    const double* arow = a + at(i, 0, k);
    for (int32_t j = 0; j <= i; ++j) {
      const double* brow = a + at(j, 0, k);
      double s = 0.0;
      for (int32_t q = 0; q < k; ++q) s += arow[q] * brow[q];
      c[at(i, j, m)] = s;
    }
  }
  mirrorLower(c, m);
}

void qorscalekernel(double* out, double s, const double* m, int64_t count, double missing,
                    bool zeroMiss) {
  for (int64_t i = 0; i < count; ++i) out[i] = scaled(s, m[i], missing, zeroMiss);
}

void qorscaletransposedkernel(double* out, double s, const double* m, int32_t rows, int32_t cols,
                              double missing, bool zeroMiss) {
  for (int32_t i = 0; i < rows; ++i) {
    // The result has rows columns, hence the stride. With rows = 2 and cols = 3, m[2] goes to
    // out[4]. Since places are permuted, out must not overlap m.
    for (int32_t j = 0; j < cols; ++j) out[at(j, i, rows)] = scaled(s, m[at(i, j, cols)], missing, zeroMiss);
  }
}
