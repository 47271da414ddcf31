// Kernels of the MCD estimator over packed symmetric matrices.
#include <cmath>
#include <cstring>

#include "nlp/support/zsymfact.h"
#include "robust/covariance/robmcd.h"
#include "robust/covariance/robmve.h"
#include "support/numeric/zpow.h"

namespace {

// Lower limit on the magnitude of a 1 by 1 matrix that zrobsyminv will still invert, and the
// absolute tolerance it hands to zroblindep.
constexpr double kRootMin = 1.491668147e-154;
constexpr double kScaleFloor = 1.491668147e-153;
constexpr double kSdFloor = 2.2250738585072014e-307;
// log10 of the largest double, a hair under it so that a product this
// close to the edge is capped rather than rounded past it.
constexpr double kLog10Big = 308.254715559916;

// Rows of the lower triangle lie one after another: el(2, 1) = 2 * 3 / 2 + 1 = 4. The cast comes
// before the product so that it is formed in 64 bits. With j > i the result would address an
// element of another row.
inline int64_t el(int32_t i, int32_t j) { return static_cast<int64_t>(i) * (i + 1) / 2 + j; }  // j <= i

}  // namespace

// Only the lower triangle is stored, so the off-diagonal products are doubled. With x - m = (1, 2)
// and a = (4, 1, 3), row 0 adds 4 and row 1 adds 2 * 2 + 4 * 3 = 16, giving 20.
double zrobqform(int32_t n, const double* x, const double* m, const double* a) {
  double sum = 0;
  for (int32_t i = 0; i < n; ++i) {
    const double di = x[i] - m[i];
    double off = 0;
    for (int32_t j = 0; j < i; ++j) off += di * (x[j] - m[j]) * a[el(i, j)];
    sum += 2.0 * off + di * di * a[el(i, i)];
  }
  return sum;
}

void zrobdscal(int32_t n, double alpha, double* x) {
  for (int32_t i = 0; i < n; ++i) x[i] *= alpha;
}

// The two unnamed arguments are ignored: both vectors are taken as contiguous.
void zrobdcopy(int32_t n, const double* x, int32_t, double* y, int32_t) {
  for (int32_t i = 0; i < n; ++i) y[i] = x[i];
}

// Puts a solution at the head of the list of ten that belongs to l. No criterion is compared here,
// so the caller must already know that the new solution ranks first.
void zrobbestmcd(const SubsetSearchState* s, int32_t l, int32_t lab1, int32_t lab2, const double* loc,
                 const double* scat, double* tab, double* locs, double* scats, int32_t k) {
  const int64_t p = s->p, q = p * (p + 1) / 2;
  // tab has k columns and two rows per entry: with k = 5, l = 1 and e = 2 the second label is at 1
  // + 5 * 5 = 26.
  auto label = [&](int32_t e, int32_t which) -> double& { return tab[l + static_cast<int64_t>(2 * e + which) * k]; };
  auto location = [&](int32_t e) { return locs + (10 * static_cast<int64_t>(l) + e) * p; };
  auto scatter = [&](int32_t e) { return scats + (10 * static_cast<int64_t>(l) + e) * q; };
  // The shift runs from the last entry down so that an entry is copied before it is overwritten;
  // the former entry 9 drops out.
  for (int32_t e = 9; e >= 1; --e) {
    label(e, 0) = label(e - 1, 0);
    label(e, 1) = label(e - 1, 1);
    std::memcpy(location(e), location(e - 1), sizeof(double) * static_cast<size_t>(p));
    std::memcpy(scatter(e), scatter(e - 1), sizeof(double) * static_cast<size_t>(q));
  }
  label(0, 0) = lab1;
  label(0, 1) = lab2;
  std::memcpy(location(0), loc, sizeof(double) * static_cast<size_t>(p));
  std::memcpy(scatter(0), scat, sizeof(double) * static_cast<size_t>(q));
}

void zrobbestmcd1(const SubsetSearchState* s, int32_t lab1, int32_t lab2, const double* loc, const double* scat,
                  double* tab, double* locs, double* scats, int32_t k) {
  zrobbestmcd(s, 0, lab1, lab2, loc, scat, tab, locs, scats, k);
}

// Returns how many variables have no spread; their diagonal is still 1. An element reads just its
// own place in cov and the finished sd, so corr may be the same array as cov. Variances 4 and 9
// with covariance 3 give 3 / 2 / 3 = 0.5.
int32_t zrobcorr(int32_t p, const double* cov, double* corr, double* sd) {
  int32_t count = 0;
  for (int32_t i = 0; i < p; ++i) sd[i] = cov[el(i, i)] > 0 ? std::sqrt(cov[el(i, i)]) : 0.0;
  for (int32_t i = 0; i < p; ++i) {
    if (sd[i] > kSdFloor) {
      // A partner without spread has no correlation with it: 0, not a
      // division by zero.
      for (int32_t j = 0; j < i; ++j) corr[el(i, j)] = sd[j] > kSdFloor ? (1.0 / sd[i]) * cov[el(i, j)] / sd[j] : 0.0;
    } else {
      ++count;
      for (int32_t j = 0; j < i; ++j) corr[el(i, j)] = 0;
    }
    corr[el(i, i)] = 1;
  }
  return count;
}

// Returns 1 when the inverse was taken on the scaled matrix, 0 when unscaled or p < 1, and -1 when
// singular, with det left at 0 and logdet at -HUGE_VAL. It uses trialCoef, work and intWork as
// scratch, so a caller cannot keep values there across the call.
int32_t zrobsyminv(SubsetSearchState* s, double* a, double* det, double* logdet) {
  const int32_t p = s->p;
  if (p < 1) return 0;
  *det = 0;
  if (logdet != nullptr) *logdet = -HUGE_VAL;
  const double tol = s->tolerance;
  if (p == 1) {
    if (std::fabs(a[0]) < kRootMin) return -1;
    *det = a[0];
    if (logdet != nullptr) *logdet = std::log(std::fabs(a[0]));
    a[0] = 1.0 / a[0];
    return 0;
  }
  double* sc = s->trialCoef;
  double lambda = 0, smin = 0;
  for (int32_t i = 0; i < p; ++i) {
    sc[i] = std::sqrt(std::fabs(a[el(i, i)]));
    // lambda gathers log10 of the product of the diagonal, the factor that scaling takes out of
    // the determinant. A skipped root lies below kScaleFloor, so in that case scaling is off and
    // lambda is not used.
    if (sc[i] > 2.2250738585072014e-307) lambda += 2.0 * std::log10(sc[i]);
    smin = i == 0 || sc[i] < smin ? sc[i] : smin;
  }
  const bool scaled = smin > kScaleFloor;
  if (scaled) {
    for (int32_t i = 0; i < p; ++i)
      for (int32_t j = 0; j <= i; ++j) a[el(i, j)] /= sc[i] * sc[j];
  }
  double* tolv = s->work;
  for (int32_t i = 0; i < p; ++i) tolv[i] = tol;
  SymDetInertia rec{};
  if (zbkfact(p, tolv, &rec, a, s->intWork) != 0) {
    const double rel = 0.0001 * tol > 1.110223024625157e-15 ? 0.0001 * tol : 1.110223024625157e-15;
    zroblindep(0, 0, p, kRootMin, rel, tol, s->labels, nullptr, a, tolv + 3 * p, tolv + p, sc,
               reinterpret_cast<char*>(s->intWork), s->manager, &s->tables[4], &s->instance);
    return -1;
  }
  // The determinant is mantissa times a power of ten, so the factor goes into the exponent:
  // diagonals 4 and 9 add log10(36) = 1.556.
  if (scaled) rec.exponent += lambda;
  zbksolve(p, a, s->intWork, tolv);
  // The scaled matrix is D^-1 A D^-1 and its inverse D A^-1 D, so the same division, not a
  // multiplication, restores the inverse of A.
  if (scaled) {
    for (int32_t i = 0; i < p; ++i)
      for (int32_t j = 0; j <= i; ++j) a[el(i, j)] /= sc[i] * sc[j];
  }
  // Up to a power of ten of 308 the mantissa could still carry the product
  // past the largest double: that is capped too.
  const double log10det = rec.mantissa != 0 ? std::log10(std::fabs(rec.mantissa)) + rec.exponent : -HUGE_VAL;
  // The logarithm is stored uncapped and ignores the sign of the determinant.
  if (logdet != nullptr) *logdet = log10det * 2.302585092994046;
  *det = rec.exponent > 308.0 || log10det >= kLog10Big ? 1.7976931348623157e308
                                                       : rec.mantissa * zexp(2.302585092994046 * rec.exponent);
  return scaled ? 1 : 0;
}

// Takes results for standardized data back to the original units. The k rows of v are treated as
// points, so they are shifted as well as scaled. With scale 2 and loc 10 a mean of 3 becomes 16
// and a variance of 5 becomes 20.
void zrobunstdscat(int32_t p, int32_t k, const double* loc, const double* scale, double* m, double* sc, double* v) {
  for (int32_t i = 0; i < p; ++i) {
    m[i] = scale[i] * m[i] + loc[i];
    for (int32_t j = 0; j <= i; ++j) sc[el(i, j)] *= scale[i] * scale[j];
  }
  for (int32_t r = 0; r < k; ++r) {
    for (int32_t i = 0; i < p; ++i) {
      double& x = v[static_cast<int64_t>(r) * p + i];
      x = scale[i] * x + loc[i];
    }
  }
}

// Expands the packed matrix into full symmetric storage in z, since the reduction needs both
// triangles there; a is only read. The first 2p places of work hold the tridiagonal form.
int32_t zrobeigen(SubsetSearchState* s, const double* a, double* z) {
  const int32_t p = s->p;
  for (int32_t i = 0; i < p; ++i) {
    for (int32_t j = 0; j <= i; ++j) {
      z[static_cast<int64_t>(i) * p + j] = a[el(i, j)];
      z[static_cast<int64_t>(j) * p + i] = a[el(i, j)];
    }
  }
  double* d = s->work;
  double* e = s->work + p;
  zrobtridiag(p, z, d, e);
  return zrobtriql(p, z, d, e, 1) != 0 ? -3 : 0;
}

// Projects x - m on the last row of e. The result is the distance from the hyperplane through m
// only if that row has unit length.
void zrobhypdist(int32_t n, int32_t p, const double* x, const double* m, const double* e, double* out) {
  const double* normal = e + static_cast<int64_t>(p - 1) * p;
  for (int32_t i = 0; i < n; ++i) {
    double sum = 0;
    for (int32_t j = 0; j < p; ++j) sum += (x[static_cast<int64_t>(i) * p + j] - m[j]) * normal[j];
    out[i] = p < 1 ? 0.0 : std::fabs(sum);
  }
}

// Returns 1 when h reaches the largest value of b, n - half + 1. For n = 20 and p = 3 half is 12:
// h = 12 gives b = 9, 45 percent and 1, while h = 15 gives b = 6, 30 percent and 0.
int32_t zrobbreakdown(int32_t n, int32_t p, int32_t h, double* pct) {
  const int32_t half = (n + p + 1) / 2;
  const int32_t b = h > half ? n - h + 1 : h - p;
  *pct = 100.0 * b / n;
  return b == n - half + 1 ? 1 : 0;
}
