// The double-dogleg technique: the start, the Newton direction of an
// iteration, the dogleg steps within it, the step assessment that accepts a
// step, changes the radius or declares convergence, and the acceptance with
// the quasi-Newton update and the scale rules.
#include "nlp/techniques/newton/znlpdbldog.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "nlp/constraints/znlpreduced.h"
#include "nlp/constraints/znlpviolation.h"
#include "nlp/hessian/nlphessops.h"
#include "nlp/hessian/znlphin.h"
#include "nlp/run/nlprun.h"
#include "nlp/run/nlptechnique.h"
#include "nlp/support/zvecblas.h"
#include "nlp/techniques/lsq/znlpguarddot.h"

namespace {

constexpr double kBig = 1.7976931348623157e308;
constexpr double kTiny305 = 2.2250738585072014e-305;
// With growth by a factor of 4 from 0.0001, the last ridge tried is about 4.4e8; the next one,
// about 1.8e9, passes this limit and ends the start.
constexpr double kRidgeMax = 1073741824.0;
constexpr double kRadiusMin = 1.232595164407832e-32;
constexpr double kEps = 1.110223024625157e-16;

// A callback can report trouble through its return code or through lastStatus. Callers write the
// callback as the argument, so it has run before lastStatus is read here.
bool failed(const NlpState& s, int32_t rc) { return rc != 0 || s.lastStatus != 0.0; }
bool constrained(const NlpState& s) { return s.hasBounds != 0 || s.hasLinear != 0; }
// The count moves with the active set, so a value kept across an active-set routine must be read
// again.
int32_t freeDim(const NlpState& s) { return s.n - s.activeCount1 - s.activeCount2; }

void copy(double* to, const double* from, int64_t n) {
  if (n > 0) std::memmove(to, from, 8 * static_cast<size_t>(n));
}

double* W(NlpState& s, int32_t i) { return s.techWork + static_cast<int64_t>(i) * s.n; }

// The reduced gradient g into out (k values).
void reducedGrad(NlpState& s, double* out) {
  // With linear constraints the reduced gradient must already stand in conWork1 for the present
  // active set; with bounds alone the free places are gathered through activeIdx.
  const int32_t k = freeDim(s);
  if (s.hasLinear != 0) {
    copy(out, s.conWork1, k);
  } else if (s.hasBounds != 0) {
    for (int32_t i = 0; i < k; ++i) out[i] = s.grad[s.activeIdx[i]];
  } else {
    copy(out, s.grad, k);
  }
}

// W3 = D^-1 g, scaledGradNorm = ||W3||, radius 1; maxProjGrad 0 when every
// variable is held.
void scaledGradient(DogContext& c) {
  // W3 is divided by D once here and a second time in newton(). The radius of 1 matters after a
  // start; once a step has been accepted, run() replaces it at the top of the next iteration. When
  // every variable is held, the radius and the norm keep their former values.
  NlpState& s = *c.state;
  if (s.n == s.activeCount2) {
    s.maxProjGrad = 0.0;
    return;
  }
  znlpprojgrad(&s, 0, nullptr);
  const int32_t k = freeDim(s);
  s.radius = 1.0;
  if (k == 0) {
    c.scaledGradNorm = 0.0;
    return;
  }
  double* w3 = W(s, 3);
  reducedGrad(s, w3);
  for (int32_t i = 0; i < k; ++i) w3[i] /= s.scaleVec[i];
  c.scaledGradNorm = znorm2(k, 1, w3);
}

void fillScale(NlpState& s) {
  for (int32_t i = 0; i < s.n; ++i) s.scaleVec[i] = 1.0;
}

}  // namespace

// The objective, the derivatives and the constraint test run in that order, and a restored point
// goes through all three again. The matrix is built and factored after the active set is known,
// and the scaled gradient comes last because it divides by scaleVec.
int32_t znlpdogstart(DogContext* ctx, int32_t first, int32_t* hessWanted) {
  (void)first;
  NlpState& s = *ctx->state;
  const int32_t n = s.n;
  const NlpConRoutines& c = znlpconroutines();
  s.evalKind = 1;
  int32_t rc = s.cbFun(&s);
  // A point that the feasible-point finder restored is tested at the
  // tolerance it reached; two restorations that leave it infeasible end
  // the start.
  int32_t restorations = 0, exponent = 0;
  for (;;) {
    if (failed(s, rc)) return -1;
    s.fPrev = s.f;
    if (s.lsqFlag != 0 && !std::isfinite(s.fDecrease)) s.fDecrease = std::fabs(s.f / 20.0);
    if (*hessWanted == 0) {
      s.evalKind = 2;
      if (failed(s, s.cbGrd(&s))) return -2;
    } else {
      s.evalKind = 3;
      if (failed(s, s.cbHes(&s))) return -2;
    }
    if (!constrained(s)) break;
    if (c.conviol(&s, 1, 0, exponent) == 0) {
      c.actpart(&s, 1, 0, 0, 0, 0, 0);
      break;
    }
    // The count is tested before another restoration is asked for, so feasible() runs at most
    // twice and a third infeasible point gives -6.
    if (restorations == 2 || c.feasible(&s, -1) < 0) return -6;
    ++restorations;
    exponent = s.relaxCount;
    s.evalKind = 1;
    rc = s.cbFun(&s);
  }
  double* H = s.hessStore;
  if (*hessWanted != 0 && s.hessKind == HESS_DIAG) {
    // The n diagonal values stand at the front of H, while their places in the packed triangle are
    // 0, 2, 5, 9 and so on. Spreading them in place would put value 1 over value 2 before that was
    // read, hence the copy.
    copy(s.pointWork1, H, n);
    std::memset(H, 0, 8 * static_cast<size_t>(s.nPacked));
    for (int64_t j = 0; j < n; ++j) H[j * (j + 3) / 2] = s.pointWork1[j];
  }
  ZNLPHIN(&s, 1, *hessWanted, s.scaling, 2, H);
  fillScale(s);
  // Each failure gives up the Hessian as start matrix and rebuilds H with a larger ridge, from
  // zero 0.0001, then 0.0004, then 0.0016. The caller sees the cleared hessWanted too.
  while (ZNLPHIN(&s, 2, *hessWanted, s.scaling, 2, H) != 0) {
    *hessWanted = 0;
    s.ridge = s.ridge == 0.0 ? 0.0001 : 4.0 * s.ridge;
    if (s.ridge >= kRidgeMax) return -1;
    ZNLPHIN(&s, 1, 0, s.scaling, 2, H);
    fillScale(s);
  }
  scaledGradient(*ctx);
  return 0;
}

int32_t znlpdognewpt(DogContext* ctx, int32_t withFun, int32_t* hessWanted) {
  (void)withFun;
  (void)hessWanted;
  NlpState& s = *ctx->state;
  const NlpConRoutines& c = znlpconroutines();
  // No call asks for the objective again before the gradient: the
  // difference routines take it from the state.
  s.evalKind = 2;
  if (failed(s, s.cbGrd(&s))) return -2;
  if (constrained(s)) {
    int32_t k = freeDim(s);
    c.actblock(&s, 1, 0, &k, nullptr, s.hessStore);
    // The counts may differ after actblock, so k is read again before actupdate gets it.
    k = freeDim(s);
    if (s.activeCount1 + s.activeCount2 != 0) c.actupdate(&s, 1, 0, &k, s.hessStore, nullptr);
  }
  scaledGradient(*ctx);
  return 0;
}

// The path has three parts, tried from the far end: the Newton direction, full or shortened; the
// scaled steepest descent; and the segment joining them. lambda tells where the step ended: 0 for
// the full Newton step, up to 1 for a shortened one, between 1 and 2 on the segment, 2 or more on
// steepest descent. The convergence tests in run() rely on the exact 0.
void znlpdogstep(DogContext* ctx, int32_t k, double delta, const double* w1, const double* w3, double* step) {
  DogContext& c = *ctx;
  NlpState& s = *c.state;
  const double N = c.newtonLength;
  const double P = 2.0 * c.newtonReduction;
  const double a = c.scaledGradNorm;
  const double b = c.curvNorm;
  // A Newton length of zero counts as within the radius, which avoids the division and yields the
  // full step.
  const double r = N > 0.0 ? delta / N : 1.0;
  if (r >= 1.0) {
    for (int32_t i = 0; i < k; ++i) step[i] = -w1[i];
    s.lambda = 0.0;
    c.stepLength = N;
    c.gradStep = -P;
    s.slope = P / 2.0;
    return;
  }
  c.stepLength = delta;
  // t is the multiple of -D^-2 g that minimizes the model, and Lc its scaled length. Example with
  // D = I, H = diag(1, 4), g = (1, 1): a^2 = 2, b^2 = 5, P = 1.25, so t = 0.4, Lc = 0.566, gamma =
  // 0.64, eta = 0.712, and N = 1.031. A radius of 0.5 gives steepest descent, 0.7 the segment, 0.9
  // a shortened Newton step.
  const double t = (a / b) * (a / b);
  const double Lc = t * a;
  const double gamma = a * Lc / P;
  const double eta = 1.0 - 0.8 * (1.0 - gamma);
  if (r >= eta) {
    for (int32_t i = 0; i < k; ++i) step[i] = -r * w1[i];
    // The divisor cannot be zero here: eta = 1 would need r >= 1, which has already returned.
    s.lambda = 1.0 - (r - eta) / (1.0 - eta);
    c.gradStep = -r * P;
    s.slope = r * (1.0 - r / 2.0) * P;
    return;
  }
  // Steepest descent is cut at the radius before its minimizer is reached. The second condition
  // keeps Lc / delta finite.
  if (Lc >= delta && delta > Lc * kTiny305) {
    const double q = delta / a;
    for (int32_t i = 0; i < k; ++i) step[i] = -q * w3[i];
    s.lambda = 1.0 + Lc / delta;
    c.gradStep = -delta * a;
    s.slope = delta * (a - delta * b * b / (2.0 * a * a));
    return;
  }
  // The step is (1 - mu) times the steepest descent minimizer plus mu times the Newton step
  // shortened by eta. Setting its scaled length to delta gives A mu^2 + 2 B mu - Cc = 0, with all
  // terms divided by a.
  const double B = (t * P * eta) / a - a * t * t;
  const double Cc = delta * delta / a - a * t * t;
  const double A = eta * eta * N * N / a - B - (t * P * eta) / a;
  // This form of the root needs no division by A, which may be tiny, and avoids subtracting nearly
  // equal numbers.
  const double mu = Cc / (B + std::sqrt(B * B + A * Cc));
  const double c1 = t * (mu - 1.0);
  const double c2 = -mu * eta;
  for (int32_t i = 0; i < k; ++i) step[i] = c1 * w3[i] + c2 * w1[i];
  s.lambda = 2.0 - mu;
  c.gradStep = c1 * a * a + c2 * P;
  // This is -g's - s'Hs / 2 written out for the two-term step; the cross term uses that D^-2 g
  // times H times H^-1 g equals a^2.
  s.slope = -c1 * a * a * (1.0 + c2) - c1 * c1 * b * b / 2.0 - c2 * P * (1.0 + c2 / 2.0);
}

namespace {

// One run of the technique.
struct Dog {
  DogContext c{};
  NlpState& s;
  int32_t hessWanted = 0;
  // Survives restarts, so the opening report to the monitor is not repeated.
  bool reported = false;
  double delta0 = 0.0;

  explicit Dog(NlpState& st) : s(st) { c.state = &st; }

  // The Newton direction W1 = H^-1 g with P, N and b; W3 becomes D^-2 g.
  void newton(int32_t k) {
    // The first triangular solve gives F^-1 g, whose squared length is P = g'H^-1 g; the second
    // completes H^-1 g. The direction vector serves as scratch for both norms, and znlpdogstep
    // overwrites it next. W3 must hold D^-1 g on entry, and clearing needNewton keeps retries with
    // another radius from dividing it again.
    double* w1 = W(s, 1);
    double* w3 = W(s, 3);
    double* d = s.direction;
    reducedGrad(s, w1);
    znlphessop8(&s, HCASE_CHOL, k, s.hessStore, w1);
    const double P = znlpguarddot(k, w1, w1);
    c.newtonReduction = P / 2.0;
    s.slope = P;
    znlphessop7(&s, HCASE_CHOL, k, s.hessStore, w1);
    for (int32_t i = 0; i < k; ++i) {
      d[i] = s.scaleVec[i] * w1[i];
      w3[i] /= s.scaleVec[i];
    }
    c.newtonLength = znorm2(k, 1, d);
    copy(d, w3, k);
    znlphessop17(&s, HCASE_CHOL, k, s.hessStore, d);
    c.curvNorm = znorm2(k, 1, d);
    c.needNewton = 0;
  }

  // The relative change of x against xPrev.
  double relChange() const { return s.n < 1 ? 0.0 : znlprelxchange(s.x, s.pointWork3, s.n, s.xScaleMin); }

  void saveStep(int32_t nfc) {
    c.stepLengthSaved = c.stepLength;
    c.bestFunCall = nfc;
    c.predSaved = s.slope;
    c.gradStepSaved = c.gradStep;
    // A pending restore of x (1) is kept, so that the later test can turn it into a restore of the
    // saved step (3).
    if (c.restoreAction != 1) c.restoreAction = 2;
  }

  int32_t run();
};

// What the assessment leaves to be done.
enum Next { NEXT_STEP, NEXT_ACCEPT, NEXT_RESTART, NEXT_NOPROGRESS, NEXT_SMALLER };

// Control moves between labels: restart rebuilds everything, iteration saves the start point, and
// dogleg retries from that point with a new radius. A monitor answer of 100 means restart, and
// another nonzero answer becomes the result.
int32_t Dog::run() {
  const int32_t n = s.n;
  double* xPrev = s.pointWork3;
  double* gPrev = s.gradStart;
  double* d = s.direction;
  double* w0 = W(s, 0);
  double* w1 = W(s, 1);
  double* w2 = W(s, 2);
  double* w3 = W(s, 3);
  double* w4 = W(s, 4);
  double* work = s.pointWork1;
  const NlpConRoutines& cr = znlpconroutines();
  int32_t code = 0, r = 0, k = 0;
  double F0 = 0.0, F = 0.0;

restart:
  // With one model and a stage limit of 1, a poor step leads straight to a smaller radius instead
  // of a change of model.
  c.stageLimit = 1;
  c.model = 1;
  c.convCode = 0;
  c.radiusChanges = 0;
  c.radiusIncrease = 2.0;
  c.radiusDecrease = 0.5;
  c.maxStepRadius = 1.0;
  c.singularTol = 1.0000000000000002e-14;
  s.itersSinceRestart = 0;
  if (s.iteration != 0.0) s.nRestart += 1;
  s.actChange = 0;
  {
    const int32_t rc = znlpdogstart(&c, 1, &hessWanted);
    if (rc != 0 || s.lastStatus != 0.0) {
      code = rc < 0 ? rc : 1;
      goto failure;
    }
  }
  // Scales the first radius; restarts after an accepted step begin at 1.
  if (s.iteration == 0.0) s.radius *= s.par2;
  if (!reported) {
    reported = true;
    // No step has a predicted reduction yet, so the opening report carries the largest double.
    s.slope = kBig;
    r = s.cbIter(&s, 10);
    if (r == 100) goto restart;
    if (r != 0) return r;
  }

iteration:
  // Must come before the saves below: the previous update left differences in xPrev and gPrev, and
  // the radius still holds the 1 set with the new gradient. A step of length 0.8 with factor 4
  // gives 3.2.
  if (s.itersSinceRestart > 0) s.radius = c.radiusFactor * c.stepLength;
  s.fPrev = s.f;
  copy(xPrev, s.x, n);
  copy(gPrev, s.grad, n);
  c.assessCode = 4;
  c.needNewton = -1;
  delta0 = s.radius;

dogleg:
  k = freeDim(s);
  if (c.needNewton != 0) newton(k);
  znlpdogstep(&c, k, s.radius, w1, w3, d);

  // The reduced step to the trial point.
  copy(w0, d, k);
  znlpprojnorm(&s, 0, w0, d);
  s.maxStep = 1.0;
  if (s.hasLinear != 0) {
    int32_t index = -1;
    znlpratiotest(&s, 0, 0, xPrev, d, &index, nullptr);
    // A step blocked almost at once is retried at a tenth of the radius, until the radius has
    // shrunk by about ten powers of ten from delta0.
    if (s.maxStep <= 1e-6) {
      s.radius *= 0.1;
      if (s.radius < 1e-10 * delta0) goto noProgress;
      goto dogleg;
    }
    // Both forms of the step are cut alike, because w0 is used later for the product H s.
    for (int32_t i = 0; i < k; ++i) w0[i] *= s.maxStep;
    for (int32_t i = 0; i < n; ++i) d[i] *= s.maxStep;
  }
  // The objective is not called for a probe, for a step of no length, or for an enlarged step
  // whose predicted reduction is at most 1.2 times the decrease already reached. With a decrease
  // of 1.0 in hand, a prediction of 1.15 is not worth a call; f then equals fBest and the saved
  // step wins below.
  if (!(c.assessCode == 6 || c.stepLength <= 0.0 ||
        (c.assessCode == 5 && c.radiusFactor > 1.0 && s.slope <= 1.2 * s.fDecrease))) {
    for (int32_t i = 0; i < n; ++i) s.x[i] = xPrev[i] + d[i];
    s.evalKind = 1;
    const int32_t rc = s.cbFun(&s);
    if (rc != 0 || s.lastStatus > 0.0) {
      // The start point comes back before the retry, so the next trial and any restart begin from
      // a point with a known objective.
      s.f = s.fPrev;
      copy(s.x, xPrev, n);
      s.radius *= 0.1;
      if (s.radius > kRadiusMin) goto dogleg;
      if (s.itersSinceRestart > 0) goto restart;
      code = -3;
      goto failure;
    }
  }

  {
    // The step assessment.
    F0 = s.fPrev;
    F = s.f;
    c.restoreAction = 0;
    double rfac1 = 1.0;
    bool current = true;
    int32_t nfc = s.nFun;
    int32_t cand = c.assessCode;
    s.stepSize = relChange();
    const auto shrink = [&]() {
      // From the tests of too small a decrease.
      c.radiusFactor = s.fDecrease < 0.0
                           ? rfac1 * std::fmax(0.1, 0.5 * c.gradStep / (s.fDecrease + c.gradStep))
                           : 0.5 * rfac1;
      if (F0 > F) {
        c.fBest = F;
        c.bestModel = c.model;
        saveStep(nfc);
      }
      c.assessCodeSaved = cand;
    };
    // The code left by the previous trial selects the entry: 3 or 4 for the first trial of an
    // iteration, 5 after a radius change, 6 after a probe.
    switch (c.assessCode) {
      case 3:
      case 4:
        c.fBest = F0;
        if (s.lastStatus == 0.0) {
          c.stage = 1;
          c.radiusChanges = 0;
          goto mainTest;
        }
        // The objective marked the step as too big.
        c.stage = -1;
        c.assessCodeSaved = c.assessCode;
        c.radiusFactor = c.radiusDecrease;
        c.radiusChanges = -1;
        c.restoreAction = 1;
        c.assessCode = 5;
        if (s.maxStep <= 0.001 && s.itersSinceRestart > 0) {
          hessWanted = 0;
          goto restart;
        }
        copy(s.x, xPrev, n);
        s.f = s.fPrev;
        s.radius = 0.5 * c.stepLength;
        goto dogleg;
      case 6: goto probeDone;
      case 1:
        if (c.model == c.bestModel) {
          c.stage = c.stageLimit;
          c.radiusChanges = -1;
          goto mainTest;
        }
        c.stage += 1;
        [[fallthrough]];
      case 5:
        if (c.stage > 0) goto savedTest;
        c.stage = -c.stage;
        switch (c.assessCodeSaved) {
          case 1:
            if (c.model == c.bestModel) {
              c.stage = c.stageLimit;
              c.radiusChanges = -1;
              goto mainTest;
            }
            goto savedTest;
          case 2: c.stage += 1; goto savedTest;
          case 3:
          case 4: goto mainTest;
          default: goto savedTest;
        }
      default: goto savedTest;
    }

  savedTest:
    // A trial that does not beat fBest, ties included, gives way to the saved step if that one
    // improved on F0. Its numbers are swapped in here, and x follows through restoreAction.
    if (!(c.fBest > F)) {
      const bool switched = c.bestModel != c.model;
      if (switched) c.model = c.bestModel;
      if (F0 > c.fBest) {
        F = c.fBest;
        s.f = c.fBest;
        s.slope = c.predSaved;
        c.gradStep = c.gradStepSaved;
        if (!switched) rfac1 = c.stepLength / c.stepLengthSaved;
        c.stepLength = c.stepLengthSaved;
        current = false;
        nfc = c.bestFunCall;
        c.restoreAction = 1;
      }
    }

  mainTest : {
    s.fDecrease = F0 - F;
    const double actRed = s.fDecrease;
    const double mid = (std::fabs(F0) + std::fabs(F)) / 2.0;
    // For large values the prediction is capped by the mean size of f. With slope 1e8, F0 = 5000
    // and F = 4000, p is 4500, so the decrease of 1000 passes; measured against 1e8 it would be
    // rejected.
    const double p = std::fmin(s.slope, mid) > 1000.0 ? std::fmin(s.slope, mid) : s.slope;
    if (actRed <= 0.0001 * p && c.radiusChanges <= 0) {
      if (F > F0) {
        // Here fBest takes the worse value on purpose: the next, shorter trial must at least beat
        // it to count as current.
        c.bestModel = c.model;
        c.fBest = F;
        F = F0;
        s.f = F0;
        c.restoreAction = 1;
      } else {
        c.bestFunCall = nfc;
      }
      if (c.stage < c.stageLimit) {
        cand = 1;
      } else {
        c.radiusChanges -= 1;
        cand = 5;
      }
      shrink();
    } else if (actRed <= 0.1 * p) {
      cand = c.stage < c.stageLimit ? 2 : 4;
      c.stepLengthSaved = c.stepLength;
      c.bestFunCall = nfc;
      shrink();
    } else if (actRed < -0.75 * c.gradStep || c.radiusChanges < 0 || c.restoreAction == 1) {
      cand = 3;
      c.radiusFactor = 1.0;
      c.stepLengthSaved = c.stepLength;
      c.bestFunCall = nfc;
      c.assessCodeSaved = 3;
    } else {
      // Both formulas meet at 0.875: with gradStep -1, a decrease of 0.8 gives 0.5 / 0.2 = 2.5,
      // and 0.875 gives 4.
      c.radiusFactor = actRed >= -0.875 * c.gradStep
                           ? 4.0
                           : std::fmax(c.radiusIncrease, 0.5 * c.gradStep / (actRed + c.gradStep));
      // A larger trial is pointless when the full Newton step was taken, when the step is over
      // half its length, or when the decrease nearly reaches the Newton prediction. Otherwise the
      // step is saved and a larger radius is tried in the same iteration.
      if (s.lambda == 0.0 || (c.newtonLength >= 0.0 && 2.0 * c.stepLength > c.newtonLength) ||
          1.2 * actRed > c.newtonReduction) {
        cand = 4;
        c.stepLengthSaved = c.stepLength;
        c.bestFunCall = nfc;
        c.assessCodeSaved = 4;
        goto convergence;
      }
      c.radiusChanges += 1;
      c.fBest = F;
      c.bestModel = c.model;
      saveStep(nfc);
      cand = 5;
    }
  }
    // If the saved step improved on F0, x goes back to that step and not to the start of the
    // iteration.
    if (c.restoreAction == 1 && F0 > c.fBest) c.restoreAction = 3;

  convergence : {
    const double actRed = s.fDecrease;
    const double tolF = c.relFunTol * std::fabs(F0);
    const double tolS = c.singularTol * std::fabs(F0);
    const bool xConv = s.lambda == 0.0 && s.stepSize <= c.xConvTol && current;
    // When f fell by more than twice the prediction, the model is too poor to judge convergence
    // by.
    if (0.5 * actRed > s.slope) goto finish;
    if (c.stepLength > c.maxStepRadius && s.slope <= tolS) {
      cand = 11;
      if (c.newtonLength < 0.0) goto finish;
    }
    if (c.newtonLength >= 0.0) {
      if ((c.newtonReduction > 0.0 && c.newtonReduction <= tolF) || (c.newtonReduction == 0.0 && s.slope == 0.0)) {
        // Codes 7, 8 and 9 mean convergence in x, in the function, and in both; 11 is singular
        // convergence.
        cand = xConv ? 9 : 8;
      } else if (xConv) {
        cand = 7;
      }
    }
    if (cand == 7 || cand == 8 || cand == 9 || cand == 11) goto finish;
    if (c.stepLength > c.maxStepRadius) {
      const double q = c.maxStepRadius / c.stepLength;
      if (c.maxStepRadius >= 0.5 * c.stepLength || s.slope * q * (2.0 - q) > tolS) goto finish;
    } else if (s.slope >= tolS || (c.newtonLength > 0.0 && c.maxStepRadius >= 0.5 * c.newtonLength)) {
      goto finish;
    }
    if (c.newtonReduction < 0.0) {
      if (tolF >= -c.newtonReduction) cand = 11;
      goto finish;
    }
    // Probe the step of radius maxStepRadius for singular convergence.
    c.stepLengthSaved = c.stepLength;
    c.gradStepSaved = c.gradStep;
    c.predSaved = s.slope;
    cand = 6;
    // W2 already holds the saved step in case 3 and must stay; otherwise d is saved there before
    // the probe overwrites it.
    c.restoreAction = c.restoreAction == 3 ? 0 : 2;
    goto finish;
  }

  probeDone:
    // The negative sign marks the value as the probe's predicted reduction. The saved numbers and
    // the earlier verdict then return, unless that reduction is within the function tolerance.
    c.newtonReduction = -s.slope;
    s.slope = c.predSaved;
    c.gradStep = c.gradStepSaved;
    c.stepLength = c.stepLengthSaved;
    cand = c.assessCodeSaved;
    c.restoreAction = 3;
    if (c.relFunTol * std::fabs(F0) >= -c.newtonReduction) cand = 11;

  finish:
    c.assessCode = cand;
    if (s.stepSize <= kEps && c.radiusChanges < -20) goto noProgress;
    if (cand == 5 && s.maxStep <= 0.001 && s.itersSinceRestart > 0) {
      hessWanted = 0;
      goto restart;
    }
    switch (c.restoreAction) {
      case 1: copy(s.x, xPrev, n); break;
      case 2: copy(w2, d, n); break;
      case 3:
        copy(d, w2, n);
        // w0 still belongs to the rejected trial, so it is gathered again from the saved step.
        znlpgatherfree(&s, d, w0);
        for (int32_t i = 0; i < n; ++i) s.x[i] = xPrev[i] + d[i];
        s.stepSize = 0.0;
        break;
      default: break;
    }
    if (cand == 1 || cand == 5) {
      s.radius = c.radiusFactor * c.stepLength;
      goto dogleg;
    }
    if (cand == 6) {
      s.radius = c.maxStepRadius;
      goto dogleg;
    }
  }

  // Acceptance.
  k = freeDim(s);
  if (c.assessCode >= 7) {
    // Codes 7, 8, 9 and 11 become 3, 4, 5 and 7. If f did not fall, the monitor is asked at once;
    // a lower point is first accepted with fresh derivatives, and 14 marks that this was done.
    c.convCode = c.assessCode - 4;
    if (s.f >= s.fPrev || c.assessCodeSaved == 14) goto monitor;
    c.assessCodeSaved = 14;
  }
  if (c.assessCode == 3) {
    // H s must be formed before znlpdognewpt, which may change the active set and the factor. It
    // is kept in full length so that it can be gathered for the new free places.
    copy(work, w0, k);
    znlphessprod(&s, HCASE_CHOL, k, s.hessStore, work);
    znlpscatterfree(&s, work, w2);
  }
  s.actChange = 0;
  if (constrained(s) && cr.conviol(&s, 0, 0, s.relaxCount) != 0) {
    if (cr.feasible(&s, -1) < 0) {
      code = -6;
      goto failure;
    }
    if (s.itersSinceRestart > 0) goto restart;
    code = -5;
    goto failure;
  }
  // The last call was not at the accepted point, for example call 12 after the best at call 11.
  // The gradient takes f from the state, so f is computed again at x first.
  if (s.nFun != c.bestFunCall) {
    s.evalKind = 1;
    if (failed(s, s.cbFun(&s))) {
      s.f = s.fPrev;
      copy(s.x, xPrev, n);
      s.radius *= 0.1;
      if (s.radius > kRadiusMin) goto dogleg;
      if (s.itersSinceRestart > 0) goto restart;
      code = -3;
      goto failure;
    }
  }
  s.itersSinceRestart += 1;
  s.iteration += 1.0;
  if (znlpdognewpt(&c, 0, &hessWanted) != 0 || s.lastStatus != 0.0) {
    code = -4;
    goto failure;
  }

monitor:
  r = s.cbIter(&s, 1);
  if (r == 0 && c.convCode != 0) r = s.cbIter(&s, -5);
  if (r == 100) goto restart;
  if (r != 0) return r;

  {
    // The step s and the gradient change y over the free space.
    double* sv = xPrev;
    double* yv = gPrev;
    if (constrained(s)) {
      for (int32_t i = 0; i < n; ++i) {
        w0[i] = s.x[i] - xPrev[i];
        work[i] = s.grad[i] - gPrev[i];
      }
      znlpgatherfree(&s, w0, sv);
      znlpgatherfree(&s, work, yv);
    } else {
      for (int32_t i = 0; i < n; ++i) {
        sv[i] = s.x[i] - sv[i];
        yv[i] = s.grad[i] - yv[i];
      }
    }
    k = freeDim(s);
    if (c.assessCode == 3) {
      znlpgatherfree(&s, w2, work);
      for (int32_t i = 0; i < k; ++i) work[i] = (work[i] - yv[i]) / s.scaleVec[i];
      // The radius doubles if the model foretold the gradient change well against the new
      // gradient, or if f still falls steeply along the step: gradStep -2 with a new slope of -1.6
      // is below -1.5.
      if (0.5 * c.scaledGradNorm >= znorm2(k, 1, work)) c.radiusFactor = c.radiusIncrease;
      if (0.75 * c.gradStep > znlpguarddot(n, s.grad, d)) c.radiusFactor = c.radiusIncrease;
    }
    s.stepMark = 0;
    // After a change of the active set, s and y no longer match the factor's places, so the update
    // is left out.
    if (s.actChange == 0) {
      const int32_t urc = s.updateFn(&s, 3, 0, sv, yv, s.hessStore, w1, w0, w4);
      if (urc < 0) goto restart;
      if (urc > 0) s.stepMark = 1;
    }
    const bool reset = s.itersSinceRestart == s.techLimit || s.actChange != 0;
    for (int32_t i = 0; i < k; ++i) {
      // The floor of 0.001 keeps the later divisions by scaleVec away from zero. Rule 1 lets a
      // scale grow but not fall; rule 2 lets it fall by at most 40 percent, so 2 with h = 0.5
      // becomes 1.2.
      const double h = std::fmax(std::sqrt(std::fabs(s.hessStore[i * (i + 3) / 2])), 0.001);
      double& di = s.scaleVec[i];
      if (s.scaling == 0) {
        di = 1.0;
      } else if (reset) {
        di = h;
      } else if (s.scaling == 1) {
        di = std::fmax(h, di);
      } else if (s.scaling == 2) {
        di = std::fmax(h, 0.6 * di);
      } else if (s.scaling == 3) {
        di = h;
      }
    }
  }
  s.ridge = 0.0;
  if (s.itersSinceRestart > s.techLimit) {
    s.par2 = 1.0;
    goto restart;
  }
  goto iteration;

noProgress:
  // A restart needs an accepted step since the last one; without it the same start would fail
  // again in a loop.
  if (s.itersSinceRestart > 0) {
    hessWanted = 0;
    goto restart;
  }
  code = -5;

failure:
  // f and the gradient are computed again at x, so the final report does not carry values of a
  // rejected trial. A failure here replaces the code.
  if (s.iteration != 0.0) {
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

}  // namespace

int32_t znlpdbldog(NlpState* state) {
  NlpState& s = *state;
  Dog run(s);
  run.c.xConvTol = 1.053671212772351e-12;
  run.c.relFunTol = 1.0000000000000002e-14;
  run.hessWanted = s.wantHessian;
  // No positive limit means practically no limit on the iterations between restarts.
  if (s.techLimit <= 0.0) s.techLimit = 2147483647.0;
  s.nRestart = s.nFun = s.nGrad = s.lsCount = 0;
  s.ridge = 0.0;
  s.iteration = 0.0;
  // run() reads these pointers into its own locals, so they must be set before it is called.
  s.gradStart = s.pointWork4;
  s.direction = s.pointWork5;
  s.dirReduced = s.techWork;
  copy(s.pointWork3, s.x, s.n);
  return run.run();
}
