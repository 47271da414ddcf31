// Newton steps near constraints: the feasible length of a direction, and
// the turn of a blocked step toward steepest descent by bisecting the
// angle between their unit directions.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/hksupervisor.h"
#include "nlp/calls/nlpabort.h"
#include "nlp/constraints/znlpconviol.h"
#include "nlp/constraints/znlpreduced.h"
#include "nlp/support/zvecblas.h"
#include "nlp/techniques/newton/znlpnewrap.h"

namespace {

constexpr double kBig = 1.7976931348623157e308;
constexpr double kEps = 1.110223024625157e-16;

bool activeRow(const NlpState& s, int32_t r) {
  for (int32_t k = 0; k < s.activeCount1; ++k) {
    if (s.conIdx[k] == r) return true;
  }
  return false;
}

double guardedDot(const double* a, const double* b, int32_t n) {
  double sum = 0.0;
  for (int32_t i = 0; i < n; ++i) sum += znlpguardedterm(a[i], b[i]);
  return sum;
}

// What the turn works on: the projected gradient p and the step, full
// vectors with bounds only, reduced vectors with linear constraints.
struct Tilt {
  NlpState& s;
  bool linear;
  int32_t n, m;       // full and working lengths
  const double* p;    // projected gradient
  double* step;       // the working step: direction, or dirReduced
  double gn = 0.0;

  explicit Tilt(NlpState& st) : s(st), linear(st.hasLinear != 0), n(st.n) {
    if (linear) {
      m = st.n - st.activeCount1 - st.activeCount2;
      p = st.conWork1;
      step = st.dirReduced;
    } else {
      m = n;
      double* w = st.pointWork1;
      for (int32_t i = 0; i < n; ++i) w[i] = st.boundStatus[i] == 0 ? st.grad[i] : 0.0;
      p = w;
      step = st.direction;
    }
    gn = znorm2(m, 1, p);
  }

  // The step's length and cosine with the projected gradient.
  double cosine(double* sn) const {
    *sn = znorm2(m, 1, step);
    return guardedDot(p, step, m) / (gn * *sn);
  }

  // The working step into direction (a no-op with bounds only).
  void place() {
    if (linear) znlpscatterfree(&s, step, s.direction);
  }

  double feasible() {
    double out = kBig;
    znlpfeasstep(&s, s.pointWork3, s.direction, &out);
    return out;
  }
};

}  // namespace

int32_t znlpfeasstep(NlpState* state, const double* x0, const double* d, double* out) {
  NlpState& s = *state;
  const int32_t n = s.n;
  const double tol = std::min(0.001, znlpfeastol(&s, s.relaxCount));
  double best = kBig;
  int32_t index = -1;
  if (s.hasBounds != 0) {
    for (int32_t i = 0; i < n; ++i) {
      const double di = d[i];
      if (s.boundStatus[i] != 0 || !(std::fabs(di) >= tol)) continue;
      const double l = s.lowerBound[i], u = s.upperBound[i];
      if (l > -kBig && di < 0.0) {
        const double dist = x0[i] - l;
        const double ratio = std::max(dist, 1.0) * kEps >= -di ? kBig : dist / -di;
        if (ratio < best) {
          best = ratio;
          index = i;
        }
      }
      if (u < kBig && di > 0.0) {
        const double dist = u - x0[i];
        const double ratio = std::max(dist, 1.0) * kEps >= di ? kBig : dist / di;
        if (ratio < best) {
          best = ratio;
          index = n + i;
        }
      }
    }
  }
  if (s.hasLinear != 0) {
    double* a = s.conWork4;
    for (int32_t r = s.nLinearEq; r < s.nLinear; ++r) {
      if (activeRow(s, r)) continue;
      s.cbConRow(&s, r, a);
      double ad = 0.0, ax = 0.0;
      for (int32_t k = 0; k < n; ++k) {
        ad += a[k] * d[k];
        ax += a[k] * x0[k];
      }
      if (!(ad <= -tol)) continue;
      const double ratio = (ax - s.linRhs[r]) / -ad;
      if (ratio < best) {
        best = ratio;
        index = 2 * n + r;
      }
    }
  }
  *out = best;
  return index;
}

int32_t znlpsteptilt(NlpState* state) {
  NlpState& s = *state;
  if (s.conForm == 2) znlpabort(HK_END_INTERNAL);
  if (s.hasBounds == 0 && s.hasLinear == 0) return 0;
  const int32_t n = s.n;
  double* saved = s.x;
  std::memcpy(saved, s.direction, 8 * static_cast<size_t>(n));
  double best = s.maxStep;
  int32_t result = 0;

  Tilt t(s);
  if (t.linear) znlpgatherfree(&s, s.direction, t.step);
  double sn = 0.0;
  double cosA = t.cosine(&sn);
  if (cosA < -0.99) return 0;

  if (!(cosA < -0.9)) {
    for (;;) {
      // The bisector of the unit step and the unit steepest descent.
      for (int32_t i = 0; i < t.m; ++i) {
        const bool held = !t.linear && s.boundStatus[i] != 0;
        t.step[i] = held ? 0.0 : 0.5 * (t.step[i] / sn - t.p[i] / t.gn);
      }
      t.place();
      const double out = t.feasible();
      if (best > out) break;
      best = out;
      result = 2;
      std::memcpy(saved, s.direction, 8 * static_cast<size_t>(n));
      cosA = t.cosine(&sn);
      if (!(cosA > -0.8)) break;
    }
  }

  // The steepest descent itself.
  for (int32_t i = 0; i < t.m; ++i) t.step[i] = -t.p[i];
  t.place();
  const double out = t.feasible();
  if (out > best) {
    s.maxStep = out;
    return 1;
  }
  s.maxStep = best;
  std::memcpy(s.direction, saved, 8 * static_cast<size_t>(n));
  if (s.dirReduced != nullptr) znlpgatherfree(&s, s.direction, s.dirReduced);
  return result;
}
