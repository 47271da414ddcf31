/*
 * Looks for a point that meets the bounds and linear rows, moving x in place and trying costlier
 * means only when cheaper ones fail. After a plain test and a placement on the bounds, a
 * sequential finder repairs one constraint at a time at up to three tolerances, then a second
 * finder reduces the sum of violations. Both finders start from startingSet followed by
 * znlpfeasinit, which builds the factor in conWork5 and conWork6 that the later moves, entries and
 * drops keep up to date. Free variables come first in activeIdx, and the leading columns of
 * conWork5 span the directions that leave the active constraints unchanged. Work vectors are
 * shared between the functions, so the order in which they are filled and read matters.
 */
#include "nlp/constraints/znlpfeasible.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/hksupervisor.h"
#include "host/hostblock.h"
#include "nlp/calls/nlpabort.h"
#include "nlp/constraints/znlpactive.h"
#include "nlp/constraints/znlpactqp.h"
#include "nlp/constraints/znlpactset.h"
#include "nlp/constraints/znlpconviol.h"
#include "nlp/constraints/znlppack.h"
#include "nlp/constraints/znlpreduced.h"
#include "nlp/constraints/znlpviolation.h"
#include "nlp/nlpstate.h"
#include "nlp/support/zvecblas.h"

namespace {

constexpr double kBig = 1.7976931348623157e308;
constexpr double kTiny = 2.2250738585072014e-308;
constexpr double kTiny307 = 2.2250738585072014e-307;
constexpr double kEps = 1.110223024625157e-16;
// A trial sum counts as progress only if it falls by a relative 1.1e-14 or more, so rounding noise
// is not taken for descent.
constexpr double kDecrease = 0.9999999999999889;
constexpr double kGuard = 1.491668147e-154;

bool hasLower(const NlpState* s, int32_t j) { return s->lowerBound[j] > -kBig; }
bool hasUpper(const NlpState* s, int32_t j) { return s->upperBound[j] < kBig; }

// Follows relaxCount: par3 = 1e-8 with relaxCount = 2 gives about 1e-6.
double tolOf(const NlpState* s) { return znlpfeastol(s, s->relaxCount); }

void copyVec(double* dst, const double* src, int32_t n) {
  std::memcpy(dst, src, sizeof(double) * static_cast<size_t>(n));
}

// a'x - b of linear row i, the row left in conWork4.
double residual(NlpState* s, int32_t i) {
  double* a = s->conWork4;
  s->cbConRow(s, i, a);
  double ax = 0.0;
  for (int32_t j = 0; j < s->n; ++j) ax += a[j] * s->x[j];
  return ax - s->linRhs[i];
}

bool inList(const NlpState* s, int32_t k) {
  // The nDepCon entries right behind the active rows count as listed too, so a row set aside as
  // dependent is not treated again as a new one.
  const int32_t to = s->activeCount1 + s->nDepCon;
  for (int32_t e = 0; e < to; ++e) {
    if (s->conIdx[e] == k) return true;
  }
  return false;
}

int32_t nFreeOf(const NlpState* s) { return s->n - s->activeCount2; }
// The dimension left to move in: n = 5 with one held variable and two active rows leaves 4 free
// and 2 null directions. At zero, something must be dropped before x can move.
int32_t nNullOf(const NlpState* s) { return s->n - s->activeCount2 - s->activeCount1; }

// Enters a bound (kind 1, -1) or a row (kind 0); d follows the rotations.
void enter(NlpState* s, int32_t kind, int32_t index, double* d) {
  znlpactfact(s, 0, 0, 0, kind, index, nullptr, d, nullptr);
}

// d = Q'g over the free positions, g by variable at the held ones.
void transform(NlpState* s, const double* g, double* d) {
  const int32_t n = s->n, nFree = nFreeOf(s);
  const int32_t* idx = s->activeIdx;
  const double* Q = s->conWork5;
  for (int32_t k = 0; k < nFree; ++k) d[k] = 0.0;
  for (int32_t l = 0; l < nFree; ++l) {
    const double gl = g[idx[l]];
    if (gl == 0.0) continue;
    // Row l of Q belongs to variable activeIdx[l]. Rows stay n apart even when fewer than n
    // columns are in use.
    const double* row = Q + static_cast<int64_t>(l) * n;
    for (int32_t k = 0; k < nFree; ++k) d[k] += row[k] * gl;
  }
  for (int32_t k = nFree; k < n; ++k) d[k] = g[idx[k]];
}

// p = -Z d over the free variables (by variable), zeros elsewhere.
void nullDirection(NlpState* s, const double* d, double* p) {
  const int32_t n = s->n, nFree = nFreeOf(s), nNull = nNullOf(s);
  const int32_t* idx = s->activeIdx;
  const double* Q = s->conWork5;
  for (int32_t j = 0; j < n; ++j) p[j] = 0.0;
  for (int32_t l = 0; l < nFree; ++l) {
    const double* row = Q + static_cast<int64_t>(l) * n;
    double v = 0.0;
    // Only the first nNull columns enter, so p keeps the active rows at their values, and the
    // zeros at held variables keep those on their bounds. If d is the transformed g, g'p is minus
    // the squared length of d's null part, hence never uphill.
    for (int32_t k = 0; k < nNull; ++k) v += row[k] * d[k];
    p[idx[l]] = -v;
  }
}

// The active constraint with the most negative multiplier of the gradient
// g (by variable): its kind and index, false when none is below the
// threshold. Fixed bounds and equalities never qualify.
bool dropChoice(NlpState* s, const double* g, int32_t* kind, int32_t* index) {
  const int32_t n = s->n, nFree = nFreeOf(s), nBc = s->activeCount2, nAct = s->activeCount1;
  // Overwrites pointWork1 and conWork2, so a caller that keeps a vector there must be finished
  // with it.
  double* gp = s->pointWork1;
  for (int32_t k = 0; k < n; ++k) gp[k] = g[s->activeIdx[k]];
  double* mult = s->conWork2;
  znlpactmult(s, 1, gp, mult);
  int32_t best = -1;
  double lmin = 0.0, big = 0.0;
  // Multipliers are ordered as the held positions of activeIdx first, then the rows of conIdx; the
  // index k is split at nBc accordingly.
  for (int32_t k = 0; k < nBc + nAct; ++k) {
    if (k < nBc) {
      if (s->boundStatus[s->activeIdx[nFree + k]] == 2) continue;
    } else if (s->conIdx[k - nBc] < s->nLinearEq) {
      continue;
    }
    big = std::fmax(big, std::fabs(mult[k]));
    if (best < 0 || mult[k] < lmin) {
      best = k;
      lmin = mult[k];
    }
  }
  // The threshold grows with the largest multiplier seen: if that is 200, the smallest must lie
  // below about -2.2e-11 to justify a drop.
  if (best < 0 || lmin >= -std::fmax(1.0, big) * 1.110223024625157e-13) return false;
  if (best < nBc) {
    *index = s->activeIdx[nFree + best];
    *kind = s->boundStatus[*index];
  } else {
    *kind = 0;
    *index = s->conIdx[best - nBc];
  }
  return true;
}

// Drops the chosen constraint with d following, and tries the dependent
// ones again.
void dropWith(NlpState* s, int32_t kind, int32_t index, double* d) {
  znlpactdrop(s, 0, kind, index, nullptr, d, nullptr, nullptr);
  // A re-entry can use up the dimension the drop has freed, so callers read nNullOf again
  // afterwards.
  if (s->nDepCon != 0 || s->nDepBc != 0) znlpdepreaddvec(s, 0, d);
}

// The starting active set violated at tau1 = min(0.001, par3).
bool activeSetViolated(NlpState* s) {
  // The limit rests on par3 and ignores relaxCount, so a retry at a raised tolerance does not
  // loosen this test. Inequality rows in the starting set are not tested here.
  const double t1 = std::fmin(0.001, s->par3);
  if (s->hasBounds != 0) {
    for (int32_t j = 0; j < s->n; ++j) {
      const int32_t flag = s->boundStatus[j];
      const double l = s->lowerBound[j], u = s->upperBound[j], x = s->x[j];
      if (flag == 2 && std::fabs(x - l) > t1 * std::fabs(l)) return true;
      if (flag == 1 && x - l < -t1 * (1.0 + std::fabs(l))) return true;
      if (flag == -1 && u - x < -t1 * (1.0 + std::fabs(u))) return true;
    }
  }
  if (s->hasLinear != 0) {
    for (int32_t i = 0; i < s->nLinearEq; ++i) {
      if (std::fabs(residual(s, i)) > t1 * (1.0 + std::fabs(s->linRhs[i]))) return true;
    }
  }
  return false;
}

// feasinit and the active-set check; -3 when the set cannot be met.
int32_t initAndCheck(NlpState* s) {
  znlpfeasinit(s);
  if (!activeSetViolated(s)) return 0;
  // -2x is the linear term of the squared distance |y - x|^2, and 2.0 its second derivative, so
  // the problem passed on pulls towards the present point. It uses s->grad as scratch; the finders
  // fill it anew afterwards.
  for (int32_t j = 0; j < s->n; ++j) s->grad[j] = -2.0 * s->x[j];
  znlpactqp(s, 1, 0, 2.0, s->grad, nullptr, nullptr);
  return activeSetViolated(s) ? -3 : 0;
}

// Update is off, so the test leaves boundStatus, conIdx and the counts as the finder keeps them.
// Nonlinear constraints are not looked at.
bool feasibleNow(NlpState* s) { return znlpconviol(s, 0, 0, s->relaxCount) == 0; }

// The finder's arrays of a technique that keeps no factor, from a pool
// destroyed on every exit; the technique's own pointers come back. The
// factor built in them is the explicit one, so the state says form 1 while
// they are held: the multipliers of a drop then read that factor, not the
// transformed gradient of the other form, which such a technique never set
// up.
struct PrivateStorage {
  NlpState* s;
  HkPool* pool = nullptr;
  double *mult = nullptr, *proj = nullptr, *rot = nullptr, *q = nullptr, *r = nullptr;

  explicit PrivateStorage(NlpState* st) : s(st) {}
  bool acquire() {
    // Nothing is borrowed when the technique has its own factor; pool stays null and release then
    // does nothing.
    if (s->conForm != 0) return true;
    const int64_t n = s->n;
    // The sum of the four requests below: two of 16n bytes, n * n doubles for Q and nPacked
    // doubles for the triangle. For n = 10 and nPacked = 55 that is 320 + 800 + 440 = 1560 bytes.
    const int64_t bytes = 32 * n + 8 * n * n + 8 * int64_t{s->nPacked};
    if (hkPoolCreate(&pool, bytes, 1024, 4096, nullptr) != 0 || pool == nullptr) {
      pool = nullptr;
      return false;
    }
    // The old pointers must be saved before the allocations are checked, because the failure path
    // calls release, which writes them back.
    mult = s->conWork2;
    proj = s->conWork1;
    rot = s->conWork3;
    q = s->conWork5;
    r = s->conWork6;
    auto* block = static_cast<double*>(hkPoolAlloc(pool, static_cast<uint64_t>(16 * n), 0x3000));
    auto* rs = static_cast<double*>(hkPoolAlloc(pool, static_cast<uint64_t>(16 * n), 0x3000));
    auto* qs = static_cast<double*>(hkPoolAlloc(pool, static_cast<uint64_t>(8 * n * n), 0x3000));
    auto* ts = static_cast<double*>(hkPoolAlloc(pool, static_cast<uint64_t>(8 * int64_t{s->nPacked}), 0x3000));
    if (hkMemStatus(0) != 0 || block == nullptr || rs == nullptr || qs == nullptr || ts == nullptr) {
      release();
      return false;
    }
    s->conWork2 = block;
    // One block of 2n doubles serves both conWork2 and conWork1, n each.
    s->conWork1 = block + n;
    s->conWork3 = rs;
    s->conWork5 = qs;
    s->conWork6 = ts;
    s->conForm = 1;
    return true;
  }
  void release() {
    // Makes a second call harmless: znlpfeasible releases early and the destructor calls this
    // again.
    if (pool == nullptr) return;
    hkPoolDestroy(pool);
    pool = nullptr;
    s->conWork2 = mult;
    s->conWork1 = proj;
    s->conWork3 = rot;
    s->conWork5 = q;
    s->conWork6 = r;
    s->conForm = 0;
  }
  ~PrivateStorage() { release(); }
};

// The starting active set: the equalities, the fixed variables, or else
// the first violated constraint of the walking order. False when nothing
// is violated.
bool startingSet(NlpState* s, double tau0) {
  const int32_t n = s->n;
  s->nDepCon = 0;
  int32_t L = 0, F = 0;
  // Candidates go to conIdx2, not conIdx; znlpfeasinit enters them one by one, and conIdx then
  // holds the rows that were taken.
  for (int32_t i = 0; i < s->nLinearEq; ++i) s->conIdx2[L++] = i;
  if (s->hasBounds != 0) {
    for (int32_t j = 0; j < n; ++j) {
      // Flags 1 and -1 left by the last update of znlpconviol are cleared; only fixed variables
      // stay held.
      if (s->boundStatus[j] != 2) {
        s->boundStatus[j] = 0;
      } else {
        ++F;
      }
    }
  }
  // Without equalities or fixed variables one violated constraint is enough to start from, bounds
  // being searched before rows. Since L is 0 here there are no equality rows, so a row can only be
  // violated by a negative residual.
  if (F + L == 0) {
    if (s->hasBounds != 0) {
      for (int32_t j = 0; j < n && F == 0; ++j) {
        const double l = s->lowerBound[j], u = s->upperBound[j], x = s->x[j];
        if (hasLower(s, j) && l - x > tau0 * (1.0 + std::fabs(l))) {
          s->boundStatus[j] = 1;
          F = 1;
        } else if (hasUpper(s, j) && x - u > tau0 * (1.0 + std::fabs(u))) {
          s->boundStatus[j] = -1;
          F = 1;
        }
      }
    }
    for (int32_t i = 0; i < s->nLinear && F == 0 && L == 0; ++i) {
      if (residual(s, i) < -tau0 * (1.0 + std::fabs(s->linRhs[i]))) s->conIdx2[L++] = i;
    }
  }
  s->activeCount2 = F;
  s->activeCount1 = L;
  return F + L > 0;
}

}  // namespace

// Moves x onto the active set and builds the factor from nothing. Held variables go to their
// bounds; the free part becomes a point that meets the active rows plus the projection of the old
// x on the null directions, so x shifts no more than the rows demand. activeCount2 must equal the
// number of non-zero flags in boundStatus, or the split of activeIdx goes wrong.
int32_t znlpfeasinit(NlpState* s) {
  const int32_t n = s->n;
  int32_t* idx = s->activeIdx;
  if (s->activeCount2 == 0) {
    for (int32_t j = 0; j < n; ++j) idx[j] = j;
  } else {
    int32_t f = 0, h = n - s->activeCount2;
    // Free variables fill from the front, held ones from position nFree. Flags 0, 1, 0, 2 give the
    // order 0, 2, 1, 3 with two held.
    for (int32_t j = 0; j < n; ++j) idx[s->boundStatus[j] == 0 ? f++ : h++] = j;
  }
  const int32_t nFree = nFreeOf(s);
  // The value each held variable takes: its bound.
  const auto heldValue = [s](int32_t j) { return s->boundStatus[j] > 0 ? s->lowerBound[j] : s->upperBound[j]; };
  if (nFree == 0) {
    s->activeCount1 = 0;
  } else {
    double* Q = s->conWork5;
    // Q as the identity and a zero triangle stand for no active rows, the state from which enter
    // builds up.
    for (int64_t i = 0; i < n; ++i) {
      for (int64_t c = 0; c < n; ++c) Q[i * n + c] = i == c ? 1.0 : 0.0;
    }
    std::memset(s->conWork6, 0, sizeof(double) * static_cast<size_t>(s->nPacked));
    if (s->activeCount1 > 0) {
      const int32_t rows = s->activeCount1;
      s->nDepCon = 0;
      // The count arrives as the number of candidates and is reset so that enter can count the
      // rows itself. It is read back as m because a dependent row may not have been added.
      s->activeCount1 = 0;
      s->nActiveNlc = 0;
      for (int32_t e = 0; e < rows; ++e) enter(s, 0, s->conIdx2[e], nullptr);
      const int32_t m = s->activeCount1, nNull = nFree - m;
      double* y = s->pointWork5;
      double* z = s->conWork2;
      double* u = s->pointWork1;
      double* a = s->conWork4;
      for (int32_t k = 0; k < m; ++k) {
        const int32_t i = s->conIdx[k];
        s->cbConRow(s, i, a);
        double v = s->linRhs[i];
        // The held variables' share moves to the right side: b = 10 with coefficient 2 on a
        // variable held at 3 leaves 4 for the free ones.
        for (int32_t p = nFree; p < n; ++p) v -= a[idx[p]] * heldValue(idx[p]);
        y[k] = v;
      }
      if (m == 1) {
        if (std::fabs(s->conWork6[0]) <= kTiny) znlpabort(HK_END_INTERNAL);
        z[0] = y[0] / s->conWork6[0];
      } else if (znlppacktrisolve(1, m, kTiny, s->conWork6, y, z) != 0) {
        znlpabort(HK_END_INTERNAL);
      }
      for (int32_t k = 0; k < nFree; ++k) {
        // Skips the nNull null columns; the m columns behind them span the active rows.
        const double* row = Q + static_cast<int64_t>(k) * n + nNull;
        double v = 0.0;
        for (int32_t l = 0; l < m; ++l) v += row[l] * z[l];
        u[k] = v;
      }
      if (nNull > 0) {
        // u += Z Z'(x_F - u).
        double* w = y;
        // y has been used up by the solve, so its storage serves as w. x is still the old point
        // here and is replaced only once the sums are complete.
        for (int32_t c = 0; c < nNull; ++c) {
          double v = 0.0;
          for (int32_t k = 0; k < nFree; ++k) v += Q[static_cast<int64_t>(k) * n + c] * (s->x[idx[k]] - u[k]);
          w[c] = v;
        }
        for (int32_t k = 0; k < nFree; ++k) {
          const double* row = Q + static_cast<int64_t>(k) * n;
          double v = 0.0;
          for (int32_t c = 0; c < nNull; ++c) v += row[c] * w[c];
          u[k] += v;
        }
      }
      for (int32_t k = 0; k < nFree; ++k) s->x[idx[k]] = u[k];
    }
  }
  for (int32_t p = nFree; p < n; ++p) s->x[idx[p]] = heldValue(idx[p]);
  return 0;
}

// Moves x until one target constraint is met or active, dropping others when they leave no useful
// direction. The code names the target: below n a lower bound, below 2n an upper bound, then rows;
// with n = 5, 3 is the lower bound of variable 3, 7 the upper bound of variable 2 and 12 is row 2.
// Returns 0 on success, -2 when no constraint can be dropped and -3 at the iteration limit.
int32_t znlpfeasmove(NlpState* s, int32_t code) {
  const int32_t n = s->n;
  int32_t kind, j = -1, i = -1;
  if (code < n) {
    kind = 1;
    j = code;
  } else if (code < 2 * n) {
    kind = -1;
    j = code - n;
  } else {
    kind = 0;
    i = code - 2 * n;
  }
  const int32_t limit = 5 * (n + s->nLinear);
  // Covers the constraints up to and including the target, in the order znlpfeasseq walks them.
  // Later ones have not been treated yet and may still be violated, so they are left out of the
  // ratio test.
  const int32_t count = kind != 0 ? j + 1 : n + i + 1;
  const double tol = tolOf(s);
  double* g = s->grad;
  double* d = s->conWork1;
  double* p = s->pointWork5;
  // g is the gradient of the target's violation: l - x gives -1, x - u gives 1 and b - a'x gives
  // -a.
  for (int32_t k = 0; k < n; ++k) g[k] = 0.0;
  if (kind == 1) {
    g[j] = -1.0;
  } else if (kind == -1) {
    g[j] = 1.0;
  } else {
    s->cbConRow(s, i, s->conWork4);
    for (int32_t k = 0; k < n; ++k) g[k] = -s->conWork4[k];
  }
  transform(s, g, d);
  int32_t iter = 0;
  while (true) {
    bool dropStep = nNullOf(s) == 0;
    if (!dropStep) {
      nullDirection(s, d, p);
      bool moves = false;
      for (int32_t k = 0; k < n; ++k) {
        // Components too small to matter next to x are cleared; if no remaining one changes x in
        // floating point, the step is useless and a constraint is dropped instead.
        if (std::fabs(p[k]) <= kEps * std::fmax(1.0, std::fabs(s->x[k]))) p[k] = 0.0;
        if (std::fabs(s->x[k]) + std::fabs(p[k]) > std::fabs(s->x[k])) moves = true;
      }
      int32_t blk = -1;
      if (moves) znlpratiotest(s, 1, count, s->x, p, &blk, nullptr);
      dropStep = !moves || s->maxStep <= kTiny307;
      if (!dropStep) {
        double tc = s->maxStep;
        if (kind != 0) {
          if (s->x[j] < s->lowerBound[j]) {
            // Caps the step where the target is just reached: x = 1, bound 3 and p = 0.5 give 4. A
            // direction that does not approach the bound gives 0 and leads to the drop step.
            tc = p[j] > kTiny ? (s->lowerBound[j] - s->x[j]) / p[j] : 0.0;
          } else if (s->x[j] > s->upperBound[j]) {
            tc = -p[j] > kTiny ? (s->upperBound[j] - s->x[j]) / p[j] : 0.0;
          }
        } else {
          const double* a = s->conWork4;
          // conWork4 is the common row buffer, so the target row is fetched again instead of
          // relying on what the ratio test left.
          s->cbConRow(s, i, s->conWork4);
          double ap = 0.0, ax = 0.0;
          for (int32_t k = 0; k < n; ++k) {
            ap += a[k] * p[k];
            ax += a[k] * s->x[k];
          }
          tc = ap > kTiny ? (s->linRhs[i] - ax) / ap : s->maxStep;
        }
        if (s->maxStep > tc) {
          s->maxStep = tc;
          if (tc <= kTiny307) dropStep = true;
        }
      }
      if (!dropStep) {
        for (int32_t k = 0; k < n; ++k) s->x[k] += s->maxStep * p[k];
        // The target itself may become active in this call, which is why its status is tested
        // straight after it.
        znlpactblock(s, 0, 1, nullptr, d, nullptr);
        // The target met?
        if (kind != 0 ? s->boundStatus[j] != 0 : inList(s, i)) return 0;
        bool violated = false;
        if (kind == 0) {
          const double r = residual(s, i), t = tol * (1.0 + std::fabs(s->linRhs[i]));
          if (std::fabs(r) <= t) {
            enter(s, 0, i, d);
            return 0;
          }
          // A row passed with room to spare is met without being made active, which keeps a
          // dimension free for later targets.
          if (r > t) return 0;
          violated = true;
        } else {
          if (hasLower(s, j)) {
            const double l = s->lowerBound[j], dd = s->x[j] - l, t = tol * (1.0 + std::fabs(l));
            if (std::fabs(dd) <= t) {
              enter(s, 1, j, d);
              return 0;
            }
            if (dd < -t) violated = true;
          }
          if (hasUpper(s, j)) {
            const double u = s->upperBound[j], dd = u - s->x[j], t = tol * (1.0 + std::fabs(u));
            if (std::fabs(dd) <= t) {
              enter(s, -1, j, d);
              return 0;
            }
            if (dd < -t) violated = true;
          }
          if (!violated) return 0;
        }
        if (nNullOf(s) > 0) {
          if (++iter >= limit) return -3;
          continue;
        }
      }
    }
    // The drop step: the gradient's held part, then the most negative
    // multiplier.
    const int32_t nFree = nFreeOf(s);
    // A bound target's gradient touches only its own variable, which is free when znlpfeasseq asks
    // for the move, so the held entries are zero.
    for (int32_t k = nFree; k < n; ++k) d[k] = kind == 0 ? g[s->activeIdx[k]] : 0.0;
    if (s->activeCount2 + s->activeCount1 == 0) return -2;
    int32_t dk, di;
    // No multiplier is negative enough: leaving any one active constraint would not reduce the
    // violation, so the target cannot be reached from here.
    if (!dropChoice(s, g, &dk, &di)) return -2;
    dropWith(s, dk, di, d);
    if (++iter >= limit) return -3;
  }
}

// Walks the bounds and then the rows, making each violated one hold before going on. A constraint
// within tolerance of its limit is entered as active without a move. A failed start returns its
// own code and a failed move returns -2, upon which znlpfeasible retries at a larger tolerance.
int32_t znlpfeasseq(NlpState* s) {
  const int32_t rc = initAndCheck(s);
  if (rc != 0) return rc;
  if (feasibleNow(s)) return 0;
  const int32_t n = s->n;
  if (s->activeCount2 + s->activeCount1 > n) return -2;
  const double tol = tolOf(s);
  double* d = s->conWork1;
  if (s->hasBounds != 0) {
    for (int32_t j = 0; j < n; ++j) {
      // Read afresh for each variable, since an earlier move may have put this one on a bound.
      if (s->boundStatus[j] != 0) continue;
      bool done = false;
      if (hasLower(s, j)) {
        const double l = s->lowerBound[j], dd = s->x[j] - l, t = tol * (1.0 + std::fabs(l));
        if (std::fabs(dd) <= t) {
          enter(s, 1, j, d);
          done = true;
        } else if (dd < -t) {
          if (znlpfeasmove(s, j) != 0) return -2;
          done = true;
        }
      }
      if (!done && hasUpper(s, j)) {
        const double u = s->upperBound[j], dd = u - s->x[j], t = tol * (1.0 + std::fabs(u));
        if (std::fabs(dd) <= t) {
          enter(s, -1, j, d);
        } else if (dd < -t) {
          if (znlpfeasmove(s, n + j) != 0) return -2;
        }
      }
    }
  }
  for (int32_t i = 0; i < s->nLinear; ++i) {
    if (inList(s, i)) continue;
    const double r = residual(s, i), t = tol * (1.0 + std::fabs(s->linRhs[i]));
    if (std::fabs(r) <= t) {
      enter(s, 0, i, d);
    } else if (r < -t) {
      if (znlpfeasmove(s, 2 * n + i) != 0) return -2;
    }
  }
  return 0;
}

// Sums the violations of free variables' bounds and of unlisted inequality rows, returning 1 if
// there are any. The tolerance only decides whether a violation counts; its full distance is then
// added. With l = 3 and x = 1 the sum grows by 2 and g[j] falls by 1. Without wantGrad, g is not
// touched and may be null.
int32_t znlpfeasviolsum(NlpState* s, int32_t wantGrad, double* sum, double* g) {
  const int32_t n = s->n;
  const double tol = tolOf(s);
  if (wantGrad != 0) {
    for (int32_t j = 0; j < n; ++j) g[j] = 0.0;
  }
  double total = 0.0;
  bool any = false;
  if (s->hasBounds != 0) {
    for (int32_t j = 0; j < n; ++j) {
      if (s->boundStatus[j] != 0) continue;
      const double l = s->lowerBound[j], u = s->upperBound[j], x = s->x[j];
      if (hasLower(s, j) && l - x > tol * (1.0 + std::fabs(l))) {
        total += l - x;
        if (wantGrad != 0) g[j] -= 1.0;
        any = true;
      }
      if (hasUpper(s, j) && x - u > tol * (1.0 + std::fabs(u))) {
        total += x - u;
        if (wantGrad != 0) g[j] += 1.0;
        any = true;
      }
    }
  }
  for (int32_t i = s->nLinearEq; i < s->nLinear; ++i) {
    if (inList(s, i)) continue;
    const double r = residual(s, i);
    if (r < -tol * (1.0 + std::fabs(s->linRhs[i]))) {
      total -= r;
      if (wantGrad != 0) {
        // Relies on residual having left row i in conWork4, so no other row may be fetched in
        // between.
        for (int32_t k = 0; k < n; ++k) g[k] -= s->conWork4[k];
      }
      any = true;
    }
  }
  *sum = total;
  return any ? 1 : 0;
}

// Returns 0 after a drop and 1 when there was nothing to drop. The choice reads s->grad, which
// must hold the current gradient by variable, while d is its transformed copy and follows the
// change.
int32_t znlpfeasdrop(NlpState* s, double* d) {
  if (s->activeCount2 + s->activeCount1 == 0) return 1;
  int32_t kind, index;
  if (!dropChoice(s, s->grad, &kind, &index)) return 1;
  dropWith(s, kind, index, d);
  return 0;
}

// Lowers the sum of violations by an active-set descent. Each outer pass recomputes the gradient,
// because it changes whenever a constraint becomes met or violated; the inner loop keeps the
// gradient and changes only the active set. A result of 0 ends the search, and znlpfeasible checks
// the point again; other values mean failure.
int32_t znlpfeascore(NlpState* s) {
  const int32_t rc = initAndCheck(s);
  if (rc != 0) return rc;
  if (feasibleNow(s)) return 0;
  if (nNullOf(s) < 0) return -4;
  const int32_t n = s->n;
  const double tol = tolOf(s);
  double* g = s->grad;
  double* d = s->conWork1;
  double* p = s->pointWork5;
  double* xb = s->pointWork1;
  const auto verdict = [s](int32_t otherwise) { return feasibleNow(s) ? 0 : otherwise; };
  for (int32_t outer = 0;; ++outer) {
    if (outer >= 100) return -10;
    double sum = 0.0;
    // The sum leaves out equality rows and held variables, so an empty sum is still confirmed by
    // the full test.
    if (znlpfeasviolsum(s, 1, &sum, g) == 0) return verdict(-1);
    transform(s, g, d);
    znlpfeasdrop(s, d);
    if (nNullOf(s) == 0) return verdict(-2);
    double dn = znorm2(nFreeOf(s), 1, d);
    bool afterDrop = false;
    bool nextOuter = false;
    while (!nextOuter) {
      // The norm covers all free positions, not only the null ones. A direction that vanishes
      // while this norm is large is caught by the test on mag below.
      if (nFreeOf(s) * tol >= dn) return verdict(-2);
      nullDirection(s, d, p);
      double mag = 0.0;
      for (int32_t k = 0; k < n; ++k) mag += std::fabs(p[k]);
      if (mag <= kGuard) return afterDrop ? 0 : 1;
      double a = 1.0;
      while (a <= 100.0) {
        double ss = 0.0;
        for (int32_t k = 0; k < n; ++k) {
          // Measures the change x really undergoes after rounding, so the expression must not be
          // simplified to a * p[k]. Doubling ends once the squared length reaches 1.1e-14, or when
          // a passes 100, at 128.
          const double step = (a * p[k] + s->x[k]) - s->x[k];
          ss += step * step;
        }
        if (!(ss < 1.110223024625157e-14)) break;
        a *= 2.0;
      }
      for (int32_t k = 0; k < n; ++k) p[k] *= a;

      // The breakpoints along p: the nearest constraint that stops it,
      // and the farthest violated one that it ends.
      double block = kBig, release = -1.0;
      int32_t blockCode = -1, releaseCode = -1;
      // A breakpoint with a slope negligible against the residual is none.
      const auto point = [](double r, double slope, double ratio) {
        // Returning kBig makes both keepBlock and keepRelease reject the point.
        return std::fmax(r, 1.0) * kEps >= std::fabs(slope) ? kBig : ratio;
      };
      const auto keepBlock = [&](double bp, int32_t code) {
        if (bp < block) {
          block = bp;
          blockCode = code;
        }
      };
      const auto keepRelease = [&](double bp, int32_t code) {
        if (bp < kBig && bp > release) {
          release = bp;
          releaseCode = code;
        }
      };
      const int32_t nFree = nFreeOf(s);
      if (s->hasBounds != 0) {
        for (int32_t l = 0; l < nFree; ++l) {
          const int32_t jv = s->activeIdx[l];
          const double pj = p[jv];
          if (std::fabs(pj) < tol) continue;
          if (hasLower(s, jv)) {
            const double lo = s->lowerBound[jv], r = s->x[jv] - lo, t = tol * (1.0 + std::fabs(lo));
            // Only a bound that is met with room to spare can block. With lower bound 2, x = 5 and
            // p = -1.5, r is 3 and the breakpoint is 2.
            if (r > t && pj < -tol) keepBlock(point(r, pj, -r / pj), jv);
            if (r < -t && pj > 0.0) keepRelease(point(r, pj, -r / pj), jv);
          }
          if (hasUpper(s, jv)) {
            const double up = s->upperBound[jv], r = up - s->x[jv], t = tol * (1.0 + std::fabs(up));
            if (r > t && pj > tol) keepBlock(point(r, pj, r / pj), n + jv);
            if (r < -t && pj < 0.0) keepRelease(point(r, pj, r / pj), n + jv);
          }
        }
      }
      for (int32_t i = s->nLinearEq; i < s->nLinear; ++i) {
        if (inList(s, i)) continue;
        double* arow = s->conWork4;
        s->cbConRow(s, i, arow);
        double sp = 0.0, ax = 0.0;
        for (int32_t k = 0; k < n; ++k) {
          sp += arow[k] * p[k];
          ax += arow[k] * s->x[k];
        }
        if (std::fabs(sp) < tol) continue;
        const double r = ax - s->linRhs[i], t = tol * (1.0 + std::fabs(s->linRhs[i]));
        if (r > t && sp < -tol) keepBlock(point(r, sp, -r / sp), 2 * n + i);
        if (r < -t && sp > tol) keepRelease(point(r, sp, -r / sp), 2 * n + i);
      }

      // The nearest constraint stops x almost at once, so it is made active without a step. That
      // changes the null directions, hence the return to compute p again.
      if (blockCode >= 0 && block <= tol) {
        const int32_t kind = blockCode < n ? 1 : blockCode < 2 * n ? -1 : 0;
        const int32_t index = blockCode < n ? blockCode : blockCode < 2 * n ? blockCode - n : blockCode - 2 * n;
        enter(s, kind, index, d);
        if (nNullOf(s) == 0) return verdict(-2);
        dn = znorm2(nFreeOf(s), 1, d);
        afterDrop = false;
        continue;
      }
      // Nothing met gets in the way, so x goes to the farthest release. With violated constraints
      // ending at 1 and 3 the step is 3, past both.
      if (blockCode < 0 && releaseCode >= 0) {
        s->maxStep = release;
        for (int32_t k = 0; k < n; ++k) s->x[k] += release * p[k];
        if (feasibleNow(s)) return 0;
        nextOuter = true;
        continue;
      }
      s->maxStep = kBig;

      // The step search from xb.
      copyVec(xb, s->x, n);
      double amin = kBig;
      bool qualifies = false;
      for (int32_t k = 0; k < n; ++k) {
        const double ap = std::fabs(p[k]), ax = std::fabs(xb[k]);
        if (ap > std::fmax(kGuard, kGuard * 1.110223024625157e-14 * ax)) {
          // Estimates the smallest multiple of p that still alters x, about 1.1e-14 relative to
          // it; the shrinking search below stops there.
          amin = std::fmin(amin, 1.110223024625157e-14 * ax / ap);
          qualifies = true;
        }
      }
      bool accepted = false;
      if (qualifies) {
        const auto trial = [&](double alpha, double* sp) {
          // Every trial starts from xb, so rounding does not build up from one trial to the next.
          for (int32_t k = 0; k < n; ++k) s->x[k] = xb[k] + alpha * p[k];
          return znlpfeasviolsum(s, 0, sp, nullptr) == 0;
        };
        double alpha = a, best = sum, bestAlpha = 0.0, sp = 0.0;
        bool first = true, firstFailed = false;
        while (true) {
          if (trial(alpha, &sp)) {
            accepted = true;
            break;
          }
          if (sp < kDecrease * best) {
            best = sp;
            bestAlpha = alpha;
            // Doubles the step while the sum keeps falling, up to a limit of 10. If the very first
            // trial fails, the search turns to shorter steps instead.
            alpha *= 2.0;
            first = false;
            if (alpha < 10.0) continue;
          } else if (first) {
            firstFailed = true;
          }
          break;
        }
        if (!accepted && bestAlpha > 0.0) {
          // x may stand at the last, worse trial, so the best step is applied again.
          for (int32_t k = 0; k < n; ++k) s->x[k] = xb[k] + bestAlpha * p[k];
          accepted = true;
        }
        if (!accepted && firstFailed) {
          // From alpha = 1 the shorter trials are 0.5, 0.05, 0.005 and so on.
          alpha *= 0.5;
          while (true) {
            if (trial(alpha, &sp) || sp < kDecrease * sum) {
              accepted = true;
              break;
            }
            if (alpha <= amin || alpha == 0.0) break;
            alpha *= 0.1;
          }
        }
      }
      if (accepted) {
        znlpactblock(s, 0, 1, nullptr, d, nullptr);
        if (feasibleNow(s)) return 0;
        nextOuter = true;
        continue;
      }
      // Must come before the drop: xb is pointWork1, which dropChoice overwrites.
      copyVec(s->x, xb, n);
      // No progress: release a constraint and try the enlarged space.
      for (int32_t k = nFree; k < n; ++k) d[k] = g[s->activeIdx[k]];
      if (znlpfeasdrop(s, d) == 1) return -2;
      if (nNullOf(s) == 0) return verdict(-2);
      dn = znorm2(nFreeOf(s), 1, d);
      afterDrop = true;
    }
  }
}

// Returns 0 if x was already feasible, 1 if placing it on the bounds sufficed, 2 if a finder met
// the plain tolerance and 3 if only a raised one is met, with relaxCount telling how often it was
// multiplied by 10. -1 means no storage and -2 no point found; both put the starting x back.
int32_t znlpfeasible(NlpState* s, int32_t mode) {
  if (s->hasBounds == 0 && s->hasLinear == 0) return 0;
  if (s->conForm == 2) znlpabort(HK_END_INTERNAL);
  const int32_t n = s->n;
  double r = std::isfinite(s->par3) ? s->par3 : 1e-8;
  s->activeCount2 = s->activeCount1 = 0;
  s->relaxCount = 0;
  if (znlpconviol(s, 1, 0, 0) == 0) return 0;
  // The finders' own vectors are pointWork1 and pointWork5, so the starting point is kept apart
  // from them in pointWork3.
  double* start = s->pointWork3;
  copyVec(start, s->x, n);
  const int32_t place = std::max(mode, 0);
  const auto restore = [&]() { copyVec(s->x, start, n); };
  bool phases = true;
  if (s->hasBounds != 0) {
    s->activeCount2 = znlpbndplace(s, place);
    if (znlpconviol(s, 1, 0, s->relaxCount) == 0) return 1;
    // With bounds alone there is nothing for the finders to do; only the raised tolerances at the
    // end remain.
    phases = s->hasLinear != 0;
  }
  if (phases) {
    PrivateStorage storage(s);
    if (!storage.acquire()) {
      restore();
      return -1;
    }
    const double tau0 = s->par3;
    bool failed = false;
    for (int32_t attempt = 0;; ++attempt) {
      if (!startingSet(s, tau0)) {
        // The rewind after a failed attempt can leave a point that meets
        // every constraint: it is the answer.
        storage.release();
        if (znlpconviol(s, 1, 0, 0) == 0) {
          s->relaxCount = 0;
          return 2;
        }
        znlpabort(HK_END_INTERNAL);
      }
      if (attempt <= 2) {
        if (znlpfeasseq(s) == 0) break;
        // Only the first failure goes back to the starting point; later attempts go on from where
        // the previous one stopped.
        if (attempt == 0) restore();
        s->relaxCount += 1;
        znlpconviol(s, 1, 0, s->relaxCount);
        if (s->hasBounds != 0) s->activeCount2 = znlpbndplace(s, place);
        continue;
      }
      // Attempts 0, 1 and 2 ran at par3, 10 and 100 times par3; the violation-sum finder is tried
      // once, at the plain tolerance.
      s->relaxCount = 0;
      failed = znlpfeascore(s) != 0;
      break;
    }
    storage.release();
    if (failed) {
      restore();
      return -2;
    }
    if (znlpconviol(s, 1, 0, s->relaxCount) == 0) {
      // A point found at a raised tolerance that meets the plain one is
      // feasible; one that does not is reported as relaxed.
      if (s->relaxCount == 0) return 2;
      if (znlpconviol(s, 1, 0, 0) == 0) {
        s->relaxCount = 0;
        return 2;
      }
      // The check just above rebuilt the active data at the plain tolerance, so it is built once
      // more at the one being reported.
      znlpconviol(s, 1, 0, s->relaxCount);
      return 3;
    }
  }
  // x no longer moves; only the tolerance grows, and at least one raise is tried whatever par3 is.
  // From par3 = 2e-5 there are two, 2e-4 and 2e-3.
  do {
    s->relaxCount += 1;
    r *= 10.0;
    if (znlpconviol(s, 1, 0, s->relaxCount) == 0) return 3;
  } while (r < 0.001);
  restore();
  return -2;
}
