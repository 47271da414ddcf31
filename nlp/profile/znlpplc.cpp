// The limit system of one parameter and side: for every wanted level the
// point where the gradient over the other parameters vanishes and the
// objective meets the level's threshold, solved as a least-squares problem
// and continued from level to level.
#include <cmath>
#include <cstring>

#include "host/hksupervisor.h"
#include "nlp/calls/nlpabort.h"
#include "nlp/constraints/znlppack.h"
#include "nlp/linesearch/znlplinesrch.h"
#include "nlp/profile/nlpprofile.h"
#include "nlp/support/zprob.h"

namespace {

constexpr double kBig = 1.7976931348623157e308;
// The square root of kBig: two magnitudes that both stay at or below it have a product that cannot
// overflow, so guardedProduct skips its division for them.
constexpr double kSqrtBig = 1.3407807929942596e154;
// Its square is about 2.2e-308, the smallest normal double; a scaled entry below it would add
// nothing but an underflow to the sum in norm.
constexpr double kNegligible = 1.4916681462400413e-154;

// a b, with a product that would pass the largest double taken as it.
double guardedProduct(double a, double b) {
  const double hi = std::fmax(std::fabs(a), std::fabs(b)), lo = std::fmin(std::fabs(a), std::fabs(b));
  if (hi > kSqrtBig && lo >= kBig / hi) return kBig;
  return a * b;
}

// The Euclidean norm with the largest magnitude factored out.
double norm(int32_t n, const double* r, int32_t stride) {
  double m = 0.0;
  for (int32_t i = 0; i < n; ++i) m = std::fmax(m, std::fabs(r[int64_t{i} * stride]));
  // Returning here avoids a division by zero for an all-zero vector and hands an infinite
  // magnitude straight to the caller.
  if (m == 0.0 || !std::isfinite(m)) return m;
  double sum = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    const double t = r[int64_t{i} * stride] / m;
    if (std::fabs(t) >= kNegligible) sum += t * t;
  }
  // For (3e200, 4e200) m is 4e200 and the scaled sum 1.5625, so the result is 4e200 * 1.25 =
  // 5e200, although the plain squares would overflow.
  return guardedProduct(m, std::sqrt(sum));
}

// Runs a callback of the main problem on the live state, with the main
// problem's settings for the call.
struct MainCall {
  NlpState& s;
  const NlpState& o;
  int32_t lsq, maximize, fdFlags, m, mCopy;
  double* funcWork;
  NlpFn fun, grd, hes;
  // The constructor keeps the live settings and puts in those saved at entry; the destructor puts
  // the limit system's settings back. The object's scope therefore has to enclose the callback and
  // nothing that needs the limit system's own values.
  MainCall(NlpState& st, const NlpState& orig)
      : s(st), o(orig), lsq(st.lsqFlag), maximize(st.maximize), fdFlags(st.fdFlags), m(st.m), mCopy(st.mCopy),
        funcWork(st.funcWork), fun(st.cbFun), grd(st.cbGrd), hes(st.cbHes) {
    s.lsqFlag = o.lsqFlag;
    s.maximize = o.maximize;
    s.fdFlags = o.fdFlags;
    s.m = o.m;
    s.mCopy = o.mCopy;
    s.funcWork = o.funcWork;
    s.cbFun = o.cbFun;
    s.cbGrd = o.cbGrd;
    s.cbHes = o.cbHes;
  }
  ~MainCall() {
    s.lsqFlag = lsq;
    s.maximize = maximize;
    s.fdFlags = fdFlags;
    s.m = mCopy;
    s.mCopy = mCopy;
    s.funcWork = funcWork;
    s.cbFun = fun;
    s.cbGrd = grd;
    s.cbHes = hes;
  }
  int32_t run(NlpFn fn) {
    if (fn == nullptr) return -1;
    const int32_t rc = fn(&s);
    // A callback can report failure by its return code or by a nonzero lastStatus; either one
    // gives a nonzero result here and sets f to kBig, so a failed point cannot pass for a good
    // one.
    if (rc != 0 || s.lastStatus != 0.0) {
      s.f = kBig;
      return rc != 0 ? rc : -1;
    }
    return 0;
  }
};

// M: the main Hessian (packed, in origHess) with row and column j replaced
// by the main gradient (in work); 0, or -3 when the Hessian failed.
int32_t formM(NlpState& s, NlpPlWork& ctx) {
  // The main callback writes through s.grad and s.hessStore, so both are pointed at ctx.work and
  // ctx.origHess for the call; the limit system's own gradient and Hessian stay untouched. On
  // success s.f is put back too, because it belongs to the limit system.
  const int32_t n = s.n, j = ctx.parIndex;
  double* keepGrad = s.grad;
  double* keepHess = s.hessStore;
  double fKeep = s.f;
  int32_t rc;
  {
    MainCall main(s, *ctx.origState);
    s.grad = ctx.work;
    s.hessStore = ctx.origHess;
    s.evalKind = 3;
    rc = main.run(s.cbHes);
    s.grad = keepGrad;
    s.hessStore = keepHess;
  }
  s.m = s.mCopy = n;
  if (rc != 0) return -3;
  s.f = fKeep;
  // Packed symmetric storage holds (i, j) and (j, i) in one place, so this single loop replaces
  // both the row and the column.
  for (int32_t i = 0; i < n; ++i) ctx.origHess[znlppackpos(i, j)] = ctx.work[i];
  return 0;
}

// The solver works on the bound status of the whole vector, so that is put back in full, while
// just x_j had its bounds changed. A main problem without bounds gets zeros, its status before the
// limit system ran.
void restoreBounds(NlpState& s, NlpPlWork& ctx) {
  const NlpState& o = *ctx.origState;
  const int32_t j = ctx.parIndex;
  s.lowerBound[j] = ctx.boundLo;
  s.upperBound[j] = ctx.boundHi;
  if (ctx.hasOwnBounds != 0) {
    std::memcpy(s.boundStatus, ctx.boundFlagSave, 4 * static_cast<size_t>(s.n));
  } else {
    std::memset(s.boundStatus, 0, 4 * static_cast<size_t>(s.n));
  }
  (void)o;
}

// The stored points nearest the target: A the smallest value at or above
// it, B the largest below it (-1 none).
void nearest(const NlpPlWork& ctx, int32_t count, double target, int32_t* A, int32_t* B) {
  *A = *B = -1;
  for (int32_t i = 0; i < count; ++i) {
    const double F = ctx.pointF[i];
    // Pending points carry the missing value, and this test is what passes them over. With values
    // 4, 12, 9, 15 and target 10, A ends at the 12 and B at the 9; on ties the first point stays.
    if (!std::isfinite(F)) continue;
    if (F >= target && (*A < 0 || F < ctx.pointF[*A])) *A = i;
    if (F < target && (*B < 0 || F > ctx.pointF[*B])) *B = i;
  }
}

// The function has to run before the gradient: znlpplcgrd multiplies with the residuals that
// znlpplcobj leaves in the second half of ctx.work.
int32_t evalPoint(NlpState& s) {
  if (s.cbFun(&s) != 0) return -1;
  return s.cbGrd(&s) != 0 ? -1 : 0;
}

}  // namespace

// The residual vector is the main gradient with entry j replaced by the distance of f from the
// threshold, and the value is half its squared norm. It is zero where the other gradient entries
// vanish and the threshold is met. Results are -1 for a spent evaluation budget, -3 for a failed
// objective and -4 for a failed gradient.
int32_t znlpplcobj(NlpState* state) {
  NlpState& s = *state;
  NlpPlWork& ctx = *znlpplwork(s);
  const auto* req = static_cast<const NlpPlRequest*>(s.hook->plRequest);
  const int32_t n = s.n;
  ctx.nFunEval += 1;
  if (ctx.nFunEval > s.maxFunc) return -1;
  s.nFun = 0;
  s.evalContext = 4.0;
  double* r = ctx.work + ctx.N;
  int32_t rc;
  double f;
  {
    MainCall main(s, *ctx.origState);
    s.evalKind = 1;
    rc = main.run(s.cbFun);
    f = s.f;
    if (rc == 0) {
      double* keep = s.grad;
      s.grad = ctx.work;
      s.evalKind = 2;
      rc = main.run(s.cbGrd) != 0 ? -4 : 0;
      s.grad = keep;
    } else {
      rc = -3;
    }
  }
  s.m = s.mCopy = n;
  if (rc != 0) {
    s.f = kBig;
    return rc;
  }
  // The residuals get their own half of the work array, since formM later writes a fresh main
  // gradient into the first half.
  std::memcpy(r, ctx.work, 8 * static_cast<size_t>(n));
  // The target contains objFactor and f does not, so the target is divided: with objFactor 2,
  // target 103.84 and f = 50 the residual is 50 - 51.92 = -1.92.
  r[ctx.parIndex] = f - ctx.target / req->objFactor;
  const double nr = norm(n, r, 1);
  s.f = 0.5 * guardedProduct(nr, nr);
  s.lastStatus = 0.0;
  return 0;
}

// The gradient is formed from M and the residuals of the last znlpplcobj call, so that call must
// have been made at the same x.
int32_t znlpplcgrd(NlpState* state) {
  NlpState& s = *state;
  NlpPlWork& ctx = *znlpplwork(s);
  ctx.nGrdEval += 1;
  if (formM(s, ctx) != 0) {
    s.f = kBig;
    return -3;
  }
  znlppackprod(s.n, nullptr, ctx.origHess, ctx.work + ctx.N, s.grad);
  s.lastStatus = 0.0;
  return 0;
}

// This matrix is built from products of first-order terms of the residuals alone, as in a
// Gauss-Newton method, and needs no third derivatives of the main objective. The gradient is
// formed again along the way.
int32_t znlpplches(NlpState* state) {
  NlpState& s = *state;
  NlpPlWork& ctx = *znlpplwork(s);
  const int32_t n = s.n;
  ctx.nHesEval += 1;
  if (formM(s, ctx) != 0) {
    s.f = kBig;
    return -3;
  }
  const double* M = ctx.origHess;
  znlppackprod(n, nullptr, M, ctx.work + ctx.N, s.grad);
  // M M: the diagonal as the scaled squared norm of the column (column a
  // copied to xOuter, which the limit system does not use while it runs).
  double* col = ctx.xOuter;
  for (int32_t a = 0; a < n; ++a) {
    for (int32_t i = 0; i < n; ++i) col[i] = M[znlppackpos(i, a)];
    for (int32_t c = 0; c < a; ++c) {
      double v = 0.0;
      for (int32_t i = 0; i < n; ++i) v += col[i] * M[znlppackpos(i, c)];
      s.hessStore[znlppackpos(a, c)] = v;
    }
    // A column (3, 4) has norm 5 and gives the diagonal entry 25; going through norm and
    // guardedProduct caps a huge column at kBig instead of infinity.
    const double nc = norm(n, col, 1);
    s.hessStore[znlppackpos(a, a)] = guardedProduct(nc, nc);
  }
  s.lastStatus = 0.0;
  return 0;
}

// This works on the block that traceParameter has closed: stored trace points give starts and
// bounds, and solutions replace the pending records behind them. It overwrites the technique,
// tolerances, callbacks and storage of the live state without putting them back, so the caller
// must keep a copy of the state. A return of 0 can still leave levels pending.
int32_t znlpplc(NlpState* state) {
  NlpState& s = *state;
  NlpPlWork& ctx = *znlpplwork(s);
  const auto* req = static_cast<const NlpPlRequest*>(s.hook->plRequest);
  const NlpState& o = *ctx.origState;
  const int32_t n = s.n, j = ctx.parIndex;
  const bool upper = ctx.side == 0;
  // Blocks go in pairs, lower side first: slot 1 has block 2 for its lower and block 3 for its
  // upper side, the numbering traceParameter uses.
  const int32_t b = 2 * ctx.parSlot + (upper ? 1 : 0);
  const int64_t first = ctx.blockStart[b];
  void* file = req->workFile;
  const double subMaxIter = req->maxInnerIter;

  // 1. The least-squares system on the live state.
  s.technique = ctx.subTechnique;
  s.m = s.mCopy = n;
  s.printLevel = req->tableLevel > 1 ? 2.0 : 0.0;
  s.maximize = 0;
  s.lsqFlag = 1;
  s.update = 1;
  s.scaling = s.technique == TECH_LEVMAR ? 1 : 0;
  s.wantHessian = 0;
  s.par10 = zmissdot();
  s.techLimit = s.technique == TECH_CONGRA ? 0 : 2147483647;
  s.hasBounds = 1;
  s.lineSearch = 2;
  s.par2 = 1.0;
  s.firstStepMax = s.stepLimit = kBig;
  s.par7 = s.postStep = zmissdot();
  s.lsPrec = 0.4;
  s.firstStepIters = 0;
  s.par1 = 1e-8;
  s.secondOrderKind = 1;
  s.fdFlags = ctx.subFdFlags;
  s.digitsF = s.digitsC = 15.653559774527022;
  s.hessKind = HESS_PACKED;
  s.maxIter = subMaxIter;
  // A gradient by differences costs many objective calls, so its budget grows with n: for n = 5
  // and 400 iterations it is 40000 calls, against 4000 with exact derivatives.
  s.maxFunc = ctx.subFdFlags != 0 ? 2.0 * n * 10.0 * subMaxIter : 10.0 * subMaxIter;
  s.absFConv = s.fConv = s.fConv2 = s.absXConv = s.xConv = s.gConv2 = 0.0;
  s.gConv = 1e-8;
  // The sum-of-squares tolerance shrinks with a small optimum: f* = 0.1 gives 1e-8, and from |f*|
  // = 1 on it stays at 1e-6. The acceptance test after the solve uses it again.
  s.absConv = std::fabs(ctx.fOpt) < 1.0 ? 1e-6 * ctx.fOpt * ctx.fOpt : 1e-6;
  s.absGConv = 1e-5;
  auto* rw = static_cast<int32_t*>(s.fixedWork);
  // The first five integers are parked at positions 10 to 14 before the first ten are cleared;
  // traceParameter moves them back after this routine returns.
  if (rw != nullptr) {
    std::memcpy(rw + 10, rw, 5 * sizeof(int32_t));
    std::memset(rw, 0, 10 * sizeof(int32_t));
  }
  s.cbFun = ctx.subFunFn;
  s.cbGrd = ctx.subGrdFn;
  s.cbHes = ctx.subHesFn;
  s.cbIter = ctx.subIterFn;
  s.cbHessVec = nullptr;
  s.funcWork = ctx.work + ctx.N;
  s.hessStore = ctx.subHess;
  s.hessStoreFull = 1;
  if (ctx.subTech != nullptr) s.techWork = ctx.subTech;
  if (ctx.fdWork != nullptr) s.fdWork = ctx.fdWork;
  s.lineSearchFn = znlplsinstall(2);

  // 2. The start and the bounds.
  std::memcpy(s.x, ctx.xOpt, 8 * static_cast<size_t>(n));
  if (ctx.hasOwnBounds == 0) {
    std::memset(s.boundStatus, 0, 4 * static_cast<size_t>(n));
  } else {
    std::memcpy(s.boundStatus, ctx.boundFlagSave, 4 * static_cast<size_t>(n));
  }
  const double mainLo = ctx.boundLo, mainHi = ctx.boundHi;
  const double xhat = ctx.xOpt[j];

  // 3. The first wanted level.
  if (ctx.nAlpha < 1) znlpabort(HK_END_INTERNAL);
  int32_t k0 = 0;
  while (k0 < ctx.nLevels && ctx.alphaWanted[k0] == 0) ++k0;
  if (k0 >= ctx.nLevels) znlpabort(HK_END_INTERNAL);
  double q = 0.0;
  if (zchi2quant(1.0 - ctx.alphaVal[k0], 1.0, &q) != 0) {
    hkMessage(549, 271, ctx.alphaVal[k0]);
    restoreBounds(s, ctx);
    std::memcpy(s.x, ctx.xOpt, 8 * static_cast<size_t>(n));
    return -2;
  }
  // With f* = 100, a dispersion scale of 1 and alpha = 0.05 the quantile is 3.84 and the target
  // 103.84.
  ctx.target = ctx.fOpt + ctx.chiScale * q;

  const int32_t count0 = ctx.blockCount[b];
  const int32_t mpnt = count0 + ctx.nNewPoints;
  // 4. With no stored point on either side of the target, a start point
  // where the gradient of x_j points outward.
  int32_t A, B;
  // The range includes the level slots behind the trace, so a limit that the false-position search
  // has already found counts as a stored point as well.
  nearest(ctx, mpnt, ctx.target, &A, &B);
  if (A < 0 && B < 0) {
    const bool se = ctx.stdErr != nullptr && std::isfinite(ctx.stdErr[j]) && ctx.stdErr[j] > 0.0;
    // The 0.75 normal quantile is about 0.674, so a standard error of 2 gives a first step of
    // about 1.35. Without a usable one the step is a tenth of the estimate's size, at least 0.1.
    const double delta = se ? znormquant(0.75) * ctx.stdErr[j] : 0.1 * std::fmax(1.0, std::fabs(xhat));
    if (upper) {
      s.lowerBound[j] = xhat;
      s.x[j] = std::fmin(xhat + delta, s.upperBound[j]);
    } else {
      s.upperBound[j] = xhat;
      s.x[j] = std::fmax(xhat - delta, s.lowerBound[j]);
    }
    // A start that cannot be evaluated is halved toward the estimate. The search gives up with -3
    // once the failing point lies within 0.001 of the estimate or sits on a bound.
    for (;;) {
      const bool clamped = upper ? s.x[j] >= s.upperBound[j] : s.x[j] <= s.lowerBound[j];
      if (evalPoint(s) == 0) break;
      if (std::fabs(s.x[j] - xhat) <= 0.001 || clamped) {
        restoreBounds(s, ctx);
        std::memcpy(s.x, ctx.xOpt, 8 * static_cast<size_t>(n));
        return -3;
      }
      s.x[j] = 0.5 * (s.x[j] + xhat);
    }
    const double x0 = s.x[j];
    double inc = x0 - xhat;
    // A zero or unusable increment never moves x_j: take a tenth of the
    // parameter's size; the stepping ends after 100 steps at the last
    // point evaluated.
    if (inc == 0.0 || !std::isfinite(inc)) inc = (upper ? 0.1 : -0.1) * std::fmax(1.0, std::fabs(xhat));
    // x_j moves outward in equal steps until the limit system's gradient has the outward sign. A
    // failed evaluation goes back to the first good point x0, and a point on the bound is taken as
    // it is.
    for (int32_t step = 0; step < 100; ++step) {
      const double gj = s.grad[j];
      if (upper ? gj > 0.0 : gj < 0.0) break;
      const double prevX = s.x[j];
      double v = prevX + inc;
      bool clamped = false;
      if (upper && v >= s.upperBound[j]) {
        v = s.upperBound[j];
        clamped = true;
      } else if (!upper && v <= s.lowerBound[j]) {
        v = s.lowerBound[j];
        clamped = true;
      }
      s.x[j] = v;
      if (evalPoint(s) != 0) {
        s.x[j] = x0;
        break;
      }
      if (clamped) break;
    }
    std::memcpy(ctx.xNext, s.x, 8 * static_cast<size_t>(n));
  } else {
    std::memcpy(ctx.xNext, ctx.xOpt, 8 * static_cast<size_t>(n));
  }

  // 6. The continuation over the wanted levels.
  double prev = 1.0;
  // Counting restarts directly behind the trace, so the wanted levels are solved in order from the
  // first one, and a solution replaces whatever record its slot held.
  int32_t count = count0;
  bool stopped = false;
  for (int32_t k = 0; k < ctx.nLevels && !stopped; ++k) {
    if (ctx.alphaWanted[k] == 0) continue;
    double alpha = ctx.alphaVal[k];
    int32_t r = 0;
    bool wrote = false;
    for (;;) {
      if (zchi2quant(1.0 - alpha, 1.0, &q) != 0) {
        hkMessage(549, 271, alpha);
        restoreBounds(s, ctx);
        std::memcpy(s.x, ctx.xOpt, 8 * static_cast<size_t>(n));
        return -2;
      }
      ctx.target = ctx.fOpt + ctx.chiScale * q;
      if (upper) {
        s.lowerBound[j] = xhat;
        s.upperBound[j] = mainHi;
      } else {
        s.lowerBound[j] = mainLo;
        s.upperBound[j] = xhat;
      }
      nearest(ctx, count, ctx.target, &A, &B);
      // On a profile that is not monotone the largest value below the target may lie far from A.
      // With values 4, 9, 6, 12 and target 10, B moves from the 9 to the 6, the direct inner
      // neighbour of A.
      if (A > 0 && B >= 0 && B != A - 1 && std::isfinite(ctx.pointF[A - 1])) B = A - 1;
      if (A >= 0) {
        znlpplread(ctx, file, first + ctx.pointRec[A], n, s.x);
      } else if (B >= 0) {
        znlpplread(ctx, file, first + ctx.pointRec[B], n, ctx.xOuter);
        // Of the stored inner point and the last solution, the one farther from the estimate is
        // the closer start for a limit that lies beyond both.
        const bool further = upper ? ctx.xOuter[j] >= ctx.xNext[j] : ctx.xOuter[j] <= ctx.xNext[j];
        std::memcpy(s.x, further ? ctx.xOuter : ctx.xNext, 8 * static_cast<size_t>(n));
      } else {
        std::memcpy(s.x, ctx.xNext, 8 * static_cast<size_t>(n));
      }
      if (B >= 0) {
        const double xb = ctx.pointX[B];
        const double den = std::fabs(xhat) + std::fabs(xb);
        // The inner bound is set a hair toward the estimate from x_b, so the stored point itself
        // stays inside: for an estimate of 2 and x_b = 3 it is 3 - 0.001 / 5 = 2.9998.
        const double narrowed = den > 0.0 ? xb + (xhat - xb) * 0.001 / den : xb;
        if (upper) s.lowerBound[j] = std::fmax(s.lowerBound[j], narrowed);
        else s.upperBound[j] = std::fmin(s.upperBound[j], narrowed);
      }
      // Alphas descend, so a later limit is expected no nearer to the estimate than the last
      // solution.
      if (upper) s.lowerBound[j] = std::fmax(s.lowerBound[j], ctx.xNext[j]);
      else s.upperBound[j] = std::fmin(s.upperBound[j], ctx.xNext[j]);
      // The start inside the narrowed bounds.
      s.x[j] = std::fmin(std::fmax(s.x[j], s.lowerBound[j]), s.upperBound[j]);

      double limW = upper ? kBig : -kBig;
      if (ctx.stdErr != nullptr) {
        const double mult = std::isfinite(req->rangeFactor) ? req->rangeFactor : 1000.0;
        // Alpha 0.05, standard error 0.5 and a multiplier of 3 give 1.96 * 0.5 * 3 = 2.94. A
        // failed solve beyond that distance is not retried; without standard errors there is no
        // such distance.
        const double w = znormquant(1.0 - alpha / 2.0) * ctx.stdErr[j] * mult;
        limW = upper ? xhat + w : xhat - w;
      }
      ctx.nFunEval = ctx.nGrdEval = ctx.nHesEval = 0;
      // Mode 0 runs the problem as it stands, which is now the limit system, with x_j free between
      // the narrowed bounds.
      int32_t res = znlpplfeas(&s, 0, j, alpha);
      if (res == -2) znlpabort(HK_END_INTERNAL);
      if (s.boundStatus[j] == (upper ? 1 : -1)) break;  // held at the estimate's side: no record
      // These tests run in order and a later one overrides an earlier one, so the values reached
      // count for more than the code the technique returned.
      if (s.f > 0.001) res = -1;
      if (s.f <= s.absConv) res = 1;
      if (s.maxProjGrad <= s.absGConv) res = 3;
      const bool solved = res == 1 || res == 3 || res == 6 || res == 8 || res == 10;
      if (!solved) {
        const bool beyond = upper ? s.x[j] > limW : s.x[j] < limW;
        if (beyond || prev <= alpha + 0.01) {
          stopped = true;
          break;
        }
        // An unsolved level is approached through an easier one: with the last solved alpha 0.5
        // and a wanted 0.05 the next try is 0.275. Once the two are within 0.01 of each other the
        // continuation stops.
        alpha = 0.5 * (alpha + prev);
        std::memcpy(s.x, ctx.xNext, 8 * static_cast<size_t>(n));
        r += 1;
        continue;
      }
      if (s.boundStatus[j] == (upper ? -1 : 1)) {
        // The parameter reached its bound: this and every later wanted
        // level get the bound point, with result -1.
        int32_t kk = k;
        for (; kk < ctx.nLevels; ++kk) {
          if (ctx.alphaWanted[kk] == 0) continue;
          double qq = 0.0;
          const double thr = zchi2quant(1.0 - ctx.alphaVal[kk], 1.0, &qq) == 0 ? ctx.fOpt + ctx.chiScale * qq : zmissdot();
          if (count >= mpnt) {
            hkLogf("PLC: Bad jpnt=%li mpnt=%li", static_cast<int64_t>(count + 1), static_cast<int64_t>(mpnt));
            znlpabort(HK_END_INTERNAL);
          }
          ctx.pointRec[count] = count;
          ctx.pointF[count] = thr;
          ctx.pointX[count] = s.x[j];
          znlpplwrite(ctx, file, first + count, n, -1, j, kk, ctx.alphaVal[kk], thr, s.x);
          ++count;
        }
        wrote = true;
        stopped = true;
        break;
      }
      if (r > 0) {
        // After an intermediate success the step doubles: from 0.5 to 0.275 it becomes -0.45,
        // which passes the wanted 0.05, so alpha is set to exactly 0.05 and r = 0 marks the next
        // solution as the level's own.
        const double step = 2.0 * (alpha - prev);
        prev = alpha;
        std::memcpy(ctx.xNext, s.x, 8 * static_cast<size_t>(n));
        alpha += step;
        if (ctx.alphaVal[k] >= alpha) {
          alpha = ctx.alphaVal[k];
          r = 0;
        }
        continue;
      }
      ctx.pointRec[count] = count;
      ctx.pointF[count] = ctx.target;
      ctx.pointX[count] = s.x[j];
      znlpplwrite(ctx, file, first + count, n, 0, j, k, ctx.alphaVal[k], ctx.target, s.x);
      if (req->emitEachLimit != 0 && s.hook->output != nullptr) {
        // The row writer finds the side, parameter, level and threshold in these fields; the side
        // and nFun are cleared again right after the call.
        ctx.sinkSide = upper ? 0 : 1;
        s.nFun = j;
        s.maxConViol = alpha;
        ctx.sinkValue = znlpplsinkvalue(s, ctx.target);
        s.hook->output(&s, -11, s.x);
        ctx.sinkSide = 0;
        s.nFun = 0;
      }
      std::memcpy(ctx.xNext, s.x, 8 * static_cast<size_t>(n));
      prev = alpha;
      break;
    }
    if (stopped && !wrote) break;
    if (wrote) break;
    // The slot is used up even when the level was left without a record, which keeps slot numbers
    // in step with the wanted levels.
    count += 1;
    if (count > mpnt) {
      hkLogf("PLC: Bad jpnt=%li mpnt=%li", static_cast<int64_t>(count), static_cast<int64_t>(mpnt));
      znlpabort(HK_END_INTERNAL);
    }
  }
  if (!stopped && count != mpnt) {
    hkLogf("PLC: Not Equal: Bad jpnt=%li not equal to mpnt=%li", static_cast<int64_t>(count),
           static_cast<int64_t>(mpnt));
    znlpabort(HK_END_INTERNAL);
  }
  std::memcpy(s.x, ctx.xOpt, 8 * static_cast<size_t>(n));
  restoreBounds(s, ctx);
  (void)o;
  return 0;
}
