// Dense references for the packed and reduced-space kernels: packed <->
// dense conversion, products, random symmetric matrices and random
// orthonormal bases from LAPACK's QR.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

extern "C" {
// These routines follow Fortran conventions: arguments go by pointer and matrices are
// column-major. A symmetric matrix packed by rows of its lower triangle, as below, has the same
// layout as LAPACK's column-packed upper triangle, so it goes with uplo "U".
void dgeqrf_(const int* m, const int* n, double* a, const int* lda, double* tau, double* work, const int* lwork,
             int* info);
void dorgqr_(const int* m, const int* n, const int* k, double* a, const int* lda, const double* tau, double* work,
             const int* lwork, int* info);
void dtpsv_(const char* uplo, const char* trans, const char* diag, const int* n, const double* ap, double* x,
            const int* incx);
void dspmv_(const char* uplo, const int* n, const double* alpha, const double* ap, const double* x, const int* incx,
            const double* beta, double* y, const int* incy);
// Overwrites ap with the factors, which dsptrs_ then needs together with ipiv; keep a copy if the
// matrix is used again.
void dsptrf_(const char* uplo, const int* n, double* ap, int* ipiv, int* info);
void dsptrs_(const char* uplo, const int* n, const int* nrhs, const double* ap, const int* ipiv, double* b,
             const int* ldb, int* info);
// Overwrites both inputs: a with its LU factors and b with the solution.
void dgesv_(const int* n, const int* nrhs, double* a, const int* lda, int* ipiv, double* b, const int* ldb,
            int* info);
void dsyev_(const char* jobz, const char* uplo, const int* n, double* a, const int* lda, double* w, double* work,
            const int* lwork, int* info);
}

namespace nlpdense {

// Entries in the rows before row m of a packed lower triangle, so (i, j) with j <= i sits at
// tri(i) + j: (2, 1) is at 3 + 1 = 4.
inline int64_t tri(int64_t m) { return m * (m + 1) / 2; }

// Row-major dense matrix.
struct Mat {
  int64_t rows = 0, cols = 0;
  std::vector<double> v;
  Mat() = default;
  Mat(int64_t r, int64_t c) : rows(r), cols(c), v(static_cast<size_t>(r * c), 0.0) {}
  // Indices are not checked, so they must lie within rows and cols.
  double& operator()(int64_t i, int64_t j) { return v[static_cast<size_t>(i * cols + j)]; }
  double operator()(int64_t i, int64_t j) const { return v[static_cast<size_t>(i * cols + j)]; }
};

inline Mat unpack(const std::vector<double>& p, int64_t n) {
  Mat a(n, n);
  for (int64_t i = 0; i < n; ++i) {
    // Each stored entry is written to both mirror positions, which makes the result symmetric.
    for (int64_t j = 0; j <= i; ++j) a(i, j) = a(j, i) = p[static_cast<size_t>(tri(i) + j)];
  }
  return a;
}

// Reads only the lower triangle, so a must be square, and whatever lies above the diagonal is
// lost.
inline std::vector<double> pack(const Mat& a) {
  std::vector<double> p(static_cast<size_t>(tri(a.rows)));
  for (int64_t i = 0; i < a.rows; ++i) {
    for (int64_t j = 0; j <= i; ++j) p[static_cast<size_t>(tri(i) + j)] = a(i, j);
  }
  return p;
}

// Needs a.cols equal to b.rows. The sums build on the zeros the Mat constructor puts in c.
inline Mat mul(const Mat& a, const Mat& b) {
  Mat c(a.rows, b.cols);
  for (int64_t i = 0; i < a.rows; ++i) {
    for (int64_t k = 0; k < a.cols; ++k) {
      const double aik = a(i, k);
      for (int64_t j = 0; j < b.cols; ++j) c(i, j) += aik * b(k, j);
    }
  }
  return c;
}

inline Mat transpose(const Mat& a) {
  Mat t(a.cols, a.rows);
  for (int64_t i = 0; i < a.rows; ++i) {
    for (int64_t j = 0; j < a.cols; ++j) t(j, i) = a(i, j);
  }
  return t;
}

// The caller's generator advances with each draw, so a fixed seed repeats the data only if the
// calls keep their order.
inline std::vector<double> randomPacked(std::mt19937_64& rng, int64_t n) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> p(static_cast<size_t>(tri(n)));
  for (double& x : p) x = u(rng);
  return p;
}

inline std::vector<double> randomVec(std::mt19937_64& rng, int64_t n) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> x(static_cast<size_t>(n));
  for (double& e : x) e = u(rng);
  return x;
}

// A random n x n orthogonal matrix, row-major, from the QR factors of a
// random matrix.
inline Mat randomOrthonormal(std::mt19937_64& rng, int n) {
  std::normal_distribution<double> g;
  std::vector<double> a(static_cast<size_t>(n) * n), tau(static_cast<size_t>(n));
  for (double& x : a) x = g(rng);
  // A work length of -1 asks for the best size, which comes back in q without factoring anything.
  int info = 0, lwork = -1;
  double q = 0;
  dgeqrf_(&n, &n, a.data(), &n, tau.data(), &q, &lwork, &info);
  lwork = static_cast<int>(q);
  std::vector<double> work(static_cast<size_t>(lwork));
  dgeqrf_(&n, &n, a.data(), &n, tau.data(), work.data(), &lwork, &info);
  lwork = -1;
  // dgeqrf_ left Q as reflectors in a and tau; this step expands them into explicit columns, and
  // its workspace is queried anew because its need may differ.
  dorgqr_(&n, &n, &n, a.data(), &n, tau.data(), &q, &lwork, &info);
  lwork = static_cast<int>(q);
  work.resize(static_cast<size_t>(lwork));
  dorgqr_(&n, &n, &n, a.data(), &n, tau.data(), work.data(), &lwork, &info);
  Mat m(n, n);
  for (int i = 0; i < n; ++i) {
    // Entry (i, j) is at j * n + i in LAPACK's order: for n = 3, row 0, column 2 is read from
    // index 6.
    for (int j = 0; j < n; ++j) m(i, j) = a[static_cast<size_t>(j) * n + i];  // column-major
  }
  return m;
}

// Compares the first count entries, so both vectors need at least that many; a count of 0 gives 0.
inline double maxDiff(const std::vector<double>& a, const std::vector<double>& b, size_t count) {
  double d = 0;
  for (size_t i = 0; i < count; ++i) d = std::fmax(d, std::fabs(a[i] - b[i]));
  return d;
}

}  // namespace nlpdense
