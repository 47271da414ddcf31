#include "nlp/hessian/zpackop.h"

namespace {

// sum a[k] x[k], k < len, in blocks of eight with two partial sums.
inline double dot(const double* a, const double* x, int64_t len) {
  double s0 = 0.0, s1 = 0.0;
  int64_t k = 0;
  if (len >= 16) {
    for (; k + 8 <= len; k += 8) {
      s0 += a[k] * x[k] + a[k + 1] * x[k + 1] + a[k + 2] * x[k + 2] + a[k + 3] * x[k + 3];
      s1 += a[k + 4] * x[k + 4] + a[k + 5] * x[k + 5] + a[k + 6] * x[k + 6] + a[k + 7] * x[k + 7];
    }
  }
  for (; k < len; ++k) s0 += a[k] * x[k];
  return s0 + s1;
}

// x[k] += t a[k], k < len.
inline void axpy(double* x, const double* a, double t, int64_t len) {
  for (int64_t k = 0; k < len; ++k) x[k] += t * a[k];
}

struct Tri {
  const double* A;
  int64_t lda;
  bool packed;
  const double* D;
  double at(int64_t i, int64_t j) const { return packed ? A[i * (i + 1) / 2 + j] : A[i + j * lda]; }
  double diag(int64_t i) const { return D != nullptr ? D[i] : at(i, i); }
  // The contiguous row i (packed only).
  const double* row(int64_t i) const { return A + i * (i + 1) / 2; }
};

// y holds the input (already gathered); solves L y' = y in place.
int32_t solveLower(const Tri& t, int32_t n, double* y) {
  int32_t zeros = 0;
  for (int64_t i = 0; i < n; ++i) {
    double s = y[i];
    if (t.packed) {
      s -= dot(t.row(i), y, i);
    } else {
      for (int64_t k = 0; k < i; ++k) s -= t.at(i, k) * y[k];
    }
    const double d = t.diag(i);
    if (d == 0.0) {
      y[i] = 0.0;
      ++zeros;
    } else {
      y[i] = s / d;
    }
  }
  return zeros;
}

// Solves L' z = y in place, by columns of L' (rows of the packed array).
int32_t solveUpper(const Tri& t, int32_t n, double* y) {
  int32_t zeros = 0;
  if (t.packed) {
    for (int64_t i = n - 1; i >= 0; --i) {
      const double d = t.diag(i);
      double zi = 0.0;
      if (d == 0.0) {
        ++zeros;
      } else {
        zi = y[i] / d;
      }
      y[i] = zi;
      if (zi != 0.0) axpy(y, t.row(i), -zi, i);
    }
    return zeros;
  }
  for (int64_t i = n - 1; i >= 0; --i) {
    double s = y[i];
    for (int64_t k = i + 1; k < n; ++k) s -= t.at(k, i) * y[k];
    const double d = t.diag(i);
    if (d == 0.0) {
      y[i] = 0.0;
      ++zeros;
    } else {
      y[i] = s / d;
    }
  }
  return zeros;
}

// y = L y in place, from the last row up.
void mulLower(const Tri& t, int32_t n, double* y) {
  for (int64_t i = n - 1; i >= 0; --i) {
    double s = t.diag(i) * y[i];
    if (t.packed) {
      s += dot(t.row(i), y, i);
    } else {
      for (int64_t k = 0; k < i; ++k) s += t.at(i, k) * y[k];
    }
    y[i] = s;
  }
}

// y = L' y in place: row k of L adds y_k into the earlier components,
// which already hold their sums over rows before k.
void mulUpper(const Tri& t, int32_t n, double* y) {
  if (t.packed) {
    for (int64_t k = 0; k < n; ++k) {
      const double v = y[k];
      if (v != 0.0) axpy(y, t.row(k), v, k);
      y[k] = t.diag(k) * v;
    }
    return;
  }
  for (int64_t i = 0; i < n; ++i) {
    double s = t.diag(i) * y[i];
    for (int64_t k = i + 1; k < n; ++k) s += t.at(k, i) * y[k];
    y[i] = s;
  }
}

}  // namespace

int32_t znlppackop(int32_t op, int32_t n, int32_t m, int32_t lda, int32_t ldb, int32_t ldx, const int32_t* perm,
                   const double* A, const double* B, double* X, const double* D, double* work) {
  if (op < 1 || op > 18 || op == 9 || op == 10) return -1;
  const bool product = op > 10;
  const int32_t base = product ? op - 10 : op;
  const bool packed = base > 4;
  const int32_t k = packed ? base - 4 : base;
  const bool upper = k == 1 || k == 3;  // L'
  const bool rows = k <= 2;
  if (upper && perm != nullptr && work == nullptr) return -1;
  if (m < 1 || n < 1) return 0;
  const Tri t{A, lda, packed, D};
  int64_t zeros = 0;
  for (int64_t j = 0; j < m; ++j) {
    const auto bAt = [&](int64_t i) { return rows ? B[j + i * ldb] : B[i + j * ldb]; };
    double* x = X + j * static_cast<int64_t>(ldx);
    if (upper) {
      // Built in x, or in work when it must be scattered afterwards.
      double* z = perm != nullptr ? work : x;
      for (int64_t i = 0; i < n; ++i) z[i] = bAt(i);
      if (product) {
        mulUpper(t, n, z);
      } else {
        zeros += solveUpper(t, n, z);
      }
      if (perm != nullptr)
        for (int64_t i = 0; i < n; ++i) x[perm[i]] = z[i];
    } else {
      if (perm != nullptr) {
        for (int64_t i = 0; i < n; ++i) x[i] = bAt(perm[i]);
      } else {
        for (int64_t i = 0; i < n; ++i) x[i] = bAt(i);
      }
      if (product) {
        mulLower(t, n, x);
      } else {
        zeros += solveLower(t, n, x);
      }
    }
  }
  return product ? 0 : static_cast<int32_t>(zeros / m);
}
