// The trust-region step against the exact minimizer of the model within
// the radius (eigenvalues from LAPACK, the secular equation by bisection)
// on random positive definite, indefinite and hard-case models; the
// Newton step inside; the smallest singular value estimate against the
// singular values of the factor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "nlp/techniques/newton/znlptrureg.h"
#include "nlp_dense.h"

// Checks a trust-region solver and a smallest-singular-value estimator against answers computed
// independently with LAPACK. Random matrices with a chosen spectrum are packed by rows of the
// lower triangle and wrapped in a Model, whose buffers the solver reads and fills through a state
// record. The step it leaves in the direction buffer is then scored by the model reduction it
// achieves, relative to the best reduction within the radius. The estimator is checked by
// recomputing |L'z| from the vector it returns and comparing sigma with the true singular values.
// Fixed seeds make the random trials repeatable.
extern "C" void dsyev_(const char* jobz, const char* uplo, const int* n, double* a, const int* lda, double* w,
                       double* work, const int* lwork, int* info);
extern "C" void dgesvd_(const char* jobu, const char* jobvt, const int* m, const int* n, double* a, const int* lda,
                        double* s, double* u, const int* ldu, double* vt, const int* ldvt, double* work,
                        const int* lwork, int* info);

using namespace nlpdense;

namespace {

// A x for packed A.
std::vector<double> apply(const std::vector<double>& a, int n, const std::vector<double>& x) {
  std::vector<double> y(n, 0.0);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j <= i; ++j) {
      // One stored element stands for both (i,j) and (j,i), so it contributes to two entries of y;
      // the diagonal must count only once.
      const double v = a[tri(i) + j];
      y[i] += v * x[j];
      if (j != i) y[j] += v * x[i];
    }
  }
  return y;
}

// The reduction -q(s) = b's - s'As/2.
double reduction(const std::vector<double>& a, int n, const std::vector<double>& b, const std::vector<double>& s) {
  const std::vector<double> as = apply(a, n, s);
  double r = 0.0;
  for (int i = 0; i < n; ++i) r += b[i] * s[i] - 0.5 * s[i] * as[i];
  return r;
}

// The exact reduction of the model within radius delta.
double exactReduction(const std::vector<double>& a, int n, const std::vector<double>& b, double delta) {
  Mat A = unpack(a, n);
  std::vector<double> w(n), work(8 * n);
  const int lwork = 8 * n;
  int info = 0;
  // dsyev overwrites the unpacked copy with eigenvectors and returns the eigenvalues in ascending
  // order. The code below relies on that: w[0] is the lowest eigenvalue and row index k = 0 its
  // vector.
  dsyev_("V", "L", &n, A.v.data(), &n, w.data(), work.data(), &lwork, &info);
  // Columns of A.v (column-major) are the eigenvectors.
  std::vector<double> beta(n, 0.0);
  for (int k = 0; k < n; ++k)
    for (int i = 0; i < n; ++i) beta[k] += A.v[k * n + i] * b[i];
  // Length of the step (A + lam I)^-1 b in eigen coordinates. Components with beta of zero are
  // skipped, so lam = -w[0] gives no 0/0 in the hard case.
  auto norm = [&](double lam) {
    double s = 0.0;
    for (int k = 0; k < n; ++k) {
      const double d = w[k] + lam;
      if (beta[k] != 0.0) s += (beta[k] / d) * (beta[k] / d);
    }
    return std::sqrt(s);
  };
  auto red = [&](double lam, double extra) {
    // b's - s'As/2 in eigen coordinates, with extra along the lowest vector.
    double r = 0.0;
    for (int k = 0; k < n; ++k) {
      double c = beta[k] == 0.0 ? 0.0 : beta[k] / (w[k] + lam);
      if (k == 0) c += extra;
      r += beta[k] * c - 0.5 * w[k] * c * c;
    }
    return r;
  };
  const double low = std::max(0.0, -w[0]);
  if (w[0] > 0.0 && norm(0.0) <= delta) return red(0.0, 0.0);
  // A projection this small is taken as rounding residue; left in place, it would be divided by
  // zero at lam = -w[0] and hide the hard case.
  if (std::fabs(beta[0]) < 1e-12) beta[0] = 0.0;
  if (beta[0] == 0.0 && norm(low) <= delta) {
    const double s = norm(low);
    // In the hard case the step at the lowest multiplier falls short of the radius. The missing
    // length goes along the lowest eigenvector, which is orthogonal to the rest, hence Pythagoras.
    const double t = std::sqrt(std::max(0.0, delta * delta - s * s));
    return std::max(red(low, t), red(low, -t));
  }
  // The step length falls as the multiplier grows, so hi is doubled until its step fits. Bisection
  // then keeps lo on the too-long side and hi on the fitting side, which is why hi is the one
  // returned.
  double lo = low, hi = low + 1.0;
  while (norm(hi) > delta) hi *= 2.0;
  for (int it = 0; it < 200; ++it) {
    const double mid = 0.5 * (lo + hi);
    (norm(mid) > delta ? lo : hi) = mid;
  }
  return red(hi, 0.0);
}

// Owns the buffers that the state points into, so a Model must outlive the solver calls. A copy
// would still point into the original's vectors.
struct Model {
  int n;
  NlpState s{};
  TrWork w{};
  std::vector<double> a, b, fact, tech, work, dir;
  Model(const std::vector<double>& a0, const std::vector<double>& b0, double delta)
      : n(static_cast<int>(b0.size())), a(a0), b(b0), fact(a0.size()), tech(4 * b0.size()), work(b0.size()),
        dir(b0.size()) {
    s.n = n;
    s.nPacked = static_cast<int32_t>(tri(n));
    s.hessKind = HESS_PACKED;
    s.par1 = 1e-12;
    s.radius = delta;
    s.hessStore = a.data();
    // The factor gets storage of its own, apart from the matrix, so the tests can compare the
    // matrix with its original after a call.
    s.hessStore2 = fact.data();
    s.gradStart = b.data();
    s.techWork = tech.data();
    s.pointWork1 = work.data();
    s.direction = dir.data();
    w.state = &s;
  }
  double norm() const {
    double t = 0.0;
    for (double v : dir) t += v * v;
    return std::sqrt(t);
  }
};

std::vector<double> randomVec(std::mt19937_64& rng, int n) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> v(n);
  for (double& x : v) x = u(rng);
  return v;
}

// Q diag(e) Q' packed, Q a random orthogonal matrix (Gram-Schmidt), and Q.
std::vector<double> spectral(std::mt19937_64& rng, const std::vector<double>& e, Mat* qOut) {
  const int n = static_cast<int>(e.size());
  Mat q(n, n);
  for (int k = 0; k < n; ++k) {
    std::vector<double> v = randomVec(rng, n);
    for (int j = 0; j < k; ++j) {
      double d = 0.0;
      // The projection is taken from the already reduced v, not from the original random vector,
      // which keeps the columns closer to orthogonal under rounding.
      for (int i = 0; i < n; ++i) d += v[i] * q(i, j);
      for (int i = 0; i < n; ++i) v[i] -= d * q(i, j);
    }
    double nn = 0.0;
    for (double x : v) nn += x * x;
    nn = std::sqrt(nn);
    for (int i = 0; i < n; ++i) q(i, k) = v[i] / nn;
  }
  Mat a(n, n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k) a(i, j) += q(i, k) * e[k] * q(j, k);
  if (qOut != nullptr) *qOut = q;
  return pack(a);
}

TEST(NlpTrStep, MatchesTheExactTrustRegionMinimizer) {
  std::mt19937_64 rng(67);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  double worst = 1.0;
  for (int trial = 0; trial < 300; ++trial) {
    // Sizes run from 2 to 8 and kinds from 0 to 2; as 7 and 3 share no factor, every 21
    // consecutive trials cover each pairing once.
    const int n = 2 + trial % 7;
    const int kind = trial % 3;  // 0 positive definite, 1 indefinite, 2 hard case
    std::vector<double> e(n);
    for (int k = 0; k < n; ++k) e[k] = kind == 0 ? 0.1 + 3.0 * (u(rng) + 1.0) : 3.0 * u(rng);
    // Sorting puts the lowest eigenvalue first, so column 0 of q is its eigenvector; the hard case
    // below depends on this.
    std::sort(e.begin(), e.end());
    // Guarantees a clearly negative eigenvalue. The order survives, because the other values are
    // at least the old e[0], which was above -0.2.
    if (kind != 0 && e[0] > -0.2) e[0] = -0.5;
    Mat q(n, n);
    const std::vector<double> a = spectral(rng, e, &q);
    std::vector<double> b = randomVec(rng, n);
    // Removing the component of b along the lowest eigenvector creates the hard case, where the
    // multiplier alone may be unable to stretch the step to the radius.
    if (kind == 2) {
      double d = 0.0;
      for (int i = 0; i < n; ++i) d += b[i] * q(i, 0);
      for (int i = 0; i < n; ++i) b[i] -= d * q(i, 0);
    }
    // Radii spread from about 0.14 to 7.4, so both interior and boundary steps can occur.
    const double delta = std::exp(2.0 * u(rng));
    Model m(a, b, delta);
    int32_t p = -1;
    znlptrstep(&m.w, &p);
    SCOPED_TRACE(testing::Message() << "trial " << trial << " n " << n << " kind " << kind << " delta " << delta);
    EXPECT_EQ(m.a, a);  // the diagonal is restored
    const double sn = m.norm();
    // A zero multiplier marks a Newton step, which may be shorter than the radius; a step with any
    // other multiplier must end within 10% of it.
    const bool inside = m.s.lambda == 0.0 && sn <= 1.1 * delta;
    EXPECT_TRUE(inside || std::fabs(sn - delta) <= 0.1 * delta) << sn;
    const double got = reduction(a, n, b, m.dir);
    EXPECT_NEAR(m.s.slope, got, 1e-9 * std::max(1.0, std::fabs(got)));
    const double best = exactReduction(a, n, b, delta);
    // The solver is iterative and its radius loose, so 80% of the optimum is enough. A step
    // slightly beyond the radius can even beat best, giving a ratio above 1.
    EXPECT_GE(got, 0.8 * best);
    worst = std::min(worst, got / best);
  }
  RecordProperty("worst_ratio", std::to_string(worst));
}

TEST(NlpTrStep, NewtonStepInsideTakesOneFactorization) {
  const std::vector<double> a = {4.0, 1.0, 3.0};
  const std::vector<double> b = {1.0, 2.0};
  Model m(a, b, 10.0);
  int32_t p = -1;
  znlptrstep(&m.w, &p);
  EXPECT_EQ(p, 0);
  EXPECT_EQ(m.s.lambda, 0.0);
  // A^-1 b = (1/11)(3 - 2, -1 + 8)
  EXPECT_NEAR(m.dir[0], 1.0 / 11.0, 1e-14);
  EXPECT_NEAR(m.dir[1], 7.0 / 11.0, 1e-14);
  // For a full Newton step the reduction is b'A^-1 b / 2, here (1/11 + 14/11) / 2 = 15/22, and gts
  // is the negative of twice that, -15/11.
  EXPECT_NEAR(m.s.slope, m.w.newtonRed, 1e-15);
  EXPECT_NEAR(m.w.gts, -2.0 * m.w.newtonRed, 1e-15);
  EXPECT_EQ(m.s.stepMark, 0);

  // A smaller radius: a boundary step; back to a radius that holds the
  // Newton step, which is recomputed.
  m.s.radius = 0.2;
  znlptrstep(&m.w, &p);
  EXPECT_NEAR(m.norm(), 0.2, 0.02);
  EXPECT_GT(m.s.lambda, 0.0);
  // The Newton step has length sqrt(50)/11, about 0.643, slightly more than 0.62. It is still
  // expected with a zero multiplier, as the excess lies within the 10% tolerance on the radius.
  m.s.radius = 0.62;
  znlptrstep(&m.w, &p);
  EXPECT_EQ(m.s.lambda, 0.0);
  EXPECT_NEAR(m.dir[1], 7.0 / 11.0, 1e-14);
}

TEST(NlpTrStep, ZeroGradientFollowsNegativeCurvature) {
  const std::vector<double> a = {1.0, 0.0, -2.0};
  Model m(a, {0.0, 0.0}, 0.5);
  int32_t p = -1;
  znlptrstep(&m.w, &p);
  EXPECT_EQ(m.s.stepMark, 1);
  // With b = 0 both directions along the eigenvector of -2 reduce the model equally, by 0.25 at
  // length 0.5, so only the magnitude is checked.
  EXPECT_NEAR(std::fabs(m.dir[1]), 0.5, 1e-12);
  EXPECT_NEAR(m.dir[0], 0.0, 1e-6);
  EXPECT_LT(m.s.lambda, 0.0);  // negated after a negative-curvature step
  EXPECT_NEAR(m.s.slope, reduction(a, 2, {0.0, 0.0}, m.dir), 1e-12);
  // The next call for a larger radius starts from |lambda|.
  m.s.radius = 1.0;
  znlptrstep(&m.w, &p);
  EXPECT_NEAR(m.norm(), 1.0, 0.1);
  EXPECT_EQ(m.a, a);
}

TEST(NlpTrStep, DiagonalModelBoundsAreItsExtremes) {
  std::vector<double> a = {3.0, -1.0, 5.0};
  Model m(a, {1.0, 1.0, 1.0}, 0.3);
  // The same three numbers are now read as a diagonal, not as a packed 2 by 2 triangle. The
  // eigenvalue bounds are then exact entries and can be compared without a tolerance.
  m.s.hessKind = HESS_DIAG;
  int32_t p = -1;
  znlptrstep(&m.w, &p);
  EXPECT_EQ(m.w.eigLower, -1.0);
  EXPECT_EQ(m.w.eigUpper, 5.0);
  EXPECT_NEAR(m.norm(), 0.3, 0.03);
  EXPECT_EQ(m.a, a);
  double r = 0.0;
  // The reduction is written out here because the helper expects packed storage; b is all ones and
  // so drops out.
  for (int i = 0; i < 3; ++i) r += m.dir[i] - 0.5 * a[i] * m.dir[i] * m.dir[i];
  EXPECT_NEAR(m.s.slope, r, 1e-12);
}

// sigma and |L'z| for the estimate.
void checkEstimate(const std::vector<double>& L, int n, double* ratio) {
  std::vector<double> z(n);
  double sigma = -1.0;
  znlpsvminpack(n, L.data(), &sigma, z.data());
  double zn = 0.0, lz = 0.0;
  for (int j = 0; j < n; ++j) {
    zn += z[j] * z[j];
    double t = 0.0;
    // Column j of L is row j of L', and it starts at the diagonal because L is lower triangular.
    for (int i = j; i < n; ++i) t += L[tri(i) + j] * z[i];
    lz += t * t;
  }
  EXPECT_NEAR(std::sqrt(zn), 1.0, 1e-12);
  EXPECT_NEAR(std::sqrt(lz), sigma, 1e-10 * std::max(1.0, sigma));
  Mat full(n, n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) full.v[j * n + i] = L[tri(i) + j];
  std::vector<double> sv(n), work(10 * n);
  const int lwork = 10 * n;
  int info = 0, one = 1;
  double dummy = 0.0;
  dgesvd_("N", "N", &n, &n, full.v.data(), &n, sv.data(), &dummy, &one, &dummy, &one, work.data(), &lwork, &info);
  // dgesvd returns the singular values in descending order, so the last is the smallest.
  const double smin = sv[n - 1];
  // No unit vector can make |L'z| smaller than the smallest singular value, so sigma is an upper
  // bound; the slack only absorbs rounding.
  EXPECT_GE(sigma, smin * (1.0 - 1e-12));
  *ratio = std::max(*ratio, sigma / smin);
}

TEST(NlpTrSvmin, BoundsTheSmallestSingularValue) {
  std::mt19937_64 rng(203);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  double worst = 1.0;
  for (int trial = 0; trial < 100; ++trial) {
    const int n = 1 + trial % 9;
    std::vector<double> L(tri(n));
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) L[tri(i) + j] = j == i ? (u(rng) + 1.5) * (u(rng) < 0 ? -1 : 1) : u(rng);
    checkEstimate(L, n, &worst);
  }
  // Kahan's factors: nearly singular with unremarkable diagonals.
  for (int n : {5, 10, 20}) {
    // Column j is scaled by sn^j with sn about 0.93, so even for n = 20 the last diagonal is still
    // about 0.26 and gives no hint of the near singularity.
    const double c = std::cos(1.2), sn = std::sin(1.2);
    std::vector<double> L(tri(n));
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) L[tri(i) + j] = std::pow(sn, j) * (j == i ? 1.0 : -c);
    checkEstimate(L, n, &worst);
  }
  RecordProperty("worst_sigma_ratio", std::to_string(worst));
}

TEST(NlpTrSvmin, EdgeCases) {
  std::vector<double> z(3);
  double sigma = -1.0;
  // The leading diagonal is zero, so the first row of L vanishes and z = (1, 0, 0) gives L'z = 0
  // exactly.
  const std::vector<double> zero = {0.0, 1.0, 2.0, 3.0, 4.0, 5.0};
  znlpsvminpack(3, zero.data(), &sigma, z.data());
  EXPECT_EQ(sigma, 0.0);
  EXPECT_EQ(z, (std::vector<double>{1.0, 0.0, 0.0}));
  for (double d : {2.5, -2.5}) {
    double one[1] = {d}, x[1] = {0.0};
    znlpsvminpack(1, one, &sigma, x);
    EXPECT_DOUBLE_EQ(sigma, 2.5);
    EXPECT_DOUBLE_EQ(std::fabs(x[0]), 1.0);
    znlpsvmindiag(1, one, &sigma, x);
    EXPECT_DOUBLE_EQ(sigma, 2.5);
  }
  const std::vector<double> diag = {3.0, -0.5, 2.0};
  znlpsvmindiag(3, diag.data(), &sigma, z.data());
  EXPECT_GE(sigma, 0.5);
  // For a diagonal factor L'z is just the elementwise product, so its length must reproduce sigma.
  EXPECT_NEAR(std::hypot(3.0 * z[0], -0.5 * z[1], 2.0 * z[2]), sigma, 1e-14);
  // A factor near overflow gives the sigma of its scaled copy.
  std::vector<double> L = {1.0, 0.3, 2.0, -0.7, 0.2, 0.5};
  double s1 = 0.0, s2 = 0.0;
  znlpsvminpack(3, L.data(), &s1, z.data());
  // Entries reach 2e300, still finite, but their squares would overflow; sigma must simply scale
  // by 1e300.
  for (double& v : L) v *= 1e300;
  znlpsvminpack(3, L.data(), &s2, z.data());
  EXPECT_NEAR(s2 / 1e300, s1, 1e-12 * s1);
}

}  // namespace
