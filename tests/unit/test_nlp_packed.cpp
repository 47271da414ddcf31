// The packed matrix kernels of the constraint routines against dense
// products and BLAS/LAPACK: the anti-triangular solves, packed products,
// structural edits, reductions Z'HZ with random orthonormal Z, and the
// in-place principal-submatrix permutation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "host/unwind.h"
#include "host_fixture.h"
#include "nlp/constraints/znlppack.h"
#include "nlp/nlpstate.h"
#include "nlp_dense.h"
#include "sparse_fixture.h"

using namespace nlpdense;

namespace {

constexpr double kTol = 2.2250738585072014e-308;

// A stored-column factor of order p with well-sized pivots.
std::vector<double> randomFactor(std::mt19937_64& rng, int p) {
  std::vector<double> t = randomPacked(rng, p);
  for (int64_t k = 0; k < p; ++k) t[static_cast<size_t>(tri(k))] = (k % 2 ? -1.0 : 1.0) * (1.5 + 0.1 * k);
  return t;
}

// The factor's lower-triangular reading M (M[k][k-j] = stored value j of
// column k), packed by rows: solving T x = b is M (J x) = b.
std::vector<double> reversedRows(const std::vector<double>& t, int p) {
  std::vector<double> m(t.size());
  for (int64_t k = 0; k < p; ++k) {
    for (int64_t j = 0; j <= k; ++j) m[static_cast<size_t>(tri(k) + k - j)] = t[static_cast<size_t>(tri(k) + j)];
  }
  return m;
}

TEST(NlpPacked, TriangularSolvesMatchTheLibrary) {
  std::mt19937_64 rng(11);
  for (int p : {1, 2, 5, 40, 300}) {
    const std::vector<double> t = randomFactor(rng, p);
    const std::vector<double> m = reversedRows(t, p);
    const std::vector<double> b = randomVec(rng, p);
    const int one = 1;
    // Row-major lower by rows is the library's packed upper by columns, so
    // M y = b is its transposed solve, and M' y = b its plain one.
    std::vector<double> y1 = b;
    dtpsv_("U", "T", "N", &p, m.data(), y1.data(), &one);
    std::vector<double> x(p, 7.0);
    ASSERT_EQ(znlppacktrisolve(1, p, kTol, t.data(), b.data(), x.data()), 0);
    for (int i = 0; i < p; ++i) EXPECT_NEAR(x[p - 1 - i], y1[i], 1e-11 * (1 + std::fabs(y1[i]))) << p << " " << i;

    // T' x = b: (M J)' x = J M' x = b, so M' x = J b.
    std::vector<double> y2(b.rbegin(), b.rend());
    dtpsv_("U", "N", "N", &p, m.data(), y2.data(), &one);
    ASSERT_EQ(znlppacktrisolve(2, p, kTol, t.data(), b.data(), x.data()), 0);
    for (int i = 0; i < p; ++i) EXPECT_NEAR(x[i], y2[i], 1e-11 * (1 + std::fabs(y2[i]))) << p << " " << i;
  }
}

TEST(NlpPacked, TriangularSolveFailuresLeaveWhatWasSolved) {
  struct Case {
    const char* what;
    int mode, p;
    std::vector<double> t, b;
    int want;
    std::vector<double> x;  // x afterwards, from 9s
  };
  const Case cases[] = {
      {"p 1, mode 1", 1, 1, {4.0}, {2.0}, 0, {0.5}},
      {"p 1, mode 2", 2, 1, {4.0}, {2.0}, 0, {0.5}},
      {"zero pivot, mode 1", 1, 1, {0.0}, {2.0}, 1, {9}},
      {"zero pivot, mode 2", 2, 1, {0.0}, {2.0}, 1, {9}},
      // columns: (2), (1e-320, 5), (tiny, 1, 1): mode 2 starts at column 2
      {"mode 2, last column first", 2, 3, {2, 1e-300, 5, 1e-320, 1, 1}, {1, 1, 1}, 3, {9, 9, 9}},
      // mode 1: column 0 solves x[2] = 1/2, then column 1 fails
      {"mode 1, second pivot", 1, 3, {2, 0.0, 5, 3, 1, 1}, {1, 1, 1}, 1, {9, 9, 0.5}},
      // mode 2: column 2 gives x[2] = b[0]/3, column 1 fails with 2
      {"mode 2, middle pivot", 2, 3, {2, 0.0, 5, 3, 1, 1}, {6, 1, 1}, 2, {9, 9, 2}},
  };
  for (const Case& c : cases) {
    std::vector<double> x(c.p, 9.0);
    EXPECT_EQ(znlppacktrisolve(c.mode, c.p, kTol, c.t.data(), c.b.data(), x.data()), c.want) << c.what;
    EXPECT_EQ(x, c.x) << c.what;
  }
}

TEST(NlpPacked, ProductsMatchTheLibraryAndTheSubmatrix) {
  std::mt19937_64 rng(12);
  for (int n : {1, 3, 17, 2000}) {
    const std::vector<double> a = randomPacked(rng, n);
    const std::vector<double> x = randomVec(rng, n);
    std::vector<double> want(n, 0.0), y(n, 123.0);
    const int one = 1;
    const double alpha = 1.0, beta = 0.0;
    dspmv_("U", &n, &alpha, a.data(), x.data(), &one, &beta, want.data(), &one);
    znlppackprod(n, nullptr, a.data(), x.data(), y.data());
    EXPECT_LT(maxDiff(y, want, n), 1e-12 * n) << n;

    // A principal submatrix in a shuffled order.
    std::vector<int32_t> idx(n);
    std::iota(idx.begin(), idx.end(), 0);
    std::shuffle(idx.begin(), idx.end(), rng);
    const int m = std::max(1, n / 2);
    const Mat full = unpack(a, n);
    std::vector<double> ys(m, 5.0), xs = randomVec(rng, m);
    znlppackprod(m, idx.data(), a.data(), xs.data(), ys.data());
    double err = 0;
    for (int r = 0; r < m; ++r) {
      double s = 0;
      for (int c = 0; c < m; ++c) s += full(idx[r], idx[c]) * xs[c];
      err = std::fmax(err, std::fabs(s - ys[r]));
    }
    EXPECT_LT(err, 1e-12 * n) << n;
  }
  std::vector<double> y(2, 1.0);
  znlppackprod(0, nullptr, nullptr, nullptr, y.data());
  EXPECT_EQ(y, std::vector<double>(2, 1.0));
}

// The dense matrix of A with the listed variables removed (in order).
Mat without(const Mat& a, const std::vector<bool>& drop) {
  std::vector<int64_t> keep;
  for (int64_t i = 0; i < a.rows; ++i) {
    if (!drop[i]) keep.push_back(i);
  }
  Mat b(keep.size(), keep.size());
  for (size_t i = 0; i < keep.size(); ++i) {
    for (size_t j = 0; j < keep.size(); ++j) b(i, j) = a(keep[i], keep[j]);
  }
  return b;
}

TEST(NlpPacked, EditsMatchTheDenseMatrix) {
  std::mt19937_64 rng(13);
  const int n = 7;
  const std::vector<double> a = randomPacked(rng, n);
  const Mat full = unpack(a, n);
  // op 1 at every k, the ends included.
  for (int k = 0; k < n; ++k) {
    std::vector<double> e = a;
    znlppackedit(1, n, k, nullptr, nullptr, e.data());
    std::vector<bool> drop(n, false);
    drop[k] = true;
    const std::vector<double> want = pack(without(full, drop));
    EXPECT_EQ(std::vector<double>(e.begin(), e.begin() + want.size()), want) << "op 1, k " << k;
  }
  // op 3 with some, no and all variables flagged.
  const std::vector<std::vector<int32_t>> flagSets = {
      {0, 1, 0, -1, 2, 0, 0}, {0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1, 1}, {2, 0, 0, 0, 0, 0, 1}};
  for (const auto& flags : flagSets) {
    std::vector<double> e = a;
    znlppackedit(3, n, 0, flags.data(), nullptr, e.data());
    std::vector<bool> drop(n);
    for (int i = 0; i < n; ++i) drop[i] = flags[i] != 0;
    const std::vector<double> want = pack(without(full, drop));
    EXPECT_EQ(std::vector<double>(e.begin(), e.begin() + want.size()), want) << "op 3";
    if (flags[1] == 0) continue;
    // ops 2, 4, 5 on the matrix of the flag-0 variables plus variable 1.
    std::vector<bool> dropPlus = drop;
    dropPlus[1] = false;
    const Mat withK = without(full, dropPlus);
    std::vector<double> m2 = pack(withK);
    m2.resize(tri(n));
    znlppackedit(2, n, 1, flags.data(), nullptr, m2.data());
    EXPECT_EQ(std::vector<double>(m2.begin(), m2.begin() + want.size()), want) << "op 2";

    std::vector<double> m4 = pack(withK);
    const double d = 42.0;
    znlppackedit(4, n, 1, flags.data(), &d, m4.data());
    Mat want4 = withK;
    const int64_t pos = flags[0] == 0 ? 1 : 0;  // variable 1's place among the kept ones
    for (int64_t j = 0; j < want4.rows; ++j) want4(pos, j) = want4(j, pos) = 0.0;
    want4(pos, pos) = d;
    EXPECT_EQ(m4, pack(want4)) << "op 4";

    std::vector<double> m5 = want;
    m5.resize(tri(n), -1.0);
    znlppackedit(5, n, 1, flags.data(), &d, m5.data());
    EXPECT_EQ(std::vector<double>(m5.begin(), m5.begin() + tri(want4.rows)), pack(want4)) << "op 5";
  }
}

TEST(NlpPacked, ReductionsMatchExplicitProducts) {
  std::mt19937_64 rng(14);
  struct Case {
    int n, m, r;
  };
  for (const Case c : {Case{1, 1, 1}, Case{6, 4, 3}, Case{9, 9, 9}, Case{12, 8, 1}, Case{30, 20, 12}}) {
    const std::vector<double> h = randomPacked(rng, c.n);
    const std::vector<double> diag = randomVec(rng, c.n);
    const Mat full = unpack(h, c.n);
    const Mat q = randomOrthonormal(rng, c.n);  // rows by free position, row stride n
    std::vector<int32_t> idx(c.n);
    std::iota(idx.begin(), idx.end(), 0);
    std::shuffle(idx.begin(), idx.end(), rng);
    Mat hff(c.m, c.m), dff(c.m, c.m), z(c.m, c.r);
    for (int i = 0; i < c.m; ++i) {
      for (int j = 0; j < c.m; ++j) hff(i, j) = full(idx[i], idx[j]);
      dff(i, i) = diag[idx[i]];
      for (int k = 0; k < c.r; ++k) z(i, k) = q(i, k);
    }
    const std::vector<double> want = pack(mul(mul(transpose(z), hff), z));
    const std::vector<double> wantD = pack(mul(mul(transpose(z), dff), z));
    std::vector<double> s(tri(c.r)), w1(c.m), w2(c.n);
    znlppackreduce(0, c.n, c.m, c.r, c.n, idx.data(), h.data(), q.v.data(), s.data(), w1.data(), nullptr);
    EXPECT_LT(maxDiff(s, want, s.size()), 1e-13 * c.n) << c.n << " no w2";
    znlppackreduce(0, c.n, c.m, c.r, c.n, idx.data(), h.data(), q.v.data(), s.data(), w1.data(), w2.data());
    EXPECT_LT(maxDiff(s, want, s.size()), 1e-13 * c.n) << c.n << " w2";
    znlppackreduce(2, c.n, c.m, c.r, c.n, idx.data(), diag.data(), q.v.data(), s.data(), w1.data(), nullptr);
    EXPECT_LT(maxDiff(s, wantD, s.size()), 1e-13 * c.n) << c.n << " diagonal";

    // In place: the diagonal of H at the free variables.
    std::vector<double> hd(tri(c.n), 0.0);
    for (int i = 0; i < c.n; ++i) hd[tri(i) + i] = diag[i];
    std::vector<double> w(c.m);
    znlppackreddiag(c.m, c.r, c.n, idx.data(), hd.data(), q.v.data(), w.data());
    EXPECT_LT(maxDiff(hd, wantD, wantD.size()), 1e-13 * c.n) << c.n << " in place";
  }
  // Identity Z reproduces the principal submatrix; no free row gives 0;
  // a multiple of the identity stays one under an orthonormal Z.
  const int n = 5;
  const std::vector<double> h = randomPacked(rng, n);
  Mat eye(n, n);
  for (int i = 0; i < n; ++i) eye(i, i) = 1.0;
  std::vector<int32_t> idx = {3, 0, 4, 1, 2};
  std::vector<double> s(tri(3)), b(tri(3)), w1(n);
  znlppackreduce(0, n, 3, 3, n, idx.data(), h.data(), eye.v.data(), s.data(), w1.data(), nullptr);
  znlppackproj(0, n, 3, idx.data(), const_cast<double*>(h.data()), b.data(), w1.data(), nullptr);
  EXPECT_EQ(s, b);
  std::vector<double> zero(tri(3), 8.0);
  znlppackreduce(0, n, 0, 3, n, idx.data(), h.data(), eye.v.data(), zero.data(), w1.data(), nullptr);
  EXPECT_EQ(zero, std::vector<double>(tri(3), 0.0));
  const Mat q = randomOrthonormal(rng, n);
  std::vector<double> dI(tri(n), 0.0);
  for (int i = 0; i < n; ++i) dI[tri(i) + i] = 2.5;
  std::vector<int32_t> all = {0, 1, 2, 3, 4};
  znlppackreddiag(n, 3, n, all.data(), dI.data(), q.v.data(), w1.data());
  for (int j = 0; j < 3; ++j) {
    for (int l = 0; l <= j; ++l) EXPECT_NEAR(dI[tri(j) + l], j == l ? 2.5 : 0.0, 1e-14);
  }
}

// The reduction as defined column by column: w1 = H_FF Z_j, then S(j, l) =
// Z_l' w1, each sum from 0.0 in index order.
void reduceColumnwise(int kind, int n, int m, int r, int ld, const int32_t* idx, const double* H, const double* Z,
                      double* S, double* w1, double* w2) {
  auto pos = [](int64_t i, int64_t j) { return i >= j ? tri(i) + j : tri(j) + i; };
  for (int64_t j = 0; j < r; ++j) {
    for (int64_t i = 0; i < m; ++i) {
      if (kind == 2) {
        w1[i] = H[idx[i]] * Z[i * ld + j];
        continue;
      }
      if (w2 != nullptr) {
        for (int64_t c = 0; c < n; ++c) w2[c] = H[pos(idx[i], c)];
      }
      double s = 0.0;
      for (int64_t c = 0; c < m; ++c) s += H[pos(idx[i], idx[c])] * Z[c * ld + j];
      w1[i] = s;
    }
    for (int64_t l = 0; l <= j; ++l) {
      double s = 0.0;
      for (int64_t i = 0; i < m; ++i) s += Z[i * ld + l] * w1[i];
      S[tri(j) + l] = s;
    }
  }
}

// The bits of a vector, so that NaNs and signed zeros compare too.
std::vector<uint64_t> bits(const std::vector<double>& v) {
  std::vector<uint64_t> b(v.size());
  std::memcpy(b.data(), v.data(), 8 * v.size());
  return b;
}

TEST(NlpPacked, ReductionGivesTheColumnwiseSumsBitForBit) {
  std::mt19937_64 rng(16);
  struct Case {
    int n, m, r;
    const char* z;  // "random" orthonormal, "identity", "signed" identity with -0.0, "inf" identity and H with an infinity
  };
  // r across the column blocks of the kernel (32 columns) and their
  // 8-column groups, m above and below r; Z the leading identity, with
  // zeros of both signs in Z and H, and with an H that is not finite.
  for (const Case c : {Case{3, 3, 2, "random"}, Case{10, 9, 7, "random"}, Case{40, 31, 31, "random"},
                       Case{40, 40, 32, "random"}, Case{50, 45, 33, "random"}, Case{90, 70, 65, "random"},
                       Case{120, 100, 97, "random"}, Case{20, 20, 20, "identity"}, Case{20, 15, 9, "identity"},
                       Case{20, 15, 9, "signed"}, Case{20, 15, 9, "inf"}}) {
    const std::string z = c.z;
    std::vector<double> h = randomPacked(rng, c.n);
    std::vector<double> diag = randomVec(rng, c.n);
    Mat q = randomOrthonormal(rng, c.n);
    std::vector<int32_t> idx(c.n);
    std::iota(idx.begin(), idx.end(), 0);
    std::shuffle(idx.begin(), idx.end(), rng);
    if (z != "random") {
      for (int i = 0; i < c.n; ++i) {
        for (int j = 0; j < c.n; ++j) q(i, j) = i == j ? 1.0 : z == "signed" && (i + j) % 3 == 0 ? -0.0 : 0.0;
      }
    }
    if (z == "signed") {
      h[static_cast<size_t>(tri(idx[3]) + idx[3])] = -0.0;
      diag[idx[2]] = -0.0;
    }
    if (z == "inf") {
      h[static_cast<size_t>(znlppackpos(idx[1], idx[12]))] = INFINITY;
      diag[idx[4]] = -INFINITY;
    }
    for (int kind : {0, 2}) {
      for (bool unpack : {false, true}) {
        const double* H = kind == 2 ? diag.data() : h.data();
        std::vector<double> want(tri(c.r)), got(tri(c.r), 5.0);
        std::vector<double> w1want(c.m), w1got(c.m), w2want(c.n, 3.0), w2got(c.n, 3.0);
        double* w2w = unpack ? w2want.data() : nullptr;
        double* w2g = unpack ? w2got.data() : nullptr;
        reduceColumnwise(kind, c.n, c.m, c.r, c.n, idx.data(), H, q.v.data(), want.data(), w1want.data(), w2w);
        znlppackreduce(kind, c.n, c.m, c.r, c.n, idx.data(), H, q.v.data(), got.data(), w1got.data(), w2g);
        const std::string what = std::to_string(c.n) + " " + std::to_string(c.m) + " " + std::to_string(c.r) + " " +
                                 z + " kind " + std::to_string(kind) + " w2 " + std::to_string(unpack);
        EXPECT_EQ(bits(got), bits(want)) << what;
        EXPECT_EQ(bits(w1got), bits(w1want)) << what;
        if (kind != 2) {
          EXPECT_EQ(bits(w2got), bits(w2want)) << what;
        }
      }
    }
  }
}

class NlpPackedHost : public HostStep {};

TEST_F(NlpPackedHost, InPlaceProjectionPermutesAndRestoresTheIndex) {
  std::mt19937_64 rng(15);
  for (int n : {1, 2, 6, 50, 2000}) {
    for (int trial = 0; trial < (n > 100 ? 1 : 5); ++trial) {
      std::vector<double> a = randomPacked(rng, n);
      const Mat full = unpack(a, n);
      std::vector<int32_t> idx(n);
      std::iota(idx.begin(), idx.end(), 0);
      std::shuffle(idx.begin(), idx.end(), rng);
      const std::vector<int32_t> before = idx;
      const int m = n == 1 ? 1 : 1 + static_cast<int>(rng() % n);
      std::vector<double> w1(n), w2(n);
      znlppackproj(0, n, m, idx.data(), a.data(), a.data(), w1.data(), w2.data());
      EXPECT_EQ(idx, before);
      double err = 0;
      for (int r = 0; r < m; ++r) {
        for (int s = 0; s <= r; ++s) err = std::fmax(err, std::fabs(a[tri(r) + s] - full(idx[r], idx[s])));
      }
      EXPECT_EQ(err, 0.0) << n;
    }
  }
  // idx = (1, 0) on a 2 x 2 matrix: the leading block is A_11.
  std::vector<double> a = {1, 2, 3};
  std::vector<int32_t> swap = {1, 0};
  std::vector<double> w(2);
  znlppackproj(0, 2, 1, swap.data(), a.data(), a.data(), w.data(), w.data());
  EXPECT_EQ(a[0], 3.0);
  // The identity changes nothing.
  std::vector<double> b = {1, 2, 3, 4, 5, 6};
  std::vector<int32_t> id = {0, 1, 2};
  znlppackproj(0, 3, 3, id.data(), b.data(), b.data(), w.data(), w.data());
  EXPECT_EQ(b, (std::vector<double>{1, 2, 3, 4, 5, 6}));
}

TEST_F(NlpPackedHost, InPlaceProjectionRefusesAnIndexThatIsNoPermutation) {
  const std::vector<std::vector<int32_t>> bad = {{0, 1, 1, 3}, {0, 4, 2, 1}, {2, 0, 1, -1}, {3, 3, 3, 3}};
  for (const auto& given : bad) {
    std::vector<int32_t> idx = given;
    std::vector<double> a(tri(4), 1.0), w(4);
    try {
      znlppackproj(0, 4, 2, idx.data(), a.data(), a.data(), w.data(), w.data());
      ADD_FAILURE() << "no abort";
    } catch (const HkStepAbort& e) {
      EXPECT_EQ(e.endCode(), 9999);
    }
    EXPECT_EQ(idx, given);
  }
}

TEST(NlpPacked, DiagonalProjectionAndSeparateCopy) {
  std::vector<double> diag = {1, 2, 3, 4};
  std::vector<int32_t> idx = {2, 0, 3, 1};
  std::vector<double> w(4);
  // Kind 2 works with B the same array as A.
  std::vector<double> ab(tri(3), 0.0);
  std::copy(diag.begin(), diag.end(), ab.begin());
  znlppackproj(2, 4, 3, idx.data(), ab.data(), ab.data(), w.data(), nullptr);
  EXPECT_EQ(ab, (std::vector<double>{3, 0, 1, 0, 0, 4}));
}

TEST(NlpPacked, FamilyWithoutCallerMatchesDenseProducts) {
  std::mt19937_64 rng(16);
  const int n = 7, k = 3, m = 5;
  const Mat q = randomOrthonormal(rng, n);
  const std::vector<double> an = randomPacked(rng, n), ak = randomPacked(rng, k), bn = randomPacked(rng, n);
  Mat z(n, k);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < k; ++j) z(i, j) = q(i, j);
  }
  std::vector<double> w(n), s(tri(n));
  // Z'AZ and ZAZ', overwritten and added.
  const std::vector<double> ztaz = pack(mul(mul(transpose(z), unpack(an, n)), z));
  const std::vector<double> zazt = pack(mul(mul(z, unpack(ak, k)), transpose(z)));
  for (int mode = 0; mode < 4; ++mode) {
    const std::vector<double>& want = mode < 2 ? ztaz : zazt;
    std::vector<double> out(want.size(), mode % 2 ? 1.0 : 77.0);
    znlppackcongr(mode, n, k, n, mode < 2 ? an.data() : ak.data(), q.v.data(), out.data(), w.data());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(out[i], want[i] + (mode % 2 ? 1.0 : 0.0), 1e-13) << mode;
  }
  // k = 1 scalar form.
  {
    const double a1 = 2.0;
    std::vector<double> out(tri(n));
    znlppackcongr(2, n, 1, n, &a1, q.v.data(), out.data(), w.data());
    for (int i = 0; i < n; ++i) EXPECT_NEAR(out[tri(i) + i], 2.0 * q(i, 0) * q(i, 0), 1e-15);
  }
  // B A B, added.
  std::vector<double> t(tri(n), 1.0);
  znlppacktriple(1, n, an.data(), bn.data(), t.data());
  const std::vector<double> bab = pack(mul(mul(unpack(bn, n), unpack(an, n)), unpack(bn, n)));
  for (size_t i = 0; i < bab.size(); ++i) EXPECT_NEAR(t[i], bab[i] + 1.0, 1e-13);
  // The back projection into the free places of a full matrix.
  std::vector<int32_t> idx = {4, 1, 6, 0, 2, 3, 5};
  std::vector<double> full(tri(n), -3.0);
  Mat zm(m, k);
  for (int i = 0; i < m; ++i) {
    for (int j = 0; j < k; ++j) zm(i, j) = q(i, j);
  }
  const Mat back = mul(mul(zm, unpack(ak, k)), transpose(zm));
  znlppackbackproj(m, k, n, idx.data(), ak.data(), q.v.data(), full.data(), w.data());
  for (int i = 0; i < m; ++i) {
    for (int s2 = 0; s2 <= i; ++s2) EXPECT_NEAR(full[znlppackpos(idx[i], idx[s2])], back(i, s2), 1e-14);
  }
  EXPECT_EQ(full[znlppackpos(3, 5)], -3.0);  // variables 3 and 5 are not free
  // The stored-Hessian product: diagonal and packed cases.
  std::vector<double> x = randomVec(rng, n), y(n), y2(n);
  znlphessprodalt(nullptr, 2, n, idx.data(), an.data(), x.data(), y.data());
  for (int i = 0; i < n; ++i) EXPECT_EQ(y[i], an[idx[i]] * x[i]);
  znlphessprodalt(nullptr, 0, n, nullptr, an.data(), x.data(), y.data());
  znlppackprod(n, nullptr, an.data(), x.data(), y2.data());
  EXPECT_EQ(y, y2);
  // The sparse case: the state's structure, idx a free map whose negative
  // entries leave their rows and columns out of the reduced product.
  const sptest::SpMat sp = sptest::randomSpd(n, 0.5, 9);
  NlpState st{};
  st.hessIdx = const_cast<int32_t*>(sp.idx.data());
  const std::vector<double> d = sp.dense();
  const std::vector<int32_t> all = {0, 1, 2, 3, 4, 5, 6}, some = {0, -2, 1, -4, 2, 3, -7};
  for (const std::vector<int32_t>* map : {&all, &some}) {
    std::vector<double> xr(n, 0.0), yr(n, 99.0), ref(n, 99.0);
    for (int i = 0; i < n; ++i) {
      if ((*map)[i] >= 0) xr[(*map)[i]] = x[i];
    }
    for (int i = 0; i < n; ++i) {
      if ((*map)[i] < 0) continue;
      double t = 0.0;
      for (int j = 0; j < n; ++j) {
        if ((*map)[j] >= 0) t += d[i * n + j] * x[j];
      }
      ref[(*map)[i]] = t;
    }
    znlphessprodalt(&st, 1, n, map->data(), sp.val.data(), xr.data(), yr.data());
    for (int i = 0; i < n; ++i) EXPECT_NEAR(yr[i], ref[i], 1e-14) << i;
  }
}

TEST(NlpPacked, PositionsDoNotWrapAtLargeOrders) {
  // Row 46341 starts where i(i+1) first passes 2^31 - 1.
  EXPECT_EQ(znlppackpos(46341, 0), int64_t{1073767311});
  EXPECT_EQ(znlppackpos(0, 46341), int64_t{1073767311});
  EXPECT_EQ(znlppackpos(65535, 65535), int64_t{65535} * 65536 / 2 + 65535);
}

}  // namespace
