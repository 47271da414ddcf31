// The packed triangular inverse, the strided store, and the kernels of INV,
// SOLVE, DET, LOGABSDET, the matrix power and SWEEP: the classification
// and its tolerance, the singularity rules of each path, and worked cases.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "core/linalg/linalg_kernels.h"
#include "core/linalg/packed_kernels.h"
#include "protocol/rc.h"
#include "support/numeric/zmissing.h"

namespace {

using Matrix = std::vector<double>;

// Used where the sign of a zero or the exact missing value matters, which == on doubles cannot
// settle.
uint64_t bitsOf(double v) { return std::bit_cast<uint64_t>(v); }

// Goes through the core's own product, so the matrix power tests can demand equal elements and not
// just close ones.
Matrix multiply(const Matrix& a, const Matrix& b, int32_t n) {
  Matrix c(static_cast<size_t>(n) * n, 0.0);
  qormatprod(c.data(), a.data(), b.data(), n, n, n);
  return c;
}

// The generator is taken by reference and moves on, so the matrices a test gets depend on the
// order of its calls. A diagonal of 0 leaves the elements uniform in [-1, 1); a larger one makes
// the matrix better conditioned.
Matrix randomMatrix(int32_t n, std::mt19937_64& gen, double diagonal) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Matrix m(static_cast<size_t>(n) * n);
  for (double& v : m) v = u(gen);
  for (int32_t i = 0; i < n; ++i) m[i * n + i] += diagonal;
  return m;
}

double maxDistanceFromIdentity(const Matrix& m, int32_t n) {
  double worst = 0.0;
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = 0; j < n; ++j) worst = std::fmax(worst, std::fabs(m[i * n + j] - (i == j)));
  return worst;
}

// Classifies a, sizes and allocates the work as a handler would, and
// inverts.
struct Inverse {
  // The status is returned and not asserted in the helper, so that the singular cases can use it
  // too.
  int32_t rc;
  Matrix r;
  // Kept so that a test can check which path the inverse took.
  QorMatShape shape;
};
// The class comes first because both the buffer sizes and the kernel's path depend on it. The
// result starts as -9, so an element the kernel fails to write shows up in the comparisons.
Inverse invert(const Matrix& a, int32_t n) {
  Inverse out{0, Matrix(static_cast<size_t>(n) * n, -9.0), qormatclass(a.data(), n)};
  int64_t copyBytes = 0;
  int64_t workBytes = 0;
  EXPECT_TRUE(qorinvwork(out.shape.cls, n, &copyBytes, &workBytes));
  // The sizes come in bytes, hence the division by 8. The extra element keeps the vector from
  // being empty when a class needs no copy, since data() of an empty vector may be null.
  Matrix copy(static_cast<size_t>(copyBytes) / 8 + 1);
  Matrix work(static_cast<size_t>(workBytes) / 8 + 1);
  out.rc = qorinvkernel(a.data(), n, out.shape, out.r.data(), copy.data(), work.data());
  return out;
}

TEST(PackedTriInv, SmallOrdersAndTolerance) {
  Matrix work(3);
  Matrix one = {4.0};
  EXPECT_EQ(zpacktriinv(one.data(), 1, work.data(), 0.0), 0);
  EXPECT_EQ(one[0], 0.25);
  one = {1e-20};
  // A diagonal equal to the tolerance is refused as well: the test is tolerance >= |diagonal|.
  EXPECT_EQ(zpacktriinv(one.data(), 1, work.data(), 1e-20), 1);
  one = {0.0};
  EXPECT_EQ(zpacktriinv(one.data(), 1, work.data(), 0.0), 1);  // 0 >= |0|
  // Order 0 succeeds without needing any storage.
  EXPECT_EQ(zpacktriinv(nullptr, 0, nullptr, 0.0), 0);

  const double a = 2.0, b = 3.0, c = 5.0;
  // Packed by rows, the elements are (1,1), (2,1), (2,2). The inverse has -b / (ac) = -3 / 10
  // below its diagonal.
  Matrix two = {a, b, c};
  EXPECT_EQ(zpacktriinv(two.data(), 2, work.data(), 0.0), 0);
  EXPECT_EQ(two[0], 1 / a);
  EXPECT_DOUBLE_EQ(two[1], -b / (a * c));
  EXPECT_EQ(two[2], 1 / c);
  // The diagonal of a packed order 3 triangle sits at indices 0, 2 and 5. Here index 2 holds 0 and
  // index 5 holds exactly the tolerance.
  Matrix bad = {1.0, 2.0, 0.0, 3.0, 4.0, 1e-9};
  EXPECT_EQ(zpacktriinv(bad.data(), 3, work.data(), 1e-9), 1);
}

TEST(PackedTriInv, InvertsLowerTriangles) {
  std::mt19937_64 gen(21);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int32_t n : {3, 6, 25}) {
    Matrix full(static_cast<size_t>(n) * n, 0.0);
    Matrix packed;
    for (int32_t i = 0; i < n; ++i) {
      for (int32_t j = 0; j <= i; ++j) {
        // The diagonal lies between 1 and 3, so no pivot comes near 0 and the bound on the
        // residual can be tight.
        full[i * n + j] = i == j ? 2.0 + u(gen) : u(gen);
        packed.push_back(full[i * n + j]);
      }
    }
    Matrix work(static_cast<size_t>(n));
    ASSERT_EQ(zpacktriinv(packed.data(), n, work.data(), 0.0), 0);
    Matrix inv(static_cast<size_t>(n) * n, 0.0);
    // Unpacks in the order in which the triangle was packed, row by row up to the diagonal, so one
    // running index is enough.
    for (int32_t i = 0, p = 0; i < n; ++i)
      for (int32_t j = 0; j <= i; ++j) inv[i * n + j] = packed[p++];
    EXPECT_LT(maxDistanceFromIdentity(multiply(full, inv, n), n), 1e-13) << n;
  }
}

TEST(ScaleStore, FillsOneColumn) {
  Matrix m(3 * 4, 0.0);
  const Matrix src = {1.0, 2.0, 3.0};
  // Starting at element 2 with a stride of 4 writes elements 2, 6 and 10, which is the third
  // column of a 3 by 4 matrix stored by rows.
  zscalestore(m.data() + 2, 4, src.data(), 3, -2.0);
  EXPECT_EQ(m, (Matrix{0, 0, -2, 0, 0, 0, -4, 0, 0, 0, -6, 0}));
  // A count of 0 must write nothing, so the first element stays 0 and does not become 5.
  zscalestore(m.data(), 4, src.data(), 0, 5.0);
  EXPECT_EQ(m[0], 0.0);
}

// Only exact zeros (of either sign) make a triangle; elements within the
// singularity tolerance are part of the matrix.
TEST(MatClass, TriangleOfZeros) {
  struct Case {
    Matrix a;
    int32_t cls;
  };
  const double tol = 4.0 * QOR_TRI_TOL_FACTOR;  // maxabs is 4 throughout
  // Storage is by rows, so in an order 2 matrix element 1 is above the diagonal and element 2
  // below it. A matrix with zeros on both sides is diagonal, even when its diagonal is zero too.
  const Case cases[] = {
      {{4, tol, -tol, 2}, QOR_MAT_GENERAL},
      {{4, -0.0, 0, 2}, QOR_MAT_DIAGONAL},
      {{4, 2 * tol, 0, 2}, QOR_MAT_UPPER},
      {{4, 0, 1e-300, 2}, QOR_MAT_LOWER},
      {{4, 0, 1, 2}, QOR_MAT_LOWER},
      {{4, 1, 1, 2}, QOR_MAT_GENERAL},
      {{1, 0, 0, 0, 2, 0, 0, 3, 4}, QOR_MAT_LOWER},
      {{0, 0, 0, 0}, QOR_MAT_DIAGONAL},
  };
  for (const Case& c : cases) {
    int32_t n = c.a.size() == 4 ? 2 : 3;
    EXPECT_EQ(qormatclass(c.a.data(), n).cls, c.cls) << c.a[1] << " " << c.a[2];
  }
}

TEST(WorkSizes, SixtyFourBitsAndRefusals) {
  int64_t copy = 0, work = 0;
  // 46341 is the smallest order whose square, 2147488281, exceeds the largest 32-bit signed
  // integer.
  ASSERT_TRUE(qorinvwork(QOR_MAT_GENERAL, 46341, &copy, &work));
  EXPECT_EQ(copy, int64_t{46341} * 46341 * 8);  // above 2^34: no 32-bit wrap
  EXPECT_EQ(work, int64_t{4} * 46341 * 8);
  // A triangle is inverted without a copy and needs just n doubles of work: 10 * 8 = 80 bytes.
  ASSERT_TRUE(qorinvwork(QOR_MAT_LOWER, 10, &copy, &work));
  EXPECT_EQ(copy, 0);
  EXPECT_EQ(work, 80);
  ASSERT_TRUE(qorsolvework(QOR_MAT_DIAGONAL, 10, &copy, &work));
  EXPECT_EQ(copy + work, 0);
  int64_t bytes = 0;
  // 2^31 * 2^28 elements of 8 bytes make 2^62 bytes, which fits. Doubling one factor gives 2^63,
  // one more than the largest signed 64-bit value; the refusal then sets the size to 0.
  EXPECT_TRUE(qordoublebytes(int64_t{1} << 31, int64_t{1} << 28, &bytes));
  EXPECT_EQ(bytes, int64_t{1} << 62);
  EXPECT_FALSE(qordoublebytes(int64_t{1} << 31, int64_t{1} << 29, &bytes));
  EXPECT_EQ(bytes, 0);
  EXPECT_FALSE(qordoublebytes(-1, 5, &bytes));
}

TEST(InvKernel, EveryPath) {
  std::mt19937_64 gen(5);
  // General.
  for (int32_t n : {2, 10, 60}) {
    // Without an added diagonal, random elements leave no zero triangle, so the general path is
    // taken and has to cope with small pivots.
    Matrix a = randomMatrix(n, gen, 0.0);
    Inverse inv = invert(a, n);
    ASSERT_EQ(inv.shape.cls, QOR_MAT_GENERAL);
    ASSERT_EQ(inv.rc, RC_OK);
    EXPECT_LT(maxDistanceFromIdentity(multiply(a, inv.r, n), n), 1e-10) << n;
  }
  // Triangular, both ways round: the other triangle comes out exactly zero.
  struct Triangle {
    Matrix a;
    bool lower;
  };
  for (const Triangle& t : {Triangle{{2, 0, 0, 1, 3, 0, -1, 4, 5}, true},
                            Triangle{{2, 1, -1, 0, 3, 4, 0, 0, 5}, false}}) {
    Inverse inv = invert(t.a, 3);
    ASSERT_EQ(inv.rc, RC_OK);
    EXPECT_LT(maxDistanceFromIdentity(multiply(t.a, inv.r, 3), 3), 1e-15);
    for (int32_t i = 0; i < 3; ++i)
      for (int32_t j = 0; j < 3; ++j)
        if (t.lower ? j > i : j < i) {
          // All bits must be clear, so a negative zero left in the other triangle would fail.
          EXPECT_EQ(bitsOf(inv.r[i * 3 + j]), 0u) << i << j;
        }
  }
  // Off-diagonal noise within the tolerance is part of the matrix: the
  // inverse is the matrix's own, not its diagonal's.
  const double noise = 4.0 * QOR_TRI_TOL_FACTOR;
  // The determinant is 2 + noise^2, which is 2 to rounding, so the off-diagonal elements of the
  // inverse are -noise / 2 and noise / 2. Treating the matrix as diagonal would give 0 for both.
  Inverse diag = invert({4, noise, -noise, 0.5}, 2);
  ASSERT_EQ(diag.rc, RC_OK);
  EXPECT_EQ(diag.shape.cls, QOR_MAT_GENERAL);
  EXPECT_NEAR(diag.r[1], -noise / 2, 1e-15 * noise);
  EXPECT_NEAR(diag.r[2], noise / 2, 1e-15 * noise);
  EXPECT_EQ(invert({-8.0}, 1).r, Matrix{-0.125});
}

TEST(InvKernel, SingularityRules) {
  struct Case {
    Matrix a;
    int32_t rc;
  };
  // Multiplied by the tolerance factor this does not exceed DBL_MIN, so the triangular path
  // refuses the matrix although its elements are all of one size.
  const double tiny = 2.0e-294;  // every element below DBL_MIN / tolerance factor
  // With a largest element of 1, the limit for a diagonal element lies between 1e-14 and 2e-14. In
  // {1, 1, 1, 1 + d} elimination leaves d as the second pivot, and there the limit lies between
  // 5e-14 and 6e-14. The last case shows that tiny elements alone do not make a general matrix
  // singular.
  const Case cases[] = {
      {{0.0}, RC_SINGULAR},                            // tol = 0
      {{1, 0, 0, 1e-14}, RC_SINGULAR},                 // diagonal element within tol
      {{1, 0, 0, 2e-14}, RC_OK},
      {{1, 0, 5, 1e-14}, RC_SINGULAR},                 // triangular: the same tolerance
      {{tiny, 0, tiny, tiny}, RC_SINGULAR},             // tol at most DBL_MIN
      {{tiny * 100, 0, tiny, tiny * 100}, RC_OK},
      {{1, 1, 1, 1 + 5e-14}, RC_SINGULAR},             // general: the scaled pivot
      {{1, 1, 1, 1 + 6e-14}, RC_OK},
      {{1e-300, 1e-300, 1e-300, 3e-300}, RC_OK},       // general: no tolerance
  };
  for (const Case& c : cases) {
    int32_t n = c.a.size() == 1 ? 1 : 2;
    EXPECT_EQ(invert(c.a, n).rc, c.rc) << c.a[0] << " " << c.a.back();
  }
}

struct Solved {
  int32_t rc;
  Matrix x;
};
// Takes the same steps as invert: classify, size, allocate, run. The right-hand side holds m
// columns stored by rows, n * m elements, and the solution has the same layout.
Solved solve(const Matrix& a, int32_t n, const Matrix& b, int32_t m) {
  QorMatShape shape = qormatclass(a.data(), n);
  int64_t copyBytes = 0, workBytes = 0;
  EXPECT_TRUE(qorsolvework(shape.cls, n, &copyBytes, &workBytes));
  Matrix copy(static_cast<size_t>(copyBytes) / 8 + 1), work(static_cast<size_t>(workBytes) / 8 + 1);
  Solved out{0, Matrix(b.size(), -9.0)};
  out.rc = qorsolvekernel(a.data(), n, shape, b.data(), m, out.x.data(), copy.data(), work.data());
  return out;
}

TEST(SolveKernel, PathsAndTheirRules) {
  // Triangular substitution refuses only a diagonal at most DBL_MIN; the
  // diagonal path refuses one within tol.
  Solved s = solve({1, 0, 1, 1e-300}, 2, {1, 2}, 1);
  ASSERT_EQ(s.rc, RC_OK);
  EXPECT_EQ(s.x[0], 1.0);
  // Forward substitution gives x0 = 1 and x1 = (2 - 1) / 1e-300 = 1e300; the tolerance amounts to
  // a relative 1e-15.
  EXPECT_NEAR(s.x[1], 1e300, 1e285);
  // The same diagonal as above, but with the element below it gone the matrix is diagonal and the
  // stricter rule applies.
  EXPECT_EQ(solve({1, 0, 0, 1e-300}, 2, {1, 2}, 1).rc, RC_SINGULAR);
  // 2e-308 is just under DBL_MIN, about 2.2e-308. The lower and then the upper triangle must
  // refuse it.
  EXPECT_EQ(solve({1, 0, 1, 2e-308}, 2, {1, 2}, 1).rc, RC_SINGULAR);
  EXPECT_EQ(solve({1, 1, 0, 2e-308}, 2, {1, 2}, 1).rc, RC_SINGULAR);
  // Diagonal: times the reciprocal, which is not the quotient here.
  s = solve({3, 0, 0, 1}, 2, {5, 10, 1, 2}, 2);
  ASSERT_EQ(s.rc, RC_OK);
  // Compared by bits, because the two ways of dividing differ only in rounding, which a tolerance
  // would hide.
  EXPECT_EQ(bitsOf(s.x[0]), bitsOf(5.0 * (1.0 / 3.0)));
  EXPECT_NE(bitsOf(s.x[0]), bitsOf(5.0 / 3.0));
  // Upper and lower substitution, column by column.
  s = solve({2, 1, -1, 0, 3, 4, 0, 0, 5}, 3, {2, -1, 7, 10, 5, 5}, 2);
  ASSERT_EQ(s.rc, RC_OK);
  EXPECT_EQ(s.x, (Matrix{1, -1, 1, 2, 1, 1}));
  s = solve({2, 0, 0, 1, 3, 0, -1, 4, 5}, 3, {2, -2, 4, 5, 8, 14}, 2);
  ASSERT_EQ(s.rc, RC_OK);
  EXPECT_EQ(s.x, (Matrix{1, -1, 1, 2, 1, 1}));
  // General, and x over b.
  Matrix a = {4, 1, 2, 2, 5, 1, 1, 2, 6};
  Matrix b = {7, 8, 9};
  s = solve(a, 3, b, 1);
  ASSERT_EQ(s.rc, RC_OK);
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(a[i * 3] * s.x[0] + a[i * 3 + 1] * s.x[1] + a[i * 3 + 2] * s.x[2], b[i], 1e-14);
  }
  QorMatShape shape = qormatclass(a.data(), 3);
  Matrix copy(9), work(12);
  // The solution overwrites the right-hand side, so this must come after the residual check, which
  // still reads b. It has to equal the solution found with separate storage.
  ASSERT_EQ(qorsolvekernel(a.data(), 3, shape, b.data(), 1, b.data(), copy.data(), work.data()), RC_OK);
  EXPECT_EQ(b, s.x);
  EXPECT_EQ(solve({1, 2, 2, 4}, 2, {1, 1}, 1).rc, RC_SINGULAR);
}

double det(const Matrix& a, int32_t n, int32_t* rc) {
  QorMatShape shape = qormatclass(a.data(), n);
  // These are the sizes the general path needs, n * n and 4n doubles, given here for every class.
  Matrix copy(static_cast<size_t>(n) * n), work(4 * static_cast<size_t>(n));
  double d = -1.0;
  *rc = qordetkernel(a.data(), n, shape, copy.data(), work.data(), &d);
  return d;
}

TEST(DetKernel, BoundsOfEachPath) {
  struct Case {
    Matrix a;
    int32_t rc;
    double want;
    double tol;
  };
  // Overflow fails on both paths but leaves different values: 0 from the triangular log sum and
  // DBL_MAX from the general pivot bound. Underflow and singularity are no errors and give 0,
  // where the inverse would return RC_SINGULAR.
  const Case cases[] = {
      {{-3.0}, RC_OK, -3.0, 1e-15},
      {{1e200, 0, 0, 1e200}, RC_FAILED, 0.0, 0.0},   // the triangular log sum
      {{1e-200, 0, 0, 1e-200}, RC_OK, 0.0, 0.0},     // zexp's underflow
      {{2e154, 1e154, 1e154, 2e154}, RC_FAILED, DBL_MAX, 0.0},  // the general pivot bound
      {{2e154, 1, 1, 2e154}, RC_FAILED, DBL_MAX, 0.0},  // general too: the pivot bound
      // The first pivot 1e-160 gives 0, though the product is representable.
      {{1e-160, 2e-160, 0, 1e150, 1e160, 1e150, 0, 0, 1}, RC_OK, 0.0, 0.0},
      {{1, 2, 2, 4}, RC_OK, 0.0, 0.0},                // singular: 0, not an error
      {{1, 0, 5, 1e-14}, RC_OK, 0.0, 0.0},           // a triangle's small diagonal
      {{2, 1, 0, 0, 3, 0, 1, 0, 4}, RC_OK, 24.0, 1e-14},
      {{2, 7, 0, -3}, RC_OK, -6.0, 1e-14},
  };
  for (const Case& c : cases) {
    int32_t n = c.a.size() == 1 ? 1 : c.a.size() == 4 ? 2 : 3;
    int32_t rc = 0;
    double d = det(c.a, n, &rc);
    EXPECT_EQ(rc, c.rc) << c.a[0];
    // A tolerance of 0 asks for the exact bits, so a result of -0.0 would fail; any other
    // tolerance is relative to the wanted value.
    if (c.tol == 0.0) {
      EXPECT_EQ(bitsOf(d), bitsOf(c.want)) << c.a[0];
    } else {
      EXPECT_NEAR(d, c.want, c.tol * std::fabs(c.want)) << c.a[0];
    }
  }
}

TEST(LogAbsDetKernel, ValuesAndSingularMatrices) {
  struct Case {
    Matrix a;
    double log, sign;  // log NaN: the missing value
  };
  const double miss = std::nan("");
  // The first matrix has a determinant of 1e-400, which the determinant kernel can only return as
  // 0, while its logarithm is an ordinary number, -921.03. For {1, 2, 3, 4} the determinant is -2,
  // hence log 2 and sign -1.
  const Case cases[] = {
      {{1e-200, 0, 0, 1e-200}, -921.0340371976183, 1.0},
      {{2, 7, 0, -3}, std::log(6.0), -1.0},
      {{1, 2, 3, 4}, std::log(2.0), -1.0},
      {{1, 2, 0, 0}, miss, 0.0},  // a zero row
      {{1, 0, 0, 0}, miss, 0.0},
      {{0.0}, miss, 0.0},
  };
  for (const Case& c : cases) {
    int32_t n = c.a.size() == 1 ? 1 : 2;
    QorMatShape shape = qormatclass(c.a.data(), n);
    Matrix copy(4), work(8);
    // Both results start as 5, so a value the kernel does not store is noticed.
    double out[2] = {5.0, 5.0};
    // A singular matrix also returns RC_OK; it is told apart by the missing logarithm and the sign
    // 0.
    ASSERT_EQ(qorlogabsdetkernel(c.a.data(), n, shape, copy.data(), work.data(), out), RC_OK);
    if (std::isnan(c.log)) {
      EXPECT_EQ(bitsOf(out[0]), ZMISS_BITS);
    } else {
      EXPECT_NEAR(out[0], c.log, 1e-13 * std::fabs(c.log));
    }
    EXPECT_EQ(out[1], c.sign);
  }
}

TEST(MatPow, Exponents) {
  struct Case {
    double v;
    int32_t rc, k;
  };
  // Fractions are cut toward zero, so -0.5 gives 0 and -1.5 gives -1. At the top the limit applies
  // before the cut: 2147483647.5 is refused though its whole part would fit. Infinity counts as
  // missing.
  const Case cases[] = {
      {2147483647.0, RC_OK, 2147483647},  {2147483648.0, RC_INDEXRANGE, 0},
      {-1.0, RC_OK, -1},                  {-1.5, RC_OK, -1},
      {-2.0, RC_INDEXRANGE, 0},           {-3e9, RC_INDEXRANGE, 0},
      {0.7, RC_OK, 0},                    {-0.5, RC_OK, 0},
      {2.9, RC_OK, 2},                    {HUGE_VAL, RC_MISSING, 0},
      {zmissval(), RC_MISSING, 0},        {-2147483649.0, RC_INDEXRANGE, 0},
      {2147483647.5, RC_INDEXRANGE, 0},
  };
  for (const Case& c : cases) {
    int32_t k = 99;
    EXPECT_EQ(qormatpowexponent(c.v, &k), c.rc) << c.v;
    if (c.rc == RC_OK) {
      EXPECT_EQ(k, c.k) << c.v;
    }
  }
}

// Counts the products and multiplies as the core does.
int32_t countingProduct(void* ctx, double* c, const double* a, const double* b, int32_t n) {
  ++*static_cast<int*>(ctx);
  // The product is the same one that multiply uses, so the counted runs can be compared without a
  // tolerance.
  qormatprod(c, a, b, n, n, n);
  return 0;
}

TEST(MatPow, RepeatedSquaring) {
  std::mt19937_64 gen(17);
  const int32_t n = 4;
  Matrix a = randomMatrix(n, gen, 0.0);
  for (double& v : a) v *= 0.6;
  // The power needs room for two matrices of order n besides the result.
  Matrix w(2 * n * n), r(n * n);
  // The products of the two worked sequences, in their order.
  Matrix a2 = multiply(a, a, n), a4 = multiply(a2, a2, n), a8 = multiply(a4, a4, n);
  struct Case {
    int32_t k;
    int products;
    Matrix want;  // bit for bit
  };
  // The exponent's bits set the count. 6 is 110 in binary: two squarings give a2 and a4, and one
  // product joins them, 3 in all. 17 is 10001: four squarings and one product. The lower power
  // stands on the left; another grouping or order would round differently.
  const Case cases[] = {
      {2, 1, a2},
      {3, 2, multiply(a, a2, n)},
      {6, 3, multiply(a2, a4, n)},
      {17, 5, multiply(a, multiply(a8, a8, n), n)},
  };
  for (const Case& c : cases) {
    int products = 0;
    ASSERT_EQ(qormatpowkernel(r.data(), a.data(), n, c.k, w.data(), &countingProduct, &products), 0);
    EXPECT_EQ(products, c.products) << c.k;
    EXPECT_EQ(r, c.want) << c.k;
    // Without a callback the kernel multiplies by itself and must arrive at the same elements.
    ASSERT_EQ(qormatpowkernel(r.data(), a.data(), n, c.k, w.data(), nullptr, nullptr), 0);
    EXPECT_EQ(r, c.want) << c.k;
  }
  // Naive powers agree to rounding.
  Matrix naive = a;
  // Here each power takes one more multiplication by a, so rounding differs from repeated squaring
  // and a tolerance is needed.
  for (int32_t k = 2; k <= 11; ++k) {
    naive = multiply(naive, a, n);
    ASSERT_EQ(qormatpowkernel(r.data(), a.data(), n, k, w.data(), nullptr, nullptr), 0);
    for (size_t i = 0; i < r.size(); ++i) EXPECT_NEAR(r[i], naive[i], 1e-13) << k;
  }
  // 0 gives the identity even for a singular matrix; 1 a copy.
  Matrix singular(n * n, 1.0);
  ASSERT_EQ(qormatpowkernel(r.data(), singular.data(), n, 0, w.data(), nullptr, nullptr), 0);
  EXPECT_EQ(maxDistanceFromIdentity(r, n), 0.0);
  ASSERT_EQ(qormatpowkernel(r.data(), a.data(), n, 1, w.data(), nullptr, nullptr), 0);
  EXPECT_EQ(r, a);
  // A failing product stops the power with its status.
  auto failing = [](void*, double*, const double*, const double*, int32_t) -> int32_t { return 7; };
  // Exponent 5 needs at least one product, so the callback is sure to run; its status 7 must come
  // back unchanged.
  EXPECT_EQ(qormatpowkernel(r.data(), a.data(), n, 5, w.data(), failing, nullptr), 7);
}

TEST(MatPow, ScalarBase) {
  const Matrix p = {1, 2, 3};
  Matrix out(3);
  int64_t invalid = 0;
  // The scalar is the base and the elements are the exponents: 2 to the powers 1, 2 and 3.
  EXPECT_EQ(qormatpowscalar(2.0, p.data(), 3, zmissval(), out.data(), &invalid), RC_OK);
  EXPECT_EQ(out, (Matrix{2, 4, 8}));
  const double dot = zmissval();
  const Matrix q = {-1, dot, 2};
  // 0 to the power -1 is invalid: it is counted and raises the warning. A missing exponent is
  // passed on without being counted, so the count is 1 and not 2.
  EXPECT_EQ(qormatpowscalar(0.0, q.data(), 3, -5.0, out.data(), &invalid), RC_WARN);
  EXPECT_EQ(invalid, 1);
  EXPECT_EQ(bitsOf(out[0]), ZMISS_BITS);  // zpowerr's value
  EXPECT_EQ(out[1], -5.0);                // the missing value the caller gives
  EXPECT_EQ(out[2], 0.0);
}

// The matrix is taken by value because the kernel sweeps in place; the caller's copy survives. An
// empty pivot list is passed as null with a count of 0, which sweeps all pivots. The row buffer
// has one element per column and the column buffer one per row.
Matrix sweep(Matrix a, int32_t rows, int32_t cols, const Matrix& pivots, int32_t* rc) {
  Matrix rowbuf(static_cast<size_t>(cols)), colbuf(static_cast<size_t>(rows));
  *rc = qorsweepkernel(a.data(), rows, cols, pivots.empty() ? nullptr : pivots.data(),
                       static_cast<int64_t>(pivots.size()), rowbuf.data(), colbuf.data());
  return a;
}

TEST(SweepKernel, WorkedCases) {
  struct Case {
    Matrix a;
    int32_t rows, cols;
    Matrix pivots;
    Matrix want;
  };
  // Sweeping {2, 1, 1, 2} on pivot 1 divides the row by 2, giving 0.5 and 0.5, puts -1 / 2 below
  // the pivot and leaves 2 - 1 * 0.5 = 1.5. A pivot of 1.9 is cut to 1. In the 2 by 3 case the
  // square part becomes the inverse and the third column the solution, (-0.875, 2.25). A pivot of
  // 5e-13 counts as zero, and its row and column are cleared.
  const Case cases[] = {
      {{2, 1, 1, 2}, 2, 2, {}, {2.0 / 3, -1.0 / 3, -1.0 / 3, 2.0 / 3}},
      {{2, 1, 1, 2}, 2, 2, {1}, {0.5, 0.5, -0.5, 1.5}},
      {{2, 1, 1, 2}, 2, 2, {1.9}, {0.5, 0.5, -0.5, 1.5}},
      {{4, 2, 1, 2, 3, 5}, 2, 3, {}, {0.375, -0.25, -0.875, -0.25, 0.5, 2.25}},
      {{4, 2, 1, 2, 3, 5}, 2, 3, {1, 2}, {0.375, -0.25, -0.875, -0.25, 0.5, 2.25}},
      {{0, 1, 1, 0}, 2, 2, {1}, {0, 0, 0, 0}},       // a zero pivot
      {{1, 2, 3, 4}, 2, 2, {2, 2}, {1, 2, 3, 4}},    // the same pivot twice
      {{5e-13, 1, 1, 3}, 2, 2, {1}, {0, 0, 0, 3}},
  };
  for (const Case& c : cases) {
    int32_t rc = 0;
    Matrix r = sweep(c.a, c.rows, c.cols, c.pivots, &rc);
    ASSERT_EQ(rc, RC_OK);
    for (size_t i = 0; i < r.size(); ++i) EXPECT_NEAR(r[i], c.want[i], 1e-15) << c.a[0] << " " << i;
  }
  // All pivots of a symmetric positive definite matrix give its inverse.
  std::mt19937_64 gen(8);
  const int32_t n = 30;
  Matrix b = randomMatrix(n, gen, 0.0);
  Matrix spd(n * n, 0.0);
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = 0; j < n; ++j) {
      // Builds b times its transpose and adds n to the diagonal. The sum is symmetric with
      // eigenvalues of at least about 30, so no pivot is small and the two methods can agree to
      // 1e-14.
      for (int32_t k = 0; k < n; ++k) spd[i * n + j] += b[i * n + k] * b[j * n + k];
      if (i == j) spd[i * n + j] += n;
    }
  int32_t rc = 0;
  Matrix swept = sweep(spd, n, n, {}, &rc);
  Inverse inv = invert(spd, n);
  for (size_t i = 0; i < swept.size(); ++i) EXPECT_NEAR(swept[i], inv.r[i], 1e-14);
  // Pivot 3 does not exist in order 2: the call is refused and the matrix comes back untouched.
  EXPECT_EQ(sweep({1, 2, 3, 4}, 2, 2, {3}, &rc), (Matrix{1, 2, 3, 4}));
  EXPECT_EQ(rc, RC_INDEXRANGE);
}

TEST(SweepKernel, PivotListsAndSymmetry) {
  // Fractions and any order are allowed in a pivot list, as long as each value is at least 1 and
  // below the order plus 1.
  const Matrix p = {1, 2, 1.5};
  EXPECT_EQ(qorsweeppivotcheck(p.data(), 3, 2), RC_OK);
  for (double bad : {0.5, 3.0, -1.0, zmissval()}) {
    const Matrix q = {1, bad};
    EXPECT_EQ(qorsweeppivotcheck(q.data(), 2, 2), RC_INDEXRANGE) << bad;
  }
  const Matrix all = {1, 2, 3};
  EXPECT_TRUE(qorsweepallpivots(all.data(), 3, 3));
  EXPECT_FALSE(qorsweepallpivots(all.data(), 2, 3));
  // Three entries for order 3 are not enough: 1, 2 and 1.5 never name pivot 3.
  EXPECT_FALSE(qorsweepallpivots(p.data(), 3, 3));

  // Within maxabs x 1.053671212772351e-08 a pair counts as equal and is
  // averaged into the copy; the argument stays as it was.
  const double eps = 4.0 * 1.053671212772351e-08;
  const Matrix near = {4, 1, 1 + eps, 2};
  Matrix avg(4, 0.0);
  EXPECT_TRUE(qorsweepsymmetrize(near.data(), 2, avg.data()));
  EXPECT_EQ(avg, (Matrix{4, 1 + eps / 2, 1 + eps / 2, 2}));
  EXPECT_EQ(near[1], 1.0);
  const Matrix far = {4, 1, 1 + 2 * eps, 2};
  // Twice the allowed gap is refused, and the output may then be null.
  EXPECT_FALSE(qorsweepsymmetrize(far.data(), 2, nullptr));
  // The input and the output may be the same matrix; the averages must match those written to a
  // separate copy.
  Matrix inPlace = near;
  EXPECT_TRUE(qorsweepsymmetrize(inPlace.data(), 2, inPlace.data()));
  EXPECT_EQ(inPlace, avg);
}

}  // namespace
