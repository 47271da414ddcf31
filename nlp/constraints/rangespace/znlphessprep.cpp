/*
 * Keeps the set of active bounds and rows in step with the current point and gradient. A rebuild
 * re-enters the old set in an order that favours fixed variables and equation rows, fills the work
 * vectors once, then offers whatever was left out. After a step, constraints met at x are added;
 * separately, constraints with wrong-sign multipliers are released. Candidates found dependent are
 * parked, and they are offered again after a release. All paths share the counts, conIdx,
 * activeIdx and boundStatus in NlpState, so the counts must agree with the lists between calls.
 */
#include <cmath>
#include <vector>

#include "host/hksupervisor.h"
#include "nlp/calls/nlpabort.h"
#include "nlp/constraints/rangespace/rangerows.h"
#include "nlp/constraints/rangespace/rangespace.h"
#include "nlp/constraints/rangespace/znlpactfact2.h"
#include "nlp/constraints/znlpconviol.h"
#include "nlp/hessian/nlphessian.h"
#include "nlp/nlpstate.h"

namespace {

// A bound at plus or minus this value counts as absent, hence the strict comparisons against it.
constexpr double kBig = 1.7976931348623157e308;

// A finite par4 is used but never below 1e-12; otherwise the tolerance grows with the dimension,
// so n = 100 gives 1e-7.
double releaseTol(const NlpState* s) {
  if (std::isfinite(s->par4)) return std::fmax(1e-12, s->par4);
  return std::sqrt(static_cast<double>(s->n)) * 1e-8;
}

// The most negative multiplier among the constraints that may leave: held
// bounds that are not fixed, accepted inequality rows. kind 0 for a row (at
// position *which of conIdx), else the bound's flag (variable *which); 2
// when nothing qualifies.
int32_t mostNegative(NlpState* s, double* min, int32_t* which) {
  const int32_t n = s->n, nBc = s->activeCount2, m = n - nBc, k = s->activeCount1;
  *min = 0.0;
  int32_t kind = 2;
  // Without accepted rows the multiplier of a held bound is its gradient entry times the flag. At
  // a lower bound (flag 1) with gradient -3 it is -3: moving up off the bound lowers the
  // objective.
  if (k == 0) {
    for (int32_t q = m; q < n; ++q) {
      const int32_t j = s->activeIdx[q];
      const int32_t f = s->boundStatus[j];
      if (f == 0 || f == 2) continue;
      const double v = f * s->grad[j];
      if (v < *min) {
        *min = v;
        kind = f;
        *which = j;
      }
    }
    return kind;
  }
  // The multipliers come with the held bounds first, in activeIdx order from position m, and the
  // accepted rows after them from nBc on.
  double* mult = s->conWork2;
  znlpactfact2(s, 0, s->grad, mult);
  for (int32_t q = 0; q < nBc; ++q) {
    const int32_t j = s->activeIdx[m + q];
    const int32_t f = s->boundStatus[j];
    if (f == 2 || f == 0) continue;
    if (mult[q] < *min) {
      *min = mult[q];
      kind = f;
      *which = j;
    }
  }
  for (int32_t i = 0; i < k; ++i) {
    // Equation rows stay active whatever the sign of their multiplier.
    if (s->conIdx[i] < s->nLinearEq) continue;
    if (mult[nBc + i] < *min) {
      *min = mult[nBc + i];
      kind = 0;
      *which = i;
    }
  }
  return kind;
}

// Releases wrong-sign constraints while parked ones come back after each
// release. 1 when fewer constraints are active afterwards.
int32_t releasePhase(NlpState* s, double alpha, double* factor) {
  const int32_t total0 = s->activeCount1 + s->activeCount2;
  const double tol = releaseTol(s);
  // Another round runs only if a parked constraint was accepted after the release, because that
  // changes the multipliers. With nothing parked, one call releases at most one constraint.
  for (;;) {
    s->nReleased = 0;
    if (s->activeCount1 + s->activeCount2 == 0) break;
    double min = 0.0;
    int32_t which = -1;
    const int32_t kind = mostNegative(s, &min, &which);
    if (kind == 2 || min >= -tol) break;
    znlpcholsing(s, kind, which, alpha, factor);
    if (s->nDepCon + s->nDepBc == 0) break;
    if (znlpactretry(s, factor) == 0) break;
  }
  const int32_t total = s->activeCount1 + s->activeCount2;
  // Only the net drop counts: a release whose place is taken by a parked constraint is no gain.
  // The status is then flipped below zero, 0 becoming -1 and 2 becoming -3.
  if (total < total0) {
    s->nReleased = total0 - total;
    s->techStatus = -s->techStatus - 1;
    return 1;
  }
  return 0;
}

// Parked rows follow the accepted ones in conIdx, so the search covers both and a parked row is
// not offered twice.
bool listed(const NlpState* s, int32_t row) {
  const int32_t end = s->activeCount1 + s->nDepCon;
  for (int32_t i = 0; i < end; ++i) {
    if (s->conIdx[i] == row) return true;
  }
  return false;
}

}  // namespace

int32_t znlpactretry(NlpState* s, double* factor) {
  if (s->nDepCon + s->nDepBc == 0) return 0;
  int32_t accepted = 0;
  if (s->nDepBc > 0) {
    const int32_t n = s->n, m = n - s->activeCount2;
    for (int32_t j = 0; j < n; ++j) {
      // A nonzero flag on a variable still among the free positions marks a parked bound. The
      // starting m stays usable although accepted bounds shrink the free part, since each j is
      // visited once.
      if (s->boundStatus[j] == 0 || rangeFind(s, 0, m, j) < 0) continue;
      const int32_t rc = znlpdensefact(s, 0, s->boundStatus[j], j, 0.0, factor);
      // A bound that fails again is counted again by znlpdensefact, so the decrement is right in
      // both cases: with 3 parked, a failure goes 4 then 3, an acceptance 3 then 2.
      --s->nDepBc;
      if (rc == 0) accepted = 1;
    }
  }
  if (s->nDepCon > 0) {
    int32_t pos = s->activeCount1;
    const int32_t count = s->nDepCon;
    int32_t* list = s->conIdx;
    for (int32_t t = 0; t < count; ++t, ++pos) {
      const int32_t rc = znlpdensefact(s, 0, 0, list[pos], 0.0, factor);
      // A row that fails again was appended once more at the end of the list; lowering the count
      // drops that copy and keeps the original in place.
      --s->nDepCon;
      if (rc != 0) continue;
      // The accepted row entered before the parked ones; its old copy now
      // stands one place after the position examined.
      const int32_t end = s->activeCount1 + s->nDepCon;
      // With 4 accepted and 7, 9 parked, accepting 7 gives 4, 7, 7, 9. Closing the gap gives 4, 7,
      // 9, and the next position holds 9.
      for (int32_t i = pos + 1; i < end; ++i) list[i] = list[i + 1];
      accepted = 1;
    }
  }
  return accepted;
}

int32_t znlphessredo(NlpState* s, double alpha, double* factor) { return releasePhase(s, alpha, factor); }

int32_t znlphessupd(NlpState* s, double alpha, double* factor) {
  if (s->hasBounds == 0 && s->hasLinear == 0) return 0;
  const double tol = znlpfeastol(s, s->relaxCount);
  // The first accepted constraint takes the step share into the work vectors, and later ones must
  // pass 0 or it would be taken twice. A parked one leaves it pending.
  double a = alpha;
  int32_t count = 0;
  const int32_t bc0 = s->activeCount2, act0 = s->activeCount1;
  if (s->hasBounds != 0) {
    for (int32_t j = 0; j < s->n; ++j) {
      if (s->boundStatus[j] != 0) continue;
      const double x = s->x[j], l = s->lowerBound[j], u = s->upperBound[j];
      int32_t kind = 0;
      // The tolerance scales with the bound: l = 99 and tol = 1e-8 allow a distance of 1e-6. If
      // both bounds are that near, the upper one wins.
      if (l > -kBig && std::fabs(x - l) <= (std::fabs(l) + 1.0) * tol) kind = 1;
      if (u < kBig && std::fabs(u - x) <= (1.0 + std::fabs(u)) * tol) kind = -1;
      if (kind == 0) continue;
      s->boundStatus[j] = kind;
      if (znlpdensefact(s, 0, kind, j, a, factor) == 0) {
        a = 0.0;
        ++count;
      }
    }
  }
  if (s->hasLinear != 0) {
    double* row = s->conWork4;
    for (int32_t i = 0; i < s->nLinear; ++i) {
      if (listed(s, i)) continue;
      s->cbConRow(s, i, row);
      double r = 0.0;
      for (int32_t l = 0; l < s->n; ++l) r += row[l] * s->x[l];
      const double b = s->linRhs[i];
      r -= b;
      if (std::fabs(r) <= std::fmax(tol, (1.0 + std::fabs(b)) * tol)) {
        if (znlpdensefact(s, 0, 0, i, a, factor) == 0) {
          a = 0.0;
          ++count;
        }
      }
    }
  }
  const int32_t grown = std::max(0, s->activeCount2 - bc0) + std::max(0, s->activeCount1 - act0);
  s->techStatus = grown;
  // Each accepted candidate must have raised one of the two counts by exactly one; otherwise lists
  // and counts have parted and the run stops.
  if (count != grown) znlpabort(HK_END_INTERNAL);
  return count > 0 ? 1 : 0;
}

int32_t znlphessprep(NlpState* s, int32_t release, int32_t wantMultipliers, double* factor) {
  if (s->hasNonlinear == 0 && s->hasLinear == 0 && s->hasBounds == 0) return 0;
  const int32_t n = s->n;
  s->rangeFactor = factor;
  for (int32_t i = 0; i < n; ++i) s->gradStart[i] = s->grad[i];
  const int32_t act0 = s->activeCount1, bc0 = s->activeCount2;
  s->nDepCon = 0;
  s->nDepBc = 0;
  s->activeCount1 = 0;
  // The flags before the rebuild, in an array of their own.
  std::vector<int32_t> oldFlags(s->boundStatus, s->boundStatus + n);
  int32_t count = 0;
  if (bc0 != 0) {
    for (int32_t j = 0; j < n; ++j) {
      if (s->boundStatus[j] == 2) {
        ++count;
      } else {
        s->boundStatus[j] = 0;
      }
    }
    // Room is kept for the equation rows: with n = 5, two equations and one fixed variable, only
    // two more bounds are held here. The others are offered further down.
    for (int32_t j = 0; j < n && s->nLinearEq + count < n; ++j) {
      if (oldFlags[j] != 0 && s->boundStatus[j] == 0) {
        s->boundStatus[j] = oldFlags[j];
        ++count;
      }
    }
  } else {
    // No held variable: a flag left by a parked bound goes with the count
    // of parked bounds.
    for (int32_t j = 0; j < n; ++j) s->boundStatus[j] = 0;
  }
  s->activeCount2 = count;
  znlphessorder(s, factor != nullptr ? 1 : 0);
  int32_t* pending = s->conIdx2;
  // The old list is copied first because rows entering from position 0 overwrite conIdx.
  for (int32_t i = 0; i < act0; ++i) pending[i] = s->conIdx[i];
  for (int32_t i = 0; i < act0; ++i) {
    if (pending[i] < s->nLinearEq) znlprangeaddrow(s, pending[i], factor);
  }
  // The work vectors, once: d = L^-1 g_F, y = -(I - Q'Q) d.
  const int32_t m = n - s->activeCount2, k = s->activeCount1;
  // This must stand between the equation rows, which enter without touching the vectors, and the
  // later znlpdensefact calls, which update them incrementally.
  double* d = s->freeWork;
  double* cf = d + n;
  double* y = d + 2 * n;
  for (int32_t i = 0; i < m; ++i) d[i] = s->grad[s->activeIdx[i]];
  rangeTransform(s, factor, d, m);
  for (int32_t i = 0; i < m; ++i) y[i] = -d[i];
  RangeRows rows(s);
  for (int32_t i = 0; i < k; ++i) {
    const double* q = rows.read(i, s->rowScratch);
    double c = 0.0;
    for (int32_t l = 0; l < m; ++l) c += q[l] * d[l];
    cf[i] = c;
    for (int32_t l = 0; l < m; ++l) y[l] += c * q[l];
  }
  if (factor != nullptr && s->hessKind == HESS_SPARSE && s->hasBounds != 0) {
    double* g = d + 3 * n;
    const double* val = s->hessStore;
    const int32_t* idx = s->hessIdx;
    for (int32_t i = 0; i < n; ++i) g[i] = 0.0;
    for (int32_t q = m; q < n; ++q) {
      const int32_t v = s->activeIdx[q];
      double t = 0.0;
      for (int32_t e = idx[v]; e < idx[v + 1]; ++e) {
        // A negative spPos marks a held variable; free ones contribute nothing to this block.
        if (s->spPos[idx[e]] < 0) t += val[e] * s->x[idx[e]];
      }
      g[v] = val[v] * s->x[v] + 2.0 * t + (s->quaLinear != 0 ? s->nlcWork1[v] : 0.0);
    }
  }
  if (s->activeCount2 < bc0) {
    for (int32_t j = 0; j < n; ++j) {
      // Alpha is 0 here and below because the vectors were just computed and no step is pending.
      if (oldFlags[j] != 0 && s->boundStatus[j] == 0) znlpdensefact(s, 0, oldFlags[j], j, 0.0, factor);
    }
  }
  if (s->activeCount1 < act0) {
    for (int32_t i = 0; i < act0; ++i) {
      if (pending[i] >= s->nLinearEq) znlpdensefact(s, 0, 0, pending[i], 0.0, factor);
    }
  }
  if (s->activeCount1 + s->activeCount2 == 0) {
    s->nReleased = 0;
  } else if (release != 0) {
    releasePhase(s, 0.0, factor);
  }
  // Computed last, since the offers and the release above may have changed the active set.
  if (wantMultipliers != 0 && s->activeCount1 > 0) znlpactfact2(s, 0, s->grad, s->conWork2);
  return 0;
}
