/*
 * Looks for a point that satisfies the bounds and linear rows, starting from the current x. The
 * point is first tested as it is, then after placing it on its bounds, then after a projection
 * onto the equations and fixed variables followed by a scan that repairs one violated constraint
 * at a time. Repairs move x along directions that keep the accepted rows, and constraints met on
 * the way become active. When an attempt fails, relaxCount is raised and the projection starts
 * over. The factor passed on is null throughout, and failure puts the saved x back.
 */
#include <cmath>

#include "host/hksupervisor.h"
#include "nlp/calls/nlpabort.h"
#include "nlp/constraints/rangespace/rangerows.h"
#include "nlp/constraints/rangespace/rangespace.h"
#include "nlp/constraints/rangespace/znlpactfact2.h"
#include "nlp/constraints/znlpconviol.h"
#include "nlp/constraints/znlpreduced.h"
#include "nlp/nlpstate.h"

namespace {

constexpr double kBig = 1.7976931348623157e308;
constexpr double kTiny = 2.2250738585072014e-308;
// Step lengths at or below this count as no step at all.
constexpr double kStepTiny = 2.2250738585072014e-307;

// With tol = 1e-6 and b = 9 a row may miss its right-hand side by 1e-5.
double rowTol(double tol, double b) { return std::fmax(tol, tol * (1.0 + std::fabs(b))); }

// a'x for row i, the row left in conWork4.
double rowDot(NlpState* s, int32_t i, const double* v) {
  double* a = s->conWork4;
  s->cbConRow(s, i, a);
  double r = 0.0;
  for (int32_t l = 0; l < s->n; ++l) r += a[l] * v[l];
  return r;
}

// Relies on znlpsecorder having saved x in pointWork3 before anything moved it.
void restore(NlpState* s) {
  for (int32_t i = 0; i < s->n; ++i) s->x[i] = s->pointWork3[i];
}

// Counts parked rows as well, whereas rowAccepted below stops at the accepted ones. The ratio test
// needs the narrower form, because the search direction is not made orthogonal to a parked row.
bool rowListed(const NlpState* s, int32_t row) {
  const int32_t end = s->activeCount1 + s->nDepCon;
  for (int32_t i = 0; i < end; ++i) {
    if (s->conIdx[i] == row) return true;
  }
  return false;
}

bool rowAccepted(const NlpState* s, int32_t row) {
  for (int32_t i = 0; i < s->activeCount1; ++i) {
    if (s->conIdx[i] == row) return true;
  }
  return false;
}

// The bounds and equation rows at the strict tolerance min(0.001, par3).
bool projectionHolds(NlpState* s) {
  // The comparisons are negated so that a NaN in x counts as a failure.
  const double t = std::fmin(0.001, s->par3);
  bool ok = true;
  if (s->hasBounds != 0) {
    for (int32_t j = 0; j < s->n; ++j) {
      const double x = s->x[j], l = s->lowerBound[j], u = s->upperBound[j];
      switch (s->boundStatus[j]) {
        case 2:
          // There is no added 1 here, so a variable fixed at 0 must be exactly 0. The projection
          // meets this by copying the bound into x.
          if (!(std::fabs(x - l) <= t * std::fabs(l))) ok = false;
          break;
        case 1:
          if (!(x - l >= -t * (std::fabs(l) + 1.0))) ok = false;
          break;
        case -1:
          if (!(u - x >= -t * (std::fabs(u) + 1.0))) ok = false;
          break;
        default:
          break;
      }
    }
  }
  for (int32_t i = 0; i < s->nLinearEq; ++i) {
    const double b = s->linRhs[i];
    if (!(std::fabs(rowDot(s, i, s->x) - b) <= rowTol(t, b))) ok = false;
  }
  return ok;
}

}  // namespace

int32_t znlpfeasproj(NlpState* s) {
  const int32_t n = s->n;
  const double tol = znlpfeastol(s, s->relaxCount);
  int32_t* pending = s->conIdx2;
  int32_t nPending = 0;
  // All equation rows are candidates, and of the bounds only the fixed ones keep their flag. The
  // active set is built anew from these.
  for (int32_t i = 0; i < s->nLinearEq; ++i) pending[nPending++] = i;
  int32_t nFixed = 0;
  for (int32_t j = 0; j < n; ++j) {
    if (s->boundStatus[j] == 2) {
      ++nFixed;
    } else {
      s->boundStatus[j] = 0;
    }
  }
  // With neither equations nor fixed variables there would be nothing to project onto.
  if (s->nLinearEq == 0 && nFixed == 0) {
    // The first violated constraint alone: a bound, else an inequality row.
    bool found = false;
    for (int32_t j = 0; j < n && !found && s->hasBounds != 0; ++j) {
      const double x = s->x[j], l = s->lowerBound[j], u = s->upperBound[j];
      if (l > -kBig && l - x > (std::fabs(l) + 1.0) * tol) {
        s->boundStatus[j] = 1;
        found = true;
      } else if (u < kBig && x - u > (std::fabs(u) + 1.0) * tol) {
        s->boundStatus[j] = -1;
        found = true;
      }
    }
    for (int32_t i = s->nLinearEq; i < s->nLinear && !found; ++i) {
      const double b = s->linRhs[i];
      // Inequality rows read a'x >= b, so only a negative residual is a violation.
      if (rowDot(s, i, s->x) - b < -rowTol(tol, b)) {
        pending[nPending++] = i;
        found = true;
      }
    }
    // The caller must come with a violated constraint in this case; finding none ends the run.
    if (!found) znlpabort(HK_END_INTERNAL);
  }
  s->nActiveNlc = 0;
  s->activeCount1 = 0;
  s->nDepCon = 0;
  s->nDepBc = 0;
  int32_t held = 0;
  for (int32_t j = 0; j < n; ++j) {
    if (s->boundStatus[j] != 0) ++held;
  }
  s->activeCount2 = held;
  int32_t at = 0;
  // Free variables come first and held ones last, each in rising order: n = 4 with variable 1 held
  // gives 0, 2, 3, 1.
  for (int32_t j = 0; j < n; ++j)
    if (s->boundStatus[j] == 0) s->activeIdx[at++] = j;
  for (int32_t j = 0; j < n; ++j)
    if (s->boundStatus[j] != 0) s->activeIdx[at++] = j;
  // The work vectors carry no gradient here.
  for (int64_t i = 0; i < 3 * int64_t{n}; ++i) s->freeWork[i] = 0.0;
  const int32_t m = n - held;
  const auto heldValue = [s](int32_t j) {
    return s->boundStatus[j] == -1 ? s->upperBound[j] : s->lowerBound[j];
  };
  if (m > 0 && nPending > 0) {
    for (int32_t i = 0; i < nPending; ++i) znlprangeaddrow(s, pending[i], nullptr);
    // Dependent rows were parked, so k can be smaller than the number of candidates.
    const int32_t k = s->activeCount1;
    // Right-hand sides over the free variables, the held ones at their
    // bounds (where the last step puts them).
    double* z = s->solveWork;
    for (int32_t r = 0; r < k; ++r) {
      const int32_t row = s->conIdx[r];
      double c = s->linRhs[row];
      if (held > 0) {
        const double* a = s->conWork4;
        s->cbConRow(s, row, s->conWork4);
        // For the row 2 x0 + 3 x1 = 12 with x1 held at 2, the free part must reach 12 - 6 = 6.
        for (int32_t q = m; q < n; ++q) c -= a[s->activeIdx[q]] * heldValue(s->activeIdx[q]);
      }
      z[r] = c;
    }
    // R'z = c.
    const double* R = s->rFactor;
    // Forward substitution on the packed upper triangle, where column r starts at r(r + 1)/2, so
    // column 2 starts at entry 3.
    for (int64_t r = 0; r < k; ++r) {
      const double* col = R + r * (r + 1) / 2;
      double sum = z[r];
      for (int64_t i = 0; i < r; ++i) sum -= col[i] * z[i];
      if (!(std::fabs(col[r]) > kTiny)) znlpabort(HK_END_INTERNAL);
      z[r] = sum / col[r];
    }
    RangeRows rows(s);
    // The combination of the orthonormal rows q_r with weights z_r solves the rows with the
    // smallest norm over the free variables.
    double* p = s->direction;
    for (int32_t i = 0; i < m; ++i) p[i] = 0.0;
    for (int32_t r = 0; r < k; ++r) {
      const double* q = rows.read(r, s->rowScratch);
      for (int32_t i = 0; i < m; ++i) p[i] += z[r] * q[i];
    }
    // With freedom left, x moves to the nearest point on the rows. For x + y = 2 from (3, 1): q is
    // (0.707, 0.707), p is (1, 1), u is -1.414, and the result is (2, 0). If m equals k the rows
    // leave one point, p itself.
    if (m != k) {
      // u_r = q_r . (p - x_F), then x_F + sum u_r q_r.
      for (int32_t r = 0; r < k; ++r) {
        const double* q = rows.read(r, s->rowScratch);
        double u = 0.0;
        for (int32_t i = 0; i < m; ++i) u += q[i] * (p[i] - s->x[s->activeIdx[i]]);
        z[r] = u;
      }
      for (int32_t r = 0; r < k; ++r) {
        const double* q = rows.read(r, s->rowScratch);
        for (int32_t i = 0; i < m; ++i) s->x[s->activeIdx[i]] += z[r] * q[i];
      }
    } else {
      for (int32_t i = 0; i < m; ++i) s->x[s->activeIdx[i]] = p[i];
    }
  }
  // The right-hand sides above were formed with these values, so the rows hold only once the held
  // variables are set.
  for (int32_t q = m; q < n; ++q) {
    const int32_t j = s->activeIdx[q];
    s->x[j] = heldValue(j);
  }
  return 0;
}

// The code names the violated constraint: below n a lower bound, below 2n an upper bound, then
// rows. With n = 5, 3 is the lower bound of variable 3, 7 the upper bound of variable 2 and 11 is
// row 1. Returns 0 once it is satisfied, -2 if no active constraint can be dropped, -3 after too
// many removals. The fields grad and direction are overwritten.
int32_t znlpfeasrepair(NlpState* s, int32_t code) {
  const int32_t n = s->n;
  const double tol = znlpfeastol(s, s->relaxCount);
  const int32_t limit = 5 * (n + s->nLinear);
  s->techStatus = 0;
  const bool isRow = code >= 2 * n;
  const int32_t row = isRow ? code - 2 * n : -1;
  const int32_t var = isRow ? -1 : (code < n ? code : code - n);
  const bool lowerCode = !isRow && code < n;
  double* g = s->grad;
  double* d = s->direction;
  int32_t removals = 0;
  for (;;) {
    // The outward normal g and the inward direction projected away from
    // the accepted rows.
    if (isRow) {
      s->cbConRow(s, row, s->conWork4);
      for (int32_t l = 0; l < n; ++l) g[l] = -s->conWork4[l];
    } else {
      for (int32_t l = 0; l < n; ++l) g[l] = 0.0;
      g[var] = lowerCode ? -1.0 : 1.0;
    }
    const int32_t m = n - s->activeCount2, k = s->activeCount1;
    double* t = s->solveWork;
    // Starting from the inward normal over the free variables, the parts along the accepted rows
    // are subtracted. Those rows keep their values along d, and held variables do not move.
    for (int32_t i = 0; i < m; ++i) t[i] = -g[s->activeIdx[i]];
    {
      RangeRows rows(s);
      double* c = s->conWork3;
      for (int32_t r = 0; r < k; ++r) {
        const double* q = rows.read(r, s->rowScratch);
        double v = 0.0;
        for (int32_t i = 0; i < m; ++i) v += q[i] * t[i];
        c[r] = v;
      }
      for (int32_t i = 0; i < m; ++i) d[s->activeIdx[i]] = t[i];
      for (int32_t r = 0; r < k; ++r) {
        const double* q = rows.read(r, s->rowScratch);
        for (int32_t i = 0; i < m; ++i) d[s->activeIdx[i]] -= c[r] * q[i];
      }
      for (int32_t q = m; q < n; ++q) d[s->activeIdx[q]] = 0.0;
    }
    bool moves = false;
    double dMax = 0.0, dd = 0.0, vv = 0.0;
    for (int32_t j = 0; j < n; ++j) {
      const double x = s->x[j];
      if (std::fabs(d[j]) <= 1.110223024625157e-16 * std::fmax(1.0, std::fabs(x))) d[j] = 0.0;
      // Tests whether adding d would change x in floating point: at x = 1e20 an entry of 1 is lost
      // and does not count as movement.
      if (std::fabs(x) + std::fabs(d[j]) > std::fabs(x)) moves = true;
      dMax = std::fmax(dMax, std::fabs(d[j]));
      dd += d[j] * d[j];
      vv += g[j] * g[j];
    }
    // A normal that lies in the span of the accepted rows (to the tolerance
    // of the dependence test) leaves only rounding in d: no direction.
    if (dd <= s->par5 * vv) moves = false;
    if (moves) {
      // The step is limited by the constraints met on the way and by the
      // one that satisfies the violated constraint, not by the length of d:
      // a unit cap would stop a repair short of a constraint further away
      // than |d| with nothing made active, and report no progress.
      s->maxStep = 1.0;
      double alpha = kBig;
      const double td = std::fmax(2.2250738585072014e-305, 1e-8 * dMax);
      // The ratio test over the constraints that the scan visits before
      // the violated one.
      const int32_t lastVar = isRow ? n - 1 : var;
      for (int32_t i = 0; i < m && alpha > 0.0; ++i) {
        const int32_t j = s->activeIdx[i];
        if (j > lastVar || !(std::fabs(d[j]) > td)) continue;
        const double bound = d[j] < 0.0 ? s->lowerBound[j] : s->upperBound[j];
        if (!(std::fabs(bound) < kBig)) continue;
        const double dist = d[j] < 0.0 ? s->x[j] - bound : bound - s->x[j];
        // A free variable already at the bound it is heading for stops the step entirely.
        if (dist <= tol * (std::fabs(bound) + 1.0)) {
          alpha = 0.0;
        } else {
          // From x = 1 towards an upper bound of 4 with d = 2 the step may be 1.5.
          alpha = std::fmin(alpha, dist / std::fabs(d[j]));
        }
      }
      if (isRow) {
        for (int32_t i = s->nLinearEq; i <= row && alpha > 0.0; ++i) {
          if (rowAccepted(s, i)) continue;
          const double ad = rowDot(s, i, d);
          if (!(ad < -td)) continue;
          double ax = 0.0;
          // The preceding rowDot left row i in conWork4, so it need not be fetched again.
          for (int32_t l = 0; l < n; ++l) ax += s->conWork4[l] * s->x[l];
          const double b = s->linRhs[i], slack = ax - b;
          if (slack <= rowTol(tol, b)) {
            alpha = 0.0;
          } else {
            // A slack of 6 shrinking at rate 2 allows a step of 3.
            alpha = std::fmin(alpha, slack / -ad);
          }
        }
      }
      s->stepSize = alpha;
      if (alpha > kStepTiny) {
        // The step that brings the violated constraint exactly to its limit: a lower bound of 5
        // from x = 2 with d = 1 gives 3. It stays 0 when d does not lead towards the limit, and
        // the code then goes on to drop a constraint.
        double tau = 0.0;
        if (isRow) {
          const double ad = rowDot(s, row, d);
          const double ax = rowDot(s, row, s->x);
          if (ad > kTiny) tau = (s->linRhs[row] - ax) / ad;
        } else if (lowerCode) {
          if (d[var] > kTiny) tau = (s->lowerBound[var] - s->x[var]) / d[var];
        } else if (d[var] < -kTiny) {
          tau = (s->upperBound[var] - s->x[var]) / d[var];
        }
        if (tau < alpha) {
          alpha = tau;
          s->stepSize = tau;
        }
        if (tau > kStepTiny) {
          for (int32_t j = 0; j < n; ++j) s->x[j] += alpha * d[j];
          s->techStatus = 0;
          // Adds whatever the new x touches and leaves the number added in techStatus, which is
          // read just below.
          znlphessupd(s, alpha, nullptr);
          const bool active = isRow ? rowListed(s, row) : s->boundStatus[var] != 0;
          if (active) return 0;
          // An accepted constraint has already used up the step share, so a further one must enter
          // with 0.
          const double a = s->techStatus != 0 ? 0.0 : alpha;
          bool violated = false;
          if (isRow) {
            const double b = s->linRhs[row], r = rowDot(s, row, s->x) - b, rt = rowTol(tol, b);
            if (std::fabs(r) <= rt) {
              znlpdensefact(s, 0, 0, row, a, nullptr);
              return 0;
            }
            violated = r < -rt;
          } else {
            const double x = s->x[var], l = s->lowerBound[var], u = s->upperBound[var];
            const double tl = tol * (std::fabs(l) + 1.0), tu = tol * (std::fabs(u) + 1.0);
            if (l > -kBig && std::fabs(x - l) <= tl) {
              znlpdensefact(s, 0, 1, var, a, nullptr);
              return 0;
            }
            if (l > -kBig && x - l < -tl) {
              violated = true;
            } else if (u < kBig && std::fabs(u - x) <= tu) {
              znlpdensefact(s, 0, -1, var, a, nullptr);
              return 0;
            } else if (u < kBig && u - x < -tu) {
              violated = true;
            }
          }
          // Satisfied with room to spare: the repair is done without making the constraint active.
          if (!violated) return 0;
          // A new direction is worth trying only if the active set grew and still leaves a free
          // dimension; otherwise something has to be dropped.
          if (s->techStatus != 0 && s->activeCount1 != n - s->activeCount2) continue;
        }
      }
    }
    // No progress with this active set: drop the constraint whose
    // multiplier is the most negative.
    const int32_t nBc = s->activeCount2, mm = n - nBc, kk = s->activeCount1;
    if (kk + nBc == 0) return -2;
    double* mult = s->conWork2;
    // The outward normal g takes the place of the gradient, so a negative multiplier marks an
    // active constraint that blocks the way inward.
    znlpactfact2(s, 0, g, mult);
    double min = 0.0, big = 0.0;
    int32_t kind = 2, which = -1;
    for (int32_t q = 0; q < nBc; ++q) {
      const int32_t j = s->activeIdx[mm + q];
      if (s->boundStatus[j] == 2) continue;
      big = std::fmax(big, std::fabs(mult[q]));
      // The first candidate is taken whatever its sign; the test after both loops decides whether
      // it is negative enough.
      if (kind == 2 || mult[q] < min) {
        min = mult[q];
        kind = s->boundStatus[j];
        which = j;
      }
    }
    for (int32_t i = 0; i < kk; ++i) {
      if (s->conIdx[i] < s->nLinearEq) continue;
      big = std::fmax(big, std::fabs(mult[nBc + i]));
      if (kind == 2 || mult[nBc + i] < min) {
        min = mult[nBc + i];
        kind = 0;
        which = i;
      }
    }
    // The threshold grows with the largest multiplier, so rounding in large values is not taken
    // for a sign: 1000 gives about -1.1e-10.
    if (kind == 2 || min >= -1.110223024625157e-13 * std::fmax(1.0, big)) return -2;
    if (znlpcholsing(s, kind, which, 0.0, nullptr) == 0 && s->nDepCon + s->nDepBc != 0) znlpactretry(s, nullptr);
    if (++removals >= limit) return -3;
  }
}

// Bounds go first, then rows, each in index order. The ratio test in znlpfeasrepair depends on
// this order, since it guards only constraints visited earlier, so both must change together.
int32_t znlpfeasscan(NlpState* s) {
  const int32_t n = s->n;
  const double tol = znlpfeastol(s, s->relaxCount);
  if (s->hasBounds != 0) {
    for (int32_t j = 0; j < n; ++j) {
      // The flag is read afresh for each variable, because an earlier repair may have activated
      // its bound.
      if (s->boundStatus[j] != 0) continue;
      const double l = s->lowerBound[j], u = s->upperBound[j];
      if (l > -kBig) {
        const double tl = tol * (std::fabs(l) + 1.0);
        if (std::fabs(s->x[j] - l) <= tl) {
          znlpdensefact(s, 0, 1, j, 0.0, nullptr);
          continue;
        }
        if (s->x[j] - l < -tl) {
          if (znlpfeasrepair(s, j) != 0) return -2;
          continue;
        }
      }
      if (u < kBig) {
        const double tu = tol * (std::fabs(u) + 1.0);
        if (std::fabs(u - s->x[j]) <= tu) {
          znlpdensefact(s, 0, -1, j, 0.0, nullptr);
        } else if (u - s->x[j] < -tu) {
          if (znlpfeasrepair(s, n + j) != 0) return -2;
        }
      }
    }
  }
  if (s->nLinear < 1) return 0;
  for (int32_t i = 0; i < s->nLinear; ++i) {
    if (rowListed(s, i)) continue;
    // The residual uses the current x, which earlier repairs may have moved.
    const double b = s->linRhs[i], r = rowDot(s, i, s->x) - b, t = rowTol(tol, b);
    if (std::fabs(r) <= t) {
      znlpdensefact(s, 0, 0, i, 0.0, nullptr);
    } else if (r < -t) {
      if (znlpfeasrepair(s, 2 * n + i) != 0) return -2;
    }
  }
  return 0;
}

// Returns 0 if x is accepted as given, 1 after bound placement, 2 after projection and scan, and 3
// when the result is accepted only after relaxCount is raised once more. Negative values mean
// failure with x restored. A raised relaxCount is not set back, so it keeps its effect on later
// tolerances.
int32_t znlpsecorder(NlpState* s) {
  if (s->hasBounds == 0 && s->hasLinear == 0) return 0;
  s->activeCount1 = 0;
  s->activeCount2 = 0;
  if (znlpconviol(s, 1, 0, s->relaxCount) == 0) return 0;
  for (int32_t i = 0; i < s->n; ++i) s->pointWork3[i] = s->x[i];
  if (s->hasBounds != 0) {
    s->activeCount2 = znlpbndplace(s, 0);
    if (znlpconviol(s, 1, 0, s->relaxCount) == 0) return 1;
    if (s->hasLinear == 0) {
      ++s->relaxCount;
      if (znlpconviol(s, 1, 0, s->relaxCount) >= 0) return 3;
      restore(s);
      return -3;
    }
  }
  for (;;) {
    znlpfeasproj(s);
    // A projection that misses the equations is not retried with a looser tolerance, because this
    // check does not depend on relaxCount.
    if (!projectionHolds(s)) {
      restore(s);
      return -2;
    }
    // The order matters: the scan, which may move x, runs only if the first check reports a
    // violation, and the last check only if the scan gave up.
    if (znlpconviol(s, 0, 0, s->relaxCount) == 0 || znlpfeasscan(s) == 0 || znlpconviol(s, 1, 0, s->relaxCount) == 0)
      break;
    // Starting from relaxCount 0 this allows four rounds, at levels 0 to 3.
    if (s->relaxCount >= 3) {
      restore(s);
      return -2;
    }
    ++s->relaxCount;
    if (s->hasBounds != 0) s->activeCount2 = znlpbndplace(s, 0);
  }
  if (znlpconviol(s, 1, 0, s->relaxCount) == 0) return 2;
  ++s->relaxCount;
  if (znlpconviol(s, 1, 0, s->relaxCount) >= 0) return 3;
  restore(s);
  return -3;
}
