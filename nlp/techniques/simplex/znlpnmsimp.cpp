// NMSIMP: the Nelder-Mead simplex over the objective alone, with the
// parameters projected onto their bounds before every evaluation. Every
// five accepted replacements make one iteration, reported to cbIter; the
// monitor behind it decides convergence.
#include <cmath>

#include "nlp/constraints/znlpconviol.h"
#include "nlp/techniques/simplex/znlpnm.h"
#include "nlp/techniques/simplex/znlpnmframe.h"

namespace {

using nlpnm::Frame;
using nlpnm::kBig;
using nlpnm::runSteps;
using nlpnm::Step;
using nlpnm::START;
using nlpnm::REBUILD;
using nlpnm::LOOP;
using nlpnm::END;

// Also true for a point already past the bound, so callers that snap to the bound project outside
// points as well. A bound of -kBig counts as absent.
bool atLower(const NlpState& s, int32_t i, double x, double t) {
  const double l = s.lowerBound[i];
  return l > -kBig && t * (std::fabs(l) + 1.0) >= x - l;
}

bool atUpper(const NlpState& s, int32_t i, double x, double t) {
  const double u = s.upperBound[i];
  return u < kBig && t * (std::fabs(u) + 1.0) >= u - x;
}

// The run state of NMSIMP. Unlike in NMSIM2, evaluations here leave the bound flags alone; active
// brings the flags, techStatus and activeCount2 in line with x at the points where they are
// needed.
struct Nmsimp : Frame {
  int32_t* counts;  // per vertex slot, the components set onto a bound at its evaluation
  int32_t result = 0;
  bool startFailed = false;  // the start point could not be evaluated

  explicit Nmsimp(NlpState& state) : Frame(state), counts(state.intWork2) {}

  void active() {
    if (bounded()) s.activeCount2 = nfixed + znlpnmactive(&s, s.x);
  }

  // Evaluates x and stores it and its value in a vertex slot; false on a
  // failed evaluation.
  bool evalInto(double* to, double* value, int32_t* count) {
    const int32_t r = znlpnmeval(&s);
    copy(to, s.x);
    if (r < 0) return false;
    *value = s.f;
    *count = r;
    return true;
  }

  void replace(const double* point, double value, int32_t count) {
    copy(vertex(worst), point);
    F[worst] = value;
    if (bounded()) counts[worst] = count;
  }

  Step start();
  Step rebuild();
  Step loop();
  Step report();
  Step flatSimplex();
  Step flatReport();
  Step failed();
  int32_t end();
  int32_t run();
};

Step Nmsimp::start() {
  const int32_t r = znlpnmeval(&s);
  if (r < 0) {
    s.f = zmissdot();
    result = -1;
    startFailed = true;
    return END;
  }
  if (bounded()) {
    counts[n] = r;
    s.activeCount2 = nfixed + r;
  }
  fbest = s.f;
  F[n] = s.f;
  copy(vertex(n), s.x);
  copy(R, s.x);
  copy(T, s.x);
  copy(s.pointWork3, s.x);
  size = 1.0;
  best = n;
  const int32_t rc = s.cbIter(&s, 10);
  if (rc != 0 && rc != 100) {
    result = rc;
    return END;
  }
  return REBUILD;
}

Step Nmsimp::rebuild() {
  // Evaluations do not write the flags, so they are refreshed here; the step direction below
  // depends on them.
  active();
  s.itersSinceRestart = 0;
  if (s.iteration != 0) s.nRestart += 1;
  if (s.par1 >= scale) {
    s.cbIter(&s, -11);
    result = -5;
    return END;
  }
  F[n] = fbest;
  if (best != n) copy(vertex(n), vertex(best));
  best = n;
  const double h = std::fmin(scale, size);
  const double* dir = s.pointWork5;
  for (int32_t j = 0; j < n; ++j) {
    if (fixed(j)) continue;
    const double step = bounded() && s.boundStatus[j] == -1 ? -h * dir[j] : h * dir[j];
    const double keep = s.x[j];
    s.x[j] += step;
    const int32_t r = znlpnmeval(&s);
    copy(vertex(j), s.x);
    s.x[j] = keep;
    if (r < 0) return failed();
    F[j] = s.f;
    if (bounded()) counts[j] = r;
  }
  findBest();
  return LOOP;
}

Step Nmsimp::loop() {
  for (int32_t steps = 5;;) {
    findWorst();
    copy(s.pointWork3, vertex(worst));
    size = measure();
    centroids();
    if (flat()) return flatSimplex();
    const double* g = s.grad;
    const double* w = vertex(worst);
    // Reflects the worst vertex through g. With w = 0 and g = 1, R is 2, the expansion 3, the
    // outer contraction 1.5 and the inner one 0.5.
    along(g, w, -1.0);
    double fr = 0, ft = 0;
    int32_t rr = 0, rt = 0;
    if (!evalInto(R, &fr, &rr)) return failed();
    bool shrink = false;
    if (fr < fbest) {
      along(g, R, 2.0);
      if (!evalInto(T, &ft, &rt)) return failed();
      if (ft < fr) {
        replace(T, ft, rt);
      } else {
        replace(R, fr, rr);
      }
    } else {
      int32_t k = 0;
      // k counts the vertices worse than the reflected point, the worst one included. For values
      // 1, 3 and 5, fr = 2 gives 2 and R is taken as it is; fr = 4 gives 1 and the outer
      // contraction is tried; fr = 6 gives 0 and the inner one is tried.
      for (int32_t j = 0; j <= n; ++j) k += slot(j) && F[j] > fr ? 1 : 0;
      if (k > 1) {
        replace(R, fr, rr);
      } else if (k == 1) {
        along(g, R, 0.5);
        if (!evalInto(T, &ft, &rt)) return failed();
        if (ft <= fr) {
          replace(T, ft, rt);
        } else {
          replace(R, fr, rr);
        }
      } else {
        along(g, w, 0.5);
        if (!evalInto(T, &ft, &rt)) return failed();
        if (ft <= F[worst]) {
          replace(T, ft, rt);
        } else {
          shrink = true;
        }
      }
    }
    if (shrink) {
      const double* b = vertex(best);
      // The best slot takes part too: its midpoint with itself is the same point, so it is merely
      // evaluated again and b stays valid for the other slots.
      for (int32_t j = 0; j <= n; ++j) {
        if (!slot(j)) continue;
        double* v = vertex(j);
        for (int32_t i = 0; i < n; ++i) {
          if (!fixed(i)) s.x[i] = (v[i] + b[i]) / 2.0;
        }
        int32_t r = 0;
        if (!evalInto(v, &F[j], &r)) return failed();
        if (bounded()) counts[j] = r;
      }
      findBest();
      continue;
    }
    if (F[worst] < fbest) {
      best = worst;
      fbest = F[worst];
    }
    if (--steps > 0) continue;
    return report();
  }
}

Step Nmsimp::report() {
  s.itersSinceRestart += 1;
  s.iteration += 1.0;
  size = measure();
  reportValues();
  copy(s.x, vertex(best));
  active();
  const int32_t rc = s.cbIter(&s, 1);
  if (rc == 100) {
    copy(vertex(best), s.x);
    scale *= 0.25;
    return START;
  }
  if (rc != 0) {
    result = rc;
    return END;
  }
  // Tested only when a bound flag has changed, with candidates limited to vertices that had a
  // component set onto a bound. A simplex pressed flat against a bound is rebuilt at half the
  // scale.
  if (bounded() && s.techStatus != 0 && degenerate([&](int32_t j) { return counts[j] > 0; })) {
    scale *= 0.5;
    return REBUILD;
  }
  scale = std::fmin(1.0, 10.0 * scale);
  findBest();
  return LOOP;
}

// Before the first report a flat simplex raises the scale instead of lowering it: with stepLimit
// 1000 and scale 1, it rebuilds at 10 and at 100, and on reaching 1000 it passes -5 to cbIter.
// Later on, the centroid of all vertices is tried and the scale falls.
Step Nmsimp::flatSimplex() {
  if (s.iteration == 0 && s.stepLimit > scale) {
    scale *= 10.0;
    if (s.stepLimit > scale) return REBUILD;
    if (s.cbIter(&s, -5) == 100) {
      // A nonzero iteration keeps the new start out of the growth branch above.
      s.iteration += 1.0;
      return START;
    }
    result = -5;
    return END;
  }
  if (size < nlpnm::kFlatSize) return flatReport();
  copy(s.x, s.pointWork4);
  const int32_t r = znlpnmeval(&s);
  if (r >= 0 && s.f < 0.9999999999999999 * fbest) {
    copy(vertex(best), s.x);
    F[best] = s.f;
    fbest = s.f;
    if (bounded()) counts[best] = r;
    scale *= 0.001;
    // With the scale too small for a rebuild, control runs on, cuts it once more and ends in
    // flatReport.
    if (scale > tolX) return REBUILD;
  }
  copy(s.x, vertex(best));
  scale *= 0.001;
  if (scale > tolX) return REBUILD;
  return flatReport();
}

Step Nmsimp::flatReport() {
  reportValues();
  copy(s.x, vertex(best));
  active();
  const int32_t rc = s.cbIter(&s, 1);
  if (rc == 100) {
    s.iteration += 1.0;
    return START;
  }
  if (rc == 0) {
    scale *= 0.1;
    return REBUILD;
  }
  result = rc;
  return END;
}

// Retries from the best vertex at a tenth of the scale until the largest step is no more than
// tolX. With a single parameter at x = 1, an edge of 1 and tolX = 1e-20, rounding ends the retries
// at a scale near 1e-16, long before tolX itself is reached.
Step Nmsimp::failed() {
  scale *= 0.1;
  copy(s.x, vertex(best));
  if (znlpmaxstep(n, scale, s.x, s.pointWork5) > tolX) return REBUILD;
  active();
  s.f = zmissdot();
  const int32_t rc = s.cbIter(&s, -3);
  if (rc == 100) {
    s.iteration += 1.0;
    return START;
  }
  result = rc;
  return END;
}

int32_t Nmsimp::end() {
  s.f = fbest;
  copy(s.x, vertex(best));
  // This may snap x onto a bound, so it comes before the final call, which then evaluates the very
  // point returned.
  active();
  if (result >= 0) {
    s.evalKind = 1;
    const int32_t rc = s.cbFun(&s);
    if (rc != 0 || s.lastStatus != 0) {
      result = -1;
      s.f = zmissdot();
    }
  }
  return result;
}

int32_t Nmsimp::run() {
  if (bounded()) {
    for (int32_t j = 0; j < n; ++j) counts[j] = 0;
  }
  return runSteps(*this);
}

}  // namespace

// Projects x onto its bounds, then evaluates it. The result is the number of components set onto a
// bound, fixed ones left out, or -3 on failure, so callers test for a negative value before using
// it as a count.
int32_t znlpnmeval(NlpState* s) {
  int32_t count = 0;
  if (s->boundStatus != nullptr) {
    const double t = znlpfeastol(s, s->relaxCount);
    for (int32_t i = 0; i < s->n; ++i) {
      if (s->boundStatus[i] == 2) continue;
      if (atLower(*s, i, s->x[i], t)) {
        s->x[i] = s->lowerBound[i];
        ++count;
      } else if (atUpper(*s, i, s->x[i], t)) {
        s->x[i] = s->upperBound[i];
        ++count;
      }
    }
  }
  s->evalKind = 1;
  const int32_t rc = s->cbFun(s);
  if (rc != 0 || !(s->lastStatus == 0)) return -3;
  return count;
}

// Moves x onto bounds within the tolerance, rewrites the flags and returns how many parameters
// that are not fixed sit at a bound. techStatus counts each changed flag, releases included,
// whereas the pass in NMSIM2 counts only flags newly set to a bound.
int32_t znlpnmactive(NlpState* s, double* x) {
  const double t = znlpfeastol(s, s->relaxCount);
  s->techStatus = 0;
  if (s->boundStatus == nullptr) return 0;
  int32_t count = 0;
  for (int32_t i = 0; i < s->n; ++i) {
    int32_t& flag = s->boundStatus[i];
    if (flag == 2) continue;
    int32_t now = 0;
    if (atLower(*s, i, x[i], t)) {
      x[i] = s->lowerBound[i];
      now = 1;
    } else if (atUpper(*s, i, x[i], t)) {
      x[i] = s->upperBound[i];
      now = -1;
    }
    if (flag != now) s->techStatus += 1;
    flag = now;
    if (now != 0) ++count;
  }
  return count;
}

int32_t znlpnmsimp(NlpState* s) { return Nmsimp(*s).run(); }
