// The matrix library's linear-algebra functions, reached through CALL
// HKMATRIX__ (no offload rule names them). Each checks its counts, types
// and shapes before it touches an output, works on LAPACK with the
// floating-point environment held, and fails with a code the core turns
// into its message:
//   35 inverse        (A) -> (inverse of A)
//   36 solve          (A, B) -> (X with A X = B)
//   37 cholesky       (A) -> (U, upper, with A = U' U)
//   38 symmetric eigen (A) -> (values descending as a column, vectors as columns)
//   39 singular values (A) -> (s as a column [, U, V]) with A = U diag(s) V'
// Data is row-major; a row-major buffer read by LAPACK is the transpose.
#include <cfenv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <new>
#include <vector>

#include "platform/extensions/hkmatrix_lib.h"
#include "platform/kernel/fp_env_hold.h"
#include "protocol/rc.h"
#include "protocol/value.h"
#include "support/numeric/zblasthreads.h"

extern "C" {
void dgetrf_(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);
void dgetri_(const int* n, double* a, const int* lda, const int* ipiv, double* work,
             const int* lwork, int* info);
void dgetrs_(const char* trans, const int* n, const int* nrhs, const double* a, const int* lda,
             const int* ipiv, double* b, const int* ldb, int* info, size_t transLen);
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info, size_t uploLen);
void dsyev_(const char* jobz, const char* uplo, const int* n, double* a, const int* lda, double* w,
            double* work, const int* lwork, int* info, size_t jobzLen, size_t uploLen);
void dgesvd_(const char* jobu, const char* jobvt, const int* m, const int* n, double* a,
             const int* lda, double* s, double* u, const int* ldu, double* vt, const int* ldvt,
             double* work, const int* lwork, int* info, size_t jobuLen, size_t jobvtLen);
}

namespace {

constexpr double kSymmetryFactor = 1.053671212772351e-08;

int32_t fail(HkmRun& run, int32_t code) {
  run.errorCode = code;
  return 1;
}

size_t count(int32_t rows, int32_t cols) { return static_cast<size_t>(rows) * static_cast<size_t>(cols); }

// A numeric input with values; missing values are a domain error, which
// the core reports as missing values in the operands.
int32_t checkInput(HkmRun& run, const HkmValue* v, bool square) {
  if (v == nullptr || v->type != VT_NUMERIC || v->data == nullptr || v->rows < 1 || v->cols < 1) {
    return fail(run, RC_BADVALUE);
  }
  if (square && v->rows != v->cols) return fail(run, RC_NOTSQUARE);
  const auto* x = static_cast<const double*>(v->data);
  for (size_t i = 0; i < count(v->rows, v->cols); ++i) {
    if (!std::isfinite(x[i])) {
      run.errorKind = HKM_KIND_DOMAIN;
      return 1;
    }
  }
  return 0;
}

// Exactly nin inputs and between minOut and maxOut outputs, every output flagged.
int32_t checkCounts(HkmRun& run, int32_t nin, int32_t minOut, int32_t maxOut) {
  if (run.nin != nin || run.nout < minOut || run.nout > maxOut) return fail(run, RC_ARGRANGE);
  for (int32_t i = 0; i < run.nout; ++i) {
    if (run.out[i] == nullptr) return fail(run, RC_ARGRANGE);
  }
  return 0;
}

bool symmetric(const double* a, int32_t n) {
  double maxabs = 0.0;
  for (size_t i = 0; i < count(n, n); ++i) maxabs = std::fmax(maxabs, std::fabs(a[i]));
  for (int32_t i = 1; i < n; ++i) {
    for (int32_t j = 0; j < i; ++j) {
      if (std::fabs(a[count(i, n) + j] - a[count(j, n) + i]) > maxabs * kSymmetryFactor) return false;
    }
  }
  return true;
}

void transpose(double* to, const double* from, int32_t rows, int32_t cols) {
  for (int32_t i = 0; i < rows; ++i) {
    for (int32_t j = 0; j < cols; ++j) to[count(j, rows) + i] = from[count(i, cols) + j];
  }
}

bool finite(const std::vector<double>& v) {
  for (double x : v) {
    if (!std::isfinite(x)) return false;
  }
  return true;
}

// Copies a finished result into output k, with new storage when its shape changes.
int32_t store(HkmRun& run, int32_t k, const std::vector<double>& data, int32_t rows, int32_t cols) {
  double* out = hkmNumOutput(run, run.out[k], rows, cols);
  if (out == nullptr && count(rows, cols) != 0) return 1;
  if (!data.empty()) std::memcpy(out, data.data(), data.size() * sizeof(double));
  return 0;
}

// The LU factors of the transpose of the row-major A (n x n); false when singular.
bool factor(std::vector<double>& a, std::vector<int>& ipiv, int n) {
  int info = 0;
  dgetrf_(&n, &n, a.data(), &n, ipiv.data(), &info);
  return info == 0;
}

int32_t libInverse(HkmRun& run) {
  if (checkCounts(run, 1, 1, 1) != 0 || checkInput(run, run.in[0], true) != 0) return 1;
  int n = run.in[0]->rows;
  const auto* x = static_cast<const double*>(run.in[0]->data);
  std::vector<double> a(x, x + count(n, n));
  std::vector<int> ipiv(static_cast<size_t>(n));
  {
    HkFpEnvHold hold;
    ZBlasThreads threads(ZBLAS_LU, zblasluwork(n));
    if (!factor(a, ipiv, n)) return fail(run, RC_SINGULAR);
    int lwork = -1;
    int info = 0;
    double best = 0.0;
    dgetri_(&n, a.data(), &n, ipiv.data(), &best, &lwork, &info);
    std::vector<double> work(best > n ? static_cast<size_t>(best) : static_cast<size_t>(n));
    lwork = static_cast<int>(work.size());
    dgetri_(&n, a.data(), &n, ipiv.data(), work.data(), &lwork, &info);
    if (info != 0 || !finite(a)) return fail(run, RC_SINGULAR);
  }
  return store(run, 0, a, n, n);
}

int32_t libSolve(HkmRun& run) {
  if (checkCounts(run, 2, 1, 1) != 0 || checkInput(run, run.in[0], true) != 0 ||
      checkInput(run, run.in[1], false) != 0) {
    return 1;
  }
  int n = run.in[0]->rows;
  int m = run.in[1]->cols;
  if (run.in[1]->rows != n) return fail(run, RC_BADSHAPE);
  const auto* x = static_cast<const double*>(run.in[0]->data);
  std::vector<double> a(x, x + count(n, n));
  std::vector<int> ipiv(static_cast<size_t>(n));
  std::vector<double> b(count(n, m));
  transpose(b.data(), static_cast<const double*>(run.in[1]->data), n, m);
  {
    HkFpEnvHold hold;
    ZBlasThreads threads(ZBLAS_LU, zblasluwork(n));
    if (!factor(a, ipiv, n)) return fail(run, RC_SINGULAR);
    int info = 0;
    // The factors are those of A'; solving with their transpose solves A X = B.
    dgetrs_("T", &n, &m, a.data(), &n, ipiv.data(), b.data(), &n, &info, 1);
    if (info != 0 || !finite(b)) return fail(run, RC_SINGULAR);
  }
  std::vector<double> r(b.size());
  transpose(r.data(), b.data(), m, n);
  return store(run, 0, r, n, m);
}

int32_t libCholesky(HkmRun& run) {
  if (checkCounts(run, 1, 1, 1) != 0 || checkInput(run, run.in[0], true) != 0) return 1;
  int n = run.in[0]->rows;
  const auto* x = static_cast<const double*>(run.in[0]->data);
  if (!symmetric(x, n)) return fail(run, RC_BADVALUE);
  std::vector<double> a(x, x + count(n, n));
  {
    HkFpEnvHold hold;
    ZBlasThreads threads(ZBLAS_CHOLESKY, zblascholwork(n));
    int info = 0;
    // The lower factor L of the column-major view is U' row by row.
    dpotrf_("L", &n, a.data(), &n, &info, 1);
    if (info != 0) return fail(run, RC_SINGULAR);
  }
  for (int32_t i = 1; i < n; ++i) {
    for (int32_t j = 0; j < i; ++j) a[count(i, n) + j] = 0.0;
  }
  return store(run, 0, a, n, n);
}

int32_t libSymEigen(HkmRun& run) {
  if (checkCounts(run, 1, 1, 2) != 0 || checkInput(run, run.in[0], true) != 0) return 1;
  int n = run.in[0]->rows;
  const auto* x = static_cast<const double*>(run.in[0]->data);
  if (!symmetric(x, n)) return fail(run, RC_BADVALUE);
  std::vector<double> a(x, x + count(n, n));
  std::vector<double> w(static_cast<size_t>(n));
  {
    HkFpEnvHold hold;
    ZBlasThreads threads(ZBLAS_LU, zblasluwork(n));
    int lwork = -1;
    int info = 0;
    double best = 0.0;
    dsyev_("V", "L", &n, a.data(), &n, w.data(), &best, &lwork, &info, 1, 1);
    std::vector<double> work(best > 3 * n ? static_cast<size_t>(best) : 3 * static_cast<size_t>(n));
    lwork = static_cast<int>(work.size());
    dsyev_("V", "L", &n, a.data(), &n, w.data(), work.data(), &lwork, &info, 1, 1);
    if (info != 0) return fail(run, RC_BADVALUE);
  }
  // LAPACK gives ascending values and vector k in row k of the row-major
  // view: reversed, the vectors become the columns.
  std::vector<double> values(w.rbegin(), w.rend());
  std::vector<double> vectors(count(n, n));
  for (int32_t k = 0; k < n; ++k) {
    for (int32_t i = 0; i < n; ++i) vectors[count(i, n) + k] = a[count(n - 1 - k, n) + i];
  }
  if (store(run, 0, values, n, 1) != 0) return 1;
  return run.nout > 1 ? store(run, 1, vectors, n, n) : 0;
}

int32_t libSvd(HkmRun& run) {
  if (checkCounts(run, 1, 1, 3) != 0) return 1;
  if (run.nout == 2) return fail(run, RC_ARGRANGE);  // U and V come together
  if (checkInput(run, run.in[0], false) != 0) return 1;
  // The column-major view is A' (c x r) = P S Q': then A = Q S P'.
  int r = run.in[0]->rows;
  int c = run.in[0]->cols;
  int k = r < c ? r : c;
  const auto* x = static_cast<const double*>(run.in[0]->data);
  std::vector<double> a(x, x + count(r, c));
  std::vector<double> s(static_cast<size_t>(k));
  std::vector<double> p(count(c, k));
  std::vector<double> qt(count(k, r));
  const char* job = run.nout == 3 ? "S" : "N";
  {
    HkFpEnvHold hold;
    ZBlasThreads threads(ZBLAS_LU, zblasproductwork(r, c, k));
    int lwork = -1;
    int info = 0;
    double best = 0.0;
    int ldp = c;
    int ldqt = k;
    dgesvd_(job, job, &c, &r, a.data(), &c, s.data(), p.data(), &ldp, qt.data(), &ldqt, &best,
            &lwork, &info, 1, 1);
    std::vector<double> work(best > 5 * (r + c) ? static_cast<size_t>(best) : 5 * static_cast<size_t>(r + c));
    lwork = static_cast<int>(work.size());
    dgesvd_(job, job, &c, &r, a.data(), &c, s.data(), p.data(), &ldp, qt.data(), &ldqt,
            work.data(), &lwork, &info, 1, 1);
    if (info != 0) return fail(run, RC_BADVALUE);
  }
  if (store(run, 0, s, k, 1) != 0) return 1;
  if (run.nout < 3) return 0;
  // U = Q (r x k): Q' column-major (k x r) read row-major is Q. V = P (c x k).
  std::vector<double> v(count(c, k));
  transpose(v.data(), p.data(), k, c);
  if (store(run, 1, qt, r, k) != 0) return 1;
  return store(run, 2, v, c, k);
}

// Storage the library could not get is reported as refused.
template <HkmLibFn* Fn>
int32_t guarded(HkmRun& run) {
  try {
    return Fn(run);
  } catch (const std::bad_alloc&) {
    run.errorCode = HKM_CODE_REFUSED;
    return 1;
  }
}

constexpr HkmLibEntry kLinalgRows[] = {
    {35, "inverse", &guarded<libInverse>},
    {36, "solve", &guarded<libSolve>},
    {37, "cholesky", &guarded<libCholesky>},
    {38, "symmetric eigen", &guarded<libSymEigen>},
    {39, "singular values", &guarded<libSvd>},
};

}  // namespace

extern const HkmLibTable hkmLinalgTable = {kLinalgRows, std::size(kLinalgRows)};
