// The Newton-Raphson preparation at the current point: evaluations, the
// noise cleaning of a finite-difference Hessian, the active set, the
// scaling and the reduced Newton system.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/hksupervisor.h"
#include "nlp/constraints/znlpreduced.h"
#include "nlp/run/nlptechnique.h"
#include "nlp/techniques/newton/znlpnewrap.h"
#include "support/numeric/zpow.h"

namespace {

constexpr double kFdFloor = 1.053671212772351e-8;
constexpr double kTiny = 2.2250738585072014e-308;

inline int64_t dg(int64_t i) { return i * (i + 1) / 2 + i; }

bool failed(NlpState& s, NlpFn fn) { return fn(&s) != 0 || s.lastStatus != 0.0; }

// Entries of a finite-difference Hessian below the noise level of the
// differences: the diagonal ones become a small positive value, the
// off-diagonal ones of packed storage 0.
void clean(NlpState& s) {
  const double e = s.digitsF > 0.0 ? zexp(s.digitsF * -2.302585092994046) : 2.220446049250314e-16;
  const double h = zexp(std::log(e) / 3.0);
  const double tol = (1.110223024625157e-16 / h) * 100.0 * (std::max(1.0, std::fabs(s.f)) / h);
  const double small = std::min(tol, kFdFloor);
  double* H = s.hessStore;
  const int32_t n = s.n;
  if (s.hessKind != HESS_PACKED) {
    for (int32_t i = 0; i < n; ++i) {
      if (std::fabs(H[i]) < tol) H[i] = small;
    }
    return;
  }
  for (int32_t i = 0; i < n; ++i) {
    double* row = H + static_cast<int64_t>(i) * (i + 1) / 2;
    for (int32_t j = 0; j < i; ++j) {
      if (std::fabs(row[j]) < tol) row[j] = 0.0;
    }
    if (std::fabs(row[i]) < tol) row[i] = small;
  }
}

// The reduction of sparse storage without constraints: the gradient is
// the whole gradient and the Hessian stays where it is.
void sparseReduce(NlpState& s) {
  znlpprojgrad(&s, 0, nullptr);
  const double* H = s.hessStore;
  double big = 0.0;
  for (int32_t k = 0; k < s.n; ++k) {
    const double hkk = H[k];
    if (!(hkk > 0.0)) continue;
    const double fh = std::fabs(s.f * hkk);
    if (fh <= kTiny) continue;
    big = std::max(big, std::fabs(s.grad[k]) / std::sqrt(fh));
  }
  s.resColMax = big;
}

// The scaled negative gradient into out and D^-1 H D^-1 in place, for
// sparse storage without constraints.
void sparseScale(NlpState& s, double* out) {
  const double* d = s.scaleVec;
  const bool scaled = s.scaling != 0;
  for (int32_t i = 0; i < s.n; ++i) out[i] = scaled ? -s.grad[i] / d[i] : -s.grad[i];
  if (!scaled) return;
  double* H = s.hessStore;
  const int32_t* idx = s.hessIdx;
  for (int32_t i = 0; i < s.n; ++i) {
    H[i] /= d[i] * d[i];
    for (int32_t p = idx[i]; p < idx[i + 1]; ++p) H[p] /= d[i] * d[idx[p]];
  }
}

}  // namespace

int32_t znlpnrprep(NlpState* state, int32_t evalF, int32_t newton) {
  NlpState& s = *state;
  s.techStatus = 0;
  const int32_t n = s.n;
  const bool lin = s.hasLinear != 0;
  const bool constrained = lin || s.hasBounds != 0;
  const NlpConRoutines& c = znlpconroutines();
  int32_t kind = s.hessKind;

  // A point that znlpfeasible restored is tested at the tolerance it
  // reached; two restorations that leave it infeasible end the run.
  int32_t restorations = 0;
  int32_t exponent = 0;
  for (;;) {
    if (evalF != 0) {
      s.evalKind = 1;
      if (failed(s, s.cbFun)) return -1;
      if (s.lsqFlag != 0 && !std::isfinite(s.fDecrease)) s.fDecrease = std::fabs(s.f / 20.0);
    }
    s.evalKind = 3;
    if (failed(s, s.cbHes)) return -2;
    if (newton != 0 && s.scaling != 0 && s.fdFlags >= 1000 && s.fdFlags <= 4000) clean(s);
    if (!constrained) break;
    if (evalF != 0) {
      if (c.conviol(&s, 1, 0, exponent) == 0) {
        c.actpart(&s, 1, 0, 0, 0, 0, 0);
        break;
      }
      if (restorations == 2 || c.feasible(&s, -1) < 0) return -6;
      ++restorations;
      exponent = s.relaxCount;
      continue;
    }
    c.actblock(&s, 1, 0, nullptr, nullptr, nullptr);
    if (s.activeCount1 + s.activeCount2 != 0) c.actupdate(&s, 1, 0, nullptr, nullptr, nullptr);
    break;
  }

  const int32_t nfree = n - s.activeCount1 - s.activeCount2;
  double* H = s.hessStore;
  if (!lin && s.scaling != 0) znlpscaleupd(&s, kind, n, H);
  if (s.activeCount2 == n) {
    s.resColMax = 0.0;
    s.maxProjGrad = 0.0;
    return 0;
  }
  double* projHess = s.hessStore3;
  const bool sparseFull = kind == HESS_SPARSE && !constrained;
  if (sparseFull) {
    sparseReduce(s);
  } else {
    znlpprojhess(&s, 1, kind, lin ? s.conWork1 : s.gradStart, H, lin ? projHess : H);
  }
  if (nfree == 0) return 0;
  if (lin) {
    kind = HESS_PACKED;
    if (s.scaling != 0) znlpscaleupd(&s, HESS_PACKED, nfree, projHess);
  }
  if (sparseFull) {
    sparseScale(s, s.gradStart);
  } else {
    znlpscalegrad(&s, kind, s.gradStart);
  }
  if (lin) std::memmove(H, projHess, 8 * static_cast<size_t>(nfree) * (nfree + 1) / 2);

  double* diag = s.techWork + n;
  if (kind == HESS_DIAG) {
    std::memmove(diag, H, 8 * static_cast<size_t>(nfree));
  } else if (kind == HESS_SPARSE) {
    for (int32_t i = 0; i < (s.hasBounds != 0 ? nfree : n); ++i) diag[i] = H[s.hasBounds != 0 ? s.activeIdx[i] : i];
  } else {
    for (int32_t i = 0; i < nfree; ++i) diag[i] = H[dg(i)];
  }
  return 0;
}
