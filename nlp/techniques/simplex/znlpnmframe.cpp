/*
 * Supplies the geometry and bookkeeping both simplex techniques build on, kept in the state's own
 * work vectors. After enter has sized the problem, best, fbest and worst must be current before
 * measure, centroids or flat is called, because those read them without searching. A fixed
 * parameter's slot holds no vertex, so passes over the vertices skip it and averages count only
 * the slots in use.
 */
#include "nlp/techniques/simplex/znlpnmframe.h"

#include <cmath>

#include "nlp/constraints/znlpreduced.h"
#include "nlp/support/zsupport.h"
#include "nlp/techniques/simplex/znlpnm.h"

double znlpmaxstep(int32_t n, double a, const double* y, const double* d) {
  double m = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    // Going through the sum measures the step that survives rounding: with y = 1e10 and a * d =
    // 1e-8 the result is 0, so a step too small to move y counts as none.
    const double c = std::fabs(y[i] - (y[i] + a * d[i]));
    if (c > m) m = c;
  }
  return m;
}

namespace nlpnm {

Frame::Frame(NlpState& state) : s(state), n(state.n) {
  // techWork is cut into F, V, R and T in turn, n * n + 4 * n + 1 doubles in all; n = 2 takes 3 +
  // 6 + 2 + 2 = 13.
  F = s.techWork;
  V = F + (n + 1);
  R = V + static_cast<int64_t>(n + 1) * n;
  T = R + n;
}

bool Frame::enter() {
  s.iteration = 0.0;
  s.nRestart = 0;
  s.nFun = 0;
  const double a = s.absXConv > 0 ? s.absXConv : 1.491668147e-154;
  tolX = std::fmax(1e-20, a);
  double* dir = s.pointWork5;
  for (int32_t i = 0; i < n; ++i) dir[i] = std::fmax(s.par2, s.x[i] * 2.2250738585072014e-308);
  // The bound set-up moves start points off their bounds; the fixed
  // parameters are those it flags 2 (its count would also take in a
  // parameter left on a bound of a very narrow range).
  znlpbndplace(&s, 2);
  nfixed = 0;
  if (bounded()) {
    for (int32_t i = 0; i < n; ++i) nfixed += s.boundStatus[i] == 2 ? 1 : 0;
  }
  if (nfixed == n) return false;
  m = n - nfixed;
  scale = 1.0;
  size = 1.0;
  return true;
}

void Frame::findBest() {
  best = n;
  for (int32_t j = 0; j < n; ++j) {
    if (slot(j) && F[j] < F[best]) best = j;
  }
  fbest = F[best];
}

void Frame::findWorst() {
  worst = n;
  for (int32_t j = 0; j < n; ++j) {
    if (slot(j) && F[j] > F[worst]) worst = j;
  }
}

double Frame::measure() const {
  const double* b = vertex(best);
  const double* sv = s.pointWork5;
  double total = 0.0;
  int32_t count = 0;
  for (int32_t j = 0; j <= n; ++j) {
    if (!slot(j) || j == best) continue;
    const double* v = vertex(j);
    double sum = 0.0;
    for (int32_t i = 0; i < n; ++i) {
      if (fixed(i)) continue;
      const double d = std::fabs(v[i] - b[i]);
      const double si = std::fabs(sv[i]);
      if (si <= 2.2250738585072014e-306 || (si <= 1.0 && d >= kBig * si)) continue;
      sum += d / si;
    }
    total += sum;
    ++count;
  }
  return count == 0 ? 1.0 : total / count;
}

void Frame::centroids() const {
  double* all = s.pointWork4;
  double* others = s.grad;
  for (int32_t i = 0; i < n; ++i) all[i] = 0.0;
  for (int32_t j = 0; j <= n; ++j) {
    if (!slot(j)) continue;
    const double* v = vertex(j);
    for (int32_t i = 0; i < n; ++i) all[i] += v[i];
  }
  const double* w = vertex(worst);
  for (int32_t i = 0; i < n; ++i) {
    // Must precede the scaling of all[i], since it needs the raw sum: vertices 0, 3 and 6 with 6
    // worst give 9, so others is 3 / 2 = 1.5 and all becomes 3.
    others[i] = (all[i] - w[i]) / m;
    all[i] /= m + 1;
  }
}

void Frame::stats(double* fmin, double* fmax, double* sigma) const {
  double lo = F[n], hi = F[n], mean = 0.0;
  for (int32_t j = 0; j <= n; ++j) {
    if (!slot(j)) continue;
    lo = std::fmin(lo, F[j]);
    hi = std::fmax(hi, F[j]);
    mean += F[j];
  }
  mean /= m + 1;
  double ss = 0.0;
  for (int32_t j = 0; j <= n; ++j) {
    if (!slot(j)) continue;
    ss += (F[j] - mean) * (F[j] - mean);
  }
  *fmin = lo;
  *fmax = hi;
  *sigma = std::sqrt(ss / (m + 1));
}

void Frame::reportValues() {
  double fmin, fmax, sigma;
  stats(&fmin, &fmax, &sigma);
  s.f = fmin;
  s.fPrev = fmax;
  s.slope = sigma;
  s.stepSize = scale;
  s.maxProjGrad = size;
}

bool Frame::pairDegenerate(int32_t j, int32_t k, const double* sum) const {
  const double* vj = vertex(j);
  const double* vk = vertex(k);
  double aa = 0.0, ee = 0.0, p = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    if (fixed(i)) continue;
    const double w = (sum[i] - vj[i] - vk[i]) / (m - 1);
    const double a = vj[i] - w, e = vk[i] - w;
    aa += a * a;
    ee += e * e;
    p += a * e;
  }
  const double norms = std::sqrt(aa) * std::sqrt(ee);
  // Rounding can push the dot product just past the norms, which would put the ratio outside the
  // arccosine's range of -1 to 1.
  p = std::fmax(-norms, std::fmin(norms, p));
  const double angle = norms <= kTiny ? 0.0 : zacos(p / norms);
  return std::fabs(angle * 180.0 / 3.141592653589793) < 5.0;
}

bool Frame::flat() const {
  // Either factor lifts a nonzero fbest slightly: 100 gives a threshold near 100.0000000000011,
  // and -100 one near -99.9999999999989.
  const double q = fbest < 0 ? 0.9999999999999889 : 1.000000000000011;
  return q * fbest > F[worst];
}

void Frame::along(const double* a, const double* b, double c) const {
  for (int32_t i = 0; i < n; ++i) {
    if (!fixed(i)) s.x[i] = a[i] + c * (b[i] - a[i]);
  }
}

}  // namespace nlpnm
