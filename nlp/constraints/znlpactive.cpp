/*
 * Forms Lagrange multipliers for the active bounds and constraints, evaluates the Lagrangian with
 * them, lists the constraints whose multipliers favour release, and tests the projected descent
 * direction for a usable step. The routines share one layout: activeIdx lists the free variables
 * first and the active bounds after them, and multiplier vectors hold the bounds first, then the
 * general constraints in conIdx order. conWork2 must be in that layout for znlplagfun and for a
 * first-order call of znlpdropcand, which then overwrites its front with sorted values.
 * pointWork1, conWork3 and conWork4 are scratch, so nothing in them outlives a call.
 */
#include "nlp/constraints/znlpactive.h"

#include <cmath>
#include <cstring>

#include "host/hksupervisor.h"
#include "nlp/calls/nlpabort.h"
#include "nlp/constraints/znlppack.h"
#include "nlp/constraints/znlpreduced.h"
#include "nlp/constraints/znlpviolation.h"
#include "nlp/hessian/zspkernels.h"
#include "nlp/nlpstate.h"
#include "nlp/support/zsymind.h"
#include "nlp/support/zvecblas.h"

namespace {

constexpr double kTiny = 2.2250738585072014e-308;

bool keepsFactor(int32_t technique) {
  return technique == TECH_DBLDOG || technique == TECH_QUANEW10 || technique == TECH_QUANEW ||
         technique == TECH_HYQUAN || technique == TECH_QUADAS;
}

// Q is the identity while no general constraint is active, except for the
// techniques that keep it.
bool identityQ(const NlpState* s) { return s->activeCount1 == 0 && !keepsFactor(s->technique); }

// The missing value '.'.
double missingDot() {
  // The exponent bits are all set and the fraction is not zero, so this is a NaN: it compares
  // unequal even to itself, and each ordered comparison with it is false.
  const uint64_t bits = 0xFFFFD10000000000ULL;
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// The residual of active general constraint k (constraint index) at x.
double residual(NlpState* s, int32_t k) {
  // Nonlinear constraints are numbered after the nLinear linear ones, and their residual is read
  // ready-made. A linear one is computed as a'x - rhs, which overwrites conWork4.
  if (k >= s->nLinear) return s->nlcJac[k - s->nLinear];
  double* a = s->conWork4;
  s->cbConRow(s, k, a);
  double ax = 0.0;
  for (int32_t i = 0; i < s->n; ++i) ax += a[i] * s->x[i];
  return ax - s->linRhs[k];
}

}  // namespace

// Solves for the general multipliers u first, then gives each active bound its gradient element
// less the general constraints' share, a'u. A nonzero permuted means g is already ordered by
// position in activeIdx; otherwise it is indexed by variable. out needs nBc + nAct places and must
// not overlap g, which is still read after out is first written.
void znlpactmult(NlpState* s, int32_t permuted, const double* g, double* out) {
  if (s->hasLinear == 0 && s->hasNonlinear == 0) znlpabort(HK_END_INTERNAL);
  const int32_t n = s->n, nBc = s->activeCount2, nAct = s->activeCount1;
  const int32_t nFree = n - nBc;
  const int32_t* idx = s->activeIdx;
  const auto gAt = [&](int32_t pos) { return permuted != 0 ? g[pos] : g[idx[pos]]; };

  for (int32_t k = 0; k < nBc; ++k) out[k] = gAt(nFree + k);
  if (nAct > 0) {
    double* u = out + nBc;
    // The right-hand side Y'g_F by direction, in the rotation store (no
    // rotation is pending while multipliers are formed).
    double* b = s->conWork3;
    // The last nAct of the nFree columns of Q span the range space. With nFree = 5 and nAct = 2,
    // nNull is 3 and b is formed from columns 3 and 4.
    if (s->conForm == 1) {
      const int32_t nNull = nFree - nAct;
      const double* Q = s->conWork5;
      for (int32_t d = 0; d < nAct; ++d) b[d] = 0.0;
      for (int32_t i = 0; i < nFree; ++i) {
        const double gi = gAt(i);
        const double* row = Q + static_cast<int64_t>(i) * n + nNull;
        for (int32_t d = 0; d < nAct; ++d) b[d] += row[d] * gi;
      }
      if (znlppacktrisolve(2, nAct, kTiny, s->conWork6, b, u) != 0) znlpabort(HK_END_INTERNAL);
    } else {
      // The other form keeps an upper triangle with each column's diagonal
      // last and the transformed gradient after the first n values of qtGrad.
      const double* R = s->conWork6;
      const double* rhs = s->qtGrad + n;
      // Back substitution from the last unknown, since row k needs each later u[c]. Column c
      // starts at c(c+1)/2, so the element in row 0 of column 2 is R[3].
      for (int64_t k = int64_t{nAct} - 1; k >= 0; --k) {
        double sum = rhs[k];
        for (int64_t c = k + 1; c < nAct; ++c) sum -= R[c * (c + 1) / 2 + k] * u[c];
        const double diag = R[k * (k + 1) / 2 + k];
        if (std::fabs(diag) <= kTiny) znlpabort(HK_END_INTERNAL);
        u[k] = sum / diag;
      }
    }
    if (nBc > 0) {
      double* a = s->conWork4;
      for (int32_t j = 0; j < nAct; ++j) {
        s->cbConRow(s, s->conIdx[j], a);
        for (int32_t k = 0; k < nBc; ++k) out[k] -= a[idx[nFree + k]] * u[j];
      }
    }
  }
  for (int32_t k = 0; k < nBc; ++k) {
    // A negative status marks an upper bound, whose residual is upper - x, so the sign turns. A
    // gradient element of -2 there gives multiplier 2, and a negative multiplier means the same
    // for both kinds of bound.
    if (s->boundStatus[idx[nFree + k]] < 0) out[k] = -out[k];
  }
}

// Second-order estimate: the gradient is replaced by its linear prediction after the reduced
// Newton step, grad - H p, and the first-order formula is applied to that. If the reduced Hessian
// can't be factored, all n values become missing and 3 is returned.
int32_t znlpmultsec(NlpState* s) {
  const int32_t t = s->technique;
  if (t != TECH_TRUREG && t != TECH_NEWRAP && t != TECH_NRRIDG && t != TECH_LEVMAR) znlpabort(HK_END_INTERNAL);
  if (s->conForm == 2) znlpabort(HK_END_INTERNAL);
  const int32_t n = s->n;
  const int32_t nNull = n - s->activeCount2 - s->activeCount1;
  znlpredhess(s, 1, identityQ(s) ? 1 : 0, s->hessKind, s->conWork1, s->hessStore, s->hessStore3);
  // The factor stays in hessStore3 and its companion data in intWork1; both must survive until
  // zsymindsolve.
  if (zsymindfact(nNull, s->par1, nullptr, s->hessStore3, s->intWork1) != 0) {
    const double miss = missingDot();
    for (int32_t i = 0; i < n; ++i) s->lagMultSec[i] = miss;
    return 3;
  }
  // d = (Z'HZ)^-1 Z'g; the reduction used the projected gradient as its
  // work vector, so Z'g is formed again.
  znlpprojgrad(s, 0, nullptr);
  double* w = s->pointWork1;
  // The guard keeps a negative nNull from turning into a huge unsigned size.
  std::memcpy(w, s->conWork1, sizeof(double) * static_cast<size_t>(nNull > 0 ? nNull : 0));
  zsymindsolve(nNull, 1, 1, s->hessStore3, w, s->intWork1);
  // p = Z d at full length (into lagMultSec, free until the end), then
  // r = grad - H p.
  double* p = s->lagMultSec;
  znlpprojnorm(s, 3, w, p);
  if (s->hessKind == HESS_SPARSE) {
    znlpspsymv(nullptr, n, s->hessIdx, s->hessStore, p, w);
  } else if (s->hessKind == HESS_DIAG) {
    for (int32_t i = 0; i < n; ++i) w[i] = s->hessStore[i] * p[i];
  } else {
    znlppackprod(n, nullptr, s->hessStore, p, w);
  }
  for (int32_t i = 0; i < n; ++i) w[i] = s->grad[i] - w[i];
  // p has been used up, so its storage can take the result. Only the first nBc + nAct entries
  // become multipliers; the others still hold elements of p.
  znlpactmult(s, 0, w, s->lagMultSec);
  return 0;
}

// Computes L = f minus the sum of multiplier times residual, and on request its gradient and that
// gradient's largest absolute element.
void znlplagfun(NlpState* s, int32_t withGrad) {
  if (s->hasNonlinear == 0) return;
  const int32_t n = s->n, nBc = s->activeCount2, nAct = s->activeCount1;
  const int32_t nFree = n - nBc;
  const double* mult = s->conWork2;
  double* lg = s->nlcWork2;
  // The simplex calls keep no Lagrangian gradient (their linear rows count
  // as nonlinear constraints): they get the value only.
  if (lg == nullptr) withGrad = 0;
  double L = s->f;
  if (withGrad != 0) std::memcpy(lg, s->grad, sizeof(double) * static_cast<size_t>(n));
  for (int32_t k = 0; k < nBc; ++k) {
    const int32_t v = s->activeIdx[nFree + k];
    const int32_t flag = s->boundStatus[v];
    // Both forms are nonnegative inside the bounds. At an upper bound with multiplier 2 and a
    // distance of 0.5, L falls by 1 and the gradient element rises by 2.
    const double r = flag < 0 ? s->upperBound[v] - s->x[v] : s->x[v] - s->lowerBound[v];
    L -= mult[k] * r;
    if (withGrad != 0) lg[v] += flag < 0 ? mult[k] : -mult[k];
  }
  for (int32_t j = 0; j < nAct; ++j) {
    const int32_t k = s->conIdx[j];
    const double u = mult[nBc + j];
    L -= u * residual(s, k);
    if (withGrad == 0) continue;
    const double* a = k >= s->nLinear ? s->nlcJac2 + static_cast<int64_t>(k - s->nLinear) * n : s->conWork4;
    // residual leaves its work in conWork4 too, so the row is loaded after that call and before
    // the loop reads it through a.
    if (k < s->nLinear) s->cbConRow(s, k, s->conWork4);
    for (int32_t i = 0; i < n; ++i) lg[i] -= u * a[i];
  }
  s->lagVal = L;
  if (withGrad != 0) {
    double big = 0.0;
    for (int32_t i = 0; i < n; ++i) big = std::fmax(big, std::fabs(lg[i]));
    s->lagGradMax = big;
  }
}

// Collects the multipliers below -threshold, most negative first, and returns how many there are.
// conIdx2 names each candidate: a bound by its variable, general constraint k as n + k, so with n
// = 4 a value of 6 means constraint 2.
int32_t znlpdropcand(NlpState* s, int32_t useSec, double threshold) {
  const int32_t n = s->n, nBc = s->activeCount2, nAct = s->activeCount1;
  const int32_t nFree = n - nBc;
  double* mult = useSec != 0 ? s->lagMultSec : s->conWork2;
  int32_t* refs = s->conIdx2;
  double* vals = s->pointWork1;
  int32_t count = 0;
  for (int32_t k = 0; k < nBc; ++k) {
    const int32_t v = s->activeIdx[nFree + k];
    // Status 2 keeps a bound off the list. The negated comparison also skips missing multipliers,
    // because a NaN is never below the threshold.
    if (s->boundStatus[v] == 2 || !(mult[k] < -threshold)) continue;
    refs[count] = v;
    vals[count++] = mult[k];
  }
  for (int32_t j = 0; j < nAct; ++j) {
    const int32_t k = s->conIdx[j];
    // Equalities, linear or nonlinear, are never released.
    if (k < s->nLinearEq || (k >= s->nLinear && k - s->nLinear < s->nNonlinearEq)) continue;
    if (!(mult[nBc + j] < -threshold)) continue;
    refs[count] = n + k;
    vals[count++] = mult[nBc + j];
  }
  // Shell sort, ascending, moving refs along with vals. Five candidates use gaps 2 and 1; with
  // none or one, the loop doesn't run.
  for (int32_t h = count / 2; h >= 1; h /= 2) {
    for (int32_t i = h; i < count; ++i) {
      const double v = vals[i];
      const int32_t r = refs[i];
      int32_t j = i;
      while (j >= h && vals[j - h] > v) {
        vals[j] = vals[j - h];
        refs[j] = refs[j - h];
        j -= h;
      }
      vals[j] = v;
      refs[j] = r;
    }
  }
  // The sorted values replace the front of conWork2 even when lagMultSec was the source, so work
  // needing multipliers by position must come first.
  std::memcpy(s->conWork2, vals, sizeof(double) * static_cast<size_t>(count));
  return count;
}

// Writes Q'g over the free variables: the first nNull elements are the null-space part that
// znlpdropdir expects, the rest belong to the active constraints.
void znlpqtgrad(NlpState* s, double* out) {
  const int32_t n = s->n;
  const int32_t nFree = n - s->activeCount2;
  if (s->hasLinear == 0 || identityQ(s)) {
    if (s->hasLinear == 0 && s->hasBounds == 0) {
      std::memcpy(out, s->grad, sizeof(double) * static_cast<size_t>(n));
      return;
    }
    for (int32_t k = 0; k < nFree; ++k) out[k] = s->grad[s->activeIdx[k]];
    return;
  }
  const double* Q = s->conWork5;
  for (int32_t c = 0; c < nFree; ++c) out[c] = 0.0;
  for (int32_t i = 0; i < nFree; ++i) {
    const double gi = s->grad[s->activeIdx[i]];
    const double* row = Q + static_cast<int64_t>(i) * n;
    // Adding row by row walks Q in storage order, its rows being n apart.
    for (int32_t c = 0; c < nFree; ++c) out[c] += row[c] * gi;
  }
}

// Builds v = -Z(Z'g) from the leading elements of qtv, leaving variables at active bounds at zero.
// Returns 1 if the ratio test reports a positive code or maxStep is negligible, otherwise 0.
int32_t znlpdropdir(NlpState* s, const double* qtv, int32_t* blocking, int32_t* list) {
  const int32_t n = s->n;
  const int32_t nFree = n - s->activeCount2;
  const int32_t nNull = nFree - s->activeCount1;
  double* v = s->pointWork1;
  for (int32_t i = 0; i < n; ++i) v[i] = 0.0;
  if (identityQ(s)) {
    for (int32_t k = 0; k < nNull; ++k) v[s->activeIdx[k]] = -qtv[k];
  } else {
    const double* Q = s->conWork5;
    for (int32_t i = 0; i < nFree; ++i) {
      const double* row = Q + static_cast<int64_t>(i) * n;
      double sum = 0.0;
      for (int32_t k = 0; k < nNull; ++k) sum += row[k] * qtv[k];
      v[s->activeIdx[i]] = -sum;
    }
  }
  const double norm = znorm2(n, 1, v);
  // Only long directions are scaled: length 20 becomes 1, while length 5 stays as it is.
  if (norm > 10.0) {
    for (int32_t i = 0; i < n; ++i) v[i] /= norm;
  }
  *blocking = -1;
  const int32_t rc = znlpratiotest(s, 0, 0, s->x, v, blocking, list);
  return rc > 0 || s->maxStep <= kTiny ? 1 : 0;
}
