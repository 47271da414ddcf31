// NLPQAS: the QP of one VMCWD iteration. The state becomes a problem of
// n + 1 variables z = (d, xi) with the linearized constraints as rows,
//   minimize g'd - M xi + 1/2 d'B d,   B = L L',
// a relaxation xi in [0, 1] that keeps an incompatible linearization
// solvable, solved by QUADAS in its QP mode; then the multipliers go to
// the constraints in VMCWD's order and the state is put back.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/hksupervisor.h"
#include "nlp/calls/nlpabort.h"
#include "nlp/constraints/znlpactive.h"
#include "nlp/constraints/znlpfeasible.h"
#include "nlp/constraints/znlppack.h"
#include "nlp/constraints/rangespace/znlpactfact2.h"
#include "nlp/techniques/qp/znlpqpcb.h"
#include "nlp/techniques/quadratic/znlpquadas.h"
#include "nlp/techniques/quadratic/znlpvmcwd.h"

namespace {

constexpr double kBox = 1000000.0;
constexpr double kNoBound = 1.7976931348623157e308;
// Below this limit 1e6 times the largest gradient element stays finite; from it upwards M falls
// back to kBox.
constexpr double kScaleLimit = 1.7976931348623156e+300;
constexpr double kXiMin = 1e-06;

inline int64_t tri(int64_t m) { return m * (m + 1) / 2; }

void copy(double* to, const double* from, int64_t n) {
  if (n > 0 && to != from) std::memmove(to, from, sizeof(double) * static_cast<size_t>(n));
}

// The fields that the QP changes and the run gets back.
struct Saved {
  int32_t n, nPacked, nLinearEq, nLinear, hasLinear, hasBounds, hasNonlinear, technique, qpMode;
  // Only the pointers are kept, not what they point to: the QP gets arrays of its own from the
  // record, so the run's x and bounds keep their values.
  double* x;
  double* lowerBound;
  double* upperBound;
  double* linRhs;
  double maxIter, maxFunc, absGConv, absConv, gConv, gConv2, fConv, fConv2, absFConv, xConv, absXConv, fScaleMin,
      xScaleMin, printLevel, iteration;
  int32_t nFun, nGrad, nRestart;

  explicit Saved(const NlpState& s)
      : n(s.n), nPacked(s.nPacked), nLinearEq(s.nLinearEq), nLinear(s.nLinear), hasLinear(s.hasLinear),
        hasBounds(s.hasBounds), hasNonlinear(s.hasNonlinear), technique(s.technique), qpMode(s.qpMode), x(s.x),
        lowerBound(s.lowerBound), upperBound(s.upperBound), linRhs(s.linRhs), maxIter(s.maxIter),
        maxFunc(s.maxFunc), absGConv(s.absGConv), absConv(s.absConv), gConv(s.gConv), gConv2(s.gConv2),
        fConv(s.fConv), fConv2(s.fConv2), absFConv(s.absFConv), xConv(s.xConv), absXConv(s.absXConv),
        fScaleMin(s.fScaleMin), xScaleMin(s.xScaleMin), printLevel(s.printLevel), iteration(s.iteration),
        nFun(s.nFun), nGrad(s.nGrad), nRestart(s.nRestart) {}

  void restore(NlpState& s) const {
    s.n = n;
    s.nPacked = nPacked;
    s.nLinearEq = nLinearEq;
    s.nLinear = nLinear;
    s.hasLinear = hasLinear;
    s.hasBounds = hasBounds;
    s.hasNonlinear = hasNonlinear;
    s.technique = technique;
    s.qpMode = qpMode;
    s.x = x;
    s.lowerBound = lowerBound;
    s.upperBound = upperBound;
    s.linRhs = linRhs;
    s.maxIter = maxIter;
    s.maxFunc = maxFunc;
    s.absGConv = absGConv;
    s.absConv = absConv;
    s.gConv = gConv;
    s.gConv2 = gConv2;
    s.fConv = fConv;
    s.fConv2 = fConv2;
    s.absFConv = absFConv;
    s.xConv = xConv;
    s.absXConv = absXConv;
    s.fScaleMin = fScaleMin;
    s.xScaleMin = xScaleMin;
    s.printLevel = printLevel;
    s.iteration = iteration;
    s.nFun = nFun;
    s.nGrad = nGrad;
    s.nRestart = nRestart;
  }
};

// The parameters' flags for a QP pass: fixed ones 2 (counted as active
// bounds), the others 0.
void resetFlags(NlpState& s, const VmcwdRecord& r, int32_t n) {
  s.activeCount2 = 0;
  for (int32_t j = 0; j < n; ++j) s.boundStatus[j] = 0;
  for (int32_t k = 0; k < r.nFixedRows; ++k) {
    s.boundStatus[r.boundVar[k]] = 2;
    s.activeCount2 += 1;
  }
}

// The bound tables, the QP's bounds of d and the right-hand sides.
void rowsAndBounds(NlpState& s, VmcwdRecord& r, const Saved& p, int32_t n) {
  // Rows of the QP in order: nonlinear equalities, linear equalities, fixed parameters, nonlinear
  // inequalities, linear inequalities, violated bounds. With 1 nonlinear and 2 linear equalities,
  // 1 fixed parameter, 2 nonlinear and 3 linear inequalities, endNlcEq = 1, endLinEq = 3,
  // nEquality = 4, endNlcIneq = 6 and endLinIneq = 9.
  const int32_t nnlceq = s.nNonlinearEq, nnlcIneq = s.nNonlinear - s.nNonlinearEq;
  const int32_t linEq = p.nLinearEq, linIneq = p.nLinear - p.nLinearEq;
  r.endNlcEq = nnlceq;
  r.endLinEq = nnlceq + linEq;
  r.endNlcIneq = s.nEquality + nnlcIneq;
  r.endLinIneq = r.endNlcIneq + linIneq;
  s.activeCount2 = 0;
  for (int32_t j = 0; j < n; ++j) {
    r.qpLower[j] = -kBox;
    r.qpUpper[j] = kBox;
  }
  int32_t entries = 0;
  if (p.hasBounds == 0) {
    for (int32_t j = 0; j < n; ++j) s.boundStatus[j] = 0;
  } else {
    const double* lo = p.lowerBound;
    const double* up = p.upperBound;
    int32_t fixedCon = r.endLinEq;
    for (int32_t j = 0; j < n; ++j) {
      if (s.boundStatus[j] != 2) continue;
      // A fixed parameter is stored by its plain index, unlike the signed index plus 1 of the
      // violated bounds below. The fixed ones must stay the first nFixedRows entries, since
      // znlpqasrow, multipliers and resetFlags tell them apart by that count.
      r.boundVar[entries] = j;
      r.boundCon[entries] = fixedCon++;
      ++entries;
      s.activeCount2 += 1;
    }
    r.nFixedRows = entries;
    // con numbers every finite bound of the parameters that are not fixed, lower before upper,
    // violated or not, because VMCWD's constraint order has a place for each. multipliers repeats
    // this count.
    int32_t con = r.endLinIneq;
    for (int32_t j = 0; j < n; ++j) {
      if (s.boundStatus[j] == 2) continue;
      const double x = p.x[j];
      if (lo[j] > -kNoBound) {
        // A bound that x already breaks beyond the tolerance cannot simply limit d, as d = 0 with
        // xi = 0 would then be infeasible; it becomes a relaxable row. Otherwise it limits d
        // directly: x = 5 with lower bound 2 gives qpLower = -3.
        if (x - lo[j] < -s.par3 * (1.0 + std::fabs(lo[j]))) {
          r.boundVar[entries] = j + 1;
          r.boundCon[entries] = con;
          ++entries;
        } else {
          r.qpLower[j] = std::max(-kBox, lo[j] - x);
        }
        ++con;
      }
      if (up[j] < kNoBound) {
        if (up[j] - x < -s.par3 * (1.0 + std::fabs(up[j]))) {
          r.boundVar[entries] = -(j + 1);
          r.boundCon[entries] = con;
          ++entries;
        } else {
          r.qpUpper[j] = std::min(kBox, up[j] - x);
        }
        ++con;
      }
    }
    if (r.endLinEq + r.nFixedRows != s.nEquality) znlpabort(HK_END_INTERNAL);
  }
  if (p.hasBounds == 0) {
    r.nFixedRows = 0;
    if (r.endLinEq != s.nEquality) znlpabort(HK_END_INTERNAL);
  }
  r.nBoundRows = entries;
  const int32_t rows = r.endLinIneq + (r.nBoundRows - r.nFixedRows);
  for (int32_t i = 0; i < rows; ++i) {
    const bool ineq = i >= s.nEquality && i < r.endLinIneq;
    // A satisfied inequality keeps its slack c on the right, a'd >= -c. A violated one gets 0 here
    // and has c as its coefficient of xi, a'd + c xi >= 0: with c = -2, xi = 1 demands a'd >= 2,
    // while d = 0, xi = 0 still fits.
    r.qpRhs[i] = ineq && r.conVal[i] >= 0.0 ? -r.conVal[i] : 0.0;
  }
  s.nLinearEq = s.nEquality;
  s.nLinear = rows;
}

// The multipliers of the active set into mult, in VMCWD's order.
void multipliers(NlpState& s, VmcwdRecord& r, const Saved& p, int32_t n) {
  const int32_t m = s.nConstraints;
  double* lam = s.conWork2;
  znlpactfact2(&s, 0, s.grad, lam);
  // qpRhs serves as scratch from here on; no further QP solve may follow before rowsAndBounds
  // fills it again.
  double* out = r.qpRhs;
  std::fill(out, out + m, 0.0);
  const int32_t nq = n + 1, nBc = s.activeCount2;
  if (p.hasBounds != 0) {
    const double* lo = p.lowerBound;
    const double* up = p.upperBound;
    for (int32_t k = 0; k < nBc; ++k) {
      // The active bounds occupy the last nBc places of activeIdx, and lam lists their multipliers
      // ahead of those of the active rows.
      const int32_t j = s.activeIdx[nq - nBc + k];
      if (j == n) continue;
      const int32_t flag = s.boundStatus[j];
      // A bound of d that is only the box of 1e6 has no counterpart among VMCWD's constraints, so
      // its multiplier is dropped.
      const bool atLower = flag == 1 && lo[j] > -kNoBound;
      const bool atUpper = flag == -1 && up[j] < kNoBound;
      if (!atLower && !atUpper) continue;
      // Example: parameter 0 has both bounds, 1 is fixed and 2 is at its upper bound with both
      // finite. Parameter 0 adds 2, 1 is skipped, and the lower bound of 2 adds 1, so place =
      // endLinIneq + 3.
      int32_t place = r.endLinIneq;
      for (int32_t v = 0; v < j; ++v) {
        bool fixed = false;
        for (int32_t e = 0; e < r.nFixedRows; ++e) fixed = fixed || r.boundVar[e] == v;
        if (fixed) continue;
        if (lo[v] > -kNoBound) ++place;
        if (up[v] < kNoBound) ++place;
      }
      if (atUpper && lo[j] > -kNoBound) ++place;
      if (place >= m) znlpabort(HK_END_INTERNAL);
      out[place] = lam[k];
    }
  }
  for (int32_t k = 0; k < s.activeCount1; ++k) {
    const int32_t row = s.conIdx[k];
    const double v = lam[nBc + k];
    if (row < r.endLinIneq) {
      out[row] = v;
      continue;
    }
    const int32_t e = r.nFixedRows + (row - r.endLinIneq);
    if (e >= r.nBoundRows) znlpabort(HK_END_INTERNAL);
    out[r.boundCon[e]] = v;
  }
  copy(r.mult, out, m);
}

}  // namespace

int32_t znlpqasrow(NlpState* state, int32_t row, double* out) {
  NlpState& s = *state;
  VmcwdRecord& r = *static_cast<VmcwdRecord*>(s.techRec);
  const int32_t n = s.n - 1;
  std::fill(out, out + n + 1, 0.0);
  const int32_t nnlceq = s.nNonlinearEq;
  if (row < s.nLinearEq) {
    if (row < r.endNlcEq) {
      copy(out, s.nlcJac2 + static_cast<int64_t>(row) * n, n);
    } else if (row < r.endLinEq) {
      r.savedRow(&s, row - r.endNlcEq, out);
    } else {
      const int32_t k = row - r.endLinEq;
      if (k >= r.nFixedRows) znlpabort(HK_END_INTERNAL);
      out[r.boundVar[k]] = 1.0;
    }
    out[n] = r.conVal[row];
    return 0;
  }
  if (row < r.endLinIneq) {
    if (row < r.endNlcIneq) {
      // The Jacobian holds the nonlinear equalities first and has no rows for linear constraints
      // or fixed parameters: with nnlceq = 2 and nEquality = 5, row 6 reads Jacobian row 3.
      copy(out, s.nlcJac2 + static_cast<int64_t>(nnlceq + (row - s.nEquality)) * n, n);
    } else {
      // The problem's own row numbering: its equality rows come first.
      const int32_t linEq = r.endLinEq - r.endNlcEq;
      r.savedRow(&s, linEq + (row - r.endNlcIneq), out);
    }
    out[n] = std::min(r.conVal[row], 0.0);
    return 0;
  }
  const int32_t k = r.nFixedRows + (row - r.endLinIneq);
  if (k >= r.nBoundRows) znlpabort(HK_END_INTERNAL);
  const int32_t b = r.boundVar[k];
  if (b > 0) {
    out[b - 1] = 1.0;
  } else {
    out[-b - 1] = -1.0;
  }
  const double v = r.conVal[r.boundCon[k]];
  // Only bounds broken beyond the tolerance became such rows, so a clearly positive value means
  // that the tables and conVal disagree.
  if (v > 0.001) znlpabort(HK_END_INTERNAL);
  out[n] = std::min(v, 0.0);
  return 0;
}

int32_t NLPQAS(NlpState* state, int32_t first) {
  NlpState& s = *state;
  VmcwdRecord& r = *static_cast<VmcwdRecord*>(s.techRec);
  const int32_t n = s.n, nq = n + 1;
  const Saved p(s);
  // Kept in the record because znlpqasrow reaches savedRow through techRec while the QP runs.
  r.savedFun = s.cbFun;
  r.savedGrad = s.cbGrd;
  r.savedHess = s.cbHes;
  r.savedRow = s.cbConRow;

  // Later calls keep d from the previous solution in qpZ, which both the weight below and the
  // start of the next solve depend on.
  if (first != 0) {
    s.quaConstant = 0.0;
    s.quaLinear = 1;
    std::fill(r.qpZ, r.qpZ + n, 0.0);
    r.qpZ[n] = 1.0;
    std::fill(s.hessStore + tri(n), s.hessStore + tri(nq), 0.0);
  }
  // L aside; its copy (with the zero row of xi) is QUADAS's factor, and
  // hessStore becomes B.
  copy(r.head.factorSave, s.hessStore, tri(n));
  copy(s.hessFactor, s.hessStore, tri(nq));
  znlpqpllt(nq, s.hessStore);
  double* lin = s.nlcWork1;
  copy(lin, s.grad, n);
  // The weight M of xi from the gradient of the previous QP's solution.
  double* v = s.pointWork1;
  if (first != 0) {
    for (int32_t j = 0; j < n; ++j) v[j] = std::fabs(s.grad[j]);
  } else {
    znlppackprod(n, nullptr, s.hessStore, r.qpZ, v);
    for (int32_t j = 0; j < n; ++j) v[j] = std::fabs(v[j] + s.grad[j]);
  }
  double big = 0.0;
  for (int32_t j = 0; j < n; ++j) big = std::max(big, v[j]);
  double M = kBox;
  // The penalty grows with the gradient so that lowering xi stays expensive: big = 3.5 gives
  // 3.5e6, big = 0.2 gives the minimum 1e6.
  if (big < kScaleLimit) M = std::max(kBox, kBox * big);
  lin[n] = -M;

  rowsAndBounds(s, r, p, n);

  // The QP problem in the state.
  s.n = nq;
  s.nPacked = static_cast<int32_t>(tri(nq));
  s.x = r.qpZ;
  s.lowerBound = r.qpLower;
  s.upperBound = r.qpUpper;
  s.linRhs = r.qpRhs;
  s.hasLinear = 1;
  s.hasBounds = 1;
  // A linearly constrained problem: the monitor's tests are those of the QP.
  s.hasNonlinear = 0;
  s.technique = TECH_QUADAS;
  s.qpMode = 1;
  // The QP's iterations are no iterations of the call: no reports.
  s.printLevel = 0.0;
  s.wantHessian = 1;
  s.maxIter = 200.0;
  s.maxFunc = 500.0;
  s.absGConv = 1e-06;
  s.absConv = s.maximize != 0 ? kNoBound : -kNoBound;
  s.gConv2 = s.fConv = s.fConv2 = s.absFConv = s.xConv = s.absXConv = s.fScaleMin = s.xScaleMin = 0.0;
  // A positive relative tolerance, far below what the QP reaches before
  // its other limits.
  s.gConv = 1e-08 / M;
  s.cbFun = &znlpqpfun;
  s.cbGrd = &znlpqpgrad;
  s.cbHes = &znlpqphess;
  s.cbConRow = &znlpqasrow;

  // A feasible start with xi fixed at 1, then xi free in [0, 1].
  s.relaxCount = 0;
  // With xi = 1 the rows are the full linearization, so a start found here needs no relaxation.
  r.qpZ[n] = r.qpLower[n] = r.qpUpper[n] = 1.0;
  s.boundStatus[n] = 2;
  int32_t feas = znlpfeasible(&s, 1);
  r.qpZ[n] = 1.0;
  r.qpLower[n] = 0.0;
  r.qpUpper[n] = 1.0;
  s.boundStatus[n] = -1;
  int32_t result = 0;
  // In the second trial xi may move, so an incompatible linearization can still get a start.
  if (feas < 0) {
    hkLogf(" ***Second trial for feasible point.");
    feas = znlpfeasible(&s, 1);
    if (feas < 0) result = -1;
  }
  if (result == 0) {
    s.relaxCount = 1;
    int32_t rc = znlpquadas(&s);
    bool second = false;
    // Results: 0 when xi ends at its upper bound, -2 when it has sunk to 1e-6 or less, -3 when
    // QUADAS fails with a larger xi, -4 when the second solve also leaves xi away from its bound.
    for (;;) {
      const double xi = r.qpZ[n];
      if (rc < 0) {
        result = xi <= kXiMin ? -2 : -3;
        break;
      }
      if (xi <= kXiMin) {
        result = -2;
        break;
      }
      if (std::fabs(xi - r.qpUpper[n]) <= 100.0 * s.par3) {
        result = 0;
        break;
      }
      if (second) {
        result = -4;
        break;
      }
      hkLogf(" DO Second Call NLPQAS: x= %g", xi);
      // An xi between the limits is tried once more with a lower ceiling: xi = 0.5 gives 0.45, and
      // the result is accepted if xi ends there.
      r.qpUpper[n] = 0.9 * xi;
      // QUADAS works on its factor in place, so the retry starts from L again, with a zero row for
      // xi.
      copy(s.hessFactor, r.head.factorSave, tri(n));
      std::fill(s.hessFactor + tri(n), s.hessFactor + tri(nq), 0.0);
      resetFlags(s, r, n);
      second = true;
      rc = znlpquadas(&s);
    }
    // This has to precede the reset below, since it reads the counts of the QP's active set.
    if (result == 0 || result == -4) multipliers(s, r, p, n);
  }

  // The run's state back.
  s.techStatus = 0;
  s.activeCount1 = s.activeCount2 = 0;
  s.nDepCon = s.nDepBc = 0;
  p.restore(s);
  s.cbFun = r.savedFun;
  s.cbGrd = r.savedGrad;
  s.cbHes = r.savedHess;
  s.cbConRow = r.savedRow;
  // The constraint order reads the fixed parameters from their flags.
  for (int32_t j = 0; j < n; ++j) {
    if (s.boundStatus[j] == 2) s.boundStatus[j] = 0;
  }
  for (int32_t k = 0; k < r.nFixedRows; ++k) s.boundStatus[r.boundVar[k]] = 2;
  // hessStore held B and grad the gradient of q; the run needs L and its own gradient back.
  copy(s.hessStore, r.head.factorSave, tri(n));
  copy(s.grad, lin, n);
  return result;
}
