// The rest of the sparse library: triplet builders, the upper-form
// patterns, loads and factorizations, their solves and products,
// unsymmetric products and residuals, quadratic forms and the tangent and
// adjoint sweeps, against dense computations, LAPACK and differences.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "host/hkfpe.h"
#include "nlp/hessian/zspkernels.h"
#include "nlp/hessian/zsptriplets.h"
#include "nlp/hessian/zspupper.h"
#include "platform/kernel/components.h"
#include "sparse_fixture.h"
#include "raise_fixture.h"

using namespace sptest;

namespace {


// The tests count reports through raised, which comes from the base fixture; a test that expects a
// report compares its size, not just a return code.
class SparseLib : public RaiseRecordingTest {};

// Seeded, so a failing case can be run again with the same numbers. At n = 0 the vector still has
// one element, which keeps data() usable as an argument.
std::vector<double> rnd(int64_t n, uint32_t seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> v(std::max<int64_t>(n, 1));
  for (auto& x : v) x = u(g);
  return v;
}

// Compares the first n elements and ignores the rest, so either vector may be longer than n.
double maxDiff(const std::vector<double>& a, const std::vector<double>& b, int64_t n) {
  double m = 0.0;
  for (int64_t i = 0; i < n; ++i) m = std::max(m, std::fabs(a[i] - b[i]));
  return m;
}

// ---- triplets ---------------------------------------------------------------------

TEST_F(SparseLib, TripletBuilders) {
  // The fourth triplet repeats (1,0). The output arrays start at -7 so that stale slots stand out.
  std::vector<int32_t> r = {0, 1, 1, 1}, c = {0, 1, 0, 0}, idx(8, -7);
  std::vector<double> v = {4, 9, 2, 3}, val(8, -7.0);
  // With four triplets the repeated off-diagonal entry makes the build return 2; the same arrays
  // cut to three triplets succeed on the next line.
  EXPECT_EQ(znlpsptriplets(2, 2, 4, r.data(), c.data(), v.data(), idx.data(), val.data()), 2);
  ASSERT_EQ(znlpsptriplets(2, 2, 3, r.data(), c.data(), v.data(), idx.data(), val.data()), 0);
  // With n = 2 the row starts fill slots 0..n and entries begin at n+1 = 3. Row 0 is empty (3 to
  // 3), row 1 owns slot 3 (3 to 4), and slot 3 names column 0.
  EXPECT_EQ(std::vector<int32_t>(idx.begin(), idx.begin() + 4), (std::vector<int32_t>{3, 3, 4, 0}));
  // Diagonals sit at 0..n-1 and the entry's value at the same slot 3 as its column. Slot n belongs
  // to no element; this mode leaves 1.0 there.
  EXPECT_EQ(std::vector<double>(val.begin(), val.begin() + 4), (std::vector<double>{4, 9, 1.0, 2}));
  // Mode 1 into the structure: values only; a repeated diagonal, the last wins.
  std::vector<int32_t> r1 = {1, 0, 0}, c1 = {0, 0, 0};
  std::vector<double> v1 = {5, 1, 6};
  // Mode 1 relies on the idx built above, so the order of these calls matters. The diagonal (0,0)
  // comes as 1 and then 6, and 6 stays.
  EXPECT_EQ(znlpsptriplets(1, 2, 3, r1.data(), c1.data(), v1.data(), idx.data(), val.data()), 0);
  EXPECT_EQ(val[0], 6);
  EXPECT_EQ(val[3], 5);
  // An entry not in the structure, and one above the diagonal.
  std::vector<int32_t> r2 = {1}, c2 = {1}, r3 = {0}, c3 = {1};
  std::vector<double> v2 = {1};
  // Row starts that are all 3 describe a 2 by 2 structure with no off-diagonal entries, so the
  // triplet (1,0) has no slot to go to.
  std::vector<int32_t> diagIdx = {3, 3, 3};
  std::vector<double> diagVal = {1, 1, 0};
  // The triplet (0,1) lies above the diagonal of the lower form, which is reported as 1, a
  // different code from the 3 for a missing slot.
  EXPECT_EQ(znlpsptriplets(1, 2, 1, r3.data(), c3.data(), v2.data(), idx.data(), val.data()), 1);
  std::vector<int32_t> r4 = {1}, c4 = {0};
  EXPECT_EQ(znlpsptriplets(1, 2, 1, r4.data(), c4.data(), v2.data(), diagIdx.data(), diagVal.data()), 3);
  // A zero diagonal in a row without entries passes the value mode, not mode 1.
  std::vector<int32_t> rz = {0, 1}, cz = {0, 1}, iz(3);
  std::vector<double> vz = {2, 0}, valz(3);
  EXPECT_EQ(znlpsptriplets(2, 2, 2, rz.data(), cz.data(), vz.data(), iz.data(), valz.data()), 0);
  // The failure code is -(i+1): the zero diagonal is in row 1, hence -2.
  EXPECT_EQ(znlpsptriplets(1, 2, 2, rz.data(), cz.data(), vz.data(), iz.data(), valz.data()), -2);
  // Upper form, variant 2: both blocks; a lower triplet goes to its mirror.
  // A row with entries and no diagonal value: -(i+1).
  std::vector<int32_t> ru = {0, 2, 1}, cu = {1, 0, 1}, iu(8);
  std::vector<double> vu = {2, 3, 5}, valu(10, -1.0);
  // Row 0 holds the entry (0,1) and, through the mirrored (2,0), also (0,2), but no triplet gives
  // its diagonal, so the code is -(0+1) = -1.
  EXPECT_EQ(znlpsptripletsu(2, 2, 3, 3, ru.data(), cu.data(), vu.data(), iu.data(), valu.data()), -1);
  std::vector<int32_t> ru2 = {0, 2, 0, 1, 2}, cu2 = {0, 0, 1, 1, 2};
  std::vector<double> vu2 = {4, 3, 2, 5, 6};
  ASSERT_EQ(znlpsptripletsu(2, 2, 3, 5, ru2.data(), cu2.data(), vu2.data(), iu.data(), valu.data()), 0);
  // For n = 3 entries start at 4. Row 0 owns slots 4 and 5 with columns 1 and 2, the second coming
  // from the triplet (2,0); rows 1 and 2 are empty.
  EXPECT_EQ(std::vector<int32_t>(iu.begin(), iu.begin() + 6), (std::vector<int32_t>{4, 6, 6, 6, 1, 2}));
  EXPECT_EQ(valu[4], 2);
  EXPECT_EQ(valu[5], 3);
  // The second block starts nnz = 2 slots after the first, so slots 6 and 7 repeat the values of
  // slots 4 and 5.
  EXPECT_EQ(valu[6], 2);
  EXPECT_EQ(valu[7], 3);
  // An index outside 0..n-1: reported before anything is written.
  std::vector<int32_t> rb = {0, 5}, cb = {0, 1}, ib(6, -7);
  std::vector<double> vb = {1, 1}, valb(6, -7.0);
  EXPECT_EQ(znlpsptriplets(2, 3, 2, rb.data(), cb.data(), vb.data(), ib.data(), valb.data()), 3);
  // A count of exactly one also shows that the failing builds above reported through their return
  // codes alone and raised nothing.
  EXPECT_EQ(raised.size(), 1u);
  EXPECT_EQ(ib, std::vector<int32_t>(6, -7));
  EXPECT_EQ(valb, std::vector<double>(6, -7.0));
  // A negative index must be caught as well, here by the upper builder; the arrays are still the
  // ones checked above.
  rb = {-1, 0};
  EXPECT_EQ(znlpsptripletsu(1, 0, 3, 2, rb.data(), cb.data(), vb.data(), ib.data(), valb.data()), 3);
  EXPECT_EQ(raised.size(), 2u);
}

// ---- upper patterns ----------------------------------------------------------------

struct Upper {
  // varAt maps a position in the elimination order to its variable and posOf is the inverse. uIdx
  // is numbered by positions: row starts in 0..n, then the columns right of the diagonal.
  std::vector<int32_t> varAt, posOf, uIdx;
};

// Orders the matrix and builds the pattern of U. A null order lets the minimum degree step choose;
// otherwise the caller's order is copied into varAt and the last argument tells that step to use
// it.
Upper upperOf(const SpMat& a, const std::vector<int32_t>* order) {
  const int32_t n = a.n;
  Upper u;
  u.varAt.assign(n, 0);
  u.posOf.assign(n, 0);
  if (order != nullptr) u.varAt = *order;
  // A first guess: the length of A's own pattern plus some room. Fill can exceed it, which the
  // loop below handles.
  int32_t cap = a.idx[n] + 2 * n + 10;
  for (;;) {
    // The work arrays are created inside the loop so that a retry gets them at the doubled
    // capacity.
    std::vector<int32_t> len(n), head(n), node(cap), next(cap), pat(cap);
    int32_t size = cap;
    if (znlpspmindeg(n, &size, a.idx.data(), u.varAt.data(), u.posOf.data(), len.data(), head.data(), node.data(),
                     next.data(), order != nullptr) == 0) {
      // size is passed by pointer to both calls, so it is set back to the full capacity before the
      // second one reads it.
      size = cap;
      if (znlpsppatternu(n, &size, u.varAt.data(), u.posOf.data(), len.data(), head.data(), node.data(), next.data(),
                         pat.data()) == 0) {
        // On success size is the used length, so uIdx.size() equals uIdx[n]. Callers size their
        // value arrays from it.
        u.uIdx.assign(pat.begin(), pat.begin() + size);
        return u;
      }
    }
    cap *= 2;
  }
}

// Dense U (row major) from the upper factor, diagonal from reciprocals.
std::vector<double> denseU(const std::vector<int32_t>& uIdx, const std::vector<double>& uVal, int32_t n) {
  std::vector<double> u(static_cast<size_t>(n) * n, 0.0);
  for (int32_t k = 0; k < n; ++k) {
    // The factor stores 1/U(k,k) at k, so it is inverted here; a stored zero stays zero instead of
    // becoming infinite.
    u[k * n + k] = uVal[k] != 0.0 ? 1.0 / uVal[k] : 0.0;
    for (int32_t p = uIdx[k]; p < uIdx[k + 1]; ++p) u[k * n + uIdx[p]] = uVal[p];
  }
  return u;
}

// At n = 1 there is no off-diagonal entry, so the row loops run empty; the larger cases exercise
// fill and reordering.
std::vector<SpMat> mats() {
  return {randomSpd(1, 0, 1), randomSpd(2, 1, 2), randomSpd(10, 0.3, 3), randomSpd(200, 0.02, 4), laplacian(6)};
}

// Two routes must give the same pattern: upperOf, and the symbolic step fed with the order upperOf
// found. The pattern is then held against a numeric factor.
TEST_F(SparseLib, PatternsAgreeAndHoldTheDenseFactor) {
  for (const SpMat& a : mats()) {
    const int32_t n = a.n;
    SCOPED_TRACE(n);
    Upper u = upperOf(a, nullptr);
    std::vector<int32_t> posOf(n), buf(n + 1), sym(u.uIdx.size() + n + 5);
    // On entry size is the capacity of sym, on return the length used; sym is cut to it before the
    // comparison.
    int32_t size = static_cast<int32_t>(sym.size());
    ASSERT_EQ(znlpspsymbolic(n, &size, a.idx.data(), u.varAt.data(), posOf.data(), buf.data(), sym.data()), 0);
    EXPECT_EQ(posOf, u.posOf);
    sym.resize(size);
    EXPECT_EQ(sym, u.uIdx);
    // One slot too few must return 1. Without off-diagonal entries size is n+1 and the case is
    // skipped.
    int32_t small = size - 1;
    if (size > n + 1) {
      EXPECT_EQ(znlpspsymbolic(n, &small, a.idx.data(), u.varAt.data(), posOf.data(), buf.data(), sym.data()), 1);
    }
    int info = 0;
    std::vector<double> l = lapackL(permuted(a, u.posOf), n, &info);
    ASSERT_EQ(info, 0);
    // L(k,j) is U(j,k), hence the lookup of column k in row j. The check goes one way: each value
    // above rounding level needs a slot, while a slot may hold a value that cancels to zero.
    for (int32_t k = 0; k < n; ++k)
      for (int32_t j = 0; j < k; ++j)
        if (std::fabs(l[k * n + j]) > 1e-14) {
          EXPECT_GE(zspfind(u.uIdx.data(), j, k), 0) << j << "," << k;
        }
  }
}

// ---- factorizations ------------------------------------------------------------------

TEST_F(SparseLib, CholeskyFormsAgainstLapack) {
  // Factors under a prescribed order, compares with LAPACK, then checks the solves and products
  // built on that factor, and last the masked variants on the same pattern.
  for (const SpMat& a : mats()) {
    const int32_t n = a.n;
    SCOPED_TRACE(n);
    std::vector<int32_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::rotate(order.begin(), order.begin() + n / 2, order.end());  // not an involution for n >= 3
    Upper u = upperOf(a, &order);
    std::vector<double> uVal(u.uIdx.size() * 2 + 1), w(n);
    std::vector<int32_t> ptr(n);
    ASSERT_EQ(znlpspcholfactu(1, n, 1e-12, a.idx.data(), u.uIdx.data(), u.posOf.data(), ptr.data(), a.val.data(),
                              uVal.data(), w.data()),
              0);
    int info = 0;
    // With a positive diagonal the Cholesky factor is unique, so U must equal the transpose of
    // LAPACK's L for the same permuted matrix; element (i,j) is compared with (j,i).
    std::vector<double> l = lapackL(permuted(a, u.posOf), n, &info), du = denseU(u.uIdx, uVal, n);
    double diff = 0;
    for (int32_t i = 0; i < n; ++i)
      for (int32_t j = i; j < n; ++j) diff = std::max(diff, std::fabs(du[i * n + j] - l[j * n + i]));
    EXPECT_LE(diff, 1e-12 * maxAbs(l));
    // Solves and products in the variables' order, maps restored.
    const std::vector<int32_t> posOf0 = u.posOf, varAt0 = u.varAt;
    // Copies of both maps are kept because the calls below receive them through plain data()
    // pointers; the equality checks further down show they come back unchanged.
    std::vector<double> b = rnd(n, 5), x = b, dense = a.dense();
    // The full solve works in place and takes posOf, whereas the half solves and the product below
    // take varAt.
    znlpspsolveu(n, u.posOf.data(), u.uIdx.data(), uVal.data(), x.data());
    std::vector<double> ax(n, 0.0);
    for (int32_t i = 0; i < n; ++i)
      for (int32_t j = 0; j < n; ++j) ax[i] += dense[i * n + j] * x[j];
    EXPECT_LE(maxDiff(ax, b, n), 1e-10);
    // The forward half with U' followed by the back half with U must reproduce the full solve. The
    // order matters, since A = U'U.
    std::vector<double> h = b;
    znlpspfwdsolveu(n, u.varAt.data(), u.uIdx.data(), uVal.data(), h.data());
    znlpspbacksolveu(n, u.varAt.data(), u.uIdx.data(), uVal.data(), h.data());
    EXPECT_LE(maxDiff(h, x, n), 1e-12 * (1 + maxAbs(x)));
    // U then U' by its solve's inverse: U x then the forward solve gives x back.
    std::vector<double> p = b;
    // p becomes U times b, and back substitution with the same U undoes it, so b must return.
    znlpspumul(n, u.varAt.data(), u.uIdx.data(), uVal.data(), p.data());
    znlpspbacksolveu(n, u.varAt.data(), u.uIdx.data(), uVal.data(), p.data());
    EXPECT_LE(maxDiff(p, b, n), 1e-12);
    EXPECT_EQ(u.posOf, posOf0);
    EXPECT_EQ(u.varAt, varAt0);
    // Residual of the solve.
    std::vector<double> r(n);
    EXPECT_LE(znlpspresid(n, a.idx.data(), a.val.data(), x.data(), b.data(), r.data()), 1e-12);

    // Masked over random free sets: the dense factor of the free block.
    std::mt19937 g(n);
    for (int t = 0; t < 3; ++t) {
      // freeIdx numbers the free variables consecutively and marks the others -1. Draws leaving
      // remainders 1, 0, 2 give 0, -1, 1 and m = 2.
      std::vector<int32_t> freeIdx(n), freeAtPos(n);
      int32_t m = 0;
      for (int32_t i = 0; i < n; ++i) freeIdx[i] = g() % 3 != 0 ? m++ : -1;
      // An empty free set leaves no system to solve, so the round is skipped.
      if (m == 0) continue;
      std::vector<double> mv(uVal.size());
      // The pattern of the full matrix is reused with the mask. freeAtPos goes through this call
      // before the masked solve needs it, so the two must stay in this order; mv keeps the full
      // factor's values intact.
      ASSERT_EQ(znlpspcholfactum(1, freeIdx.data(), freeAtPos.data(), n, 1e-12, a.idx.data(), u.uIdx.data(),
                                 u.posOf.data(), ptr.data(), a.val.data(), mv.data(), w.data()),
                0);
      // Right side and solution have length m and are numbered by freeIdx, not by variable.
      std::vector<double> bm = rnd(m, t + 9), xm = bm, am(m);
      znlpspsolveum(n, freeAtPos.data(), u.uIdx.data(), mv.data(), xm.data());
      // The product uses the same mask, so it multiplies by the free block alone and must give the
      // right side back.
      znlpspsymv(freeIdx.data(), n, a.idx.data(), a.val.data(), xm.data(), am.data());
      EXPECT_LE(maxDiff(am, bm, m), 1e-10);
    }
  }
}

// Both triangles share one index pattern, which is why the matrix has to be structurally symmetric
// even though its values are not.
TEST_F(SparseLib, LuOfAStructurallySymmetricMatrix) {
  // A diagonally dominant unsymmetric matrix on a random symmetric pattern,
  // in the two-block layout.
  const int32_t n = 30;
  SpMat s = randomSpd(n, 0.15, 8);
  const int32_t nnz = s.idx[n] - s.idx[0];
  std::vector<double> val2 = s.val;
  std::vector<double> mirror = rnd(nnz, 3);
  // The second block is appended directly after the first, so the mirror of the entry at p is
  // found at p + nnz.
  for (int32_t p = 0; p < nnz; ++p) val2.push_back(mirror[p] * 0.5);
  std::vector<double> dense(static_cast<size_t>(n) * n, 0.0);
  for (int32_t i = 0; i < n; ++i) {
    dense[i * n + i] = s.val[i];
    for (int32_t p = s.idx[i]; p < s.idx[i + 1]; ++p) {
      // The entry at p is (i,j) with j = idx[p], and p + nnz holds (j,i). The dense copy fixes
      // this convention for the comparisons below.
      dense[i * n + s.idx[p]] = val2[p];
      dense[s.idx[p] * n + i] = val2[p + nnz];
    }
  }
  std::vector<int32_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::reverse(order.begin(), order.end());
  Upper u = upperOf(s, &order);
  const int32_t nnzU = u.uIdx[n] - u.uIdx[0];
  std::vector<double> uVal(n + 2 * nnzU + 1), wl(n), wu(n);
  std::vector<int32_t> ptr(n);
  ASSERT_EQ(znlpsplufact(1, n, 1e-12, s.idx.data(), u.uIdx.data(), u.posOf.data(), ptr.data(), val2.data(), uVal.data(),
                         wl.data(), wu.data()),
            0);
  // Unpivoted Doolittle LU of P A P'.
  std::vector<double> pa(dense.size());
  // posOf sends variable i to its row in the permuted matrix, so the dense elimination visits the
  // pivots in the same order as the sparse one.
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = 0; j < n; ++j) pa[u.posOf[i] * n + u.posOf[j]] = dense[i * n + j];
  for (int32_t k = 0; k < n; ++k)
    for (int32_t i = k + 1; i < n; ++i) {
      // Multipliers overwrite the part below the diagonal and U the rest. L's unit diagonal is
      // implied and not stored.
      pa[i * n + k] /= pa[k * n + k];
      for (int32_t j = k + 1; j < n; ++j) pa[i * n + j] -= pa[i * n + k] * pa[k * n + j];
    }
  double diff = 0;
  for (int32_t k = 0; k < n; ++k) {
    // The pivot is stored as its reciprocal, while the first block holds row k of U and the
    // second, nnzU later, column k of L.
    diff = std::max(diff, std::fabs(1.0 / uVal[k] - pa[k * n + k]));
    for (int32_t p = u.uIdx[k]; p < u.uIdx[k + 1]; ++p) {
      const int32_t j = u.uIdx[p];
      diff = std::max(diff, std::fabs(uVal[p] - pa[k * n + j]));
      diff = std::max(diff, std::fabs(uVal[p + nnzU] - pa[j * n + k]));
    }
  }
  EXPECT_LE(diff, 1e-12);
  std::vector<double> b = rnd(n, 6), x = b, y(n), r(n);
  znlpsplusolve(n, u.posOf.data(), u.uIdx.data(), uVal.data(), x.data());
  // The residual is formed from the original two-block values, not from the factor, so an error in
  // the factor cannot hide itself.
  EXPECT_LE(znlpspresidu(n, s.idx.data(), val2.data(), x.data(), b.data(), r.data()), 1e-13);
  znlpspgemv(nullptr, n, s.idx.data(), val2.data(), x.data(), y.data());
  EXPECT_LE(maxDiff(y, b, n), 1e-12);
  // |a00| <= tol stops at once.
  std::vector<double> z = val2;
  // varAt[0] is the variable eliminated first, so zeroing its diagonal makes the very first pivot
  // fail the tolerance.
  z[u.varAt[0]] = 0.0;
  EXPECT_EQ(znlpsplufact(1, n, 1e-12, s.idx.data(), u.uIdx.data(), u.posOf.data(), ptr.data(), z.data(), uVal.data(),
                         wl.data(), wu.data()),
            1);
  // Residuals of n = 0 write nothing.
  double untouched = 7;
  // The target is a single double holding 7, so a stray write to the first element would show.
  EXPECT_EQ(znlpspresid(0, s.idx.data(), val2.data(), x.data(), b.data(), &untouched), 0.0);
  EXPECT_EQ(znlpspresidu(0, s.idx.data(), val2.data(), x.data(), b.data(), &untouched), 0.0);
  EXPECT_EQ(untouched, 7);
}

// An indefinite symmetric matrix on a random pattern.
SpMat indefinite(int32_t n, uint32_t seed) {
  // Flipping every third diagonal, starting at 0, leaves the pattern alone. For n >= 2 variable 0
  // then has a negative diagonal and variable 1 a positive one, so the matrix is indefinite.
  SpMat a = randomSpd(n, 0.3, seed);
  for (int32_t i = 0; i < n; i += 3) a.val[i] = -a.val[i];
  return a;
}

// The factorization has the form P A P' = U' S U with S diagonal and entries +1 or -1; the flag
// '1' at position k stands for -1.
TEST_F(SparseLib, SignedFactorReconstructsTheMatrix) {
  for (int32_t n : {2, 10, 40}) {
    SpMat a = indefinite(n, n);
    Upper u = upperOf(a, nullptr);
    std::vector<double> uVal(u.uIdx.size() + 1);
    std::string flags(n, '?');
    znlpspsignfact(1, n, 1e-12, a.idx.data(), u.uIdx.data(), u.posOf.data(), a.val.data(), uVal.data(), flags.data());
    std::vector<double> U = denseU(u.uIdx, uVal, n), pap = permuted(a, u.posOf);
    double diff = 0;
    for (int32_t i = 0; i < n; ++i)
      for (int32_t j = 0; j < n; ++j) {
        double s = 0;
        // Sums row k of U against itself with the sign of position k, which gives element (i,j) of
        // U' S U.
        for (int32_t k = 0; k < n; ++k) s += (flags[k] == '1' ? -1.0 : 1.0) * U[k * n + i] * U[k * n + j];
        diff = std::max(diff, std::fabs(s - pap[i * n + j]));
      }
    EXPECT_LE(diff, 1e-12 * n);
    std::vector<double> b = rnd(n, 2), x = b, r(n);
    // The solve needs the flags as well as the values, since U alone has lost the signs.
    znlpspsignsolve(n, u.posOf.data(), u.uIdx.data(), uVal.data(), x.data(), flags.data());
    EXPECT_LE(znlpspresid(n, a.idx.data(), a.val.data(), x.data(), b.data(), r.data()), 1e-11);
  }
  // Diagonal matrices pin the return value and flags: the pair 2, -3 gives -1 and "01", the
  // swapped signs give 0 and "10". The fixed order keeps positions equal to variables.
  for (auto [d0, d1, result] : {std::tuple{2.0, -3.0, -1}, std::tuple{-3.0, 2.0, 0}}) {
    SpMat d = fromRows({d0, d1}, {{}, {}});
    std::vector<int32_t> order = {0, 1};
    Upper u = upperOf(d, &order);
    std::vector<double> uVal(4);
    std::string flags(2, '?');
    EXPECT_EQ(znlpspsignfact(1, 2, 1e-12, d.idx.data(), u.uIdx.data(), u.posOf.data(), d.val.data(), uVal.data(),
                             flags.data()),
              result);
    EXPECT_EQ(flags, d0 < 0 ? "10" : "01");
    // The root is taken of the magnitude and stored inverted: for 2 and -3 that is about 0.7071
    // and 0.5774.
    EXPECT_DOUBLE_EQ(uVal[0], 1 / std::sqrt(std::fabs(d0)));
    EXPECT_DOUBLE_EQ(uVal[1], 1 / std::sqrt(std::fabs(d1)));
  }
}

// ---- products and quadratic forms ------------------------------------------------------

TEST_F(SparseLib, QuadraticForms) {
  // ld is larger than m on purpose: rows of X are 5 apart but 4 columns count, so mixing up the
  // two would change the result.
  const int32_t n = 12, m = 4, ld = 5;
  SpMat a = randomSpd(n, 0.3, 21);
  std::vector<double> X = rnd(n * ld, 2), T(m * (m + 1) / 2), w(n), dense = a.dense();
  znlpspxtax(n, m, ld, a.idx.data(), a.val.data(), X.data(), T.data(), w.data());
  // T is the lower triangle packed by rows: (0,0), (1,0), (1,1), (2,0) and so on, 4 * 5 / 2 = 10
  // values for m = 4.
  int at = 0;
  for (int j = 0; j < m; ++j)
    for (int k = 0; k <= j; ++k) {
      double s = 0;
      for (int i = 0; i < n; ++i)
        for (int l = 0; l < n; ++l) s += X[i * ld + j] * dense[i * n + l] * X[l * ld + k];
      EXPECT_NEAR(T[at++], s, 1e-12);
    }
  // With n = 0 the sum is empty and the 3 * 4 / 2 = 6 results must be set to zero; with m = 0
  // there are no results and the array must stay as it was.
  std::vector<double> Z(6, 5.0);
  znlpspxtax(0, 3, 3, a.idx.data(), a.val.data(), X.data(), Z.data(), w.data());
  EXPECT_EQ(Z, std::vector<double>(6, 0.0));
  Z.assign(6, 5.0);
  znlpspxtax(n, 0, ld, a.idx.data(), a.val.data(), X.data(), Z.data(), w.data());
  EXPECT_EQ(Z, std::vector<double>(6, 5.0));
  // On a lower factor the two passes apply M = P' L A' P with A' the
  // ascending pass; build M column by column with the same passes on unit
  // vectors, densely, and compare.
  SpFactor f = setUp(a);
  znlpspcholfact(1, 0, n, 1e-12, a.idx.data(), f.lIdx.data(), f.posOf.data(), a.val.data(), f.lVal.data());
  std::vector<double> M(n * n);
  for (int c = 0; c < n; ++c) {
    std::vector<double> e(n, 0.0);
    e[f.posOf[c]] = 1.0;  // P e_c
    for (int k = 0; k < n; ++k) {
      double s = 0;
      for (int p = f.lIdx[k]; p < f.lIdx[k + 1]; ++p) s += f.lVal[p] * e[f.lIdx[p]];
      // Dividing by lVal[k] multiplies by the diagonal, which is stored as a reciprocal. A row's
      // entries lie left of the diagonal, so going up this pass reads values it has already
      // replaced.
      e[k] = e[k] / f.lVal[k] + s;
    }
    // Going down, row k reads elements that this pass has not replaced yet. Reversing either loop
    // would therefore give a different M.
    for (int k = n - 1; k >= 0; --k) {
      double s = 0;
      for (int p = f.lIdx[k]; p < f.lIdx[k + 1]; ++p) s += f.lVal[p] * e[f.lIdx[p]];
      e[k] = e[k] / f.lVal[k] + s;
    }
    // Reading through posOf turns the result back into the variables' order, which completes
    // column c of M.
    for (int i = 0; i < n; ++i) M[i * n + c] = e[f.posOf[i]];
  }
  std::vector<int32_t> varAt0 = f.varAt;
  znlpspxtbx(n, m, ld, f.varAt.data(), f.lIdx.data(), f.lVal.data(), X.data(), T.data(), w.data());
  EXPECT_EQ(f.varAt, varAt0);
  at = 0;
  for (int j = 0; j < m; ++j)
    for (int k = 0; k <= j; ++k) {
      // M need not be symmetric, so the sides matter: column k of X stands on the left and column
      // j on the right.
      double s = 0;
      for (int i = 0; i < n; ++i)
        for (int l = 0; l < n; ++l) s += X[i * ld + k] * M[i * n + l] * X[l * ld + j];
      EXPECT_NEAR(T[at++], s, 1e-10 * (1 + std::fabs(s)));
    }
}

// ---- sweeps ----------------------------------------------------------------------------

struct Factored {
  // Keeps a factor together with the ordering and pattern it was computed on, since its values
  // mean nothing without them.
  Upper u;
  std::vector<double> uVal;
  std::string flags;
};

Factored factor(const SpMat& a, const Upper& u, bool sign) {
  // The plain factorization writes no flags, so they stay '0' and comparing the flags of two plain
  // factors holds trivially.
  Factored f{u, std::vector<double>(u.uIdx.size() + 1), std::string(a.n, '0')};
  std::vector<int32_t> ptr(a.n);
  std::vector<double> w(a.n);
  if (sign) {
    znlpspsignfact(1, a.n, 1e-12, a.idx.data(), u.uIdx.data(), u.posOf.data(), a.val.data(), f.uVal.data(),
                   f.flags.data());
  } else {
    znlpspcholfactu(1, a.n, 1e-12, a.idx.data(), u.uIdx.data(), u.posOf.data(), ptr.data(), a.val.data(),
                    f.uVal.data(), w.data());
  }
  return f;
}

// The factor's elements as values: U(k,k) at k (not its reciprocal).
std::vector<double> elements(const Factored& f, int32_t n) {
  // Derivatives are taken with respect to U(k,k) itself, so the reciprocals are undone before
  // differencing; slots from n on are copied as they are.
  std::vector<double> e = f.uVal;
  for (int32_t k = 0; k < n; ++k) e[k] = 1.0 / e[k];
  return e;
}

// Checks the tangent sweep against central differences of the factorization, then the adjoint
// sweep against the tangent through an inner product.
TEST_F(SparseLib, SweepsAgreeWithDifferencesAndEachOther) {
  for (bool sign : {false, true}) {
    for (int32_t n : {1, 2, 10}) {
      SCOPED_TRACE(std::string(sign ? "signed " : "plain ") + std::to_string(n));
      SpMat a = sign ? indefinite(n, 40 + n) : randomSpd(n, 0.4, 40 + n);
      if (sign && n == 1) a.val[0] = -2.5;
      Upper u = upperOf(a, nullptr);
      Factored f = factor(a, u, sign);
      // A direction dA on A's pattern and the same in U's pattern.
      SpMat da = a;
      std::vector<double> dv = rnd(da.val.size(), 7);
      // Slot n belongs to no element, so its direction is zero and the loops below skip it.
      for (size_t p = 0; p < da.val.size(); ++p) da.val[p] = p == static_cast<size_t>(n) ? 0.0 : dv[p];
      std::vector<double> D(f.uVal.size());
      // Scatters the direction from A's variable order into U's slots. Fill slots, where A has no
      // entry, carry a zero direction.
      znlpsploadu(1, nullptr, nullptr, n, da.idx.data(), u.uIdx.data(), u.posOf.data(), da.val.data(), D.data());
      const std::vector<double> dA = D;
      std::vector<double> Z = rnd(f.uVal.size(), 9), G(f.uVal.size(), 0.0);
      Z[n] = 0.0;
      // The sweep works in place: dU enters as dA and leaves as the tangent of U, which is why dA
      // was copied first.
      std::vector<double> dU = D;
      if (sign) {
        znlpspfwdsweeps(n, 1e-300, u.uIdx.data(), f.uVal.data(), Z.data(), dU.data(), G.data(), f.flags.data());
      } else {
        znlpspfwdsweep(n, 1e-300, u.uIdx.data(), f.uVal.data(), Z.data(), dU.data(), G.data());
      }
      // Central differences of the stored factor along dA.
      const double eps = 1e-6;
      SpMat ap = a, am = a;
      for (size_t p = 0; p < a.val.size(); ++p) {
        ap.val[p] += eps * da.val[p];
        am.val[p] -= eps * da.val[p];
      }
      // Both perturbed factors reuse u, so slot p means the same element in each and they can be
      // subtracted directly.
      Factored fp = factor(ap, u, sign), fm = factor(am, u, sign);
      // If a sign flipped between the two points, the difference quotient would no longer
      // approximate a derivative.
      ASSERT_EQ(fp.flags, f.flags);
      std::vector<double> ep = elements(fp, n), em = elements(fm, n);
      for (size_t p = 0; p < ep.size(); ++p) {
        if (p == static_cast<size_t>(n)) continue;
        EXPECT_NEAR(dU[p], (ep[p] - em[p]) / (2 * eps), 1e-6) << p;
      }
      // The adjoint: <Z, dU> = <adjoint of A, dA>.
      std::vector<double> zbar = Z;
      if (sign) {
        // The reverse sweep takes the last position, n - 1, where the forward one takes the count
        // n. It turns zbar in place from weights on U into weights on A.
        znlpsprevsweeps(n - 1, 1e-300, u.uIdx.data(), f.uVal.data(), zbar.data(), f.flags.data());
      } else {
        znlpsprevsweep(n - 1, 1e-300, u.uIdx.data(), f.uVal.data(), zbar.data());
      }
      double lhs = 0, rhs = 0;
      for (size_t p = 0; p < Z.size(); ++p) {
        if (p == static_cast<size_t>(n)) continue;
        lhs += Z[p] * dU[p];
        rhs += zbar[p] * dA[p];
      }
      EXPECT_NEAR(lhs, rhs, 1e-12 * (1 + std::fabs(lhs)));
    }
  }
  // n = 1: the adjoint Z 0.5 d0, the tangent D = 0.5 d0 dA, G = -2 D Z.
  SpMat one = fromRows({4.0}, {{}});
  std::vector<int32_t> order = {0};
  Upper u = upperOf(one, &order);
  Factored f = factor(one, u, false);
  std::vector<double> Z = {3, 0}, D = {2, 0}, G = {0, 0};
  znlpsprevsweep(0, 1e-12, u.uIdx.data(), f.uVal.data(), Z.data());
  // The weight 3 becomes 3 * 0.5 * 0.5 = 0.75.
  EXPECT_DOUBLE_EQ(Z[0], 3 * 0.5 * 0.5);
  // The adjoint sweep has overwritten Z, so the weight is set again for the forward sweep.
  Z = {3, 0};
  znlpspfwdsweep(1, 1e-12, u.uIdx.data(), f.uVal.data(), Z.data(), D.data(), G.data());
  // The direction 2 gives 0.5 * 0.5 * 2 = 0.5, and G is then -2 * 0.5 * 3 = -3. The loop above
  // does not check G, so this is its one test.
  EXPECT_DOUBLE_EQ(D[0], 0.5 * 0.5 * 2);
  EXPECT_DOUBLE_EQ(G[0], -2 * D[0] * 3);
}

TEST_F(SparseLib, AnEntryWithoutAPlaceIsReported) {
  SpMat a = randomSpd(4, 1.0, 5);
  // Row starts that are all 5 leave U without off-diagonal slots, so the off-diagonal entries of A
  // have nowhere to go. The identity order lets the diagonal be compared index by index.
  std::vector<int32_t> diagPattern = {5, 5, 5, 5, 5}, posOf = {0, 1, 2, 3};
  std::vector<double> uVal(6, 7.0);
  znlpsploadu(1, nullptr, nullptr, 4, a.idx.data(), diagPattern.data(), posOf.data(), a.val.data(), uVal.data());
  // One report is expected for each off-diagonal entry, so loading goes on after the first one.
  EXPECT_EQ(raised.size(), static_cast<size_t>(a.idx[4] - a.idx[0]));
  // The loaded diagonal, and nothing written past the factor's values.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(uVal[i], a.val[i]);
  // Slot 5 is the first past the n + 1 = 5 slots of this pattern and must still hold its initial
  // 7.
  EXPECT_EQ(uVal[5], 7.0);
}

}  // namespace
