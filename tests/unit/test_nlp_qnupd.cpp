// The quasi-Newton updates of a Hessian approximation in its three forms
// and the rotation kernel of the factored form, against the textbook BFGS
// and DFP formulas on dense matrices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "nlp/hessian/znlpqnupd.h"
#include "nlp/nlpstate.h"
#include "nlp_dense.h"

namespace {

using nlpdense::Mat;
using nlpdense::mul;
using nlpdense::pack;
using nlpdense::transpose;
using nlpdense::tri;
using nlpdense::unpack;
using Vec = std::vector<double>;

NlpState stateOf(int n) {
  NlpState s{};
  s.n = n;
  s.nPacked = static_cast<int32_t>(tri(n));
  return s;
}

// A random symmetric positive definite matrix, well conditioned.
Mat randomSpd(std::mt19937_64& rng, int n) {
  std::normal_distribution<double> g;
  Mat a(n, n);
  for (double& v : a.v) v = g(rng);
  Mat b = mul(a, transpose(a));
  for (int i = 0; i < n; ++i) b(i, i) += n;
  return b;
}

Vec randomVec(std::mt19937_64& rng, int n) {
  std::normal_distribution<double> g;
  Vec v(n);
  for (double& x : v) x = g(rng);
  return v;
}

// Dense Cholesky L (row-major, lower) and its packed form.
Mat cholesky(const Mat& a) {
  const int64_t n = a.rows;
  Mat l(n, n);
  for (int64_t j = 0; j < n; ++j) {
    double d = a(j, j);
    for (int64_t k = 0; k < j; ++k) d -= l(j, k) * l(j, k);
    l(j, j) = std::sqrt(d);
    for (int64_t i = j + 1; i < n; ++i) {
      double v = a(i, j);
      for (int64_t k = 0; k < j; ++k) v -= l(i, k) * l(j, k);
      l(i, j) = v / l(j, j);
    }
  }
  return l;
}

Vec packLower(const Mat& l) {
  Vec p(tri(l.rows));
  for (int64_t i = 0; i < l.rows; ++i)
    for (int64_t j = 0; j <= i; ++j) p[tri(i) + j] = l(i, j);
  return p;
}

Mat unpackLower(const Vec& p, int64_t n) {
  Mat l(n, n);
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = 0; j <= i; ++j) l(i, j) = p[tri(i) + j];
  return l;
}

// The packed L D L' form of a positive definite matrix, and back.
Vec ldlOf(const Mat& a) {
  const Mat l = cholesky(a);
  const int64_t n = a.rows;
  Vec p(tri(n));
  for (int64_t i = 0; i < n; ++i) {
    for (int64_t j = 0; j < i; ++j) p[tri(i) + j] = l(i, j) / l(j, j);
    p[tri(i) + i] = l(i, i) * l(i, i);
  }
  return p;
}

Mat fromLdl(const Vec& p, int64_t n) {
  Mat l(n, n), d(n, n);
  for (int64_t i = 0; i < n; ++i) {
    for (int64_t j = 0; j < i; ++j) l(i, j) = p[tri(i) + j];
    l(i, i) = 1.0;
    d(i, i) = p[tri(i) + i];
  }
  return mul(mul(l, d), transpose(l));
}

Mat fromChol(const Vec& p, int64_t n) {
  const Mat l = unpackLower(p, n);
  return mul(l, transpose(l));
}

Mat inverse(const Mat& a) {
  const int n = static_cast<int>(a.rows);
  Mat m = a, x(n, n);
  for (int i = 0; i < n; ++i) x(i, i) = 1.0;
  std::vector<int> piv(n);
  int info = 0;
  // Row-major symmetric input: the transpose is the same matrix.
  dgesv_(&n, &n, m.v.data(), &n, piv.data(), x.v.data(), &n, &info);
  return transpose(x);
}

Vec matVec(const Mat& a, const Vec& v) {
  Vec r(a.rows, 0.0);
  for (int64_t i = 0; i < a.rows; ++i)
    for (int64_t j = 0; j < a.cols; ++j) r[i] += a(i, j) * v[j];
  return r;
}

double dotv(const Vec& a, const Vec& b) {
  double s = 0;
  for (size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

double relDiff(const Mat& a, const Mat& b) {
  double d = 0, m = 0;
  for (size_t i = 0; i < a.v.size(); ++i) {
    d = std::fmax(d, std::fabs(a.v[i] - b.v[i]));
    m = std::fmax(m, std::fabs(b.v[i]));
  }
  return d / m;
}

// Textbook updates.
Mat bfgsB(const Mat& b, const Vec& s, const Vec& y) {
  const Vec bs = matVec(b, s);
  const double sbs = dotv(s, bs), sy = dotv(s, y);
  Mat r = b;
  for (int64_t i = 0; i < b.rows; ++i)
    for (int64_t j = 0; j < b.cols; ++j) r(i, j) += -bs[i] * bs[j] / sbs + y[i] * y[j] / sy;
  return r;
}

Mat dfpB(const Mat& b, const Vec& s, const Vec& y) {
  const Vec bs = matVec(b, s);
  const double sbs = dotv(s, bs), sy = dotv(s, y);
  Mat r = b;
  for (int64_t i = 0; i < b.rows; ++i)
    for (int64_t j = 0; j < b.cols; ++j)
      r(i, j) += -(y[i] * bs[j] + bs[i] * y[j]) / sy + (1.0 + sbs / sy) * y[i] * y[j] / sy;
  return r;
}

// A pair with s'y comfortably positive: y = A s + a small perturbation.
void randomPair(std::mt19937_64& rng, int n, Vec& s, Vec& y) {
  s = randomVec(rng, n);
  const Mat a = randomSpd(rng, n);
  y = matVec(a, s);
}

using UpdFn = int32_t (*)(NlpState*, int32_t, int32_t, double*, double*, double*, double*, double*, double*);

// Runs one update on copies of s and y, with fresh work vectors.
int32_t run(UpdFn fn, NlpState& st, int form, int scale, Vec s, Vec y, Vec& F) {
  const size_t n = s.size();
  Vec w1(n), w2(n), w3(n);
  return fn(&st, form, scale, s.data(), y.data(), F.data(), w1.data(), w2.data(), w3.data());
}

TEST(NlpCholRot, AgainstDenseProduct) {
  std::mt19937_64 rng(61);
  for (int n = 1; n <= 30; ++n) {
    SCOPED_TRACE(n);
    const Mat l = cholesky(randomSpd(rng, n));
    Vec F = packLower(l), z = randomVec(rng, n), w = randomVec(rng, n), work(n);
    Mat m = l;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) m(i, j) += w[i] * z[j];
    const Mat want = mul(m, transpose(m));
    NlpState st = stateOf(n);
    znlpcholrot(&st, F.data(), z.data(), w.data(), work.data());
    EXPECT_LE(relDiff(fromChol(F, n), want), 1e-13);
    // L+ is lower triangular: the packed layout has no room for anything else,
    // and its product is all that the update defines.
  }
}

TEST(NlpCholRot, Cases) {
  std::mt19937_64 rng(62);
  const int n = 5;
  const Vec L = packLower(cholesky(randomSpd(rng, n)));
  const Vec w = randomVec(rng, n);
  NlpState st = stateOf(n);
  // z = 0 leaves L alone.
  {
    Vec F = L, z(n, 0.0), work(n, 9.0);
    znlpcholrot(&st, F.data(), z.data(), w.data(), work.data());
    EXPECT_EQ(F, L);
  }
  // Only z0: no rotation, z0 w added to column 0 of L.
  {
    Vec F = L, z(n, 0.0), work(n);
    z[0] = 2.0;
    znlpcholrot(&st, F.data(), z.data(), w.data(), work.data());
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j <= i; ++j) {
        const double want = L[tri(i) + j] + (j == 0 ? 2.0 * w[i] : 0.0);
        EXPECT_EQ(F[tri(i) + j], want) << i << "," << j;
      }
    }
  }
  // nf = 1: L00 + z0 w0, negative allowed.
  {
    NlpState one = stateOf(1);
    double F = 2.0, z = 3.0, w1 = -1.0, work = 0;
    znlpcholrot(&one, &F, &z, &w1, &work);
    EXPECT_EQ(F, -1.0);
  }
  // nf = 0: every array untouched, work included.
  {
    NlpState held = stateOf(3);
    held.activeCount1 = 1;
    held.activeCount2 = 2;
    Vec F = {1, 2, 3, 4, 5, 6}, z = {1, 1, 1}, work = {7, 7, 7};
    const Vec F0 = F, z0 = z;
    znlpcholrot(&held, F.data(), z.data(), w.data(), work.data());
    EXPECT_EQ(F, F0);
    EXPECT_EQ(z, z0);
    EXPECT_EQ(work, (Vec{7, 7, 7}));
  }
}

// Every (routine, form) against the textbook formula, and the forms of one
// routine against each other: form 1 is the inverse of form 2, form 3 is
// form 2 (no damping: s'y >= 0.1 s'Bs by construction).
TEST(NlpQnUpd, AgainstTextbook) {
  std::mt19937_64 rng(63);
  for (int n : {1, 2, 3, 7, 20}) {
    for (int upd = 1; upd <= 2; ++upd) {
      SCOPED_TRACE(testing::Message() << "n " << n << " update " << upd);
      const UpdFn fn = upd == 1 ? znlpqnupd1 : znlpqnupd2;
      const Mat b = randomSpd(rng, n);
      Vec s, y;
      randomPair(rng, n, s, y);
      // Keep the pair clear of the damping of update 1 form 3.
      if (dotv(s, y) < 0.2 * dotv(s, matVec(b, s))) {
        for (double& v : y) v *= 0.2 * dotv(s, matVec(b, s)) / dotv(s, y) * 10.0;
      }
      const Mat want = upd == 1 ? bfgsB(b, s, y) : dfpB(b, s, y);
      NlpState st = stateOf(n);

      Vec F2 = ldlOf(b);
      ASSERT_EQ(run(fn, st, 2, 0, s, y, F2), 0);
      EXPECT_LE(relDiff(fromLdl(F2, n), want), 1e-11);

      Vec F3 = packLower(cholesky(b));
      ASSERT_EQ(run(fn, st, 3, 0, s, y, F3), 0);
      EXPECT_LE(relDiff(fromChol(F3, n), want), 1e-11);
      Vec F7 = packLower(cholesky(b));
      ASSERT_EQ(run(fn, st, 7, 0, s, y, F7), 0);
      EXPECT_EQ(F7, F3);

      Vec F1 = pack(inverse(b));
      ASSERT_EQ(run(fn, st, 1, 0, s, y, F1), 0);
      EXPECT_LE(relDiff(unpack(F1, n), inverse(want)), 1e-10);
    }
  }
}

// Powell's damping: s'Bs = 1, s'y = -1 gives theta = 0.45 and the update
// with q = theta y + (1 - theta) B s, s'q = 0.1.
TEST(NlpQnUpd, PowellDamping) {
  NlpState st = stateOf(2);
  const Mat b = unpack(Vec{1.0, 0.0, 4.0}, 2);
  const Vec s = {1.0, 0.0}, y = {-1.0, 0.5};
  Vec F = packLower(cholesky(b));
  ASSERT_EQ(run(znlpqnupd1, st, 3, 0, s, y, F), 0);
  const double theta = 0.45;
  const Vec bs = matVec(b, s);
  Vec q(2);
  for (int i = 0; i < 2; ++i) q[i] = theta * y[i] + (1 - theta) * bs[i];
  EXPECT_NEAR(dotv(s, q), 0.1, 1e-15);
  EXPECT_LE(relDiff(fromChol(F, 2), bfgsB(b, s, q)), 1e-14);
}

// The skip tests, the scalings and the small cases as one table.
TEST(NlpQnUpd, Cases) {
  struct Case {
    const char* what;
    int upd, form, scale;
    double step;
    Vec F, s, y;
    int rc;
    Vec Fwant;  // empty: F unchanged
  };
  const Vec I2 = {1.0, 0.0, 1.0};
  // s'y = 1e-20 with |s| = |y| = 1: orthogonal but for a sliver.
  const Vec sOrth = {1.0, 0.0}, yOrth = {1e-20, std::sqrt(1.0 - 1e-40)};
  std::vector<Case> cases = {
      {"s'y <= 0, upd1 form 1", 1, 1, 0, 0, I2, {1, 0}, {-1, 0}, 3, {}},
      {"s'y <= 0, upd1 form 2", 1, 2, 0, 0, I2, {1, 0}, {-1, 0}, 3, {}},
      {"s'y <= 0, upd2 form 1", 2, 1, 0, 0, I2, {1, 0}, {-1, 0}, 3, {}},
      {"s'y <= 0, upd2 form 2", 2, 2, 0, 0, I2, {1, 0}, {-1, 0}, 3, {}},
      {"s'y <= 0, upd2 form 3", 2, 3, 0, 0, I2, {1, 0}, {-1, 0}, 3, {}},
      {"s'y = 1e-20, upd1 form 1", 1, 1, 0, 0, I2, sOrth, yOrth, 1, {}},
      {"s'y = 1e-20, upd1 form 2", 1, 2, 0, 0, I2, sOrth, yOrth, 1, {}},
      {"s'y = 1e-20, upd2 form 1", 2, 1, 0, 0, I2, sOrth, yOrth, 1, {}},
      {"s'y = 1e-20, upd2 form 2", 2, 2, 0, 0, I2, sOrth, yOrth, 1, {}},
      {"s'y = 1e-20, upd2 form 3", 2, 3, 0, 0, I2, sOrth, yOrth, 1, {}},
      {"kappa tiny against s'y", 1, 1, 0, 0, {1e-305, 0.0, 1e-305}, {1e150, 0}, {1e150, 0}, 2, {}},
      // s'y / y'Hy = 1e6: H is multiplied by 1000 before the update; at
      // 1e-9 the ratio test keeps it (the second diagonal element shows it).
      {"ratio 1e6: H x 1000", 1, 1, 1, 0, {1e-6, 0.0, 1e-6}, {1, 0}, {1, 0}, 0, {1.0, 0.0, 1e-3}},
      {"ratio 1e-9: no scaling", 1, 1, 1, 0, {1e9, 0.0, 1e9}, {1, 0}, {1, 0}, 0, {1.0, 0.0, 1e9}},
      {"step 0: no scaling", 2, 1, 1, 0.0, {2.0}, {1e-300}, {1e-300}, 3, {}},
      {"step 4, form 1: H x 4", 2, 1, 1, 4.0, {2.0}, {1e-300}, {1e-300}, 3, {8.0}},
      {"step 4, form 2: D x 0.25", 2, 2, 1, 4.0, {2.0}, {1e-300}, {1e-300}, 3, {0.5}},
      {"step 4, form 3: L x 0.5", 2, 3, 1, 4.0, {2.0}, {1e-300}, {1e-300}, 3, {1.0}},
      {"nf = 1 BFGS form 2: y/s", 1, 2, 0, 0, {5.0}, {2.0}, {3.0}, 0, {1.5}},
      {"upd1 form 3 kappa <= tau", 1, 3, 0, 0, I2, {0, 0}, {1, 1}, 3, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int n = static_cast<int>(c.s.size());
    NlpState st = stateOf(n);
    st.stepSize = c.step;
    Vec F = c.F;
    EXPECT_EQ(run(c.upd == 1 ? znlpqnupd1 : znlpqnupd2, st, c.form, c.scale, c.s, c.y, F), c.rc);
    const Vec& want = c.Fwant.empty() ? c.F : c.Fwant;
    ASSERT_EQ(F.size(), want.size());
    for (size_t k = 0; k < F.size(); ++k) EXPECT_NEAR(F[k], want[k], 1e-14 * std::fabs(want[k]) + 1e-300) << k;
  }
}

// nf = 0 returns 0 and touches nothing, in every form of both routines.
TEST(NlpQnUpd, NothingFree) {
  for (int upd = 1; upd <= 2; ++upd) {
    for (int form = 1; form <= 3; ++form) {
      NlpState st = stateOf(2);
      st.activeCount2 = 2;
      Vec F = {1, 2, 3}, s = {1, 2}, y = {3, 4}, w1 = {5, 5}, w2 = {6, 6}, w3 = {7, 7};
      EXPECT_EQ((upd == 1 ? znlpqnupd1 : znlpqnupd2)(&st, form, 1, s.data(), y.data(), F.data(), w1.data(),
                                                      w2.data(), w3.data()),
                0);
      EXPECT_EQ(F, (Vec{1, 2, 3}));
      EXPECT_EQ(s, (Vec{1, 2}));
      EXPECT_EQ(y, (Vec{3, 4}));
      EXPECT_EQ(w1, (Vec{5, 5}));
      EXPECT_EQ(w3, (Vec{7, 7}));
    }
  }
}

// BFGS in the factored form, run on a fixed quadratic with y = A s for a
// thousand random steps, converges to A.
TEST(NlpQnUpd, ConvergesToHessian) {
  std::mt19937_64 rng(64);
  const int n = 8;
  const Mat a = randomSpd(rng, n);
  Vec F(tri(n), 0.0);
  for (int i = 0; i < n; ++i) F[tri(i) + i] = 1.0;
  NlpState st = stateOf(n);
  int applied = 0;
  for (int k = 0; k < 1000; ++k) {
    const Vec s = randomVec(rng, n);
    const Vec y = matVec(a, s);
    if (run(znlpqnupd1, st, 2, 0, s, y, F) == 0) ++applied;
  }
  EXPECT_GT(applied, 990);
  EXPECT_LE(relDiff(fromLdl(F, n), a), 1e-8);
}

}  // namespace
