// The stored-Hessian operations and the dense kernels beneath them: the
// triangular factor kernel against BLAS, the factorizations of every
// storage case against LAPACK and exact values, solves, products and the
// inverse, the packed factor updates and the small dense kernels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

#include "host/hkfpe.h"
#include "host/unwind.h"
#include "nlp/hessian/nlphessops.h"
#include "nlp/hessian/zpackop.h"
#include "nlp/hessian/zpackupd.h"
#include "nlp/hessian/zsmallkern.h"
#include "nlp/hessian/zspkernels.h"
#include "nlp/nlpstate.h"
#include "platform/kernel/components.h"
#include "refs/trrcond.h"
#include "sparse_fixture.h"
#include "raise_fixture.h"

extern "C" {
// The BLAS and LAPACK entry points are declared by hand in the Fortran manner: scalars go by
// pointer, and dense matrices are column-major. The packed calls below pass "U" although the tests
// hold lower triangles by rows. Element (2, 1) of such a triangle is at 2 * 3 / 2 + 1 = 4, which
// is also where U(1, 2) sits in an upper triangle packed by columns, so the same array serves both
// and the meaning of the transpose flag swaps.
void dtpsv_(const char* uplo, const char* trans, const char* diag, const int* n, const double* ap, double* x,
            const int* incx);
void dtpmv_(const char* uplo, const char* trans, const char* diag, const int* n, const double* ap, double* x,
            const int* incx);
void dtrsv_(const char* uplo, const char* trans, const char* diag, const int* n, const double* a, const int* lda,
            double* x, const int* incx);
void dtrmv_(const char* uplo, const char* trans, const char* diag, const int* n, const double* a, const int* lda,
            double* x, const int* incx);
void dpptrf_(const char* uplo, const int* n, double* ap, int* info);
void dpptri_(const char* uplo, const int* n, double* ap, int* info);
void dpstrf_(const char* uplo, const int* n, double* a, const int* lda, int* piv, int* rank, const double* tol,
             double* work, int* info);
void dpttrf_(const int* n, double* d, double* e, int* info);
void dpttrs_(const int* n, const int* nrhs, const double* d, const double* e, double* b, const int* ldb, int* info);
void dspmv_(const char* uplo, const int* n, const double* alpha, const double* ap, const double* x, const int* incx,
            const double* beta, double* y, const int* incy);
}

namespace {


// Adds nothing to its base. The tests keep their own NlpState, and the rotation test compares the
// `raised` record that is not declared here.
class HessOps : public RaiseRecordingTest {};

// The same seed gives the same values, so a failing case can be repeated. The vector has at least
// one element even for n = 0, which keeps data() and element 0 usable.
std::vector<double> rnd(int64_t n, uint32_t seed, double lo = -1.0, double hi = 1.0) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> u(lo, hi);
  std::vector<double> v(std::max<int64_t>(n, 1));
  for (auto& x : v) x = u(g);
  return v;
}

// Largest absolute difference over the first n elements; the vectors may be longer. It is not
// relative, so callers scale the bound they compare it with, for instance by n or by the size of
// the wanted values. With n = 0 the result is 0.0.
double maxDiff(const std::vector<double>& a, const std::vector<double>& b, int64_t n) {
  double m = 0.0;
  for (int64_t i = 0; i < n; ++i) m = std::max(m, std::fabs(a[i] - b[i]));
  return m;
}

// Turns a step abort into a number that can be compared: the end code of the HkStepAbort, or 0
// when f returns normally. Another kind of exception passes through and fails the test.
template <typename F>
int32_t abortCode(F f) {
  try {
    f();
  } catch (const HkStepAbort& e) {
    return e.endCode();
  }
  return 0;
}

// ---- the triangular factor kernel -------------------------------------------------

TEST_F(HessOps, PackOpMatchesBlasForEveryCode) {
  const int one = 1;
  for (int n : {1, 7, 8, 9, 64, 300}) {
    // Widened before the multiplication, so that the product is formed in 64 bits.
    const int64_t np = static_cast<int64_t>(n) * (n + 1) / 2;
    // A well-conditioned lower factor, packed by rows and dense (lda n+3).
    std::vector<double> packed = rnd(np, n), dense(static_cast<size_t>(n + 3) * n, 99.0);
    // The three extra rows of the dense array and its upper triangle keep the fill value 99.0. A
    // kernel that strayed outside the lower triangle, or mixed up n and lda, would pull 99 into
    // its sums and miss the reference.
    const int lda = n + 3;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) {
        double& e = packed[i * (i + 1) / 2 + j];
        // Keeps the solves well behaved up to n = 300. Diagonal elements lie from 1 to 2, while
        // the others are at most 1/n in size, so the off-diagonal part of a row adds up to less
        // than 1 and the solution cannot grow out of hand.
        e = i == j ? 1.0 + std::fabs(e) : e / n;
        dense[i + j * lda] = e;
      }
    std::vector<double> D = rnd(n, 7, 1.0, 2.0);
    std::vector<int32_t> perm(n);
    std::iota(perm.begin(), perm.end(), 0);
    std::shuffle(perm.begin(), perm.end(), std::mt19937(n));
    for (int op : {1, 2, 3, 4, 5, 6, 7, 8, 11, 12, 13, 14, 15, 16, 17, 18}) {
      // Decodes the operation number. Codes above 10 are products and the rest solves; after
      // taking off the 10, values above 4 mean packed storage, and k from 1 to 4 remains. For
      // example 17 gives 7, so packed, k = 3: L' applied to right-hand sides held as columns. Code
      // 12 gives 2: dense, k = 2, L applied to right-hand sides held as rows.
      const bool product = op > 10, isPacked = (op - (product ? 10 : 0)) > 4;
      const int k = (op - (product ? 10 : 0)) - (isPacked ? 4 : 0);
      const bool upper = k == 1 || k == 3, rows = k <= 2;
      for (int variant = 0; variant < 4; ++variant) {
        // Bit 0 of the variant adds the permutation and bit 1 the separate diagonal, so the four
        // variants cover neither, one of them, and both together.
        const bool withPerm = variant & 1, withD = variant & 2;
        SCOPED_TRACE("n " + std::to_string(n) + " op " + std::to_string(op) + " variant " + std::to_string(variant));
        // Reference triangle (diagonal replaced by D when given).
        std::vector<double> ap = packed, ad = dense;
        // The kernel receives D beside the unchanged factor, while the reference has D written
        // over its diagonal. Agreement therefore shows that D replaces the stored diagonal instead
        // of multiplying it. The packed diagonal of row i is at i * (i + 3) / 2, for example 5 for
        // i = 2.
        if (withD)
          for (int i = 0; i < n; ++i) {
            ap[i * (i + 3) / 2] = D[i];
            ad[i + i * lda] = D[i];
          }
        // The three leading dimensions are larger than needed and differ from each other, so a
        // mix-up shows. Row codes read right-hand side j from B[j + i * ldb], column codes from
        // B[i + j * ldb]; X is stored by columns in both cases.
        const int m = 2, ldb = rows ? m + 3 : n + 2, ldx = n + 1;
        std::vector<double> B = rnd(static_cast<int64_t>(ldb) * (rows ? n : m), op + 100 * n);
        std::vector<double> X(static_cast<size_t>(ldx) * m, 0.0), work(n);
        const int32_t rc = znlppackop(op, n, m, lda, ldb, ldx, withPerm ? perm.data() : nullptr,
                                      isPacked ? packed.data() : dense.data(), B.data(), X.data(),
                                      withD ? D.data() : nullptr, work.data());
        EXPECT_EQ(rc, 0);
        for (int j = 0; j < m; ++j) {
          std::vector<double> b(n), ref(n);
          for (int i = 0; i < n; ++i) b[i] = rows ? B[j + i * ldb] : B[i + j * ldb];
          // The permutation acts on different sides for the two triangles. Codes with L gather b
          // through perm before the operation, and codes with L' scatter the result through perm
          // after it. An L solve followed by an L' solve thus takes a vector in the caller's order
          // and gives the answer back in that order.
          if (!upper && withPerm) {
            for (int i = 0; i < n; ++i) ref[i] = b[perm[i]];
          } else {
            ref = b;
          }
          // L is BLAS's packed upper U = L' and its dense lower L.
          const char* trans = upper ? "N" : "T";
          const char* dtrans = upper ? "T" : "N";
          if (isPacked) {
            if (product) {
              dtpmv_("U", trans, "N", &n, ap.data(), ref.data(), &one);
            } else {
              dtpsv_("U", trans, "N", &n, ap.data(), ref.data(), &one);
            }
          } else if (product) {
            dtrmv_("L", dtrans, "N", &n, ad.data(), &lda, ref.data(), &one);
          } else {
            dtrsv_("L", dtrans, "N", &n, ad.data(), &lda, ref.data(), &one);
          }
          std::vector<double> want = ref;
          if (upper && withPerm)
            for (int i = 0; i < n; ++i) want[perm[i]] = ref[i];
          std::vector<double> got(X.begin() + j * ldx, X.begin() + j * ldx + n);
          // The bound grows with the largest wanted value, since the products and solves yield
          // results of differing size.
          EXPECT_LE(maxDiff(got, want, n), 1e-12 * (1.0 + sptest::maxAbs(want)));
        }
        // In place (column codes, or one right-hand side of a row code).
        if (!withPerm) {
          // With one right-hand side and ldb 1 a row code sees a contiguous vector, which is what
          // lets input and output share storage. The separate result has to be computed first
          // because the second call overwrites v. The two are compared exactly, so sharing the
          // storage may not change even the last bit.
          std::vector<double> v = rnd(n, op), sep(n);
          znlppackop(op, n, 1, lda, rows ? 1 : n, n, nullptr, isPacked ? packed.data() : dense.data(), v.data(),
                     sep.data(), withD ? D.data() : nullptr, nullptr);
          znlppackop(op, n, 1, lda, rows ? 1 : n, n, nullptr, isPacked ? packed.data() : dense.data(), v.data(),
                     v.data(), withD ? D.data() : nullptr, nullptr);
          EXPECT_EQ(v, sep);
        }
      }
    }
  }
}

TEST_F(HessOps, PackOpSmallValuesCodesAndZeroPivots) {
  // The rows are (2), (1, 3) and (4, 5, 6). Code 8 solves L x = (1, 2, 3): x0 = 1/2, x1 = (2 -
  // 0.5) / 3 = 0.5, x2 = (3 - 2 - 2.5) / 6 = -0.25. Code 7 does the same with L' from the last
  // component back. Codes 18 and 17 multiply by L and L'; the last component of L b is 4 + 10 + 18
  // = 32.
  const double L[6] = {2, 1, 3, 4, 5, 6};
  struct Row {
    int op;
    std::vector<double> x;
  };
  const Row rows[] = {{8, {0.5, 0.5, -0.25}}, {7, {-5.0 / 12, -1.0 / 6, 0.5}}, {18, {2, 7, 32}}, {17, {16, 21, 18}}};
  for (const Row& r : rows) {
    std::vector<double> b = {1, 2, 3};
    EXPECT_EQ(znlppackop(r.op, 3, 1, 0, 3, 3, nullptr, L, b.data(), b.data(), nullptr, nullptr), 0);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(b[i], r.x[i], 1e-15) << r.op;
  }
  std::vector<double> x = {7, 7, 7};
  // These numbers lie just outside or between the two ranges 1 to 8 and 11 to 18. They must give
  // -1 and leave the output as it was, which the sevens show.
  for (int op : {0, 9, 10, 19}) {
    std::vector<double> b = {1, 2, 3};
    EXPECT_EQ(znlppackop(op, 3, 1, 3, 3, 3, nullptr, L, b.data(), x.data(), nullptr, nullptr), -1);
    EXPECT_EQ(x, (std::vector<double>{7, 7, 7}));
  }
  const double one = 1.0;
  // An order of 0 or no right-hand sides is a valid request with nothing to do, and returns 0
  // rather than the -1 of an unknown code.
  EXPECT_EQ(znlppackop(8, 0, 1, 1, 1, 1, nullptr, &one, &one, x.data(), nullptr, nullptr), 0);
  EXPECT_EQ(znlppackop(8, 3, 0, 1, 1, 1, nullptr, L, L, x.data(), nullptr, nullptr), 0);
  // A zero diagonal of D: each solve returns 2, components 1 and 3 zero.
  const double L4[10] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, D[4] = {2, 0, 3, 0};
  for (int op : {1, 2, 3, 4, 5, 6, 7, 8}) {
    // Twelve values fit both layouts, three right-hand sides of length 4 as rows (codes 1, 2, 5,
    // 6, ldb 3) or as columns (ldb 4). The expected status stays 2 although three systems are
    // solved, so it does not add up over the right-hand sides.
    std::vector<double> b = rnd(12, op), X(12), work(4);
    // The dense codes read the same ten values with lda 1 (only the
    // lower triangle, all ones, is read).
    EXPECT_EQ(znlppackop(op, 4, 3, 1, op % 4 == 1 || op % 4 == 2 ? 3 : 4, 4, nullptr, L4, b.data(), X.data(), D,
                         work.data()),
              2)
        << op;
    for (int j = 0; j < 3; ++j) {
      EXPECT_EQ(X[1 + 4 * j], 0.0);
      EXPECT_EQ(X[3 + 4 * j], 0.0);
    }
  }
  // Code 8 with perm (2, 0, 1) solves L x = (b2, b0, b1); code 7 scatters.
  const int32_t p[3] = {2, 0, 1};
  // Gathering (2, 3, 1) through (2, 0, 1) gives (1, 2, 3), the system solved by hand above, so the
  // same numbers come back. The code 7 call below starts from (1, 2, 3) and puts solution
  // component i at place p[i]: -5/12 goes to c[2], -1/6 to c[0] and 0.5 to c[1]. It works in
  // place, with a work array supplied.
  std::vector<double> b = {2, 3, 1}, out(3), work(3);
  znlppackop(8, 3, 1, 3, 3, 3, p, L, b.data(), out.data(), nullptr, nullptr);
  EXPECT_NEAR(out[0], 0.5, 1e-15);
  EXPECT_NEAR(out[2], -0.25, 1e-15);
  std::vector<double> c = {1, 2, 3};
  znlppackop(7, 3, 1, 3, 3, 3, p, L, c.data(), c.data(), nullptr, work.data());
  EXPECT_NEAR(c[2], -5.0 / 12, 1e-15);
  EXPECT_NEAR(c[0], -1.0 / 6, 1e-15);
  EXPECT_NEAR(c[1], 0.5, 1e-15);
}

// ---- factorizations ---------------------------------------------------------------------

// A random symmetric positive definite packed matrix.
std::vector<double> spd(int n, uint32_t seed) {
  // Off-diagonal elements are at most 1 in size, and a row of the full matrix has n - 1 of them.
  // Raising the diagonal to at least n + 1 makes the matrix strictly diagonally dominant, and with
  // a positive diagonal that means positive definite.
  std::vector<double> h = rnd(static_cast<int64_t>(n) * (n + 1) / 2, seed);
  for (int i = 0; i < n; ++i) h[i * (i + 3) / 2] = n + 1.0 + std::fabs(h[i * (i + 3) / 2]);
  return h;
}

// Mirrors the packed triangle into a full matrix. Because the result is symmetric, it reads the
// same by rows and by columns and can go to LAPACK without a transpose.
std::vector<double> denseOf(const std::vector<double>& h, int n) {
  std::vector<double> d(static_cast<size_t>(n) * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) d[i * n + j] = d[j * n + i] = h[i * (i + 1) / 2 + j];
  return d;
}

TEST_F(HessOps, FactorCasesAgainstLapack) {
  NlpState s{};
  for (int n : {1, 5, 40}) {
    SCOPED_TRACE(n);
    std::vector<double> h = spd(n, n);
    // Case 2 against dpptrf: our packed lower by rows is LAPACK's packed upper.
    std::vector<double> f(h.size()), ref = h;
    // The input h and the output f are separate here, because h is needed again for the other two
    // cases.
    double logDet = 0;
    int info = 0;
    ASSERT_EQ(znlphessfactor(&s, HCASE_CHOL, n, 1e-8, &logDet, h.data(), f.data()), 0);
    dpptrf_("U", &n, ref.data(), &info);
    ASSERT_EQ(info, 0);
    EXPECT_LE(maxDiff(f, ref, static_cast<int64_t>(h.size())), 1e-12 * n);
    double want = 0;
    // The determinant of H is the square of the product of the Cholesky diagonal, hence the factor
    // 2 before the logarithm.
    for (int i = 0; i < n; ++i) want += 2 * std::log(ref[i * (i + 3) / 2]);
    EXPECT_NEAR(logDet, want, 1e-10 * n);
    // Case 1 in place: L(i,j) D(j)^1/2 is the Cholesky factor.
    std::vector<double> ldl = h;
    double ld1 = 0;
    ASSERT_EQ(znlphessfactor(&s, HCASE_LDL, n, 1e-8, &ld1, ldl.data(), ldl.data()), 0);
    EXPECT_NEAR(ld1, want, 1e-10 * n);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) {
        // Case 1 keeps D on the diagonal and a unit lower L below it. Multiplying column j by the
        // root of D(j) turns that into the Cholesky factor, which makes it comparable with the
        // LAPACK result.
        const double dj = ldl[j * (j + 3) / 2];
        const double l = i == j ? std::sqrt(dj) : ldl[i * (i + 1) / 2 + j] * std::sqrt(dj);
        EXPECT_NEAR(l, ref[i * (i + 1) / 2 + j], 1e-12 * n);
      }
    // Case 4 against dpstrf's pivot order (largest remaining diagonal).
    std::vector<int32_t> perm(n, -5);
    // The pivot order is returned through the state, not through an argument. The fill of -5 is no
    // valid index, so an entry left unwritten would not match.
    s.hessPerm = perm.data();
    std::vector<double> p4 = h;
    double ld4 = 0;
    ASSERT_EQ(znlphessfactor(&s, HCASE_CHOL_PIVOT, n, 1e-8, &ld4, p4.data(), nullptr), 0);
    std::vector<double> a = denseOf(h, n), work(2 * n);
    std::vector<int> piv(n);
    int rank = 0;
    // A negative tolerance makes dpstrf use its own default. The matrix is well away from
    // singular, so the factorization runs to full rank and the complete pivot order can be
    // compared.
    const double tol = -1.0;
    dpstrf_("L", &n, a.data(), &n, piv.data(), &rank, &tol, work.data(), &info);
    // LAPACK counts pivots from 1 and hessPerm from 0.
    for (int i = 0; i < n; ++i) EXPECT_EQ(perm[i], piv[i] - 1);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) EXPECT_NEAR(p4[i * (i + 1) / 2 + j], a[i + j * n], 1e-12 * n);
    EXPECT_NEAR(ld4, want, 1e-10 * n);
    // The vector behind the pointer ends with this pass of the loop while s lives on, so the
    // pointer is cleared before it can dangle.
    s.hessPerm = nullptr;
  }
}

// The row Cholesky as its definition adds it: each element from one dot
// product of the rows, summed from 0.0 in increasing order.
int32_t cholRowsPlain(int n, double tol, double* L, double* logDet) {
  auto at = [](int64_t i, int64_t j) { return i * (i + 1) / 2 + j; };
  auto dot = [](const double* a, const double* b, int64_t len) {
    double s = 0.0;
    for (int64_t k = 0; k < len; ++k) s += a[k] * b[k];
    return s;
  };
  double sum = 0.0;
  for (int64_t i = 0; i < n; ++i) {
    double* ri = L + at(i, 0);
    // The columns go in increasing order because element j needs elements 0 to j - 1 of the same
    // row in final form, and row j complete. Floating-point addition is not associative, so the
    // order of the sum inside dot() is part of the reference.
    for (int64_t j = 0; j < i; ++j) ri[j] = (ri[j] - dot(ri, L + at(j, 0), j)) / L[at(j, j)];
    const double h = ri[i], t = dot(ri, ri, i), d = h - t;
    // The pivot has to exceed both the absolute tolerance and a threshold relative to the larger
    // of the original diagonal h and the sum t taken from it. The second test catches a difference
    // that consists mostly of rounding, even where tol is tiny.
    if (d <= std::max(tol, 1.110223024625157e-13 * std::max(h, t))) {
      // A failed pivot is stored as the smaller of d and -2 tol, so the slot ends up negative for
      // a positive tol. Return is immediate: the rows after i keep their input values, and the
      // result is the row number counted from 1.
      ri[i] = d < -2.0 * tol ? d : -2.0 * tol;
      *logDet = -708.3964185;
      return static_cast<int32_t>(i + 1);
    }
    ri[i] = std::sqrt(d);
    sum += std::log(d);
  }
  *logDet = sum;
  return 0;
}

TEST_F(HessOps, CholeskyGivesTheRowDotValuesBitForBit) {
  NlpState s{};
  // Orders around the groups of four elements the kernel forms at once,
  // and a matrix whose pivot fails at place 10 of 23 (rows after it stay).
  for (int n : {1, 2, 3, 4, 5, 7, 8, 9, 13, 40, 101, 23}) {
    std::vector<double> h = spd(n, 100 + n);
    // Slot 65 is the diagonal of row 10, as 10 * 13 / 2 = 65. The squares subtracted from -1 can
    // only lower it, so this pivot fails and the status is 11.
    if (n == 23) h[10 * 13 / 2] = -1.0;
    // The two logarithms start at different values, so their later equality requires the kernel to
    // have set its own. The nines in f do the same for the array: after the failure at n = 23 the
    // untouched rows must still have been copied from h.
    std::vector<double> f(h.size(), 9.0), want = h;
    double logDet = 1.0, wantLog = 2.0;
    const int32_t rc = znlphessfactor(&s, HCASE_CHOL, n, 1e-8, &logDet, h.data(), f.data());
    EXPECT_EQ(rc, cholRowsPlain(n, 1e-8, want.data(), &wantLog)) << n;
    EXPECT_EQ(rc, n == 23 ? 11 : 0) << n;
    // The whole array is compared as bytes, which also tells 0.0 from -0.0 where an ordinary
    // comparison would not.
    EXPECT_EQ(std::memcmp(f.data(), want.data(), 8 * f.size()), 0) << n;
    EXPECT_EQ(logDet, wantLog) << n;
  }
}

TEST_F(HessOps, FactorEdgeCases) {
  NlpState s{};
  double logDet = 5;
  {
    // For [4 2; 2 5] the first root is 2, the element below it 2 / 2 = 1, and the second pivot 5 -
    // 1 = 4 with root 2. The pivots 4 and 4 give the logarithm of 16. The LDL' form of the same
    // matrix is D = (4, 4) with the multiplier 2 / 4 = 0.5.
    std::vector<double> h = {4, 2, 5}, f(3);
    EXPECT_EQ(znlphessfactor(&s, HCASE_CHOL, 2, 1e-8, &logDet, h.data(), f.data()), 0);
    EXPECT_EQ(f, (std::vector<double>{2, 1, 2}));
    EXPECT_NEAR(logDet, std::log(16.0), 1e-15);
    std::vector<double> l = h;
    EXPECT_EQ(znlphessfactor(&s, HCASE_LDL, 2, 1e-8, &logDet, l.data(), l.data()), 0);
    EXPECT_EQ(l, (std::vector<double>{4, 0.5, 4}));
  }
  {
    // A failed pivot: min(d, -2 tol); tol 0 is taken as 2.2250738585072014e-306.
    std::vector<double> h = {1, 1, 1}, f(3);
    // The second pivot is 1 - 1 = 0, which is not above the tolerance. The smaller of 0 and -2e-8
    // is stored, and the status 2 names the second row.
    EXPECT_EQ(znlphessfactor(&s, HCASE_CHOL, 2, 1e-8, &logDet, h.data(), f.data()), 2);
    EXPECT_EQ(f[2], -2e-8);
    EXPECT_EQ(logDet, -708.3964185);
    EXPECT_EQ(znlphessfactor(&s, HCASE_CHOL, 2, 0.0, &logDet, h.data(), f.data()), 2);
    EXPECT_EQ(f[2], -2 * 2.2250738585072014e-306);
  }
  {
    // Positive but below the relative threshold: refused by case 2,
    // accepted by case 4 with its absolute test.
    std::vector<double> h = {1, 1, 1 + 1e-14}, f(3);
    // The remaining pivot is about 1e-14. That is far above the 1e-300 asked for but below the
    // relative threshold of about 1.1e-13. The pivoted call also runs with no hessPerm set, so the
    // array is optional there.
    EXPECT_EQ(znlphessfactor(&s, HCASE_CHOL, 2, 1e-300, &logDet, h.data(), f.data()), 2);
    EXPECT_EQ(znlphessfactor(&s, HCASE_CHOL_PIVOT, 2, 1e-300, &logDet, h.data(), nullptr), 0);
  }
  {
    std::vector<int32_t> perm(3);
    s.hessPerm = perm.data();
    // The diagonal is (1, 3, 3). The first of the two equal threes is taken, giving the order (1,
    // 0, 2); then the other three changes places with the 1, giving (1, 2, 0). Ties therefore go
    // to the lower place, and a kernel choosing otherwise would return another order.
    std::vector<double> h = {1, 0, 3, 0, 0, 3};
    EXPECT_EQ(znlphessfactor(&s, HCASE_CHOL_PIVOT, 3, 1e-8, &logDet, h.data(), nullptr), 0);
    EXPECT_EQ(perm, (std::vector<int32_t>{1, 2, 0}));
    EXPECT_DOUBLE_EQ(h[0], std::sqrt(3.0));
    EXPECT_DOUBLE_EQ(h[2], std::sqrt(3.0));
    EXPECT_DOUBLE_EQ(h[5], 1.0);
    EXPECT_NEAR(logDet, std::log(9.0), 1e-15);
    std::vector<double> d = {1, 9, 4}, f(3);
    // The same exchange rule on a bare diagonal: 9 comes first, then 4, then 1. The roots go to f,
    // and the input d is itself reordered, so a caller must not expect its old order afterwards.
    EXPECT_EQ(znlphessfactor(&s, HCASE_DIAG_PIVOT, 3, 1e-8, &logDet, d.data(), f.data()), 0);
    EXPECT_EQ(f, (std::vector<double>{3, 2, 1}));
    EXPECT_EQ(perm, (std::vector<int32_t>{1, 2, 0}));
    EXPECT_EQ(d, (std::vector<double>{9, 4, 1}));
    s.hessPerm = nullptr;
  }
  {
    std::vector<double> d = {1e-8, 4}, f(2);
    // A diagonal element equal to the tolerance is accepted in case 3, unlike a Cholesky pivot in
    // case 2, which has to be larger. The next two inputs fail at the first place: -1 is stored as
    // it is because it is below -2e-8, while 0 is replaced by -2e-8.
    EXPECT_EQ(znlphessfactor(&s, HCASE_DIAG, 2, 1e-8, &logDet, d.data(), f.data()), 0);
    EXPECT_EQ(f[0], 1e-4);
    d = {-1, 4};
    EXPECT_EQ(znlphessfactor(&s, HCASE_DIAG, 2, 1e-8, &logDet, d.data(), f.data()), 1);
    EXPECT_EQ(f[0], -1);
    d = {0, 4};
    EXPECT_EQ(znlphessfactor(&s, HCASE_DIAG, 2, 1e-8, &logDet, d.data(), f.data()), 1);
    EXPECT_EQ(f[0], -2e-8);
  }
  for (int c : {1, 2, 4}) {
    // Order 0 must still write the log determinant, as the log of an empty product, 0. The 5 set
    // here would survive a return that came too early. The arrays may be null since there is
    // nothing to read.
    logDet = 5;
    EXPECT_EQ(znlphessfactor(&s, c, 0, 1e-8, &logDet, nullptr, nullptr), 0);
    EXPECT_EQ(logDet, 0.0);
  }
  // The case rule and the ranges.
  s.hasLinear = 1;
  // With a linear term set and diagonal storage, the derived case is the pivoted diagonal one. The
  // sorted roots (3, 2, 1) give that away, as case 3 would keep the order (1, 3, 2).
  s.hessKind = HESS_DIAG;
  std::vector<int32_t> perm(3);
  s.hessPerm = perm.data();
  std::vector<double> d = {1, 9, 4}, f(3);
  EXPECT_EQ(znlphessfactor(&s, HCASE_DERIVE, 3, 1e-8, &logDet, d.data(), f.data()), 0);
  EXPECT_EQ(f, (std::vector<double>{3, 2, 1}));  // case 5
  EXPECT_EQ(abortCode([&] { znlphessinv(&s, 0, 3, 1e-8, d.data(), f.data()); }), 9999);
  // Clears the linear flag, the storage kind and the perm pointer, so that the range checks below
  // start from an empty state.
  s = NlpState{};
  for (int c : {8, -1}) EXPECT_EQ(abortCode([&] { znlphessfactor(&s, c, 1, 1e-8, &logDet, d.data(), f.data()); }), 9999);
  // The upper limit differs between the operations. Case 7 is refused by the products, whereas the
  // solve accepts it, as the free-set check in the next test shows, and refuses 8.
  EXPECT_EQ(abortCode([&] { znlphessprod(&s, 7, 1, f.data(), d.data()); }), 9999);
  EXPECT_EQ(abortCode([&] { znlphessop18(&s, 7, 1, f.data(), d.data()); }), 9999);
  EXPECT_EQ(abortCode([&] { (void)znlphesssolve(&s, 8, 1, f.data(), d.data()); }), 9999);
  // A corrupt hessPerm ends the step; the abort hook, not the test run.
  std::vector<int32_t> bad = {0, 5, 1};
  s.hessPerm = bad.data();
  EXPECT_EQ(abortCode([&] { (void)znlphesssolve(&s, 5, 3, f.data(), d.data()); }), 9999);
  // The indices are now in range, but 0 appears twice and 2 is absent, so a range check alone
  // would not detect that this is no permutation.
  bad = {0, 0, 1};
  EXPECT_EQ(abortCode([&] { (void)znlphesssolve(&s, 5, 3, f.data(), d.data()); }), 9999);
}

// ---- every case: one factor at a time equals the whole ------------------------------

struct Stored {
  int32_t hcase;
  std::vector<double> F;
};

TEST_F(HessOps, EveryCaseSolvesAndMultipliesLikeTheDenseMatrix) {
  // A sparse H with an order that is not its own inverse, also held packed
  // and (its diagonal) diagonal.
  const int n = 6;
  sptest::SpMat a = sptest::randomSpd(n, 0.5, 17);
  std::vector<int32_t> order = {1, 2, 3, 4, 5, 0};
  sptest::SpFactor sf = sptest::setUp(a, &order);
  std::vector<double> dense = a.dense();
  std::vector<double> packed(n * (n + 1) / 2);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) packed[i * (i + 1) / 2 + j] = dense[i * n + j];
  std::vector<double> diag(n);
  for (int i = 0; i < n; ++i) diag[i] = dense[i * n + i];
  NlpState s{};
  // The orders are copied so that the originals in sf can be compared after the operations; a
  // routine that reorders in place has to restore what it changed.
  std::vector<int32_t> perm(n), spOrder = sf.posOf, varAt = sf.varAt;
  s.hessPerm = perm.data();
  s.hessIdx = a.idx.data();
  s.spFacStart = sf.lIdx.data();
  s.spOrder = spOrder.data();
  s.spVarAt = varAt.data();
  double logDet = 0;
  std::vector<Stored> cases;
  for (int c = 1; c <= 6; ++c) {
    Stored st{c, {}};
    if (c == 3 || c == 5) {
      std::vector<double> h = diag;
      st.F.resize(n);
      ASSERT_EQ(znlphessfactor(&s, c, n, 1e-10, &logDet, h.data(), st.F.data()), 0);
    } else if (c == 6) {
      st.F.assign(sf.lIdx.size(), 0.0);
      // Case 6 starts from a factor array in which H's values already sit at their permuted
      // places, so the scatter has to come before the factorization. That call then gets no
      // separate input matrix and works on F alone.
      znlpspscatter(nullptr, nullptr, 0, n, a.idx.data(), sf.lIdx.data(), sf.posOf.data(), a.val.data(), st.F.data());
      ASSERT_EQ(znlphessfactor(&s, c, n, 1e-10, &logDet, nullptr, st.F.data()), 0);
      double want = 0;
      // The logarithms of the first n slots are summed without the factor 2 that the roots of case
      // 2 needed.
      for (int i = 0; i < n; ++i) want += std::log(std::fabs(st.F[i]));
      EXPECT_NEAR(logDet, want, 1e-14);
    } else {
      st.F = packed;
      ASSERT_EQ(znlphessfactor(&s, c, n, 1e-10, &logDet, st.F.data(), st.F.data()), 0);
    }
    // The diagonal cases take only H's diagonal; the pivot order stays.
    const bool isDiag = c == 3 || c == 5;
    std::vector<double> b = rnd(n, 3 * c), v = rnd(n, 5 * c);
    std::vector<double> want(n, 0.0), hv(n, 0.0);
    // Dense reference: H^-1 b by the sparse solve of the same matrix in
    // the plain order, H v by the dense product.
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        if (!isDiag || i == j) hv[i] += dense[i * n + j] * v[j];
    if (isDiag) {
      for (int i = 0; i < n; ++i) want[i] = b[i] / diag[i];
    } else {
      int info = 0;
      std::vector<double> lap = sptest::lapackL(dense, n, &info);
      const int one = 1;
      want = b;
      dpotrs_("U", &n, &one, lap.data(), &n, want.data(), &n, &info);
    }
    SCOPED_TRACE(c);
    std::vector<double> x = b, y = b;
    // The complete solve is checked against its two halves. Since H = L L', the L part (op8) has
    // to be undone before the L' part (op7). The products further down run the other way round, L'
    // first (op17) and then L (op18).
    ASSERT_EQ(znlphesssolve(&s, c, n, st.F.data(), x.data()), 0);
    ASSERT_EQ(znlphessop8(&s, c, n, st.F.data(), y.data()), 0);
    ASSERT_EQ(znlphessop7(&s, c, n, st.F.data(), y.data()), 0);
    EXPECT_LE(maxDiff(x, want, n), 1e-12);
    EXPECT_LE(maxDiff(y, want, n), 1e-12);
    std::vector<double> p = v, q = v;
    znlphessprod(&s, c, n, st.F.data(), p.data());
    znlphessop17(&s, c, n, st.F.data(), q.data());
    znlphessop18(&s, c, n, st.F.data(), q.data());
    EXPECT_LE(maxDiff(p, hv, n), 1e-12 * n * n);
    EXPECT_LE(maxDiff(q, hv, n), 1e-12 * n * n);
    // Checked after the operations of this case, so that a changed order would be reported here
    // and not as a puzzling failure of the next case.
    EXPECT_EQ(spOrder, sf.posOf);
    EXPECT_EQ(varAt, sf.varAt);
  }
  // Case 7 over a free set.
  std::vector<int32_t> freeIdx = {0, -1, 1, 2, -1, 3}, freeAtPos(n);
  std::vector<double> F7(sf.lIdx.size());
  znlpspscatter(freeIdx.data(), freeAtPos.data(), 0, n, a.idx.data(), sf.lIdx.data(), sf.posOf.data(), a.val.data(),
                F7.data());
  // In freeIdx a held variable has -1, and a free one has its number among the free variables;
  // here variables 0, 2, 3 and 5 become 0 to 3.
  s.spPos = freeIdx.data();
  s.spPerm = freeAtPos.data();
  ASSERT_EQ(znlphessfactor(&s, 7, n, 1e-10, &logDet, nullptr, F7.data()), 0);
  // The vectors have one component per free variable, four in all, although n stays 6 in the
  // calls. The solution is verified by multiplying it back with the free part of H, so no separate
  // reference factor is needed.
  std::vector<double> b = {1, 2, 3, 4}, x = b, ax(4);
  ASSERT_EQ(znlphesssolve(&s, 7, n, F7.data(), x.data()), 0);
  znlpspsymv(freeIdx.data(), n, a.idx.data(), a.val.data(), x.data(), ax.data());
  EXPECT_LE(maxDiff(ax, b, 4), 1e-12);
}

TEST_F(HessOps, SolvesProductsAndInverseSmallValues) {
  NlpState s{};
  // Both arrays describe H = [4 2; 2 5], once as a Cholesky factor and once as LDL'. They must
  // give the same half-way result, which means that the case 1 halves share D by its root: for b =
  // (8, 9) the unit solve gives (8, 5), and division by 2 gives (4, 2.5).
  const std::vector<double> chol = {2, 1, 2}, ldl = {4, 0.5, 4};
  for (const auto* f : {&chol, &ldl}) {
    const int32_t c = f == &chol ? 2 : 1;
    std::vector<double> b = {8, 9};
    ASSERT_EQ(znlphessop8(&s, c, 2, f->data(), b.data()), 0);
    EXPECT_NEAR(b[0], 4, 1e-15);
    EXPECT_NEAR(b[1], 2.5, 1e-15);
    ASSERT_EQ(znlphessop7(&s, c, 2, f->data(), b.data()), 0);
    EXPECT_NEAR(b[0], 1.375, 1e-15);
    EXPECT_NEAR(b[1], 1.25, 1e-15);
    std::vector<double> v = {1, 1};
    znlphessprod(&s, c, 2, f->data(), v.data());
    EXPECT_EQ(v, (std::vector<double>{6, 7}));
  }
  // With a unit vector the two products can be read off directly: L' (1, 0) = (2, 0), and L (2, 0)
  // = (4, 2), the first column of H.
  std::vector<double> v = {1, 0};
  znlphessop17(&s, 2, 2, chol.data(), v.data());
  EXPECT_EQ(v, (std::vector<double>{2, 0}));
  znlphessop18(&s, 2, 2, chol.data(), v.data());
  EXPECT_EQ(v, (std::vector<double>{4, 2}));
  // Case 3 with a zero factor value: status 1, the rest untouched.
  const std::vector<double> f3 = {2, 0};
  std::vector<double> b = {8, 9};
  // Case 3 stores roots, so the full solve divides 8 by 2 twice and gets 2, while op8 divides once
  // and gets 4. The component with the zero factor keeps its 9, unlike the triangular case below,
  // which sets it to 0.
  EXPECT_EQ(znlphesssolve(&s, 3, 2, f3.data(), b.data()), 1);
  EXPECT_EQ(b, (std::vector<double>{2, 9}));
  b = {8, 9};
  EXPECT_EQ(znlphessop8(&s, 3, 2, f3.data(), b.data()), 1);
  EXPECT_EQ(b, (std::vector<double>{4, 9}));
  // Case 2 with a zero diagonal: 1 and that component 0.
  const std::vector<double> z = {2, 1, 0};
  b = {8, 9};
  EXPECT_EQ(znlphessop8(&s, 2, 2, z.data(), b.data()), 1);
  EXPECT_EQ(b[1], 0.0);
  // Case 4 with hessPerm (1, 0): the answer in the caller's numbering.
  std::vector<int32_t> perm = {1, 0};
  s.hessPerm = perm.data();
  const std::vector<double> f4 = {std::sqrt(5.0), 2 / std::sqrt(5.0), std::sqrt(4 - 0.8)};  // factor of [5 2; 2 4]
  b = {8, 9};
  ASSERT_EQ(znlphesssolve(&s, 4, 2, f4.data(), b.data()), 0);
  EXPECT_NEAR(b[0], 1.375, 1e-14);
  EXPECT_NEAR(b[1], 1.25, 1e-14);
  EXPECT_EQ(perm, (std::vector<int32_t>{1, 0}));
  // Absent hessPerm is the identity.
  s.hessPerm = nullptr;
  // The input is given already exchanged, because without hessPerm nothing reorders it. The first
  // component is then 1.25, the second one of the answer above.
  b = {9, 8};
  ASSERT_EQ(znlphesssolve(&s, 4, 2, f4.data(), b.data()), 0);
  EXPECT_NEAR(b[0], 1.25, 1e-14);
  // Inverses.
  std::vector<double> h = {4, 2, 5}, g(3);
  // The determinant is 4 * 5 - 2 * 2 = 16, so the inverse is [5 -2; -2 4] / 16.
  EXPECT_EQ(znlphessinv(&s, 2, 2, 1e-8, h.data(), g.data()), 0);
  EXPECT_NEAR(g[0], 5.0 / 16, 1e-15);
  EXPECT_NEAR(g[1], -1.0 / 8, 1e-15);
  EXPECT_NEAR(g[2], 0.25, 1e-15);
  // The inverse of a diagonal accepts a negative element, unlike the factorization, which needs a
  // root. An element of 1e-9 is refused because it is below the tolerance of 1e-8.
  std::vector<double> d = {2, -4}, gd(2);
  EXPECT_EQ(znlphessinv(&s, 3, 2, 1e-8, d.data(), gd.data()), 0);
  EXPECT_EQ(gd, (std::vector<double>{0.5, -0.25}));
  d = {2, 1e-9};
  EXPECT_EQ(znlphessinv(&s, 3, 2, 1e-8, d.data(), gd.data()), 1);
}

TEST_F(HessOps, InverseMatchesLapack) {
  NlpState s{};
  for (int n : {1, 9, 50}) {
    std::vector<double> h = spd(n, 3 * n), g(h.size()), ref = h;
    ASSERT_EQ(znlphessinv(&s, 2, n, 1e-8, h.data(), g.data()), 0);
    int info = 0;
    dpptrf_("U", &n, ref.data(), &info);
    // dpptri works from the factor that dpptrf left in ref, so the two calls depend on this order.
    dpptri_("U", &n, ref.data(), &info);
    ASSERT_EQ(info, 0);
    EXPECT_LE(maxDiff(g, ref, static_cast<int64_t>(h.size())), 1e-12);
    // In place too.
    ASSERT_EQ(znlphessinv(&s, 1, n, 1e-8, h.data(), h.data()), 0);
    // The in-place call comes last because it destroys h. It starts from the same h as the first
    // call, so the first one must have left its input unchanged.
    EXPECT_LE(maxDiff(h, ref, static_cast<int64_t>(h.size())), 1e-12);
  }
}

TEST_F(HessOps, ProductMatchesSpmv) {
  NlpState s{};
  const int n = 30, one = 1;
  std::vector<double> h = spd(n, 8), f(h.size());
  double logDet = 0;
  ASSERT_EQ(znlphessfactor(&s, 2, n, 1e-8, &logDet, h.data(), f.data()), 0);
  std::vector<double> v = rnd(n, 4), y(n);
  const double alpha = 1, beta = 0;
  // The reference is formed from H itself, while the routine under test sees nothing but the
  // factor. It has to run first, because the product replaces v.
  dspmv_("U", &n, &alpha, h.data(), v.data(), &one, &beta, y.data(), &one);
  znlphessprod(&s, 2, n, f.data(), v.data());
  EXPECT_LE(maxDiff(v, y, n), 1e-12 * n);
}

// ---- packed factor updates ------------------------------------------------------------------

// R'R of a packed upper R (by columns).
std::vector<double> rtr(const std::vector<double>& r, int n) {
  std::vector<double> a(static_cast<size_t>(n) * n, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      double s = 0;
      // The sum stops at the shorter column, as R is zero below its diagonal. R'R does not change
      // when R is multiplied from the left by a rotation, nor when a row changes sign, so it
      // allows a comparison that does not depend on the signs a kernel chooses.
      for (int k = 0; k <= std::min(i, j); ++k) s += r[i * (i + 1) / 2 + k] * r[j * (j + 1) / 2 + k];
      a[i * n + j] = s;
    }
  return a;
}

TEST_F(HessOps, RotationUpdatesShiftTheFactor) {
  const int n = 7;
  for (auto [k, l] : {std::pair{1, 5}, std::pair{2, 3}, std::pair{0, 6}}) {
    SCOPED_TRACE(std::to_string(k) + "," + std::to_string(l));
    std::vector<double> r = rnd(n * (n + 1) / 2, 9 + k);
    for (int j = 0; j < n; ++j) r[j * (j + 3) / 2] = 2 + std::fabs(r[j * (j + 3) / 2]);
    const std::vector<double> a0 = rtr(r, n);
    std::vector<double> work(2 * n, -9.0);
    znlppackrotupd(1, n, 0, 0, k, l, r.data(), nullptr, work.data());
    // R stays upper triangular by construction; R'R is A with k..l shifted.
    std::vector<int> order;
    for (int i = 0; i < k; ++i) order.push_back(i);
    // Builds the expected column order: column l moves to place k, and the columns from k to l - 1
    // move up by one. For k = 1, l = 5 this is 0, 5, 1, 2, 3, 4, 6.
    order.push_back(l);
    for (int i = k; i < l; ++i) order.push_back(i);
    for (int i = l + 1; i < n; ++i) order.push_back(i);
    std::vector<double> a1 = rtr(r, n);
    double diff = 0;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) diff = std::max(diff, std::fabs(a1[i * n + j] - a0[order[i] * n + order[j]]));
    EXPECT_LE(diff, 1e-12);
    if (l == k + 1) {
      // One rotation is made per step from l down to k, so neighbouring columns need a single one.
      // The -9 in the next slot shows that no more cosines were written than that.
      EXPECT_NE(work[0], -9.0);  // one rotation, one cosine
      EXPECT_EQ(work[1], -9.0);
    }
    // Code 2 reverses the shift that code 1 has just made in the same array, so R'R must return to
    // its first value.
    znlppackrotupd(2, n, 0, 0, k, l, r.data(), nullptr, work.data());
    EXPECT_LE(maxDiff(rtr(r, n), a0, n * n), 1e-12);
  }
  // Column l zero below row k: every rotation is the identity.
  std::vector<double> r = rnd(n * (n + 1) / 2, 3);
  for (int j = 0; j < n; ++j) r[j * (j + 3) / 2] = 2;
  // Clears rows 2 to 5 of column 5, slots 17 to 20 of the packed array. There is nothing left to
  // rotate away, so the three sines, stored from work[n] on, are 0.
  for (int i = 2; i <= 5; ++i) r[5 * 6 / 2 + i] = 0.0;
  std::vector<double> work(2 * n);
  znlppackrotupd(1, n, 0, 0, 2, 5, r.data(), nullptr, work.data());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(work[n + i], 0.0);
  // l <= k is an internal error.
  znlppackrotupd(1, n, 0, 0, 3, 3, r.data(), nullptr, work.data());
  // The whole record is compared, so the regular calls before this one must have raised nothing.
  EXPECT_EQ(raised, (std::vector<uint32_t>{HK_EXC_FLT_OVERFLOW}));
}

TEST_F(HessOps, HouseholderUpdatesSkipNegligibleScales) {
  // Row 1: u = (1), h; P = I - u u' / h^2 on the first component.
  for (auto [h, skipped] : {std::pair{1.491668147e-154, 0}, std::pair{1.4916681469e-154, 1}, std::pair{1.0, 0}}) {
    // The diagonal slot of a row holds its scale, and the slots before it hold its vector. The
    // first two scales lie on either side of the limit: 1.491668147e-154 is still used,
    // 1.4916681469e-154 is skipped. The result counts skipped rows, and row 2 with its zero scale
    // adds one, so 1, 2 and 1 are expected.
    std::vector<double> a = {0, 1e-200, h, 0, 0, 0};
    std::vector<double> v = {3, 4, 5};
    EXPECT_EQ(znlppackupd(0, 3, a.data(), v.data()), skipped + 1);  // row 2 has scale 0
  }
  std::vector<double> a = {1}, v = {2};
  EXPECT_EQ(znlppackupd(0, 1, a.data(), v.data()), 0);
  EXPECT_EQ(v[0], 2);
  // A reflection with u = (1, 1), h^2 = 1: v0, v1 -= (v0 + v1).
  std::vector<double> t = {0, 0, 0, 1, 1, 1};
  // Row 1 has scale 0 and is skipped, which accounts for the 1 returned. Row 2 has u = (1, 1) and
  // scale 1, so 1 + 2 = 3 is taken from the first two components, and the third stays 5.
  std::vector<double> w = {1, 2, 5};
  EXPECT_EQ(znlppackupd(1, 3, t.data(), w.data()), 1);
  EXPECT_EQ(w, (std::vector<double>{-2, -1, 5}));
}

// ---- small dense kernels ---------------------------------------------------------------------

TEST_F(HessOps, TridiagonalFactorAndSolveAgainstLapack) {
  for (int n : {1, 4, 30}) {
    std::vector<double> d = rnd(n, n, 3, 4), e = rnd(n, n + 1, -1, 1), l(n), m(n), x(n);
    // Element e[i] joins rows i - 1 and i, so e[0] has no meaning. LAPACK stores the same values
    // starting at the first join, which is why its copy begins one element later.
    e[0] = 0;
    ASSERT_EQ(znlpsmallchol(n, 1e-8, d.data(), e.data(), l.data(), m.data()), 0);
    std::vector<double> b = rnd(n, 2), ref = b, dd = d, ee(e.begin() + 1, e.end());
    ASSERT_EQ(znlpbidiagsolve(n, l.data(), m.data(), b.data(), x.data()), 0);
    int info = 0;
    const int one = 1;
    dpttrf_(&n, dd.data(), ee.data(), &info);
    dpttrs_(&n, &one, dd.data(), ee.data(), ref.data(), &n, &info);
    EXPECT_LE(maxDiff(x, ref, n), 1e-13);
  }
  std::vector<double> d = {4, 5, 6, 7}, e = {0, 1, 2, 3}, l(4), m(4);
  // The first root is 2, the multiplier 1 / 2 = 0.5, and the second pivot 5 - 0.25 = 4.75. With
  // d[1] = 0.25 that pivot becomes exactly 0, and the status names the second row.
  EXPECT_EQ(znlpsmallchol(4, 1e-8, d.data(), e.data(), l.data(), m.data()), 0);
  EXPECT_EQ(l[0], 2);
  EXPECT_DOUBLE_EQ(l[1], std::sqrt(4.75));
  EXPECT_EQ(m[1], 0.5);
  d = {4, 0.25, 6, 7};
  EXPECT_EQ(znlpsmallchol(4, 1e-8, d.data(), e.data(), l.data(), m.data()), 2);
  d = {0};
  EXPECT_EQ(znlpsmallchol(1, 1e-8, d.data(), e.data(), l.data(), m.data()), 1);
  std::vector<double> lz = {2, 0, 1}, mz = {0, 1, 1}, b = {1, 2, 3}, x = {9, 9, 9};
  // The solve stops at the zero diagonal: x[0] = 1 / 2 is already written, and the nines after it
  // remain.
  EXPECT_EQ(znlpbidiagsolve(3, lz.data(), mz.data(), b.data(), x.data()), 1);
  EXPECT_EQ(x, (std::vector<double>{0.5, 9, 9}));
}

TEST_F(HessOps, PermutationsNullVectorAndConditionEstimate) {
  std::vector<int32_t> p = {2, 0, 4, 1, 3};
  std::vector<double> x = {10, 11, 12, 13, 14};
  // Mode 0 gathers, so that x[i] becomes the old x[p[i]], and mode 1 scatters, so that the old
  // x[i] goes to place p[i]. With p[0] = 2 the first puts 12 in front, while the second sends 10
  // to place 2. Applied in turn they cancel, which the random orders below check, and p must come
  // back unchanged.
  znlpidxmark(0, 5, p.data(), x.data());
  EXPECT_EQ(x, (std::vector<double>{12, 10, 14, 11, 13}));
  x = {10, 11, 12, 13, 14};
  znlpidxmark(1, 5, p.data(), x.data());
  EXPECT_EQ(x, (std::vector<double>{11, 13, 10, 14, 12}));
  EXPECT_EQ(p, (std::vector<int32_t>{2, 0, 4, 1, 3}));
  std::mt19937 g(3);
  for (int t = 0; t < 20; ++t) {
    std::vector<int32_t> q(37);
    std::iota(q.begin(), q.end(), 0);
    std::shuffle(q.begin(), q.end(), g);
    std::vector<double> v = rnd(37, t), w = v;
    znlpidxmark(0, 37, q.data(), w.data());
    for (int i = 0; i < 37; ++i) ASSERT_EQ(w[i], v[q[i]]);
    znlpidxmark(1, 37, q.data(), w.data());
    ASSERT_EQ(w, v);
  }
  std::vector<int32_t> bad = {0, 9};
  EXPECT_EQ(abortCode([&] { znlpidxmark(0, 2, bad.data(), x.data()); }), 9999);

  // Columns of R = [2 1 3; 0 4 1; 0 0 0.5] packed by columns.
  const std::vector<double> r = {2, 1, 4, 3, 1, 0.5, 0, 0, 0, 1};
  std::vector<int32_t> id = {0, 1, 2, 3};
  std::vector<double> out(4);
  znlpnullvec(0, 0, 4, 3, id.data(), r.data(), out.data());
  EXPECT_EQ(out, (std::vector<double>{1.625, 0.25, 1, 0}));

  // The estimate bounds 1 / ||T^-1||_1 from above, within a modest factor.
  for (int n : {1, 5, 40}) {
    for (int job : {0, 1}) {
      std::vector<double> t = rnd(n * (n + 1) / 2, n + job);
      // A diagonal of at least 0.5 rules out zero pivots, so the exact inverse used as the
      // reference exists.
      for (int i = 0; i < n; ++i) t[i * (i + 3) / 2] = 0.5 + std::fabs(t[i * (i + 3) / 2]);
      // Exact ||T^-1||_1 column by column: T is lower (job 0) or upper.
      const int one = 1;
      double norm = 0;
      for (int j = 0; j < n; ++j) {
        // Solving with the unit vector e_j gives column j of the inverse. The 1-norm is the
        // largest column sum of absolute values, so the maximum over j is the exact norm that the
        // estimate is held against.
        std::vector<double> e(n, 0.0);
        e[j] = 1;
        dtpsv_("U", job == 0 ? "T" : "N", "N", &n, t.data(), e.data(), &one);
        double s = 0;
        for (double v : e) s += std::fabs(v);
        norm = std::max(norm, s);
      }
      std::vector<double> z(n);
      const double est = znlptrrcond(job, n, t.data(), z.data());
      EXPECT_GE(est, (1 - 1e-12) / norm) << n << " " << job;
      EXPECT_LE(est, 10.0 * n / norm) << n << " " << job;
      double zs = 0;
      for (double v : z) zs += std::fabs(v);
      EXPECT_NEAR(zs, 1.0, 1e-12);
    }
  }
  std::vector<double> z(1);
  // Order 0 gives the estimate 0.0 without a matrix to read.
  EXPECT_EQ(znlptrrcond(0, 0, nullptr, z.data()), 0.0);
  // The NumPy transcription of the published estimator (refs/trrcond.py),
  // zero diagonals included.
  for (const TrrcondCase& c : kTrrcond) {
    std::vector<double> zz(c.n);
    // The bound is relative to the reference estimate, so where that is 0 the result has to be
    // exactly 0. The vector is compared with an absolute bound instead, since single components
    // may be zero or tiny.
    EXPECT_NEAR(znlptrrcond(c.job, c.n, c.t, zz.data()), c.est, 1e-14 * c.est) << c.n;
    for (int i = 0; i < c.n; ++i) EXPECT_NEAR(zz[i], c.z[i], 1e-13) << c.n << " " << i;
  }
}

}  // namespace
