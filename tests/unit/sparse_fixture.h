// Sparse symmetric test matrices in the row storage of the sparse kernels
// (diagonal first, strict lower triangle by rows), their factor set-up, and
// dense views for comparison with LAPACK.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "nlp/hessian/zspkernels.h"

extern "C" {
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info);
void dpotrs_(const char* uplo, const int* n, const int* nrhs, const double* a, const int* lda, double* b,
             const int* ldb, int* info);
}

namespace sptest {

struct SpMat {
  int32_t n = 0;
  std::vector<int32_t> idx;
  std::vector<double> val;
  // Dense symmetric n x n (row major) of the same matrix.
  std::vector<double> dense() const {
    std::vector<double> d(static_cast<size_t>(n) * n, 0.0);
    for (int32_t i = 0; i < n; ++i) {
      d[i * n + i] = val[i];
      for (int32_t p = idx[i]; p < idx[i + 1]; ++p) {
        d[i * n + idx[p]] += val[p];
        d[idx[p] * n + i] += val[p];
      }
    }
    return d;
  }
};

// Rows of (column, value) pairs below the diagonal and a diagonal.
inline SpMat fromRows(const std::vector<double>& diag, const std::vector<std::vector<std::pair<int32_t, double>>>& rows) {
  SpMat a;
  a.n = static_cast<int32_t>(diag.size());
  a.idx.assign(a.n + 1, 0);
  a.val.assign(diag.begin(), diag.end());
  a.val.push_back(0.0);
  a.idx[0] = a.n + 1;
  for (int32_t i = 0; i < a.n; ++i) {
    for (auto [c, v] : rows[i]) {
      a.idx.push_back(c);
      a.val.push_back(v);
    }
    a.idx[i + 1] = a.idx[i] + static_cast<int32_t>(rows[i].size());
  }
  return a;
}

// A random diagonally dominant (so positive definite) matrix, each lower
// position present with probability p; columns of a row in random order.
inline SpMat randomSpd(int32_t n, double p, uint32_t seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0), coin(0.0, 1.0);
  std::vector<std::vector<std::pair<int32_t, double>>> rows(n);
  std::vector<double> diag(n, 1.0);
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t j = 0; j < i; ++j) {
      if (coin(g) >= p) continue;
      const double v = u(g);
      rows[i].push_back({j, v});
      diag[i] += std::fabs(v);
      diag[j] += std::fabs(v);
    }
    std::shuffle(rows[i].begin(), rows[i].end(), g);
  }
  return fromRows(diag, rows);
}

// The 2-D Laplacian of an m x m grid (n = m^2).
inline SpMat laplacian(int32_t m) {
  const int32_t n = m * m;
  std::vector<std::vector<std::pair<int32_t, double>>> rows(n);
  std::vector<double> diag(n, 4.0);
  for (int32_t r = 0; r < m; ++r)
    for (int32_t c = 0; c < m; ++c) {
      const int32_t i = r * m + c;
      if (c > 0) rows[i].push_back({i - 1, -1.0});
      if (r > 0) rows[i].push_back({i - m, -1.0});
    }
  return fromRows(diag, rows);
}

// The ordering and the factor pattern, enlarging the room until it fits.
struct SpFactor {
  int32_t n = 0;
  std::vector<int32_t> varAt, posOf, lIdx;
  std::vector<double> lVal;
};

inline SpFactor setUp(const SpMat& a, const std::vector<int32_t>* order = nullptr) {
  SpFactor f;
  const int32_t n = a.n;
  f.n = n;
  f.varAt.assign(std::max(n, 1), 0);
  f.posOf.assign(std::max(n, 1), 0);
  if (order != nullptr) f.varAt = *order;
  int32_t cap = a.idx[n] + std::max(a.idx[n], 2 * n);
  for (;;) {
    std::vector<int32_t> len(std::max(n, 1)), head(std::max(n, 1)), node(cap), next(cap), pat(cap);
    int32_t size = cap;
    int32_t rc = znlpspmindeg(n, &size, a.idx.data(), f.varAt.data(), f.posOf.data(), len.data(), head.data(),
                              node.data(), next.data(), order != nullptr ? 1 : 0);
    if (rc == 0) {
      size = cap;
      rc = znlpsppattern(n, &size, f.varAt.data(), f.posOf.data(), len.data(), head.data(), node.data(),
                         next.data(), pat.data());
      if (rc == 0) {
        f.lIdx.assign(pat.begin(), pat.begin() + size);
        f.lVal.assign(size, 0.0);
        return f;
      }
    }
    cap += std::max(10, a.idx[n]);
  }
}

// P A P' (row major), element (posOf[i], posOf[j]) = a(i, j).
inline std::vector<double> permuted(const SpMat& a, const std::vector<int32_t>& posOf) {
  const int32_t n = a.n;
  std::vector<double> d = a.dense(), out(d.size());
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = 0; j < n; ++j) out[posOf[i] * n + posOf[j]] = d[i * n + j];
  return out;
}

// The dense lower factor (row major) of the sparse L; the diagonal from the
// stored reciprocals.
inline std::vector<double> denseL(const SpFactor& f) {
  const int32_t n = f.n;
  std::vector<double> l(static_cast<size_t>(n) * n, 0.0);
  for (int32_t k = 0; k < n; ++k) {
    l[k * n + k] = f.lVal[k] != 0.0 ? 1.0 / f.lVal[k] : 0.0;
    for (int32_t p = f.lIdx[k]; p < f.lIdx[k + 1]; ++p) l[k * n + f.lIdx[p]] = f.lVal[p];
  }
  return l;
}

// LAPACK's lower Cholesky factor of a dense symmetric (row major) matrix,
// returned row major with the upper part zero; info through *info.
inline std::vector<double> lapackL(std::vector<double> d, int32_t n, int* info) {
  // Row major lower = column major upper: ask for 'U' on the same array.
  dpotrf_("U", &n, d.data(), &n, info);
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = i + 1; j < n; ++j) d[i * n + j] = 0.0;
  return d;
}

inline double maxAbs(const std::vector<double>& v) {
  double m = 0.0;
  for (double x : v) m = std::max(m, std::fabs(x));
  return m;
}

}  // namespace sptest
