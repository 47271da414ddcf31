// The conjugate-gradient technique: first derivatives only, no matrix; the
// next direction comes from the new gradient, the previous one and the
// previous direction by the rule that `update` selects.
#include <cmath>
#include <cstring>

#include "nlp/constraints/znlpconviol.h"
#include "nlp/constraints/znlpreduced.h"
#include "nlp/support/zvecblas.h"
#include "nlp/techniques/quasinewton/znlpqncon.h"
#include "nlp/techniques/quasinewton/znlpquanew.h"

namespace {

constexpr double kBig = 1.7976931348623157e308;
constexpr double kNoStep = 2.2250738585072014e-308;
constexpr double kTinyStep = 2.2250738585072014e-306;
constexpr double kUphill = 2.2250738585072014e-304;
constexpr double kTiny307 = 2.2250738585072014e-307;
constexpr double kEps16 = 1.110223024625157e-16;
constexpr double kDenMin = 1.491668147e-150;
constexpr double kDescent = 0.9999999894632878;  // 1 - sqrt(2^-53)
constexpr double kIntMax = 2147483647.0;

using nlpqn::constrained;

void copy(double* to, const double* from, int32_t n) { std::memcpy(to, from, sizeof(double) * static_cast<size_t>(n)); }

bool failed(const NlpState* s) { return s->lastStatus != 0.0 || std::isnan(s->lastStatus); }

// Success needs both a zero return from the callback and a zero lastStatus; a NaN status counts as
// a failure.
bool evalFun(NlpState* s) {
  s->evalKind = 1;
  return s->cbFun(s) == 0 && !failed(s);
}

bool evalGrad(NlpState* s) {
  s->evalKind = 2;
  return s->cbGrd(s) == 0 && !failed(s);
}

int32_t freeDim(const NlpState* s) { return s->n - s->activeCount2 - s->activeCount1; }

double guardedDot(const double* a, const double* b, int32_t n) {
  double sum = 0.0;
  for (int32_t i = 0; i < n; ++i) sum += znlpguardedterm(a[i], b[i]);
  return sum;
}

// The slope of the current direction: over the free space with linear
// rows, over all n otherwise.
double directionSlope(const NlpState* s) {
  // dirReduced and conWork1 are the direction and the gradient in the coordinates of the free
  // space.
  if (s->hasLinear != 0) return guardedDot(s->dirReduced, s->conWork1, freeDim(s));
  return guardedDot(s->direction, s->grad, s->n);
}

// The steepest descent, by constraint case.
void steepestDescent(NlpState* s) {
  const int32_t n = s->n;
  if (s->hasLinear != 0) {
    const int32_t nf = freeDim(s);
    for (int32_t j = 0; j < nf; ++j) s->dirReduced[j] = -s->conWork1[j];
    znlpscatterfree(s, s->dirReduced, s->direction);
  } else if (s->hasBounds != 0) {
    const int32_t nf = n - s->activeCount2;
    for (int32_t j = 0; j < nf; ++j) s->dirReduced[j] = -s->grad[s->activeIdx[j]];
    znlpscatterfree(s, s->dirReduced, s->direction);
  } else {
    for (int32_t i = 0; i < n; ++i) s->direction[i] = -s->grad[i];
  }
}

// The vectors of the update in one constraint case: element j of a vector
// v is v[at(j)], j < count.
struct Space {
  const NlpState* s;
  const double* g;
  const double* p;
  double* d;
  double* dt;  // the restart pair
  double* yt;
  int32_t count;
  bool byVariable;  // bounds only: indexed through activeIdx
  int32_t at(int32_t j) const { return byVariable ? s->activeIdx[j] : j; }
};

Space spaceOf(NlpState* s) {
  const int32_t n = s->n;
  // dirReduced is the front of a block of 3n doubles: the reduced direction, then dt, then yt.
  // With bounds only, the vectors keep their full length and are reached through activeIdx; with
  // linear rows g, p and d are compact, p because znlpcgupdate has gathered gradStart beforehand.
  Space v{s, s->grad, s->gradStart, s->direction, s->dirReduced + n, s->dirReduced + 2 * static_cast<int64_t>(n), n,
          false};
  if (s->hasLinear != 0) {
    v.g = s->conWork1;
    v.d = s->dirReduced;
    v.count = freeDim(s);
  } else if (s->hasBounds != 0) {
    v.count = n - s->activeCount2;
    v.byVariable = true;
  }
  return v;
}

// d <- beta d - g (+ gamma dt).
void combine(Space& v, double beta, double gamma, bool threeTerm) {
  for (int32_t j = 0; j < v.count; ++j) {
    const int32_t i = v.at(j);
    double t = beta * v.d[i] - v.g[i];
    if (threeTerm) t += gamma * v.dt[i];
    v.d[i] = t;
  }
}

// Beale-Powell: the Hestenes-Stiefel beta with restarts and three-term
// steps between them. Always forms a direction.
void bealePowell(NlpState* s, Space& v, NlpCgPair* pair, bool updateDone) {
  int32_t k = s->itersSinceRestart;
  // k = 0 leads to a two-term step that also stores a new restart pair. A start or a set
  // techStatus needs this, because the old pair may belong to another free space.
  if (s->techStatus != 0 || !updateDone) {
    k = 0;
    s->itersSinceRestart = 0;
  }
  double G = 0, P = 0, GD = 0, PG = 0, PD = 0;
  for (int32_t j = 0; j < v.count; ++j) {
    const int32_t i = v.at(j);
    G += v.g[i] * v.g[i];
    P += v.p[i] * v.p[i];
    GD += v.g[i] * v.d[i];
    PG += v.p[i] * v.g[i];
    PD += v.p[i] * v.d[i];
  }
  // With y = g - p, num is g'y and den is d'y, so num / den is the Hestenes-Stiefel beta. num / P
  // is the Polak-Ribiere one, which steps in when den is negligible against num.
  const double num = G - PG, den = GD - PD;
  const double eps = kDescent;
  const double fallback = kUphill * std::fabs(num) >= P ? 0.0 : num / P;
  const bool hsNegligible = std::fabs(den) <= kEps16 * std::fabs(num);
  const double hsOrFallback = hsNegligible ? fallback : num / den;

  double beta = 0.0, gamma = 0.0;
  bool restart = true;
  // Restart after too many steps, or when successive gradients are far from orthogonal: with G =
  // 10 and PG = 3, 3 >= 2 restarts once k is at least 2.
  if (k > v.count || (k >= 2 && std::fabs(PG) >= 0.2 * G)) {
    s->itersSinceRestart = 0;
    beta = hsOrFallback;
  } else if (hsNegligible) {
    s->itersSinceRestart = 0;
    beta = fallback;
  } else {
    beta = num / den;
    if (k != 0) {
      // The three-term test.
      const bool F = beta * GD >= eps * G;
      // F means that the two-term direction gives no real descent, its slope beta * GD - G being
      // about zero or above. Without a usable pair denominator no gamma can be formed, so the step
      // becomes a restart.
      if (std::fabs(pair->den) <= kUphill) {
        s->itersSinceRestart = 0;
        if (F) beta = fallback;
      } else {
        double yg = 0, dg = 0;
        for (int32_t j = 0; j < v.count; ++j) {
          const int32_t i = v.at(j);
          yg += v.yt[i] * v.g[i];
          dg += v.dt[i] * v.g[i];
        }
        gamma = yg / pair->den;
        const double sv = beta * GD + gamma * dg;
        const double q = sv - G;
        if (sv >= eps * G) {
          s->itersSinceRestart = 0;
          if (F) beta = fallback;
        } else if (q > -0.1 * G) {
          restart = q < -0.01 && F;
        } else {
          // q is the slope of the three-term direction. Outside -1.2 G to -0.8 G it ends the
          // sequence from k = 2 on, if F holds too; F is also the first test that zeroes beta
          // below, so such a restart follows steepest descent.
          restart = k >= 2 && F && (q < -1.2 * G || q > -0.8 * G);
        }
        if (restart) s->itersSinceRestart = 0;
      }
    }
  }
  if (!restart) {
    combine(v, beta, gamma, true);
    return;
  }
  if (beta * GD >= eps * G || G - beta * GD <= s->fConv) beta = 0.0;
  s->nRestart += 1;
  if (s->hasBounds != 0 && s->activeCount2 != 0) {
    // With bounds only, entries are stored by variable and the loop below skips variables at a
    // bound; clearing keeps old values from returning when such a variable is freed.
    for (int32_t i = 0; i < s->n; ++i) v.dt[i] = v.yt[i] = 0.0;
  }
  // The pair is saved before combine overwrites d in place.
  for (int32_t j = 0; j < v.count; ++j) {
    const int32_t i = v.at(j);
    v.dt[i] = v.d[i];
    v.yt[i] = v.g[i] - v.p[i];
  }
  // den equals dt'yt for the pair just stored and divides gamma until the next restart.
  pair->den = den;
  combine(v, beta, 0.0, false);
}

// Fletcher-Reeves, Polak-Ribiere, conjugate descent: 0, or 1 for a
// restart of the technique when the denominator vanishes.
int32_t twoTerm(int32_t update, Space& v) {
  if (v.count <= 0) return 1;
  double G = 0, P = 0, YG = 0, PD = 0;
  for (int32_t j = 0; j < v.count; ++j) {
    const int32_t i = v.at(j);
    G += v.g[i] * v.g[i];
    P += v.p[i] * v.p[i];
    YG += (v.g[i] - v.p[i]) * v.g[i];
    PD += v.p[i] * v.d[i];
  }
  double beta;
  // With g = (1, 1), p = (2, 0) and d = (-2, 0), G = 2, P = 4, YG = 0 and PD = -4: update 2 and
  // the last case give beta = 0.5, update 3 gives 0, which is steepest descent.
  if (update == 2) {
    if (P <= kDenMin) return 1;
    beta = G / P;
  } else if (update == 3) {
    if (P <= kUphill) return 1;
    beta = YG / P;
  } else {
    if (std::fabs(PD) <= kDenMin) return 1;
    beta = -G / PD;
  }
  combine(v, beta, 0.0, false);
  return 0;
}

// GO_ON runs another iteration, RESTART goes back to start(), END passes the result through
// finish(), and RETURN leaves with the result as it is.
enum Next { GO_ON, RESTART, END, RETURN };

struct Loop {
  NlpState* s;
  bool reported = false;
  // Set once an iteration since the last start has run to its end; it decides whether a failed
  // step may restart or has to end the run.
  bool updateDone = false;
  NlpCgPair pair{1.0};
  int32_t result = 0;

  Next end(int32_t r) {
    result = r;
    return END;
  }
  Next answer(int32_t rc) {
    // A reply of 100 asks for a restart, 0 goes on, and another value ends the run as its result.
    if (rc == 100) return RESTART;
    result = rc;
    return rc != 0 ? RETURN : GO_ON;
  }

  Next start() {
    NlpState& st = *s;
    st.stepSize = st.par2;
    st.itersSinceRestart = 0;
    if (st.iteration != 0) st.nRestart += 1;
    st.techStatus = 0;
    updateDone = false;
    int32_t rc = znlpcgstart(s, 1);
    if (rc != 0 || failed(s)) return end(rc);
    if (freeDim(s) > 0) {
      steepestDescent(s);
      const double d = directionSlope(s);
      st.slope = -d;
      if (d > kUphill) return end(-5);
    } else {
      for (int32_t i = 0; i < st.n; ++i) st.direction[i] = 0.0;
      st.slope = 0.0;
    }
    if (!reported) {
      reported = true;
      return answer(st.cbIter(s, 10));
    }
    return GO_ON;
  }

  Next iteration() {
    NlpState& st = *s;
    const int32_t n = st.n;
    st.fPrev = st.f;
    // The old point and gradient serve the step bound, the undo after a failed line search and the
    // differences in znlpcgfinish.
    copy(st.pointWork3, st.x, n);
    copy(st.gradStart, st.grad, n);
    st.maxStep = kBig;
    if (constrained(s)) nlpqn::stepBound(s);
    if (st.maxStep <= kTinyStep && updateDone) return RESTART;
    const int32_t lrc = st.lineSearchFn(s);
    st.fDecrease = st.fPrev - st.f;
    // The failed search is undone. After a completed iteration a restart tries steepest descent;
    // straight after a start that direction has just failed, so the run ends.
    if (lrc != 0 || st.stepSize <= kNoStep) {
      st.f = st.fPrev;
      copy(st.x, st.pointWork3, n);
      return updateDone ? RESTART : end(-5);
    }
    st.techStatus = 0;
    if (constrained(s) && znlpconviol(s, 0, 0, st.relaxCount) != 0) {
      if (nlpqn::feasible(s) < 0) return end(-6);
      return updateDone ? RESTART : end(-5);
    }
    st.iteration += 1.0;
    st.itersSinceRestart += 1;
    znlpcgfinish(s, 0);
    if (failed(s)) return end(0);
    if (Next a = answer(st.cbIter(s, 1)); a != GO_ON) return a;
    // Updates other than 1 fall back to steepest descent at the current point, without new
    // evaluations; update 1 decides on its restarts inside bealePowell.
    if (st.update != 1 && (st.itersSinceRestart >= st.techLimit || st.techStatus != 0)) {
      st.nRestart += 1;
      st.itersSinceRestart = 0;
      steepestDescent(s);
    } else if (znlpcgupdate(s, &pair, updateDone) != 0) {
      return RESTART;
    }
    if (st.hasLinear == 0 && st.hasBounds != 0) {
      const int32_t nf = n - st.activeCount2;
      for (int32_t j = 0; j < nf; ++j) st.dirReduced[j] = st.direction[st.activeIdx[j]];
    }
    const double d = directionSlope(s);
    st.slope = -d;
    // The looser tolerance applies when f hardly moved: for fPrev = 100 a decrease of 5e-5 is
    // below 1e-4, so tol is 0.0001. The slope test itself waits for more than 20 steps since a
    // restart.
    const double tol = 1e-6 * st.fPrev >= st.fDecrease ? 0.0001 : 1e-8;
    if (d > -kNoStep || (tol * st.maxProjGrad * st.maxProjGrad >= -d && st.itersSinceRestart > 20) || d == 0.0 ||
        znorm2(n, 1, st.direction) == 0.0) {
      return RESTART;
    }
    if (st.iteration >= 5) st.par2 = 1.0;
    updateDone = true;
    return GO_ON;
  }

  Next finish(int32_t r) {
    NlpState& st = *s;
    int32_t code = r < 0 ? r : 1;
    // After at least one iteration f and the gradient are evaluated again at the final x before
    // the report; a failure replaces the code.
    if (st.iteration != 0) {
      if (!evalFun(s)) {
        code = -3;
      } else if (!evalGrad(s)) {
        code = -4;
      }
    }
    const int32_t rc = st.cbIter(s, code);
    if (rc == 100) return RESTART;
    result = rc;
    return RETURN;
  }

  int32_t run() {
    for (;;) {
      Next next = start();
      while (next == GO_ON) next = iteration();
      if (next == END) next = finish(result);
      if (next == RETURN) return result;
    }
  }
};

}  // namespace

int32_t znlpcgupdate(NlpState* s, NlpCgPair* pair, bool updateDone) {
  const int32_t n = s->n;
  if (s->hasBounds != 0 && s->boundStatus != nullptr) {
    // Components at active bounds must not enter the products of the update, and direction keeps
    // its zeros there because combine writes just the free entries.
    for (int32_t i = 0; i < n; ++i) {
      if (s->boundStatus[i] != 0) s->direction[i] = s->gradStart[i] = 0.0;
    }
  }
  if (s->hasLinear != 0) {
    // Both old vectors are brought into the present free space to match conWork1. gradStart is
    // overwritten by its gathered form, so the update can run once per step.
    copy(s->pointWork1, s->direction, n);
    znlpgatherfree(s, s->pointWork1, s->dirReduced);
    copy(s->pointWork1, s->gradStart, n);
    znlpgatherfree(s, s->pointWork1, s->gradStart);
  }
  Space v = spaceOf(s);
  if (s->update == 1) {
    bealePowell(s, v, pair, updateDone);
  } else if (twoTerm(s->update, v) != 0) {
    return 1;
  }
  if (s->hasLinear != 0) znlpscatterfree(s, s->dirReduced, s->direction);
  return 0;
}

int32_t znlpcgstart(NlpState* s, int32_t mode) {
  (void)mode;
  if (!evalFun(s)) return -1;
  int32_t restorations = 0;
  for (;;) {
    if (failed(s)) return -1;
    // A least-squares run without a finite fDecrease gets a twentieth of the size of f, so 2 for f
    // = 40.
    if (s->lsqFlag != 0 && !std::isfinite(s->fDecrease)) s->fDecrease = std::fabs(s->f) / 20.0;
    if (!evalGrad(s)) return -2;
    if (!constrained(s)) break;
    // A restored point is tested at the tolerance its restoration reached.
    if (znlpconviol(s, 1, 0, restorations == 0 ? 0 : s->relaxCount) == 0) {
      nlpqn::activeStart(s);
      break;
    }
    // Two restorations are the limit; after each one x has moved, so f and the gradient are
    // evaluated again before the next test.
    if (restorations == 2) return -6;
    if (nlpqn::feasible(s) < 0) return -6;
    ++restorations;
    if (!evalFun(s)) return -1;
  }
  if (s->activeCount2 == s->n) {
    s->maxProjGrad = 0.0;
    return 0;
  }
  znlpprojgrad(s, 0, nullptr);
  s->cgMeasure = kBig;
  return 0;
}

int32_t znlpcgfinish(NlpState* s, int32_t mode) {
  (void)mode;
  const int32_t n = s->n;
  if (constrained(s)) {
    nlpqn::activeAdd(s, 0, nullptr, nullptr);
    if (s->activeCount1 + s->activeCount2 != 0) nlpqn::activeRelease(s, 0, nullptr, nullptr, nullptr);
  }
  if (s->activeCount2 == n) {
    s->maxProjGrad = 0.0;
    return 0;
  }
  znlpprojgrad(s, 0, nullptr);
  double sx = 0, sg = 0;
  // These differences need the full gradStart, so this function has to run before znlpcgupdate
  // gathers it.
  for (int32_t i = 0; i < n; ++i) {
    const double dx = s->x[i] - s->pointWork3[i], dg = s->grad[i] - s->gradStart[i];
    sx += dx * dx;
    sg += dg * dg;
  }
  const double gn = znorm2(n, 1, s->grad), gp = znorm2(n, 1, s->gradStart);
  // cgMeasure is the squared gradient norm times the step length, divided by the norm of the
  // gradient change times r. With gn = 2, gp = 1, step length 0.5 and change 1, r = 0.5 and the
  // measure is 2 / 0.5 = 4; a vanishing divisor gives DBL_MAX.
  const double r = gp >= gn ? 1.0 : gn > kTiny307 ? gp / gn : 0.0;
  const double a = std::sqrt(sg) * r, b = gn * gn * std::sqrt(sx);
  s->cgMeasure = a <= kTiny307 || a <= kTiny307 * b ? kBig : b / a;
  return 0;
}

int32_t znlpcongra(NlpState* s) {
  // For update 1 bealePowell limits its sequences by the free dimension instead. For the others 0
  // selects a default: 50 for n = 5, and 80 from n = 8 on.
  if (s->update == 1) {
    s->techLimit = kIntMax;
  } else if (s->techLimit == 0.0) {
    s->techLimit = s->n < 8 ? 10.0 * s->n : 80.0;
  }
  if (!std::isfinite(s->lsPrec)) s->lsPrec = 0.1;
  s->nRestart = 0;
  s->lsCount = 0;
  s->nGrad = 0;
  s->nFun = 0;
  s->iteration = 0.0;
  s->gradStart = s->pointWork4;
  s->direction = s->pointWork5;
  s->dirReduced = s->techWork;
  copy(s->pointWork3, s->x, s->n);
  Loop loop{s};
  return loop.run();
}
