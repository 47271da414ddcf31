// The hybrid quasi-Newton least-squares technique: the models at a start
// and after a step, the line search along the chosen model's direction with
// one fall-back to the other, the secant update with the Gauss-Newton
// correction y' = y + G s, and the model choice.
#include "nlp/calls/nlpabort.h"
#include "nlp/techniques/lsq/znlphyquan.h"

#include <cmath>
#include <cstring>

#include "host/hksupervisor.h"
#include "nlp/calls/nlpscratch.h"
#include "nlp/constraints/znlppack.h"
#include "nlp/constraints/znlpreduced.h"
#include "nlp/constraints/znlpviolation.h"
#include "nlp/hessian/nlphessops.h"
#include "nlp/hessian/znlphin.h"
#include "nlp/hessian/znlpqnupd.h"
#include "nlp/linesearch/znlplinesrch.h"
#include "nlp/run/nlptechnique.h"
#include "nlp/support/zvecblas.h"
#include "nlp/techniques/lsq/znlpguarddot.h"

namespace {

constexpr double kBig = 1.7976931348623157e308;
constexpr double kTiny308 = 2.2250738585072014e-308;
constexpr double kTiny306 = 2.2250738585072014e-306;
constexpr double kTiny304 = 2.2250738585072014e-304;
constexpr double kRidgeMax = 1073741824.0;

bool failed(const NlpState& s, int32_t rc) { return rc != 0 || s.lastStatus != 0.0; }
bool constrained(const NlpState& s) { return s.hasBounds != 0 || s.hasLinear != 0; }
// The order of the reduced matrices: six parameters with two active bounds and one active linear
// constraint leave 3.
int32_t freeDim(const NlpState& s) { return s.n - s.activeCount2 - s.activeCount1; }

void copy(double* to, const double* from, int64_t n) {
  if (n > 0) std::memmove(to, from, 8 * static_cast<size_t>(n));
}

// The stored-matrix cases of G and B.
int32_t caseG(const NlpState& s) {
  // A diagonal G stays diagonal when bounds remove rows and columns, but reducing it over linear
  // constraints fills it in.
  if (s.hessKind == HESS_DIAG && s.hasLinear == 0) return HCASE_DIAG;
  return constrained(s) ? HCASE_CHOL : HCASE_LDL;
}
int32_t caseB(const NlpState& s) { return constrained(s) ? HCASE_CHOL : HCASE_LDL; }

// With linear constraints the reduced G is written to hessStore3; otherwise it is reduced and
// factored inside hessStore.
double* gMatrix(NlpState& s) { return s.hasLinear != 0 ? s.hessStore3 : s.hessStore; }

// B = G as the Hessian callback left it (packed, or the diagonal values).
void startFromG(NlpState& s) {
  if (s.hessKind != HESS_DIAG) {
    copy(s.hessStore2, s.hessStore, s.nPacked);
    return;
  }
  std::memset(s.hessStore2, 0, 8 * static_cast<size_t>(s.nPacked));
  // i(i + 3)/2 is the diagonal position in the packed lower triangle: 0, 2, 5 for the first three
  // rows.
  for (int32_t i = 0; i < s.n; ++i) s.hessStore2[i * (i + 3) / 2] = s.hessStore[i];
}

// B = G with both factored over the free space (order k).
void replaceByG(NlpState& s, int32_t k) {
  const double* G = gMatrix(s);
  if (caseG(s) != HCASE_DIAG) {
    copy(s.hessStore2, G, static_cast<int64_t>(k) * (k + 1) / 2);
    return;
  }
  // The diagonal factor holds sqrt(g_i): the Cholesky factor as it is, the
  // pivots of L D L' squared.
  const bool ldl = caseB(s) == HCASE_LDL;
  std::memset(s.hessStore2, 0, 8 * (static_cast<size_t>(k) * (k + 1) / 2));
  // For g = 9 the diagonal factor holds 3, which is stored as 3 for Cholesky and as the pivot 9
  // for L D L'.
  for (int32_t i = 0; i < k; ++i) s.hessStore2[i * (i + 3) / 2] = ldl ? G[i] * G[i] : G[i];
}

// G over the free space, factored; fail set when it cannot be.
void factorG(NlpState& s, int32_t* fail) {
  const int32_t n = s.n;
  const int32_t nFree = n - s.activeCount2;
  const int32_t k = freeDim(s);
  if (s.hasLinear != 0) {
    znlppackreduce(s.hessKind, n, nFree, k, n, s.activeIdx, s.hessStore, s.conWork5, s.hessStore3, s.conWork1,
                   s.pointWork1);
  } else if (s.hasBounds != 0) {
    znlppackproj(s.hessKind, n, nFree, s.activeIdx, s.hessStore, s.hessStore, s.pointWork1, s.techWork + n);
  }
  double logDet = 0.0;
  double* G = gMatrix(s);
  // The factor replaces G, so code that needs G itself must run before this. fail is only ever
  // raised here; the caller clears it first.
  if (znlphessfactor(&s, caseG(s), k, s.par1, &logDet, G, G) != 0) *fail = 1;
  znlpprojgrad(&s, 0, nullptr);
}

// The secant mismatch of a matrix A: 0 when A s = y.
double mismatch(double sy, double sAs, double yAy) {
  // yAy is y' times the inverse of A times y. When A s = y all three products are equal and the
  // sum is 1 - 2 + 1 = 0. The maximum keeps rounding from putting a negative number under the
  // root.
  const double t = yAy / sy;
  return std::sqrt(std::fmax(0.0, 1.0 - 2.0 * sy / sAs + t * t));
}

}  // namespace

NlpUpdateFn znlphqupdate(const NlpState& state) {
  return state.updateFn != nullptr ? state.updateFn : znlpqnupdinstall(state.update);
}

// Evaluates the residuals and G, brings x inside the constraints, builds the start matrix B and
// factors G. B is copied from G before factorG overwrites it. A negative result is a status for
// the caller, while fail = 1 only means that G cannot be used as a model.
int32_t znlphqeval(NlpState* state, int32_t withFun, int32_t* init, int32_t* fail) {
  (void)withFun;
  NlpState& s = *state;
  // A point the finder could meet only at a raised tolerance is tested at
  // that tolerance; two restorations that leave it failing end the set-up.
  int32_t restorations = 0, exponent = 0;
  // Restoring feasibility moves x, so the residuals and G are evaluated again before the next
  // test.
  for (;;) {
    s.evalKind = 1;
    if (failed(s, s.cbFun(&s))) return -1;
    s.evalKind = 3;
    if (failed(s, s.cbHes(&s))) return -2;
    if (!constrained(s)) break;
    const NlpConRoutines& c = znlpconroutines();
    if (c.conviol(&s, 1, 0, exponent) == 0) {
      c.actpart(&s, 1, 0, 0, 0, 0, 0);
      break;
    }
    if (restorations == 2 || c.feasible(&s, -1) < 0) return -6;
    ++restorations;
    exponent = s.relaxCount;
  }
  if (*init == 1) startFromG(s);
  const int32_t form = constrained(s) ? 2 : 1;
  ZNLPHIN(&s, 1, *init, 0, form, s.hessStore2);
  while (ZNLPHIN(&s, 2, *init, 0, form, s.hessStore2) != 0) {
    *init = 0;
    // When the start matrix is rejected, the copy of G is given up by clearing init, and the
    // matrix is set up again with ridges 0.0001, 0.0004, 0.0016 and so on.
    s.ridge = s.ridge == 0.0 ? 0.0001 : 4.0 * s.ridge;
    if (s.ridge >= kRidgeMax) return -1;
    ZNLPHIN(&s, 1, 0, 0, form, s.hessStore2);
  }
  if (s.n - s.activeCount2 == 0) {
    s.maxProjGrad = 0.0;
    return 0;
  }
  factorG(s, fail);
  return 0;
}

// Refreshes G after a step and adapts the active set and B to it before G is reduced, since the
// reduction depends on which constraints are active. The residuals are not evaluated here; the
// ones left by the line search are used.
int32_t znlphqderiv(NlpState* state, int32_t withFun, int32_t* init, int32_t* fail) {
  (void)withFun;
  (void)init;
  NlpState& s = *state;
  s.evalKind = 3;
  if (failed(s, s.cbHes(&s))) return -2;
  if (constrained(s)) {
    const NlpConRoutines& c = znlpconroutines();
    int32_t k = freeDim(s);
    if (c.actblock != nullptr) c.actblock(&s, 1, 0, &k, nullptr, s.hessStore2);
    if (s.activeCount1 + s.activeCount2 > 0 && c.actupdate != nullptr) {
      c.actupdate(&s, 1, 0, &k, s.hessStore2, s.hessStore);
    }
  }
  if (s.n - s.activeCount2 == 0) {
    s.maxProjGrad = 0.0;
    return 0;
  }
  factorG(s, fail);
  return 0;
}

// Runs two models side by side: B, the secant matrix, and G, the Gauss-Newton matrix. stepMark is
// 1 when G supplied the direction; T1 and slopeAlt hold the other model's direction for one second
// try. The jumps form the loop: restart rebuilds both models, iteration saves the start point,
// search moves, report asks the monitor, and directions prepares the next step.
int32_t znlphyquan(NlpState* state) {
  NlpState& s = *state;
  if (s.conForm == 2) znlpabort(HK_END_INTERNAL);
  const int32_t n = s.n;
  const int32_t m = s.m;
  double* T0 = s.techWork;
  double* T1 = s.techWork + n;
  double* w = s.pointWork1;
  s.gradStart = s.pointWork4;
  s.direction = s.pointWork5;
  s.dirReduced = T0;
  const bool ls12 = s.lineSearch == LS_LSQDEFAULT;
  if (ls12) s.lsModel = s.funcWork2;
  if (s.lineSearchFn == nullptr) s.lineSearchFn = znlplsinstall(s.lineSearch);
  const NlpUpdateFn update = znlphqupdate(s);

  // Both cases depend only on the Hessian kind and the constraint flags, so they are found once
  // for the run.
  const int32_t gCase = caseG(s), bCase = caseB(s);
  double* B = s.hessStore2;
  s.ridge = 0.0;
  const int32_t variant = s.variant >= 1 && s.variant <= 3 ? s.variant : 2;
  if (s.techLimit <= 0.0) s.techLimit = 2147483647.0;
  int32_t init = s.wantHessian != 0 ? 1 : 0;
  // Written as a negated range test so that NaN also falls back to 1.
  if (!(s.par2 > 0.0 && s.par2 <= 1.0)) s.par2 = 1.0;
  if (!std::isfinite(s.lsPrec)) s.lsPrec = s.update == 2 ? 0.06 : 0.1;
  s.lsCount = s.nGrad = s.nHess = s.nFun = s.nRestart = 0;
  s.iteration = 0;
  copy(s.pointWork3, s.x, n);
  bool started = false;

  int32_t fail = 0, alt = 0, switched = 0, skip = 0, code = 0, r = 0, k = 0;
  double par2Start = s.par2, muGN = 0.0, muGNPrev = 0.0, muB = 0.0, slope = 0.0, slopeAlt = 0.0;

  // The direction of a factored matrix into out, its reduced work in red;
  // false when the solve failed.
  const auto direction = [&](int32_t hcase, const double* F, double* red, double* out, double* sl) {
    // k is captured by reference and must match the current active set. The slope returned is g'd
    // itself, negative for descent; s.slope stores it with the opposite sign.
    if (znlpqnstep(&s, 1, 0, hcase, k, red, out, F) != 0) return false;
    *sl = znlpprojdot(&s, red, s.conWork1, out, s.grad);
    return true;
  };
  // J d of the Gauss-Newton direction after the residuals, for line search 12.
  const auto jacobianTimes = [&](const double* d) { znlpwfmatvec(&s, d, s.lsModel + m); };

// Restarting keeps x and the iteration count but sets itersSinceRestart to 0. Several failure
// tests read that counter, so a failure on the very first step after a restart ends the run
// instead of restarting forever.
restart:
  s.stepSize = s.par2;
  par2Start = s.par2;
  s.itersSinceRestart = 0;
  if (s.iteration != 0) s.nRestart += 1;
  fail = 0;
  s.stepMark = 0;
  s.actChange = 0;
  muGN = 0.0;
  {
    const int32_t rc = znlphqeval(&s, 1, &init, &fail);
    if (rc != 0 || s.lastStatus != 0.0) {
      code = rc < 0 ? rc : 1;
      goto failure;
    }
  }
  s.fPrev = s.f;
  // Without an earlier decrease the first search is given a twentieth of |f|, for example 0.5 for
  // f = 10.
  if (s.lsqFlag != 0 && !(s.fDecrease > 0.0)) s.fDecrease = std::fabs(s.f) / 20.0;
  k = freeDim(s);
  if (init == 1 && fail == 0) s.stepMark = 1;
  alt = 0;
  if (k > 0) {
    if (!direction(bCase, B, T0, s.direction, &slope)) goto ridgeRule;
    s.slope = -slope;
    if (fail == 0) {
      if (direction(gCase, gMatrix(s), w, T1, &slopeAlt)) {
        alt = 1;
      } else {
        fail = 1;
      }
    }
    // If G could not be used, T1 repeats the main direction and alt stays 0, so a failed search
    // will not try it again.
    if (fail == 1) {
      copy(T1, s.direction, n);
      slopeAlt = slope;
    }
    // Needed for the Gauss-Newton direction, which at a start is T1 and not the search direction.
    if (ls12 && fail == 0) jacobianTimes(T1);
    if (slope > kTiny304) goto ridgeRule;
  }
  if (!started) {
    started = true;
    r = s.cbIter(&s, 10);
    if (r == 100) goto restart;
    if (r != 0) return r;
  }
  if (k == 0) {
    // Nothing is free to move: the iteration is reported without a search.
    s.fPrev = s.f;
    copy(s.pointWork3, s.x, n);
    s.itersSinceRestart += 1;
    s.iteration += 1;
    goto report;
  }

// The point, the gradient and, for line search 12, the residuals are saved before the search
// changes them; the secant pair and any step back are built from these copies.
iteration:
  muGNPrev = muGN;
  s.fPrev = s.f;
  copy(s.pointWork3, s.x, n);
  if (ls12) copy(s.lsModel, s.funcWork, m);
  copy(s.gradStart, s.grad, n);
  if (!constrained(s)) {
    s.maxStep = kBig;
  } else {
    int32_t index = -1;
    znlpratiotest(&s, 1, 0, s.pointWork3, s.direction, &index, nullptr);
    if (index == -1) s.maxStep = kBig;
  }
  // A constraint blocks the direction at once, so B is rebuilt without copying G. Right after a
  // restart this is passed over, as another restart would meet the same point.
  if (s.maxStep <= kTiny306 && s.itersSinceRestart > 0) {
    init = 0;
    goto restart;
  }
  switched = 0;

search:
  if (s.hasLinear != 0) znlpgatherfree(&s, s.direction, T0);
  {
    // The special search needs J d, which exists only when G was factored; otherwise the general
    // search is used.
    const int32_t rc = ls12 && fail == 0 ? znlplshyquan(&s) : s.lineSearchFn(&s);
    s.fDecrease = s.fPrev - s.f;
    if (rc != 0) {
      s.evalKind = 1;
      if (failed(s, s.cbFun(&s))) goto restart;
      s.evalKind = 2;
      if (failed(s, s.cbGrd(&s))) goto restart;
      // Either both directions have failed or there was no second one. The step is undone, and the
      // run ends with -5 if nothing has been gained since the restart.
      if (switched == 1 || alt == 0) {
        s.f = s.fPrev;
        copy(s.x, s.pointWork3, n);
        if (s.itersSinceRestart > 0) goto restart;
        code = -5;
        goto failure;
      }
      // Once along the other model's direction.
      copy(s.direction, T1, n);
      switched = 1;
      s.slope = -slopeAlt;
      // The roles swap: leaving G's direction clears stepMark, and turning to it sets stepMark and
      // makes B equal to G, so the next update starts from the model that was used.
      if (fail == 1 || s.stepMark == 1) {
        s.stepMark = 0;
      } else {
        s.stepMark = 1;
        replaceByG(s, k);
      }
      goto search;
    }
  }

  s.actChange = 0;
  // The accepted point may miss the constraints at the current tolerance. It is moved back inside
  // and the models are rebuilt there, because the secant pair no longer matches the point.
  if (constrained(s) && znlpconroutines().conviol(&s, 0, 0, s.relaxCount) == -1) {
    if (znlpconroutines().feasible(&s, -1) < 0) {
      code = -6;
      goto failure;
    }
    if (s.itersSinceRestart == 0) {
      code = -5;
      goto failure;
    }
    goto restart;
  }
  fail = 0;
  s.itersSinceRestart += 1;
  s.iteration += 1;
  {
    const int32_t rc = znlphqderiv(&s, 0, &init, &fail);
    if (rc < 0 || s.lastStatus != 0.0) {
      // Derivatives failed at the new point, so the step is undone. The counter was already raised
      // above, so a value of 1 means this was the first step since the restart.
      s.f = s.fPrev;
      copy(s.x, s.pointWork3, n);
      if (s.itersSinceRestart > 1) goto restart;
      code = -4;
      goto failure;
    }
  }

report:
  // An answer of 100 orders a restart, 0 continues, and any other value ends the run and is
  // returned.
  r = s.cbIter(&s, 1);
  if (r == 100) goto restart;
  if (r != 0) return r;
  if (s.itersSinceRestart >= s.techLimit) {
    s.par2 = 1.0;
    goto restart;
  }
  k = freeDim(s);
  if (k == 0) {
    s.fPrev = s.f;
    copy(s.pointWork3, s.x, n);
    s.itersSinceRestart += 1;
    s.iteration += 1;
    goto report;
  }
  skip = 0;
  // With linear constraints a changed active set also changes the reduced space, so the
  // differences of the old step do not fit B. The update is skipped and B gives the direction.
  if (s.actChange != 0 && s.hasLinear != 0) {
    s.stepMark = 0;
    goto directions;
  }

  {
    // The secant pair over the free space: s in pointWork3, y in gradStart.
    double* sv = s.pointWork3;
    double* yv = s.gradStart;
    // The saved x and gradient are turned into differences in place; both are filled again at the
    // next iteration.
    for (int32_t i = 0; i < n; ++i) sv[i] = s.x[i] - sv[i];
    for (int32_t i = 0; i < n; ++i) yv[i] = s.grad[i] - yv[i];
    if (constrained(s)) {
      znlpgatherfree(&s, sv, T0);
      copy(sv, T0, k);
      znlpgatherfree(&s, yv, T0);
      copy(yv, T0, k);
    }
    double* Bs = s.direction;
    copy(Bs, sv, k);
    znlphessprod(&s, bCase, k, B, Bs);
    const double sy = znlpguarddot(k, sv, yv);
    const double sBs = znlpguarddot(k, sv, Bs);
    bool runUpdate = true;
    // The update needs positive curvature along s, from the data and from B. Without it B stays as
    // it is and G must supply the step; if G failed as well, no model is left.
    if (sy <= kTiny304 || sBs <= kTiny304) {
      skip = 1;
      if (fail == 1) goto restart;
      runUpdate = false;
    } else if (fail == 0) {
      // y' = y + G s, kept when it does not lose the curvature of y.
      copy(w, sv, k);
      znlphessprod(&s, gCase, k, gMatrix(s), w);
      const double sGs = znlpguarddot(k, sv, w);
      for (int32_t i = 0; i < k; ++i) T1[i] = yv[i] + w[i];
      double syp = znlpguarddot(k, sv, T1);
      // y' is given up when its curvature falls below one percent of that of y: with s'y = 100, a
      // value under 1 restores y.
      if (0.01 * sy > syp) {
        copy(T1, yv, k);
        syp = sy;
      }
      copy(yv, T1, k);
      if (std::fabs(syp) * 1.110223024625157e-16 >= sGs) {
        skip = 1;
        runUpdate = false;
      } else {
        // Both mismatches are measured before the update, which changes B.
        if (variant == 1) {
          copy(w, yv, k);
          if (znlphesssolve(&s, bCase, k, B, w) != 0) {
            skip = 1;
            runUpdate = false;
          } else {
            muB = mismatch(syp, sBs, znlpguarddot(k, yv, w));
          }
        }
        if (runUpdate && (variant == 1 || variant == 3)) {
          copy(w, yv, k);
          if (znlphesssolve(&s, gCase, k, gMatrix(s), w) != 0) {
            fail = 1;
          } else {
            muGN = mismatch(syp, sGs, znlpguarddot(k, yv, w));
          }
        }
      }
    }
    if (runUpdate) {
      if (update(&s, bCase == HCASE_LDL ? 2 : 3, 0, sv, yv, B, Bs, s.techWork, w) < 0) {
        goto restart;
      }
    }
  }

  if (skip == 1) {
    if (fail == 1) goto restart;
    s.stepMark = 1;
  } else if (fail == 1) {
    s.stepMark = 0;
  } else if (variant == 1) {
    // The model with the smaller secant mismatch wins, and a tie goes to B.
    s.stepMark = muB > muGN ? 1 : 0;
  } else if (variant == 2) {
    // G is chosen when f fell by at least a fifth: from 10 to 7.9 is a drop of 2.1 and passes the
    // limit of 2.
    s.stepMark = s.fDecrease >= 0.2 * s.fPrev ? 1 : 0;
  } else {
    // G is also chosen when its mismatch fell below a tenth of the previous one.
    s.stepMark = s.fDecrease >= 0.2 * s.fPrev || muGN < 0.1 * muGNPrev ? 1 : 0;
  }

directions:
  alt = 0;
  if (s.stepMark == 1) {
    if (!direction(gCase, gMatrix(s), T0, s.direction, &slope)) {
      if (skip == 1) goto restart;
      fail = 1;
      if (!direction(bCase, B, T0, s.direction, &slope)) goto restart;
      s.stepMark = 0;
    } else {
      // B's direction has to be computed before B is overwritten by G on the next line. It is left
      // out after a skipped update.
      if (skip == 0 && direction(bCase, B, w, T1, &slopeAlt)) alt = 1;
      replaceByG(s, k);
    }
  } else if (!direction(bCase, B, T0, s.direction, &slope)) {
    if (fail == 1) goto restart;
    // B could not be solved, so G takes its place and the step counts as a Gauss-Newton step.
    replaceByG(s, k);
    if (!direction(bCase, B, T0, s.direction, &slope)) goto restart;
    s.stepMark = 1;
  } else if (fail == 0) {
    if (direction(gCase, gMatrix(s), w, T1, &slopeAlt)) {
      alt = 1;
    } else {
      fail = 1;
    }
  }
  if (fail == 1) {
    copy(T1, s.direction, n);
    slopeAlt = slope;
  }
  s.slope = -slope;
  // J d must belong to the Gauss-Newton direction: that is T1 when B leads and G is the
  // alternative, else the search direction.
  if (ls12 && fail == 0) jacobianTimes(s.stepMark == 0 && alt == 1 ? T1 : s.direction);
  // A direction without clear descent, or of zero length, is not searched; the models are rebuilt
  // instead.
  if (slope > -kTiny308 || slope == 0.0 || znorm2(n, 1, s.direction) == 0.0) goto restart;
  // The starting step length applies only to the first few iterations. Clearing the ridge makes a
  // later failure begin again at the smallest one.
  s.par2 = s.iteration >= 5 ? 1.0 : par2Start;
  s.ridge = 0.0;
  goto iteration;

// Reached when the start matrix gives no usable descent direction. Each pass raises the ridge
// fourfold and restarts, until the limit ends the run with -5.
ridgeRule:
  s.ridge = s.ridge == 0.0 ? 0.0001 : 4.0 * s.ridge;
  if (s.ridge < kRidgeMax) goto restart;
  code = -5;

failure:
  // x may have been put back to an earlier point, so f and the gradient are evaluated again to
  // match what the monitor receives. A failure here replaces the code.
  if (s.iteration != 0) {
    s.evalKind = 1;
    if (failed(s, s.cbFun(&s))) {
      code = -3;
    } else {
      s.evalKind = 2;
      if (failed(s, s.cbGrd(&s))) code = -4;
    }
  }
  r = s.cbIter(&s, code);
  if (r == 100) goto restart;
  return r;
}
