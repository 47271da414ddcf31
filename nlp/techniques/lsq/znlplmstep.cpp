// The step of the Levenberg-Marquardt technique: the minimal shift that
// makes the tridiagonal model positive definite, then a safeguarded Newton
// iteration on the Levenberg-Marquardt parameter until the scaled step
// meets the trust radius within ten percent.
#include <cmath>
#include <cstring>

#include "host/hksupervisor.h"
#include "nlp/calls/nlpabort.h"
#include "nlp/constraints/znlpreduced.h"
#include "nlp/hessian/zpackupd.h"
#include "nlp/support/zvecblas.h"
#include "nlp/techniques/lsq/znlplevmar.h"

namespace {

constexpr double kTiny308 = 2.2250738585072014e-308;
constexpr double kTiny306 = 2.2250738585072014e-306;
constexpr double kTol = 1.110223024625157e-14;
constexpr int32_t kMaxUpdates = 100;

// The pivot tolerance of the tridiagonal factor: tol relative to the
// largest entry when that is below 1, never below the smallest normal.
double scaledTol(double tol, double largest) {
  if (largest > 0.0 && largest < 1.0) tol *= largest;
  if (tol < kTiny308) tol = kTiny306;
  return tol;
}

// The factored shifted model of one step computation.
struct Model {
  int32_t k;
  bool diagonal;    // HESS_DIAG without linear constraints: T is diagonal
  const double* d;  // W0
  const double* e;  // W1
  double* shifted;  // W2
  double* z;        // W3
  double* l;        // W4: the factor's diagonal (diagonal model: l_i^2)
  double* s;        // W5
  const double* b;

  // Factors T + lambda I; returns the extra shift the factor needed.
  double factor(double lambda) {
    if (diagonal) {
      double largest = 0.0;
      for (int32_t i = 0; i < k; ++i) largest = std::fmax(largest, std::fabs(d[i] + lambda));
      const double tol = scaledTol(kTol, largest);
      double mu = 0.0;
      for (int32_t i = 0; i < k; ++i) {
        if (d[i] + lambda <= tol) mu = tol;
      }
      for (int32_t i = 0; i < k; ++i) l[i] = d[i] + lambda <= tol ? mu : d[i] + lambda + mu;
      return mu;
    }
    for (int32_t i = 0; i < k; ++i) shifted[i] = d[i] + lambda;
    return znlptridchol(k, kTol, shifted, e, l, s);
  }

  // v = (L L')^-1 rhs; v may be rhs.
  void solve(const double* rhs, double* v) const {
    if (diagonal) {
      for (int32_t i = 0; i < k; ++i) v[i] = kTiny308 * std::fabs(rhs[i]) < l[i] ? rhs[i] / l[i] : 0.0;
      return;
    }
    for (int32_t i = 0; i < k; ++i) {
      double t = rhs[i];
      if (i > 0) t -= s[i] * v[i - 1];
      v[i] = std::fabs(l[i]) <= kTiny308 ? 0.0 : t / l[i];
    }
    for (int32_t i = k - 1; i >= 0; --i) {
      double t = v[i];
      if (i + 1 < k) t -= s[i + 1] * v[i + 1];
      v[i] = std::fabs(l[i]) <= kTiny308 ? 0.0 : t / l[i];
    }
  }

  double dot(const double* u, const double* v) const {
    double sum = 0.0;
    for (int32_t i = 0; i < k; ++i) sum += u[i] * v[i];
    return sum;
  }
};

}  // namespace

double znlptridchol(int32_t k, double tol, double* d, const double* e, double* l, double* s) {
  if (k <= 0) return 0.0;
  if (!(d[0] > 0.0)) d[0] = 0.0;
  double largest = d[0];
  for (int32_t i = 1; i < k; ++i) largest = std::fmax(largest, std::fmax(std::fabs(d[i]), std::fabs(e[i])));
  tol = scaledTol(tol, largest);
  s[0] = 0.0;
  double mu = d[0] > tol ? 0.0 : tol;
  for (;;) {
    l[0] = std::sqrt(d[0] + mu);
    bool restart = false;
    for (int32_t i = 1; i < k; ++i) {
      const double t = l[i - 1] <= kTiny308 ? 0.0 : e[i] / l[i - 1];
      const double piv = d[i] + mu - t * t;
      if (piv <= tol) {
        mu = mu == 0.0 ? tol : 4.0 * mu;
        restart = true;
        break;
      }
      l[i] = std::sqrt(piv);
      s[i] = t;
    }
    if (!restart) return mu;
  }
}

int32_t znlplmstep(NlpState* state, double gScaled, double* q, double* gnNorm) {
  NlpState& st = *state;
  const int32_t n = st.n;
  const int32_t k = n - st.activeCount2 - st.activeCount1;
  if (k == 2147483647) znlpabort(HK_END_INTERNAL);
  double* w = st.techWork;
  Model md{k,        st.hessKind == HESS_DIAG && st.hasLinear == 0,
           w,        w + n,
           w + 2 * static_cast<int64_t>(n), w + 3 * static_cast<int64_t>(n),
           w + 4 * static_cast<int64_t>(n), w + 5 * static_cast<int64_t>(n),
           st.gradStart};
  double* Hs = st.hasLinear != 0 ? st.hessStore3 : st.hessStore;
  double* z = md.z;
  double* v = md.shifted;
  const double delta = st.radius;
  double paru = gScaled / delta;

  // The step from z: Q z (or z), unscaled, in direction.
  auto expand = [&] {
    std::memcpy(st.direction, z, 8 * static_cast<size_t>(k));
    if (!md.diagonal) znlppackupd(1, k, Hs, st.direction);
    znlpunscale(&st, st.direction);
  };

  // The minimal shift and the Gauss-Newton step.
  const double mu = md.factor(0.0);
  md.solve(md.b, z);
  st.ridge = mu;
  st.stepMark = mu > 0.0 ? 1 : 0;
  double dn = znorm2(k, 1, z);
  const double bz = md.dot(md.b, z);
  st.lmMeasure = bz;
  *q = std::sqrt(bz);
  expand();
  *gnNorm = znorm2(k, 1, st.direction);
  double lambda = mu;
  if (dn <= 1.1 * delta) {
    st.lambda = mu;
    return 0;
  }

  double parl = mu;
  int32_t count = 0;
  bool newton = mu > 0.0;  // start with the Newton update at the current factor
  if (mu == 0.0) {
    if (dn <= 1.491668147e-154) {
      st.lambda = lambda;
      return -1;
    }
    md.solve(z, v);
    const double dphi = -md.dot(z, v) / dn;
    if (std::fabs(dphi) <= 2.0041683600089719e-292) {
      expand();
      st.lambda = lambda;
      return 0;
    }
    parl = -(dn - delta) / dphi;
  }

  for (;;) {
    if (!newton) {
      if (std::fabs(paru - parl) <= kTol * paru) break;
      if (parl >= paru) {
        if (dn < 0.9 * delta) parl = 0.5 * paru;
        if (dn > 1.1 * delta) paru = 2.0 * parl;
      }
      if (lambda < parl || lambda > paru) lambda = std::fmax(paru * std::sqrt(parl / paru), 0.001 * paru);
      md.factor(lambda);
      md.solve(md.b, z);
      *q = std::sqrt(md.dot(md.b, z));
      dn = znorm2(k, 1, z);
      if (dn >= 0.9 * delta && dn <= 1.1 * delta) break;
      if (dn <= 1.232595164407832e-32) {
        parl = lambda;
        lambda = 0.5 * (paru + lambda);
        continue;
      }
    }
    newton = false;
    md.solve(z, v);
    const double dphi = -md.dot(z, v) / dn;
    if (std::fabs(dphi) <= 2.0041683600089719e-292) break;
    const double step = (dn - delta) / dphi;
    count += 1;
    if (dn < delta) paru = lambda;
    parl = std::fmax(parl, lambda - step);
    lambda -= (dn / delta) * step;
    if (count > kMaxUpdates) {
      st.lambda = lambda;
      return -2;
    }
  }
  expand();
  st.lambda = lambda;
  return 0;
}
