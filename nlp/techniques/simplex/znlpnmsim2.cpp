// NMSIM2: the second form of the Nelder-Mead simplex. It shares NMSIMP's
// frame and differs in its evaluation (bound flags set in the same pass),
// its replacement step (a second, shorter expansion), the progress test of
// a shrink, the list of vertices that touched a bound, and the handling of
// a flat simplex (no growth of the scale).
#include <algorithm>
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

// Sets components onto their bounds and the flags; techStatus the flags
// newly set to a bound, activeCount2 the parameters fixed or at a bound.
void boundPass(NlpState& s) {
  if (s.boundStatus == nullptr) {
    s.techStatus = 0;
    return;
  }
  const double t = znlpfeastol(&s, s.relaxCount);
  int32_t changes = 0, bounded = 0;
  for (int32_t i = 0; i < s.n; ++i) {
    int32_t& flag = s.boundStatus[i];
    const double l = s.lowerBound[i], u = s.upperBound[i];
    // A point within t * (|bound| + 1) of a bound, or past it, lands on it: with t = 1e-8 and a
    // bound of 99 the margin is 1e-6. The lower bound is tested first, so it wins in a range
    // narrow enough to meet both.
    if (flag == 2) {
      ++bounded;
    } else if (l > -kBig && s.x[i] - l <= t * (std::fabs(l) + 1.0)) {
      if (flag != 1) ++changes;
      flag = 1;
      ++bounded;
      s.x[i] = l;
    } else if (u < kBig && u - s.x[i] <= t * (std::fabs(u) + 1.0)) {
      if (flag != -1) ++changes;
      flag = -1;
      ++bounded;
      s.x[i] = u;
    } else {
      flag = 0;
    }
  }
  s.techStatus = changes;
  s.activeCount2 = bounded;
}

// The run state of NMSIM2 over the shared frame. Each Step method returns the next state for
// runSteps, and x is set to the best vertex before a REBUILD, which takes its steps from x.
struct Nmsim2 : Frame {
  int32_t* list;        // slots + 1 of the vertices whose evaluation set a bound
  int32_t listLen = 0;
  int32_t contacts = 0;  // techStatus summed over the evaluations since the rebuild
  int32_t result = 0;
  bool startFailed = false;

  explicit Nmsim2(NlpState& state) : Frame(state), list(state.intWork2) {}

  // Evaluates x into a point; false on a failed evaluation.
  bool eval(double* to, double* value) {
    const int32_t r = znlpnm2eval(&s);
    // The evaluation may move x onto bounds, so the copy stores the point actually evaluated. It
    // is made even on failure, while value then keeps its old content.
    copy(to, s.x);
    if (r != 0) return false;
    contacts += s.techStatus;
    *value = s.f;
    return true;
  }

  void note(int32_t j, int32_t touched) {
    // Slots are stored as j + 1 and may repeat; once n entries are held, further ones are dropped.
    if (touched > 0 && listLen < n) list[listLen++] = j + 1;
  }

  void replace(const double* point, double value, int32_t touched) {
    copy(vertex(worst), point);
    F[worst] = value;
    note(worst, touched);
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

Step Nmsim2::start() {
  if (znlpnm2eval(&s) != 0) {
    s.f = zmissdot();
    startFailed = true;
    return END;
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

// Builds a new simplex around the best point: that vertex moves to slot n, and each free parameter
// j gets a vertex one edge away along its own axis. The run ends with -5 once scale has fallen to
// par1 or below.
Step Nmsim2::rebuild() {
  boundPass(s);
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
  listLen = 0;
  contacts = 0;
  const double h = std::fmin(scale, size);
  const double* dir = s.pointWork5;
  for (int32_t j = 0; j < n; ++j) {
    if (fixed(j)) continue;
    // At an upper bound the step goes down into the range, since a step up would be projected
    // straight back.
    const double step = bounded() && s.boundStatus[j] == -1 ? -h * dir[j] : h * dir[j];
    const double keep = s.x[j];
    s.x[j] += step;
    double fj = 0;
    const bool ok = eval(vertex(j), &fj);
    s.x[j] = keep;
    if (!ok) return failed();
    F[j] = fj;
    note(j, s.techStatus);
  }
  findBest();
  return LOOP;
}

Step Nmsim2::loop() {
  // Five replacements lead to one report; a shrink continues the loop without using one up.
  for (int32_t steps = 5;;) {
    findWorst();
    copy(s.pointWork3, vertex(worst));
    size = measure();
    centroids();
    if (flat()) return flatSimplex();
    const double* m0 = s.grad;
    const double* w = vertex(worst);
    const double fworst = F[worst];
    // In one dimension, with the worst vertex at 0 and m0 at 1, reflection gives 2, the inner
    // contraction 0.5, the outer one 1.5, the expansion 4 and the shorter expansion 3.4.
    for (int32_t i = 0; i < n; ++i) {
      if (!fixed(i)) s.x[i] = 2.0 * m0[i] - w[i];
    }
    double fr = 0, ft = 0;
    if (!eval(R, &fr)) return failed();
    const int32_t touchedR = s.techStatus;
    if (fr >= fworst) {
      for (int32_t i = 0; i < n; ++i) {
        if (!fixed(i)) s.x[i] = (w[i] + m0[i]) / 2.0;
      }
      if (!eval(T, &ft)) return failed();
      if (ft < fworst) {
        replace(T, ft, s.techStatus);
      } else {
        // Shrink towards the best vertex; no progress ends the run.
        const double* b = vertex(best);
        double s0 = 0.0, s1 = 0.0;
        for (int32_t j = 0; j <= n; ++j) {
          if (!slot(j) || j == best) continue;
          double* v = vertex(j);
          for (int32_t i = 0; i < n; ++i) {
            if (fixed(i)) continue;
            s0 += std::fabs(v[i] - b[i]);
            s.x[i] = b[i] + (v[i] - b[i]) / 2.0;
          }
          if (!eval(v, &F[j])) return failed();
          note(j, s.techStatus);
          for (int32_t i = 0; i < n; ++i) {
            if (!fixed(i)) s1 += std::fabs(v[i] - b[i]);
          }
        }
        // Halving should bring s1 to about half of s0, which was summed before eval overwrote each
        // vertex. More than three quarters means that rounding or the bounds keep the vertices
        // from closing in.
        if (s1 > 0.75 * s0) {
          s.cbIter(&s, -11);
          result = -5;
          return END;
        }
        findBest();
        continue;
      }
    } else {
      // From here w points at the reflected point, because replace overwrites the worst slot; the
      // later steps therefore work from R and m0.
      replace(R, fr, touchedR);
      if (fr >= fbest) {
        int32_t above = 0;
        // The worst slot already holds fr and is left out. Zero means no other vertex is higher
        // than the reflected point, so a point nearer m0 is tried.
        for (int32_t j = 0; j <= n; ++j) above += slot(j) && j != worst && F[j] > fr ? 1 : 0;
        if (above == 0) {
          for (int32_t i = 0; i < n; ++i) {
            if (!fixed(i)) s.x[i] = (R[i] + m0[i]) / 2.0;
          }
          if (!eval(T, &ft)) return failed();
          if (ft <= fr) replace(T, ft, s.techStatus);
        }
      } else {
        for (int32_t i = 0; i < n; ++i) {
          if (!fixed(i)) s.x[i] = R[i] + 2.0 * (R[i] - m0[i]);
        }
        if (!eval(T, &ft)) return failed();
        if (ft < fr) {
          replace(T, ft, s.techStatus);
        } else {
          for (int32_t i = 0; i < n; ++i) {
            if (!fixed(i)) s.x[i] = R[i] + 1.4 * (R[i] - m0[i]);
          }
          if (!eval(T, &ft)) return failed();
          if (ft < fr) replace(T, ft, s.techStatus);
        }
      }
    }
    if (F[worst] < fbest) {
      best = worst;
      fbest = F[worst];
    }
    if (--steps > 0) continue;
    return report();
  }
}

Step Nmsim2::report() {
  s.itersSinceRestart += 1;
  s.iteration += 1.0;
  size = measure();
  reportValues();
  copy(s.x, vertex(best));
  boundPass(s);
  const int32_t rc = s.cbIter(&s, 1);
  if (rc == 100) {
    scale *= 0.001;
    return START;
  }
  if (rc != 0) {
    result = rc;
    return END;
  }
  const auto listed = [&](int32_t j) { return std::find(list, list + listLen, j + 1) != list + listLen; };
  if (listLen > 0 && degenerate(listed)) {
    scale *= 0.5;
    return REBUILD;
  }
  scale = std::fmin(1.0, 10.0 * scale);
  // Restarts raise the number of bound contacts needed for the next rebuild: with m = 3 the
  // divisor is 12, so after two restarts it takes 25 contacts.
  if (static_cast<double>(contacts) / std::min(40, 4 * m) > s.nRestart) return REBUILD;
  findBest();
  return LOOP;
}

// Reached when the vertex values agree almost to rounding. If the simplex is still wide, its
// centroid is tried as a better best point and the scale drops to a thousandth for a rebuild; a
// tiny simplex, or a scale no longer above tolX, goes to flatReport.
Step Nmsim2::flatSimplex() {
  if (size <= nlpnm::kFlatSize) return flatReport();
  copy(s.x, s.pointWork4);
  if (znlpnm2eval(&s) == 0 && s.f < 0.9999999999999999 * fbest) {
    copy(vertex(best), s.x);
    F[best] = s.f;
    fbest = s.f;
    scale *= 0.001;
    if (scale > tolX) return REBUILD;
    scale *= 0.001;
    return flatReport();
  }
  copy(s.x, vertex(best));
  scale *= 0.001;
  if (scale > tolX) return REBUILD;
  return flatReport();
}

Step Nmsim2::flatReport() {
  reportValues();
  copy(s.x, vertex(best));
  const int32_t rc = s.cbIter(&s, 1);
  if (rc == 0 || rc == 100) {
    scale *= 0.1;
    return REBUILD;
  }
  result = rc;
  return END;
}

// Retries around the best vertex with a tenth of the scale. That vertex is still intact, as trial
// points go to R, T or slots other than best. Once the largest step that x can register is no more
// than tolX, the answer of cbIter decides.
Step Nmsim2::failed() {
  scale *= 0.1;
  copy(s.x, vertex(best));
  if (znlpmaxstep(n, scale, s.x, s.pointWork5) > tolX) return REBUILD;
  s.f = zmissdot();
  const int32_t rc = s.cbIter(&s, -3);
  if (rc == 100) return REBUILD;
  result = rc;
  return END;
}

int32_t Nmsim2::end() {
  s.f = fbest;
  copy(s.x, vertex(best));
  if (bounded()) {
    // The flags again from the final point, by the exact bound test.
    int32_t count = 0;
    for (int32_t i = 0; i < n; ++i) {
      int32_t& flag = s.boundStatus[i];
      const double l = s.lowerBound[i], u = s.upperBound[i];
      if (flag == 2) {
        ++count;
      } else if (l > -kBig && s.x[i] <= l) {
        s.x[i] = l;
        flag = 1;
        ++count;
      } else if (u < kBig && s.x[i] >= u) {
        s.x[i] = u;
        flag = -1;
        ++count;
      } else {
        flag = 0;
      }
    }
    s.activeCount2 = count;
  }
  // The final call goes to cbFun directly, because znlpnm2eval would apply the bound tolerance
  // again and could move x. Negative results skip it.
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

int32_t Nmsim2::run() {
  if (bounded()) {
    for (int32_t j = 0; j < n; ++j) list[j] = 0;
  }
  return runSteps(*this);
}

}  // namespace

// Returns 0 on success, the callback's own nonzero code, or -3 when the callback returned 0 but
// lastStatus is set. x is projected and the flags are updated before the call.
int32_t znlpnm2eval(NlpState* s) {
  boundPass(*s);
  s->evalKind = 1;
  const int32_t rc = s->cbFun(s);
  if (rc != 0) return rc;
  return s->lastStatus != 0 ? -3 : 0;
}

int32_t znlpnmsim2(NlpState* s) { return Nmsim2(*s).run(); }
