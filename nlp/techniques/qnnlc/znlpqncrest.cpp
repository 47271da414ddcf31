// The work record of the quasi-Newton technique under nonlinear
// constraints, its feasibility restoration (a quasi-Newton sub-run on half
// the squared violation) and its console trace.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "host/hksupervisor.h"
#include "nlp/linesearch/znlplinesrch.h"
#include "nlp/run/nlprun.h"
#include "nlp/support/zmatprint.h"
#include "nlp/support/zvecblas.h"
#include "nlp/techniques/qnnlc/znlpqnnlc.h"
#include "nlp/techniques/quasinewton/znlpquanew.h"

namespace {

// Lays the run's arrays out in two shared work areas, lowers the constraint violation by a nested
// minimization, and prints the current and best points. For the nested run the state is copied
// aside, its callbacks and tolerances are swapped, and the constraint flags are cleared so that
// the minimizer sees an unconstrained problem; the replacement callbacks set the flags again only
// while they evaluate. The gradient callback reads the clipped values that the function callback
// left in conVal, so it must follow an evaluation at the same x. Afterwards the saved state
// returns with the sub-run's counts added, while x keeps any improvement.
constexpr double kNormLimit = 1.3407807929942595e+152;

QnlcRecord& recOf(NlpState* s) { return *static_cast<QnlcRecord*>(s->techRec); }

bool failed(const NlpState& s, int32_t rc) { return rc != 0 || s.lastStatus != 0.0; }

void setFlags(NlpState& s, const QnlcRecord& r) {
  s.hasBounds = r.hadBounds;
  s.hasLinear = r.hadLinear;
  s.hasNonlinear = r.hadNonlinear;
}

void clearFlags(NlpState& s) { s.hasBounds = s.hasLinear = s.hasNonlinear = 0; }

// The constraint values clipped to the violation vector: inequalities that
// hold count 0. Returns its norm.
double violationNorm(NlpState& s, QnlcRecord& r) {
  // Equalities keep their sign, since a miss on either side counts. With one equality at 0.3 and
  // inequalities at 0.5 and -0.4, conVal becomes 0.3, 0, -0.4 and the norm is 0.5. The raw values
  // are lost.
  for (int32_t i = s.nEquality; i < s.nConstraints; ++i) r.conVal[i] = std::fmin(r.conVal[i], 0.0);
  return znorm2(s.nConstraints, 1, r.conVal);
}

}  // namespace

// ---- The record --------------------------------------------------------------------

QnlcSizes znlpqnncsizes(int64_t n, int64_t m) {
  const int64_t n1 = n + 1;
  // These totals must match the carving below, including the n + 1 leading entries it skips in
  // each area. For n = 2 and m = 3 they give 12 + 3 + 2 + 24 = 41 doubles and 12 + 6 + 3 = 21
  // ints.
  return {4 * n1 + n * (n + 1) / 2 + n + 8 * m, 4 * n1 + 2 * m + n1};
}

bool znlpqnnccarve(NlpState* state, QnlcRecord* rec) {
  NlpState& s = *state;
  if (s.techWork == nullptr || s.intWork2 == nullptr) return false;
  const int64_t n = s.n, m = s.nConstraints, n1 = n + 1;
  double* d = s.techWork + n1;  // the first n + 1 belong to the QP
  auto take = [&d](int64_t k) {
    double* p = d;
    d += k;
    return p;
  };
  rec->qpZ = take(n1);
  rec->qpLower = take(n1);
  rec->qpUpper = take(n1);
  rec->factorSave = take(n * (n + 1) / 2);
  rec->xBest = take(n);
  rec->conVal = take(m);
  rec->mult = take(m);
  rec->qpRhs = take(m);
  rec->conBest = take(m);
  rec->penWeight = take(m);
  rec->conDir = take(m);
  rec->predRed = take(m);
  rec->conStart = take(m);
  int32_t* i = s.intWork2 + n1;
  rec->boundVar = i;
  rec->boundCon = i + n1;
  rec->bound0 = i + 2 * n1;
  rec->qpRowCon = i + 3 * n1;
  // The last array takes the rest of the area, m + n + 1 entries.
  rec->qpActList = i + 3 * n1 + m;
  return true;
}

// ---- Feasibility restoration --------------------------------------------------------

int32_t znlpqncrestfun(NlpState* state) {
  NlpState& s = *state;
  QnlcRecord& r = recOf(state);
  setFlags(s, r);
  // The objective runs first, although its value is then replaced by the violation measure; the
  // constraints are evaluated only if it succeeds.
  if (failed(s, r.savedFun(&s)) || znlpqnccon(&s) != 0) {
    s.f = DBL_MAX;
    clearFlags(s);
    return -1;
  }
  const double nu = violationNorm(s, r);
  clearFlags(s);
  // Below this limit the square stays near 1.8e304 at most, so the measure cannot overflow.
  if (nu >= kNormLimit) {
    s.f = DBL_MAX;
    s.lastStatus = 1.0;
    return -3;
  }
  s.f = 0.5 * nu * nu;
  return 0;
}

int32_t znlpqncrestgrad(NlpState* state) {
  NlpState& s = *state;
  QnlcRecord& r = recOf(state);
  setFlags(s, r);
  const int32_t n = s.n;
  for (int32_t j = 0; j < n; ++j) s.grad[j] = 0.0;
  if (s.hasNonlinear != 0 && s.cbJacNlc != nullptr && failed(s, s.cbJacNlc(&s))) {
    s.f = DBL_MAX;
    clearFlags(s);
    return -2;
  }
  double* a = s.conWork4;
  for (int32_t i = 0; i < s.nConstraints; ++i) {
    const double v = r.conVal[i];
    // An inequality that holds was clipped to 0 and adds nothing to the sum, so its row need not
    // be built.
    if (v == 0.0) continue;
    znlpqncrow(&s, i, a);
    // The derivative of half of v squared is v times the constraint's gradient: v = -0.4 with row
    // (2, 1) adds (-0.8, -0.4).
    for (int32_t j = 0; j < n; ++j) s.grad[j] += v * a[j];
  }
  clearFlags(s);
  return 0;
}

int32_t znlpqncrestore(NlpState* state) {
  NlpState& s = *state;
  QnlcRecord& r = recOf(state);
  NlpState& saved = *r.stateSave;
  // This copies the structure but not the arrays behind its pointers, so whatever the sub-run
  // would destroy in those is saved separately below.
  saved = s;
  // The sub-run's settings.
  s.par2 = std::fmin(s.par2, 0.1);
  s.update = 1;
  s.lsPrec = 0.4;
  s.printLevel = s.printLevel > 10 ? 2 : 0;
  s.par10 = zmissdot();
  s.gConv = 2.2250738585072014e-308;
  s.technique = TECH_QUANEW10;
  // The violation must be minimized even when the user's objective is maximized.
  s.maximize = 0;
  s.techLimit = 2147483647.0;
  s.lineSearch = LS_METHOD2;
  s.lineSearchFn = znlplsinstall(LS_METHOD2);
  s.firstStepMax = DBL_MAX;
  s.par7 = 2.0;
  s.firstStepIters = 0;
  s.hessKind = HESS_PACKED;
  // The objective's Hessian module says nothing about the violation
  // measure: the sub-run starts from its own matrix.
  s.wantHessian = 0;
  s.nFun = s.nGrad = 0;
  s.minIterMark = 2;
  // tc20 sets the whole budget: a value of 50 allows 50 iterations and 500 function calls.
  s.maxIter = s.tc20;
  s.maxFunc = 10.0 * s.tc20;
  s.absGConv = 0.001;
  s.gConv2 = 0.0;
  s.absConv = -1.3407807929942596e+154;
  s.fScaleMin = s.absFConv = s.fConv2 = s.fConv = s.xScaleMin = s.absXConv = s.xConv = 0.0;
  r.hadBounds = s.hasBounds;
  r.hadLinear = s.hasLinear;
  r.hadNonlinear = s.hasNonlinear;
  r.savedFun = s.cbFun;
  r.savedGrd = s.cbGrd;
  r.savedHes = s.cbHes;
  r.savedIterPre = s.cbIterPre;
  r.savedIter = s.cbIter;
  r.savedConRow = s.cbConRow;
  s.cbFun = &znlpqncrestfun;
  s.cbGrd = &znlpqncrestgrad;
  s.cbIterPre = nullptr;
  s.cbIter = &znlpitermon;
  int32_t* mon = static_cast<int32_t*>(s.fixedWork);
  if (mon != nullptr) {
    // The ten monitor integers are parked at entries 20 to 29 and cleared, so that the sub-run
    // counts from zero in the same block.
    std::memcpy(mon + 20, mon, 40);
    std::memset(mon, 0, 40);
  }
  const int32_t n = s.n;
  // qpZ serves as the backup of x here, which destroys the last QP step; the caller must solve a
  // new QP before it searches again.
  std::memcpy(r.qpZ, s.x, 8 * static_cast<size_t>(n));
  std::memcpy(r.factorSave, s.hessStore, 8 * static_cast<size_t>(s.nPacked));

  // F at the start.
  double f0 = DBL_MAX;
  setFlags(s, r);
  s.evalKind = 1;
  if (!failed(s, r.savedFun(&s)) && znlpqnccon(&s) == 0) {
    const double nu = violationNorm(s, r);
    if (nu < kNormLimit) {
      f0 = 0.5 * nu * nu;
    } else {
      s.lastStatus = 1.0;
    }
  }
  s.f = f0;
  clearFlags(s);

  int32_t result = 0;
  if (f0 > 0.001) {
    znlpquanew(&s);
    // With f0 = 2, a final 1.5 gives 1 because it is below 1.6, while 1.8 gives -1 although x
    // still keeps that smaller gain. If the start could not be evaluated, f0 is DBL_MAX and a
    // final value below 0.8 times that counts as success.
    result = 0.8 * f0 > s.f ? 1 : -1;
    if (s.f >= f0) std::memcpy(s.x, r.qpZ, 8 * static_cast<size_t>(n));
  }
  saved.nFun += s.nFun;
  saved.nGrad += s.nGrad;
  // The callbacks, flags, tolerances and technique all return at once, so the counts had to be
  // added to the copy first.
  s = saved;
  std::memcpy(s.hessStore, r.factorSave, 8 * static_cast<size_t>(s.nPacked));
  if (mon != nullptr) std::memcpy(mon, mon + 20, 40);
  s.stepMark = 0;
  return result;
}

// ---- The console trace --------------------------------------------------------------

namespace {

void row(const double* v, int32_t count, const char* title) {
  qbecpf(v, 1, count, 0, "r", 0, nullptr, nullptr, 0, 0, nullptr, 0, 0, nullptr, title, nullptr, 0, 0);
}

}  // namespace

void znlpqncreport(NlpState* state, int32_t status, double iterBest, double fBest, double meritBest) {
  NlpState& s = *state;
  if (s.printLevel < 10) return;
  const QnlcRecord& r = recOf(state);
  const int32_t n = s.n, m = s.nConstraints;
  hkPrintf("%n%n ************************************************%n");
  if (status != 0) hkPrintf(" VMCWD Return Code: %i", status);
  hkPrintf(" Iterations= %g, Function Calls= %li, Gradient Calls= %li", s.iteration, static_cast<int64_t>(s.nFun),
           static_cast<int64_t>(s.nGrad));
  if (status == 0) hkPrintf("%n The current values of f, x, and c are as follows:");
  hkPrintf("%n ObjF= %20.10f, PSIcur= %20.10f", s.f, r.merit);
  row(s.x, n, "X");
  row(r.conVal, m, "C");
  // A finished run prints one point only; during the run the best point is added when it comes
  // from an earlier iteration.
  if (status != 0 || s.iteration == iterBest) {
    hkPrintf("%n These values are also the optimal ones.");
  } else {
    hkPrintf(" and the optimal values are the following ones:");
    hkPrintf("%n  ObjF= %20.10f, PSIopt= %20.10f", fBest, meritBest);
    row(r.xBest, n, "XOPT");
    row(r.conBest, m, "VOPT");
  }
  hkPrintf("%n%n ************************************************%n");
}
