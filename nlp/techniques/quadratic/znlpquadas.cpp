/*
 * Minimizes by Newton steps on a factored Hessian, restricted to the directions that active bounds
 * and linear constraints leave free. A pass finds a feasible start, evaluates there and sets up
 * the active set and factor; each iteration then picks a direction, tries steps along it, adjusts
 * the active set, and asks cbIter whether to go on. The stages share the state, the factor and the
 * projected gradient, and each returns which stage comes next. When the plain factorization fails,
 * a ridge or a modified Cholesky takes over. In QP mode the Hessian callback supplies the factor
 * instead.
 */
#include "nlp/techniques/quadratic/znlpquadas.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/hksupervisor.h"
#include "nlp/calls/nlpabort.h"
#include "nlp/constraints/znlpactset.h"
#include "nlp/constraints/znlpconviol.h"
#include "nlp/constraints/znlpfeasible.h"
#include "nlp/constraints/znlpreduced.h"
#include "nlp/constraints/znlpviolation.h"
#include "nlp/hessian/nlphessops.h"
#include "nlp/hessian/znlphin.h"
#include "nlp/hessian/znlpquadasaux.h"
#include "nlp/hessian/zspkernels.h"

namespace {

constexpr double kTiny304 = 2.2250738585072014e-304;
constexpr double kTiny306 = 2.2250738585072014e-306;
constexpr double kEps16 = 1.110223024625157e-16;
constexpr double kRidgeMax = 1.7976931348623157e298;
constexpr double kDiagFloor = 4.806217383937356e-06;
constexpr double kNoLimit = 2147483647.0;

inline int64_t dg(int64_t i) { return i * (i + 3) / 2; }

void copy(double* to, const double* from, int64_t n) {
  if (n > 0 && to != from) std::memmove(to, from, 8 * static_cast<size_t>(n));
}

bool failed(const NlpState& s, int32_t rc) { return rc != 0 || s.lastStatus != 0.0; }

// The largest relative change of x against the start of the iteration.
double relChange(const NlpState& s) {
  double big = 0.0;
  for (int32_t i = 0; i < s.n; ++i) {
    const double a = s.x[i], b = s.pointWork3[i];
    big = std::max(big, std::fabs(a - b) / std::max({1.0, std::fabs(a), std::fabs(b)}));
  }
  return big;
}

// The sparse factor's free lists from the partition (bounds only).
void sparseMasks(NlpState& s) {
  const int32_t nFree = s.n - s.activeCount2;
  // Active parameters get a negative place; the shift by 1 keeps it negative even for k = 0. With
  // n = 5 and 2 active, places 3 and 4 become -4 and -5.
  for (int32_t k = 0; k < s.n; ++k) s.spPos[s.activeIdx[k]] = k < nFree ? k : -(k + 1);
}

void sparseLoad(NlpState& s, double* fact) {
  const bool bnd = s.hasBounds != 0;
  if (bnd) sparseMasks(s);
  znlpspscatter(bnd ? s.spPos : nullptr, bnd ? s.spPerm : nullptr, 0, s.n, s.hessIdx, s.spFacStart, s.spOrder,
                s.hessStore, fact);
}

enum Flow {
  NEXT,     // the next iteration
  UPDATE,   // the active-set update without a step
  RESTART,  // a new pass
  FINAL,    // the final report with a status
  RETURN,   // the result as it stands
};

struct Outcome {
  Flow flow;
  int32_t code;
};

class Quadas {
 public:
  explicit Quadas(NlpState& s) : s_(s) {}
  int32_t run();

 private:
  Outcome pass();
  Outcome firstFactor();
  Outcome iterate();
  Outcome update();
  Outcome endIteration();
  Outcome finish(int32_t status);
  int32_t factor() { return znlpquadasfact(&s_, mode_, hcase_, 0, &nfree_, fact_); }
  int32_t freeDim() const { return s_.n - s_.activeCount1 - s_.activeCount2; }
  bool constrained() const { return s_.hasBounds != 0 || s_.hasLinear != 0; }
  int32_t feasible() { return znlpfeasible(&s_, -1); }

  NlpState& s_;
  int32_t mode_ = 0;
  int32_t hcase_ = HCASE_CHOL;
  // The last result of factor(): 1 from the sparse factor, 0 from the others, -1 on failure.
  int32_t hs_ = 0;
  // The dimension for which the factor was made; freeDim() may differ once the active set changes.
  int32_t nfree_ = 0;
  bool started_ = false;
  bool qp_ = false;
  double limit_ = kNoLimit;
  double deriv_ = 0.0;  // the directional derivative of the direction
  double* gStar_ = nullptr;
  double* fact_ = nullptr;
};

Outcome Quadas::pass() {
  NlpState& s = s_;
  s.techStatus = 0;
  s.itersSinceRestart = 0;
  if (s.iteration != 0.0) s.nRestart += 1;
  int32_t status = 0;
  bool fail = false;
  if (constrained() && znlpconviol(&s, 1, 0, 0) != 0) {
    if (feasible() < 0) {
      status = -6;
      fail = true;
    } else {
      znlpconviol(&s, 1, 0, 0);
    }
  }
  if (!fail) {
    s.evalKind = 1;
    if (failed(s, s.cbFun(&s))) status = -1, fail = true;
  }
  if (!fail) {
    // No gradient callback runs in this stage, so cbHes must leave the gradient as well, as
    // znlpqphess does.
    s.evalKind = 3;
    if (failed(s, s.cbHes(&s))) status = -2, fail = true;
  }
  if (!fail) {
    if (constrained()) {
      if (!qp_) {
        znlpactpart(&s, 1, 0, 0, nullptr, nullptr, nullptr);
      } else {
        copy(gStar_, s.grad, s.n);
        if (znlpactpart(&s, 1, 0, 1, gStar_, fact_, s.hessStore) < 0) status = -5, fail = true;
      }
    } else {
      copy(gStar_, s.grad, s.n);
    }
  }
  if (!fail && s.lsqFlag != 0 && !std::isfinite(s.fDecrease)) s.fDecrease = std::fabs(s.f) / 20.0;
  if (!started_) {
    if (fail || freeDim() == 0) {
      started_ = true;
      const int32_t it = s.cbIter(&s, 10);
      if (it == 100) return {RESTART, 0};
      if (it != 0) status = it;
      return {FINAL, status};
    }
  } else if (fail) {
    // A later pass that cannot start ends the run as the first pass does.
    return {FINAL, status};
  }
  return firstFactor();
}

Outcome Quadas::firstFactor() {
  NlpState& s = s_;
  nfree_ = freeDim();
  hs_ = 0;
  s.ridge = 0.0;
  // In QP mode cbHes filled the factor and znlpactpart was handed it, so factoring again is left
  // out.
  if (!qp_) {
    hs_ = factor();
    if (hs_ < 0) return {FINAL, -5};
  }
  znlpprojgrad(&s, 1, gStar_);
  // stepMark = 1 tells update not to change the factor in place: it covers fewer dimensions than
  // are free, or contains a ridge.
  s.stepMark = freeDim() > nfree_ || s.ridge > 0.0 ? 1 : 0;
  if (!started_) {
    started_ = true;
    const int32_t it = s.cbIter(&s, 10);
    if (it == 100) return {RESTART, 0};
    if (it != 0) return {RETURN, it};
  }
  return {NEXT, 0};
}

Outcome Quadas::iterate() {
  NlpState& s = s_;
  const int32_t n = s.n;
  s.maxStep = 1.0;
  s.fPrev = s.f;
  copy(s.pointWork3, s.x, n);

  // The Newton direction, else the steepest descent; alpha > 0 along it.
  bool secondTry = false;
  bool bent = false;
  double alpha = 1.0;
  for (;;) {
    if (!secondTry) {
      znlpqnstep(&s, 1, hs_, hcase_, nfree_, s.dirReduced, s.direction, fact_);
    } else {
      znlpqnstep(&s, 0, 0, 0, 0, s.dirReduced, s.direction, nullptr);
    }
    deriv_ = znlpprojdot(&s, s.dirReduced, gStar_, s.direction, s.grad);
    s.slope = -deriv_;
    bool usable = deriv_ <= -kTiny304;
    if (usable) {
      alpha = 1.0;
      bent = false;
      if (constrained()) {
        // dirReduced has served its purpose in the derivative; it now keeps the straight direction
        // in case znlpquadasaux bends it and the bent step raises f.
        copy(s.dirReduced, s.direction, n);
        bent = znlpquadasaux(&s, 0, &deriv_) == 1;
        s.slope = -deriv_;
        alpha = s.maxStep;
      }
      if (alpha > kTiny306) break;
    } else {
      // After an active-set change an unusable direction is no failure; update gets another chance
      // to change the set.
      if (s.techStatus > 0) return {UPDATE, 0};
      if (s.absGConv >= s.maxProjGrad) {
        s.minIterMark = static_cast<int32_t>(s.iteration);
        const int32_t it = s.cbIter(&s, 1);
        if (it != 0) return {RETURN, it};
      }
    }
    if (secondTry) return {FINAL, -5};
    secondTry = true;
  }

  // The trial steps.
  for (;;) {
    s.stepSize = alpha;
    for (int32_t i = 0; i < n; ++i) s.x[i] = s.pointWork3[i] + alpha * s.direction[i];
    s.evalKind = 1;
    if (failed(s, s.cbFun(&s))) {
      // Shortening stops once x no longer differs from the iteration's start by more than
      // rounding.
      if (relChange(s) <= kEps16) return {FINAL, -3};
      alpha *= 0.1;
      continue;
    }
    s.fDecrease = s.fPrev - s.f;
    if (bent && s.fDecrease < 0.0) {
      // The bent step rose: the straight direction up to its first block.
      copy(s.direction, s.dirReduced, n);
      int32_t block = -1;
      znlpratiotest(&s, 0, 0, s.pointWork3, s.direction, &block, nullptr);
      alpha = s.maxStep;
      bent = false;
      continue;
    }
    // A step that does not raise f is accepted without a sufficient-decrease test; until then
    // alpha goes 1, 0.1, 0.01 and so on.
    if (deriv_ < -kTiny304 && s.fDecrease < 0.0) {
      if (alpha <= kTiny304) return {FINAL, -4};
      alpha *= 0.1;
      continue;
    }
    s.evalKind = 2;
    if (failed(s, s.cbGrd(&s))) {
      if (relChange(s) <= kEps16) return {FINAL, -4};
      alpha *= 0.1;
      continue;
    }
    break;
  }
  if (constrained()) {
    bool viol = znlpconviol(&s, 0, 0, s.relaxCount) != 0;
    // The test is repeated at each higher relaxCount up to 3, and the raised count stays for the
    // later tests in update.
    while (viol && s.relaxCount < 3) {
      s.relaxCount += 1;
      viol = znlpconviol(&s, 0, 0, s.relaxCount) != 0;
    }
    if (viol) {
      // A restart needs at least one finished iteration in this pass; otherwise repairing the
      // point and starting again could repeat for ever.
      if (s.itersSinceRestart == 0 || feasible() < 0) return {FINAL, -6};
      copy(s.pointWork3, s.x, n);
      return {RESTART, 0};
    }
  }
  s.itersSinceRestart += 1;
  s.iteration += 1.0;
  return {UPDATE, 0};
}

Outcome Quadas::update() {
  NlpState& s = s_;
  const int32_t n = s.n;
  for (;;) {
    s.techStatus = 0;
    if (constrained()) {
      // The factor follows the changes in place only when it is the dense
      // Cholesky factor of the packed Hessian; otherwise it is rebuilt.
      const bool inPlace = mode_ == 0 && s.stepMark == 0 && s.hessKind == HESS_PACKED;
      const int32_t kind = inPlace ? 1 + (hs_ != 0 ? 1 : 0) : 0;
      double* F = kind != 0 ? fact_ : nullptr;
      s.actChange = 0;
      znlpactblock(&s, kind, 0, &nfree_, nullptr, F);
      s.techStatus = s.actChange;
      const int32_t act = s.activeCount1 + s.activeCount2;
      int32_t r = 0;
      if (act == n || (s.techStatus == 0 && act > 0)) {
        r = znlpactupdate(&s, kind, 0, &nfree_, F, kind != 0 ? s.hessStore : nullptr);
        s.techStatus = s.actChange;
      }
      if (s.techStatus != 0 && (r < 0 || kind == 0)) {
        s.ridge = 0.0;
        if (!qp_) {
          hs_ = factor();
          if (hs_ < 0) return {RETURN, -5};
        } else {
          hs_ = 0;
          // The callback sets up matrix, factor and gradient afresh for all variables, so the
          // violation test, gStar_ and the partition must follow in the order that pass() uses.
          s.evalKind = 3;
          if (failed(s, s.cbHes(&s))) return {RETURN, -2};
          znlpconviol(&s, 1, 0, s.relaxCount);
          copy(gStar_, s.grad, n);
          znlpactpart(&s, 1, 0, 1, gStar_, fact_, s.hessStore);
          nfree_ = freeDim();
        }
      } else if (s.techStatus == 0 && s.ridge > 0.0) {
        // The last factor was modified: a smaller ridge each iteration.
        if (qp_) znlpabort(HK_END_INTERNAL);
        // From 1e-4 to 2.5e-5, for instance; in diagonal mode factor() works out its own ridge and
        // overwrites this one.
        s.ridge *= 0.25;
        hs_ = factor();
        if (hs_ < 0) return {RETURN, -5};
      }
    }
    s.stepMark = nfree_ < freeDim() || s.ridge > 0.0 ? 1 : 0;
    znlpprojgrad(&s, 1, gStar_);
    // A small projected gradient right after a change does not yet settle the new set, so the
    // update repeats until the set stays or the gradient exceeds the limit.
    if (!(s.absGConv >= s.maxProjGrad && s.techStatus > 0)) break;
  }
  return endIteration();
}

Outcome Quadas::endIteration() {
  NlpState& s = s_;
  const int32_t it = s.cbIter(&s, 1);
  if (it == 100) return {RESTART, 0};
  if (s.itersSinceRestart > limit_) return {RESTART, 0};
  if (it == 0) return {NEXT, 0};
  return {RETURN, it};
}

Outcome Quadas::finish(int32_t status) {
  NlpState& s = s_;
  // f and the gradient are evaluated again so that the final report matches x; a failure here
  // replaces the status.
  if (s.iteration != 0.0) {
    s.evalKind = 1;
    if (failed(s, s.cbFun(&s))) {
      status = -3;
    } else {
      s.evalKind = 2;
      if (failed(s, s.cbGrd(&s))) status = -4;
    }
  }
  if (status >= 0) status = 1;
  const int32_t rc = s.cbIter(&s, status);
  if (rc == 100) return {RESTART, 0};
  return {RETURN, rc};
}

int32_t Quadas::run() {
  NlpState& s = s_;
  const bool linear = s.hasLinear != 0;
  qp_ = s.qpMode != 0;
  if (s.hessKind == HESS_SPARSE && !linear) {
    mode_ = 1;
    hcase_ = s.hasBounds != 0 ? HCASE_SPARSE_FREE : HCASE_SPARSE;
    fact_ = s.hessFactor;
  } else if (s.hessKind == HESS_DIAG && !linear) {
    mode_ = 2;
    hcase_ = HCASE_DIAG;
    fact_ = s.hessFactor;
  } else {
    mode_ = 0;
    hcase_ = HCASE_CHOL;
    fact_ = s.hessKind == HESS_PACKED || s.hessStore2 == nullptr ? s.hessFactor : s.hessStore2;
  }
  // The restart interval: a limit of 0 or less (as a sub-run may inherit)
  // means none.
  limit_ = s.techLimit > 0.0 ? s.techLimit : kNoLimit;
  // The counters start from 0 on each call; a caller that nests this run has to save its own, as
  // NLPQAS does.
  s.iteration = 0.0;
  s.nRestart = 0;
  s.nFun = 0;
  s.nGrad = 0;
  s.gradStart = s.pointWork4;
  s.direction = s.pointWork5;
  s.dirReduced = s.techWork;
  gStar_ = linear ? s.conWork1 : s.gradStart;
  copy(s.pointWork3, s.x, s.n);
  started_ = false;
  Outcome o{RESTART, 0};
  for (;;) {
    switch (o.flow) {
      case RESTART: o = pass(); break;
      case NEXT: o = iterate(); break;
      case UPDATE: o = update(); break;
      case FINAL: o = finish(o.code); break;
      case RETURN: return o.code;
    }
  }
}

}  // namespace

// Gill-Murray modified Cholesky, in place on the packed lower triangle. It returns the largest
// amount added to a diagonal element, and the factor belongs to the matrix so enlarged. delta is
// the smallest pivot allowed.
double znlpquadasmodchol(int32_t m, double delta, double* a) {
  if (m <= 0) return 0.0;
  auto at = [a](int64_t i, int64_t j) -> double& { return a[i * (i + 1) / 2 + j]; };
  double gamma = kEps16, xi = 0.0;
  for (int32_t i = 0; i < m; ++i) {
    gamma = std::max(gamma, std::fabs(at(i, i)));
    for (int32_t j = 0; j < i; ++j) xi = std::max(xi, std::fabs(at(i, j)));
  }
  const double mm = static_cast<double>(m);
  const double beta2 = m >= 2 ? std::max(gamma, xi / std::sqrt(mm * mm - 1.0)) : std::max(gamma, xi);
  double emax = 0.0;
  for (int32_t j = 0; j < m; ++j) {
    double theta = 0.0;
    for (int32_t i = j + 1; i < m; ++i) {
      double c = at(i, j);
      for (int32_t k = 0; k < j; ++k) c -= at(i, k) * at(j, k) / at(k, k);
      at(i, j) = c;
      theta = std::max(theta, std::fabs(c));
    }
    const double cjj = at(j, j);
    // The theta term keeps each squared factor element c^2/d within beta2. For the matrix (1 2; 2
    // 1) and a tiny delta, beta2 = 2/sqrt(3) = 1.155 and theta = 2, so the first pivot becomes
    // 3.464 instead of 1, an addition of 2.464; the second comes out as -0.155 and becomes 0.155.
    const double d = std::max({delta, std::fabs(cjj), theta * theta / beta2});
    at(j, j) = d;
    emax = std::max(emax, d - cjj);
    for (int32_t i = j + 1; i < m; ++i) at(i, i) -= at(i, j) * at(i, j) / d;
  }
  // c_ij / d_j and d_j into the Cholesky factor.
  for (int32_t j = 0; j < m; ++j) {
    const double r = std::sqrt(at(j, j));
    for (int32_t i = j + 1; i < m; ++i) at(i, j) /= r;
  }
  for (int32_t j = 0; j < m; ++j) at(j, j) = std::sqrt(at(j, j));
  return emax;
}

int32_t znlpquadasfact(NlpState* state, int32_t mode, int32_t hcase, int32_t option, int32_t* nfree, double* fact) {
  (void)option;
  NlpState& s = *state;
  const int32_t n = s.n;
  *nfree = n - s.activeCount1 - s.activeCount2;
  // This is the array that run() gives to gStar_, so the projected gradient must be taken again
  // after a factorization; firstFactor and update both call znlpprojgrad afterwards.
  double* work = s.hasLinear != 0 ? s.conWork1 : s.pointWork4;
  double logDet = 0.0;
  switch (mode) {
    case 1: {
      znlpredhess(&s, 2, 0, HESS_SPARSE, work, s.hessStore, fact);
      for (;;) {
        if (s.ridge > 0.0) {
          for (int32_t i = 0; i < n; ++i) fact[i] += s.ridge;
        }
        if (znlphessfactor(&s, hcase, n, s.par1, &logDet, s.hessStore, fact) == 0) return 1;
        // From 0 the ridge grows 1e-4, 4e-4, 1.6e-3 and so on. The failed attempt worked on fact,
        // so sparseLoad brings the Hessian back before the next one.
        s.ridge = s.ridge == 0.0 ? 1e-4 : 4.0 * s.ridge;
        if (s.ridge >= kRidgeMax) return -1;
        sparseLoad(s, fact);
      }
    }
    case 2: {
      const double* d = s.hessStore;
      const int32_t count = s.hasBounds != 0 ? n - s.activeCount2 : n;
      auto var = [&](int32_t k) { return s.hasBounds != 0 ? s.activeIdx[k] : k; };
      double ridge = 0.0;
      // The ridge lifts the smallest free element to kDiagFloor: elements 2 and -1 give about
      // 1.0000048, which is added to both.
      for (int32_t k = 0; k < count; ++k) ridge = std::max(ridge, kDiagFloor - d[var(k)]);
      s.ridge = ridge;
      for (int32_t k = 0; k < count; ++k) fact[k] = std::sqrt(d[var(k)] + ridge);
      return 0;
    }
    default: {
      const int32_t m = *nfree;
      znlpredhess(&s, 2, 0, s.hessKind, work, s.hessStore, fact);
      if (s.ridge > 0.0) {
        for (int32_t i = 0; i < m; ++i) fact[dg(i)] += s.ridge;
      }
      if (znlphessfactor(&s, HCASE_CHOL, m, s.par1, &logDet, fact, fact) == 0) return 0;
      // Rebuilt without the ridge, as the failed factorization worked in place. The ridge then
      // becomes the largest diagonal addition, which marks the factor as modified for stepMark and
      // update.
      znlpredhess(&s, 2, 0, s.hessKind, work, s.hessStore, fact);
      s.ridge = znlpquadasmodchol(m, s.par1, fact);
      return 0;
    }
  }
}

int32_t znlpquadas(NlpState* state) {
  Quadas t(*state);
  return t.run();
}
