// The sparse symmetric kernels against LAPACK's dense Cholesky factor of
// the permuted matrix and against brute force: ordering, pattern, loading,
// full and masked factorizations, solves, products, free-set updates, and
// the internal-error reports of corrupt maps and patterns.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <vector>

#include "host/hkfpe.h"
#include "nlp/hessian/zrotation.h"
#include "nlp/hessian/zspkernels.h"
#include "platform/kernel/components.h"
#include "sparse_fixture.h"
#include "raise_fixture.h"

using namespace sptest;

namespace {


// Fixture for the kernel tests. They read the exception codes collected in raised: the update test
// requires it to stay empty, and the corruption test counts the reports in it.
class NlpSparse : public RaiseRecordingTest {};

// The vector has at least one element even for n = 0, so data() can always be passed on. A fixed
// seed makes a failure repeatable; callers use different seeds where two vectors should not be
// equal.
std::vector<double> randomVec(int32_t n, uint32_t seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> v(std::max(n, 1));
  for (auto& x : v) x = u(g);
  return v;
}

// Reference product for the sparse kernels: d is a full n by n matrix, row by row, so entry (i, j)
// is d[i * n + j]. Both triangles must be filled in, since symmetry is not used.
std::vector<double> denseMul(const std::vector<double>& d, const std::vector<double>& x, int32_t n) {
  std::vector<double> y(n, 0.0);
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = 0; j < n; ++j) y[i] += d[i * n + j] * x[j];
  return y;
}

// Compares only the first n elements, so both vectors must hold at least that many. Callers pass n
// * n to compare whole matrices and the reduced size m for free-set vectors; n = 0 gives 0.
double maxDiff(const std::vector<double>& a, const std::vector<double>& b, int32_t n) {
  double m = 0.0;
  for (int32_t i = 0; i < n; ++i) m = std::max(m, std::fabs(a[i] - b[i]));
  return m;
}

struct Case {
  const char* name;
  SpMat a;
};

// The matrices come from fixed arguments. Sizes 1 and 2 are the edge cases. The largest one is
// used only by the unmasked factor test: the masked test skips n above 400, and the update test
// skips n above 100 and n below 2.
std::vector<Case> cases() {
  return {{"n1", randomSpd(1, 0.0, 1)},       {"n2", randomSpd(2, 1.0, 2)},
          {"n30", randomSpd(30, 0.15, 3)},     {"n500", randomSpd(500, 0.01, 4)},
          {"lap5", laplacian(5)},              {"lap20", laplacian(20)}};
}

// ---- ordering and pattern ------------------------------------------------------

TEST_F(NlpSparse, PathOrderTiesToTheSmallestNodeWithoutFill) {
  // The rows list each off-diagonal pair once, below the diagonal: node 1 is joined to 0 and node
  // 2 to 1, which makes the path 0 - 1 - 2.
  SpMat a = fromRows({2, 2, 2}, {{}, {{0, -1.0}}, {{1, -1.0}}});
  SpFactor f = setUp(a);
  // Node 1 has two neighbours and goes last. Eliminating it first would join 0 and 2 and add a
  // fill entry; in this order the factor has only the two entries of the matrix itself.
  EXPECT_EQ(f.varAt, (std::vector<int32_t>{0, 2, 1}));
  EXPECT_EQ(f.posOf, (std::vector<int32_t>{0, 2, 1}));
  // Rows in factor order: position 2 (node 1) has entries at positions 0, 1.
  EXPECT_EQ(f.lIdx, (std::vector<int32_t>{4, 4, 4, 6, 0, 1}));
}

TEST_F(NlpSparse, EmptyAndDiagonalMatrices) {
  // With n = 0 the ordering must return before it touches anything: the capacity stays 10 and the
  // arrays keep their 7, so the null matrix index is no problem.
  int32_t size = 10;
  int32_t dummy = 7;
  EXPECT_EQ(znlpspmindeg(0, &size, nullptr, &dummy, &dummy, &dummy, &dummy, &dummy, &dummy, 0), 0);
  EXPECT_EQ(size, 10);
  EXPECT_EQ(dummy, 7);
  int32_t pat[4] = {9, 9, 9, 9};
  size = 4;
  EXPECT_EQ(znlpsppattern(0, &size, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, pat), 0);
  // A pattern has n + 1 starts, so even the empty one takes one slot, and its start is 1, just
  // past itself. The size argument is the capacity on entry and the used length on return, here 4
  // and then 1.
  EXPECT_EQ(pat[0], 1);
  EXPECT_EQ(size, 1);

  SpMat d = fromRows({4, 9, 16}, {{}, {}, {}});
  SpFactor f = setUp(d);
  EXPECT_EQ(f.lIdx, (std::vector<int32_t>{4, 4, 4, 4}));
  EXPECT_EQ(znlpspcholfact(1, 0, 3, 1e-8, d.idx.data(), f.lIdx.data(), f.posOf.data(), d.val.data(), f.lVal.data()), 0);
  // The solve overwrites the right side with the solution. For a diagonal matrix that is a
  // division by each diagonal element: 8 / 4, 9 / 9 and 4 / 16.
  std::vector<double> x = {8, 9, 4};
  znlpspsolve(3, f.posOf.data(), f.lIdx.data(), f.lVal.data(), x.data());
  EXPECT_DOUBLE_EQ(x[0], 2.0);
  EXPECT_DOUBLE_EQ(x[1], 1.0);
  EXPECT_DOUBLE_EQ(x[2], 0.25);
}

TEST_F(NlpSparse, ListCapacityExhaustedAtBuildAndAtAStep) {
  // A star: node 0 joined to 1..4; eliminating 0 first (given order) fills
  // the whole clique of 1..4.
  SpMat a = fromRows({9, 9, 9, 9, 9}, {{}, {{0, 1}}, {{0, 1}}, {{0, 1}}, {{0, 1}}});
  std::vector<int32_t> varAt = {0, 1, 2, 3, 4}, posOf(5), len(5), head(5), node(40), next(40);
  // Each of the four edges stands in the lists of both its ends, which makes the 8 entries.
  // Running out while these lists are built returns 1; running out later, when an elimination adds
  // fill, returns -1.
  int32_t size = 8;  // 7 slots for 8 list entries
  EXPECT_EQ(znlpspmindeg(5, &size, a.idx.data(), varAt.data(), posOf.data(), len.data(), head.data(), node.data(),
                         next.data(), 1),
            1);
  // Eliminating node 0 joins 1 to 4 pairwise: 6 new edges, so 12 more list entries. The size is
  // set anew before each call because the argument also carries the result back.
  size = 12;  // the 8 entries fit, the 12 fill entries do not
  EXPECT_EQ(znlpspmindeg(5, &size, a.idx.data(), varAt.data(), posOf.data(), len.data(), head.data(), node.data(),
                         next.data(), 1),
            -1);
  size = 40;
  // This call must succeed, as the pattern calls below read the lists it leaves in len, head, node
  // and next.
  ASSERT_EQ(znlpspmindeg(5, &size, a.idx.data(), varAt.data(), posOf.data(), len.data(), head.data(), node.data(),
                         next.data(), 1),
            0);
  EXPECT_EQ(size, 2 * 5 + 1 + 10);  // 4 entries and 6 fill
  std::vector<int32_t> pat(40);
  int32_t room = 15;  // 6 starts and 10 entries need 16
  EXPECT_EQ(znlpsppattern(5, &room, varAt.data(), posOf.data(), len.data(), head.data(), node.data(), next.data(),
                          pat.data()),
            1);
  room = 16;
  // The same lists are used again after the refused call, so a pattern that did not fit must leave
  // them intact. Exactly 16 slots are enough, and the returned size is then equal to the capacity.
  EXPECT_EQ(znlpsppattern(5, &room, varAt.data(), posOf.data(), len.data(), head.data(), node.data(), next.data(),
                          pat.data()),
            0);
  EXPECT_EQ(room, 16);
}

// ---- factorization, solves and products against LAPACK -----------------------

TEST_F(NlpSparse, FactorSolvesAndProductsMatchLapack) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const SpMat& a = c.a;
    const int32_t n = a.n;
    SpFactor f = setUp(a);
    ASSERT_EQ(znlpspcholfact(1, 0, n, 1e-12, a.idx.data(), f.lIdx.data(), f.posOf.data(), a.val.data(), f.lVal.data()),
              0);
    int info = 0;
    // LAPACK factors the matrix in factor order, not in the variables' order, so that its L can be
    // compared entry by entry with the sparse one.
    std::vector<double> pap = permuted(a, f.posOf);
    std::vector<double> lref = lapackL(pap, n, &info);
    ASSERT_EQ(info, 0);
    std::vector<double> l = denseL(f);
    // The tolerance is relative to the largest entry of the reference factor, so one bound suits
    // matrices of different magnitude.
    const double scale = maxAbs(lref);
    EXPECT_LE(maxDiff(l, lref, n * n), 1e-12 * scale);
    // Every entry of LAPACK's factor has a place in the pattern.
    for (int32_t k = 0; k < n; ++k)
      for (int32_t j = 0; j < k; ++j)
        if (std::fabs(lref[k * n + j]) > 1e-14) {
          // A negative result means that the pattern has no slot for the entry. Entries up to
          // 1e-14 are exempt, because a dense factor can hold rounding noise where the sparse one
          // has a structural zero.
          EXPECT_GE(zspfind(f.lIdx.data(), k, j), 0) << k << "," << j;
        }

    // The kernels take the maps through writable pointers and must return them unchanged. The
    // copies detect a map left altered, which would spoil every later call that uses it.
    const std::vector<int32_t> posOf0 = f.posOf, varAt0 = f.varAt;
    std::vector<double> b = randomVec(n, 11), x = b;
    znlpspsolve(n, f.posOf.data(), f.lIdx.data(), f.lVal.data(), x.data());
    EXPECT_EQ(f.posOf, posOf0);
    // LAPACK's solve of P A P' y = P b, then x = P' y.
    std::vector<double> pb(n), lap = lapackL(pap, n, &info);
    for (int32_t i = 0; i < n; ++i) pb[f.posOf[i]] = b[i];
    const int one = 1;
    // The factor is stored by rows and LAPACK reads by columns, so the lower L looks like the
    // upper factor U = L'. That is why the argument is U; it solves U' U y = P b, which is the
    // system with L L'.
    dpotrs_("U", &n, &one, lap.data(), &n, pb.data(), &n, &info);
    std::vector<double> xref(n);
    for (int32_t i = 0; i < n; ++i) xref[i] = pb[f.posOf[i]];
    EXPECT_LE(maxDiff(x, xref, n), 1e-11 * (1.0 + maxAbs(xref)));

    // The half solves with varAt give the same solution.
    std::vector<double> h = b;
    // Since A is L L', the solve with L must come before the one with L'; both work in place on h.
    // These half solves take varAt, whereas the full solve above takes posOf.
    znlpspfwdsolve(0, n, f.varAt.data(), f.lIdx.data(), f.lVal.data(), h.data());
    znlpsptrisolve(0, n, f.varAt.data(), f.lIdx.data(), f.lVal.data(), h.data());
    EXPECT_EQ(f.varAt, varAt0);
    EXPECT_LE(maxDiff(h, xref, n), 1e-11 * (1.0 + maxAbs(xref)));

    // L' then L is A v in the variables' order; the sparse product agrees.
    std::vector<double> v = randomVec(n, 12), p = v, y(n);
    // The product runs the other way round from the solve: L' first, then L, because A v = L (L'
    // v). Swapping the two calls would form L' L, a different matrix.
    znlpspltmul(0, n, f.varAt.data(), f.lIdx.data(), f.lVal.data(), p.data());
    znlpsplmulmask(0, n, f.varAt.data(), f.lIdx.data(), f.lVal.data(), p.data());
    EXPECT_EQ(f.varAt, varAt0);
    std::vector<double> av = denseMul(a.dense(), v, n);
    // A null first argument means that no variable is masked out, so v and y have full length n.
    // The masked test passes freeIdx here and gets reduced vectors.
    znlpspsymv(nullptr, n, a.idx.data(), a.val.data(), v.data(), y.data());
    EXPECT_LE(maxDiff(y, av, n), 1e-12 * (1.0 + maxAbs(av)));
    EXPECT_LE(maxDiff(p, av, n), 1e-11 * (1.0 + maxAbs(av)));
  }
}

TEST_F(NlpSparse, AnOrderThatIsNotItsOwnInverse) {
  // varAt = (1, 2, 3, 0) given: posOf = (3, 0, 1, 2); gathering by posOf
  // where varAt is due gives a wrong answer, so the test tells them apart.
  SpMat a = randomSpd(4, 1.0, 21);
  // Variable 1 stands at position 0, so posOf[1] = 0, and variable 0 stands at position 3, so
  // posOf[0] = 3. In the path test above both maps are equal, and mixing them up would go
  // unnoticed there.
  std::vector<int32_t> order = {1, 2, 3, 0};
  SpFactor f = setUp(a, &order);
  EXPECT_EQ(f.posOf, (std::vector<int32_t>{3, 0, 1, 2}));
  ASSERT_EQ(znlpspcholfact(1, 0, 4, 1e-12, a.idx.data(), f.lIdx.data(), f.posOf.data(), a.val.data(), f.lVal.data()),
            0);
  std::vector<double> v = {1, -2, 3, 0.5}, p = v;
  znlpspltmul(0, 4, f.varAt.data(), f.lIdx.data(), f.lVal.data(), p.data());
  znlpsplmulmask(0, 4, f.varAt.data(), f.lIdx.data(), f.lVal.data(), p.data());
  EXPECT_LE(maxDiff(p, denseMul(a.dense(), v, 4), 4), 1e-12);
  // This repeats the product with the inverse map on purpose and requires a clearly wrong result.
  // It proves that the check above can tell the two maps apart for this matrix and vector.
  std::vector<double> wrong = v;
  znlpspltmul(0, 4, f.posOf.data(), f.lIdx.data(), f.lVal.data(), wrong.data());
  znlpsplmulmask(0, 4, f.posOf.data(), f.lIdx.data(), f.lVal.data(), wrong.data());
  EXPECT_GT(maxDiff(wrong, denseMul(a.dense(), v, 4), 4), 1e-3);
}

// The free set: reduced indices by ascending variable.
std::vector<int32_t> freeSet(int32_t n, double share, uint32_t seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> coin(0.0, 1.0);
  std::vector<int32_t> freeIdx(n);
  int32_t r = 0;
  // One number is drawn per variable. With share 0.6 the draws 0.2, 0.7, 0.5 give 0, -1, 1: free
  // variables are numbered without gaps, and -1 marks a fixed one. The set can come out empty, so
  // callers must allow for a reduced size of 0.
  for (int32_t i = 0; i < n; ++i) freeIdx[i] = coin(g) < share ? r++ : -1;
  return freeIdx;
}

// Dense LAPACK factor of the free block in factor order, as a reduced
// matrix (row major, free positions ascending), and L L' of a sparse factor
// over the same positions.
std::vector<double> freeBlock(const SpMat& a, const SpFactor& f, const std::vector<int32_t>& freeAtPos,
                              std::vector<int32_t>* positions) {
  // The mask is indexed by factor position, not by variable, to match the permuted matrix. With n
  // = 3 and freeAtPos = (0, -1, 1) the positions are 0 and 2, and block entry (0, 1) is entry (0,
  // 2) of the permuted matrix.
  const int32_t n = a.n;
  std::vector<double> pap = permuted(a, f.posOf);
  positions->clear();
  for (int32_t k = 0; k < n; ++k)
    if (freeAtPos[k] >= 0) positions->push_back(k);
  const int32_t m = static_cast<int32_t>(positions->size());
  std::vector<double> blk(static_cast<size_t>(m) * m);
  for (int32_t i = 0; i < m; ++i)
    for (int32_t j = 0; j < m; ++j) blk[i * m + j] = pap[(*positions)[i] * n + (*positions)[j]];
  return blk;
}

std::vector<double> freeLLt(const SpFactor& f, const std::vector<int32_t>& positions) {
  // Rows and inner sum both run over free positions only, so values that remain in the rows or
  // columns of fixed positions do not enter the product.
  std::vector<double> l = denseL(f);
  const int32_t n = f.n, m = static_cast<int32_t>(positions.size());
  std::vector<double> out(static_cast<size_t>(m) * m, 0.0);
  for (int32_t i = 0; i < m; ++i)
    for (int32_t j = 0; j < m; ++j) {
      double s = 0.0;
      for (int32_t h = 0; h < m; ++h) s += l[positions[i] * n + positions[h]] * l[positions[j] * n + positions[h]];
      out[i * m + j] = s;
    }
  return out;
}

TEST_F(NlpSparse, MaskedFactorAndSolvesOverRandomFreeSets) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const SpMat& a = c.a;
    const int32_t n = a.n;
    if (n > 400) continue;
    SpFactor f = setUp(a);
    for (uint32_t seed = 1; seed <= 3; ++seed) {
      // The 99 is no valid value for the map. The factorization has to fill freeAtPos from
      // freeIdx, and any element it failed to write would show in the check below.
      std::vector<int32_t> freeIdx = freeSet(n, 0.6, seed), freeAtPos(n, 99);
      ASSERT_EQ(znlpspcholfactm(1, freeIdx.data(), freeAtPos.data(), 0, n, 1e-12, a.idx.data(), f.lIdx.data(),
                                f.posOf.data(), a.val.data(), f.lVal.data()),
                0);
      for (int32_t i = 0; i < n; ++i) ASSERT_EQ(freeAtPos[f.posOf[i]], freeIdx[i]);
      std::vector<int32_t> pos;
      std::vector<double> blk = freeBlock(a, f, freeAtPos, &pos);
      const int32_t m = static_cast<int32_t>(pos.size());
      // With no free variable there is no block to factor, and LAPACK and the solves would have
      // nothing to compare.
      if (m == 0) continue;
      int info = 0;
      std::vector<double> lref = lapackL(blk, m, &info);
      ASSERT_EQ(info, 0);
      // The sparse factor over the free positions is LAPACK's.
      std::vector<double> l = denseL(f);
      double diff = 0.0;
      for (int32_t i = 0; i < m; ++i)
        for (int32_t j = 0; j <= i; ++j) diff = std::max(diff, std::fabs(l[pos[i] * n + pos[j]] - lref[i * m + j]));
      EXPECT_LE(diff, 1e-12 * maxAbs(lref));
      // Fixed positions keep the loaded zero diagonal.
      for (int32_t k = 0; k < n; ++k)
        if (freeAtPos[k] < 0) {
          // The off-diagonal values of a fixed row are not checked; the zero on the diagonal is
          // the only thing required of a fixed position.
          EXPECT_EQ(f.lVal[k], 0.0);
        }
      // Reduced solve: reduced element r is the variable with freeIdx r.
      std::vector<double> b = randomVec(m, seed + 40), x = b;
      // The right side and the solution hold m elements, numbered by freeIdx. The masked kernels
      // go through positions and use freeAtPos to find the reduced element of each one, with n
      // still the full order.
      znlpspsolvem(n, freeAtPos.data(), f.lIdx.data(), f.lVal.data(), x.data());
      // Reduced A x by the masked product.
      std::vector<double> ax(m);
      znlpspsymv(freeIdx.data(), n, a.idx.data(), a.val.data(), x.data(), ax.data());
      EXPECT_LE(maxDiff(ax, b, m), 1e-10);
      std::vector<double> h = b;
      // With first argument 1 the half solves and products skip fixed positions, and the map they
      // take is freeAtPos instead of varAt.
      znlpspfwdsolve(1, n, freeAtPos.data(), f.lIdx.data(), f.lVal.data(), h.data());
      znlpsptrisolve(1, n, freeAtPos.data(), f.lIdx.data(), f.lVal.data(), h.data());
      EXPECT_LE(maxDiff(h, x, m), 1e-12 * (1.0 + maxAbs(x)));
      std::vector<double> p = x;
      znlpspltmul(1, n, freeAtPos.data(), f.lIdx.data(), f.lVal.data(), p.data());
      znlpsplmulmask(1, n, freeAtPos.data(), f.lIdx.data(), f.lVal.data(), p.data());
      EXPECT_LE(maxDiff(p, b, m), 1e-10);
    }
  }
}

TEST_F(NlpSparse, PivotCodes) {
  // The code is the one-based place of a failed pivot, negative if the pivot was negative. A later
  // zero replaces an earlier zero, and a negative pivot replaces a zero, but once a negative one
  // is found the code stays.
  struct Row {
    std::vector<double> diag;
    int32_t code;
  };
  const Row rows[] = {
      {{1, 1, 0, 1, 1, 0}, 6},    // zeros at 2 and 5: the last
      {{1, 1, -1, 1, 1, 0}, -3},  // negative at 2 sticks
      {{1, 1, 0, 1, 1, -1}, -6},  // negative at 5 after a zero
      {{1, 1, 1, 1, 1, 1}, 0},
      {{0.5}, 0},
      {{1e-9}, 1},
      {{-1}, -1},
  };
  for (const Row& r : rows) {
    const int32_t n = static_cast<int32_t>(r.diag.size());
    SpMat a = fromRows(r.diag, std::vector<std::vector<std::pair<int32_t, double>>>(n));
    SpFactor f = setUp(a);
    // The tolerance 1e-8 decides what counts as zero: 0.5 passes, while 1e-9 is positive but too
    // small and gives code 1.
    EXPECT_EQ(znlpspcholfact(1, 0, n, 1e-8, a.idx.data(), f.lIdx.data(), f.posOf.data(), a.val.data(), f.lVal.data()),
              r.code);
    // The diagonal of L is stored as its reciprocal: a pivot of 0.5 is kept as 1 / sqrt(0.5),
    // about 1.414. A failed pivot is stored as 0, and the factorization still carries on with the
    // positions after it.
    for (int32_t k = 0; k < n; ++k) EXPECT_EQ(f.lVal[k], r.diag[f.varAt[k]] > 1e-8 ? 1.0 / std::sqrt(r.diag[f.varAt[k]]) : 0.0);
  }
}

// ---- free-set updates ---------------------------------------------------------

TEST_F(NlpSparse, AddAndDeleteAgreeWithAFreshMaskedFactor) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const SpMat& a = c.a;
    const int32_t n = a.n;
    if (n > 100 || n < 2) continue;
    SpFactor f = setUp(a);
    std::mt19937 g(5);
    std::vector<int32_t> freeIdx = freeSet(n, 0.5, 9), freeAtPos(n);
    // Restores gapless numbers after a change, using only the sign of each entry. Adding variable
    // 1 to (0, -1, 1) gives (0, 0, 1) and then (0, 1, 2); removing variable 0 from that gives (-1,
    // 1, 2) and then (-1, 0, 1).
    auto renumber = [&] {
      int32_t r = 0;
      for (int32_t i = 0; i < n; ++i)
        if (freeIdx[i] >= 0) freeIdx[i] = r++;
    };
    ASSERT_EQ(znlpspcholfactm(1, freeIdx.data(), freeAtPos.data(), 0, n, 1e-12, a.idx.data(), f.lIdx.data(),
                              f.posOf.data(), a.val.data(), f.lVal.data()),
              0);
    std::vector<double> w(n), rot(2 * n, -7.0);
    for (int step = 0; step < 12; ++step) {
      const int32_t j = static_cast<int32_t>(g() % n);
      if (freeIdx[j] < 0) {
        double r = -1.0;
        // The variable is still marked fixed in freeIdx during this call. Only after it succeeds
        // is the variable marked free and the set renumbered, which is the state the rotation step
        // then receives.
        ASSERT_EQ(znlpspaddvar(n, j, freeIdx.data(), freeAtPos.data(), 0, a.idx.data(), f.lIdx.data(), f.posOf.data(),
                               a.val.data(), f.lVal.data(), &r, w.data()),
                  0);
        EXPECT_GT(r, 0.0);
        freeIdx[j] = 0;
        renumber();
        const int32_t s = f.posOf[j];
        // freeAtPos still describes the old set here. If a free position follows s, its rows must
        // be rotated to take in the new column; if none does, the factor is already complete and
        // only the map needs bringing up to date.
        bool later = false;
        for (int32_t t = s + 1; t < n; ++t) later = later || freeAtPos[t] >= 0;
        if (later) {
          znlpspinsrot(n, j, r, freeIdx.data(), freeAtPos.data(), f.lIdx.data(), f.posOf.data(), f.lVal.data(),
                       rot.data(), w.data());
        } else {
          for (int32_t i = 0; i < n; ++i) freeAtPos[f.posOf[i]] = freeIdx[i];
        }
      } else {
        // A removal goes in the opposite order to an addition: the variable is marked fixed and
        // the set renumbered first, and the kernel then updates both the factor and freeAtPos.
        freeIdx[j] = -1;
        renumber();
        znlpspdelvar(n, j, freeIdx.data(), freeAtPos.data(), f.lIdx.data(), f.posOf.data(), f.lVal.data(),
                     rot.data(), w.data());
      }
      EXPECT_TRUE(raised.empty());
      for (int32_t i = 0; i < n; ++i) ASSERT_EQ(freeAtPos[f.posOf[i]], freeIdx[i]);
      std::vector<int32_t> pos;
      std::vector<double> blk = freeBlock(a, f, freeAtPos, &pos);
      // The products L L' are compared instead of the factors, because rotations may leave a
      // column of L with the opposite sign, which does not change the product.
      std::vector<double> llt = freeLLt(f, pos);
      EXPECT_LE(maxDiff(llt, blk, static_cast<int32_t>(blk.size())), 1e-11 * (1.0 + maxAbs(blk))) << "step " << step;
      // The updated factor solves like a fresh one.
      const int32_t m = static_cast<int32_t>(pos.size());
      if (m > 0) {
        std::vector<double> b = randomVec(m, step + 70), x = b, ax(m);
        znlpspsolvem(n, freeAtPos.data(), f.lIdx.data(), f.lVal.data(), x.data());
        znlpspsymv(freeIdx.data(), n, a.idx.data(), a.val.data(), x.data(), ax.data());
        EXPECT_LE(maxDiff(ax, b, m), 1e-9);
      }
    }
  }
}

TEST_F(NlpSparse, AddVariableAfterEveryFreePositionStoresItsRow) {
  SpMat a = randomSpd(6, 1.0, 31);
  std::vector<int32_t> order = {0, 1, 2, 3, 4, 5};
  SpFactor f = setUp(a, &order);
  // The order is the given one, so variable 5 has the last position and no free position follows
  // it. The add then needs no rotations, and the new row is simply stored.
  std::vector<int32_t> freeIdx = {0, 1, 2, 3, 4, -1}, freeAtPos(6);
  ASSERT_EQ(znlpspcholfactm(1, freeIdx.data(), freeAtPos.data(), 0, 6, 1e-12, a.idx.data(), f.lIdx.data(),
                            f.posOf.data(), a.val.data(), f.lVal.data()),
            0);
  std::vector<double> w(6);
  double r = 0;
  ASSERT_EQ(znlpspaddvar(6, 5, freeIdx.data(), freeAtPos.data(), 0, a.idx.data(), f.lIdx.data(), f.posOf.data(),
                         a.val.data(), f.lVal.data(), &r, w.data()),
            0);
  SpFactor full = setUp(a, &order);
  ASSERT_EQ(znlpspcholfact(1, 0, 6, 1e-12, a.idx.data(), full.lIdx.data(), full.posOf.data(), a.val.data(),
                           full.lVal.data()),
            0);
  // The rows before a position do not depend on it, so the five old rows must already equal those
  // of the full factor, and the sixth must have been written by the add.
  for (size_t p = 0; p < full.lVal.size(); ++p) EXPECT_NEAR(f.lVal[p], full.lVal[p], 1e-13);

  // A pivot that fails leaves r at 0 and the factor unchanged.
  SpMat sing = fromRows({1, 1}, {{}, {{0, 1.0}}});
  SpFactor g2 = setUp(sing, &(order = {0, 1}));
  std::vector<int32_t> fi = {0, -1}, fa(2);
  znlpspcholfactm(1, fi.data(), fa.data(), 0, 2, 1e-12, sing.idx.data(), g2.lIdx.data(), g2.posOf.data(),
                  sing.val.data(), g2.lVal.data());
  const std::vector<double> before = g2.lVal;
  // The start value 5 shows that the failing call itself sets r to 0, and the copy of the factor
  // shows that the row was not half stored.
  r = 5.0;
  EXPECT_EQ(znlpspaddvar(2, 1, fi.data(), fa.data(), 0, sing.idx.data(), g2.lIdx.data(), g2.posOf.data(),
                         sing.val.data(), g2.lVal.data(), &r, w.data()),
            2);
  EXPECT_EQ(r, 0.0);
  EXPECT_EQ(g2.lVal, before);
}

TEST_F(NlpSparse, DeletingTheLastFreePositionOnlyZeroesItsPivot) {
  SpMat a = randomSpd(5, 1.0, 41);
  std::vector<int32_t> order = {0, 1, 2, 3, 4};
  SpFactor f = setUp(a, &order);
  std::vector<int32_t> freeIdx = {0, 1, 2, 3, 4}, freeAtPos(5);
  znlpspcholfactm(1, freeIdx.data(), freeAtPos.data(), 0, 5, 1e-12, a.idx.data(), f.lIdx.data(), f.posOf.data(),
                  a.val.data(), f.lVal.data());
  // The rotation buffer is filled with -7 to show that nothing is written to it: no row follows
  // the last position, so there is nothing to rotate.
  std::vector<double> before = f.lVal, rot(10, -7.0), v(5);
  freeIdx[4] = -1;
  znlpspdelvar(5, 4, freeIdx.data(), freeAtPos.data(), f.lIdx.data(), f.posOf.data(), f.lVal.data(), rot.data(),
               v.data());
  // Only the stored pivot of position 4 becomes 0. The other values of its row stay where they
  // are, since the masked kernels pass over a fixed position.
  before[4] = 0.0;
  EXPECT_EQ(f.lVal, before);
  EXPECT_EQ(rot, std::vector<double>(10, -7.0));
}

// ---- internal errors -------------------------------------------------------------

TEST_F(NlpSparse, CorruptMapsAndPatternsAreReported) {
  SpMat a = randomSpd(4, 1.0, 51);
  SpFactor f = setUp(a);
  znlpspcholfact(1, 0, 4, 1e-12, a.idx.data(), f.lIdx.data(), f.posOf.data(), a.val.data(), f.lVal.data());
  // Two bad entries: two reports, the map and the vector as they were.
  std::vector<int32_t> bad = {0, 7, -2, 1};
  std::vector<double> x = {1, 2, 3, 4};
  // The entries 7 and -2 lie outside 0 to 3. The whole map has to be checked before any element
  // moves, as a solve that stopped halfway would leave the vector partly permuted.
  znlpspsolve(4, bad.data(), f.lIdx.data(), f.lVal.data(), x.data());
  EXPECT_EQ(raised, (std::vector<uint32_t>{HK_EXC_FLT_OVERFLOW, HK_EXC_FLT_OVERFLOW}));
  EXPECT_EQ(bad, (std::vector<int32_t>{0, 7, -2, 1}));
  EXPECT_EQ(x, (std::vector<double>{1, 2, 3, 4}));
  // An entry of A without a place in a pattern (a diagonal pattern).
  raised.clear();
  // For n = 4 every start is 5, so each row is empty and no off-diagonal entry of A finds a slot.
  // Each one is reported on its own, hence the count of A's entries below.
  std::vector<int32_t> diagPattern = {5, 5, 5, 5, 5};
  std::vector<double> lv(5);
  znlpspcholfact(1, 0, 4, 1e-12, a.idx.data(), diagPattern.data(), f.posOf.data(), a.val.data(), lv.data());
  EXPECT_EQ(raised.size(), static_cast<size_t>(a.idx[4] - a.idx[0]));
}

TEST_F(NlpSparse, RotationConventions) {
  struct Row {
    double a, b, r, c, s;
  };
  // Here c = a / r and s = b / r, and r takes the sign of the larger element in magnitude: for (3,
  // -4), r = -5, c = -0.6 and s = 0.8. Two zeros give the identity, c = 1 and s = 0, not a
  // division by zero.
  const Row rows[] = {{3, 4, 5, 0.6, 0.8}, {3, -4, -5, -0.6, 0.8}, {0, 0, 0, 1, 0}, {0, -2, -2, 0, 1}, {-4, 3, -5, 0.8, -0.6}};
  for (const Row& r : rows) {
    double a = r.a, b = r.b, c = 9, s = 9;
    zgivens(&a, &b, &c, &s);
    EXPECT_NEAR(a, r.r, 1e-15);
    EXPECT_EQ(b, 0.0);
    EXPECT_NEAR(c, r.c, 1e-15);
    EXPECT_NEAR(s, r.s, 1e-15);
  }
  double x[5] = {1, 9, 2, 9, 3}, y[3] = {10, 20, 30};
  // With c = 0 and s = 1, x becomes y and y becomes -x. A negative step starts at the far end, so
  // x[0], x[2], x[4] pair with y[2], y[1], y[0].
  zrotapply(3, 2, -1, 0.0, 1.0, x, y);
  EXPECT_EQ(x[0], 30);
  EXPECT_EQ(x[2], 20);
  EXPECT_EQ(x[4], 10);
  EXPECT_EQ(y[2], -1);
  EXPECT_EQ(y[1], -2);
  EXPECT_EQ(y[0], -3);
  double u[2] = {1, 2}, v[2] = {3, 4};
  // With s = 0 the call leaves both vectors alone, even though c is 0.5; applying it would have
  // halved them to u[1] = 1 and v[0] = 1.5.
  zrotapply(2, 1, 1, 0.5, 0.0, u, v);
  EXPECT_EQ(u[1], 2);
  EXPECT_EQ(v[0], 3);
}

}  // namespace
